#!/usr/bin/env bash
# Installs the dependencies and builds everything (library, programs, tests) into build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build"
cmake --build "$root/build" --parallel "$(nproc)"
