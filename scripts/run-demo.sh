#!/usr/bin/env bash
# Runs TovikMon.exe under wine on a virtual display, with the stand-in keyboard driver, the OSD and
# configuration-program stand-ins and the input observer, in a wine prefix of its own under build/demo,
# and prints what the monitor does as it happens (scripts/demo_watch.py): injected input, launched
# programs, OSD notices, messages to the configuration program, registry writes and key maps sent.
#
# With a terminal on standard input it offers a prompt (type `help`); without one it plays a short
# scripted tour of the demonstration profiles (examples/profiles/demo_profiles.reg) and exits 0, or
# non-zero when the monitor did not start.
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=tests/e2e/lib.sh
source "$ROOT/tests/e2e/lib.sh"

DEMO_DIR="$ROOT/build/demo"
TEMPLATE="$DEMO_DIR/template"
PREFIX="$DEMO_DIR/prefix"
LOGS="$DEMO_DIR/logs"
STRINGS=""
for f in "$ROOT/examples/strings/Strings.xml" "$ROOT/examples/strings/Strings.utf8.xml" "$ROOT/tests/e2e/Strings.xml"; do
    if [ -f "$f" ]; then
        STRINGS=$f
        break
    fi
done
PROFILES="$ROOT/examples/profiles/demo_profiles.reg"
LIFETIME=86400
KBD="$KIT_DIR/kbdctl.exe"
WT="$KIT_DIR/wintool.exe"
WM_HOTKEY=0x0312
SWITCH_HOTKEY_ID=36873 # app::kSwitchHotKeyId in src/app/messages.h

