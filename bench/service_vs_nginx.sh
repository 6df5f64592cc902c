#!/usr/bin/env bash
# lockwarden-service answering forum/forum_<name>.txt for a full forum (about 6 KB of hex)
# next to nginx serving the same body as a static file, both on loopback, measured by wrk at
# 64 connections in the same run. nginx runs from a private config in a scratch folder, never
# as the system service.
# Usage: bash bench/service_vs_nginx.sh BUILD_DIR   (BENCH_SECONDS, default 10, per run)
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

work=$(mktemp -d "${TMPDIR:-/tmp}/lockwarden-service-bench.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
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
# nginx's workers drop to an unprivileged user when started as root: they must read the body.
chmod 755 "$work" "$work/www" "$work/www/forum"
chmod 644 "$work/www/forum/forum_bench.txt"

service_port=$(free_port)
"$service" --listen "127.0.0.1:$service_port" --db "$work/service.db" 2>"$work/service.log" &
pids+=($!)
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
pids+=($!)

for attempt in $(seq 1 50); do
  if curl -fsS "http://127.0.0.1:$service_port/forum/forum_send.php?name=bench&new=1&datacry=$body" >/dev/null 2>&1 &&
     curl -fsS "http://127.0.0.1:$nginx_port/forum/forum_bench.txt" >/dev/null 2>&1; then
    break
  fi
  sleep 0.1
done
[ "$(curl -fsS "http://127.0.0.1:$service_port/forum/forum_bench.txt?azar=AB12")" = "$body" ] ||
  { echo "FAIL: lockwarden-service does not answer the stored forum" >&2; exit 1; }
[ "$(curl -fsS "http://127.0.0.1:$nginx_port/forum/forum_bench.txt")" = "$body" ] ||
  { echo "FAIL: nginx does not answer the same body" >&2; exit 1; }

measure() {  # name url
  local out rate p99
  out=$(wrk -t2 -c64 -d"${seconds}s" --latency "$2")
  rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  printf '%-20s %12s req/s   p99 %s\n' "$1" "$rate" "$p99" >&2
  echo "$rate"
}

echo "forum of ${#body} bytes, 64 connections, ${seconds} s each, $(nproc) cores" >&2
nginx_rate=$(measure nginx "http://127.0.0.1:$nginx_port/forum/forum_bench.txt")
service_rate=$(measure lockwarden-service "http://127.0.0.1:$service_port/forum/forum_bench.txt?azar=AB12")
python3 -c "print(f'lockwarden-service / nginx: {float(\"$service_rate\") / float(\"$nginx_rate\"):.2f}')"
