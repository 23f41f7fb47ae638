#!/usr/bin/env bash
# Installs, builds and runs the system's main job as far as it exists: the
# interpreter runner zep_kvi starts the entry function of the stand-in
# object library demo, whose result becomes the exit status; then zepdb
# creates a database on a scratch installation and shows its information.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
echo "Built the platform library, the interpreter and its runner zep_kvi."

cmd=(build/zep_kvi -l build/standins/kivlibs/demo.a demo main os)
expected=102  # the operating-system code of Windows NT
echo "Running: ${cmd[*]}"
status=0
"${cmd[@]}" || status=$?
echo "Exit status: $status (expected $expected)"
if [ "$status" -ne "$expected" ]; then
  echo "FAILED: zep_kvi did not give the expected status" >&2
  exit 1
fi

# The tour: a formatted time, a line through a pipe and a directory scan;
# the exit status is the number of entries of the directory.
tour_dir=$(mktemp -d)
touch "$tour_dir/one" "$tour_dir/two" "$tour_dir/three"
cmd=(build/zep_kvi -l build/standins/kivlibs/demo.a demo tour "$tour_dir")
echo "Running: ${cmd[*]}"
status=0
"${cmd[@]}" || status=$?
rm -rf "$tour_dir"
echo "Exit status: $status (expected 3, the entries scanned)"
if [ "$status" -ne 3 ]; then
  echo "FAILED: the tour did not give the expected status" >&2
  exit 1
fi

# A database made with zepdb create and shown with zepdb info, on a scratch
# installation with its own router.
scripts/zepdb_demo.sh build || { echo "FAILED: the database demo" >&2; exit 1; }
# The engine on a new database, serving a type, a component version and a find called remotely from zep_kvi.
scripts/engine_demo.sh build || { echo "FAILED: the engine demo" >&2; exit 1; }

# The session road: the host service's roles, a database, the administrator's
# policy and a session of user demo creating and querying component versions.
scripts/road.sh build || { echo "FAILED: the session road" >&2; exit 1; }
