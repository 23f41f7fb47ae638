#!/usr/bin/env bash
# Installs, builds and runs every test: once plainly, once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh build -DZEP_WERROR=ON
(cd build && ctest -j "$jobs" --output-on-failure --no-tests=error)

scripts/setup.sh build-asan -DZEP_WERROR=ON -DZEP_SANITIZE=ON -DZEP_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest -j "$jobs" --output-on-failure --no-tests=error)
scripts/fuzz.sh 60
