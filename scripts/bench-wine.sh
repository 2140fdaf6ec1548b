#!/usr/bin/env bash
# make bench-wine: what the user feels, measured with the real TovikMon.exe under wine beside the stand-in
# keyboard driver, and printed as one table:
#   - a press: from the driver's event to the injected key seen by a low-level hook (PRESSES presses), beside
#     a minimal program that does the same hop with no logic (semaphore, read, post, keybd_event);
#   - a switch button: from its press to the configuration program's reload message (SWITCHES switches);
#   - a foreground change: from the change to the automatic switch's reload message (ROUNDS changes);
#   - the resident cost: private bytes after start and after the switches, wake-ups per minute when idle.
#
#   scripts/bench-wine.sh [LABEL=PATH-TO-TovikMon.exe ...]
#   ONLY=foreground scripts/bench-wine.sh ...     (the foreground changes alone)
#
# Without arguments it measures build/windows/TovikMon.exe; each LABEL=PATH adds a column for another
# build (an earlier commit's, say). Figures go to build/bench-wine/results.txt as well. Not part of
# `make test`: it measures, it does not check. Every wait has a time limit.
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=tests/e2e/lib.sh
source "$ROOT/tests/e2e/lib.sh"

PRESSES=${PRESSES:-1000}
SWITCHES=${SWITCHES:-1000}
ROUNDS=${ROUNDS:-40}
IDLE_SECONDS=${IDLE_SECONDS:-60}
ONLY=${ONLY:-}
case "$ONLY" in
"" | foreground) ;;
*)
    echo "bench-wine: ONLY is empty or foreground, not '$ONLY'" >&2
    exit 2
    ;;
esac
WORK="$ROOT/build/bench-wine"
BENCH="$BUILD_DIR/tovikmon_latency_bench.exe"
STRINGS="$ROOT/examples/strings/Strings.utf8.xml"
CONFIG_TITLE="Pressel M7Q Configuration"
RESULTS="$WORK/results.txt"
# Long runs: a thousand presses take two minutes, a thousand whole-table saves five.
WINE_TIMEOUT=900

BUILDS=("after=$BUILD_DIR/TovikMon.exe")
if [ $# -gt 0 ]; then
    BUILDS=("$@")
fi

cleanup() {
    teardown_prefix
    stop_xvfb
}
trap cleanup EXIT

require_programs wine wineserver wineboot Xvfb python3 timeout || exit 1
kit_ready || exit 1
[ -f "$BENCH" ] || { log "missing $BENCH: build the windows preset first"; exit 1; }
mkdir -p "$WORK"
: >"$RESULTS"
start_xvfb || exit 1
log "template prefix"
make_template_prefix "$WORK/template" || { log "template prefix failed"; exit 1; }

# Profile 0: button 0 (code 0x15) types F8 (0x77), button 1 (0x18) switches to profile 1. Profile 1:
# button 2 (0x20) switches to profile 2; profile 2: button 1 back to profile 1; no notices. Profile 3
# belongs to this bench program and profile 4 to fgapp.exe, both switched to automatically. Every other
# value is there too, as the configuration program leaves the registry (3,379 values).
python3 "$ROOT/tests/e2e/make_reg.py" "$WORK/settings.reg" --full --assign 0:0:0:1:0x77 \
    --switch 0:0:1:1:0:0 --switch 1:0:2:2:0:0 --switch 2:0:1:1:0:0 \
    --exe 3:1:tovikmon_latency_bench.exe --exe 4:1:fgapp.exe || exit 1

bench() { timeout "$WINE_TIMEOUT" wine "$BENCH" "$@" 2>>"$LOGS/bench.err" | tr -d '\r'; }

# The unix process of a Windows program of the current prefix.
unix_pid() {
    local p
    for p in /proc/[0-9]*; do
        # Wine shows the Windows path of the program as the process's first argument.
        if { tr '\0' '\n' <"$p/cmdline" | head -n 1 | grep -q -- "$1\$" &&
            tr '\0' '\n' <"$p/environ" | grep -qx "WINEPREFIX=$WINEPREFIX"; } 2>/dev/null; then
            printf '%s\n' "${p#/proc/}"
            return 0
        fi
    done
    return 1
}

# Voluntary context switches of every thread of a process: each is a sleep that ended in a wake-up.
wakeups() {
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }'
}

