#!/usr/bin/env bash
# The wine end-to-end suite: TovikMon.exe as a user's machine runs it, with the stand-in keyboard driver,
# the OSD and configuration-program stand-ins and an input observer.
#
# It builds nothing (make builds first). One template prefix per run, a fresh copy per case, one Xvfb
# display for the run. Every wait polls with a time limit. A failing case keeps its logs under
# build/e2e-artifacts/<case>/.
#
#   tests/e2e/run-e2e.sh [CASE...]     run all cases, or the named ones
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=tests/e2e/lib.sh
source "$ROOT/tests/e2e/lib.sh"
require_programs "${E2E_PROGRAMS[@]}" || exit 1

# The interpreter behind python3, resolved once: a version manager's shim first in PATH costs most of a
# second per call, and the cases call python often.
PYTHON3=$(python3 -c 'import sys; print(sys.executable)') || exit 1
python3() { "$PYTHON3" "$@"; }

E2E_DIR="$ROOT/build/e2e"
ARTIFACTS="$ROOT/build/e2e-artifacts"
TEMPLATE="$E2E_DIR/template"
STRINGS="$ROOT/tests/e2e/Strings.xml"
CONFIG_TITLE="Pravuleno Konfigurace – Test"
KBD="$KIT_DIR/kbdctl.exe"
WT="$KIT_DIR/wintool.exe"

