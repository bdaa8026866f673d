#!/usr/bin/env bash
# Sets everything up, builds the module and runs the example. Extra
# arguments go to the example (for instance the path of another extract);
# relative paths in them are taken from the directory the script is run in.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
exec "$ROOT/.venv/bin/python" "$ROOT/examples/fragility_example.py" "$@"
