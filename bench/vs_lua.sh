#!/bin/bash
# Whole-process speed of zep_kvi beside lua5.4 on the same programs:
#   bench/vs_lua.sh [build-dir [name...]]
# Each program runs five times on each side, the two sides alternating; the
# line printed gives the median time of each side, the median of the five
# ratios, and for both sides the median peak resident memory (taken in runs
# of their own under /usr/bin/time, which are not timed).  Both sides exit
# with the low byte of their result, which must agree.
set -u
build=${1:-build}
shift || true
kvi=$build/zep_kvi
lib=$build/bench/speed.a
pairs=5
for f in "$kvi" "$lib"; do
  [ -e "$f" ] || { echo "missing $f (build with ZEP_BENCH on)" >&2; exit 2; }
done
command -v lua5.4 >/dev/null || { echo "lua5.4 is not installed" >&2; exit 2; }

# name | zep_kvi function and arguments | the same in Lua
programs=(
  "start|low_count 2|os.exit(2)"
  "loop|low_count 10000000|local n = 10000000 local i = 0 repeat i = i + 1 until not (i < n) os.exit(i & 255)"
  "fib30|low_fib 30|local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end os.exit(fib(30) & 255)"
  "append|low_append 20000 abcdefgh|local s, parts = '', {} for i = 1, 20000 do s = s .. 'abcdefgh' parts[#parts + 1] = 'abcdefgh' end os.exit(#parts & 255)"
  "push2M|low_push 2000000|local parts = {} for i = 0, 2000000 - 1 do parts[#parts + 1] = tostring(i) end os.exit(#parts & 255)"
  "push2Msame|low_pushsame 2000000 abcdefgh|local parts, piece = {}, 'abcdefgh' for i = 0, 2000000 - 1 do parts[#parts + 1] = piece end os.exit(#parts & 255)"
  "strtab5k|low_strtab 5000 100|local keys, t, s = {}, {}, 0 for i = 0, 4999 do keys[i] = tostring(i) end for r = 1, 100 do for i = 0, 4999 do t[keys[i]] = i end for i = 0, 4999 do s = s + t[keys[i]] end end os.exit(s & 255)"
  "inttab5k|low_inttab 5000 100|local t, s = {}, 0 for r = 1, 100 do for i = 0, 4999 do t[i] = i end for i = 0, 4999 do s = s + t[i] end end os.exit(s & 255)"
)

# Runs "$@" once; prints "microseconds exit-status".
run_once() {
  local t0=$EPOCHREALTIME rc
  "$@" >/dev/null 2>&1
  rc=$?
  local t1=$EPOCHREALTIME
  echo "$(( ${t1/./} - ${t0/./} )) $rc"
}

# Peak resident memory of one run of "$@", in KiB.
peak_kib() {
  local mem
  mem=$(mktemp)
  /usr/bin/time -o "$mem" -f %M "$@" >/dev/null 2>&1
  tail -1 "$mem"
  rm -f "$mem"
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

printf '%-9s %10s %10s %7s %10s %10s %7s\n' name kvi_ms lua_ms ratio kvi_KiB lua_KiB mem
for p in "${programs[@]}"; do
  IFS='|' read -r name call luatext <<<"$p"
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  kt=() lt=() ratios=() km=() lm=()
  for ((i = 0; i < pairs; i++)); do
    # shellcheck disable=SC2086
    read -r ks krc < <(run_once "$kvi" -l "$lib" speed $call)
    read -r ls lrc < <(run_once lua5.4 -e "$luatext")
    if [ "$krc" != "$lrc" ]; then
      echo "$name: zep_kvi exited $krc, lua5.4 $lrc" >&2
      exit 1
    fi
    # shellcheck disable=SC2086
    km+=("$(peak_kib "$kvi" -l "$lib" speed $call)") lm+=("$(peak_kib lua5.4 -e "$luatext")")
    kt+=("$ks") lt+=("$ls")
    ratios+=("$(awk -v a="$ks" -v b="$ls" 'BEGIN {printf "%.4f", a / b}')")
  done
  mk=$(median "${kt[@]}") ml=$(median "${lt[@]}") mmk=$(median "${km[@]}") mml=$(median "${lm[@]}")
  printf '%-9s %10.1f %10.1f %6.2fx %10d %10d %6.2fx\n' "$name" \
    "$(awk -v v="$mk" 'BEGIN {print v / 1000}')" "$(awk -v v="$ml" 'BEGIN {print v / 1000}')" \
    "$(median "${ratios[@]}")" "$mmk" "$mml" "$(awk -v a="$mmk" -v b="$mml" 'BEGIN {print a / b}')"
done
