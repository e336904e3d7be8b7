#!/usr/bin/env bash
# The running application's resident memory and answers while other clients of its X display
# do what a busy desktop may: on a private Xvfb with private system and session buses (a
# logind mock on the system one), in a process namespace of its own (so that only the
# stand-in agent below is seen), with trayer as the tray (the icon in it, followed on
# connections of its own).
#   pointer maps: another client changes the pointer map 300,000 times, which sends every
#     client a MappingNotify; then a second start must be answered. Target: resident memory
#     within 5 MB of before.
#   client list: a stand-in window manager lists one window 2,000 times, the window's type and
#     host name each 256 KiB long, and an agent process starts, for which the application
#     reads the client list at its next sample. The application's bus name is asked to
#     introspect itself the while. Target: resident memory within 20 MB of before, every call
#     answered within 1 s.
#   key maps: another client changes one key's symbol 1,000 times a second for 10 s (an
#     auto-type tool mapping a spare key for each character) while the application's bus
#     name is asked to introspect itself every 0.5 s. Targets: every call answered within 1 s,
#     under 1 s of the application's processor time for the storm, resident memory within
#     5 MB of before.
#   grab: another client holds the server grabbed for 30 s while the bus calls go on every
#     0.5 s. Target: every call answered within 2 s.
#   end in a grab: another client holds the server grabbed for 30 s, and 2 s into it the
#     application is asked to end (SIGTERM). Target: gone within 5 s.
#   shortcut in a grab: the settings window open on the Shortcuts tab, the first shortcut's
#     field recording (reached with the keyboard), another client holds the server grabbed for
#     30 s and a second into it the user types Ctrl+Alt+K (the keyboard's events, which the
#     server still delivers) while the bus calls go on every 0.5 s. The shortcut must have
#     been saved in the stored defaults inside the grab, else the case fails. Target: every
#     call answered within 2 s. The hot keys wait on their own thread; the field's repaint
#     waits, off the main thread's way, until the server answers again.
#   agent grab: with a stand-in Claude Code working (its hooks run the hook command), another
#     client holds the server grabbed for 150 s, past the power watchdog's 120 s. The locks
#     are listed every second (`systemd-inhibit --list` on the private system bus). Target:
#     both block locks, "idle" and "sleep", held at every listing.
#   agent grab tray: the same, with, a second into the grab, a MANAGER of the system tray
#     selection that names no window and then the icon exposed (as in tray-manager and
#     tray-expose below), the set-up marked done. Target: as in agent grab.
# The tray icon's cases, each a 30 s grab by another client with, a second into it, something
# the icon hears (bus calls every 0.5 s meanwhile; target: every call answered within 2 s):
#   tray-manager: a MANAGER message of the system tray selection that names no window.
#   tray-expose: a window over the whole screen mapped and unmapped (the icon exposed).
#   tray-ends: trayer's connection cut by the server (trayer is gone for later cases).
# In these the set-up is marked done beforehand, so that the icon is the application's only
# window shown. The same expose over a window of the toolkit's is the case
#   window-expose: the set-up window of a first start shown, under the pointer (Xvfb's pointer
#     rests at the screen's middle, where the window opens), and exposed as in tray-expose.
#     The pointer's coming back into it waits in the toolkit's query of the scrolling
#     devices, on the main thread: the calls wait until the grab ends. Measured for
#     reference; no target.
# Resident memory is read from /proc/<pid>/status: before (after a 10 s settling), the most
# seen while the other clients work (sampled every 0.2 s) and at the end; processor time from
# /proc/<pid>/stat.
#
#   bench/x11_clients.sh [build folder] [Velkaro]
#     (defaults: build/rel, an optimised build with debug information, and its own Velkaro;
#     another Velkaro, such as an older build's, is measured with this build's stand-ins)
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == --inside ]]; then
  # In the namespace: one case, its lines printed as "<key> <value>".
  case_name=$2
  rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
  # Samples the resident memory of $1 every 0.2 s into file $2 until $1 ends or $3 exists.
  sample() { while kill -0 "$1" 2>/dev/null && [[ ! -e $3 ]]; do rss "$1" >>"$2"; sleep 0.2; done; }
  introspect() {
    busctl --user --timeout=120 call com.velkaro.app /com/velkaro/app \
      org.freedesktop.DBus.Introspectable Introspect >/dev/null
  }
  # Seconds one introspection takes.
  timed_introspect() {
    local start end
    start=$(date +%s.%N)
    introspect || echo "introspection failed" >&2
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
  }

  # The application's processor time in seconds, its threads' included.
  cpu() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.2f\n", ($12 + $13) / hz }' "/proc/$1/stat"; }
  # Each thread's processor time in seconds, "<seconds> <name>" a line.
  thread_cpu() {
    local task
    for task in /proc/"$1"/task/*; do # a thread may end meanwhile
      awk -v hz="$(getconf CLK_TCK)" -v name="$(cat "$task/comm" 2>/dev/null)" \
        '{ sub(/^.*\) /, ""); printf "%.2f %s\n", ($12 + $13) / hz, name }' "$task/stat" 2>/dev/null || true
    done
  }
  # Bus calls every 0.5 s while process $1 runs: the count and the longest, as lines.
  calls_while() {
    local longest=0 calls=0 took
    while kill -0 "$1" 2>/dev/null; do
      took=$(timed_introspect)
      calls=$((calls + 1))
      longest=$(awk -v a="$longest" -v b="$took" 'BEGIN { print (b > a ? b : a) }')
      echo "# call $calls: $took s"
      sleep 0.5
    done
    echo "calls $calls"
    echo "longest_call_s $longest"
  }
  # Both block locks of the application listed on the system bus: "yes", else the block locks listed.
  locks_held() {
    local listed
    listed=$(systemd-inhibit --list --no-pager --no-legend 2>&1 | grep -i "agent zumbrel" | grep -w block || true)
    if grep -qw "idle" <<<"$listed" && grep -qw "sleep" <<<"$listed"; then echo yes; else echo "no: ${listed:-no block lock}"; fi
  }
  if [[ $case_name == agent-grab* ]]; then
    # A stand-in Claude Code: argument 0 "claude", its hooks run the hook command.
    # shellcheck disable=SC2016
    (exec -a claude bash -c 'while :; do
        for event in UserPromptSubmit PreToolUse PostToolUse; do
          printf "{\"session_id\":\"s1\",\"hook_event_name\":\"%s\"}" "$event" | "$0" claude "$event" v=1
          sleep 5
        done
      done' "$HOOK") &
    agent=$!
  fi

  "$VELKARO" >"$SCRATCH/app-$case_name.log" 2>&1 &
  app=$!
  for _ in $(seq 600); do introspect 2>/dev/null && break; sleep 0.1; done
  introspect || { echo "the application did not come up" >&2; exit 1; }
  sleep 10
  echo "before_kb $(rss "$app")"
  echo "before_call_s $(timed_introspect)"
  samples=$SCRATCH/rss-$case_name
  : >"$samples"
  sample "$app" "$samples" "$SCRATCH/stop-$case_name" &
  sampler=$!

  if [[ $case_name == key-maps ]]; then
    cpu_before=$(cpu "$app")
    thread_cpu "$app" >"$SCRATCH/threads-before"
    "$STANDINS" key-maps 1000 10 >"$SCRATCH/keys.out" &
    storm=$!
    calls_while "$storm"
    wait "$storm" || echo "# the key-map changes failed"
    sed 's/^/# /' "$SCRATCH/keys.out"
    echo "storm_cpu_s $(awk -v a="$cpu_before" -v b="$(cpu "$app")" 'BEGIN { printf "%.2f", b - a }')"
    # The threads that took 0.05 s or more of it (threads of the same name added up).
    thread_cpu "$app" | awk '{ name = substr($0, length($1) + 2) }
      NR == FNR { before[name] += $1; next } { after[name] += $1 }
      END { for (name in after) if (after[name] - before[name] >= 0.05)
              printf "# thread %s: %.2f s\n", name, after[name] - before[name] }' "$SCRATCH/threads-before" - | sort
    sleep 2
    echo "after_kb $(rss "$app")"
  elif [[ $case_name == grab ]]; then
    "$STANDINS" grab 30 >"$SCRATCH/holder.out" &
    holder=$!
    for _ in $(seq 600); do grep -q grabbed "$SCRATCH/holder.out" && break; sleep 0.1; done
    calls_while "$holder"
    wait "$holder" || echo "# the grab failed"
    echo "after_kb $(rss "$app")"
  elif [[ $case_name == shortcut-grab ]]; then
    # The window opens with the keyboard on its tab bar: two tabs on is Shortcuts, and two
    # Tabs reach the first row's field past its clear button.
    busctl --user call com.velkaro.app /com/velkaro/app com.velkaro.app ShowPreferences
    settings=$(xdotool search --sync --onlyvisible --name '^General$' | head -n1)
    xdotool windowfocus --sync "$settings" key ctrl+Tab ctrl+Tab
    for _ in $(seq 600); do [[ $(xdotool getwindowname "$settings") == Shortcuts ]] && break; sleep 0.1; done
    xdotool key Tab Tab Return
    sleep 1
    defaults=$XDG_CONFIG_HOME/com.velkaro.app.json
    # Control_L, Alt_L, k
    "$STANDINS" grab-keys 30 0xffe3 0xffe9 0x6b >"$SCRATCH/holder.out" &
    holder=$!
    for _ in $(seq 600); do grep -q grabbed "$SCRATCH/holder.out" && break; sleep 0.1; done
    calls_while "$holder"
    wait "$holder" || echo "# the grab failed"
    saved=$(stat -c %.9Y "$defaults")
    read -r grabbed released < <(awk '/^grabbed at/ { g = $3 } /^released at/ { r = $3 } END { print g, r }' "$SCRATCH/holder.out")
    recorded=$(python3 -c 'import base64, json, sys
print(base64.b64decode(json.load(open(sys.argv[1]))["Shortcuts"]["value"]).decode())' "$defaults" 2>/dev/null || true)
    echo "# stored: ${recorded:-no shortcut recorded}"
    if [[ $recorded != *'"key":"K"'* ]] || ! awk -v s="$saved" -v g="$grabbed" -v r="$released" 'BEGIN { exit !(g < s && s < r) }'; then
      echo "the shortcut was not saved inside the grab (saved at $saved, grabbed $grabbed to $released)" >&2
      exit 1
    fi
    echo "saved_into_grab_s $(awk -v s="$saved" -v g="$grabbed" 'BEGIN { printf "%.2f", s - g }')"
    echo "after_kb $(rss "$app")"
  elif [[ $case_name == tray-* || $case_name == window-expose ]]; then
    # --- the tray icon's cases, and the expose over the set-up window
    event=${case_name#tray-}
    [[ $case_name == window-expose ]] && event=expose
    "$STANDINS" grab-tray 30 "$event" >"$SCRATCH/holder.out" &
    holder=$!
    for _ in $(seq 600); do grep -q grabbed "$SCRATCH/holder.out" && break; sleep 0.1; done
    calls_while "$holder"
    wait "$holder" || echo "# the grab failed"
    echo "after_kb $(rss "$app")"
  elif [[ $case_name == end-grab ]]; then
    "$STANDINS" grab 30 >"$SCRATCH/holder.out" &
    holder=$!
    for _ in $(seq 600); do grep -q grabbed "$SCRATCH/holder.out" && break; sleep 0.1; done
    sleep 2
    echo "after_kb $(rss "$app")"
    start=$(date +%s.%N)
    kill -TERM "$app"
    # Gone once it is a zombie (its parent, this shell, has not waited for it yet) or reaped.
    while [[ $(awk '{ print $3 }' "/proc/$app/stat" 2>/dev/null || echo gone) != @(Z|gone) ]]; do sleep 0.05; done
    end=$(date +%s.%N)
    echo "end_s $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')"
    echo "grab_held_at_end $(kill -0 "$holder" 2>/dev/null && echo yes || echo no)"
    wait "$holder" || echo "# the grab failed"
  elif [[ $case_name == agent-grab* ]]; then
    for _ in $(seq 600); do [[ $(locks_held) == yes ]] && break; sleep 0.1; done
    echo "locks_before $(locks_held)"
    if [[ $case_name == agent-grab-tray ]]; then
      "$STANDINS" grab-tray 150 manager-expose >"$SCRATCH/holder.out" &
    else
      "$STANDINS" grab 150 >"$SCRATCH/holder.out" &
    fi
    holder=$!
    for _ in $(seq 600); do grep -q grabbed "$SCRATCH/holder.out" && break; sleep 0.1; done
    start=$SECONDS
    listings=0
    missing=0
    while kill -0 "$holder" 2>/dev/null; do
      held=$(locks_held)
      listings=$((listings + 1))
      if [[ $held != yes ]]; then
        missing=$((missing + 1))
        echo "# +$((SECONDS - start)) s: $held"
      fi
      sleep 1
    done
    wait "$holder" || echo "# the grab failed"
    echo "listings $listings"
    echo "listings_without_both_locks $missing"
    echo "locks_after $(locks_held)"
    echo "after_kb $(rss "$app")"
    kill "$agent" 2>/dev/null || true
  elif [[ $case_name == pointer-maps ]]; then
    "$STANDINS" pointer-maps 300000 | sed 's/^/# /'
    sleep 10 # at least two samples, and the loop's turns
    echo "after_kb $(rss "$app")"
    start=$(date +%s.%N)
    status=0
    "$VELKARO" >"$SCRATCH/second.log" 2>&1 || status=$?
    end=$(date +%s.%N)
    echo "second_start_status $status"
    echo "second_start_s $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')"
    grep -q "did not take the hand-over" "$SCRATCH/second.log" && echo "second_start_answered no" ||
      echo "second_start_answered yes"
  else
    "$STANDINS" client-list 2000 262144 >"$SCRATCH/wm.out" &
    manager=$!
    for _ in $(seq 600); do grep -q ready "$SCRATCH/wm.out" && break; sleep 0.1; done
    cp /bin/sleep "$SCRATCH/aider"
    "$SCRATCH/aider" 100000 &
    agent=$!
    longest=0
    calls=0
    end=$((SECONDS + 40))
    while ((SECONDS < end)); do
      took=$(timed_introspect)
      calls=$((calls + 1))
      longest=$(awk -v a="$longest" -v b="$took" 'BEGIN { print (b > a ? b : a) }')
      sleep 0.5
    done
    echo "calls $calls"
    echo "longest_call_s $longest"
    echo "after_kb $(rss "$app")"
    kill "$agent" "$manager" 2>/dev/null || true
  fi
  touch "$SCRATCH/stop-$case_name"
  wait "$sampler" || true
  echo "peak_kb $(sort -n "$samples" | tail -1)"
  kill -TERM "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  exit 0
fi

build=${1:-build/rel}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_SANITIZE=OFF -DVELKARO_TESTS=OFF \
  -DVELKARO_BENCH=ON >/dev/null
cmake --build "$build" --target Velkaro VelkaroHook XStandIns | tail -1
export VELKARO STANDINS SCRATCH HOOK
VELKARO=$(realpath "${2:-$build/src/App/Velkaro}")
STANDINS=$(realpath "$build/bench/XStandIns")
HOOK=$(realpath "$build/src/VelkaroHook/VelkaroHook")
# shellcheck source=bench/scratch_processes.sh
source bench/scratch_processes.sh

# Waits until the command succeeds, at most 600 tries 0.1 s apart.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 600); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "$what did not start" >&2
  exit 1
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$SCRATCH/display" 2>"$SCRATCH/xvfb.log" &
pids+=($!)
wait_for "the X server" test -s "$SCRATCH/display"
export DISPLAY=":$(cat "$SCRATCH/display")"
trayer --edge top --align right --widthtype request --height 24 2>"$SCRATCH/trayer.log" &
pids+=($!)
wait_for "the tray" xdotool search --classname trayer
for bus in system session; do
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$SCRATCH/$bus.address" 2>"$SCRATCH/$bus.log" &
  pids+=($!)
  wait_for "the $bus bus" test -s "$SCRATCH/$bus.address"
done
export DBUS_SYSTEM_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS
DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$SCRATCH/system.address")
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$SCRATCH/session.address")
/usr/bin/python3 -m dbusmock --template logind --system >/dev/null 2>"$SCRATCH/logind.log" &
pids+=($!)
wait_for "the logind mock" busctl --system status org.freedesktop.login1

namespace=(unshare --pid --fork --mount-proc)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --pid --fork --mount-proc)

echo "Velkaro: $VELKARO"
for case_name in ${X11_CLIENTS_CASES:-pointer-maps client-list key-maps grab end-grab shortcut-grab agent-grab}; do
  home=$SCRATCH/home-$case_name
  mkdir -p "$home/config" "$home/data" "$home/hooks" "$home/runtime"
  chmod 700 "$home/runtime"
  if [[ $case_name == tray-* || $case_name == agent-grab-tray || $case_name == shortcut-grab ]]; then # the set-up done: no set-up window opens
    printf '{"Onboarding.completed": {"type": "Bool", "value": true}}\n' >"$home/config/com.velkaro.app.json"
  fi
  env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_RUNTIME_DIR="$home/runtime" VELKARO_HOOKS_DIR="$home/hooks" \
    "${namespace[@]}" bash "$PWD/bench/x11_clients.sh" --inside "$case_name" >"$SCRATCH/$case_name.out"
  echo "== $case_name"
  grep '^#' "$SCRATCH/$case_name.out" || true
  awk '
    !/^#/ { value[$1] = $2 }
    END {
      printf "resident memory: %.1f MB before, %.1f MB at most, %.1f MB after (%+.1f MB)\n",
        value["before_kb"] / 1024, value["peak_kb"] / 1024, value["after_kb"] / 1024,
        (value["after_kb"] - value["before_kb"]) / 1024
      printf "a bus call before: %.3f s\n", value["before_call_s"]
      if ("longest_call_s" in value)
        printf "bus calls meanwhile: %d, the longest %.3f s\n", value["calls"], value["longest_call_s"]
      if ("storm_cpu_s" in value)
        printf "processor time for the storm: %.2f s\n", value["storm_cpu_s"]
      if ("listings" in value)
        printf "lock listings during the grab: %d, without both locks: %d (before: %s, after: %s)\n",
          value["listings"], value["listings_without_both_locks"], value["locks_before"], value["locks_after"]
      if ("saved_into_grab_s" in value)
        printf "the shortcut saved %.2f s into the grab\n", value["saved_into_grab_s"]
      if ("end_s" in value)
        printf "gone %.2f s after SIGTERM (the grab still held then: %s)\n", value["end_s"], value["grab_held_at_end"]
      if ("second_start_status" in value)
        printf "second start: status %d after %.2f s, answered: %s\n", value["second_start_status"],
          value["second_start_s"], value["second_start_answered"]
    }' "$SCRATCH/$case_name.out"
done