cleanup() {
    teardown_prefix
    stop_xvfb
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- checks used by the cases -------------------------------------------------------------------------

FAILURE=""
fail() {
    FAILURE="$*"
    log "    FAIL: $*"
    return 1
}

# Checks driver counters (NAME=VALUE...) at one moment.
expect_counts() {
    local out
    out=$(w "$KBD" expect "$@" 2>&1 | tr -d '\r') || fail "driver counters differ: ${out//$'\n'/, }"
}

wait_count() { w "$KBD" wait "$1" "$2" "${3:-10000}" >/dev/null 2>&1 || fail "driver counter $1 never reached $2"; }

# Waits until the log FILE has a line matching the extended regular expression.
wait_log() {
    local file=$1 pattern=$2 limit=${3:-10}
    poll "$limit" grep -Eq -- "$pattern" "$file" 2>/dev/null || fail "no line /$pattern/ in $(basename "$file")"
}

lines_matching() { grep -Ec -- "$2" "$1" 2>/dev/null || true; }

windows_titled() { w "$WT" count-windows "$1" | tr -d '\r'; }

# Compares the hex dump of kbdctl (keymap or params) with the block that python builds from a short description:
# "keymap PROFILE FLAG..." (flag offsets are press codes) or "zeros SIZE".
expect_block() {
    local dump=$1
    shift
    python3 - "$dump" "$@" <<'EOF' || fail "block differs: $(cat "$dump.diff" 2>/dev/null)"
import sys
dump, kind = sys.argv[1], sys.argv[2]
got = bytearray()
for line in open(dump):
    line = line.strip()
    if ":" in line:
        got += bytes(int(b, 16) for b in line.split(":", 1)[1].split())
if kind == "keymap":
    want = bytearray(8204)
    want[4:6] = int(sys.argv[3]).to_bytes(2, "little")
    for code in sys.argv[4:]:
        want[6 + int(code, 0)] = 1
    want[8200:8204] = (160).to_bytes(4, "little")
else:
    want = bytearray(int(sys.argv[3]))
if got != want:
    diffs = [i for i in range(max(len(got), len(want))) if i >= len(got) or i >= len(want) or got[i] != want[i]]
    open(dump + ".diff", "w").write(f"{len(got)} bytes, first differences at offsets {diffs[:8]}")
    sys.exit(1)
EOF
}

# The observer's event lines without their times and extra info: "key MSG vk=.. scan=.. flags=.." and
# "mouse MSG".
observed_events() {
    sed -E -n 's/^[0-9]+ (key [A-Z_]+ vk=[0-9a-f]+ scan=[0-9a-f]+ flags=[0-9a-f]+) .*/\1/p;
        s/^[0-9]+ (mouse [A-Z_]+) .*/\1/p' "$LOGS/input.log" | tr -d '\r'
}

# Waits until the observer has recorded COUNT events in all, then compares them with the lines of FILE.
expect_events() {
    local count=$1 want=$2
    poll 10 bash -c "[ \$(sed -E -n '/^[0-9]+ (key|mouse) /p' '$LOGS/input.log' | wc -l) -ge $count ]" ||
        fail "the observer saw $(observed_events | wc -l) of $count events" || return 1
    observed_events >"$LOGS/events.txt"
    diff -u "$want" "$LOGS/events.txt" >"$LOGS/events.diff" ||
        fail "observed input differs: $(tr '\n' '|' <"$LOGS/events.diff")"
}

observer_up() {
    (exec timeout 120 wine "$KIT_DIR/inputlog.exe") >>"$LOGS/inputlog.out" 2>&1 &
    w "$WT" wait-window TovikInputLog 10000 >/dev/null || fail "input observer not ready"
}

# ---- case scaffolding ---------------------------------------------------------------------------------

CASE_DIR=""
LOGS=""
MONITOR_PID=""

begin_case() {
    CASE_DIR="$E2E_DIR/cases/$1"
    LOGS="$CASE_DIR/logs"
    rm -rf "$CASE_DIR"
    mkdir -p "$LOGS"
    setup_prefix "$TEMPLATE" "$CASE_DIR/prefix" "$STRINGS" || return 1
    export TOVIK_OSD_LOG TOVIK_CONFIG_LOG TOVIK_INPUT_LOG TOVIK_FG_LOG
    TOVIK_OSD_LOG="$(winpath "$LOGS/osd.log")"
    TOVIK_CONFIG_LOG="$(winpath "$LOGS/config.log")"
    TOVIK_INPUT_LOG="$(winpath "$LOGS/input.log")"
    TOVIK_FG_LOG="$(winpath "$LOGS/fgapp.log")"
    unset TOVIK_OSD_DELAY_MS TOVIK_OSD_HANG TOVIK_OSD_LIFETIME_MS TOVIK_CONFIG_ON_START TOVIK_CONFIG_TITLE
}

end_case() {
    local name=$1 result=$2
    w "$KBD" counts >"$LOGS/driver-counts.txt" 2>&1 || true
    teardown_prefix
    if [ "$result" -eq 0 ]; then
        rm -rf "$CASE_DIR"
    else
        rm -rf "${ARTIFACTS:?}/$name"
        mkdir -p "$ARTIFACTS/$name"
        cp -a "$LOGS/." "$ARTIFACTS/$name/"
        [ -n "$FAILURE" ] && printf '%s\n' "$FAILURE" >"$ARTIFACTS/$name/failure.txt"
        rm -rf "$CASE_DIR"
    fi
}

# Starts the monitor and waits for its window.
monitor_up() {
    start_monitor "$LOGS/tovikmon.out"
    wait_monitor_window 15000 || fail "window $MONITOR_TITLE did not appear"
}

config_up() {
    start_standin Pravuleno.exe "$LOGS/pravuleno.out"
    w "$WT" wait-window "$CONFIG_TITLE" 10000 >/dev/null || fail "configuration stand-in window missing"
}

osd_up() {
    start_standin OSD.exe "$LOGS/osd.out"
    local rc try
    for try in 1 2; do
        rc=0
        w "$WT" wait-window OSDMain 10000 >/dev/null 2>"$LOGS/osd-wait.err" || rc=$?
        # wintool says why when it fails. Once (1 run in 4) it ended at once without a word while a hung OSD
        # stand-in had just shown its window, and 50 tries did not bring it back: such an end is the
        # tool's process, not the wait, and the question is asked again once.
        if [ $rc != 0 ] && [ ! -s "$LOGS/osd-wait.err" ] && [ $try = 1 ]; then
            log "    wintool wait-window ended without a word (exit $rc); asking again"
            continue
        fi
        break
    done
    [ $rc = 0 ] || fail "OSD stand-in window missing (wintool exit $rc: $(tr -d '\r' <"$LOGS/osd-wait.err" | tr '\n' ' '))"
}

# ---- cases --------------------------------------------------------------------------------------------

case_window_appears() {
    monitor_up || return 1
    [ "$(windows_titled "$MONITOR_TITLE")" = 1 ] || fail "expected one monitor window"
}

case_second_instance_exits() {
    monitor_up || return 1
    local first=$MONITOR_PID
    start_monitor "$LOGS/second.out"
    wait_pid "$MONITOR_PID" 10 || fail "the second instance kept running" || return 1
    [ "$(windows_titled "$MONITOR_TITLE")" = 1 ] || fail "expected one monitor window" || return 1
    [ "$(w "$WT" count-processes TovikMon.exe | tr -d '\r')" = 1 ] || fail "expected one TovikMon process" ||
        return 1
    kill -0 "$first" 2>/dev/null || fail "the first instance ended"
}

case_config_hello_gets_status_before_return() {
    monitor_up || return 1
    config_up || return 1
    w "$WT" post "$CONFIG_TITLE" 0x8001 >/dev/null || fail "cannot ask the stand-in to announce itself" || return 1
    wait_log "$LOGS/config.log" '^[0-9]+ hello returned=0 status_before_return=1$' || return 1
    [ "$(lines_matching "$LOGS/config.log" 'config_status wparam=-1 lparam=0 during_hello=1$')" = 1 ] ||
        fail "expected exactly one MSG_CONFIG_STATUS (-1, 0) inside the send" || return 1
    # An announcement with a null window clears the stored window and is not answered.
    w "$WT" post "$CONFIG_TITLE" 0x8002 >/dev/null || return 1
    wait_log "$LOGS/config.log" 'hello0 returned=0 status_before_return=0$' || return 1
    [ "$(lines_matching "$LOGS/config.log" 'config_status')" = 1 ] || fail "a null announcement was answered"
}

case_message_1196_returns_zero() {
    monitor_up || return 1
    local result
    result=$(w "$WT" send "$MONITOR_TITLE" 1196 7 9 | tr -d '\r')
    [ "$result" = 0 ] || fail "message 1196 returned '$result'" || return 1
    config_up || return 1
    w "$WT" post "$CONFIG_TITLE" 0x8004 >/dev/null || return 1
    wait_log "$LOGS/config.log" 'm1196 returned=0$' || return 1
    kill -0 "$MONITOR_PID" 2>/dev/null || fail "the monitor ended after 1196"
}

case_close_ends_and_restarts() {
    monitor_up || return 1
    w "$WT" post "$MONITOR_TITLE" 0x0010 >/dev/null || fail "cannot post WM_CLOSE" || return 1
    wait_pid "$MONITOR_PID" 10 || fail "WM_CLOSE did not end the monitor" || return 1
    w "$WT" wait-no-process TovikMon.exe 5000 >/dev/null || fail "a TovikMon process is left" || return 1
    monitor_up || return 1
    [ "$(windows_titled "$MONITOR_TITLE")" = 1 ] || fail "expected one monitor window after the restart"
}

case_driver_opened_at_start() {
    start_driver || fail "driver did not start" || return 1
    monitor_up || return 1
    wait_count start 1 || return 1
    expect_counts opens=1 set_event_semaphore=1 start=1 rejected=0 semaphore=1 set_parameters=0 stop=0
}

case_keymap_after_load() {
    # Button 0 (press code 0x15) carries a key, button 16 (code 0x10) a macro, in profile 3, layer 0.
    python3 "$ROOT/tests/e2e/make_reg.py" "$LOGS/settings.reg" --current 3 \
        --assign 3:0:0:1:0x41 --assign 3:0:16:2 --assign 3:1:5:1:0x42 --assign 0:0:1:1:0x43 || return 1
    import_reg "$LOGS/settings.reg" || fail "registry import failed" || return 1
    start_driver || fail "driver did not start" || return 1
    monitor_up || return 1
    wait_count set_key_map 1 || return 1
    w "$KBD" keymap >"$LOGS/keymap.txt" || fail "cannot read the key map back" || return 1
    expect_block "$LOGS/keymap.txt" keymap 3 0x15 0x10 || return 1
    # A reload from the configuration program uploads the same block again.
    config_up || return 1
    w "$WT" post "$CONFIG_TITLE" 0x8003 >/dev/null || return 1
    wait_count set_key_map 2 || return 1
    w "$KBD" keymap >"$LOGS/keymap2.txt" && expect_block "$LOGS/keymap2.txt" keymap 3 0x15 0x10
}

case_press_reaches_application() {
    python3 "$ROOT/tests/e2e/make_reg.py" "$LOGS/settings.reg" --assign 0:0:0:1:0x41 || return 1
    import_reg "$LOGS/settings.reg" || fail "registry import failed" || return 1
    start_driver || fail "driver did not start" || return 1
    (exec timeout 120 wine "$KIT_DIR/inputlog.exe") >>"$LOGS/inputlog.out" 2>&1 &
    w "$WT" wait-window TovikInputLog 10000 >/dev/null || fail "input observer not ready" || return 1
    monitor_up || return 1
    wait_count start 1 || return 1
    w "$KBD" inject 0x15 0x80000015 >/dev/null || fail "inject refused" || return 1
    wait_log "$LOGS/input.log" 'key WM_KEYUP vk=41 ' || return 1
    [ "$(lines_matching "$LOGS/input.log" 'key WM_KEYDOWN vk=41 ')" = 1 ] || fail "expected one key-down of A" ||
        return 1
    # The release was read too, and produced no input of its own.
    wait_count read_event 2 || return 1
    expect_counts read_empty=0 pending=0 || return 1
    [ "$(lines_matching "$LOGS/input.log" '^[0-9]+ key ')" = 2 ] || fail "expected exactly two key events"
}

case_late_driver_device_change() {
    monitor_up || return 1
    start_driver || fail "driver did not start" || return 1
    expect_counts opens=0 || return 1
    w "$KBD" devchange >/dev/null || fail "broadcast failed" || return 1
    wait_count set_parameters 1 || return 1
    expect_counts set_event_semaphore=1 start=1 set_key_map=0 || return 1
    w "$KBD" params >"$LOGS/params.txt" && expect_block "$LOGS/params.txt" zeros 52 || return 1
    # A second notice while the device is open changes nothing.
    w "$KBD" devchange >/dev/null || return 1
    w "$WT" send "$MONITOR_TITLE" 1196 >/dev/null || return 1
    expect_counts opens=1 set_parameters=1
}

case_device_gone_closes_config() {
    start_driver || fail "driver did not start" || return 1
    monitor_up || return 1
    config_up || return 1
    wait_count start 1 || return 1
    w "$KBD" inject 0xFFFD >/dev/null || fail "inject refused" || return 1
    wait_log "$LOGS/config.log" 'close wparam=0 lparam=0$' || return 1
    w "$KBD" inject 0xFFFE >/dev/null || fail "inject refused" || return 1
    wait_count read_event 2 || return 1
    expect_counts read_empty=0 pending=0 || return 1
    # Back again, the monitor still serves the keyboard: a reload uploads the key map a second time.
    w "$WT" send "$MONITOR_TITLE" 1537 >/dev/null || fail "the monitor stopped answering" || return 1
    wait_count set_key_map 2 || return 1
    kill -0 "$MONITOR_PID" 2>/dev/null || fail "the monitor ended"
}

case_shutdown_closes_device_and_peers() {
    start_driver || fail "driver did not start" || return 1
    monitor_up || return 1
    wait_count start 1 || return 1
    config_up || return 1
    osd_up || return 1
    w "$WT" post "$MONITOR_TITLE" 0x0010 >/dev/null || return 1
    wait_pid "$MONITOR_PID" 10 || fail "WM_CLOSE did not end the monitor" || return 1
    expect_counts set_parameters=1 stop=1 closes=1 semaphore=0 || return 1
    w "$KBD" params >"$LOGS/params.txt" && expect_block "$LOGS/params.txt" zeros 52 || return 1
    wait_log "$LOGS/osd.log" '^[0-9]+ close$' && wait_log "$LOGS/config.log" 'close wparam=0 lparam=0$'
}

# The notice record the OSD program must receive for "TEXT" (or for the notice of PROFILE, LAYER with the
# texts of a `tovikmon-sim strings` output: --strings JSON PROFILE LAYER): 1044 bytes, fixed fields after
# the text.
expected_notice_hex() {
    python3 - "$@" <<'EOF'
import json, sys
if sys.argv[1] == "--strings":
    # The notice text built from the texts that `tovikmon-sim strings` printed: "%s %.2d  %s%d".
    texts = json.load(open(sys.argv[2]))
    profile, layer = int(sys.argv[3]), int(sys.argv[4])
    text = f"{texts['PROFILESET/PROFILE']} {profile + 1:02d}  {texts['OTHER/LAYER']}{layer + 1}"
else:
    text = sys.argv[1]
record = bytearray(1044)
text = text.encode("utf-16-le")
record[0:len(text)] = text
record[516:520] = (3000).to_bytes(4, "little")
record[524:528] = (0x00FFA000).to_bytes(4, "little")
record[528:532] = (30).to_bytes(4, "little")
face = "Arial".encode("utf-16-le")
record[532:532 + len(face)] = face
print(record.hex())
EOF
}

case_profile_switch_notice() {
    # Button 0 of profile 0 switches to profile 2, layer 1 (counted from 0) with a notice.
    python3 "$ROOT/tests/e2e/make_reg.py" "$LOGS/settings.reg" --switch 0:0:0:2:1:1 --assign 2:1:16:1:0x41 ||
        return 1
    import_reg "$LOGS/settings.reg" || fail "registry import failed" || return 1
    start_driver || fail "driver did not start" || return 1
    osd_up || return 1
    config_up || return 1
    monitor_up || return 1
    wait_count set_key_map 1 || return 1
    w "$KBD" inject 0x15 >/dev/null || fail "inject refused" || return 1
    wait_log "$LOGS/config.log" 'reload_settings wparam=2 lparam=1$' || return 1
    wait_log "$LOGS/osd.log" 'copydata' || return 1
    local want
    want=$(expected_notice_hex "Profile 03  Layer2")
    [ "$(lines_matching "$LOGS/osd.log" "copydata wparam=0 dwData=0 cbData=1044 bytes=$want\$")" = 1 ] ||
        fail "the OSD record differs from the expected 1044 bytes" || return 1
    # The new profile's key map: profile 2, layer 1 has only button 16 (press code 0x10).
    wait_count set_key_map 2 || return 1
    w "$KBD" keymap >"$LOGS/keymap.txt" && expect_block "$LOGS/keymap.txt" keymap 2 0x10
}

case_actions_reach_observer() {
    # Profile 0, layer 0: button 0 (press code 0x15) the key A, button 1 (0x18) Ctrl+C, button 2 (0x20)
    # a left click, button 3 (0x23) a macro B down, B up, D down, D up played RepeatCount 1 + 1 times.
    python3 "$ROOT/tests/e2e/make_reg.py" "$LOGS/settings.reg" --assign 0:0:0:1:0x41 --assign 0:0:1:0x41 \
        --assign 0:0:2:0x11 --macro 0:0:3:0:1:0x42/0,0x42/1,0x44/0,0x44/1 || return 1
    import_reg "$LOGS/settings.reg" || fail "registry import failed" || return 1
    local scan_a scan_b scan_d
    scan_a=$(w "$WT" scan 0x41 | tr -d '\r') && scan_b=$(w "$WT" scan 0x42 | tr -d '\r') &&
        scan_d=$(w "$WT" scan 0x44 | tr -d '\r') || fail "cannot ask MapVirtualKeyW" || return 1
    [ "$scan_a" = 1e ] || fail "MapVirtualKeyW(A) is $scan_a under this wine, expected 1e" || return 1
    start_driver || fail "driver did not start" || return 1
    observer_up || return 1
    monitor_up || return 1
    wait_count start 1 || return 1
    local want="$LOGS/want.txt"
    # Flags: LLKHF_INJECTED 0x10 always, LLKHF_UP 0x80 on a release, LLKHF_EXTENDED 0x01.
    # One button at a time, each pressed and released, so that the order of the events is the buttons'.
    printf 'key WM_KEYDOWN vk=41 scan=%s flags=10\nkey WM_KEYUP vk=41 scan=%s flags=90\n' "$scan_a" "$scan_a" \
        >"$want"
    w "$KBD" inject 0x15 0x80000015 >/dev/null || fail "inject refused" || return 1
    expect_events 2 "$want" || return 1
    wait_count read_event 2 || return 1
    printf 'key WM_KEYDOWN vk=11 scan=0 flags=11\nkey WM_KEYDOWN vk=43 scan=0 flags=11\n' >>"$want"
    printf 'key WM_KEYUP vk=43 scan=0 flags=91\nkey WM_KEYUP vk=11 scan=0 flags=91\n' >>"$want"
    w "$KBD" inject 0x18 0x80000018 >/dev/null || fail "inject refused" || return 1
    expect_events 6 "$want" || return 1
    wait_count read_event 4 || return 1
    printf 'mouse WM_LBUTTONDOWN\nmouse WM_LBUTTONUP\n' >>"$want"
    w "$KBD" inject 0x20 0x80000020 >/dev/null || fail "inject refused" || return 1
    expect_events 8 "$want" || return 1
    wait_count read_event 6 || return 1
    local play
    for play in 1 2; do
        printf 'key WM_KEYDOWN vk=42 scan=%s flags=10\nkey WM_KEYUP vk=42 scan=%s flags=90\n' "$scan_b" "$scan_b"
        printf 'key WM_KEYDOWN vk=44 scan=%s flags=10\nkey WM_KEYUP vk=44 scan=%s flags=90\n' "$scan_d" "$scan_d"
    done >>"$want"
    w "$KBD" inject 0x23 0x80000023 >/dev/null || fail "inject refused" || return 1
    expect_events 16 "$want" || return 1
    wait_count read_event 8 || return 1
    expect_counts read_empty=0 pending=0 || return 1
    # Nothing more arrives once the monitor has answered a message after the last release.
    w "$WT" send "$MONITOR_TITLE" 1196 >/dev/null || fail "the monitor stopped answering" || return 1
    [ "$(observed_events | wc -l)" = 16 ] || fail "more input than the four buttons give"
}

# The observer's mouse events with the data the input port passed: "mouse MSG data=..", the wheel delta
# or the X button in the high word, as the low-level hook sees it.
observed_mouse_data() {
    sed -E -n 's/^[0-9]+ (mouse [A-Z_]+) x=-?[0-9]+ y=-?[0-9]+ (data=[0-9a-f]+) .*/\1 \2/p' "$LOGS/input.log" | tr -d '\r'
}

case_mouse_wheel_and_x_buttons() {
    # Profile 0, layer 0: button 0 (press code 0x15) wheel up, button 1 (0x18) wheel down, button 2 (0x20)
    # the fourth mouse button (XBUTTON1), button 3 (0x23) the fifth (XBUTTON2).
    python3 "$ROOT/tests/e2e/make_reg.py" "$LOGS/settings.reg" --assign 0:0:0:0x18 --assign 0:0:1:0x19 \
        --assign 0:0:2:0x16 --assign 0:0:3:0x15 || return 1
    import_reg "$LOGS/settings.reg" || fail "registry import failed" || return 1
    start_driver || fail "driver did not start" || return 1
    observer_up || return 1
    monitor_up || return 1
    wait_count start 1 || return 1
    local want="$LOGS/want.txt" code count=0
    # One notch is 120 (0x78) each way; the X buttons carry XBUTTON1 (1) and XBUTTON2 (2), down and up.
    printf 'mouse WM_MOUSEWHEEL data=780000\nmouse WM_MOUSEWHEEL data=ff880000\n' >"$want"
    printf 'mouse WM_XBUTTONDOWN data=10000\nmouse WM_XBUTTONUP data=10000\n' >>"$want"
    printf 'mouse WM_XBUTTONDOWN data=20000\nmouse WM_XBUTTONUP data=20000\n' >>"$want"
    for code in 0x15 0x18 0x20 0x23; do
        w "$KBD" inject "$code" $((code | 0x80000000)) >/dev/null || fail "inject refused" || return 1
        count=$((count + 2))
        wait_count read_event "$count" || return 1
    done
    poll 10 bash -c "[ \$(sed -E -n '/^[0-9]+ mouse /p' '$LOGS/input.log' | wc -l) -ge 6 ]" ||
        fail "the observer saw $(observed_mouse_data | wc -l) of 6 mouse events" || return 1
    observed_mouse_data >"$LOGS/mouse.txt"
    diff -u "$want" "$LOGS/mouse.txt" >"$LOGS/mouse.diff" ||
        fail "observed mouse data differs: $(tr '\n' '|' <"$LOGS/mouse.diff")" || return 1
    # Nothing more arrives once the monitor has answered a message after the last release.
    w "$WT" send "$MONITOR_TITLE" 1196 >/dev/null || fail "the monitor stopped answering" || return 1
    [ "$(observed_mouse_data | wc -l)" = 6 ] || fail "more mouse input than the four buttons give"
}

case_launch_starts_program() {
    # Button 0 of profile 0 starts a copy of the foreground stand-in under a name of its own, in a folder
    # with a blank in its path.
    cp "$KIT_DIR/fgapp.exe" "$APP_DIR/launched.exe"
    python3 "$ROOT/tests/e2e/make_reg.py" "$LOGS/settings.reg" --launch "0:0:0:$APP_WIN_DIR\\launched.exe" ||
        return 1
    import_reg "$LOGS/settings.reg" || fail "registry import failed" || return 1
    start_driver || fail "driver did not start" || return 1
    monitor_up || return 1
    wait_count start 1 || return 1
    [ "$(w "$WT" count-processes launched.exe | tr -d '\r')" = 0 ] || fail "launched.exe runs before the press" ||
        return 1
    w "$KBD" inject 0x15 0x80000015 >/dev/null || fail "inject refused" || return 1
    w "$WT" wait-window launched.exe 10000 >/dev/null || fail "the launched program's window did not appear" ||
        return 1
    wait_log "$LOGS/fgapp.log" 'foreground title=launched.exe ' || return 1
    wait_count read_event 2 || return 1
    [ "$(w "$WT" count-processes launched.exe | tr -d '\r')" = 1 ] || fail "expected one launched.exe process"
}

# The ProfileCurrent value as `reg query` shows it (the hex digits of its data).
registry_profile_current() {
    w reg query 'HKCU\Software\Norvane\PresselM7Q' /v ProfileCurrent 2>/dev/null | tr -d '\r' |
        sed -E -n 's/^ *ProfileCurrent +REG_BINARY +([0-9A-Fa-f]+) *$/\1/p'
}

case_auto_switch_to_foreground_program() {
    # Profile 4 belongs to fgapp.exe and takes part in automatic switching; its layer 0 has button 16
    # (press code 0x10). Profile 6 names the same program but does not take part.
    python3 "$ROOT/tests/e2e/make_reg.py" "$LOGS/settings.reg" --exe 4:1:fgapp.exe --exe 6:0:FGAPP.EXE \
        --assign 4:0:16:1:0x41 --assign 0:0:0:1:0x42 || return 1
    import_reg "$LOGS/settings.reg" || fail "registry import failed" || return 1
    start_driver || fail "driver did not start" || return 1
    osd_up || return 1
    config_up || return 1
    monitor_up || return 1
    wait_count set_key_map 1 || return 1
    w "$KBD" keymap >"$LOGS/keymap1.txt" && expect_block "$LOGS/keymap1.txt" keymap 0 0x15 || return 1
    expect_counts set_key_map=1 || return 1
    (exec timeout 120 wine "$KIT_DIR/fgapp.exe") >>"$LOGS/fgapp.out" 2>&1 &
    wait_log "$LOGS/fgapp.log" 'foreground title=fgapp.exe set=1 is_front=1$' || return 1
    wait_log "$LOGS/config.log" 'reload_settings wparam=4 lparam=0$' 6 || return 1
    w "$KBD" keymap >"$LOGS/keymap2.txt" && expect_block "$LOGS/keymap2.txt" keymap 4 0x10 || return 1
    local current
    current=$(registry_profile_current)
    [ "$current" = 04 ] || fail "ProfileCurrent in the registry is '$current', expected 04" || return 1
    # The switch comes with its notice.
    wait_log "$LOGS/osd.log" 'copydata' || return 1
    [ "$(lines_matching "$LOGS/osd.log" "bytes=$(expected_notice_hex "Profile 05  Layer1")\$")" = 1 ] ||
        fail "the OSD record differs from the notice of profile 5, layer 1" || return 1
    [ "$(lines_matching "$LOGS/config.log" 'reload_settings')" = 1 ] || fail "expected one MSG_RELOAD_SETTINGS"
}

# Writes a Strings.xml in ENCODING (declared, no BOM) with the PROFILE and LAYER words and a tray name.
write_strings() {
    python3 - "$@" <<'EOF'
import sys
out, encoding, profile, layer, tray = sys.argv[1:6]
text = (f'<?xml version="1.0" encoding="{encoding}"?>\r\n<STRINGS>\r\n'
        f'  <MAIN><NAME>Pravuleno Konfigurace</NAME></MAIN>\r\n'
        f'  <TRAYICON><NAME>{tray}</NAME><CONFIG>Configure</CONFIG><EXIT>Exit</EXIT></TRAYICON>\r\n'
        f'  <PROFILESET><PROFILE>{profile}</PROFILE></PROFILESET>\r\n'
        f'  <OTHER><LAYER>{layer}</LAYER></OTHER>\r\n</STRINGS>\r\n')
open(out, "wb").write(text.encode(encoding))
EOF
}

# A profile switch with a notice under the Strings.xml FILE; the OSD text must be built from the texts
# the native build reads from the same file, and those must be PROFILE_WORD and LAYER_WORD.
strings_notice_case() {
    local file=$1 profile_word=$2 layer_word=$3
    cp "$file" "$APP_DIR/Strings.xml"
    "$ROOT/build/native/tovikmon-sim" strings "$file" >"$LOGS/native-strings.json" ||
        fail "tovikmon-sim strings failed" || return 1
    python3 - "$LOGS/native-strings.json" "$profile_word" "$layer_word" <<'EOF' ||
import json, sys
texts = json.load(open(sys.argv[1]))
sys.exit(not (texts["loaded"] and texts["PROFILESET/PROFILE"] == sys.argv[2] and texts["OTHER/LAYER"] == sys.argv[3]))
EOF
        fail "the native build reads other texts: $(cat "$LOGS/native-strings.json")" || return 1
    python3 "$ROOT/tests/e2e/make_reg.py" "$LOGS/settings.reg" --switch 0:0:0:2:1:1 || return 1
    import_reg "$LOGS/settings.reg" || fail "registry import failed" || return 1
    start_driver || fail "driver did not start" || return 1
    osd_up || return 1
    monitor_up || return 1
    wait_count set_key_map 1 || return 1
    w "$KBD" inject 0x15 >/dev/null || fail "inject refused" || return 1
    wait_log "$LOGS/osd.log" 'copydata' || return 1
    local want
    want=$(expected_notice_hex --strings "$LOGS/native-strings.json" 2 1) || return 1
    [ "$(lines_matching "$LOGS/osd.log" "copydata wparam=0 dwData=0 cbData=1044 bytes=$want\$")" = 1 ] ||
        fail "the OSD text differs from the native build's texts" || return 1
}

case_strings_windows_1252() {
    write_strings "$LOGS/Strings.xml" windows-1252 "Profilé" "Ebene" "Tastatur für Spiele" || return 1
    strings_notice_case "$LOGS/Strings.xml" "Profilé" "Ebene"
}

case_strings_shift_jis() {
    write_strings "$LOGS/Strings.xml" Shift_JIS "プロファイル" "レイヤー" "キーボード" || return 1
    strings_notice_case "$LOGS/Strings.xml" "プロファイル" "レイヤー"
}

# ---- the tray icon and its menu ---------------------------------------------------------------------
# Under Xvfb there is no desktop with a notification area, so wine shows its own "Wine System Tray"
# window: each icon is a child window there, and its tip a tool of the tray's tooltip. wintool counts the
# icons and reads the tip; xdotool clicks the icon as a user would, so the monitor gets its tray callback
# from the shell itself. Screenshots of the tray and of the open menu are kept in
# build/e2e-artifacts/tray/, whatever the result.

TRAY_TIP="TovikMon test keyboard"
TRAY_SHOTS="$ARTIFACTS/tray"

wait_tray_icons() {
    w "$WT" wait-tray-icons "$1" "${2:-10000}" >/dev/null 2>&1 ||
        fail "wine's tray shows $(w "$WT" tray-icons | tr -d '\r') icons, expected $1"
}

# The one icon in the tray must be the monitor's: its tip is the TRAYICON/NAME of Strings.xml.
expect_monitor_icon() {
    local x y tip
    read -r x y tip < <(w "$WT" tray-icon | tr -d '\r') || fail "cannot read the tray icon" || return 1
    [ "$tip" = "$TRAY_TIP" ] || fail "the tray icon's tip is '$tip', expected '$TRAY_TIP'"
}

# Saves a picture of the whole screen (or, with --tray, of wine's tray window) as TRAY_SHOTS/NAME.png.
screenshot() {
    local target=root
    if [ "$1" = --tray ]; then
        shift
        target=$(timeout 10 xdotool search --name '^Wine System Tray$' | head -n 1)
        [ -n "$target" ] || fail "no X window for wine's tray" || return 1
    fi
    mkdir -p "$TRAY_SHOTS"
    timeout 20 import -window "$target" "$TRAY_SHOTS/$1.png" || fail "screenshot $1 failed"
}

# Clicks the tray icon with the X pointer: BUTTON (1 left, 3 right), REPEAT times.
click_tray_icon() {
    local button=$1 repeat=${2:-1} x y tip
    read -r x y tip < <(w "$WT" tray-icon | tr -d '\r') || fail "no tray icon to click" || return 1
    timeout 10 xdotool mousemove "$x" "$y" click --repeat "$repeat" --delay 80 "$button" ||
        fail "xdotool could not click"
}

# A right click on the icon; the monitor's menu window ("#32768") must open.
open_tray_menu() {
    click_tray_icon 3 || return 1
    w "$WT" wait-class '#32768' 10000 >/dev/null || fail "no menu after a right click on the tray icon" || return 1
    local owner
    owner=$(w "$WT" class-exe '#32768' | tr -d '\r')
    [ "$owner" = TovikMon.exe ] || fail "the open menu belongs to '$owner', not to TovikMon.exe"
}

# Keyboard navigation in the open menu, as its owner would see it: VK_DOWN COUNT times (the first one
# selects the first entry; the separator is skipped), then VK_RETURN. Posted to the menu window;
# MENU_CHOSEN_AT is the time just before the VK_RETURN.
MENU_CHOSEN_AT=""
choose_menu_entry() {
    local downs=$1 i
    for ((i = 0; i < downs; i++)); do
        w "$WT" post-class '#32768' 0x0100 0x28 >/dev/null || fail "cannot post VK_DOWN to the menu" || return 1
    done
    MENU_CHOSEN_AT=$EPOCHREALTIME
    w "$WT" post-class '#32768' 0x0100 0x0D >/dev/null || fail "cannot post VK_RETURN to the menu" || return 1
    w "$WT" wait-no-class '#32768' 10000 >/dev/null || fail "the menu stayed open"
}

case_tray_icon_follows_device() {
    start_driver || fail "driver did not start" || return 1
    monitor_up || return 1
    wait_tray_icons 1 || return 1
    expect_monitor_icon || return 1
    screenshot --tray tray-icon || return 1
    # EVENT_DEVICE_GONE removes the icon (NIM_DELETE takes about 2 s under wine), EVENT_DEVICE_PRESENT
    # adds it back with the tip looked up again.
    w "$KBD" inject 0xFFFD >/dev/null || fail "inject refused" || return 1
    wait_tray_icons 0 || return 1
    w "$KBD" inject 0xFFFE >/dev/null || fail "inject refused" || return 1
    wait_tray_icons 1 || return 1
    expect_monitor_icon || return 1
    kill -0 "$MONITOR_PID" 2>/dev/null || fail "the monitor ended"
}

case_tray_icon_back_after_shell_restart() {
    start_driver || fail "driver did not start" || return 1
    monitor_up || return 1
    wait_tray_icons 1 || return 1
    expect_monitor_icon || return 1
    # The shell ends and takes the icon with it (NIM_DELETE takes about 2 s under wine); the tip changes
    # meanwhile; the shell that starts again announces itself with the registered "TaskbarCreated".
    w "$WT" tray-delete "$MONITOR_TITLE" 129 >/dev/null || fail "cannot take the icon away" || return 1
    wait_tray_icons 0 || return 1
    sed -i 's|<NAME>TovikMon test keyboard</NAME>|<NAME>TovikMon after the shell restart</NAME>|' \
        "$APP_DIR/Strings.xml" || fail "cannot change Strings.xml" || return 1
    w "$WT" broadcast-registered TaskbarCreated >/dev/null || fail "the broadcast failed" || return 1
    wait_tray_icons 1 || return 1
    local TRAY_TIP="TovikMon after the shell restart"
    expect_monitor_icon || return 1
    kill -0 "$MONITOR_PID" 2>/dev/null || fail "the monitor ended"
}

case_tray_icon_absent_without_driver() {
    monitor_up || return 1
    # Answered only once OnCreate, which would have added the icon, is over.
    w "$WT" send "$MONITOR_TITLE" 1196 >/dev/null || fail "the monitor does not answer" || return 1
    # A negative check, bounded: no icon shows up within 2 s.
    if w "$WT" wait-tray-icons 1 2000 >/dev/null 2>&1; then
        fail "a tray icon without a keyboard" || return 1
    fi
    # The keyboard comes: the device change opens it, and its EVENT_DEVICE_PRESENT adds the icon.
    start_driver || fail "driver did not start" || return 1
    w "$KBD" devchange >/dev/null || fail "broadcast failed" || return 1
    wait_count start 1 || return 1
    w "$KBD" inject 0xFFFE >/dev/null || fail "inject refused" || return 1
    wait_tray_icons 1 || return 1
    expect_monitor_icon
}

case_tray_menu_starts_config() {
    start_driver || fail "driver did not start" || return 1
    monitor_up || return 1
    wait_tray_icons 1 || return 1
    open_tray_menu || return 1
    screenshot menu-open || return 1
    [ "$(w "$WT" count-processes Pravuleno.exe | tr -d '\r')" = 0 ] || fail "Pravuleno.exe runs before the choice" ||
        return 1
    # The menu: the configuration entry, a separator, the exit entry.
    choose_menu_entry 1 || return 1
    w "$WT" wait-window "$CONFIG_TITLE" 10000 >/dev/null || fail "the configuration program did not start" ||
        return 1
    wait_log "$LOGS/config.log" 'start pid=' || return 1
    [ "$(w "$WT" count-processes Pravuleno.exe | tr -d '\r')" = 1 ] || fail "expected one Pravuleno.exe" || return 1
    kill -0 "$MONITOR_PID" 2>/dev/null || fail "the monitor ended"
}

case_tray_menu_exit_closes_peers() {
    start_driver || fail "driver did not start" || return 1
    monitor_up || return 1
    osd_up || return 1
    wait_tray_icons 1 || return 1
    open_tray_menu || return 1
    choose_menu_entry 1 || return 1
    w "$WT" wait-window "$CONFIG_TITLE" 10000 >/dev/null || fail "the configuration program did not start" ||
        return 1
    # The menu opens again at once (the monitor posts WM_NULL after the first one).
    open_tray_menu || return 1
    choose_menu_entry 2 || return 1
    # The monitor waits one second, then closes both programs; its process ends once the icon is gone.
    wait_log "$LOGS/osd.log" '^[0-9]+ close$' 10 || return 1
    local delay_ms=$(((${EPOCHREALTIME/./} - ${MENU_CHOSEN_AT/./}) / 1000))
    log "    the OSD program was closed ${delay_ms} ms after the exit entry was chosen"
    [ "$delay_ms" -ge 950 ] && [ "$delay_ms" -le 4000 ] ||
        fail "the monitor closed its peers ${delay_ms} ms after the choice, not after about 1 s" || return 1
    wait_log "$LOGS/config.log" 'close wparam=0 lparam=0$' 5 || return 1
    wait_pid "$MONITOR_PID" 10 || fail "the exit entry did not end the monitor" || return 1
    w "$WT" wait-no-process TovikMon.exe 5000 >/dev/null || fail "a TovikMon process is left" || return 1
    w "$WT" wait-no-process OSD.exe 5000 >/dev/null || fail "OSD.exe kept running" || return 1
    w "$WT" wait-no-process Pravuleno.exe 5000 >/dev/null || fail "Pravuleno.exe kept running" || return 1
    wait_tray_icons 0 || return 1
    expect_counts stop=1 closes=1
}

case_tray_double_click_starts_config() {
    start_driver || fail "driver did not start" || return 1
    monitor_up || return 1
    wait_tray_icons 1 || return 1
    # A real double click: the shell sends WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP.
    click_tray_icon 1 2 || return 1
    w "$WT" wait-window "$CONFIG_TITLE" 10000 >/dev/null || fail "a double click did not start the configuration program" ||
        return 1
    if w "$WT" wait-class '#32768' 1000 >/dev/null 2>&1; then
        fail "a double click opened the menu" || return 1
    fi
    [ "$(w "$WT" count-processes Pravuleno.exe | tr -d '\r')" = 1 ] || fail "expected one Pravuleno.exe"
}

case_device_gone_stops_auto_switch() {
    # Profile 4 belongs to fgapp.exe and takes part in automatic switching (period 2 s).
    python3 "$ROOT/tests/e2e/make_reg.py" "$LOGS/settings.reg" --exe 4:1:fgapp.exe --assign 4:0:16:1:0x41 \
        --assign 0:0:0:1:0x42 || return 1
    import_reg "$LOGS/settings.reg" || fail "registry import failed" || return 1
    start_driver || fail "driver did not start" || return 1
    osd_up || return 1
    monitor_up || return 1
    wait_count set_key_map 1 || return 1
    wait_tray_icons 1 || return 1
    w "$KBD" inject 0xFFFD >/dev/null || fail "inject refused" || return 1
    # The icon goes first in the handler that also stops the timer, and no tick runs inside a handler.
    wait_tray_icons 0 || return 1
    (exec timeout 120 wine "$KIT_DIR/fgapp.exe") >>"$LOGS/fgapp.out" 2>&1 &
    wait_log "$LOGS/fgapp.log" 'foreground title=fgapp.exe set=1 is_front=1$' || return 1
    # A negative check bounded by a deadline: no switch within 2.5 periods.
    if w "$KBD" wait set_key_map 2 5000 >/dev/null 2>&1; then
        fail "the monitor switched profiles while the keyboard was gone" || return 1
    fi
    local current
    current=$(registry_profile_current)
    [ "$current" != 04 ] || fail "ProfileCurrent became 04 while the keyboard was gone" || return 1
    [ "$(lines_matching "$LOGS/osd.log" 'copydata')" = 0 ] || fail "a notice while the keyboard was gone" || return 1
    # Back: the timer restarts, and its first tick one period later switches to fgapp.exe's profile. The
    # deadline leaves a slow 2-core machine a whole period of slack; it is the restart that is checked.
    w "$KBD" inject 0xFFFE >/dev/null || fail "inject refused" || return 1
    w "$KBD" wait set_key_map 2 5000 >/dev/null 2>&1 ||
        fail "no switch within the period after the keyboard came back" || return 1
    w "$KBD" keymap >"$LOGS/keymap.txt" && expect_block "$LOGS/keymap.txt" keymap 4 0x10 || return 1
    current=$(registry_profile_current)
    [ "$current" = 04 ] || fail "ProfileCurrent in the registry is '$current', expected 04" || return 1
    wait_tray_icons 1
}

# ---- faults of the platform and of the programs around the monitor ------------------------------------
# The native fault scenarios (tests/reliability/, docs/reliability.md) where the effect is wine's: a real
# file system, real processes that vanish or hang, a real kill in the middle of a registry save.

# Profile switches with or without a notice (NOTICE), and a key on button 1 (press code 0x18) wherever a
# switch leads: profile 0 layer 0 gives B, profile 2 layer 0 gives A. Button 0 (0x15) of profile 0
# switches to profile 2 layer 0, button 0 of profile 2 back to profile 0 layer 0.
two_profile_settings() {
    local notice=$1
    python3 "$ROOT/tests/e2e/make_reg.py" "$LOGS/settings.reg" --switch "0:0:0:2:0:$notice" \
        --switch "2:0:0:0:0:$notice" --assign 0:0:1:1:0x42 --assign 2:0:1:1:0x41 || return 1
    import_reg "$LOGS/settings.reg" || fail "registry import failed"
}

# Presses button 0 and waits until the switch it makes is complete: key map upload number UPLOADS
# reached the driver, the monitor answers a sent message again (it does only once the handler that
# uploads and then saves is over) and the registry says PROFILE (two hex digits).
switch_and_expect() {
    local uploads=$1 profile=$2 limit=${3:-10000} current
    w "$KBD" inject 0x15 0x80000015 >/dev/null || fail "inject refused" || return 1
    w "$KBD" wait set_key_map "$uploads" "$limit" >/dev/null 2>&1 ||
        fail "the switch uploaded no key map (upload $uploads) within $limit ms" || return 1
    w "$WT" send "$MONITOR_TITLE" 1196 >/dev/null || fail "the monitor does not answer after the switch" || return 1
    current=$(registry_profile_current)
    [ "$current" = "$profile" ] || fail "ProfileCurrent in the registry is '$current', expected $profile"
}

# The observer's key events without scan codes and flags, joined by "|".
observed_keys() { observed_events | sed -E -n 's/^(key [A-Z_]+ vk=[0-9a-f]+) .*/\1/p' | tr '\n' '|'; }

# Waits until the observer has TOTAL key events and checks that the last two are a press of VK (two hex
# digits).
expect_key_press() {
    local vk=$1 total=$2 got
    poll 10 bash -c "[ \$(sed -E -n '/^[0-9]+ key /p' '$LOGS/input.log' | wc -l) -ge $total ]" ||
        fail "the observer saw $(observed_events | wc -l) of $total key events" || return 1
    got=$(observed_keys)
    [ "$(lines_matching "$LOGS/input.log" '^[0-9]+ key ')" = "$total" ] &&
        [[ "$got" == *"|key WM_KEYDOWN vk=$vk|key WM_KEYUP vk=$vk|" || "$got" == "key WM_KEYDOWN vk=$vk|key WM_KEYUP vk=$vk|" ]] ||
        fail "the observer saw '$got', expected a press of $vk as events $((total - 1)) and $total"
}

# Presses and releases button 1; its key (VK) must reach the observer as key events TOTAL-1 and TOTAL.
press_reaches_observer() {
    w "$KBD" inject 0x18 0x80000018 >/dev/null || fail "inject refused" || return 1
    expect_key_press "$1" "$2"
}

# ---- Strings.xml missing, empty, cut in the middle of a tag, 10 MB -----------------------------------
# The monitor starts with the broken file in place and switches profiles with a notice. The notice must
# be built from exactly what the native build's lookups give for the same bytes, and those must be what
# tests/reliability/ proves: nothing for a missing or empty file, a prefix of each text (or nothing) for a
# cut, the whole text for 10 MB.

# Writes the variant's file to FILE (removes it for "missing") and prints the rule for the texts of
# PROFILESET/PROFILE and OTHER/LAYER: "exact WORD|WORD", or "prefix WORD|WORD" (a prefix of each, or
# nothing).
strings_fault_file() {
    local variant=$1 file=$2
    case $variant in
    missing) rm -f "$file" && echo "exact |" ;;
    empty) : >"$file" && echo "exact |" ;;
    truncated)
        # The suite's own file cut inside the closing tag of PROFILE: "...<PROFILE>Profile</PROF".
        python3 - "$STRINGS" "$file" <<'EOF' && echo "prefix Profile|Layer"
