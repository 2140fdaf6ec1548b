"""Faults of the platform and of the programs around the monitor: the native fault scenarios
(tests/reliability/, docs/reliability.md) where the effect is wine's: a real file system, real processes
that vanish or hang, a real kill in the middle of a registry save."""
import subprocess
import sys
import time

import check_save_states

from harness.checks import (body, expect_key_map, expect_key_press, lines_matching, press_reaches_observer,
                            registry_profile_current, switch_and_expect, two_profile_settings, wait_log,
                            write_settings)
from harness.wine import CONFIG_HELLO, CONFIG_TITLE, KIT_DIR, MONITOR_TITLE, ROOT, WM_CLOSE, winpath


def close_monitor(case, monitor):
    case.post(MONITOR_TITLE, WM_CLOSE)
    case.wait_exit(monitor, 10)


def test_osd_program_missing(case):
    (case.app_dir / "OSD.exe").unlink()
    two_profile_settings(case, 1)
    case.start_driver()
    case.observer_up()
    monitor = case.monitor_up()
    case.wait_count("set_key_map", 1)
    # The press of button 1 comes right behind the switch, while the monitor is still looking for the OSD
    # window (five starts of OSD.exe, 500 ms apart): it is handled after the switch, so it gives A.
    started = time.monotonic()
    case.kbd("inject", "0x15", "0x80000015", "0x18", "0x80000018")
    case.wait_count("set_key_map", 2)
    elapsed = int((time.monotonic() - started) * 1000)
    print(f"    the switch without an OSD program uploaded after {elapsed} ms")
    # A lower bound only: the five waits for the window happened before the upload.
    assert elapsed >= 2500, f"the upload came {elapsed} ms after the press, before five waits of 500 ms"
    expect_key_press(case, "41", 2)
    case.send(MONITOR_TITLE, 1196)
    assert registry_profile_current(case) == "02", "the switch was not saved"
    expect_key_map(case, 2, 0x15, 0x18)
    assert case.count_processes("OSD.exe") == 0, "an OSD.exe runs"
    close_monitor(case, monitor)
    case.expect_counts(stop=1, closes=1)


def hung_osd_switch(case, hang, uploads, profile, vk, keys):
    """A switch with a notice to a hung OSD program: it is uploaded and saved, and a press injected right
    behind it (while the monitor is busy with the notice) is handled after it."""
    started = time.monotonic()
    case.kbd("inject", "0x15", "0x80000015", "0x18", "0x80000018")
    case.wait_count("set_key_map", uploads)
    print(f"    {hang}: the switch uploaded {int((time.monotonic() - started) * 1000)} ms after the press")
    expect_key_press(case, vk, keys)
    case.send(MONITOR_TITLE, 1196)
    assert registry_profile_current(case) == profile, f"the switch to {profile} was not saved"


def test_osd_program_hangs(case):
    """The OSD stand-in hangs with its window up: first a window whose queue is never read ("nopump"), then,
    after that program is killed, one whose WM_COPYDATA handler never returns ("handler"). The notice
    must not take the monitor down with it; WM_CLOSE still ends the monitor with the device stopped and
    closed."""
    hung = dict(case.env, TOVIK_OSD_HANG="nopump", TOVIK_OSD_LIFETIME_MS="60000")
    two_profile_settings(case, 1)
    case.start_driver()
    case.observer_up()
    case.osd_up(env=hung)
    monitor = case.monitor_up()
    case.wait_count("set_key_map", 1)
    hung_osd_switch(case, "nopump", 2, "02", "41", 2)
    expect_key_map(case, 2, 0x15, 0x18)
    case.taskkill("OSD.exe")
    case.wt("wait-no-window", "OSDMain", 5000)
    case.osd_up(env=dict(hung, TOVIK_OSD_HANG="handler"))
    hung_osd_switch(case, "handler", 3, "00", "42", 4)
    wait_log(case, "osd.log", lambda l: body(l) == "copydata-hang cbData=1044", "/copydata-hang cbData=1044/")
    assert not lines_matching(case, "osd.log", lambda l: " copydata " in l), "a hung OSD answered a notice"
    expect_key_map(case, 0, 0x15, 0x18)
    close_monitor(case, monitor)
    case.expect_counts(stop=1, closes=1)


