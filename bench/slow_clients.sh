#!/usr/bin/env bash
# lockwarden-service, with its default defences, facing 1,000 connections that trickle header
# bytes while a normal client asks for a full forum once a second (bench/slow_clients.py). The
# service runs on loopback with SQLite in a scratch folder.
#
# Usage: bash bench/slow_clients.sh BUILD_DIR
#   BENCH_SECONDS  length of the measured run (default 60)
#   SLOW_CLIENTS   number of slow connections (default 1000)
#   SERVICE_ARGS   more options for lockwarden-service
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/service/lockwarden-service" ]; then
  echo "usage: $0 BUILD_DIR (with service/lockwarden-service built)" >&2
  exit 2
fi
service="$(cd "$1" && pwd)/service/lockwarden-service"
here="$(cd "$(dirname "$0")" && pwd)"
command -v python3 >/dev/null || { echo "slow_clients.sh: python3 is missing" >&2; exit 2; }
read -r -a service_args <<<"${SERVICE_ARGS:-}"

work=$(mktemp -d "${TMPDIR:-/tmp}/lockwarden-slow-clients.XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Both sides need a file descriptor per connection; the soft limit is often 1024.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
"$service" --listen "127.0.0.1:$port" --db "$work/service.db" "${service_args[@]}" 2>"$work/service.log" &
pid=$!
body=$(python3 -c 'import os; print(os.urandom(3024).hex().upper(), end="")')
for _ in $(seq 1 100); do
  curl -fsS "http://127.0.0.1:$port/forum/forum_send.php?name=bench&new=1&datacry=$body" >/dev/null 2>&1 && break
  sleep 0.1
done

echo "$(nproc) cores; open file limit $(ulimit -n); load:$(uptime | sed 's/.*load average://')"
status=0
python3 "$here/slow_clients.py" "$port" --slow "${SLOW_CLIENTS:-1000}" --seconds "${BENCH_SECONDS:-60}" || status=$?
echo "service: $(grep -m1 'event=started' "$work/service.log" | sed 's/^time=[^ ]* //')"
echo "service cut $(grep -o 'event=closed_slow_connections count=[0-9]*' "$work/service.log" |
  awk -F= '{s += $3} END {print s + 0}') slow connections and refused $(grep -o 'event=refused_connections count=[0-9]*' "$work/service.log" |
  awk -F= '{s += $3} END {print s + 0}') over the per-address cap"
exit "$status"