import sys
data = open(sys.argv[1], "rb").read()
cut = data.index(b"</PROFILE>") + len(b"</PROF")
open(sys.argv[2], "wb").write(data[:cut])
EOF
        ;;
    huge)
        # 10 MB of elements before the texts, as in the native test: the file must be read whole.
        python3 - "$STRINGS" "$file" <<'EOF' && echo "exact Profile|Layer"
import sys
data = open(sys.argv[1], "rb").read()
head, rest = data.split(b"<STRINGS>", 1)
filler = b'<ITEM a="1">filler &amp; more filler text</ITEM>\n'
pad = b"<PAD>" + filler * (10 * 1024 * 1024 // len(filler) + 1) + b"</PAD>"
open(sys.argv[2], "wb").write(head + b"<STRINGS>" + pad + rest)
EOF
        ;;
    *) return 1 ;;
    esac
}

# One prefix, one driver, observer and OSD stand-in; per variant a fresh monitor started on the broken
# file, one switch with a notice (profile 0 -> 2, then back, in turn), the press after it, and WM_CLOSE.
case_strings_file_faults() {
    two_profile_settings 1 || return 1
    start_driver || fail "driver did not start" || return 1
    observer_up || return 1
    local variant rule i=0 uploads=0 profile vk want
    for variant in missing empty truncated huge; do
        log "    variant $variant"
        rule=$(strings_fault_file "$variant" "$APP_DIR/Strings.xml") || fail "cannot write the $variant file" ||
            return 1
        "$ROOT/build/native/tovikmon-sim" strings "$APP_DIR/Strings.xml" >"$LOGS/$variant.json" ||
            fail "tovikmon-sim strings failed on the $variant file" || return 1
        python3 - "$LOGS/$variant.json" "$rule" <<'EOF' ||
import json, sys
texts = json.load(open(sys.argv[1]))
kind, words = sys.argv[2].split(" ", 1)
want = words.split("|")
got = [texts["PROFILESET/PROFILE"], texts["OTHER/LAYER"]]
ok = got == want if kind == "exact" else all(w.startswith(g) for g, w in zip(got, want))
print(f"      {sys.argv[2]}: the lookups give {got!r}", file=sys.stderr)
sys.exit(not ok)
EOF
            fail "$variant: the native lookups give $(cat "$LOGS/$variant.json"), not $rule" || return 1
        # The monitor closes the OSD program when it exits; each variant starts its own.
        osd_up || return 1
        monitor_up || return 1
        uploads=$((uploads + 1))
        wait_count set_key_map $uploads || return 1
        if ((i % 2 == 0)); then profile=2 vk=41; else profile=0 vk=42; fi
        uploads=$((uploads + 1))
        switch_and_expect $uploads 0$profile || return 1
        poll 10 bash -c "[ \$(grep -c ' copydata ' '$LOGS/osd.log') -ge $((i + 1)) ]" ||
            fail "$variant: no notice reached the OSD program" || return 1
        want=$(expected_notice_hex --strings "$LOGS/$variant.json" $profile 0) || return 1
        [ "$(grep ' copydata ' "$LOGS/osd.log" | sed -n "$((i + 1))p" | sed -E 's/^[0-9]+ //')" = \
            "copydata wparam=0 dwData=0 cbData=1044 bytes=$want" ] ||
            fail "$variant: the OSD record differs from the notice of the native build's texts" || return 1
        w "$KBD" keymap >"$LOGS/keymap.txt" && expect_block "$LOGS/keymap.txt" keymap $profile 0x15 0x18 || return 1
        press_reaches_observer $vk $((2 * i + 2)) || return 1
        w "$WT" post "$MONITOR_TITLE" 0x0010 >/dev/null || fail "cannot post WM_CLOSE" || return 1
        wait_pid "$MONITOR_PID" 10 || fail "$variant: WM_CLOSE did not end the monitor" || return 1
        w "$WT" wait-no-process OSD.exe 5000 >/dev/null || fail "$variant: the OSD program was not closed" || return 1
        i=$((i + 1))
    done
    expect_counts opens=4 stop=4 closes=4
}

