#!/usr/bin/env bash
# The packages under wine, as a user meets them: the portable archive unpacked and started, the MSI
# installed silently, the monitor started by the sign-in steps, a newer package installed over a running
# monitor, the package removed while the monitor, the OSD program and the configuration program run.
#
# It builds nothing: `make test-dist` makes build/dist (the kept version) and build/dist-next (the same
# source with the next patch version) first. One template prefix per run, a fresh copy per case, one Xvfb
# display for the run. Every wait polls with a time limit. A failing case keeps its logs under
# build/e2e-artifacts/dist-<case>/.
#
#   tests/e2e/run-dist.sh [CASE...]     run all cases, or the named ones
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=tests/e2e/lib.sh
source "$ROOT/tests/e2e/lib.sh"

E2E_DIR="$ROOT/build/e2e-dist"
ARTIFACTS="$ROOT/build/e2e-artifacts"
TEMPLATE="$E2E_DIR/template"
KBD="$KIT_DIR/kbdctl.exe"
WT="$KIT_DIR/wintool.exe"
NEXT_BUILD_DIR="$ROOT/build/windows-next"
PROFILES_KEY='HKCU\Software\Norvane\PresselM7Q'
RUN_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
UPGRADE_CODE='{E93058DB-0C06-45EC-9919-52F9EAF6E75D}'

cleanup() {
    teardown_prefix
    stop_xvfb
}
trap cleanup EXIT
trap 'exit 130' INT TERM

FAILURE=""
fail() {
    FAILURE="$*"
    log "    FAIL: $*"
    return 1
}

# ---- the packages -------------------------------------------------------------------------------------

VERSION=""
NEXT_VERSION=""
MSI=""
NEXT_MSI=""

find_packages() {
    VERSION=$(tr -d '[:space:]' <"$BUILD_DIR/product-version.txt" 2>/dev/null)
    NEXT_VERSION=$(tr -d '[:space:]' <"$NEXT_BUILD_DIR/product-version.txt" 2>/dev/null)
    MSI="$ROOT/build/dist/TovikMon-$VERSION.msi"
    NEXT_MSI="$ROOT/build/dist-next/TovikMon-$NEXT_VERSION.msi"
    local f
    for f in "$MSI" "$NEXT_MSI"; do
        [ -f "$f" ] || {
            log "missing $f: run make test-dist"
            return 1
        }
    done
}

# The product code inside a package.
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'; }

# The FileVersion text of a program's version record.
file_version() {
    python3 - "$1" <<'EOF'
import re, sys
data = open(sys.argv[1], "rb").read()
key = "FileVersion".encode("utf-16-le")
# The value follows the key's NUL and padding to four bytes: UTF-16 digits and dots up to a NUL.
m = re.search(re.escape(key) + rb"(?:\x00\x00)+((?:[0-9.]\x00)+)\x00\x00", data)
print(m.group(1).decode("utf-16-le") if m else "")
EOF
}

# ---- the prefix ---------------------------------------------------------------------------------------

# Where the package puts things for the prefix's user: set by begin_case.
INSTALL_DIR=""     # unix path of the program folder
INSTALL_WIN_DIR="" # the same, as Windows sees it
SHORTCUT=""        # unix path of the Start-menu shortcut

# The value NAME of KEY as `reg query` prints it (data only), or nothing.
reg_value() {
    w reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -nE "s/^ {4}$2 {4}REG_[A-Z_]+ {4}//p" | head -n 1
}

reg_key_exists() { w reg query "$1" >/dev/null 2>&1; }

# The Apps & features entry of PRODUCT_CODE. Windows keeps a per-user product's entry with the user's
# installer data; wine 8 writes it to HKLM\...\Uninstall, so both places are looked at.
uninstall_key() {
    local key
    for key in "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" \
        "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1"; do
        if reg_key_exists "$key"; then
            printf '%s\n' "$key"
            return 0
        fi
    done
    return 1
}

