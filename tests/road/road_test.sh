#!/usr/bin/env bash
# The session road's checks, each on a scratch installation of its own made
# by the same steps as scripts/road.sh (scripts/lib/road.sh).
#
#   tests/road/road_test.sh <build directory> <case> [sanitized]
#
# Cases: whole, second, refused, crash, leftovers.  Exit 0 when the case
# passed, 1 when not (naming the check and showing its log), 77 when it
# cannot run here: not root, no PAM or NSS wrapper, or a sanitized build
# (the wrappers cannot be preloaded into programs built with the address
# sanitizer).
set -uo pipefail
build=$(cd "$1" && pwd) || { echo "FAILED: no build directory" >&2; exit 1; }
case_name=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/scratch.sh"
. "$here/../../scripts/lib/road.sh"

skip() {
  echo "SKIPPED: $1"
  exit 77
}
[ "${3:-}" = sanitized ] && skip "the PAM and NSS wrappers do not run under AddressSanitizer"
[ "$(id -u)" = 0 ] || skip "the host service runs as root"
[ -r "$road_wrapper_dir/libpam_wrapper.so" ] || skip "pam_wrapper is not installed"
[ -r "$road_wrapper_dir/libnss_wrapper.so" ] || skip "nss_wrapper is not installed"
command -v sqlite3 >/dev/null || skip "sqlite3 is not installed"


# Fails the case unless the text ($2) is exactly the expected text ($3).
same() {
  [ "$2" = "$3" ] && return 0
  printf '%s:\n  got:      %s\n  expected: %s\n' "$1" "${2//$'\n'/ | }" "${3//$'\n'/ | }"
  return 1
}

sql() { sqlite3 -readonly "$(road_db_file)" "$1"; }

# The database holds exactly what the road's words made: the type, the two
# versions of the object with the predecessor relation, the attribute;
# every index is there once.
check_database() {
  local t=$road_type want
  # mktype's first call makes the words' model with its folders.
  want=$(printf '%s\n' model/zep/1 mcomp/zep/1 mcomp/cvtypes/1 "cvtype/$t/1" "$t/wheel/1" "$t/wheel/2")
  same "component versions of subsystem zep" \
    "$(sql "select cvtype||'/'||name||'/'||version from compver where subsystem='zep' order by id")" \
    "$want" || return 1
  # The predecessor relation, kept from the older version to the newer.
  same "relations of them" "$(sql "select r.name||' '||f.name||'/'||f.version||' '||t.name||'/'||t.version
      from relate r join compver f on f.id=r.from_cv join compver t on t.id=r.to_cv
      where f.subsystem='zep' or t.subsystem='zep' order by 1")" \
    "successor wheel/1 wheel/2" || return 1
  same "attributes of them" "$(sql "select c.name||'/'||c.version||' '||a.name||'='||a.strval from attrib a
      join compver c on c.id=a.is_attr_of where c.subsystem='zep' order by c.id, a.name")" \
    "wheel/2 colour=red" || return 1
  same "integrity" "$(sql "pragma integrity_check")" "ok" || return 1
  index_check
}

# The index tool on the database (which no session holds): every index
# there once.
index_check() {
  road_as "$road_admin" "$build/standins/dbtools/zepdb_index_dvn" "$(head -n 1 "$(road_db_dir)/dorvanedb")" \
    -check -v -index >"$root/logs/index_check.out" 2>&1 ||
    { echo "the index check found something:"; tail -5 "$root/logs/index_check.out"; return 1; }
  echo "index check: $(tail -n 1 "$root/logs/index_check.out")"
}

# The audit lines in demo's engine log name the user, the role and each
# operation.
check_audit() {
  local log=$root/users/$road_user/zep_eng.log line
  for line in "set_role" "cv_create" "attr_create" "attr_value"; do
    grep -qxF "AUDIT:  $line succeeded by $road_user as dev." "$log" ||
      { echo "no audit line for $line in $log:"; cat "$log"; return 1; }
  done
  echo "audit lines: $(grep -c '^AUDIT:  ' "$log")"
}

case_whole() {
  road_prepare
  scratch_run "demo's session" road_demo_session
  scratch_run "the database after the session" check_database
  scratch_run "the audit lines" check_audit
  scratch_run "stopping the host service's roles" road_stop_services
}

# A second session finds what the first made.
second_session() {
  local t=$road_type
  road_session_start "$road_user" dev "$root/secrets/$road_user.pw" &&
    road_expect "$road_user" find "whee*" -- "zep/$t/wheel/1" "zep/$t/wheel/2" &&
    road_expect "$road_user" getattr "zep/$t/wheel/2" colour -- red &&
    road_session_stop "$road_user"
}
case_second() {
  road_prepare
  scratch_run "demo's first session" road_demo_session
  scratch_run "demo's second session" second_session
}

