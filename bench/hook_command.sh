#!/usr/bin/env bash
# Times one whole VelkaroHook run (process start to exit, one recorded event) under a parent
# that the catalog takes for Claude Code, side by side with /bin/true. The hook command runs
# on every agent event, so this is its whole cost. Target: median at most 2 x /bin/true.
#
#   bench/hook_command.sh [build folder]     (default build/bench: an optimised build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKARO_SANITIZE=OFF -DVELKARO_TESTS=OFF >/dev/null
cmake --build "$build" --target VelkaroHook | tail -1
hook=$(realpath "$build/src/VelkaroHook/VelkaroHook")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VELKARO_HOOKS_DIR="$work/hooks"

# hyperfine gives each run an empty standard input, so every run records one event under
# the session "none" in hyperfine's own state file: hyperfine, started with argument 0
# "claude", is the agent process. The machine's load drifts, so the two commands are timed
# in alternating rounds and the medians taken over all rounds.
rounds=6
for round in $(seq "$rounds"); do
  (exec -a claude hyperfine -N --style none --warmup 50 --runs 500 --export-json "$work/round-$round.json" \
    --command-name /bin/true /bin/true \
    --command-name VelkaroHook "$hook claude UserPromptSubmit v=1")
done

ls "$VELKARO_HOOKS_DIR"/claude-*.json >/dev/null || { echo "VelkaroHook recorded nothing" >&2; exit 1; }

python3 - "$work"/round-*.json <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    for result in json.load(open(path))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
true, hook = (statistics.median(times[name]) for name in ("/bin/true", "VelkaroHook"))
print(f"runs               {len(times['VelkaroHook'])} of each")
print(f"median /bin/true   {true * 1e3:.3f} ms")
print(f"median VelkaroHook {hook * 1e3:.3f} ms")
print(f"ratio              {hook / true:.2f} (target at most 2.00)")
PY
