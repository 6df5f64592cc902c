#!/usr/bin/env bash
# lockwarden-service answering forum/forum_<name>.txt for a full forum (6048 hex digits) next to
# nginx serving the same body as a static file, both on loopback, measured by wrk at 64
# connections: nginx, the service on SQLite, nginx again, the service on PostgreSQL (a
# throw-away cluster in the scratch folder). Each service run is compared with the nginx run
# just before it, so a change of load on the machine between runs weighs less. nginx and
# PostgreSQL run from private configurations in a scratch folder, never as system services.
#
# Usage: bash bench/service_vs_nginx.sh BUILD_DIR
#   BENCH_SECONDS  length of each wrk run (default 10)
#   SERVICE_ARGS   more options for lockwarden-service (e.g. "--threads 2")
#   BENCH_BACKENDS which stores to measure (default "sqlite postgresql")
# Prints, for each store, the service's requests per second and p99 latency against nginx's,
# and whether it reaches 0.7 times nginx's rate with at most 3 times its p99.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/service/lockwarden-service" ]; then
  echo "usage: $0 BUILD_DIR (with service/lockwarden-service built)" >&2
  exit 2
fi
service="$(cd "$1" && pwd)/service/lockwarden-service"
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
for tool in wrk curl python3 "$nginx_bin"; do
  command -v "$tool" >/dev/null || { echo "service_vs_nginx.sh: $tool is missing (scripts/install-deps.sh --bench)" >&2; exit 2; }
done
seconds="${BENCH_SECONDS:-10}"
backends="${BENCH_BACKENDS:-sqlite postgresql}"
# wrk's 64 connections all come from one address, which the default per-address cap (32)
# would cut in half: that cap is for hostile clients, not for a load generator.
read -r -a service_args <<<"--max-per-address 256 ${SERVICE_ARGS:-}"

work=$(mktemp -d "${TMPDIR:-/tmp}/lockwarden-service-bench.XXXXXX")
pids=()
pg_ctl_bin=""
as_postgres=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$pg_ctl_bin" ] && [ -f "$work/pg/data/postmaster.pid" ]; then
    "${as_postgres[@]}" "$pg_ctl_bin" -D "$work/pg/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# A full forum: 3001 characters encrypt to 6048 hex digits.
body=$(python3 -c 'import os; print(os.urandom(3024).hex().upper(), end="")')
mkdir -p "$work/www/forum"
printf '%s' "$body" > "$work/www/forum/forum_bench.txt"
# nginx's workers and PostgreSQL drop to unprivileged users when started as root.
chmod 755 "$work" "$work/www" "$work/www/forum"
chmod 644 "$work/www/forum/forum_bench.txt"

nginx_port=$(free_port)
cat > "$work/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  default_type text/plain;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    add_header Cache-Control no-store;
  }
}
CONF
mkdir -p "$work/tmp"
"$nginx_bin" -c "$work/nginx.conf" -p "$work" 2>"$work/nginx-start.log" &
nginx_pid=$!
pids+=($nginx_pid)

wait_for() {  # url: waits until it answers, at most 10 s
  for _ in $(seq 1 100); do
    curl -fsS "$1" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# A throw-away PostgreSQL cluster; sets `database` to its connection address, or leaves it
# empty when there is no server to run.
start_postgres() {
  database=""
  local bin=""
  for dir in "$(pg_config --bindir 2>/dev/null || true)" $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -rV); do
    if [ -x "$dir/initdb" ] && [ -x "$dir/pg_ctl" ]; then bin=$dir; break; fi
  done
  [ -n "$bin" ] || return 0
  if [ "$(id -u)" -eq 0 ]; then as_postgres=(runuser -u postgres --); fi
  mkdir -p "$work/pg"
  [ "$(id -u)" -eq 0 ] && chown postgres "$work/pg"
  "${as_postgres[@]}" "$bin/initdb" -D "$work/pg/data" -U postgres --auth=trust -E UTF8 >"$work/pg-init.log" 2>&1 || return 0
  local port
  port=$(free_port)
  pg_ctl_bin="$bin/pg_ctl"
  "${as_postgres[@]}" "$pg_ctl_bin" -D "$work/pg/data" -l "$work/pg/server.log" \
    -o "-p $port -k $work/pg -c listen_addresses=127.0.0.1" -w -t 60 start >"$work/pg-start.log" 2>&1 || return 0
  "${as_postgres[@]}" "$bin/psql" -q -h 127.0.0.1 -p "$port" -U postgres -c "CREATE DATABASE bench" >/dev/null 2>&1 || return 0
  database="postgresql://postgres@127.0.0.1:$port/bench"
}

