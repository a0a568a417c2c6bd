#!/usr/bin/env bash
# Install what is missing, build, and start the station on its demo folders.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/build.sh
BUILD_DIR=${ORVA_BUILD_DIR:-build}
# The demo folders of the factory defaults, so the watchers find what they watch.
python3 - <<'PY'
import os, plistlib
with open("resources/FactoryDefault.plist", "rb") as f:
    defaults = plistlib.load(f)
for key, value in defaults.items():
    if "Path" in key and isinstance(value, str) and value.startswith("~/OrvaVurAdovid/"):
        os.makedirs(os.path.expanduser(value), exist_ok=True)
PY
# The sample overlay graphics, unless the user's graphics folder holds some already.
docs=$(xdg-user-dir DOCUMENTS 2>/dev/null || true)
[[ -n "$docs" && "$docs" != "$HOME" ]] || docs="$HOME/Documents"
graphics="$docs/Orva-VurAdovid/Graphics"
mkdir -p "$graphics"
if ! compgen -G "$graphics/*.png" >/dev/null; then
  cp resources/Graphics/*.png "$graphics/"
fi
exec "$BUILD_DIR/bin/orva-vuradovid" "$@"
