# Shared pieces of the wine scripts in bash: prefixes, Xvfb, the installed program, the stand-ins and
# polling. Sourced by tests/e2e/run-dist.sh (the packages), scripts/run-demo.sh and scripts/bench-wine.sh;
# expects ROOT to be set. The end-to-end cases and the soak have the same in Python (tests/e2e/harness/).
# shellcheck shell=bash

BUILD_DIR="$ROOT/build/windows"
KIT_DIR="$BUILD_DIR/tools/winkit"
MONITOR_TITLE="NorvanePresselM7QMon"
APP_WIN_DIR='C:\Program Files\TovikMon'

export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

XVFB_PID=""

# Every wine call is bounded; WINE_TIMEOUT is the default limit in seconds.
WINE_TIMEOUT=${WINE_TIMEOUT:-30}
w() { timeout "$WINE_TIMEOUT" wine "$@"; }

log() { printf '%s\n' "$*" >&2; }

# Stops at once, before the first case, when a program that the suite calls is missing: one line that
# names each missing program and the command that installs them.
require_programs() {
    local missing=() p
    for p in "$@"; do
        command -v "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "e2e: missing ${missing[*]}; install them with scripts/install-deps.sh"
    return 1
}

kit_ready() {
    local f
    for f in "$BUILD_DIR/TovikMon.exe" "$BUILD_DIR/tovikmon-profiles.exe" "$KIT_DIR/quarvexo.sys" \
        "$KIT_DIR/kbdctl.exe" "$KIT_DIR/wintool.exe" "$KIT_DIR/OSD.exe" "$KIT_DIR/Pravuleno.exe" \
        "$KIT_DIR/inputlog.exe" "$KIT_DIR/fgapp.exe"; do
        if [ ! -f "$f" ]; then
            log "missing $f: build the windows preset first"
            return 1
        fi
    done
}

# A unix path as the Windows programs see it (wine maps / to Z:).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Polls COMMAND until it succeeds or SECONDS pass.
poll() {
    local limit=$1
    shift
    local deadline=$((SECONDS + limit))
    while ! "$@"; do
        if [ $SECONDS -ge $deadline ]; then
            return 1
        fi
        sleep 0.05
    done
}

# Xvfb picks a free display itself (-displayfd) and writes its number once it accepts clients, so two
# suites starting at once never share a display and nothing is taken for ready before it is.
start_xvfb() {
    local numfile
    numfile=$(mktemp) || return 1
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
    XVFB_PID=$!
    if poll 10 test -s "$numfile" && kill -0 "$XVFB_PID" 2>/dev/null; then
        export DISPLAY=":$(tr -dc 0-9 <"$numfile")"
        rm -f "$numfile"
        return 0
    fi
    rm -f "$numfile"
    kill "$XVFB_PID" 2>/dev/null
    XVFB_PID=""
    log "Xvfb did not start"
    return 1
}

stop_xvfb() {
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
        XVFB_PID=""
    fi
}

# A fresh prefix with the stand-in driver registered (not started), ready to be copied.
make_template_prefix() {
    local prefix=$1
    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    (
        export WINEPREFIX="$prefix"
        timeout 180 wineboot -i >/dev/null 2>&1 || exit 1
        # The server that wineboot started is still up; it only has to outlive the sc call.
        cp "$KIT_DIR/quarvexo.sys" "$prefix/drive_c/windows/system32/drivers/quarvexo.sys"
        w sc create quarvexo type= kernel start= demand 'binPath=' 'C:\windows\system32\drivers\quarvexo.sys' \
            >/dev/null 2>&1 || exit 1
        timeout 20 wineserver -k
        timeout 20 wineserver -w
    )
}

