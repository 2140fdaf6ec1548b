"""The tray icon and its menu, and the icon back after the shell restarts. Under Xvfb there is no
desktop with a notification area, so wine shows its own "Wine System Tray" window: each icon is a child
window there, and its tip a tool of the tray's tooltip. wintool counts the icons and reads the tip;
xdotool clicks the icon as a user would, so the monitor gets its tray callback from the shell itself.
Screenshots of the tray and of the open menu are kept in build/e2e-artifacts/tray/, whatever the
result."""
import subprocess
import time

import pytest

from harness.checks import body, wait_log
from harness.wine import ARTIFACTS, CONFIG_TITLE, MONITOR_TITLE

TRAY_TIP = "TovikMon test keyboard"
TRAY_SHOTS = ARTIFACTS / "tray"


def wait_tray_icons(case, count, ms=10000):
    if case.wt("wait-tray-icons", count, ms, check=False).returncode != 0:
        shown = case.wt("tray-icons", check=False).stdout.strip()
        pytest.fail(f"wine's tray shows {shown} icons, expected {count}")


def expect_monitor_icon(case, want=TRAY_TIP):
    """The one icon in the tray must be the monitor's: its tip is the TRAYICON/NAME of Strings.xml."""
    tip = case.wt("tray-icon").stdout.strip().split(" ", 2)[2]
    assert tip == want, f"the tray icon's tip is {tip!r}, expected {want!r}"


def xdotool(case, *args):
    return subprocess.run(["timeout", "10", "xdotool", *map(str, args)], env=case.env, capture_output=True,
                          text=True, check=True).stdout


def screenshot(case, name, tray=False):
    """Saves a picture of the whole screen (or of wine's tray window) as TRAY_SHOTS/NAME.png."""
    target = "root"
    if tray:
        found = xdotool(case, "search", "--name", "^Wine System Tray$").split()
        assert found, "no X window for wine's tray"
        target = found[0]
    TRAY_SHOTS.mkdir(parents=True, exist_ok=True)
    subprocess.run(["timeout", "20", "import", "-window", target, str(TRAY_SHOTS / f"{name}.png")], env=case.env,
                   check=True)


def click_tray_icon(case, button, repeat=1):
    """Clicks the tray icon with the X pointer: BUTTON (1 left, 3 right), REPEAT times."""
    x, y = case.wt("tray-icon").stdout.split()[:2]
    xdotool(case, "mousemove", x, y, "click", "--repeat", repeat, "--delay", 80, button)


def open_tray_menu(case):
    """A right click on the icon; the monitor's menu window ("#32768") must open."""
    click_tray_icon(case, 3)
    case.wt("wait-class", "#32768", 10000)
    owner = case.wt("class-exe", "#32768").stdout.strip()
    assert owner == "TovikMon.exe", f"the open menu belongs to {owner!r}, not to TovikMon.exe"


def choose_menu_entry(case, downs):
    """Keyboard navigation in the open menu, as its owner would see it: VK_DOWN DOWNS times (the first one
    selects the first entry; the separator is skipped), then VK_RETURN, posted to the menu window.
    Returns the time just before the VK_RETURN."""
    for _ in range(downs):
        case.wt("post-class", "#32768", 0x0100, 0x28)
    chosen_at = time.monotonic()
    case.wt("post-class", "#32768", 0x0100, 0x0D)
    case.wt("wait-no-class", "#32768", 10000)
    return chosen_at


def test_tray_icon_follows_device(case):
    case.start_driver()
    monitor = case.monitor_up()
    wait_tray_icons(case, 1)
    expect_monitor_icon(case)
    screenshot(case, "tray-icon", tray=True)
    # EVENT_DEVICE_GONE removes the icon (NIM_DELETE takes about 2 s under wine), EVENT_DEVICE_PRESENT
    # adds it back with the tip looked up again.
    case.kbd("inject", "0xFFFD")
    wait_tray_icons(case, 0)
    case.kbd("inject", "0xFFFE")
    wait_tray_icons(case, 1)
    expect_monitor_icon(case)
    assert monitor.poll() is None, "the monitor ended"


