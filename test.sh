#!/usr/bin/env bash
# Install what is missing, build, and run every test.
#   ./test.sh [CTEST ARGS]    the whole suite in build/
#   ./test.sh --sanitize      the suite (fuzz targets aside: they carry their own
#                             sanitizers) built with ASan and UBSan in build-sanitize/
#   ./test.sh --tsan          the threading tests built with TSan in build-tsan/
set -euo pipefail
cd "$(dirname "$0")"
mode=plain
case "${1:-}" in
  --sanitize) mode=sanitize; shift ;;
  --tsan) mode=tsan; shift ;;
esac
scripts/deps.sh
# The browser tests' driver (playwright-core, pinned in package-lock.json); the
# browser itself is Debian's chromium, never a download.
if [[ ! -d node_modules || package-lock.json -nt node_modules ]]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
  touch node_modules
fi

# Any sanitizer report fails the test that made it; the suppressions name only
# what system libraries do that we cannot change.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

case $mode in
  plain)
    scripts/build.sh
    cd "${ORVA_BUILD_DIR:-build}"
    ctest --output-on-failure -j "$(nproc)" "$@"
    ;;
  sanitize)
    ORVA_BUILD_DIR=build-sanitize ORVA_BUILD_TYPE=Debug scripts/build.sh -DORVA_SANITIZE=ON -DORVA_BUILD_FUZZ=OFF
    cd build-sanitize
    ctest --output-on-failure -j "$(nproc)" -LE fuzz "$@"
    ;;
  tsan)
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DORVA_SANITIZE_THREAD=ON -DORVA_BUILD_FUZZ=OFF >/dev/null
    cmake --build build-tsan -j "$(nproc)" --target orva_unit_tests
    # The tests whose objects are shared between threads: event streams and run
    # loops, the bus, alerts, watchers and their intake, the processing passes,
    # the page server and its events, uploads, tasks and scripts, the app's
    # background cleaning, the log.
    build-tsan/tests/orva_unit_tests --gtest_filter='FileEventStream*:*RunLoop*:*Distributed*:AlertBroker*:FolderEventWatcher*:CameraIntake*:ProcessingWatcher*:Pass*:DiskGuard*:PrinterMonitor*:PageServer*:PageEvents*:UrlConnection*:OrvaUrlHandler*:Task*:ScriptRunner*:AppDelegate*:NotificationCenter*:LogTest*' "$@"
    ;;
esac