# How many engines demo's sessions started (the address lines of its
# engine log).
engines_started() { grep -c "^address " "$root/users/$road_user/zep_eng.log" 2>/dev/null || true; }

# A wrong password starts no engine and the starter says why.
wrong_password() {
  local bad=$root/secrets/wrong.pw
  (umask 077 && echo "not-the-password" >"$bad")
  local before
  before=$(engines_started)
  if road_session_start "$road_user" dev "$bad" "Unable to validate the password."; then
    echo "a session started with a wrong password"
    return 1
  fi
  # The client's messages land in the user's zep_ui.log.
  local ui=$root/users/$road_user/zep_ui.log
  grep -q "^Unable to validate the password." "$ui" || { echo "the starter gave no reason"; return 1; }
  [ "$(engines_started)" = "$before" ] || { echo "an engine started"; return 1; }
  echo "refused: $(grep -m 1 "Unable to validate" "$ui")"
}
# A database protected with zepdb protect is refused.
protected_database() {
  road_as "$road_admin" "$build/zepdb" protect "$road_db" || return 1
  local ui=$root/users/$road_user/zep_ui.log refusal="is protected.  Starting a session is not allowed."
  local before
  before=$(engines_started)
  if road_session_start "$road_user" dev "$root/secrets/$road_user.pw" "$refusal"; then
    echo "a session started on a protected database"
    return 1
  fi
  [ "$(engines_started)" = "$before" ] || { echo "an engine started"; return 1; }
  grep -q "^Database .* $refusal" "$ui" || { echo "the starter gave no reason"; return 1; }
  echo "refused: $(grep -m 1 "$refusal" "$ui")"
}
# Without a role, or with one the policy refuses demo (the administrator
# role), the session has no privileges: every word is refused.
refused_roles() {
  local role log=$root/users/$road_user/zep_eng.log got
  for role in "" zep_admin; do
    road_user_prefs "$road_user"  # no role kept from an earlier start
    road_session_start "$road_user" "$role" "$root/secrets/$road_user.pw" || return 1
    got=$(road_as "$road_user" zep mktype part 2>&1) && { echo "role '$role': mktype passed: $got"; return 1; }
    same "role '$role': mktype" "$got" "ERROR:  Security check without a session user and role." || return 1
    road_session_stop "$road_user" || return 1
  done
  grep -qxF "Operation 'set_role' not allowed:" "$log" || { echo "zep_admin was not refused"; return 1; }
  same "compver rows of subsystem zep" "$(sql "select count(*) from compver where subsystem='zep'")" 0
}
case_refused() {
  road_prepare
  scratch_run "a wrong password" wrong_password
  scratch_run "sessions without a role the policy gives" refused_roles
  scratch_run "a protected database" protected_database
}