# Copies the template to PREFIX, starts its persistent wineserver and installs the program with the
# stand-ins and STRINGS_FILE in "C:\Program Files\TovikMon".
setup_prefix() {
    local template=$1 prefix=$2 strings=$3
    copy_prefix "$template" "$prefix" || return 1
    APP_DIR="$prefix/drive_c/Program Files/TovikMon"
    mkdir -p "$APP_DIR"
    cp "$BUILD_DIR/TovikMon.exe" "$KIT_DIR/OSD.exe" "$KIT_DIR/Pravuleno.exe" "$APP_DIR/"
    cp "$strings" "$APP_DIR/Strings.xml"
}

# Copies the template to PREFIX and starts its persistent wineserver; nothing is installed.
copy_prefix() {
    local template=$1 prefix=$2
    rm -rf "$prefix"
    # Hard links make the copy cheap. Wine replaces its registry files on saving (write and rename), but
    # the ini files are written in place, so those get copies of their own.
    cp -al "$template" "$prefix" || return 1
    local f
    for f in "$prefix"/*.reg "$prefix/drive_c/windows/win.ini" "$prefix/drive_c/windows/system.ini"; do
        [ -f "$f" ] && cp --remove-destination "$template/${f#"$prefix"/}" "$f"
    done
    export WINEPREFIX="$prefix"
    # Persistent, so that the driver stays loaded between programs and programs start fast.
    timeout 20 wineserver -p
}

teardown_prefix() {
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        timeout 20 wineserver -k 2>/dev/null
        timeout 20 wineserver -w 2>/dev/null
    fi
}

# Starts the stand-in driver and waits until its test device opens. kbdctl asks for the start only once
# the service manager has started the prefix's automatic services: the first program of a fresh prefix
# starts them, and a start asked for meanwhile can be refused. What kbdctl said goes to the case's log
# when the start fails.
start_driver() {
    local out="${LOGS:-${TMPDIR:-/tmp}}/start-driver.out"
    w "$KIT_DIR/kbdctl.exe" start-driver 20000 >"$out" 2>&1 && return 0
    log "    the driver did not start: $(tr -d '\r' <"$out" | tr -s ' \n' ' ')"
    return 1
}

# Starts the monitor from its folder in the background; MONITOR_PID is the wine process, its output
# (debugger lines included) goes to FILE.
start_monitor() {
    local out=$1
    (cd "$APP_DIR" && WINEDEBUG=+debugstr exec timeout 120 wine "$APP_WIN_DIR\\TovikMon.exe") >>"$out" 2>&1 &
    MONITOR_PID=$!
}

wait_monitor_window() { w "$KIT_DIR/wintool.exe" wait-window "$MONITOR_TITLE" "${1:-15000}" >/dev/null; }

# Starts a stand-in from the program folder in the background; prints nothing.
start_standin() {
    local exe=$1 out=$2
    (cd "$APP_DIR" && exec timeout 120 wine "$APP_WIN_DIR\\$exe") >>"$out" 2>&1 &
}

# Waits for a process to end within SECONDS; fails if it is still running.
wait_pid() {
    local pid=$1 limit=$2
    poll "$limit" bash -c "! kill -0 $pid 2>/dev/null" || return 1
    wait "$pid" 2>/dev/null
    return 0
}

# Imports a .reg file into the current prefix's registry. Under a loaded machine regedit once ended at
# once with a failure and no output (not seen again in 30 tries); an import is idempotent, so a failed one
# is logged with its exit code and made once more. Its output goes to a file, never to a pipe: the first
# program of a prefix starts the prefix's services, which inherit its handles and keep a pipe open.
import_reg() {
    local rc=0 err
    err=$(mktemp) || return 1
    w regedit /S "$(winpath "$1")" >/dev/null 2>"$err" || rc=$?
    if [ $rc != 0 ]; then
        log "    regedit /S failed (exit $rc: $(tr -d '\r' <"$err" | tr '\n' ' ')); importing again"
        rc=0
        w regedit /S "$(winpath "$1")" >/dev/null 2>"$err" || rc=$?
    fi
    rm -f "$err"
    return $rc
}