def test_config_program_killed(case):
    """The configuration program announces its window and is then killed from the wine server's side (as
    Task Manager's "End task" would): the monitor keeps the handle of a window that is gone. The switch
    after it posts to no window but still uploads and saves, the press after it reaches the application,
    and WM_CLOSE (which the monitor passes on to the announced handle) still ends the monitor with the
    device stopped and closed."""
    two_profile_settings(case, 0)
    case.start_driver()
    case.observer_up()
    case.config_up()
    monitor = case.monitor_up()
    case.wait_count("set_key_map", 1)
    case.post(CONFIG_TITLE, CONFIG_HELLO)
    wait_log(case, "config.log", lambda l: body(l) == "hello returned=0 status_before_return=1", "/hello/")
    case.taskkill("Pravuleno.exe")
    case.wt("wait-no-process", "Pravuleno.exe", 5000)
    case.wt("wait-no-window", CONFIG_TITLE, 5000)
    switch_and_expect(case, 2, "02")
    press_reaches_observer(case, "41", 2)
    assert not lines_matching(case, "config.log", lambda l: "reload_settings" in l), "a dead program logged a reload"
    close_monitor(case, monitor)
    case.wt("wait-no-process", "TovikMon.exe", 5000)
    case.expect_counts(stop=1, closes=1, set_parameters=1)


# A profile switch saves only the values it changed: ProfileCurrent in the main key, then the new
# profile's Keymap, which the registry did not hold before (the old state has only the few values below,
# among them values of another size: a button of 1,600 bytes, a 2-byte Name). wintool polls the value
# count of Profile2 without pause and terminates TovikMon.exe the moment the Keymap appears there. Every
# value of the registry export must be in its old or its new state, and the restarted monitor must load
# what it finds and work: in either state, button 0 switches to profile 2 layer 1 (counted from 0) and
# button 1 gives A.
KILL_COMMON = ["--switch", "0:0:0:2:1:0", "--switch", "2:0:0:2:1:0", "--switch", "2:1:0:2:1:0",
               "--assign", "0:0:1:1:0x41", "--assign", "2:0:1:1:0x41", "--assign", "2:1:1:1:0x41",
               "--raw", "9:Layer2Button109:pattern1600", "--raw", "5:Name:4100"]
SETTINGS_KEY = "Software\\Norvane\\PresselM7Q"


def export_settings(case, name):
    case.wine("reg", "export", f"HKCU\\{SETTINGS_KEY}", winpath(case.logs / name), "/y")


def test_monitor_killed_during_save(case):
    # The new state: the old one with the values the switch writes, ProfileCurrent 2 and Profile2's
    # Keymap 1.
    new = write_settings(case, "--current", 2, "--keymap", "2:1", *KILL_COMMON, name="new.reg")
    old = write_settings(case, *KILL_COMMON, name="old.reg")
    profile2_values = len([key for key, _ in check_save_states.parse_reg(old) if key.endswith("\\profile2")])
    case.import_reg(old)
    case.start_driver()
    case.observer_up()
    monitor = case.monitor_up()
    case.wait_count("set_key_map", 1)
    export_settings(case, "before.reg")
    killer = case.start(KIT_DIR / "wintool.exe", "kill.txt", "kill-when-values", f"{SETTINGS_KEY}\\Profile2",
                        profile2_values + 1, "TovikMon.exe", 15000)
    wait_log(case, "kill.txt", lambda l: l.startswith("polling"), "/^polling/")
    case.kbd("inject", "0x15")
    case.wait_exit(killer, 30)
    assert killer.returncode == 0, f"the kill did not happen: {' '.join(case.log_lines('kill.txt'))}"
    case.wait_exit(monitor, 10)
    print("    killed: " + " ".join(l for l in case.log_lines("kill.txt") if "values_seen" in l))
    export_settings(case, "after-kill.reg")
    # Restarted on what the kill left: it loads, uploads, and a press reaches the application.
    uploads = case.counts()["set_key_map"]
    case.monitor_up()
    case.wait_count("set_key_map", uploads + 1)
    case.expect_counts(opens=2)
    press_reaches_observer(case, "41", 2)
    # Button 0 switches to profile 2 layer 1 from either state; the complete save leaves the new state.
    switch_and_expect(case, uploads + 2, "02")
    expect_key_map(case, 2, 0x15, 0x18)
    export_settings(case, "after-save.reg")
    # The three exports: as loaded (the old state exactly: loading writes no value), after the kill
    # (every value old or new), after the complete save (the new state exactly).
    logs = case.logs
    check = subprocess.run([sys.executable, str(ROOT / "tests/e2e/check_save_states.py"), str(old), str(new),
                            "--exact-old", str(logs / "before.reg"), "--either", str(logs / "after-kill.reg"),
                            "--exact-new", str(logs / "after-save.reg")], capture_output=True, text=True)
    (logs / "check.txt").write_text(check.stdout + check.stderr)
    print("    " + " ".join(l for l in check.stdout.split("\n") if l.startswith("after-kill")))
    if check.returncode != 0:
        raise AssertionError(f"registry states:\n{check.stdout}{check.stderr}".rstrip())
