#!/usr/bin/env bash
# Installs what is missing (Debian packages, CPython 3.13, the project's
# virtual environment and its Python packages) and builds the _sontix module
# into .venv. Safe to run again: every step skips what is already there.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

APT_PACKAGES=(cmake g++ make libosmium2-dev libprotozero-dev zlib1g-dev libbz2-dev libexpat1-dev
              libeigen3-dev libspectra-dev nlohmann-json3-dev libgtest-dev)

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing Debian packages: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# A CPython 3.13 that really runs (a pyenv shim can exist and fail).
runs_313() { "$1" -c 'import sys; sys.exit(0 if sys.version_info[:2] == (3, 13) else 1)' >/dev/null 2>&1; }
find_python() {
    local c
    for c in "${SONTIX_PYTHON:-}" "$(command -v python3.13 || true)"; do
        [ -n "$c" ] && runs_313 "$c" && { echo "$c"; return; }
    done
    if command -v pyenv >/dev/null 2>&1; then
        for c in "$(pyenv root)"/versions/3.13*/bin/python3.13; do
            [ -x "$c" ] && runs_313 "$c" && { echo "$c"; return; }
        done
    fi
    for c in /usr/bin/python3.13 /usr/local/bin/python3.13; do
        [ -x "$c" ] && runs_313 "$c" && { echo "$c"; return; }
    done
}

if [ ! -x .venv/bin/python ] || ! runs_313 .venv/bin/python; then
    PY="$(find_python)"
    if [ -z "$PY" ]; then
        echo "== installing Debian's python3.13"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3.13 python3.13-venv python3.13-dev >/dev/null
        PY="$(find_python)"
    fi
    [ -n "$PY" ] || { echo "no CPython 3.13 found or installable" >&2; exit 1; }
    echo "== creating .venv with $PY"
    rm -rf .venv
    "$PY" -m venv .venv
fi

echo "== Python packages of requirements-dev.txt (the first run downloads them)"
.venv/bin/python -m pip install -q --disable-pip-version-check -r requirements-dev.txt

# The build's own progress lines ("[12/82] ..." from Ninja, "[ 12%] ..." from
# make), shortened to the file or library of each step: on a terminal one
# line rewritten in place, otherwise one line per step.
build_progress() {
    local tty=0
    [ -t 1 ] && tty=1
    awk -v tty="$tty" '
        /\] Built target / { next }
        /^ *\[ *[0-9]+(%|\/[0-9]+)\] / {
            sub(/^ */, "")
            sub(/Building CXX object (CMakeFiles\/[^\/]*\.dir\/)?/, "")
            sub(/\.o$/, "")
            sub(/Linking CXX [a-z]+ [a-z]+ /, "linking ")
            if (tty) { printf "\r\033[K  %s", substr($0, 1, 70); shown = 1 } else print "  " $0
            fflush()
        }
        END { if (shown) printf "\n" }'
}

echo "== building the _sontix module into .venv (the first build takes a few minutes)"
# One compile job per core (the build tool alone would run one at a time).
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"
build_log="$(mktemp)"
trap 'rm -f "$build_log"' EXIT
if ! PYTHONUNBUFFERED=1 .venv/bin/python -m pip install -v --disable-pip-version-check --no-build-isolation . 2>&1 |
        tee "$build_log" | build_progress; then
    echo "== the build failed; everything it printed follows" >&2
    cat "$build_log" >&2
    exit 1
fi
