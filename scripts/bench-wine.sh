#!/usr/bin/env bash
# make bench-wine: what the user feels, measured with the real TovikMon.exe under wine beside the stand-in
# keyboard driver, and printed as one table:
#   - a press: from the driver's event to the injected key seen by a low-level hook (PRESSES presses), beside
#     a minimal program that does the same hop with no logic (semaphore, read, post, keybd_event), run three
#     ways (HOPS below);
#   - a switch button: from its press to the configuration program's reload message (SWITCHES switches);
#   - a foreground change: from the change to the automatic switch's reload message (ROUNDS changes);
#   - the resident cost: private bytes after start and after the switches, wake-ups per minute when idle.
#
#   scripts/bench-wine.sh [LABEL=PATH-TO-TovikMon.exe ...]
#
# Without arguments it measures build/windows/TovikMon.exe; each LABEL=PATH adds a column for another
# build (an earlier commit's, say). Figures go to build/bench-wine/results.txt as well. Not part of
# `make test`: it measures, it does not check. Every wait has a time limit.
#
#   ONLY=press          only the press rows: each build's presses and the minimal hop's, nothing else (a
#                       few minutes instead of ten, for repeated runs at a quiet moment)
#   ONLY=foreground     only the foreground changes
#   BLOCKS=10           the press rows take turns in this many blocks (see measure_presses)
#   HOPS=               the runs of the minimal hop program, each LABEL:SETTLE_MS:PREFIX:LINES, where
#                       SETTLE_MS is the pause after each key's release before the next press, PREFIX is
#                       "bare" (a fresh prefix, the driver alone) or "monitor" (the monitor's registry and
#                       the OSD stand-in running, as the monitor has them) and LINES is "lines" for the
#                       monitor's two debugger lines per press, "-" without. The default:
#                         minimal-hop:5:bare:-           the comparison of the goal (the figure before)
#                         paced-hop:70:monitor:-         paced as the monitor's presses, in its prefix
#                         paced-hop-lines:70:monitor:lines  and writing the monitor's debugger lines
#   MONITOR_WINEDEBUG=  WINEDEBUG of the monitor and of the minimal hop program (default -all), e.g.
#                       +server to count their calls into wineserver per press in
#                       build/bench-wine/LABEL/tovikmon.out and build/bench-wine/LABEL/hop.out
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=tests/e2e/lib.sh
source "$ROOT/tests/e2e/lib.sh"

PRESSES=${PRESSES:-1000}
ONLY=${ONLY:-}
MONITOR_WINEDEBUG=${MONITOR_WINEDEBUG:--all}
HOPS=${HOPS:-minimal-hop:5:bare:- paced-hop:70:monitor:- paced-hop-lines:70:monitor:lines}
BLOCKS=${BLOCKS:-10}
case "$ONLY" in
'' | press | foreground) ;;
*)
    echo "bench-wine: ONLY is empty, press or foreground, not '$ONLY'" >&2
    exit 2
    ;;
esac
for hop in $HOPS; do
    IFS=: read -r hop_label hop_settle hop_prefix hop_lines <<<"$hop"
    case "$hop_prefix:$hop_lines" in
    bare:- | bare:lines | monitor:- | monitor:lines) bad= ;;
    *) bad=1 ;;
    esac
    if [ -n "$bad" ] || [ -z "$hop_label" ] || ! [[ $hop_settle =~ ^[0-9]+$ ]]; then
        log "HOPS: $hop: expected LABEL:SETTLE_MS:bare|monitor:-|lines"
        exit 2
    fi
done
SWITCHES=${SWITCHES:-1000}
ROUNDS=${ROUNDS:-40}
IDLE_SECONDS=${IDLE_SECONDS:-60}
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
    teardown_all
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

# Every prefix whose wineserver runs: the press rows keep one per build and per hop run at once. And the
# time of each prefix's user.reg before the profiles' registry was imported into it.
PREFIXES=()
declare -A REGISTRY_BEFORE_IMPORT=()