def test_tray_icon_back_after_shell_restart(case):
    case.start_driver()
    monitor = case.monitor_up()
    wait_tray_icons(case, 1)
    expect_monitor_icon(case)
    # The shell ends and takes the icon with it (NIM_DELETE takes about 2 s under wine); the tip changes
    # meanwhile; the shell that starts again announces itself with the registered "TaskbarCreated".
    case.wt("tray-delete", MONITOR_TITLE, 129)
    wait_tray_icons(case, 0)
    strings = case.app_dir / "Strings.xml"
    text = strings.read_bytes()
    assert f"<NAME>{TRAY_TIP}</NAME>".encode() in text, "the installed Strings.xml has no tray name to change"
    strings.write_bytes(text.replace(f"<NAME>{TRAY_TIP}</NAME>".encode(),
                                     b"<NAME>TovikMon after the shell restart</NAME>"))
    case.wt("broadcast-registered", "TaskbarCreated")
    wait_tray_icons(case, 1)
    expect_monitor_icon(case, "TovikMon after the shell restart")
    assert monitor.poll() is None, "the monitor ended"


def test_tray_icon_absent_without_driver(case):
    case.monitor_up()
    # Answered only once OnCreate, which would have added the icon, is over.
    case.send(MONITOR_TITLE, 1196)
    # A negative check, bounded: no icon shows up within 2 s.
    if case.wt("wait-tray-icons", 1, 2000, check=False).returncode == 0:
        pytest.fail("a tray icon without a keyboard")
    # The keyboard comes: the device change opens it, and its EVENT_DEVICE_PRESENT adds the icon.
    case.start_driver()
    case.kbd("devchange")
    case.wait_count("start", 1)
    case.kbd("inject", "0xFFFE")
    wait_tray_icons(case, 1)
    expect_monitor_icon(case)


def test_tray_menu_starts_config(case):
    case.start_driver()
    monitor = case.monitor_up()
    wait_tray_icons(case, 1)
    open_tray_menu(case)
    screenshot(case, "menu-open")
    assert case.count_processes("Pravuleno.exe") == 0, "Pravuleno.exe runs before the choice"
    # The menu: the configuration entry, a separator, the exit entry.
    choose_menu_entry(case, 1)
    case.wait_window(CONFIG_TITLE)
    wait_log(case, "config.log", lambda l: body(l).startswith("start pid="), "/start pid=/")
    assert case.count_processes("Pravuleno.exe") == 1, "expected one Pravuleno.exe"
    assert monitor.poll() is None, "the monitor ended"


def test_tray_menu_exit_closes_peers(case):
    case.start_driver()
    monitor = case.monitor_up()
    case.osd_up()
    wait_tray_icons(case, 1)
    open_tray_menu(case)
    choose_menu_entry(case, 1)
    case.wait_window(CONFIG_TITLE)
    # The menu opens again at once (the monitor posts WM_NULL after the first one).
    open_tray_menu(case)
    chosen_at = choose_menu_entry(case, 2)
    # The monitor waits one second, then closes both programs; its process ends once the icon is gone.
    wait_log(case, "osd.log", lambda l: body(l) == "close", "/close/")
    delay_ms = int((time.monotonic() - chosen_at) * 1000)
    print(f"    the OSD program was closed {delay_ms} ms after the exit entry was chosen")
    assert 950 <= delay_ms <= 4000, f"the monitor closed its peers {delay_ms} ms after the choice, not after about 1 s"
    wait_log(case, "config.log", lambda l: body(l) == "close wparam=0 lparam=0", "/close wparam=0 lparam=0/", 5)
    case.wait_exit(monitor, 10)
    case.wt("wait-no-process", "TovikMon.exe", 5000)
    case.wt("wait-no-process", "OSD.exe", 5000)
    case.wt("wait-no-process", "Pravuleno.exe", 5000)
    wait_tray_icons(case, 0)
    case.expect_counts(stop=1, closes=1)


def test_tray_double_click_starts_config(case):
    case.start_driver()
    case.monitor_up()
    wait_tray_icons(case, 1)
    # A real double click: the shell sends WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP.
    click_tray_icon(case, 1, 2)
    case.wait_window(CONFIG_TITLE)
    if case.wt("wait-class", "#32768", 1000, check=False).returncode == 0:
        pytest.fail("a double click opened the menu")
    assert case.count_processes("Pravuleno.exe") == 1, "expected one Pravuleno.exe"