# ---- the OSD program missing or hanging ---------------------------------------------------------------

case_osd_program_missing() {
    rm -f "$APP_DIR/OSD.exe"
    two_profile_settings 1 || return 1
    start_driver || fail "driver did not start" || return 1
    observer_up || return 1
    monitor_up || return 1
    wait_count set_key_map 1 || return 1
    # The press of button 1 comes right behind the switch, while the monitor is still looking for the OSD
    # window (five starts of OSD.exe, 500 ms apart): it is handled after the switch, so it gives A.
    local started=$EPOCHREALTIME elapsed
    w "$KBD" inject 0x15 0x80000015 0x18 0x80000018 >/dev/null || fail "inject refused" || return 1
    wait_count set_key_map 2 || return 1
    elapsed=$(((${EPOCHREALTIME/./} - ${started/./}) / 1000))
    log "    the switch without an OSD program uploaded after ${elapsed} ms"
    # A lower bound only: the five waits for the window happened before the upload.
    [ "$elapsed" -ge 2500 ] || fail "the upload came ${elapsed} ms after the press, before five waits of 500 ms" ||
        return 1
    expect_key_press 41 2 || return 1
    w "$WT" send "$MONITOR_TITLE" 1196 >/dev/null || fail "the monitor does not answer" || return 1
    [ "$(registry_profile_current)" = 02 ] || fail "the switch was not saved" || return 1
    w "$KBD" keymap >"$LOGS/keymap.txt" && expect_block "$LOGS/keymap.txt" keymap 2 0x15 0x18 || return 1
    [ "$(w "$WT" count-processes OSD.exe | tr -d '\r')" = 0 ] || fail "an OSD.exe runs" || return 1
    w "$WT" post "$MONITOR_TITLE" 0x0010 >/dev/null || fail "cannot post WM_CLOSE" || return 1
    wait_pid "$MONITOR_PID" 10 || fail "WM_CLOSE did not end the monitor" || return 1
    expect_counts stop=1 closes=1
}

