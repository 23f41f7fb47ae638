# The steps of the session road (sourced, not run; scripts/road.sh runs them
# in order, tests/road/road_test.sh runs them around its checks).  Needs
# scripts/lib/scratch.sh sourced first and `build` set.
#
# What listens where: our router (started by `zep_ess -debug zep_router`)
# and zep_ess's remote-execution port bind 127.0.0.1 only; the session
# starter zep_start, the command client zep and the engine zep_eng_dvn bind
# their remote-call endpoints (ephemeral ports) on every interface, as the
# deliverables do, and are reached on 127.0.0.1 (ZEP_IP_ALT).  No fixed
# port is used.

road_wrapper_dir=/usr/lib/x86_64-linux-gnu
road_admin=zep_root
road_admin_uid=2101
road_user=demo
road_user_uid=2102
road_db='\\host\share\road'

# 1. The installation home: the database tools (demo_layout), the engine and
# the clients, the stand-in libraries, the log directory, the system
# zep.ini, and the product key's values in the private registry.
road_layout() {
  demo_layout "$build" zep_road >/dev/null
  # The users' programs reach the installation and write temporary files.
  chmod 755 "$root" && chmod 1777 "$root/temp" || return 1
  local f
  for f in zep zepw zep_start zep_kvi; do install -m 755 "$build/$f" "$home/bin/$f" || return 1; done
  install -m 755 "$build/zep_ess/zep_ess" "$home/bin/zep_ess" || return 1
  install -m 755 "$build/zep_eng_dvn" "$home/bin/util/zep_eng_dvn" &&
    install -m 755 "$build/standins/kivlibs/zep_engine_client" "$home/bin/zep_engine_client" &&
    install -m 755 "$build/standins/kivlibs/zep_askpass" "$home/bin/zep_askpass" &&
    install -m 755 "$build/standins/router/zep_router_standin" "$home/bin/zep_router" || return 1
  for f in servlib.a wirelib.a libAPIkv.a termlib.a facelib.a tierlib.a zeplib.a; do
    install -m 644 "$build/standins/kivlibs/$f" "$home/lib/$f" || return 1
  done
  printf '[Options]\nengine_host = 127.0.0.1\n' >"$home/etc/zep.ini" || return 1
  mkdir -p "$home/log" "$root/events" "$root/users" "$root/secrets" &&
    chmod 700 "$root/secrets" || return 1
  # The product key of the release an installation without etc\release has.
  local key="SOFTWARE\\Brannwick\\CM Marlune\\5.0.1"
  "$build/standins/win32/w32_regset" "$key" ZEP_HOME 'T:\home' &&
    "$build/standins/win32/w32_regset" "$key" RouterCommand \
      "\"T:\\home\\bin\\zep_router\" -home $home -loopback" || return 1
  export W32_EVENTLOG=$root/events ZEP_IP_ALT=127.0.0.1
}

# A fresh password in the owner-only file $1 (never on a command line).
road_new_password() {
  (umask 077 && head -c 15 /dev/urandom | base64 | tr -d '/+=' >"$1")
}

