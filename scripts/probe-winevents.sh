#!/usr/bin/env bash
# Which window events reach an out-of-context hook in one process when windows of other processes come to
# the front, under wine and Xvfb (bench/win/winevent_probe.c). Two programs A and B show a window each; a
# third hooks every event. Each step changes the foreground window the way a program or the user does,
# waits until another process sees the new window in front (GetForegroundWindow), then has the hooking
# program print a mark: events raised by the change are queued before the mark, so what a step raised
# arrives between its mark and the one before. Events raised before the first step (window creation)
# are shown with the first step.
#
#   scripts/probe-winevents.sh          (after `make windows`; the log also goes to build/probe-winevents/)
#
# At the end, wine's own trace of the two programs (WINEDEBUG=+hook) counts every window event that they
# raised, whether a hook took it or not.
#
# A diagnostic, not part of `make test`: it prints what arrives and checks nothing. Every wait has a limit.
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=tests/e2e/lib.sh
source "$ROOT/tests/e2e/lib.sh"

WORK="$ROOT/build/probe-winevents"
PROBE="$BUILD_DIR/tovikmon_winevent_probe.exe"
P='C:\winevent_probe.exe'

cleanup() {
    teardown_prefix
    stop_xvfb
}
trap cleanup EXIT
trap 'exit 1' INT TERM

require_programs wine wineserver wineboot Xvfb xdotool timeout || exit 1
[ -f "$PROBE" ] || { log "missing $PROBE: build the windows preset first"; exit 1; }
rm -rf "$WORK"
mkdir -p "$WORK"
start_xvfb || exit 1
export WINEPREFIX="$WORK/prefix"
timeout 180 wineboot -i >/dev/null 2>&1 || { log "wineboot failed"; exit 1; }
timeout 20 wineserver -p
cp "$PROBE" "$WINEPREFIX/drive_c/winevent_probe.exe"

# Wine's own trace of the two programs (+hook) names every window event they raise, hooked or not.
(WINEDEBUG=+hook exec timeout 300 wine "$P" window probe-A 50) >"$WORK/A.out" 2>"$WORK/A.trace" &
PIDS=($!)
(WINEDEBUG=+hook exec timeout 300 wine "$P" window probe-B 450) >"$WORK/B.out" 2>"$WORK/B.trace" &
PIDS+=($!)
w "$P" wait-fg probe-B 10000 || w "$P" wait-fg probe-A 10000 || { log "no probe window in front"; exit 1; }
(exec timeout 300 wine "$P" watch) >"$WORK/watch.out" 2>&1 &
PIDS+=($!)
poll 10 grep -q watching "$WORK/watch.out" || { log "the hooking program did not start"; exit 1; }

step=0
# step DESCRIPTION WINDOW-EXPECTED-IN-FRONT COMMAND...
step() {
    local what=$1 front=$2
    shift 2
    step=$((step + 1))
    printf '%s\n' "--- step $step: $what" >>"$WORK/steps.out"
    "$@" || { log "step $step ($what) failed"; exit 1; }
    w "$P" wait-fg "$front" 10000 || { log "step $step: $front did not come to the front"; exit 1; }
    w "$P" post WinEventProbeWatch 1 "$step" || exit 1
    poll 10 grep -q "mark $step\$" <(tr -d '\r' <"$WORK/watch.out") || { log "step $step: no mark"; exit 1; }
}
# Window centres on the 1280 x 1024 screen: A at x 50..350, B at 450..750, y 50..250.
click() { xdotool mousemove "$1" 150 click 1; }

step "A brings its own window to the front (SetForegroundWindow in its own process)" probe-A \
    w "$P" post probe-A 9
step "B does the same" probe-B w "$P" post probe-B 9
step "a third process brings A to the front" probe-A w "$P" setfg probe-A
step "a click on B" probe-B click 600
step "a click on A" probe-A click 200
step "A opens a second window, which takes the front and the focus (one thread's two windows)" \
    probe-A-second w "$P" post probe-A 10
step "a click on B" probe-B click 600
for window in WinEventProbeWatch probe-A probe-B; do
    w "$P" close "$window"
done
for pid in "${PIDS[@]}"; do
    wait_pid "$pid" 20 || log "a probe program did not end"
done

# The hooking program's log, step by step: what arrived before a step's mark and after the one before.
tr -d '\r' <"$WORK/watch.out" | awk -v steps="$WORK/steps.out" '
    BEGIN { while ((getline line < steps) > 0) { n++; what[n] = line } }
    / mark [0-9]+$/ {
        print what[$NF]
        printf "%s", (held == "" ? "          (no event)\n" : held)
        held = ""
        next
    }
    / event / { held = held $0 "\n"; next }
    { print }' | tee "$WORK/report.txt"
echo "Window events that A and B raised in all (wine's +hook trace, NtUserNotifyWinEvent), by event:" |
    tee -a "$WORK/report.txt"
grep -h 'trace:hook:NtUserNotifyWinEvent [0-9a-f]' "$WORK/A.trace" "$WORK/B.trace" | awk '{ print $2 }' |
    tr -d , | sort | uniq -c | sed 's/^/    /' | tee -a "$WORK/report.txt"