# The process's private memory as the host sees it: its resident anonymous pages (wine reports no
# private bytes of its own).
anon() { awk '/^RssAnon:/ { printf "rss_anon_bytes=%d", $2 * 1024 }' /proc/"$1"/status 2>/dev/null; }

record() { printf '%s %s\n' "$1" "$2" | tee -a "$RESULTS"; }

# The rows before the foreground changes: memory after start, idle wake-ups, presses, switches, memory.
measure_start_idle_presses_switches() {
    local label=$1 pid=$2 before line
    line=$(bench memory "$MONITOR_TITLE") && record "$label" "start ${line#memory } $(anon "$pid")"
    log "$label: idle for $IDLE_SECONDS s"
    before=$(wakeups "$pid")
    sleep "$IDLE_SECONDS"
    record "$label" "idle wakeups_per_minute=$((($(wakeups "$pid") - before) * 60 / IDLE_SECONDS))"

    log "$label: $PRESSES presses"
    line=$(bench press "$PRESSES" 0x77 0x15 70) || { log "press run failed"; return 1; }
    record "$label" "$line"
    log "$label: $SWITCHES switches"
    line=$(bench switch "$SWITCHES" "$CONFIG_TITLE" 0x18 0x20) || { log "switch run failed"; return 1; }
    record "$label" "$line"
    line=$(bench memory "$MONITOR_TITLE") && record "$label" "after-switches ${line#memory } $(anon "$pid")"
}

# One build: start, idle, presses, switches, foreground changes.
measure() {
    local label=$1 exe=$2
    LOGS="$WORK/$label"
    rm -rf "$LOGS"
    mkdir -p "$LOGS"
    setup_prefix "$WORK/template" "$WORK/prefix-$label" "$STRINGS" || return 1
    cp "$exe" "$APP_DIR/TovikMon.exe"
    cp "$BENCH" "$WORK/prefix-$label/drive_c/"
    cp "$BENCH" "$WORK/prefix-$label/drive_c/fgapp.exe"
    import_reg "$WORK/settings.reg" || { log "registry import failed"; return 1; }
    start_driver || { log "driver did not start"; return 1; }
    start_standin OSD.exe "$LOGS/osd.out"
    w "$KIT_DIR/wintool.exe" wait-window OSDMain 10000 >/dev/null || { log "OSD stand-in missing"; return 1; }
    (cd "$APP_DIR" && exec timeout 3600 wine "$APP_WIN_DIR\\TovikMon.exe") >>"$LOGS/tovikmon.out" 2>&1 &
    wait_monitor_window 15000 || { log "monitor window missing"; return 1; }
    w "$KIT_DIR/kbdctl.exe" wait set_key_map 1 10000 >/dev/null || { log "no key map"; return 1; }

    local pid line
    pid=$(unix_pid 'TovikMon.exe') || { log "no unix process for TovikMon.exe"; return 1; }
    [ "$ONLY" = foreground ] || measure_start_idle_presses_switches "$label" "$pid" || return 1

    log "$label: $ROUNDS foreground changes"
    (cd "$WORK/prefix-$label/drive_c" && exec timeout 3600 wine 'C:\fgapp.exe' front fgapp.exe) >>"$LOGS/fgapp.out" 2>&1 &
    w "$KIT_DIR/wintool.exe" wait-window fgapp.exe 10000 >/dev/null || { log "fgapp window missing"; return 1; }
    line=$(cd "$WORK/prefix-$label/drive_c" &&
        timeout "$WINE_TIMEOUT" wine 'C:\tovikmon_latency_bench.exe' foreground "$ROUNDS" "$CONFIG_TITLE" 3 \
            fgapp.exe 4 2>>"$LOGS/bench.err" | tr -d '\r') || { log "foreground run failed"; return 1; }
    record "$label" "$line"
    teardown_prefix
}

