#!/usr/bin/env bash
# Runs TovikMon.exe under wine on a virtual display, with the stand-in keyboard driver, the OSD and
# configuration-program stand-ins and the input observer, in a wine prefix of its own under build/demo.
#
# With a terminal on standard input it keeps running until Enter is pressed; without one it makes a
# short check (the monitor's window is up and the driver was opened), presses one button through the
# stand-in driver, shows what reached the system and exits 0.
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=tests/e2e/lib.sh
source "$ROOT/tests/e2e/lib.sh"

DEMO_DIR="$ROOT/build/demo"
TEMPLATE="$DEMO_DIR/template"
PREFIX="$DEMO_DIR/prefix"
LOGS="$DEMO_DIR/logs"
STRINGS="$ROOT/examples/strings/Strings.xml"
[ -f "$STRINGS" ] || STRINGS="$ROOT/tests/e2e/Strings.xml"
PROFILES="$ROOT/examples/profiles/demo_profiles.reg"

cleanup() {
    teardown_prefix
    stop_xvfb
}
trap cleanup EXIT
trap 'exit 130' INT TERM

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
export TOVIK_OSD_LOG TOVIK_CONFIG_LOG TOVIK_INPUT_LOG
TOVIK_OSD_LOG="$(winpath "$LOGS/osd.log")"
TOVIK_CONFIG_LOG="$(winpath "$LOGS/config.log")"
TOVIK_INPUT_LOG="$(winpath "$LOGS/input.log")"

if [ -f "$PROFILES" ]; then
    import_reg "$PROFILES" || echo "run: could not import $PROFILES" >&2
fi
start_driver || {
    echo "run: the stand-in keyboard driver did not start" >&2
    exit 1
}
(exec timeout 3600 wine "$KIT_DIR/inputlog.exe") >>"$LOGS/inputlog.out" 2>&1 &
w "$KIT_DIR/wintool.exe" wait-window TovikInputLog 10000 >/dev/null || echo "run: input observer not ready" >&2
(cd "$APP_DIR" && exec timeout 3600 wine "$APP_WIN_DIR\\TovikMon.exe") >>"$LOGS/tovikmon.out" 2>&1 &
MONITOR_PID=$!
if ! wait_monitor_window 15000; then
    echo "run: the monitor's window did not appear; output in $LOGS/tovikmon.out" >&2
    exit 1
fi
w "$KIT_DIR/kbdctl.exe" wait start 1 5000 >/dev/null 2>&1 || echo "run: the monitor did not open the keyboard" >&2

cat <<EOF
TovikMon is running under wine on display $DISPLAY (Xvfb).
  program    $APP_DIR/TovikMon.exe
  prefix     $PREFIX
  logs       $LOGS (input.log: keys and clicks the monitor injected; osd.log, config.log: the stand-ins)
  keyboard   WINEPREFIX=$PREFIX wine $KIT_DIR/kbdctl.exe inject 0x15     (press of button 0)
             WINEPREFIX=$PREFIX wine $KIT_DIR/kbdctl.exe counts | keymap
EOF

if [ -t 0 ]; then
    echo "Press Enter to stop it (everything started here ends with it)."
    read -r _
    exit 0
fi

# No terminal: one button press and release through the driver, then what the system saw.
w "$KIT_DIR/kbdctl.exe" inject 0x15 0x80000015 >/dev/null
w "$KIT_DIR/kbdctl.exe" wait read_event 2 5000 >/dev/null 2>&1
echo "driver: $(w "$KIT_DIR/kbdctl.exe" counts | tr -d '\r' | tr '\n' ' ')"
poll 3 grep -q ' key ' "$LOGS/input.log" 2>/dev/null
echo "input observed after pressing button 0:"
grep ' key \| mouse ' "$LOGS/input.log" 2>/dev/null | sed 's/^/  /' || echo "  (none: button 0 has no key assigned)"
kill -0 "$MONITOR_PID" 2>/dev/null || {
    echo "run: the monitor ended unexpectedly" >&2
    exit 1
}
echo "run: check done, stopping"
exit 0
