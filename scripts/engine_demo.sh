#!/usr/bin/env bash
# Creates a database with `zepdb create` on a scratch installation
# (scripts/demo_install.sh), starts the engine zep_eng_dvn on it as the host
# service would (loopback, a free port), and through remote calls from
# zep_kvi (the stand-in library enginecall.a) makes a type, creates a
# component version of it and lists it; then stops the engine and removes
# the scratch directory.  A failed step prints "FAILED: <step>" and exits 1.
#
#   scripts/engine_demo.sh [build directory]
set -uo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd) || { echo "FAILED: no build directory" >&2; exit 1; }
libs=$build/standins/kivlibs

. "$(dirname "$0")/demo_install.sh"
demo_install "$build"

# 3. The database.
db='\\host\share\demo'
echo "Running: zepdb create $db /s srv"
"$build/zepdb" create "$db" /s srv >"$root/zepdb.log" 2>&1 || { cat "$root/zepdb.log"; fail "zepdb create"; }

# 4. The engine on it, for the user running this in the administrator role;
# it prints its address once the session is set up.
user=$(id -un)
echo "Running: zep_eng_dvn -d $db\\db ... engine_startup wait $user localhost zep_admin"
"$build/zep_eng_dvn" -d "$db\\db" -l "$libs/servlib.a" -l "$libs/wirelib.a" -l "$libs/libAPIkv.a" \
  engine_startup wait "$user" localhost zep_admin >"$root/engine.log" 2>&1 &
engine_pid=$!
demo_pids+=("$engine_pid")
address=""
for _ in $(seq 200); do
  address=$(sed -n 's/^address //p' "$root/engine.log" | head -n 1)
  [ -n "$address" ] && break
  kill -0 "$engine_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$address" ] || { cat "$root/engine.log"; fail "starting the engine"; }
echo "The engine serves at $address"

# 5. The command words, each one remote call of cmdsrv:<word> from zep_kvi;
# $answer holds what the engine answered.
call() {
  local word=$1
  shift
  local entry=(word0 word1 word2)
  echo "Calling cmdsrv:$word${*:+ $*} at the engine"
  answer=$(timeout 90 "$build/zep_kvi" -l "$libs/enginecall.a" enginecall "${entry[$#]}" "$address" "$word" "$@" 2>&1) ||
    { echo "$answer"; fail "$word"; }
  [ -z "$answer" ] || echo "$answer" | sed 's/^/  /'
}
expect() {
  [ "$answer" = "$2" ] || fail "$1 answered '$answer', not '$2'"
}
call mktype widget
expect mktype "zep/cvtype/widget/1"
call create widget hello.c
expect create "zep/widget/hello.c/1"
call find '*.c'
expect find "zep/widget/hello.c/1"
# A refused word: zep_kvi prints the engine's message and exits 1.
echo "Calling cmdsrv:create gadget x.c at the engine (no type gadget: refused)"
answer=$(timeout 90 "$build/zep_kvi" -l "$libs/enginecall.a" enginecall word2 "$address" create gadget x.c 2>&1)
status=$?
echo "  $answer (exit status $status)"
[ "$status" = 1 ] && [ "$answer" = "ERROR:  Object version representing type does not exist." ] ||
  fail "the refused create"

# 6. The engine stopped: wait answers 0.
call stop
status=""
for _ in $(seq 100); do
  kill -0 "$engine_pid" 2>/dev/null || { wait "$engine_pid"; status=$?; break; }
  sleep 0.1
done
[ "$status" = 0 ] || { cat "$root/engine.log"; fail "stopping the engine (status ${status:-none})"; }
echo "The engine ended with status 0; its output:"
sed 's/^/  /' "$root/engine.log"
echo "OK"
