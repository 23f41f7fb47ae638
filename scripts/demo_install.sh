# Sourced by the demo scripts: a scratch installation with our router on
# loopback holding the administrator post for the user running this.  The
# installation: a home with zepnt.dll and the database tools, the server
# directory "srv" and its registry entry, a UNC root.  After demo_install,
# $root is the scratch directory and $home the installation home; on exit
# every process listed in demo_pids is stopped (each wait bounded) and the
# scratch directory removed.  fail names the failed step and exits 1.
#
#   . scripts/demo_install.sh; demo_install <build directory>

root=""
demo_pids=()
# Stops the process ($1): the signal ($2, default TERM), a wait of at most
# the seconds ($3, default 2), then SIGKILL.  0 when it ended on the signal.
demo_stop() {
  local pid=$1 sig=${2:-TERM} seconds=${3:-2} i
  kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
  kill -"$sig" "$pid" 2>/dev/null
  for ((i = 0; i < seconds * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 1
}
demo_cleanup() {
  local pid
  for pid in "${demo_pids[@]}"; do demo_stop "$pid"; done
  [ -n "$root" ] && rm -rf "$root"
}
trap demo_cleanup EXIT
trap "exit 130" INT TERM
fail() {
  echo "FAILED: $1" >&2
  exit 1
}

# The scratch installation alone (step 1 of demo_install), in a new
# directory named with the prefix ($2, default zep_demo) under /tmp.
demo_layout() {
  local build=$1
  root=$(mktemp -d "/tmp/${2:-zep_demo}_XXXXXX") || fail "making the scratch directory"
  home=$root/home
  {
    mkdir -p "$home/etc" "$home/lib" "$home/bin/util" "$home/bin/dbutil" "$home/dorvane/srv" \
      "$root/registry" "$root/temp" "$root/unc/host/share" &&
      chmod 700 "$root/temp" &&
      echo 0112 >"$home/etc/dbschema.ver" &&
      install -m 755 "$build/bin/zepnt.dll" "$home/bin/zepnt.dll" &&
      ln -s /usr/bin/bsdtar "$home/bin/util/bsdtar.exe" &&
      ln -s "$build/standins/dbtools/zep_zip" "$home/bin/util/zep_zip.exe" &&
      ln -s "$build/standins/dbtools/zep_unzip" "$home/bin/util/zep_unzip.exe" &&
      ln -s "$build/standins/dbtools/zepdb_dump_dvn" "$home/bin/dbutil/zepdb_dump_dvn.exe" &&
      ln -s "$build/zepdb_load_dvn" "$home/bin/dbutil/zepdb_load_dvn.exe" &&
      ln -s "$build/standins/dbtools/zepdb_index_dvn" "$home/bin/dbutil/zepdb_index_dvn.exe" &&
      ln -s "$build/standins/dbtools/zepdb_clear_binvals" "$home/bin/dbutil/zepdb_clear_binvals.exe" &&
      W32_REGISTRY="$root/registry" "$build/standins/win32/w32_regset" \
        'SOFTWARE\DORVANE\PEERBOOK\srv' HOST localhost
  } || fail "laying out the scratch installation in $root"
  export W32_DRIVES="C=/;T=$root" W32_REGISTRY="$root/registry" W32_UNC_ROOT="$root/unc"
  export ZEP_HOME='T:\home' TEMP='T:\temp' TMP='T:\temp'
  export DORVANEDIR="$home/dorvane" DORVANESERVER=srv
  unset DEFAULT_DBMS ZEP_DEBUG
  echo "Scratch installation in $root"
}

demo_install() {
  local build=$1
  # 1. The scratch installation.
  demo_layout "$build"

  # 2. The router on loopback, and the administrator post.
  "$build/standins/router/zep_router_standin" -home "$home" -loopback -seconds 60 \
    >"$root/router.log" 2>&1 &
  demo_pids+=($!)
  for _ in $(seq 100); do
    [ -s "$home/etc/_router.adr" ] && break
    kill -0 "${demo_pids[0]}" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$home/etc/_router.adr" ] || fail "starting the router"
  admin=$(id -un) || fail "naming the administrator"
  # A fresh password, piped: never on a command line or in a log.
  head -c 18 /dev/urandom | base64 | "$build/standins/router/zep_router_post" admin "$admin" ||
    fail "posting the administrator to the router"
}
