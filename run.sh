#!/usr/bin/env bash
# Install what is missing, build, and start the station on its demo folders.
#   ./run.sh             runs it in the foreground from the build tree
#   ./run.sh --install   installs it under $ORVA_PREFIX (default ~/.local) and
#                        enables its systemd user service, which starts it now
#                        and with every session
set -euo pipefail
cd "$(dirname "$0")"
install=false
if [[ "${1:-}" == "--install" ]]; then
  install=true
  shift
fi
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
if ! $install; then
  exec "$BUILD_DIR/bin/orva-vuradovid" "$@"
fi

PREFIX=${ORVA_PREFIX:-$HOME/.local}
cmake --install "$BUILD_DIR" --prefix "$PREFIX"
unit=orva-vuradovid.service
if systemctl --user show-environment >/dev/null 2>&1; then
  # The unit lies in $PREFIX/share/systemd/user, which the user manager reads for
  # ~/.local and /usr/local; any other prefix is linked in.
  case "$PREFIX" in
    "$HOME/.local" | /usr/local | /usr) ;;
    *) systemctl --user link "$PREFIX/share/systemd/user/$unit" ;;
  esac
  systemctl --user daemon-reload
  systemctl --user enable --now "$unit"
  echo "Installed in $PREFIX; the station runs as the user service $unit:"
  echo "  systemctl --user status $unit      journalctl --user -u $unit -f"
  echo "  $PREFIX/bin/orva-notify status"
else
  echo "Installed in $PREFIX. No systemd user manager runs in this session, so the service"
  echo "was not enabled; start the station with: $PREFIX/bin/orva-vuradovid"
fi
