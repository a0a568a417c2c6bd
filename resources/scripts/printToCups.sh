#!/bin/sh
# Prints one image on the default CUPS destination and writes the job id.
# Choose the printer once with:  lpoptions -d PRINTER_NAME
# Usage: printToCups.sh /absolute/path/to/image.jpg
set -u

if [ "$#" -ne 1 ] || [ -z "$1" ]; then
    echo "usage: printToCups.sh IMAGE" >&2
    exit 2
fi
image=$1
if [ ! -f "$image" ]; then
    echo "printToCups.sh: no such file: $image" >&2
    exit 1
fi
# A name that starts with "-" must not be read as an option of lp.
case $image in
    -*) image=./$image ;;
esac
if ! command -v lp >/dev/null 2>&1; then
    echo "printToCups.sh: lp not found (install cups-client)" >&2
    exit 127
fi

answer=$(lp "$image") || {
    status=$?
    echo "printToCups.sh: lp failed for $image" >&2
    exit "$status"
}
# lp answers: request id is PRINTER-42 (1 file(s))
job=$(printf '%s\n' "$answer" | sed -n 's/^request id is \([^ ]*\).*$/\1/p' | head -n 1)
printf '%s\n' "${job:-$answer}"