teardown_all() {
    local prefix
    for prefix in "${PREFIXES[@]}"; do
        WINEPREFIX=$prefix teardown_prefix
    done
    PREFIXES=()
    REGISTRY_BEFORE_IMPORT=()
}

# A prefix with LABEL's monitor running as a user has it: the registry of the profiles, the driver, the
# OSD stand-in, the monitor, and its key map sent to the driver.
start_monitor_prefix() {
    local label=$1 exe=$2
    LOGS="$WORK/$label"
    rm -rf "$LOGS"
    mkdir -p "$LOGS"
    setup_prefix "$WORK/template" "$WORK/prefix-$label" "$STRINGS" || return 1
    PREFIXES+=("$WINEPREFIX")
    cp "$exe" "$APP_DIR/TovikMon.exe"
    cp "$BENCH" "$WORK/prefix-$label/drive_c/"
    cp "$BENCH" "$WORK/prefix-$label/drive_c/fgapp.exe"
    import_profiles || return 1
    start_driver || { log "driver did not start"; return 1; }
    start_standin OSD.exe "$LOGS/osd.out"
    w "$KIT_DIR/wintool.exe" wait-window OSDMain 10000 >/dev/null || { log "OSD stand-in missing"; return 1; }
    (cd "$APP_DIR" && WINEDEBUG=$MONITOR_WINEDEBUG exec timeout 3600 wine "$APP_WIN_DIR\\TovikMon.exe") \
        >>"$LOGS/tovikmon.out" 2>&1 &
    wait_monitor_window 15000 || { log "monitor window missing"; return 1; }
    w "$KIT_DIR/kbdctl.exe" wait set_key_map 1 10000 >/dev/null || { log "no key map"; return 1; }
}

# A prefix with the comparison program in the monitor's place: LABEL PREFIX LINES (see HOPS above).
start_hop_prefix() {
    local label=$1 prefix=$2 lines=$3
    local args=(hop)
    [ "$lines" = lines ] && args+=(lines)
    LOGS="$WORK/$label"
    rm -rf "$LOGS"
    mkdir -p "$LOGS"
    setup_prefix "$WORK/template" "$WORK/prefix-$label" "$STRINGS" || return 1
    PREFIXES+=("$WINEPREFIX")
    if [ "$prefix" = monitor ]; then
        import_profiles || return 1
    fi
    start_driver || { log "driver did not start"; return 1; }
    if [ "$prefix" = monitor ]; then
        start_standin OSD.exe "$LOGS/osd.out"
        w "$KIT_DIR/wintool.exe" wait-window OSDMain 10000 >/dev/null || { log "OSD stand-in missing"; return 1; }
    fi
    (WINEDEBUG=$MONITOR_WINEDEBUG exec timeout 3600 wine "$BENCH" "${args[@]}") >>"$LOGS/hop.out" 2>&1 &
    w "$KIT_DIR/wintool.exe" wait-window LatencyBenchHop 10000 >/dev/null || { log "hop window missing"; return 1; }
    w "$KIT_DIR/kbdctl.exe" wait semaphore 1 10000 >/dev/null || { log "hop program holds no semaphore"; return 1; }
}

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# Wineserver writes a changed registry to disk every 30 s from its start, and while it writes the
# profiles' 16 MB it answers nobody: 0.4 s here, once, after the import. The press rows wait until every
# prefix that imported it has that write behind it, so that no press falls into it.
import_profiles() {
    REGISTRY_BEFORE_IMPORT[$WINEPREFIX]=$(stat -c %y "$WINEPREFIX/user.reg")
    import_reg "$WORK/settings.reg" || { log "registry import failed"; return 1; }
}
registry_written() { [ "$(stat -c %y "$1/user.reg")" != "${REGISTRY_BEFORE_IMPORT[$1]}" ]; }
wait_registry_written() {
    local prefix
    for prefix in "${!REGISTRY_BEFORE_IMPORT[@]}"; do
        poll 60 registry_written "$prefix" || { log "the registry of $prefix was not written within 60 s"; return 1; }
    done
}

