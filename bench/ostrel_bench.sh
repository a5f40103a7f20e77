#!/usr/bin/env bash
# The mid-table builder under load: DEVICES devices with one kind F and one kind
# A memory file of RECORDS records each. Measures the time from the start of
# `ostrel -app` until every memory table is converted, and splits it: CPU time
# of ostrel itself and of the database server (both from /proc/PID/stat, so the
# server's share is measured on the server's side), the rest being waits.
#
#   bench/ostrel_bench.sh [BUILD_DIR] [DEVICES] [RECORDS]
#
# BUILD_DIR (default build) must be configured with -DQELVOR_ROOT=BUILD_DIR/root
# and have ostrel built. A private MariaDB in BUILD_DIR/mariadb-bench serves the
# run; the sandbox's database configuration is restored afterwards.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
devices=${2:-100}
records=${3:-5000}
root="$build/root"
ostrel_bin="$build/ostrel/ostrel"
db_dir="$build/mariadb-bench"
dbinfo="$root/virus/apache/halvic/inc/dbinfo.conf"
data="$root/wendra/log_data/ostrel"
logdir="$root/wendra/log/ostrel"
[[ -x $ostrel_bin ]] || { echo "build ostrel in $build first" >&2; exit 1; }

saved_dbinfo=$(mktemp)
cp "$dbinfo" "$saved_dbinfo"
ostrel_pid=
cleanup() {
  [[ -n $ostrel_pid ]] && kill -TERM "$ostrel_pid" 2>/dev/null && wait "$ostrel_pid" 2>/dev/null || true
  "$top/scripts/mariadb" stop "$db_dir" >/dev/null || true
  cp "$saved_dbinfo" "$dbinfo" && rm -f "$saved_dbinfo"
}
trap cleanup EXIT
"$top/scripts/mariadb" start "$db_dir" "$dbinfo" >/dev/null
"$top/scripts/mariadb" client "$db_dir" <"$top/ostrel/accfg.sql"
db_pid=$(sed -n 's/^pid_file=//p' "$db_dir/server.conf" | xargs cat)

echo "== $devices devices, 2 memory files of $records records each"
rm -rf "$data" "$logdir" "$root/tmp/mem_table_f.flag"
mkdir -p "$root/etc/qelvor"
cp "$top/etc/qelvor/wendra.xml" "$top/etc/qelvor/localtour.csv" "$root/etc/qelvor/"
for ((d = 0; d < devices; d++)); do
  dev=$(printf '%08X' $((0x00B00000 + d)))
  mkdir -p "$data/$dev"
  awk -v d="$dev" -v n="$records" 'BEGIN { for (i = 1; i <= n; i++) {
      crc = (i % 10 == 0) ? 0 : (i % 3 == 0) ? 805710000 + i % 500 : 123450000 + i % 700
      printf "%s\t%d\t02:00:00:00:%02X:01\tAA:00:00:00:00:%02X\tguest\t%d\t%d\t%d\t%d\t%d\tandroid\n",
        d, crc, i % 256, i % 8, i % 24, i % 3600, i * 131 % 100000, i * 977 % 1000000, 1 + i % 3 } }' \
    >"$data/$dev/$dev-MEM_2013012810005F-20130128-101500.dat"
  awk -v d="$dev" -v n="$records" 'BEGIN { for (i = 1; i <= n; i++)
      printf "%s\tAA:00:00:00:%02X:%02X\t1\t6\t%d\t%d\t%d\t%d\n", d, int(i / 256) % 256, i % 256, i % 40,
        i * 13 % 100000, i * 29 % 100000, i % 100 }' \
    >"$data/$dev/$dev-MEM_2013012810005A-20130128-101500.dat"
done

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
db_before=$(ticks "$db_pid")
start=$(date +%s.%N)
"$ostrel_bin" -app >/dev/null 2>&1 &
ostrel_pid=$!
want=$((devices * 2))
while :; do
  done_count=$(grep -c "convert memtable .* ok!" "$logdir"/*.log 2>/dev/null || true)
  [[ ${done_count:-0} -ge $want ]] && break
  kill -0 "$ostrel_pid" 2>/dev/null || { echo "ostrel ended early" >&2; exit 1; }
  sleep 0.05
done
end=$(date +%s.%N)
ostrel_ticks=$(ticks "$ostrel_pid")
db_ticks=$(($(ticks "$db_pid") - db_before))
failed=$(grep -c "ErrLog" "$logdir"/*.log || true)
awk -v s="$start" -v e="$end" -v o="$ostrel_ticks" -v b="$db_ticks" -v hz="$hz" -v f="$failed" -v m="$want" 'BEGIN {
  wall = e - s; oc = o / hz; dc = b / hz
  printf "memory tables converted: %d, error lines: %d\n", m, f
  printf "wall time until every mid table is filled: %.2f s\n", wall
  printf "ostrel CPU time:          %6.2f s  (%4.1f %% of the wall time)\n", oc, 100 * oc / wall
  printf "database server CPU time: %6.2f s  (%4.1f %% of the wall time)\n", dc, 100 * dc / wall
  printf "ostrel share of the work (ostrel CPU / (ostrel + server CPU)): %.1f %%\n", 100 * oc / (oc + dc) }'
