"""Assignments performed: a profile switch with its notice, keys, a shortcut, a click and a macro reaching
an application, the wheel and the X buttons with their data, a program started, and automatic switching
by the program in the foreground (stopped while the keyboard is gone)."""
import pytest

from harness.checks import (body, copydata_line, expect_events, expect_key_map, import_settings, lines_matching,
                            observed_mouse_data, registry_profile_current, wait_log)
from harness.wine import APP_WIN_DIR, KIT_DIR, MONITOR_TITLE, poll


def test_profile_switch_notice(case):
    # Button 0 of profile 0 switches to profile 2, layer 1 (counted from 0) with a notice.
    import_settings(case, "--switch", "0:0:0:2:1:1", "--assign", "2:1:16:1:0x41")
    case.start_driver()
    case.osd_up()
    case.config_up()
    case.monitor_up()
    case.wait_count("set_key_map", 1)
    case.kbd("inject", "0x15")
    wait_log(case, "config.log", lambda l: body(l) == "reload_settings wparam=2 lparam=1", "/reload 2 1/")
    wait_log(case, "osd.log", lambda l: "copydata" in l, "/copydata/")
    want = copydata_line("Profile 03  Layer2")
    assert len(lines_matching(case, "osd.log", lambda l: body(l) == want)) == 1, \
        "the OSD record differs from the expected 1044 bytes"
    # The new profile's key map: profile 2, layer 1 has only button 16 (press code 0x10).
    case.wait_count("set_key_map", 2)
    expect_key_map(case, 2, 0x10)


def test_actions_reach_observer(case):
    # Profile 0, layer 0: button 0 (press code 0x15) the key A, button 1 (0x18) Ctrl+C, button 2 (0x20)
    # a left click, button 3 (0x23) a macro B down, B up, D down, D up played RepeatCount 1 + 1 times.
    import_settings(case, "--assign", "0:0:0:1:0x41", "--assign", "0:0:1:0x41", "--assign", "0:0:2:0x11",
                    "--macro", "0:0:3:0:1:0x42/0,0x42/1,0x44/0,0x44/1")
    scan_a, scan_b, scan_d = (case.wt("scan", vk).stdout.strip() for vk in ("0x41", "0x42", "0x44"))
    assert scan_a == "1e", f"MapVirtualKeyW(A) is {scan_a} under this wine, expected 1e"
    case.start_driver()
    case.observer_up()
    case.monitor_up()
    case.wait_count("start", 1)

    def key(message, vk, scan, flags):
        return f"key {message} vk={vk} scan={scan} flags={flags}"

    # Flags: LLKHF_INJECTED 0x10 always, LLKHF_UP 0x80 on a release, LLKHF_EXTENDED 0x01.
    # One button at a time, each pressed and released, so that the order of the events is the buttons'.
    want = [key("WM_KEYDOWN", 41, scan_a, 10), key("WM_KEYUP", 41, scan_a, 90)]
    case.kbd("inject", "0x15", "0x80000015")
    expect_events(case, want)
    case.wait_count("read_event", 2)
    want += [key("WM_KEYDOWN", 11, 0, 11), key("WM_KEYDOWN", 43, 0, 11), key("WM_KEYUP", 43, 0, 91),
             key("WM_KEYUP", 11, 0, 91)]
    case.kbd("inject", "0x18", "0x80000018")
    expect_events(case, want)
    case.wait_count("read_event", 4)
    want += ["mouse WM_LBUTTONDOWN", "mouse WM_LBUTTONUP"]
    case.kbd("inject", "0x20", "0x80000020")
    expect_events(case, want)
    case.wait_count("read_event", 6)
    for _ in range(2):
        want += [key("WM_KEYDOWN", 42, scan_b, 10), key("WM_KEYUP", 42, scan_b, 90),
                 key("WM_KEYDOWN", 44, scan_d, 10), key("WM_KEYUP", 44, scan_d, 90)]
    case.kbd("inject", "0x23", "0x80000023")
    expect_events(case, want)
    case.wait_count("read_event", 8)
    case.expect_counts(read_empty=0, pending=0)
    # Nothing more arrives once the monitor has answered a message after the last release.
    case.send(MONITOR_TITLE, 1196)
    expect_events(case, want)


def test_mouse_wheel_and_x_buttons(case):
    # Profile 0, layer 0: button 0 (press code 0x15) wheel up, button 1 (0x18) wheel down, button 2 (0x20)
    # the fourth mouse button (XBUTTON1), button 3 (0x23) the fifth (XBUTTON2).
    import_settings(case, "--assign", "0:0:0:0x18", "--assign", "0:0:1:0x19", "--assign", "0:0:2:0x16",
                    "--assign", "0:0:3:0x15")
    case.start_driver()
    case.observer_up()
    case.monitor_up()
    case.wait_count("start", 1)
    # One notch is 120 (0x78) each way; the X buttons carry XBUTTON1 (1) and XBUTTON2 (2), down and up.
    want = ["mouse WM_MOUSEWHEEL data=780000", "mouse WM_MOUSEWHEEL data=ff880000",
            "mouse WM_XBUTTONDOWN data=10000", "mouse WM_XBUTTONUP data=10000",
            "mouse WM_XBUTTONDOWN data=20000", "mouse WM_XBUTTONUP data=20000"]
    for i, code in enumerate([0x15, 0x18, 0x20, 0x23]):
        case.kbd("inject", hex(code), hex(code | 0x80000000))
        case.wait_count("read_event", 2 * (i + 1))
    try:
        poll(lambda: len(observed_mouse_data(case)) >= len(want), 10, "mouse events")
    except AssertionError:
        raise AssertionError(f"the observer saw {len(observed_mouse_data(case))} of {len(want)} mouse events") \
            from None
    got = observed_mouse_data(case)
    assert got == want, f"observed mouse data differs: {got} != {want}"
    # Nothing more arrives once the monitor has answered a message after the last release.
    case.send(MONITOR_TITLE, 1196)
    got = observed_mouse_data(case)
    assert len(got) == len(want), f"more mouse input than the four buttons give: {got}"


