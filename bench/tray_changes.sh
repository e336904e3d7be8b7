#!/usr/bin/env bash
# The application's XEmbed icon while trays come and go: on a private Xvfb with no window
# manager, trayer as the tray, no system bus (the application says it cannot keep the
# machine awake and goes on), a private session bus with no StatusNotifierItem watcher
# unless said otherwise.
#   late tray: with no session bus at all, trayer starts 10 s after the application, ends,
#     and starts again 70 s after it. Target: the icon docked within 10 s each time.
#   flaps: with no tray, another client takes the system tray selection, announces it and
#     destroys its window 50 times a second for 10 s (a tray that crashes at its start and is
#     started again); then trayer. Target: the icon docked in trayer within 15 s.
#   false managers: trayer stays while another client sends 1,000 MANAGER messages naming
#     windows that do not exist, 100 a second. Targets: the icon still docked, the same
#     window, under 1 s of the application's processor time for them.
#   restarts: trayer ends and starts again 10 times, white and black in turn. Targets: one
#     icon window for the application's life, docked each time within 10 s, its ink at least
#     3:1 from the tray (the pixel that stands out most from the corner, 5 s after docking).
#   oversize: another client sizes the docked icon 3,000 x 3,000, then trayer starts again.
#     Targets: the icon docked in the new trayer within 15 s, resident memory within 50 MB of
#     before, every bus call within 2 s, no more pixmaps of the application's held by the
#     server than before.
#   size storm: another client sizes the docked icon 1,000 times a second for 20 s, up to
#     10,000 x 10,000. Targets: resident memory back within 50 MB of before, the icon docked
#     after, every bus call within 2 s, no more pixmaps of the application's held by the
#     server than before; the application's processor time for the storm is printed.
# In these two the set-up is marked done (the icon the application's only window shown), the
# application's bus name is asked to introspect itself every 0.5 s from before the sizing until
# the end, and the pixmaps the server holds for the application's connections are read with
# `xrestop` (X-Resource) before and after.
#   cut: the server cuts the connection that made the icon (`xkill -id` on its window).
#     Target: the icon back in the tray within 15 s.
# Times are measured from outside, by looking at the window tree every 0.1 s
# (`XStandIns tray-icon`); processor time from /proc/<pid>/stat.
#
#   bench/tray_changes.sh [build folder] [Velkaro]
#     (defaults: build/rel, an optimised build with debug information, and its own Velkaro)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/rel}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_SANITIZE=OFF -DVELKARO_TESTS=OFF \
  -DVELKARO_BENCH=ON >/dev/null
