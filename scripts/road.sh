#!/usr/bin/env bash
# The session road on a fresh scratch installation, as root: the home with
# its registry, the administrator and user "demo" (PAM and NSS wrappers),
# a database made by zepdb, the host service's router and remote-execution
# roles, the administrator's policy, a session of demo's creating and
# querying component versions through `zep`, and a clean shutdown.  Exits 0
# only when every step succeeded; else prints "FAILED: <step>" and the
# step's log.  Everything it started is stopped and the scratch directory
# removed on exit, failure or Ctrl-C (ZEP_SCRATCH_KEEP=1 keeps the
# directory).  No password is on a command line, in an environment or a
# log: each is generated into an owner-only file and typed at the prompt.
#
#   scripts/road.sh [build directory]
set -uo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd) || { echo "FAILED: no build directory" >&2; exit 1; }
. "$(dirname "$0")/lib/scratch.sh"
. "$(dirname "$0")/lib/road.sh"
[ "$(id -u)" = 0 ] || { echo "FAILED: the road runs as root (it starts the host service)" >&2; exit 1; }

road_layout || scratch_fail "1. laying out the installation"
echo "Scratch installation in $root"
road_prepare
scratch_run "7. demo's session: zep start, the words, zep stop" road_demo_session
scratch_run "8. stopping the host service's roles" road_stop_services
echo "OK: the session road"
