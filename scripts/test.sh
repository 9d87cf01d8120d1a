#!/usr/bin/env bash
# The project's test command: install what is needed, build the debug preset
# (sanitizers on, warnings as errors), run every test in parallel, and check
# that the release preset with the benchmarks still builds.
#
# Run as root with the test user present, every test can run, so a test that
# skips itself (GTEST_SKIP) fails the command: only an unprivileged run may
# leave out the tests that need root and the test user.
set -euo pipefail
cd "$(dirname "$0")/.."

test_user=vlttest  # the user that scripts/install_deps.sh creates

if [ "$(id -u)" = 0 ]; then
  scripts/install_deps.sh
fi

jobs=$(nproc)
cmake --preset debug
cmake --build --preset debug -j "$jobs"
results="$PWD/build/debug/test-results.xml"
rm -f "$results"
ctest --preset debug -j "$jobs" --output-junit "$results"

if [ "$(id -u)" = 0 ] && id "$test_user" >/dev/null 2>&1; then
  # ctest marks a skipped test "notrun" in its JUnit report.
  skipped=$(sed -n 's/.*<testcase name="\([^"]*\)".*status="notrun".*/\1/p' "$results")
  if [ -n "$skipped" ]; then
    count=$(printf '%s\n' "$skipped" | wc -l)
    {
      echo "error: $count test(s) skipped themselves in a run as root with the test user" \
        "'$test_user' present, where every test must run:"
      printf '%s\n' "$skipped" | sed 's/^/  /'
      echo "Run one alone to see its reason: ctest --preset debug -V -R '<name>'"
    } >&2
    exit 1
  fi
fi

cmake --preset release
cmake --build --preset release -j "$jobs"