# The OSD stand-in hangs with its window up: first a window whose queue is never read ("nopump"), then,
# after that program is killed, one whose WM_COPYDATA handler never returns ("handler"). The notice must
# not take the monitor down with it: each switch is uploaded and saved, a press injected right behind the
# switch (while the monitor is busy with the notice) is handled after it, and WM_CLOSE still ends the
# monitor with the device stopped and closed.
hung_osd_switch() {
    local uploads=$1 profile=$2 vk=$3 keys=$4 started=$EPOCHREALTIME
    w "$KBD" inject 0x15 0x80000015 0x18 0x80000018 >/dev/null || fail "inject refused" || return 1
    wait_count set_key_map "$uploads" || return 1
    log "    $TOVIK_OSD_HANG: the switch uploaded $(((${EPOCHREALTIME/./} - ${started/./}) / 1000)) ms after the press"
    expect_key_press "$vk" "$keys" || return 1
    w "$WT" send "$MONITOR_TITLE" 1196 >/dev/null || fail "the monitor does not answer" || return 1
    [ "$(registry_profile_current)" = "$profile" ] || fail "the switch to $profile was not saved"
}

case_osd_program_hangs() {
    export TOVIK_OSD_HANG=nopump TOVIK_OSD_LIFETIME_MS=60000
    two_profile_settings 1 || return 1
    start_driver || fail "driver did not start" || return 1
    observer_up || return 1
    osd_up || return 1
    monitor_up || return 1
    wait_count set_key_map 1 || return 1
    hung_osd_switch 2 02 41 2 || return 1
    w "$KBD" keymap >"$LOGS/keymap.txt" && expect_block "$LOGS/keymap.txt" keymap 2 0x15 0x18 || return 1
    w taskkill /f /im OSD.exe >"$LOGS/taskkill.out" 2>&1 || fail "taskkill of OSD.exe failed" || return 1
    w "$WT" wait-no-window OSDMain 5000 >/dev/null || fail "the first OSD window is still there" || return 1
    TOVIK_OSD_HANG=handler
    osd_up || return 1
    hung_osd_switch 3 00 42 4 || return 1
    wait_log "$LOGS/osd.log" 'copydata-hang cbData=1044$' || return 1
    [ "$(lines_matching "$LOGS/osd.log" ' copydata ')" = 0 ] || fail "a hung OSD answered a notice" || return 1
    w "$KBD" keymap >"$LOGS/keymap.txt" && expect_block "$LOGS/keymap.txt" keymap 0 0x15 0x18 || return 1
    w "$WT" post "$MONITOR_TITLE" 0x0010 >/dev/null || fail "cannot post WM_CLOSE" || return 1
    wait_pid "$MONITOR_PID" 10 || fail "WM_CLOSE did not end the monitor" || return 1
    expect_counts stop=1 closes=1
}

