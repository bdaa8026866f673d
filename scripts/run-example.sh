#!/usr/bin/env bash
# Sets everything up, builds the module and runs the example. Extra
# arguments go to the example (for instance the path of another extract).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
cd "$ROOT"
exec .venv/bin/python examples/fragility_example.py "$@"
