#!/usr/bin/env bash
# Sets everything up, then runs every test: the C++ tests (release build,
# which compiles the benchmarks too), the Python tests against the installed
# module, and the C++ tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer. Every build treats compiler warnings as errors,
# a C++ source that .clang-format would change fails the run, and so does a
# Python source that ruff finds fault with or would format differently.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export SKBUILD_CMAKE_DEFINE="${SKBUILD_CMAKE_DEFINE:+$SKBUILD_CMAKE_DEFINE;}SONTIX_WARNINGS_AS_ERRORS=ON"
"$ROOT/scripts/setup.sh"
cd "$ROOT"
JOBS="$(nproc 2>/dev/null || echo 2)"

cpp_tests() {  # build dir, extra cmake flags...
    local dir="$1"; shift
    cmake -S . -B "$dir" -DSONTIX_BUILD_PYTHON=OFF -DSONTIX_BUILD_TESTS=ON \
          -DSONTIX_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
    ctest --test-dir "$dir" -j "$JOBS" --output-on-failure --timeout 1200
}

echo "== C++ formatting (.clang-format)"
find core geo analysis python tests bench examples \( -name '*.h' -o -name '*.cpp' \) -print0 |
    xargs -0 .venv/bin/clang-format --dry-run -Werror

echo "== Python lint and formatting (ruff, configured in pyproject.toml)"
.venv/bin/ruff check .
.venv/bin/ruff format --check .

# The release build compiles the C++ benchmarks as well, so they cannot rot;
# they are built, not run (the libraries are built once for both).
echo "== C++ tests (release; the benchmarks are built, not run)"
cpp_tests build/tests-release -DCMAKE_BUILD_TYPE=Release -DSONTIX_BUILD_BENCH=ON

echo "== Python tests"
.venv/bin/python -m pytest -q tests/python

echo "== C++ tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    cpp_tests build/tests-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONTIX_SANITIZE=ON
echo "== all tests passed"
