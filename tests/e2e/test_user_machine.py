"""What a user would hit on a real machine: held keys whose release can no longer come, other programs that
hang with their window up, and the mail program registered without a leading quote."""
import time

from harness.checks import (body, expect_key_press, import_settings, lines_matching, observed_keys,
                            press_reaches_observer, settled_count, wait_key_downs, wait_log)
from harness.wine import (APP_WIN_DIR, CONFIG_HANG, CONFIG_TITLE, KIT_DIR, MONITOR_TITLE, WM_CLOSE,
                          WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, WTS_SESSION_UNLOCK)


def fgapp_up(case, exe, window_class, hang):
    """Starts a copy of the foreground stand-in as EXE from the program folder, with the window class
    WINDOW_CLASS and the hang mode HANG ("" or "command"), and waits for its window."""
    (case.app_dir / exe).write_bytes((KIT_DIR / "fgapp.exe").read_bytes())
    env = dict(case.env, TOVIK_FG_CLASS=window_class, TOVIK_FG_HANG=hang)
    case.start(f"{APP_WIN_DIR}\\{exe}", "fgapp.out", cwd=case.app_dir, env=env)
    case.wait_window(exe)


def elapsed_ms(started):
    return int((time.monotonic() - started) * 1000)


def test_held_repeats_end_when_no_release_can_come(case):
    """A held volume key repeats (a tap at once, then every 100 ms from 500 ms on) until its release; a held
    macro replays until its release. When no release can come any more, both must end: the keyboard
    unplugged (0xFFFD) under the volume key, the session locked (the device is closed) under the macro.
    Without that the volume climbed to maximum and the macro typed on behind the lock screen."""
    import_settings(case, "--assign", "0:0:0:0x25", "--assign", "0:0:1:1:0x42", "--macro", "0:0:2:1:0:0x41/0,0x41/1")
    case.start_driver()
    case.observer_up()
    case.config_up()
    case.monitor_up()
    case.wait_count("set_key_map", 1)

    # Volume up held: wait for the repeats, then unplug. The monitor has handled the unplug once it
    # closed the configuration program.
    case.kbd("inject", "0x15")
    wait_key_downs(case, "af", 3)
    case.kbd("inject", "0xFFFD")
    wait_log(case, "config.log", lambda l: body(l) == "close wparam=0 lparam=0", "/close wparam=0 lparam=0/")
    taps = settled_count(case, "af")
    print(f"    volume up: {taps} key events, then none")
    assert settled_count(case, "af", 3) == taps, "the volume key went on repeating after the unplug"
    # Back again, the keyboard works: button 1 gives B.
    case.kbd("inject", "0xFFFE")
    press_reaches_observer(case, "42", len(observed_keys(case)) + 2)

    # The macro held: wait for its replays, then lock the session, which closes the device.
    case.kbd("inject", "0x20")
    wait_key_downs(case, "41", 3)
    case.post(MONITOR_TITLE, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 1)
    case.wait_count("closes", 1)
    taps = settled_count(case, "41")
    print(f"    held macro: {taps} key events of A, then none")
    assert settled_count(case, "41", 3) == taps, "the held macro went on after the lock"
    assert taps % 2 == 0, f"the last play of the macro did not end with its release ({taps} key events of A)"
    # Unlocked, the device is open again and button 1 still gives B.
    case.post(MONITOR_TITLE, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 1)
    case.wait_count("opens", 2)
    press_reaches_observer(case, "42", len(observed_keys(case)) + 2)


def test_hung_player_and_config_program(case):
    """Other programs hang with their window up: the media player the monitor commands (Winamp,
    WM_COMMAND), then the configuration program, which announces itself and hangs before the answer. A
    plain SendMessageW never returned: no button was handled any more. Each send now gives up after its
    time-out (1 s), and a button pressed behind it is handled."""
    import_settings(case, "--assign", "0:0:0:0x20", "--assign", "0:0:1:1:0x42", "--raw", "main:MediaOption:03")
    case.start_driver()
    case.observer_up()
    case.config_up()
    fgapp_up(case, "winamp.exe", "Winamp v1.x", "command")
    monitor = case.monitor_up()
    case.wait_count("set_key_map", 1)

    started = time.monotonic()
    case.kbd("inject", "0x15", "0x80000015", "0x18", "0x80000018")
    wait_log(case, "fgapp.log", lambda l: body(l) == "command-hang msg=0x111 wparam=40045",
             "/command-hang msg=0x111 wparam=40045/")
    expect_key_press(case, "42", 2)
    print(f"    hung player: B arrived {elapsed_ms(started)} ms after the press of play")

    started = time.monotonic()
    case.post(CONFIG_TITLE, CONFIG_HANG)
    wait_log(case, "config.log", lambda l: body(l) == "hello posted=1, hanging", "/hello posted=1, hanging/")
    case.kbd("inject", "0x18", "0x80000018")
    expect_key_press(case, "42", 4)
    print(f"    hung configuration program: B arrived {elapsed_ms(started)} ms after the hello")
    assert not lines_matching(case, "config.log", lambda l: "config_status" in l), "a hung program took the answer"

    # And the monitor still ends on WM_CLOSE, with the device stopped and closed.
    case.post(MONITOR_TITLE, WM_CLOSE)
    case.wait_exit(monitor, 10)
    case.expect_counts(stop=1, closes=1)


def test_mail_command_without_leading_quote(case):
    """The mail key on Windows 8 and later starts the program of the mailto command. Registered without a
    leading quote, with blanks in its folder and a quoted argument after it, it was started as
    ":\\Program Files\\TovikMon\\mailer.exe " (first character cut off, a blank kept) and nothing came up."""
    import_settings(case, "--assign", "0:0:0:0x35")
    (case.app_dir / "mailer.exe").write_bytes((KIT_DIR / "fgapp.exe").read_bytes())
    # The monitor sees Windows 10.
    case.wine("reg", "add", "HKCU\\Software\\Wine\\AppDefaults\\TovikMon.exe", "/v", "Version", "/d", "win10", "/f")
    case.wine("reg", "add", "HKCR\\mailto\\shell\\open\\command", "/ve", "/d", f'{APP_WIN_DIR}\\mailer.exe "%1"', "/f")
    case.start_driver()
    case.monitor_up()
    case.wait_count("start", 1)
    case.kbd("inject", "0x15", "0x80000015")
    case.wait_window("mailer.exe")
    wait_log(case, "fgapp.log", lambda l: body(l).startswith("foreground title=mailer.exe "),
             "/foreground title=mailer.exe /")
    assert case.count_processes("mailer.exe") == 1, "expected one mailer.exe process"