def test_launch_starts_program(case):
    # Button 0 of profile 0 starts a copy of the foreground stand-in under a name of its own, in a folder
    # with a blank in its path.
    (case.app_dir / "launched.exe").write_bytes((KIT_DIR / "fgapp.exe").read_bytes())
    import_settings(case, "--launch", f"0:0:0:{APP_WIN_DIR}\\launched.exe")
    case.start_driver()
    case.monitor_up()
    case.wait_count("start", 1)
    assert case.count_processes("launched.exe") == 0, "launched.exe runs before the press"
    case.kbd("inject", "0x15", "0x80000015")
    case.wait_window("launched.exe")
    wait_log(case, "fgapp.log", lambda l: body(l).startswith("foreground title=launched.exe "), "/launched/")
    case.wait_count("read_event", 2)
    assert case.count_processes("launched.exe") == 1, "expected one launched.exe process"


def test_auto_switch_to_foreground_program(case):
    # Profile 4 belongs to fgapp.exe and takes part in automatic switching; its layer 0 has button 16
    # (press code 0x10). Profile 6 names the same program but does not take part.
    import_settings(case, "--exe", "4:1:fgapp.exe", "--exe", "6:0:FGAPP.EXE", "--assign", "4:0:16:1:0x41",
                    "--assign", "0:0:0:1:0x42")
    case.start_driver()
    case.osd_up()
    case.config_up()
    case.monitor_up()
    case.wait_count("set_key_map", 1)
    expect_key_map(case, 0, 0x15)
    case.expect_counts(set_key_map=1)
    case.start(KIT_DIR / "fgapp.exe", "fgapp.out")
    wait_log(case, "fgapp.log", lambda l: body(l) == "foreground title=fgapp.exe set=1 is_front=1", "/front/")
    wait_log(case, "config.log", lambda l: body(l) == "reload_settings wparam=4 lparam=0", "/reload 4 0/", 6)
    expect_key_map(case, 4, 0x10)
    current = registry_profile_current(case)
    assert current == "04", f"ProfileCurrent in the registry is {current!r}, expected 04"
    # The switch comes with its notice.
    wait_log(case, "osd.log", lambda l: "copydata" in l, "/copydata/")
    want = copydata_line("Profile 05  Layer1")
    assert len(lines_matching(case, "osd.log", lambda l: body(l) == want)) == 1, \
        "the OSD record differs from the notice of profile 5, layer 1"
    assert len(lines_matching(case, "config.log", lambda l: "reload_settings" in l)) == 1, \
        "expected one MSG_RELOAD_SETTINGS"


def test_device_gone_stops_auto_switch(case):
    # Profile 4 belongs to fgapp.exe and takes part in automatic switching (period 2 s).
    import_settings(case, "--exe", "4:1:fgapp.exe", "--assign", "4:0:16:1:0x41", "--assign", "0:0:0:1:0x42")
    case.start_driver()
    case.osd_up()
    case.monitor_up()
    case.wait_count("set_key_map", 1)
    case.wt("wait-tray-icons", 1, 10000)
    case.kbd("inject", "0xFFFD")
    # The icon goes first in the handler that also stops the timer, and no tick runs inside a handler.
    case.wt("wait-tray-icons", 0, 10000)
    case.start(KIT_DIR / "fgapp.exe", "fgapp.out")
    wait_log(case, "fgapp.log", lambda l: body(l) == "foreground title=fgapp.exe set=1 is_front=1", "/front/")
    # A negative check bounded by a deadline: no switch within 2.5 periods.
    if case.kbd("wait", "set_key_map", 2, 5000, check=False).returncode == 0:
        pytest.fail("the monitor switched profiles while the keyboard was gone")
    assert registry_profile_current(case) != "04", "ProfileCurrent became 04 while the keyboard was gone"
    assert not lines_matching(case, "osd.log", lambda l: "copydata" in l), "a notice while the keyboard was gone"
    # Back: the timer restarts, and its first tick one period later switches to fgapp.exe's profile. The
    # deadline leaves a slow 2-core machine a whole period of slack; it is the restart that is checked.
    case.kbd("inject", "0xFFFE")
    if case.kbd("wait", "set_key_map", 2, 5000, check=False).returncode != 0:
        pytest.fail("no switch within the period after the keyboard came back")
    expect_key_map(case, 4, 0x10)
    current = registry_profile_current(case)
    assert current == "04", f"ProfileCurrent in the registry is {current!r}, expected 04"
    case.wt("wait-tray-icons", 1, 10000)