# The comparison program in place of the monitor.
measure_hop() {
    LOGS="$WORK/hop"
    rm -rf "$LOGS"
    mkdir -p "$LOGS"
    setup_prefix "$WORK/template" "$WORK/prefix-hop" "$STRINGS" || return 1
    start_driver || { log "driver did not start"; return 1; }
    (exec timeout 3600 wine "$BENCH" hop) >>"$LOGS/hop.out" 2>&1 &
    w "$KIT_DIR/wintool.exe" wait-window LatencyBenchHop 10000 >/dev/null || { log "hop window missing"; return 1; }
    w "$KIT_DIR/kbdctl.exe" wait semaphore 1 10000 >/dev/null || { log "hop program holds no semaphore"; return 1; }
    log "minimal hop: $PRESSES presses"
    local line
    line=$(bench press "$PRESSES" 0x77 0x15 5) || { log "press run failed"; return 1; }
    record "minimal-hop" "$line"
    teardown_prefix
}

for build in "${BUILDS[@]}"; do
    measure "${build%%=*}" "${build#*=}" || { log "measuring ${build%%=*} failed; logs in $LOGS"; exit 1; }
done
if [ "$ONLY" != foreground ]; then
    measure_hop || { log "measuring the minimal hop failed; logs in $LOGS"; exit 1; }
fi

python3 - "$RESULTS" <<'EOF'
import sys
rows = {}
order = []
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) < 2:
        continue
    build, kind = parts[0], parts[1]
    if build not in order:
        order.append(build)
    rows.setdefault(build, {})[kind] = dict(p.split("=", 1) for p in parts[2:] if "=" in p)

def ms(v):
    return "%.2f ms" % (float(v) / 1000)

builds = [b for b in order if b != "minimal-hop"]
print()
print("| figure | " + " | ".join(builds) + " |")
print("|---|" + "---:|" * len(builds))
def row(title, fn):
    cells = []
    for b in builds:
        try:
            cells.append(fn(rows[b]))
        except (KeyError, ValueError):
            cells.append("–")
    if any(cell != "–" for cell in cells):  # rows that were not measured (ONLY) are left out
        print("| " + title + " | " + " | ".join(cells) + " |")
row("press → injected key, median", lambda r: ms(r["press"]["median_us"]))
row("press → injected key, 99th percentile", lambda r: ms(r["press"]["p99_us"]))
hop = rows.get("minimal-hop", {}).get("press")
if hop:
    row("the same for the minimal hop program, median / 99th percentile",
        lambda r: ms(hop["median_us"]) + " / " + ms(hop["p99_us"]))
    row("monitor median / minimal hop median",
        lambda r: "%.2f" % (float(r["press"]["median_us"]) / float(hop["median_us"])))
row("switch button → configuration program's reload message, median", lambda r: ms(r["switch"]["median_us"]))
row("switch button → reload message, 99th percentile", lambda r: ms(r["switch"]["p99_us"]))
row("foreground change → automatic switch's reload message, median", lambda r: ms(r["foreground"]["median_us"]))
row("foreground change → reload message, 99th percentile", lambda r: ms(r["foreground"]["p99_us"]))
def private(r):
    # Wine leaves PrivateUsage 0; the page-file usage is its private commit, the host's anonymous
    # resident pages what is really held.
    return "%.1f MB commit, %.1f MB resident" % (int(r["pagefile_bytes"]) / 1e6, int(r["rss_anon_bytes"]) / 1e6)
row("private bytes after start", lambda r: private(r["start"]))
row("private bytes after the switches", lambda r: private(r["after-switches"]))
row("wake-ups per minute when idle", lambda r: r["idle"]["wakeups_per_minute"])
for b in builds:
    print("\n%s: %s presses, %s switches, %s foreground changes" % (b, rows[b].get("press", {}).get("n", "?"),
          rows[b].get("switch", {}).get("n", "?"), rows[b].get("foreground", {}).get("n", "?")))
EOF