# ---- the configuration program's window gone ----------------------------------------------------------

# The configuration program announces its window and is then killed from the wine server's side (as
# Task Manager's "End task" would): the monitor keeps the handle of a window that is gone. The switch
# after it posts to no window but still uploads and saves, the press after it reaches the application,
# and WM_CLOSE (which the monitor passes on to the announced handle) still ends the monitor with the
# device stopped and closed.
case_config_program_killed() {
    two_profile_settings 0 || return 1
    start_driver || fail "driver did not start" || return 1
    observer_up || return 1
    config_up || return 1
    monitor_up || return 1
    wait_count set_key_map 1 || return 1
    w "$WT" post "$CONFIG_TITLE" 0x8001 >/dev/null || fail "cannot ask the stand-in to announce itself" || return 1
    wait_log "$LOGS/config.log" '^[0-9]+ hello returned=0 status_before_return=1$' || return 1
    w taskkill /f /im Pravuleno.exe >"$LOGS/taskkill.out" 2>&1 || fail "taskkill failed: $(tr -d '\r' <"$LOGS/taskkill.out")" ||
        return 1
    w "$WT" wait-no-process Pravuleno.exe 5000 >/dev/null || fail "Pravuleno.exe is still running" || return 1
    w "$WT" wait-no-window "$CONFIG_TITLE" 5000 >/dev/null || fail "the configuration window is still there" || return 1
    switch_and_expect 2 02 || return 1
    press_reaches_observer 41 2 || return 1
    [ "$(lines_matching "$LOGS/config.log" 'reload_settings')" = 0 ] || fail "a dead program logged a reload" || return 1
    w "$WT" post "$MONITOR_TITLE" 0x0010 >/dev/null || fail "cannot post WM_CLOSE" || return 1
    wait_pid "$MONITOR_PID" 10 || fail "WM_CLOSE did not end the monitor" || return 1
    w "$WT" wait-no-process TovikMon.exe 5000 >/dev/null || fail "a TovikMon process is left" || return 1
    expect_counts stop=1 closes=1 set_parameters=1
}