cmake --build "$build" --target Velkaro XStandIns | tail -1
VELKARO=$(realpath "${2:-$build/src/App/Velkaro}")
STANDINS=$(realpath "$build/bench/XStandIns")
# shellcheck source=bench/scratch_processes.sh
source bench/scratch_processes.sh

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$SCRATCH/display" 2>"$SCRATCH/xvfb.log" &
pids+=($!)
for _ in $(seq 600); do [[ -s $SCRATCH/display ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$SCRATCH/display")"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$SCRATCH/no-system-bus

now() { date +%s.%N; }
# The seconds since $1, with $2 decimals (1 if not given).
since() { awk -v s="$1" -v e="$(now)" -v d="${2:-1}" 'BEGIN { printf "%.*f", d, e - s }'; }
cpu() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.2f\n", ($12 + $13) / hz }' "/proc/$1/stat"; }
icons() { "$STANDINS" tray-icon Velkaro; }
# The application's icon windows, docked or not, as "<window>:<docked>" words.
icon_windows() { icons | awk '$1 == "icon" { printf "%s:%s ", $2, $4 }'; }
# Waits at most $1 seconds until the icon is docked; prints the seconds it took, or "never".
wait_docked() {
  local start deadline
  start=$(now)
  deadline=$(awk -v s="$start" -v l="$1" 'BEGIN { printf "%.3f", s + l }')
  while awk -v d="$deadline" -v n="$(now)" 'BEGIN { exit !(n < d) }'; do
    if icons | grep -q '^icons [0-9]* docked [1-9]'; then since "$start"; return; fi
    sleep 0.1
  done
  echo never
}
tray_pid=
start_tray() { # [tint]
  local colour=()
  [[ -n ${1:-} ]] && colour=(--transparent true --alpha 0 --tint "$1")
  trayer --edge top --align right --widthtype request --height 24 "${colour[@]}" 2>>"$SCRATCH/trayer.log" &
  tray_pid=$!
  pids+=("$tray_pid")
}
stop_tray() {
  kill "$tray_pid" 2>/dev/null || true
  wait "$tray_pid" 2>/dev/null || true
}
app=
start_app() { # name, then variables for its environment
  local name=$1 home=$SCRATCH/home-$1
  shift
  mkdir -p "$home/config" "$home/data" "$home/runtime"
  chmod 700 "$home/runtime"
  env -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=xcb "$@" "$VELKARO" >"$SCRATCH/app-$name.log" 2>&1 &
  app=$!
  pids+=("$app")
}
# Marks the set-up done for the application started as $1, so that no window of its is shown
# but the icon.
mark_set_up_done() {
  mkdir -p "$SCRATCH/home-$1/config"
  printf '{"Onboarding.completed": {"type": "Bool", "value": true}}\n' >"$SCRATCH/home-$1/config/com.velkaro.app.json"
}
stop_app() {
  kill -TERM "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
}

echo "Velkaro: $VELKARO"
cases=${TRAY_CHANGES_CASES:-late-tray flaps false-managers restarts oversize size-storm cut}
rss() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
docked_icon() { icons | awk '$1 == "icon" && $4 == "yes" { print $2; exit }'; }
# The pixmaps the server holds for the connections of process $1, as xrestop lists them:
# "<count> (<bytes> bytes)", then each connection that holds any in brackets. Besides the
# server's own client (resource base 0) and xrestop, the clients here are trayer, which names
# its process (_NET_WM_PID), and the application, whose connections name it only where a window
# of theirs does: a client that names no process is counted as the application's.
pixmaps() {
  xrestop -b -m 1 | awk -v pid="$1" '
    function flush() {
      if (ours) { count += pixmaps; bytes += pixmap_bytes }
      if (ours && pixmaps > 0) each = each sprintf(" [%s, %s: %d, %d bytes]", name, base, pixmaps, pixmap_bytes)
      ours = 0
    }
    /^[0-9]+ - / {
      flush()
      name = $0; sub(/^[0-9]+ - /, "", name); sub(/ *\(.*/, "", name)
      id = $0; sub(/.*PID: */, "", id); sub(/ *\).*/, "", id)
      ours = name != "xrestop" && (id == pid || id == "?")
    }
    $1 == "res_base" { base = $3; if (base == "0") ours = 0 }
    $1 == "pixmaps" { pixmaps = $3 }
    $1 == "pixmap" && $2 == "bytes" { pixmap_bytes = $4 }
    END { flush(); printf "%d (%d bytes)%s", count, bytes, each }'
}
# Introspects the application's bus name every 0.5 s until file $1 exists; the seconds each
# call took go to file $2, a line each ("failed" for a call not answered).
calls_until() {
  local start
  while [[ ! -e $1 ]]; do
    start=$(now)
    if busctl --user --timeout=120 call com.velkaro.app /com/velkaro/app \
      org.freedesktop.DBus.Introspectable Introspect >/dev/null 2>&1; then
      printf "%s\n" "$(since "$start" 3)" >>"$2"
    else
      echo failed >>"$2"
    fi
    sleep 0.5
  done
}
# The calls of file $1 summed up.
calls_summary() {
  awk '$1 == "failed" { failed++; next } { calls++; if ($1 > longest) longest = $1 }
    END { printf "bus calls: %d answered, the longest %.3f s, %d failed\n", calls, longest, failed }' "$1"
}

if [[ $cases == *late-tray* ]]; then
  echo "== late tray, no session bus"
  start_app late-tray DBUS_SESSION_BUS_ADDRESS="unix:path=$SCRATCH/no-session-bus"
  started=$(now)
  sleep 10
  start_tray
  echo "tray started at +$(since "$started") s: icon docked after $(wait_docked 60) s"
  sleep 5
  stop_tray
  while awk -v s="$started" -v n="$(now)" 'BEGIN { exit !(n - s < 70) }'; do sleep 0.2; done
  start_tray
  echo "tray started again at +$(since "$started") s: icon docked after $(wait_docked 60) s"
  echo "icon windows: $(icon_windows)"
  stop_tray
  stop_app
fi

dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$SCRATCH/session.address" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 600); do [[ -s $SCRATCH/session.address ]] && break; sleep 0.1; done
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$SCRATCH/session.address")
export DBUS_SESSION_BUS_ADDRESS

if [[ $cases == *flaps* ]]; then
  echo "== 10 s of trays coming and going, then trayer"
  start_app flaps
  sleep 5
  "$STANDINS" tray-flaps 50 10 | sed 's/^/# /'
  start_tray
  echo "trayer: icon docked after $(wait_docked 60) s"
  echo "icon windows: $(icon_windows)"
  stop_tray
  stop_app
fi

if [[ $cases == *false-managers* ]]; then
  echo "== 1,000 false MANAGER messages with trayer staying"
  start_tray
  start_app false-managers
  echo "icon docked after $(wait_docked 60) s"
  sleep 3
  before=$(icon_windows)
  cpu_before=$(cpu "$app")
  "$STANDINS" false-managers 100 1000 | sed 's/^/# /'
  sleep 2
  echo "processor time for them: $(awk -v a="$cpu_before" -v b="$(cpu "$app")" 'BEGIN { printf "%.2f", b - a }') s"
  echo "icon windows before: $before after: $(icon_windows)"
  stop_app
  stop_tray
fi

if [[ $cases == *restarts* ]]; then
  echo "== trayer started 10 times, white and black in turn"
  start_tray 0xffffff
  start_app restarts
  echo "first tray: icon docked after $(wait_docked 60) s"
  windows=()
  for round in $(seq 10); do
    tint=0x000000
    ((round % 2 == 0)) && tint=0xffffff
    stop_tray
    start_tray "$tint"
    took=$(wait_docked 60)
    sleep 5
    line=$(icons | awk '$1 == "icon" && $4 == "yes"')
    windows+=("$(awk '{ print $2 }' <<<"$line")")
    echo "round $round ($tint): docked after $took s, contrast $(awk '{ print $6 }' <<<"$line")"
  done
  echo "icon windows over the rounds: $(printf '%s\n' "${windows[@]}" | sort -u | tr '\n' ' ')"
  echo "icon windows now: $(icon_windows)"
  stop_tray
  stop_app
fi

if [[ $cases == *oversize* ]]; then
  echo "== another client sizes the icon 3,000 x 3,000, then trayer starts again"
  start_tray
  mark_set_up_done oversize
  start_app oversize
  echo "icon docked after $(wait_docked 60) s"
  sleep 3
  before=$(rss "$app")
  pixmaps_before=$(pixmaps "$app")
  calls_until "$SCRATCH/stop-oversize" "$SCRATCH/calls-oversize" &
  caller=$!
  "$STANDINS" resize "$(docked_icon)" 3000 3000 | sed 's/^/# /'
  sleep 3
  stop_tray
  start_tray
  echo "new trayer: icon docked after $(wait_docked 60) s"
  sleep 3
  touch "$SCRATCH/stop-oversize"
  wait "$caller"
  echo "resident memory before: $before MB, after: $(rss "$app") MB; icon windows: $(icon_windows)"
  calls_summary "$SCRATCH/calls-oversize"
  echo "server pixmaps of the application's before: $pixmaps_before, after: $(pixmaps "$app")"
  stop_tray
  stop_app
fi

if [[ $cases == *size-storm* ]]; then
  echo "== another client sizes the icon 1,000 times a second for 20 s, up to 10,000 x 10,000"
  start_tray
  mark_set_up_done size-storm
  start_app size-storm
  echo "icon docked after $(wait_docked 60) s"
  sleep 3
  before=$(rss "$app")
  cpu_before=$(cpu "$app")
  pixmaps_before=$(pixmaps "$app")
  peak=$before
  calls_until "$SCRATCH/stop-storm" "$SCRATCH/calls-storm" &
  caller=$!
  icon=$(docked_icon)
  "$STANDINS" resize-storm "$icon" 1000 20 10000 >"$SCRATCH/storm.out" &
  storm=$!
  while kill -0 "$storm" 2>/dev/null; do
    peak=$(awk -v a="$peak" -v b="$(rss "$app")" 'BEGIN { print (b > a ? b : a) }')
    sleep 0.2
  done
  sed 's/^/# /' "$SCRATCH/storm.out"
  echo "processor time for the storm: $(awk -v a="$cpu_before" -v b="$(cpu "$app")" 'BEGIN { printf "%.2f", b - a }') s"
  sleep 3
  touch "$SCRATCH/stop-storm"
  wait "$caller"
  echo "resident memory before: $before MB, at most: $peak MB, after: $(rss "$app") MB"
  echo "icon window before: $icon, icon windows after: $(icon_windows)"
  calls_summary "$SCRATCH/calls-storm"
  echo "server pixmaps of the application's before: $pixmaps_before, after: $(pixmaps "$app")"
  stop_tray
  stop_app
fi

if [[ $cases == *cut* ]]; then
  echo "== the server cuts the connection that made the icon"
  start_tray
  start_app cut
  echo "icon docked after $(wait_docked 60) s"
  sleep 2
  xkill -id "$(docked_icon)" >/dev/null
  sleep 0.5
  echo "cut: icon docked again after $(wait_docked 60) s; icon windows: $(icon_windows)"
  stop_tray
  stop_app
fi
