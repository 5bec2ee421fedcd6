#!/usr/bin/env bash
# Configures, builds and runs every test.
#   ./scripts/test.sh             normal build in build/
#   ./scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"

build_dir="$root/build"
cmake_args=()
if [ "${1:-}" = "--sanitize" ]; then
    build_dir="$root/build-sanitize"
    cmake_args+=(-DVORN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DVORN_BUILD_BENCHMARKS=OFF)
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
fi

jobs="$(nproc)"
cmake -S "$root" -B "$build_dir" "${cmake_args[@]}"
cmake --build "$build_dir" --parallel "$jobs"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs"
