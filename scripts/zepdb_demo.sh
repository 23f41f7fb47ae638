#!/usr/bin/env bash
# Creates a database with `zepdb create` on a scratch installation and shows
# it with `zepdb info`, then stops what it started and removes the scratch
# directory (the installation: scripts/demo_install.sh).  Exits non-zero
# naming the step that failed.
#
#   scripts/zepdb_demo.sh [build directory]
set -uo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd) || { echo "FAILED: no build directory" >&2; exit 1; }

. "$(dirname "$0")/demo_install.sh"
demo_install "$build"

# 3. The database, created and shown.
db='\\host\share\demo'
echo "Running: zepdb create $db /s srv"
"$build/zepdb" create "$db" /s srv || fail "zepdb create"
echo "Running: zepdb info $db"
"$build/zepdb" info "$db" || fail "zepdb info"
echo "OK"
