#!/usr/bin/env bash
# Installs, builds and runs the system's main job as far as it exists.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
echo "Built the platform library and the interpreter foundations."
echo "No deliverable runs yet: the interpreter runner zep_kvi comes with the executor."
