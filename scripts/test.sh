#!/usr/bin/env bash
# The project's test command: install what is needed, build the debug preset
# (sanitizers on, warnings as errors), run every test in parallel, and check
# that the release preset with the benchmarks still builds.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" = 0 ]; then
  scripts/install_deps.sh
fi

jobs=$(nproc)
cmake --preset debug
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"

cmake --preset release
cmake --build --preset release -j "$jobs"
