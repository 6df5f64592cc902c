#!/usr/bin/env bash
# Checks the service's systemd unit: its sandbox scores an exposure of at most 2.0 in
# `systemd-analyze security`, and the service starts and answers with the unit's own command
# line under what of that sandbox a plain root shell can give it without systemd: a user of no
# account with no capabilities and no new privileges, the unit's umask, a private network
# namespace (so that the unit's port is free) and a private state folder.
#
# usage: scripts/check-service-unit.sh UNIT PROGRAM
#   UNIT     the unit file (service/lockwarden-service.service or the installed one)
#   PROGRAM  the lockwarden-service that the unit's ExecStart names
# Exits 77 (skipped) for the start when not run as root; the score is checked all the same.
set -euo pipefail

unit=$1
program=$2
limit=2.0

fail() { echo "check-service-unit: $*" >&2; exit 1; }
command -v systemd-analyze >/dev/null || fail "systemd-analyze is not installed (scripts/install-deps.sh)"
[ -s "$unit" ] || fail "no unit file $unit"
[ -x "$program" ] || fail "no program $program"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# systemd-analyze judges a unit by its file name, so it reads a copy named as installed.
cp "$unit" "$work/lockwarden-service.service"
systemd-analyze security --offline=true --no-pager "$work/lockwarden-service.service" \
  >"$work/security" 2>&1 || true
exposure=$(sed -n 's/.*Overall exposure level for lockwarden-service.service: \([0-9.]*\).*/\1/p' \
           "$work/security")
[ -n "$exposure" ] || fail "systemd-analyze gave no exposure: $(cat "$work/security")"
if ! awk -v e="$exposure" -v l="$limit" 'BEGIN { exit !(e <= l) }'; then
  grep '✗' "$work/security" >&2 || true
  fail "the unit's exposure is $exposure, above $limit"
fi
echo "check-service-unit: exposure $exposure (at most $limit)"

if [ "$(id -u)" -ne 0 ]; then
  echo "check-service-unit: not root, the unit's command line is not started"
  exit 77
fi

# The unit's command line, word by word, with the program given in place of its name.
execstart=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$(grep -c '^ExecStart=' "$unit")" -eq 1 ] || fail "the unit has not exactly one ExecStart"
read -r -a words <<<"$execstart"
[ "$(basename "${words[0]}")" = lockwarden-service ] || fail "ExecStart runs ${words[0]}"
# A copy in our own folder: the user of no account may not reach the one given (a build tree
# or an unpacked package below a private folder).
cp "$program" "$work/lockwarden-service"
chmod 0755 "$work/lockwarden-service"
words[0]=$work/lockwarden-service
umask=$(sed -n 's/^UMask=//p' "$unit")
[ -n "$umask" ] || fail "the unit sets no UMask"
listen=
for ((i = 1; i < ${#words[@]}; i++)); do
  [ "${words[i]}" = --listen ] && listen=${words[i + 1]}
done
[ -n "$listen" ] || fail "ExecStart has no --listen"

# StateDirectory= and DynamicUser=: a folder of the service's own, owned by a user of no account.
uid=65534
state=$work/state
mkdir -m 0700 "$state"
chown "$uid:$uid" "$state"
chmod 0711 "$work"

cat >"$work/run.sh" <<'SCRIPT'
set -euo pipefail
work=$1 uid=$2 umask=$3 listen=$4; shift 4
ip link set lo up
umask "$umask"
XDG_DATA_HOME=$work/state setpriv --reuid="$uid" --regid="$uid" --clear-groups \
  --no-new-privs --inh-caps=-all --bounding-set=-all "$@" </dev/null >"$work/log" 2>&1 &
service=$!
started=
for _ in $(seq 1 300); do
  if grep -q ' event=started ' "$work/log" 2>/dev/null; then started=yes; break; fi
  kill -0 "$service" 2>/dev/null || break
  sleep 0.1
done
[ -n "$started" ] || { echo "the service did not start: $(cat "$work/log")"; exit 1; }
exec 3<>"/dev/tcp/${listen%:*}/${listen##*:}"
printf 'GET /chat/address/nobody HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n' >&3
answer=$(head -n 1 <&3)
exec 3<&-
case $answer in HTTP/1.?\ [1-5]??*) ;; *) echo "the service answered '$answer'"; exit 1 ;; esac
kill -TERM "$service"
status=0
wait "$service" || status=$?
[ "$status" -eq 0 ] || { echo "the service ended with $status: $(cat "$work/log")"; exit 1; }
SCRIPT
out=$(unshare --net bash "$work/run.sh" "$work" "$uid" "$umask" "$listen" "${words[@]}" 2>&1) ||
  fail "$out"
# The unit's umask reaches what the service writes: its database is the service's alone.
database=$(find "$state" -type f -name '*.db' | head -n 1)
[ -n "$database" ] || fail "the service wrote no database below its state folder: $(cat "$work/log")"
mode=$(stat -c %a "$database")
[ "$mode" = 600 ] || fail "the service's database has mode $mode under UMask=$umask"
echo "check-service-unit: the unit's command line starts, answers and stops: $(head -n 1 "$work/log")"
