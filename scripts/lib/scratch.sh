# Sourced by the session road's scripts: the scratch installation of
# scripts/demo_install.sh (demo_layout, demo_stop; $root, $home, demo_pids), steps that
# keep a log each and show it on failure, bounded waits, and a clean-up
# that ends every process of the installation.  The sourcing script sets
# `build` (the build directory, absolute).

. "$(dirname "${BASH_SOURCE[0]}")/../demo_install.sh"
trap scratch_cleanup EXIT
scratch_step=""
scratch_log=""

# Stops the started processes: SIGINT to each (newest first), a wait of at
# most the seconds ($1, default 20) for all, then SIGKILL for any still
# there; then SIGKILL for every other process of the installation (an
# engine the host service started, a daemon whose supervisor was killed).
scratch_stop_all() {
  local seconds=${1:-20} i pid left
  for ((i = ${#demo_pids[@]} - 1; i >= 0; i--)); do kill -INT "${demo_pids[i]}" 2>/dev/null; done
  for ((i = 0; i < seconds * 10; i++)); do
    left=0
    for pid in "${demo_pids[@]}"; do kill -0 "$pid" 2>/dev/null && left=1; done
    [ $left = 0 ] && break
    sleep 0.1
  done
  for pid in "${demo_pids[@]}"; do
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  demo_pids=()
  for pid in $(scratch_marked_pids); do kill -9 "$pid" 2>/dev/null; done
}

# The processes (pids) whose environment maps drive T: onto the scratch
# directory, as every process started here inherits; this shell left out.
scratch_marked_pids() {
  [ -n "$root" ] || return 0
  local mark="W32_DRIVES=C=/;T=$root" e pid
  for e in /proc/[0-9]*/environ; do
    pid=${e#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] || [ "$pid" = "${BASHPID:-}" ] && continue
    tr '\0' '\n' 2>/dev/null <"$e" | grep -qxF "$mark" && echo "$pid"
  done
}

scratch_cleanup() {
  scratch_stop_all 20
  if [ -n "$root" ] && [ -z "${ZEP_SCRATCH_KEEP:-}" ]; then rm -rf "$root"; fi
}

# Names the step and the log its commands write to.
scratch_begin() {
  scratch_step=$1
  scratch_log=$root/logs/$(echo "$1" | tr -c 'A-Za-z0-9\n' '_').log
  mkdir -p "$root/logs"
  : >"$scratch_log"
  echo "== $1"
}

# "FAILED: <step>" with the step's log (and the detail given), then exit 1.
scratch_fail() {
  echo "FAILED: ${scratch_step:-set-up}${1:+: $1}" >&2
  if [ -n "$scratch_log" ] && [ -s "$scratch_log" ]; then
    echo "--- $scratch_log" >&2
    tail -n 60 "$scratch_log" >&2
  fi
  exit 1
}

# Runs a step: its function (the arguments) with its output in the step's
# log, shown when it passed; a failure fails the script.
scratch_run() {
  local name=$1
  shift
  scratch_begin "$name"
  "$@" >>"$scratch_log" 2>&1 || scratch_fail
  sed 's/^/   /' "$scratch_log"
}

# Runs the command until it succeeds, at most the seconds, a tenth of a
# second apart.
scratch_wait() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
