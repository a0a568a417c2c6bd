#!/usr/bin/env bash
# Install what is missing, build, and start the station on its demo folders.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/build.sh
BUILD_DIR=${ORVA_BUILD_DIR:-build}
exec "$BUILD_DIR/bin/orva-vuradovid" "$@"
