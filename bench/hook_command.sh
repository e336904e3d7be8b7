#!/usr/bin/env bash
# Times one whole VelkaroHook run (process start to exit, one recorded event) under a parent
# that the catalog takes for Claude Code, side by side with /bin/true. The hook command runs
# on every agent event, so this is its whole cost. Target: median at most 2 x /bin/true.
#
#   bench/hook_command.sh [build folder]     (default build/bench: an optimised build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKARO_SANITIZE=OFF -DVELKARO_TESTS=OFF \
  -DVELKARO_BENCH=OFF >/dev/null
cmake --build "$build" --target VelkaroHook | tail -1
hook=$(realpath "$build/src/VelkaroHook/VelkaroHook")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VELKARO_HOOKS_DIR="$work/hooks"

# hyperfine gives each run an empty standard input, so every run records one event under
# the session "none" in hyperfine's own state file: hyperfine, started with argument 0
# "claude", is the agent process.
(exec -a claude hyperfine -N --warmup 200 --runs 3000 --export-json "$work/times.json" \
  --command-name /bin/true /bin/true \
  --command-name VelkaroHook "$hook claude UserPromptSubmit v=1")

ls "$VELKARO_HOOKS_DIR"/claude-*.json >/dev/null || { echo "VelkaroHook recorded nothing" >&2; exit 1; }

python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
true, hook = results["/bin/true"]["median"], results["VelkaroHook"]["median"]
print(f"median /bin/true   {true * 1e3:.3f} ms")
print(f"median VelkaroHook {hook * 1e3:.3f} ms")
print(f"ratio              {hook / true:.2f} (target at most 2.00)")
PY