# The engine killed (SIGKILL) while it is busy creating: creates called
# one after the other as fast as the engine answers, the kill once fifty
# are done.  The next session finds every answered create and the one in
# flight whole or not at all; the database file and its indexes are sound.
killed_engine() {
  local t i pid="" address log=$root/users/$road_user/zep_eng.log
  road_session_start "$road_user" dev "$root/secrets/$road_user.pw" && road_words || return 1
  t=$road_type
  address=$(sed -n 's/^address //p' "$log" | tail -n 1)
  # The session's engine: the installation's one engine process.
  for i in $(scratch_marked_pids); do
    tr '\0' ' ' 2>/dev/null </proc/$i/cmdline | grep -q "zep_eng_dvn.* engine_startup wait $road_user " && pid=$i
  done
  [ -n "$pid" ] || { echo "no engine to kill"; return 1; }
  "$build/tests/support/engine_creates" "$address" "$t" spoke 100000 >"$root/logs/creates.out" 2>&1 &
  local creates=$!
  for ((i = 0; i < 6000; i++)); do
    [ "$(grep -c . "$root/logs/creates.out")" -ge 50 ] && break
    sleep 0.01
  done
  kill -9 "$pid"
  scratch_wait 15 road_gone "$creates" || { echo "the creates outlived the engine"; kill -9 "$creates"; }
  wait "$creates" 2>/dev/null
  road_answered=$(grep -c "^zep/$t/spoke" "$root/logs/creates.out")
  echo "killed the engine ($pid) after $road_answered answered creates"
  # The starter may wait for the engine's answer: it is ended, and the
  # address file it leaves.
  scratch_wait 10 road_gone "$road_session_pid" && echo "the session ended with its engine"
  road_session_kill "$road_user"
  rm -f "$(road_session_file "$road_user")"
}
whole_or_absent() {
  local t=$road_type rows flight=spoke$((road_answered + 1))
  road_session_start "$road_user" dev "$root/secrets/$road_user.pw" || return 1
  rows=$(sql "select count(*) from compver where subsystem='zep' and name like 'spoke%'")
  echo "answered $road_answered, the database holds $rows"
  [ "$rows" -ge "$road_answered" ] && [ "$rows" -le $((road_answered + 1)) ] ||
    { echo "the creates the engine answered and what it kept differ"; return 1; }
  # The session lists them all (an answer longer than a datagram).
  same "what find lists" "$(road_as "$road_user" zep find "spoke*" | grep -c .)" "$rows" || return 1
  # The last answered create is there whole; the one in flight is whole or
  # absent.
  road_expect "$road_user" getattr "zep/$t/spoke$road_answered/1" cvtype -- "$t" || return 1
  if [ "$rows" -gt "$road_answered" ]; then
    road_expect "$road_user" getattr "zep/$t/$flight/1" cvtype -- "$t" || return 1
  else
    road_expect "$road_user" find "$flight" -- || return 1
  fi
  same "half-made rows" "$(sql "select count(*) from compver where subsystem='zep' and
      (has_cvtype is null or has_model is null or has_cvtype <= 0 or has_model <= 0 or create_time is null)")" 0 ||
    return 1
  same "integrity" "$(sql "pragma integrity_check")" "ok" || return 1
  # The index tool holds the database alone: after the session.
  road_session_stop "$road_user" || return 1
  index_check
}
case_crash() {
  road_prepare
  scratch_run "the engine killed while creating" killed_engine
  scratch_run "the next session" whole_or_absent
}

# While the session runs: no process of the installation holds a password
# in its command line or environment.  Keeps the ports the session uses.
no_password_in_processes() {
  local pid pw u
  road_session_start "$road_user" dev "$root/secrets/$road_user.pw" && road_words || return 1
  road_ports="$(cut -d: -f2 "$home/etc/_router.adr") $road_ess_port"
  road_ports+=" $(cut -d: -f2 "$(road_session_file "$road_user")")"
  road_ports+=" $(sed -n 's/^address [^:]*:\([0-9]*\):.*/\1/p' "$root/users/$road_user/zep_eng.log")"
  for u in "$road_user" "$road_admin"; do
    pw=$(cat "$root/secrets/$u.pw")
    for pid in $(scratch_marked_pids); do
      if tr '\0' '\n' 2>/dev/null </proc/$pid/cmdline | grep -qF "$pw" ||
        tr '\0' '\n' 2>/dev/null </proc/$pid/environ | grep -qF "$pw"; then
        echo "process $pid holds the password of $u: $(tr '\0' ' ' </proc/$pid/cmdline)"
        return 1
      fi
    done
  done
  echo "processes: $(scratch_marked_pids | wc -w), ports: $road_ports"
  road_session_stop "$road_user"
}
# Whether a TCP socket listens on the port (any address).
listening() {
  local hex
  hex=$(printf ':%04X' "$1")
  awk -v p="$hex" 'NR > 1 && $4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# After the shutdown: no process left, none of the ports open, no log
# holding a password.
nothing_left() {
  local left port u pw f
  left=$(scratch_marked_pids)
  [ -z "$left" ] || { echo "left running:"; for p in $left; do tr '\0' ' ' </proc/$p/cmdline; echo; done; return 1; }
  for port in $road_ports; do
    listening "$port" && { echo "port $port is still open"; return 1; }
  done
  for u in "$road_user" "$road_admin"; do
    pw=$(cat "$root/secrets/$u.pw")
    # Every file but the password files themselves and the database.
    f=$(grep -rlF --exclude-dir=secrets --exclude-dir=pam --exclude='*.sqlite3*' -- "$pw" "$root")
    [ -z "$f" ] || { echo "the password of $u is in: $f"; return 1; }
  done
  echo "no process, no port, no password left"
}
case_leftovers() {
  road_prepare
  scratch_run "demo's session" no_password_in_processes
  scratch_run "stopping the host service's roles" road_stop_services
  scratch_run "what is left" nothing_left
}

road_layout || scratch_fail "1. laying out the installation"
case "$case_name" in
  whole | second | refused | crash | leftovers) "case_$case_name" ;;
  *) echo "usage: road_test.sh <build> whole|second|refused|crash|leftovers [sanitized]" >&2; exit 2 ;;
esac
echo "OK: $case_name"
