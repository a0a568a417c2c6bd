#!/bin/sh
# Opens a folder in the desktop's file browser.
# Usage: revealInFinder.sh /absolute/path/to/folder
set -u

if [ "$#" -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: revealInFinder.sh FOLDER" >&2
    exit 2
fi
folder=$1
case $folder in
    -*) folder=./$folder ;;
esac
if ! command -v xdg-open >/dev/null 2>&1; then
    echo "revealInFinder.sh: xdg-open not found (install xdg-utils)" >&2
    exit 127
fi
# The file browser may stay around: do not keep the caller's output open for it.
xdg-open "$folder" </dev/null >/dev/null 2>&1 &
exit 0