# ---- the monitor killed in the middle of a save -------------------------------------------------------
# A profile switch saves the whole table (3,379 values; about 130 ms under wine). Before it, the registry
# holds only the few values below, so the save creates nearly every value, and three values it rewrites
# at another size (ProfileCurrent stored as 4 bytes, a button of 1,600 bytes, a 2-byte Name). wintool
# polls the value count of Profile4 (written from about 40 % of the save on) without pause and
# terminates TovikMon.exe the moment it sees the first value there. Whatever that moment, every value of
# the registry export must be in its old or its new state, and the restarted monitor must load what it
# finds and work: in either state, button 0 switches to profile 2 layer 1 and button 1 gives A.

KILL_COMMON=(--switch 0:0:0:2:1:0 --switch 2:0:0:2:1:0 --switch 2:1:0:2:1:0 --assign 0:0:1:1:0x41
    --assign 2:0:1:1:0x41 --assign 2:1:1:1:0x41 --raw 9:Layer2Button109:pattern1600 --raw 5:Name:4100)

case_monitor_killed_during_save() {
    # The new state (5 MB of text) is written while wine works.
    python3 "$ROOT/tests/e2e/make_reg.py" "$LOGS/new.reg" --full --current 2 --keymap 2:1 "${KILL_COMMON[@]}" &
    local full=$!
    python3 "$ROOT/tests/e2e/make_reg.py" "$LOGS/old.reg" "${KILL_COMMON[@]}" --raw main:ProfileCurrent:00000000 ||
        return 1
    import_reg "$LOGS/old.reg" || fail "registry import failed" || return 1
    start_driver || fail "driver did not start" || return 1
    observer_up || return 1
    monitor_up || return 1
    wait_count set_key_map 1 || return 1
    local key='Software\Norvane\PresselM7Q'
    w reg export "HKCU\\$key" "$(winpath "$LOGS/before.reg")" /y >/dev/null 2>&1 || fail "reg export failed" || return 1
    (w "$WT" kill-when-values "$key\\Profile4" 1 TovikMon.exe 15000 >"$LOGS/kill.txt" 2>&1) &
    local killer=$!
    wait_log "$LOGS/kill.txt" '^polling' || return 1
    w "$KBD" inject 0x15 >/dev/null || fail "inject refused" || return 1
    wait "$killer" || fail "the kill did not happen: $(tr -d '\r' <"$LOGS/kill.txt")" || return 1
    wait_pid "$MONITOR_PID" 10 || fail "the killed monitor's process is still there" || return 1
    log "    killed: $(grep values_seen "$LOGS/kill.txt" | tr -d '\r')"
    w reg export "HKCU\\$key" "$(winpath "$LOGS/after-kill.reg")" /y >/dev/null 2>&1 || fail "reg export failed" || return 1
    # Restarted on what the kill left: it loads, uploads, and a press reaches the application.
    local uploads
    uploads=$(w "$KBD" counts | tr -d '\r' | sed -n 's/^set_key_map=//p')
    monitor_up || return 1
    wait_count set_key_map $((uploads + 1)) || return 1
    expect_counts opens=2 || return 1
    press_reaches_observer 41 2 || return 1
    # Button 0 switches to profile 2 layer 1 from either state; the complete save leaves the new state.
    switch_and_expect $((uploads + 2)) 02 || return 1
    w "$KBD" keymap >"$LOGS/keymap.txt" && expect_block "$LOGS/keymap.txt" keymap 2 0x15 0x18 || return 1
    w reg export "HKCU\\$key" "$(winpath "$LOGS/after-save.reg")" /y >/dev/null 2>&1 || fail "reg export failed" || return 1
    wait "$full" || fail "make_reg.py --full failed" || return 1
    # The three exports: as loaded (the old state exactly: loading writes no value), after the kill
    # (every value old or new), after the complete save (the new state exactly).
    python3 "$ROOT/tests/e2e/check_save_states.py" "$LOGS/old.reg" "$LOGS/new.reg" --exact-old "$LOGS/before.reg" \
        --either "$LOGS/after-kill.reg" --exact-new "$LOGS/after-save.reg" >"$LOGS/check.txt"
    local result=$?
    log "    $(grep '^after-kill' "$LOGS/check.txt" || true)"
    [ $result = 0 ] || fail "registry states: $(tr '\n' ' ' <"$LOGS/check.txt")"
}

# ---- what a user would hit on a real machine ---------------------------------------------------------

# Starts a copy of the foreground stand-in as EXE from the program folder, with the window class CLASS
# and the hang mode HANG ("" or "command"), and waits for its window.
fgapp_up() {
    local exe=$1 class=$2 hang=$3
    cp "$KIT_DIR/fgapp.exe" "$APP_DIR/$exe"
    (cd "$APP_DIR" && TOVIK_FG_CLASS="$class" TOVIK_FG_HANG="$hang" exec timeout 120 wine "$APP_WIN_DIR\\$exe") \
        >>"$LOGS/fgapp.out" 2>&1 &
    w "$WT" wait-window "$exe" 10000 >/dev/null || fail "the window of $exe did not appear"
}

# Waits until the observer has seen at least COUNT key-downs of VK (hex, lower case).
wait_key_downs() {
    local vk=$1 count=$2
    poll 10 bash -c "[ \$(grep -Ec '^[0-9]+ key WM_KEYDOWN vk=$vk ' '$LOGS/input.log') -ge $count ]" ||
        fail "the observer saw fewer than $count key-downs of $vk"
}

# Waits until the observer's key events of VK stop growing for 1.5 s (a repeat would add one every
# 100 ms), at most LIMIT seconds; prints the count.
settled_count() {
    local vk=$1 limit=${2:-10} count last=-1 stable=0 i
    for ((i = 0; i < limit * 10; ++i)); do
        count=$(observed_events | grep -c "^key WM_KEY[A-Z]* vk=$vk " || true)
        if [ "$count" = "$last" ]; then
            stable=$((stable + 1))
            [ $stable -ge 15 ] && break
        else
            stable=0
            last=$count
        fi
        sleep 0.1
    done
    printf '%s\n' "$count"
}