# Press codes of the default keyboard edition (Language 0), generated from src/device/button_codes.h.
mapfile -t PRESS_CODES < <(python3 - "$ROOT/src/device/button_codes.h" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
first = text.split("ButtonCodeTable{", 2)[1].split("}", 1)[0]
for code in re.findall(r"0x[0-9A-Fa-f]+", re.sub(r"//[^\n]*", "", first)):
    print(code)
PY
)
[ ${#PRESS_CODES[@]} -eq 110 ] || echo "run: read ${#PRESS_CODES[@]} button codes from button_codes.h (expected 110)" >&2

WATCH_PID=""
FG_PIDS=()
cleanup() {
    trap - EXIT INT TERM
    if [ -n "$WATCH_PID" ]; then
        touch "$LOGS/watch.stop"
        wait_pid "$WATCH_PID" 10 || kill "$WATCH_PID" 2>/dev/null
    fi
    teardown_prefix
    stop_xvfb
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { printf '%s\n' "$*"; }

# ---- the actions (shared by the prompt and the tour) --------------------------------------------------

press_code() {
    local n=$1
    if ! [[ "$n" =~ ^[0-9]+$ ]] || [ "$n" -ge ${#PRESS_CODES[@]} ] || [ "${PRESS_CODES[$n]}" = 0x00 ]; then
        echo "run: no button $n on this keyboard edition (0-103)" >&2
        return 1
    fi
    printf '%s' "${PRESS_CODES[$n]}"
}

# Queues event codes in the stand-in driver; one retry, since a call can fail while another wine
# program talks to the driver at the same moment.
inject() {
    local said
    said=$(w "$KBD" inject "$@" 2>&1) && return 0
    sleep 0.2
    said=$(w "$KBD" inject "$@" 2>&1) && return 0
    echo "run: the driver did not take the codes $* ($(printf '%s' "$said" | tr -d '\r' | tr '\n' ' '))" >&2
    return 1
}

do_press() {
    local code
    code=$(press_code "$1") || return 1
    say "> press $1 (code $code)"
    inject "$code"
}

do_release() {
    local code
    code=$(press_code "$1") || return 1
    say "> release $1 (code $(printf '0x%X' $((code | 0x80000000))))"
    inject "$(printf '0x%X' $((code | 0x80000000)))"
}

do_hold() {
    local code ms=${2:-1000}
    code=$(press_code "$1") || return 1
    [[ "$ms" =~ ^[0-9]+$ ]] || { echo "run: hold N MS" >&2; return 1; }
    say "> hold $1 for $ms ms"
    inject "$code"
    sleep "$(awk "BEGIN { print $ms / 1000 }")"
    inject "$(printf '0x%X' $((code | 0x80000000)))"
}

do_click() { do_press "$1" && sleep 0.1 && do_release "$1"; }

do_unplug() {
    say "> unplug (the keyboard refuses opens; event 0xFFFD)"
    w "$KBD" present 0 >/dev/null
    inject 0xFFFD
}

do_replug() {
    say "> replug (event 0xFFFE)"
    w "$KBD" present 1 >/dev/null
    inject 0xFFFE
}

# Shift+Esc through the X server into wine, so that RegisterHotKey's hot key fires; if xdotool is
# missing the message it would produce (WM_HOTKEY) is posted to the monitor's window instead.
do_hotkey() {
    if command -v xdotool >/dev/null 2>&1; then
        say "> hotkey (Shift+Esc through the X server)"
        xdotool key --clearmodifiers shift+Escape 2>/dev/null && return 0
    fi
    say "> hotkey (WM_HOTKEY posted to the monitor's window)"
    w "$WT" post "$MONITOR_TITLE" $WM_HOTKEY $SWITCH_HOTKEY_ID >/dev/null
}

do_foreground() {
    local name=${1:-fgapp.exe}
    [[ "$name" == *.exe ]] || name="$name.exe"
    [[ "$name" =~ ^[A-Za-z0-9_.-]+$ ]] || { echo "run: foreground NAME (letters, digits, . _ -)" >&2; return 1; }
    say "> foreground $name"
    local dir="$PREFIX/drive_c/fgapps"
    mkdir -p "$dir"
    if [ "$(w "$WT" count-windows "$name" 2>/dev/null | tr -d '\r')" != 0 ]; then
        # Already running: close it and start it again, so that its window comes to the front.
        w "$WT" post "$name" 0x0010 >/dev/null
        w "$WT" wait-no-window "$name" 5000 >/dev/null
    fi
    cp "$KIT_DIR/fgapp.exe" "$dir/$name"
    (cd "$dir" && exec timeout "$LIFETIME" wine "C:\\fgapps\\$name") >>"$LOGS/fgapp.out" 2>&1 &
    FG_PIDS+=($!)
    w "$WT" wait-window "$name" 10000 >/dev/null || echo "run: the window of $name did not appear" >&2
}

usage() {
    cat <<'HELP'
  press N          press button N (0-103, default edition: 0 is the key with press code 0x15)
  release N        release button N
  click N          press and release button N
  hold N MS        press button N, keep it down MS milliseconds, release it
  unplug           pull the keyboard out (opens refused, event 0xFFFD)
  replug           plug it back (event 0xFFFE)
  hotkey           Shift+Esc, the monitor's profile-switch hot key
  foreground NAME  start the stand-in application under the file name NAME (say fgapp.exe) in front
  counts           the driver's counters
  help             this list
  quit             stop everything
The demonstration profiles: Office (0: F1, 1: copy, 2: paste, 6: macro typing "kind regards" twice,
7: launch notepad, 8: layer 2, 9: profile Game), Game (0-3: W A S D, 4: rapid fire while held,
5: auto-run toggle, 6: Ctrl+1 three times, 8: layer 3, 9: profile Office; switched in for fgapp.exe),
Media (0-7 media keys, 9: back to Office).
HELP
}

# ---- start --------------------------------------------------------------------------------------------

require_programs wine wineserver wineboot Xvfb timeout || exit 1
kit_ready || exit 1
mkdir -p "$DEMO_DIR"
rm -rf "$LOGS"
mkdir -p "$LOGS"
start_xvfb || exit 1
if [ ! -d "$TEMPLATE" ]; then
    echo "run: preparing a wine prefix (once; about half a minute)"
    make_template_prefix "$TEMPLATE" || {
        echo "run: cannot prepare the wine prefix" >&2
        exit 1
    }
fi
setup_prefix "$TEMPLATE" "$PREFIX" "$STRINGS" || exit 1
export TOVIK_OSD_LOG TOVIK_CONFIG_LOG TOVIK_INPUT_LOG TOVIK_FG_LOG
TOVIK_OSD_LOG="$(winpath "$LOGS/osd.log")"
TOVIK_CONFIG_LOG="$(winpath "$LOGS/config.log")"
TOVIK_INPUT_LOG="$(winpath "$LOGS/input.log")"
TOVIK_FG_LOG="$(winpath "$LOGS/fgapp.log")"
CONFIG_TITLE=$(python3 - "$STRINGS" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
text = data[2:].decode("utf-16-le") if data[:2] == b"\xff\xfe" else data.decode("utf-8-sig")
m = re.search(r"<MAIN.*?<NAME>(.*?)</NAME>", text, re.S)
print(m.group(1) if m else "Pravuleno")
PY
)

if [ -f "$PROFILES" ]; then
    import_reg "$PROFILES" || echo "run: could not import $PROFILES" >&2
fi
start_driver || {
    echo "run: the stand-in keyboard driver did not start" >&2
    exit 1
}
(exec timeout "$LIFETIME" wine "$KIT_DIR/inputlog.exe") >>"$LOGS/inputlog.out" 2>&1 &
(cd "$APP_DIR" && exec timeout "$LIFETIME" wine "$APP_WIN_DIR\\OSD.exe") >>"$LOGS/osd.out" 2>&1 &
(cd "$APP_DIR" && exec timeout "$LIFETIME" wine "$APP_WIN_DIR\\Pravuleno.exe") >>"$LOGS/pravuleno.out" 2>&1 &
w "$WT" wait-window TovikInputLog 10000 >/dev/null || echo "run: input observer not ready" >&2
w "$WT" wait-window OSDMain 10000 >/dev/null || echo "run: OSD stand-in not ready" >&2
w "$WT" wait-window "$CONFIG_TITLE" 10000 >/dev/null || echo "run: configuration stand-in not ready" >&2

python3 -u "$ROOT/scripts/demo_watch.py" "$LOGS" "$KIT_DIR" &
WATCH_PID=$!

(cd "$APP_DIR" && exec timeout "$LIFETIME" wine "$APP_WIN_DIR\\TovikMon.exe") >>"$LOGS/tovikmon.out" 2>&1 &
MONITOR_PID=$!
if ! wait_monitor_window 15000; then
    echo "run: the monitor's window did not appear; output in $LOGS/tovikmon.out" >&2
    exit 1
fi
w "$KBD" wait start 1 5000 >/dev/null 2>&1 || echo "run: the monitor did not open the keyboard" >&2
w "$KBD" wait set_key_map 1 5000 >/dev/null 2>&1 || echo "run: no key map reached the keyboard" >&2

cat <<EOF
TovikMon is running under wine on display $DISPLAY (Xvfb).
  program    $APP_DIR/TovikMon.exe
  prefix     $PREFIX
  profiles   $PROFILES
  logs       $LOGS
Lines below starting with input/osd/config/launched/registry/keymap/driver are what the monitor did.
EOF

monitor_alive() {
    kill -0 "$MONITOR_PID" 2>/dev/null || {
        echo "run: the monitor ended; output in $LOGS/tovikmon.out" >&2
        return 1
    }
}

# ---- with a terminal: the prompt ----------------------------------------------------------------------

if [ -t 0 ]; then
    usage
    while true; do
        sleep 0.3 # let the watcher print what the last command caused before the prompt comes back
        read -r -e -p "tovikmon> " cmd a1 a2 _ || break
        [ -n "${cmd:-}" ] && history -s "$cmd ${a1:-} ${a2:-}"
        case "${cmd:-}" in
        "") ;;
        press) do_press "${a1:-}" ;;
        release) do_release "${a1:-}" ;;
        click) do_click "${a1:-}" ;;
        hold) do_hold "${a1:-}" "${a2:-1000}" ;;
        unplug) do_unplug ;;
        replug) do_replug ;;
        hotkey) do_hotkey ;;
        foreground | fg) do_foreground "${a1:-fgapp.exe}" ;;
        counts) w "$KBD" counts | tr -d '\r' | tr '\n' ' ' && echo ;;
        help | "?") usage ;;
        quit | exit | q) break ;;
        *) echo "run: unknown command $cmd (type help)" ;;
        esac
        monitor_alive || exit 0
    done
    echo "run: stopping"
    exit 0
