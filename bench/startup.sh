#!/usr/bin/env bash
# What a script pays for starting lockwarden-cli once per file: the CPU time (user + system) of
# whole short commands next to openssl doing the same, and the shared libraries each command
# loads. CPU time, not wall time, so other work on the machine changes the figures little.
# Usage: bash bench/startup.sh BUILD_DIR
# STARTUP_RUNS (default 40, 5 to 400) sets how many runs each figure takes; the runs of all
# commands are interleaved.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
cli="$(cd "$1" && pwd)/src/cli/lockwarden-cli"
[ -x "$cli" ] || { echo "startup.sh: $cli not found; build it first" >&2; exit 2; }
for tool in openssl python3; do
  command -v "$tool" >/dev/null || { echo "startup.sh: $tool is missing (make deps)" >&2; exit 2; }
done
runs="${STARTUP_RUNS:-40}"
[[ "$runs" =~ ^[0-9]+$ ]] && [ "$runs" -ge 5 ] && [ "$runs" -le 400 ] ||
  { echo "startup.sh: STARTUP_RUNS must be 5 to 400" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lockwarden-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
cd "$work"

export LOCKWARDEN_PASSWORD="lockwarden benchmark password"
printf 'x' >one.bin
"$cli" encrypt one.bin -o one.lwd -a aes --double-size --quiet
openssl enc -aes-256-cbc -pbkdf2 -iter 8000 -md sha512 -pass env:LOCKWARDEN_PASSWORD \
  -in one.bin -out one.ossl

echo "== Machine =="
echo "cores:   $(nproc)"
echo "cpu:     $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
echo "openssl: $(openssl version)"
echo "uptime: $(uptime)"
echo

# Which libraries each command maps, from the loader itself (LD_DEBUG=libs): the executable's
# own ones at start and the helpers a command loads when it runs.
count_libraries() {
  LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/ld" "$@" >/dev/null 2>&1 || true
  local n
  n=$(cat "$work"/ld.* | grep -c 'calling init:' || true)
  rm -f "$work"/ld.*
  echo "$n"
}
echo "== Shared libraries initialised per command (LD_DEBUG=libs) =="
printf '%-48s %s\n' command libraries
printf '%-48s %s\n' "lockwarden-cli --version" "$(count_libraries "$cli" --version)"
printf '%-48s %s\n' "lockwarden-cli encrypt (1 byte)" \
  "$(count_libraries "$cli" encrypt one.bin -o e.lwd -a aes --double-size --quiet --force)"
printf '%-48s %s\n' "lockwarden-cli hash (1 byte)" "$(count_libraries "$cli" hash one.bin)"
printf '%-48s %s\n' "lockwarden-cli stego capacity (not a picture)" \
  "$(count_libraries "$cli" stego capacity one.bin)"
printf '%-48s %s\n' "openssl version" "$(count_libraries openssl version)"
echo

# Each command runs STARTUP_RUNS times, interleaved with the others; the CPU time of every run
# is the child's own rusage (wait4), so the measuring process costs nothing that is counted.
echo "== CPU time per start, user + system: $runs interleaved runs each =="
python3 - "$runs" "$cli" <<'EOF'
import os, statistics, subprocess, sys

runs, cli = int(sys.argv[1]), sys.argv[2]
aes = ["-a", "aes", "--double-size", "--quiet", "--force"]
ossl = ["openssl", "enc", "-aes-256-cbc", "-pbkdf2", "-iter", "8000", "-md", "sha512",
        "-pass", "env:LOCKWARDEN_PASSWORD"]
pairs = [
    ("--version", [cli, "--version"], ["openssl", "version"]),
    ("encrypt 1 byte", [cli, "encrypt", "one.bin", "-o", "e.lwd"] + aes,
     ossl + ["-in", "one.bin", "-out", "e.ossl"]),
    ("decrypt 1 byte", [cli, "decrypt", "one.lwd", "-o", "d.bin"] + aes,
     ossl + ["-d", "-in", "one.ossl", "-out", "d.ossl"]),
    ("hash 1 byte", [cli, "hash", "--quiet", "one.bin"], ["openssl", "dgst", "-sha512", "one.bin"]),
]
commands = [c for _, lw, os_ in pairs for c in (lw, os_)]
times = {i: [] for i in range(len(commands))}

def cpu(argv):
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(argv, stdout=null, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(child.pid, 0)
        err = child.stderr.read()
        child.stderr.close()
        child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"startup: {' '.join(argv)} failed ({child.returncode}): {err.decode(errors='replace')}")
    return (usage.ru_utime + usage.ru_stime) * 1000

for r in range(runs):
    order = list(range(len(commands)))
    order = order[r % len(order):] + order[:r % len(order)]
    for i in order:
        times[i].append(cpu(commands[i]))

print(f"{'command':<16} {'lockwarden-cli ms':>18} {'openssl ms':>11} {'ratio':>6}   (median; mean)")
for n, (label, _, _) in enumerate(pairs):
    lw, os_ = times[2 * n], times[2 * n + 1]
    m_lw, m_os = statistics.median(lw), statistics.median(os_)
    print(f"{label:<16} {m_lw:18.1f} {m_os:11.1f} {m_lw / m_os:6.2f}   "
          f"({statistics.mean(lw):.1f}; {statistics.mean(os_):.1f})")
print("openssl commands: openssl version; openssl enc -aes-256-cbc -pbkdf2 -iter 8000 -md sha512 "
      "(the same 8000-round PBKDF2-HMAC-SHA-512 lockwarden-cli derives); openssl dgst -sha512")
EOF
echo "uptime after: $(uptime)"