# 2. The administrator account and the user in nss_wrapper's files, their
# passwords for service "zep_ess" in pam_wrapper's password file; their
# homes with the user preference file.  No real account is touched.
road_users() {
  local d=$root u uid
  [ -r "$road_wrapper_dir/libpam_wrapper.so" ] && [ -r "$road_wrapper_dir/libnss_wrapper.so" ] ||
    { echo "pam_wrapper or nss_wrapper is not installed (scripts/setup.sh installs them)"; return 1; }
  mkdir -p "$d/nss" "$d/pam" || return 1
  {
    echo "root:x:0:0:root:/root:/bin/sh"
    echo "$road_admin:x:$road_admin_uid:$road_admin_uid:administrator:$d/users/$road_admin:/bin/false"
    echo "$road_user:x:$road_user_uid:$road_user_uid:demo user:$d/users/$road_user:/bin/false"
  } >"$d/nss/passwd"
  printf 'root:x:0:\n%s:x:%s:\n%s:x:%s:\n' "$road_admin" "$road_admin_uid" "$road_user" \
    "$road_user_uid" >"$d/nss/group"
  road_new_password "$d/secrets/$road_admin.pw" && road_new_password "$d/secrets/$road_user.pw" || return 1
  (umask 077 && for u in "$road_admin" "$road_user"; do
    echo "$u:$(cat "$d/secrets/$u.pw"):zep_ess"
  done >"$d/pam/passdb") || return 1
  local matrix="$road_wrapper_dir/pam_wrapper/pam_matrix.so passdb=$d/pam/passdb"
  printf 'auth required %s\naccount required %s\n' "$matrix" "$matrix" >"$d/pam/zep_ess"
  # The host service logs users on under the administrator's identity.
  chown -R "$road_admin_uid:$road_admin_uid" "$d/pam" || return 1
  for u in "$road_admin:$road_admin_uid" "$road_user:$road_user_uid"; do
    uid=${u#*:}
    u=${u%%:*}
    mkdir -p "$d/users/$u" && road_user_prefs "$u" && chown -R "$uid:$uid" "$d/users/$u" || return 1
  done
  # The engine runs as the administrator: the server directory, the
  # databases' share, the log directory and etc (its secrets) are its own.
  chown -R "$road_admin_uid:$road_admin_uid" "$home/dorvane" "$root/unc/host/share" \
    "$home/log" "$home/etc" || return 1
  # The database product's registry key is the administrator's too (zepdb
  # adds each database's server entry there).
  local machine
  for machine in "$root"/registry/*/; do
    chown "$road_admin_uid:$road_admin_uid" "$machine.lock" &&
      chown -R "$road_admin_uid:$road_admin_uid" "$machine/HKEY_LOCAL_MACHINE/SOFTWARE/DORVANE" ||
      return 1
  done
  echo "users $road_admin and $road_user in $d/nss, passwords in $d/secrets (owner-only)"
}

# The account's preference file as set-up writes it: its user and home
# (`zep start -r` adds the role it was given).
road_user_prefs() {
  printf '[UNIX information]\nUser = %s\nHome = T:\\users\\%s\n' "$1" "$1" >"$root/users/$1/zep.ini"
}

# The wrappers' environment, one assignment a line: the NSS wrapper's for
# every program of the installation, with "pam" the PAM wrapper's too (the
# host service logs users on).
road_wrapped_env() {
  if [ "${1:-}" = pam ]; then
    echo "LD_PRELOAD=$road_wrapper_dir/libpam_wrapper.so:$road_wrapper_dir/libnss_wrapper.so"
    echo "PAM_WRAPPER=1"
    echo "PAM_WRAPPER_SERVICE_DIR=$root/pam"
  else
    echo "LD_PRELOAD=$road_wrapper_dir/libnss_wrapper.so"
  fi
  echo "NSS_WRAPPER_PASSWD=$root/nss/passwd"
  echo "NSS_WRAPPER_GROUP=$root/nss/group"
}

# Sets road_argv to the command run as the account $1 (its uid and gid, no
# other groups), under the NSS wrapper, with its own preference file and
# the home's bin directory first on PATH.  road_as runs it.
road_as_argv() {
  local user=$1 uid
  shift
  uid=$([ "$user" = "$road_admin" ] && echo "$road_admin_uid" || echo "$road_user_uid")
  local env=()
  mapfile -t env < <(road_wrapped_env)
  road_argv=(env --default-signal=INT -u USERNAME -u USERPROFILE -u HOMEDRIVE -u HOMEPATH -u ZEP_PREF_FILE "${env[@]}"
    HOME="$root/users/$user" USER="$user" LOGNAME="$user"
    ZEP_INI_FILE="$root/users/$user/zep.ini" PATH="$home/bin:/usr/bin:/bin"
    setpriv --reuid="$uid" --regid="$uid" --clear-groups -- "$@")
}
road_as() {
  road_as_argv "$@"
  "${road_argv[@]}"
}

# 4. The database on the embedded default product, created and shown by the
# administrator.
road_database() {
  road_as "$road_admin" "$build/zepdb" create "$road_db" /s srv || return 1
  road_as "$road_admin" "$build/zepdb" info "$road_db"
}

# The database's db directory as a host path.
road_db_dir() { echo "$root/unc/host/share/road/db"; }

# The database's SQLite file.
road_db_file() { echo "$home/dorvane/srv/$(head -n 1 "$(road_db_dir)/dorvanedb" | cut -d@ -f1).sqlite3"; }

road_service_log() { tail -n 20 "$root"/events/*.evt 2>/dev/null; }

# Starts `zep_ess -debug <role>` under the wrappers, in the background, its
# output in the step's log.  Sets road_role_pid.
road_start_role() {
  local env=()
  mapfile -t env < <(road_wrapped_env pam)
  # The role stops on SIGINT even where this script was started ignoring
  # it; with job control on it is a process group of its own.
  set -m
  env --default-signal=INT "${env[@]}" "$home/bin/zep_ess" -debug "$1" >>"$scratch_log" 2>&1 &
  road_role_pid=$!
  set +m
  demo_pids+=($road_role_pid)
}

# 3. The router role and the posts (before the database: zepdb finds the
# administrator through the router), each wait bounded.
road_router() {
  road_start_role zep_router
  road_router_pid=$road_role_pid
  scratch_wait 20 test -s "$home/etc/_router.adr" || { echo "no router within 20 seconds"; return 1; }
  # The administrator posts its account: the password sealed under the key
  # it makes in etc (its own file, owner-only), which the host service
  # reads to log it on.
  road_as "$road_admin" "$build/standins/router/zep_router_post" admin "$road_admin" \
    <"$root/secrets/$road_admin.pw" || return 1
  "$build/standins/router/zep_router_post" domains .
}

# 5. The remote-execution role, once it has published its port.  Sets
# road_ess_host and road_ess_port.
road_ess() {
  road_start_role zep_Ess
  road_ess_pid=$road_role_pid
  local found=""
  for _ in $(seq 300); do
    found=$("$build/standins/router/zep_router_post" ess 2>/dev/null) && break
    kill -0 "$road_ess_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$found" ] || { echo "zep_ess published no essport within 30 seconds"; road_service_log; return 1; }
  road_ess_host=${found%% *}
  road_ess_port=${found##* }
  echo "zep_ess on $road_ess_host, port ${found##* }"
}

road_session_file() { echo "$root/users/$1/zep_session.adr"; }

# `zep start` as the account $1 with the database, role $2 (none when
# empty), the password typed at the prompt from the owner-only file $3; in
# the background until `zep stop`.  0 once the session's address file is
# there (within 60 seconds); 1 when the starter ended first, timed out, or
# wrote the text $4 (when given) into the user's zep_ui.log.
road_session_start() {
  local user=$1 role=$2 pwfile=$3 refusal=${4:-} out=$root/logs/start_$1.out
  local ui=$root/users/$user/zep_ui.log
  local words=(zep start -h "$road_ess_host" -d "$road_db")
  [ -n "$role" ] && words+=(-r "$role")
  road_as_argv "$user" "$build/standins/win32/w32_typein" "password: " 60 "${words[@]}"
  set -m
  "${road_argv[@]}" <"$pwfile" >"$out" 2>&1 &
  road_session_pid=$!
  set +m
  demo_pids+=($road_session_pid)
  local i
  for ((i = 0; i < 600; i++)); do
    [ -e "$(road_session_file "$user")" ] && return 0
    kill -0 "$road_session_pid" 2>/dev/null || break
    [ -n "$refusal" ] && grep -qF "$refusal" "$ui" 2>/dev/null && { road_session_kill "$user"; return 1; }
    sleep 0.1
  done
  cat "$out"
  cat "$root/users/$user/zep_ui.log" 2>/dev/null
  cat "$root/users/$user/zep_eng.log" 2>/dev/null
  return 1
}

# Ends what a session of the account $1 left running: the starter and its
# programs (the processes of the installation running as that account).
road_session_kill() {
  local uid pid
  uid=$([ "$1" = "$road_admin" ] && echo "$road_admin_uid" || echo "$road_user_uid")
  {
    kill -9 -- "-$road_session_pid"
    for pid in $(scratch_marked_pids); do
      [ "$(stat -c %u "/proc/$pid")" = "$uid" ] && kill -9 "$pid"
    done
    wait "$road_session_pid"  # its job's "Killed" report goes with the rest
  } 2>/dev/null
}

# `zep stop` as the account $1: the engine closes its database and ends,
# the starter ends and its exit handler removes the address file (each
# within 30 seconds).  The engine's exit status stays with the host
# service that reaps it.
road_session_stop() {
  local user=$1
  road_as "$user" zep stop || return 1
  scratch_wait 30 road_engine_closed "$user" || { echo "the engine did not close its database"; return 1; }
  scratch_wait 30 road_gone "$road_session_pid" || { echo "the session did not end"; return 1; }
  wait "$road_session_pid" 2>/dev/null
  scratch_wait 5 road_absent "$(road_session_file "$user")" || { echo "the address file stayed"; return 1; }
}
road_gone() { ! kill -0 "$1" 2>/dev/null; }
road_engine_closed() { tail -n 1 "$root/users/$1/zep_eng.log" 2>/dev/null | grep -q "^Closed db "; }
road_absent() { [ ! -e "$1" ]; }

# `zep WORDS...` as the account $1; its standard output must be the lines
# after "--" (none: nothing).  Prints what differed.
road_expect() {
  local user=$1 words=() want="" got
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do words+=("$1"); shift; done
  shift
  [ $# -gt 0 ] && want=$(printf '%s\n' "$@")
  echo "zep ${words[*]}"
  got=$(road_as "$user" zep "${words[@]}") || { echo "  failed (status $?): $got"; return 1; }
  echo "$got" | sed 's/^/  /'
  [ "$got" = "$want" ] || { echo "  expected:"; echo "$want" | sed 's/^/  /'; return 1; }
}

# 6. The policy, put in by the administrator in a session of its own under the
# administrator role: role "dev" (developer and writer privileges), which
# only user demo may take; what dev may do; every operation audited.
road_roles="dev PRIVILEGE_TRADITIONAL_DEVELOPER PRIVILEGE_TRADITIONAL_WRITER"
road_rules="10:$road_user/*:set_role:role=dev:yes:always; 20:*/*:set_role::no:always; 30:*/PRIVILEGE_TRADITIONAL_DEVELOPER:*::yes:always;"
road_policy() {
  local admin_cv=KV/admin/default/1
  road_session_start "$road_admin" zep_admin "$root/secrets/$road_admin.pw" || return 1
  road_expect "$road_admin" setattr "$admin_cv" role_definitions "$road_roles" -- \
    "role_definitions=$road_roles" &&
    road_expect "$road_admin" setattr "$admin_cv" security_root "$road_rules" -- \
      "security_root=$road_rules" || return 1
  road_session_stop "$road_admin"
}

# 7. The words of one session as demo, outputs compared with the lines
# expected.
road_type=part
road_words() {
  local s=zep t=$road_type
  road_expect "$road_user" mktype "$t" -- "$s/cvtype/$t/1" &&
    road_expect "$road_user" create "$t" wheel -- "$s/$t/wheel/1" &&
    road_expect "$road_user" derive "$s/$t/wheel/1" -- "$s/$t/wheel/2" &&
    road_expect "$road_user" setattr "$s/$t/wheel/2" colour red -- "colour=red" &&
    road_expect "$road_user" getattr "$s/$t/wheel/2" colour -- "red" &&
    road_expect "$road_user" find "whee*" -- "$s/$t/wheel/1" "$s/$t/wheel/2"
}

# Steps 2 to 6, after road_layout: the accounts, the router role with the
# posts, the database, the remote-execution role and the policy.
road_prepare() {
  scratch_run "2. the administrator and the user" road_users
  scratch_run "3. the host service's router role and the posts" road_router
  scratch_run "4. zepdb create and zepdb info" road_database
  scratch_run "5. the host service's remote-execution role" road_ess
  scratch_run "6. the administrator's policy" road_policy
}

# demo's session: started with role dev, the words, stopped.
road_demo_session() {
  road_session_start "$road_user" dev "$root/secrets/$road_user.pw" && road_words &&
    road_session_stop "$road_user"
}

# 8. Both roles stopped with SIGINT (the router role calls
# router:router_stop), each within 20 seconds.
road_stop_services() {
  local ok=0
  if [ -n "${road_ess_pid:-}" ]; then
    demo_stop "$road_ess_pid" INT 20 || { echo "zep_Ess did not stop on SIGINT"; ok=1; }
  fi
  if [ -n "${road_router_pid:-}" ]; then
    demo_stop "$road_router_pid" INT 20 || { echo "zep_router did not stop on SIGINT"; ok=1; }
  fi
  demo_pids=()
  return $ok
}