# Starts the service on a store and stores the forum in it; sets `port`.
start_service() {  # database log
  port=$(free_port)
  "$service" --listen "127.0.0.1:$port" --db "$1" "${service_args[@]}" 2>"$2" &
  service_pid=$!
  pids+=($service_pid)
  for _ in $(seq 1 100); do
    curl -fsS "http://127.0.0.1:$port/forum/forum_send.php?name=bench&new=1&datacry=$body" >/dev/null 2>&1 && break
    sleep 0.1
  done
  [ "$(curl -fsS "http://127.0.0.1:$port/forum/forum_bench.txt?azar=AB12")" = "$body" ] ||
    { echo "FAIL: lockwarden-service does not answer the stored forum (see $2)" >&2; cat "$2" >&2; exit 1; }
}

wait_for "http://127.0.0.1:$nginx_port/forum/forum_bench.txt" ||
  { echo "FAIL: nginx did not start (see its log)" >&2; cat "$work/nginx-start.log" >&2; exit 1; }
[ "$(curl -fsS "http://127.0.0.1:$nginx_port/forum/forum_bench.txt")" = "$body" ] ||
  { echo "FAIL: nginx does not answer the same body" >&2; exit 1; }

# CPU time (clock ticks) used so far by processes and their children, all threads.
cpu_ticks() {  # pid...
  local total=0 pid
  for pid in "$@" $(for p in "$@"; do pgrep -P "$p" || true; done); do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}

# One wrk run while the CPU time of the given processes is counted; prints
# "requests-per-second p99-in-ms".
measure() {  # name url pid...
  local name=$1 url=$2 out rate p99 before after requests
  shift 2
  before=$(cpu_ticks "$@")
  out=$(wrk -t2 -c64 -d"${seconds}s" --latency "$url")
  after=$(cpu_ticks "$@")
  rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  p99=$(python3 -c '
import re, sys
value, unit = re.fullmatch(r"([0-9.]+)(us|ms|s|m)", sys.argv[1]).groups()
print(float(value) * {"us": 0.001, "ms": 1, "s": 1000, "m": 60000}[unit])' "$p99")
  # CPU per request: what the server side costs, whatever else the machine is doing.
  printf '%-32s %10.0f req/s   p99 %8.2f ms   server CPU %6.1f us/request\n' "$name" "$rate" "$p99" \
    "$(python3 -c "print(($after - $before) * 1e6 / $(getconf CLK_TCK) / max(1, $requests))")" >&2
  echo "$rate $p99"
}

echo "forum of ${#body} bytes, 64 connections, ${seconds} s each, $(nproc) cores; load:$(uptime | sed 's/.*load average://')" >&2
verdicts=()
for backend in $backends; do
  case $backend in
    sqlite) database="$work/service.db" ;;
    postgresql)
      start_postgres
      if [ -z "$database" ]; then
        echo "postgresql: skipped (no PostgreSQL server binaries, or the cluster did not start)" >&2
        continue
      fi ;;
    *) echo "unknown store: $backend" >&2; exit 2 ;;
  esac
  start_service "$database" "$work/service-$backend.log"
  server_pids=("$service_pid")
  if [ "$backend" = postgresql ]; then server_pids+=("$(head -n 1 "$work/pg/data/postmaster.pid")"); fi
  read -r nginx_rate nginx_p99 < <(measure "nginx" "http://127.0.0.1:$nginx_port/forum/forum_bench.txt" "$nginx_pid")
  read -r service_rate service_p99 < <(measure "lockwarden-service ($backend)" "http://127.0.0.1:$port/forum/forum_bench.txt?azar=AB12" "${server_pids[@]}")
  verdicts+=("$(python3 -c '
import sys
name, sr, sp, nr, np = sys.argv[1], *map(float, sys.argv[2:])
rate, p99 = sr / nr, sp / np
ok = rate >= 0.7 and p99 <= 3
print(f"{name}: {rate:.2f} x nginx requests per second, p99 {p99:.2f} x nginx: " + ("reaches" if ok else "misses") + " 0.7 x / 3 x")
' "$backend" "$service_rate" "$service_p99" "$nginx_rate" "$nginx_p99")")
done
printf '%s\n' "${verdicts[@]}"