# A held volume key repeats (a tap at once, then every 100 ms from 500 ms on) until its release; a held
# macro replays until its release. When no release can come any more, both must end: the keyboard
# unplugged (0xFFFD) under the volume key, the session locked (the device is closed) under the macro.
# Without that the volume climbed to maximum and the macro typed on behind the lock screen.
case_held_repeats_end_when_no_release_can_come() {
    python3 "$ROOT/tests/e2e/make_reg.py" "$LOGS/settings.reg" --assign 0:0:0:0x25 --assign 0:0:1:1:0x42 \
        --macro 0:0:2:1:0:0x41/0,0x41/1 || return 1
    import_reg "$LOGS/settings.reg" || fail "registry import failed" || return 1
    start_driver || fail "driver did not start" || return 1
    observer_up || return 1
    config_up || return 1
    monitor_up || return 1
    wait_count set_key_map 1 || return 1

    # Volume up held: wait for the repeats, then unplug. The monitor has handled the unplug once it
    # closed the configuration program.
    w "$KBD" inject 0x15 >/dev/null || fail "inject refused" || return 1
    wait_key_downs af 3 || return 1
    w "$KBD" inject 0xFFFD >/dev/null || fail "inject refused" || return 1
    wait_log "$LOGS/config.log" 'close wparam=0 lparam=0$' || return 1
    local taps
    taps=$(settled_count af) || return 1
    log "    volume up: $taps key events, then none"
    [ "$(settled_count af 3)" = "$taps" ] || fail "the volume key went on repeating after the unplug" || return 1
    # Back again, the keyboard works: button 1 gives B.
    w "$KBD" inject 0xFFFE >/dev/null || fail "inject refused" || return 1
    local before
    before=$(observed_events | grep -c '^key ' || true)
    press_reaches_observer 42 $((before + 2)) || return 1

    # The macro held: wait for its replays, then lock the session (WM_WTSSESSION_CHANGE 0x2B1,
    # WTS_SESSION_LOCK 7), which closes the device.
    w "$KBD" inject 0x20 >/dev/null || fail "inject refused" || return 1
    wait_key_downs 41 3 || return 1
    w "$WT" post "$MONITOR_TITLE" 0x2B1 7 1 >/dev/null || fail "cannot post the lock" || return 1
    wait_count closes 1 || return 1
    taps=$(settled_count 41) || return 1
    log "    held macro: $taps key events of A, then none"
    [ "$(settled_count 41 3)" = "$taps" ] || fail "the held macro went on after the lock" || return 1
    [ $((taps % 2)) = 0 ] || fail "the last play of the macro did not end with its release" || return 1
    # Unlocked (WTS_SESSION_UNLOCK 8), the device is open again and button 1 still gives B.
    w "$WT" post "$MONITOR_TITLE" 0x2B1 8 1 >/dev/null || fail "cannot post the unlock" || return 1
    wait_count opens 2 || return 1
    before=$(observed_events | grep -c '^key ' || true)
    press_reaches_observer 42 $((before + 2))
}

# Other programs hang with their window up: the media player the monitor commands (Winamp, WM_COMMAND),
# then the configuration program, which announces itself and hangs before the answer. A plain
# SendMessageW never returned: no button was handled any more. Each send now gives up after its time-out
# (1 s), and a button pressed behind it is handled.
case_hung_player_and_config_program() {
    python3 "$ROOT/tests/e2e/make_reg.py" "$LOGS/settings.reg" --assign 0:0:0:0x20 --assign 0:0:1:1:0x42 \
        --raw main:MediaOption:03 || return 1
    import_reg "$LOGS/settings.reg" || fail "registry import failed" || return 1
    start_driver || fail "driver did not start" || return 1
    observer_up || return 1
    config_up || return 1
    fgapp_up winamp.exe "Winamp v1.x" command || return 1
    monitor_up || return 1
    wait_count set_key_map 1 || return 1

    local started=$EPOCHREALTIME
    w "$KBD" inject 0x15 0x80000015 0x18 0x80000018 >/dev/null || fail "inject refused" || return 1
    wait_log "$LOGS/fgapp.log" 'command-hang msg=0x111 wparam=40045$' || return 1
    expect_key_press 42 2 || return 1
    log "    hung player: B arrived $(((${EPOCHREALTIME/./} - ${started/./}) / 1000)) ms after the press of play"

    started=$EPOCHREALTIME
    w "$WT" post "$CONFIG_TITLE" 0x8005 >/dev/null || fail "cannot ask the stand-in to hang" || return 1
    wait_log "$LOGS/config.log" 'hello posted=1, hanging$' || return 1
    w "$KBD" inject 0x18 0x80000018 >/dev/null || fail "inject refused" || return 1
    expect_key_press 42 4 || return 1
    log "    hung configuration program: B arrived $(((${EPOCHREALTIME/./} - ${started/./}) / 1000)) ms after the hello"
    [ "$(lines_matching "$LOGS/config.log" 'config_status')" = 0 ] || fail "a hung program took the answer" || return 1

    # And the monitor still ends on WM_CLOSE, with the device stopped and closed.
    w "$WT" post "$MONITOR_TITLE" 0x0010 >/dev/null || fail "cannot post WM_CLOSE" || return 1
    wait_pid "$MONITOR_PID" 10 || fail "WM_CLOSE did not end the monitor" || return 1
    expect_counts stop=1 closes=1
}

# The mail key on Windows 8 and later starts the program of the mailto command. Registered without a
# leading quote, with blanks in its folder and a quoted argument after it, it was started as
# ":\Program Files\TovikMon\mailer.exe " (first character cut off, a blank kept) and nothing came up.
case_mail_command_without_leading_quote() {
    python3 "$ROOT/tests/e2e/make_reg.py" "$LOGS/settings.reg" --assign 0:0:0:0x35 || return 1
    import_reg "$LOGS/settings.reg" || fail "registry import failed" || return 1
    cp "$KIT_DIR/fgapp.exe" "$APP_DIR/mailer.exe"
    w reg add 'HKCU\Software\Wine\AppDefaults\TovikMon.exe' /v Version /d win10 /f >/dev/null 2>&1 ||
        fail "cannot make the monitor see Windows 10" || return 1
    w reg add 'HKCR\mailto\shell\open\command' /ve /d "$APP_WIN_DIR\\mailer.exe \"%1\"" /f >/dev/null 2>&1 ||
        fail "cannot register the mail program" || return 1
    start_driver || fail "driver did not start" || return 1
    monitor_up || return 1
    wait_count start 1 || return 1
    w "$KBD" inject 0x15 0x80000015 >/dev/null || fail "inject refused" || return 1
    w "$WT" wait-window mailer.exe 10000 >/dev/null || fail "the mail program did not start" || return 1
    wait_log "$LOGS/fgapp.log" 'foreground title=mailer.exe ' || return 1
    [ "$(w "$WT" count-processes mailer.exe | tr -d '\r')" = 1 ] || fail "expected one mailer.exe process"
}

ALL_CASES=(
    window_appears
    second_instance_exits
    config_hello_gets_status_before_return
    message_1196_returns_zero
    close_ends_and_restarts
    driver_opened_at_start
    keymap_after_load
    press_reaches_application
    late_driver_device_change
    device_gone_closes_config
    shutdown_closes_device_and_peers
    profile_switch_notice
    actions_reach_observer
    mouse_wheel_and_x_buttons
    launch_starts_program
    auto_switch_to_foreground_program
    strings_windows_1252
    strings_shift_jis
    tray_icon_follows_device
    tray_icon_back_after_shell_restart
    tray_icon_absent_without_driver
    tray_menu_starts_config
    tray_menu_exit_closes_peers
    tray_double_click_starts_config
    device_gone_stops_auto_switch
    strings_file_faults
    osd_program_missing
    osd_program_hangs
    config_program_killed
    monitor_killed_during_save
    held_repeats_end_when_no_release_can_come
    hung_player_and_config_program
    mail_command_without_leading_quote
)

# ---- run ----------------------------------------------------------------------------------------------

main() {
    local cases=("$@") passed=0 failed=0 name started
    [ ${#cases[@]} -gt 0 ] || cases=("${ALL_CASES[@]}")
    for name in "${cases[@]}"; do
        if ! declare -F "case_$name" >/dev/null; then
            log "unknown case $name"
            exit 2
        fi
    done
    kit_ready || exit 1
    mkdir -p "$E2E_DIR"
    start_xvfb || exit 1
    log "e2e: preparing the template prefix (display $DISPLAY)"
    make_template_prefix "$TEMPLATE" || {
        log "e2e: cannot prepare the wine prefix"
        exit 1
    }
    for name in "${cases[@]}"; do
        FAILURE=""
        started=$SECONDS
        if begin_case "$name" && "case_$name"; then
            end_case "$name" 0
            passed=$((passed + 1))
            printf 'PASS %s (%ds)\n' "$name" $((SECONDS - started))
        else
            end_case "$name" 1
            failed=$((failed + 1))
            printf 'FAIL %s (%ds): %s; logs in build/e2e-artifacts/%s\n' "$name" $((SECONDS - started)) \
                "${FAILURE:-setup failed}" "$name"
        fi
    done
    rm -rf "$TEMPLATE"
    printf 'e2e: %d passed, %d failed\n' "$passed" "$failed"
    [ "$failed" -eq 0 ]
}

main "$@"
