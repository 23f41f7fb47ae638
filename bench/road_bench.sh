#!/usr/bin/env bash
# The session road's benchmark: on a scratch installation made as
# scripts/road.sh makes it, demo's session (role dev) makes a type, then
# build/bench/road_bench creates 1,000 component versions of it, one remote
# call of the engine's cmdsrv:create each, beside 1,000 SQLite inserts of
# those rows, one transaction each, in alternating pairs; five runs in the
# same session.  Prints each run and the median ratio (creates' time to the
# inserts').  As root.
#
#   bench/road_bench.sh [build directory [runs]]
set -uo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd) || { echo "FAILED: no build directory" >&2; exit 1; }
runs=${2:-5}
. "$(dirname "$0")/../scripts/lib/scratch.sh"
. "$(dirname "$0")/../scripts/lib/road.sh"
[ -x "$build/bench/road_bench" ] || { echo "FAILED: no $build/bench/road_bench" >&2; exit 1; }

road_layout >/dev/null || scratch_fail "laying out the installation"
road_prepare >/dev/null
bench_session() {
  road_session_start "$road_user" dev "$root/secrets/$road_user.pw" &&
    road_expect "$road_user" mktype "$road_type" -- "zep/cvtype/$road_type/1"
}
scratch_run "demo's session" bench_session >/dev/null
address=$(sed -n 's/^address //p' "$root/users/$road_user/zep_eng.log" | tail -n 1)
ratios=()
for ((i = 1; i <= runs; i++)); do
  line=$("$build/bench/road_bench" "$address" "$(road_db_file)" "$road_type" "r${i}_") ||
    { echo "FAILED: run $i" >&2; exit 1; }
  made=$(sqlite3 -readonly "$(road_db_file)" "select count(*) from compver where name like 'r${i}\_%' escape '\'")
  echo "run $i: $line ($made made)"
  ratios+=("${line##* }")
done
echo "median ratio of $runs runs: $(printf '%s\n' "${ratios[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")"
scratch_run "stopping the session" road_session_stop "$road_user" >/dev/null