# The press rows. Every build's monitor and every hop run wait in prefixes of their own (a wineserver, a
# driver each) and take turns: BLOCKS turns of PRESSES / BLOCKS presses each, in an order shuffled anew
# for every turn (the same shuffles in every run), so that a shared machine's load, which changes by the
# minute, falls on all of them alike and none always follows the same other.
# The monitor's presses come 70 ms after the release, which comes 50 ms after the key (the button types
# F8 as a key step, 50 ms after each event), so that they never queue behind those pauses.
measure_presses() {
    local labels=() prefixes=() settles=() records=() build hop label
    for build in "${BUILDS[@]}"; do
        label=${build%%=*}
        start_monitor_prefix "$label" "${build#*=}" || { log "starting $label failed; logs in $LOGS"; return 1; }
        labels+=("$label") prefixes+=("$WINEPREFIX") settles+=(70) records+=("$label|")
    done
    for hop in $HOPS; do
        IFS=: read -r label hop_settle hop_prefix hop_lines <<<"$hop"
        start_hop_prefix "$label" "$hop_prefix" "$hop_lines" ||
            { log "starting the minimal hop ($label) failed; logs in $LOGS"; return 1; }
        labels+=("$label") prefixes+=("$WINEPREFIX") settles+=("$hop_settle")
        records+=("hop:$label|settle_ms=$hop_settle prefix=$hop_prefix lines=$hop_lines")
    done
    local count=${#labels[@]} turn i j k n samples order
    for ((i = 0; i < count; i++)); do
        : >"$WORK/${labels[i]}/samples.txt"
    done
    log "presses: waiting for the imported registries to be written"
    wait_registry_written || return 1
    local load_before
    load_before=$(load_average)
    log "presses: $count programs, $BLOCKS turns, $PRESSES presses each; load average $load_before"
    RANDOM=1
    for ((turn = 0; turn < BLOCKS; turn++)); do
        n=$((PRESSES * (turn + 1) / BLOCKS - PRESSES * turn / BLOCKS))
        [ "$n" -gt 0 ] || continue
        order=()
        for ((k = 0; k < count; k++)); do
            order+=("$k")
        done
        for ((k = count - 1; k > 0; k--)); do
            j=$((RANDOM % (k + 1)))
            i=${order[k]}
            order[k]=${order[j]}
            order[j]=$i
        done
        for i in "${order[@]}"; do
            LOGS="$WORK/${labels[i]}"
            samples=$(winpath "$LOGS/samples.txt")
            if ! WINEPREFIX=${prefixes[i]} bench press "$n" 0x77 0x15 "${settles[i]}" "$samples" >/dev/null; then
                log "${labels[i]}: press run failed: $(tail -n 1 "$LOGS/bench.err"); logs in $LOGS"
                WINEPREFIX=${prefixes[i]} w "$KIT_DIR/kbdctl.exe" counts >"$LOGS/driver-counts.txt" 2>&1
                return 1
            fi
        done
    done
    local load_after line
    load_after=$(load_average)
    record "load" "presses before=${load_before// /,} after=${load_after// /,}"
    for ((i = 0; i < count; i++)); do
        line=$(python3 - "$WORK/${labels[i]}/samples.txt" <<'PY'
import sys
samples = sorted(float(v) for v in open(sys.argv[1]) if v.strip())
n = len(samples)
print("press n=%d median_us=%.0f p99_us=%.0f min_us=%.0f max_us=%.0f" % (
    n, samples[n // 2], samples[min(n * 99 // 100, n - 1)], samples[0], samples[-1]))
PY
        ) || return 1
        record "${records[i]%%|*}" "$line ${records[i]#*|}"
    done
    teardown_all
}

# The rows before the foreground changes: memory after start, idle wake-ups, switches, memory.
measure_start_idle_switches() {
    local label=$1 pid=$2 before line
    line=$(bench memory "$MONITOR_TITLE") && record "$label" "start ${line#memory } $(anon "$pid")"
    log "$label: idle for $IDLE_SECONDS s"
    before=$(wakeups "$pid")
    sleep "$IDLE_SECONDS"
    record "$label" "idle wakeups_per_minute=$((($(wakeups "$pid") - before) * 60 / IDLE_SECONDS))"

    log "$label: $SWITCHES switches"
    line=$(bench switch "$SWITCHES" "$CONFIG_TITLE" 0x18 0x20) || { log "switch run failed"; return 1; }
    record "$label" "$line"
    line=$(bench memory "$MONITOR_TITLE") && record "$label" "after-switches ${line#memory } $(anon "$pid")"
}

# One build after the presses: start, idle, switches, foreground changes.
measure() {
    local label=$1 exe=$2
    start_monitor_prefix "$label" "$exe" || return 1
    local pid line
    pid=$(unix_pid 'TovikMon.exe') || { log "no unix process for TovikMon.exe"; return 1; }
    [ "$ONLY" = foreground ] || measure_start_idle_switches "$label" "$pid" || return 1

    log "$label: $ROUNDS foreground changes"
    (cd "$WORK/prefix-$label/drive_c" && exec timeout 3600 wine 'C:\fgapp.exe' front fgapp.exe) >>"$LOGS/fgapp.out" 2>&1 &
    w "$KIT_DIR/wintool.exe" wait-window fgapp.exe 10000 >/dev/null || { log "fgapp window missing"; return 1; }
    line=$(cd "$WORK/prefix-$label/drive_c" &&
        timeout "$WINE_TIMEOUT" wine 'C:\tovikmon_latency_bench.exe' foreground "$ROUNDS" "$CONFIG_TITLE" 3 \
            fgapp.exe 4 2>>"$LOGS/bench.err" | tr -d '\r') || { log "foreground run failed"; return 1; }
    record "$label" "$line"
    teardown_all
}


if [ "$ONLY" != foreground ]; then
    measure_presses || exit 1
fi
if [ "$ONLY" != press ]; then
    for build in "${BUILDS[@]}"; do
        measure "${build%%=*}" "${build#*=}" || { log "measuring ${build%%=*} failed; logs in $LOGS"; exit 1; }
    done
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

builds = [b for b in order if not b.startswith("hop:") and b != "load"]
hops = [b for b in order if b.startswith("hop:")]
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
    # A row that no build measured (ONLY=press) is left out.
    if any(c != "–" for c in cells):
        print("| " + title + " | " + " | ".join(cells) + " |")
row("press → injected key, median", lambda r: ms(r["press"]["median_us"]))
row("press → injected key, 99th percentile", lambda r: ms(r["press"]["p99_us"]))
for name in hops:
    hop = rows[name].get("press")
    if not hop:
        continue
    how = "%s ms after each release, %s prefix%s" % (
        hop.get("settle_ms", "?"), "fresh" if hop.get("prefix") == "bare" else "the monitor's",
        ", writing the monitor's two debugger lines" if hop.get("lines") == "lines" else "")
    row("the minimal hop program %s (%s), median / 99th percentile" % (name[4:], how),
        lambda r, hop=hop: ms(hop["median_us"]) + " / " + ms(hop["p99_us"]))
    row("monitor median / %s median" % name[4:],
        lambda r, hop=hop: "%.2f" % (float(r["press"]["median_us"]) / float(hop["median_us"])))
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
load = rows.get("load", {}).get("presses")
if load:
    print("\nload average (1, 5, 15 minutes) when the presses began: %s; when they ended: %s" % (
          load["before"].replace(",", " "), load["after"].replace(",", " ")))
for b in builds:
    counts = ["%s %s" % (rows[b][kind]["n"], what) for kind, what in
              (("press", "presses"), ("switch", "switches"), ("foreground", "foreground changes"))
              if kind in rows[b]]
    print("\n%s: %s" % (b, ", ".join(counts)))
EOF
