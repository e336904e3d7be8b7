#!/usr/bin/env bash
# The idle cost of the running application with no agents, side by side with the headless
# recorder (`Velkaro --lab-record`) on the same machine: each runs for the given time in a
# process namespace of its own (so no agent elsewhere on the machine is seen) beside 200
# sleeping processes, offscreen, with its own temporary home and no session bus, and its
# processor time over that span is read from its threads' scheduler statistics after a
# 5 s warm-up. Needs the right to make namespaces (root, or unprivileged user namespaces).
# Target: the application within 1.5 times the recorder and under 0.2 % of one core.
#
#   bench/app_idle.sh [build folder] [seconds]     (defaults: build/bench, 60)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
seconds=${2:-60}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKARO_SANITIZE=OFF -DVELKARO_TESTS=OFF >/dev/null
cmake --build "$build" --target Velkaro | tail -1
velkaro=$(realpath "$build/src/App/Velkaro")

namespace=(unshare --pid --fork --mount-proc)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --pid --fork --mount-proc)

# Prints the processor percentage of one core that `Velkaro <arguments>` used.
measure() {
  local home
  home=$(mktemp -d)
  mkdir -p "$home/config" "$home/runtime" "$home/hooks"
  chmod 700 "$home/runtime"
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/runtime \
  VELKARO_HOOKS_DIR=$home/hooks QT_QPA_PLATFORM=offscreen DISPLAY= \
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus \
  "${namespace[@]}" bash -c '
    seconds=$1; shift
    for i in $(seq 200); do sleep 100000 & done
    "$@" >/dev/null 2>&1 &
    program=$!
    # Nanoseconds on a processor, summed over the threads of the program.
    cpu() { local sum=0 t; for t in /proc/$program/task/*/schedstat; do read -r ns _ < "$t"; sum=$((sum + ns)); done; echo $sum; }
    sleep 5
    before=$(cpu)
    sleep "$seconds"
    after=$(cpu)
    kill -TERM $program; wait $program || true
    kill $(jobs -p) 2>/dev/null || true
    awk -v ns=$((after - before)) -v s="$seconds" "BEGIN { printf \"%.4f\", ns / 1e9 / s * 100 }"
  ' measure "$seconds" "$velkaro" "$@"
  rm -rf "$home"
}

app=$(measure)
recorder=$(measure --lab-record)
printf '%-34s %10s\n' "over ${seconds} s, no agents" "% of a core"
printf '%-34s %10s\n' "Velkaro (the application)" "$app"
printf '%-34s %10s\n' "Velkaro --lab-record (recorder)" "$recorder"
awk -v a="$app" -v r="$recorder" 'BEGIN { if (r > 0) printf "application / recorder: %.2f\n", a / r }'