# Windows Installer's packed form of a GUID: the first three groups reversed, the rest reversed within each
# byte (two hex digits).
packed_guid() {
    local g=${1//[\{\}-]/} out="" part i
    for part in "${g:0:8}" "${g:8:4}" "${g:12:4}" "${g:16:2}" "${g:18:2}" "${g:20:2}" "${g:22:2}" "${g:24:2}" \
        "${g:26:2}" "${g:28:2}" "${g:30:2}"; do
        for ((i = ${#part} - 1; i >= 0; i--)); do
            out+=${part:i:1}
        done
    done
    printf '%s\n' "${out^^}"
}

# Exports the user's settings key to FILE (the whole tree, as regedit writes it).
export_settings() { w reg export "$PROFILES_KEY" "$(winpath "$1")" /y >/dev/null 2>&1 && [ -s "$1" ]; }

msi_install() {
    local rc=0
    timeout 120 wine msiexec /i "$(winpath "$1")" /qn /l*v "$(winpath "$LOGS/$2.log")" >/dev/null 2>&1 || rc=$?
    [ $rc = 0 ] || fail "msiexec /i $(basename "$1") ended with $rc"
}

msi_remove() {
    local rc=0
    timeout 120 wine msiexec /x "$(winpath "$1")" /qn /l*v "$(winpath "$LOGS/$2.log")" >/dev/null 2>&1 || rc=$?
    [ $rc = 0 ] || fail "msiexec /x $(basename "$1") ended with $rc"
}

# Wine's sign-in steps: wineboot without options runs the current user's start entries. Its output goes to
# a file: the programs it starts inherit it and keep running.
sign_in() {
    timeout 60 wineboot >>"$LOGS/wineboot.out" 2>&1 </dev/null || fail "wineboot failed"
}

monitor_count() { w "$WT" count-processes TovikMon.exe 2>/dev/null | tr -d '\r'; }

# Starts a stand-in from the program folder, as the user's own copy of the maker's program.
start_peer() {
    (cd "$INSTALL_DIR" && exec timeout 120 wine "$INSTALL_WIN_DIR\\$1") >>"$LOGS/$1.out" 2>&1 &
    w "$WT" wait-window "$2" 10000 >/dev/null || fail "$1 did not show its window '$2'"
}

# ---- checks -------------------------------------------------------------------------------------------

# The installed package of VERSION built in BUILD: its files, start entry, shortcut and Apps & features
# entry.
expect_installed() {
    local version=$1 build=$2 msi=$3 code key
    cmp -s "$INSTALL_DIR/TovikMon.exe" "$build/TovikMon.exe" || fail "TovikMon.exe is not the one of $version" ||
        return 1
    [ "$(file_version "$INSTALL_DIR/TovikMon.exe")" = "$version" ] ||
        fail "TovikMon.exe carries version '$(file_version "$INSTALL_DIR/TovikMon.exe")', not $version" || return 1
    cmp -s "$INSTALL_DIR/Strings.xml" "$ROOT/package/Strings.xml" || fail "Strings.xml missing or not the default" ||
        return 1
    if [ -f "$build/tovikmon-profiles.exe" ]; then
        cmp -s "$INSTALL_DIR/tovikmon-profiles.exe" "$build/tovikmon-profiles.exe" ||
            fail "tovikmon-profiles.exe missing" || return 1
    fi
    [ ! -e "$INSTALL_DIR/tovikmon-close.dll" ] || fail "the installer's action was installed" || return 1
    local run
    run=$(reg_value "$RUN_KEY" TovikMon)
    [ "$run" = "\"$INSTALL_WIN_DIR\\TovikMon.exe\"" ] || fail "start entry is '$run'" || return 1
    [ -f "$SHORTCUT" ] || fail "no Start-menu shortcut" || return 1
    grep -aqF 'TovikMon\TovikMon.exe' "$SHORTCUT" || fail "the shortcut does not lead to TovikMon.exe" || return 1
    code=$(product_code "$msi")
    key=$(uninstall_key "$code") || fail "no Apps & features entry for $code" || return 1
    [ "$(reg_value "$key" DisplayName)" = TovikMon ] || fail "entry name '$(reg_value "$key" DisplayName)'" ||
        return 1
    [ "$(reg_value "$key" DisplayVersion)" = "$version" ] ||
        fail "entry version '$(reg_value "$key" DisplayVersion)', not $version" || return 1
    [ "$(reg_value "$key" Publisher)" = Norvane ] || fail "entry publisher '$(reg_value "$key" Publisher)'" ||
        return 1
    # The entry's icon is the program's own (its only icon, resource 129): a copy of TovikMon.exe.
    local icon
    icon=$(reg_value "HKCU\\Software\\Microsoft\\Installer\\Products\\$(packed_guid "$code")" ProductIcon)
    [ -n "$icon" ] && cmp -s "$(winepath -u "$icon" 2>/dev/null)" "$build/TovikMon.exe" ||
        fail "the entry's icon '$icon' is not TovikMon.exe" || return 1
    # Exactly this product holds the upgrade code.
    local products
    products=$(w reg query "HKCU\\Software\\Microsoft\\Installer\\UpgradeCodes\\$(packed_guid "$UPGRADE_CODE")" |
        tr -d '\r' | awk '$2 ~ /^REG_/ { print $1 }')
    [ "$products" = "$(packed_guid "$code")" ] || fail "products of the upgrade code: ${products//$'\n'/ }"
}

# The key map the driver holds names PROFILE and marks press code CODE.
expect_keymap() {
    w "$KBD" keymap >"$LOGS/keymap.txt" 2>&1 || fail "cannot read the key map" || return 1
    python3 - "$LOGS/keymap.txt" "$1" "$2" <<'EOF' || fail "key map: $(cat "$LOGS/keymap.check")"
import sys
got = bytearray()
for line in open(sys.argv[1]):
    if ":" in line:
        got += bytes(int(b, 16) for b in line.split(":", 1)[1].split())
profile, code = int(sys.argv[2]), int(sys.argv[3], 0)
ok = len(got) == 8204 and int.from_bytes(got[4:6], "little") == profile and got[6 + code] == 1
open(sys.argv[1].rsplit("/", 1)[0] + "/keymap.check", "w").write(
    f"{len(got)} bytes, profile {int.from_bytes(got[4:6], 'little') if len(got) > 6 else '?'}")
sys.exit(0 if ok else 1)
EOF
}

# ---- case scaffolding ---------------------------------------------------------------------------------

CASE_DIR=""
LOGS=""

begin_case() {
    CASE_DIR="$E2E_DIR/cases/$1"
    LOGS="$CASE_DIR/logs"
    rm -rf "$CASE_DIR"
    mkdir -p "$LOGS"
    copy_prefix "$TEMPLATE" "$CASE_DIR/prefix" || return 1
    # The first program of a prefix starts its services, which inherit its handles: its output goes to a
    # file, never to a pipe.
    local local_app_data app_data
    w cmd /c echo '%LOCALAPPDATA%' >"$LOGS/local-app-data.txt" 2>/dev/null &&
        w cmd /c echo '%APPDATA%' >"$LOGS/app-data.txt" 2>/dev/null || return 1
    local_app_data=$(tr -d '\r\n' <"$LOGS/local-app-data.txt")
    app_data=$(tr -d '\r\n' <"$LOGS/app-data.txt")
    [ -n "$local_app_data" ] && [ -n "$app_data" ] || return 1
    INSTALL_WIN_DIR="$local_app_data\\Programs\\TovikMon"
    INSTALL_DIR=$(winepath -u "$INSTALL_WIN_DIR" 2>/dev/null)
    SHORTCUT="$(winepath -u "$app_data" 2>/dev/null)/Microsoft/Windows/Start Menu/Programs/TovikMon.lnk"
    export TOVIK_OSD_LOG TOVIK_CONFIG_LOG
    TOVIK_OSD_LOG="$(winpath "$LOGS/osd.log")"
    TOVIK_CONFIG_LOG="$(winpath "$LOGS/config.log")"
}

end_case() {
    local name=$1 result=$2
    teardown_prefix
    if [ "$result" -ne 0 ]; then
        rm -rf "${ARTIFACTS:?}/dist-$name"
        mkdir -p "$ARTIFACTS/dist-$name"
        cp -a "$LOGS/." "$ARTIFACTS/dist-$name/"
        [ -n "$FAILURE" ] && printf '%s\n' "$FAILURE" >"$ARTIFACTS/dist-$name/failure.txt"
    fi
    rm -rf "$CASE_DIR"
}

# ---- cases --------------------------------------------------------------------------------------------

# A silent install puts the files, the start entry, the shortcut and the Apps & features entry in place and
# starts nothing; the sign-in steps then start the monitor from the start entry.
case_install_then_sign_in() {
    msi_install "$MSI" install || return 1
    expect_installed "$VERSION" "$BUILD_DIR" "$MSI" || return 1
    [ "$(monitor_count)" = 0 ] || fail "the installer started the monitor" || return 1
    sign_in || return 1
    w "$WT" wait-window "$MONITOR_TITLE" 15000 >/dev/null || fail "the sign-in did not start the monitor" || return 1
    [ "$(monitor_count)" = 1 ] || fail "expected one TovikMon.exe after the sign-in, got $(monitor_count)"
}

# A newer package installed while the monitor runs ends it, replaces the program in place and leaves the
# user's profiles and own files as they were; the next sign-in starts the new program, which works with
# the profiles.
case_upgrade_keeps_profile() {
    msi_install "$MSI" install || return 1
    cp "$KIT_DIR/OSD.exe" "$INSTALL_DIR/"
    # Profile 3 is current; its button 0 (press code 0x15) types A.
    python3 "$ROOT/tests/e2e/make_reg.py" "$LOGS/settings.reg" --current 3 --assign 3:0:0:1:0x41 || return 1
    import_reg "$LOGS/settings.reg" || fail "registry import failed" || return 1
    start_driver || fail "driver did not start" || return 1
    sign_in || return 1
    w "$WT" wait-window "$MONITOR_TITLE" 15000 >/dev/null || fail "the sign-in did not start the monitor" || return 1
    w "$KBD" wait set_key_map 1 10000 >/dev/null 2>&1 || fail "the monitor uploaded no key map" || return 1
    expect_keymap 3 0x15 || return 1
    export_settings "$LOGS/settings-before.reg" || fail "cannot export the settings" || return 1

    msi_install "$NEXT_MSI" upgrade || return 1
    w "$WT" wait-no-process TovikMon.exe 10000 >/dev/null || fail "the upgrade left the monitor running" || return 1
    expect_installed "$NEXT_VERSION" "$NEXT_BUILD_DIR" "$NEXT_MSI" || return 1
    [ -f "$INSTALL_DIR/OSD.exe" ] || fail "the user's own file in the folder was removed" || return 1
    ! uninstall_key "$(product_code "$MSI")" >/dev/null || fail "the Apps & features entry of $VERSION is left" ||
        return 1
    export_settings "$LOGS/settings-after.reg" || fail "cannot export the settings" || return 1
    cmp -s "$LOGS/settings-before.reg" "$LOGS/settings-after.reg" || fail "the upgrade changed the settings" ||
        return 1

    sign_in || return 1
    w "$WT" wait-window "$MONITOR_TITLE" 15000 >/dev/null || fail "the sign-in did not start $NEXT_VERSION" ||
        return 1
    w "$KBD" wait set_key_map 2 10000 >/dev/null 2>&1 || fail "the new monitor uploaded no key map" || return 1
    expect_keymap 3 0x15
}

# Removal while the monitor, the OSD program and the configuration program run: the monitor ends as its
# own exit ends it (both programs get WM_CLOSE, the device is stopped and closed), the package's files
# and entries go, the user's settings and own files in the folder stay.
case_remove_ends_monitor() {
    msi_install "$MSI" install || return 1
    # The maker's programs, which the user keeps beside the monitor (the package does not bring them).
    cp "$KIT_DIR/OSD.exe" "$KIT_DIR/Pravuleno.exe" "$INSTALL_DIR/"
    python3 "$ROOT/tests/e2e/make_reg.py" "$LOGS/settings.reg" --current 1 --assign 1:0:0:1:0x41 || return 1
    import_reg "$LOGS/settings.reg" || fail "registry import failed" || return 1
    start_driver || fail "driver did not start" || return 1
    sign_in || return 1
    w "$WT" wait-window "$MONITOR_TITLE" 15000 >/dev/null || fail "the sign-in did not start the monitor" || return 1
    w "$KBD" wait start 1 10000 >/dev/null 2>&1 || fail "the monitor did not open the device" || return 1
    start_peer OSD.exe OSDMain || return 1
    start_peer Pravuleno.exe "Pressel M7Q Configuration" || return 1
    export_settings "$LOGS/settings-before.reg" || fail "cannot export the settings" || return 1

    msi_remove "$MSI" remove || return 1
    [ "$(monitor_count)" = 0 ] || fail "the monitor still runs after the removal" || return 1
    poll 10 grep -Eq '^[0-9]+ close$' "$LOGS/osd.log" || fail "the OSD program got no WM_CLOSE" || return 1
    poll 10 grep -Eq 'close wparam=0 lparam=0$' "$LOGS/config.log" ||
        fail "the configuration program got no WM_CLOSE" || return 1
    local counts
    counts=$(w "$KBD" expect stop=1 closes=1 2>&1 | tr -d '\r') || fail "device not closed as on exit: $counts" ||
        return 1

    local f
    for f in TovikMon.exe Strings.xml tovikmon-profiles.exe; do
        [ ! -e "$INSTALL_DIR/$f" ] || fail "$f is left" || return 1
    done
    [ -f "$INSTALL_DIR/OSD.exe" ] && [ -f "$INSTALL_DIR/Pravuleno.exe" ] ||
        fail "the user's own files in the folder were removed" || return 1
    [ -z "$(reg_value "$RUN_KEY" TovikMon)" ] || fail "the start entry is left" || return 1
    [ ! -e "$SHORTCUT" ] || fail "the Start-menu shortcut is left" || return 1
    ! uninstall_key "$(product_code "$MSI")" >/dev/null || fail "the Apps & features entry is left" || return 1
    export_settings "$LOGS/settings-after.reg" || fail "the settings are gone" || return 1
    cmp -s "$LOGS/settings-before.reg" "$LOGS/settings-after.reg" || fail "the removal changed the settings"
}

# The portable archive: one folder named after the version with the same program files as the installer
# and the text on starting it; the program in it starts from there.
case_portable_archive() {
    local zip="$ROOT/build/dist/TovikMon-$VERSION-portable.zip" folder="$CASE_DIR/portable"
    [ -f "$zip" ] || fail "no $(basename "$zip")" || return 1
    unzip -q "$zip" -d "$folder" || fail "cannot unpack $(basename "$zip")" || return 1
    local want=(Starting.txt Strings.xml TovikMon.exe) got
    [ -f "$BUILD_DIR/tovikmon-profiles.exe" ] && want+=(tovikmon-profiles.exe)
    got=$(cd "$folder" && find . -type f | sort | tr '\n' ' ')
    [ "$got" = "$(printf "./TovikMon-$VERSION/%s " "${want[@]}")" ] || fail "the archive holds $got" || return 1
    cmp -s "$folder/TovikMon-$VERSION/TovikMon.exe" "$BUILD_DIR/TovikMon.exe" || fail "TovikMon.exe differs" ||
        return 1
    cmp -s "$folder/TovikMon-$VERSION/Strings.xml" "$ROOT/package/Strings.xml" || fail "Strings.xml differs" ||
        return 1
    grep -q "TovikMon $VERSION" "$folder/TovikMon-$VERSION/Starting.txt" || fail "Starting.txt names no version" ||
        return 1
    (cd "$folder/TovikMon-$VERSION" && exec timeout 120 wine TovikMon.exe) >>"$LOGS/portable.out" 2>&1 &
    w "$WT" wait-window "$MONITOR_TITLE" 15000 >/dev/null || fail "the unpacked monitor did not start"
}

ALL_CASES=(
    portable_archive
    install_then_sign_in
    upgrade_keeps_profile
    remove_ends_monitor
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
    kit_ready && find_packages || exit 1
    mkdir -p "$E2E_DIR"
    start_xvfb || exit 1
    log "dist: $(basename "$MSI") and $(basename "$NEXT_MSI"); preparing the template prefix (display $DISPLAY)"
    make_template_prefix "$TEMPLATE" || {
        log "dist: cannot prepare the wine prefix"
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
            printf 'FAIL %s (%ds): %s; logs in build/e2e-artifacts/dist-%s\n' "$name" $((SECONDS - started)) \
                "${FAILURE:-setup failed}" "$name"
        fi
    done
    rm -rf "$TEMPLATE"
    printf 'dist: %d passed, %d failed\n' "$passed" "$failed"
    [ "$failed" -eq 0 ]
}

main "$@"