fi

# ---- without a terminal: the scripted tour ------------------------------------------------------------

# Waits up to SECONDS for a line matching the extended regular expression in a log file.
wait_line() { poll "$3" grep -Eq "$2" "$1" 2>/dev/null; }
count_lines() { grep -Ec "$2" "$1" 2>/dev/null || true; }
at_least() { [ "$(count_lines "$1" "$2")" -ge "$3" ]; }
step() {
    sleep 0.6
    printf '\n== %s\n' "$*"
}

step "Office profile, button 0 (F1): one decoded press through the driver"
do_click 0
wait_line "$LOGS/input.log" 'key WM_KEYUP' 5 || echo "run: no injected key seen" >&2

step "Office profile, button 1 (copy): a shortcut"
before=$(count_lines "$LOGS/input.log" ' key ')
do_click 1
poll 5 at_least "$LOGS/input.log" ' key ' $((before + 4))

step "Office profile, button 9: switch to profile Game with a notice"
do_click 9
wait_line "$LOGS/osd.log" 'copydata' 5 || echo "run: no OSD notice seen" >&2
wait_line "$LOGS/config.log" 'reload_settings' 5 || echo "run: the configuration program was not told" >&2
w "$KBD" wait set_key_map 2 5000 >/dev/null 2>&1 || echo "run: no new key map" >&2

step "Game profile, button 6: a macro (Ctrl+1, three plays) with the time between its steps"
before=$(count_lines "$LOGS/input.log" ' key ')
do_click 6
poll 8 at_least "$LOGS/input.log" ' key ' $((before + 12))

step "Game profile, button 4 held for 700 ms: a macro repeated while the button is down"
do_hold 4 700
sleep 0.5

step "Game profile, button 9: back to Office"
before=$(count_lines "$LOGS/osd.log" 'copydata')
do_click 9
poll 5 at_least "$LOGS/osd.log" 'copydata' $((before + 1))

step "The stand-in application fgapp.exe comes to the front: automatic switch to Game"
do_foreground fgapp.exe
w "$KBD" wait set_key_map 4 5000 >/dev/null 2>&1

step "Unplug and plug in again"
do_unplug
sleep 1
do_replug
sleep 1.5

monitor_alive || exit 1
printf '\n'
echo "driver: $(w "$KBD" counts | tr -d '\r' | tr '\n' ' ')"
echo "run: tour done, stopping"
exit 0
