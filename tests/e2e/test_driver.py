"""The device link: the driver opened at start and after a late device change, the key map after a load,
presses and releases read once, the keyboard gone and back, the device closed at shutdown."""
from harness.checks import body, expect_key_map, expect_zero_params, import_settings, lines_matching, wait_log
from harness.wine import CONFIG_RELOAD, CONFIG_TITLE, MONITOR_TITLE, WM_CLOSE


def test_driver_opened_at_start(case):
    case.start_driver()
    case.monitor_up()
    case.wait_count("start", 1)
    case.expect_counts(opens=1, set_event_semaphore=1, start=1, rejected=0, semaphore=1, set_parameters=0, stop=0)


def test_keymap_after_load(case):
    # Button 0 (press code 0x15) carries a key, button 16 (code 0x10) a macro, in profile 3, layer 0.
    import_settings(case, "--current", 3, "--assign", "3:0:0:1:0x41", "--assign", "3:0:16:2",
                    "--assign", "3:1:5:1:0x42", "--assign", "0:0:1:1:0x43")
    case.start_driver()
    case.monitor_up()
    case.wait_count("set_key_map", 1)
    expect_key_map(case, 3, 0x15, 0x10)
    # A reload from the configuration program uploads the same block again.
    case.config_up()
    case.post(CONFIG_TITLE, CONFIG_RELOAD)
    case.wait_count("set_key_map", 2)
    expect_key_map(case, 3, 0x15, 0x10)


def test_press_reaches_application(case):
    import_settings(case, "--assign", "0:0:0:1:0x41")
    case.start_driver()
    case.observer_up()
    case.monitor_up()
    case.wait_count("start", 1)
    case.kbd("inject", "0x15", "0x80000015")
    wait_log(case, "input.log", lambda l: " key WM_KEYUP vk=41 " in l, "/key WM_KEYUP vk=41/")
    assert len(lines_matching(case, "input.log", lambda l: " key WM_KEYDOWN vk=41 " in l)) == 1, \
        "expected one key-down of A"
    # The release was read too, and produced no input of its own.
    case.wait_count("read_event", 2)
    case.expect_counts(read_empty=0, pending=0)
    assert len(lines_matching(case, "input.log", lambda l: body(l).startswith("key "))) == 2, \
        "expected exactly two key events"


def test_late_driver_device_change(case):
    case.monitor_up()
    case.start_driver()
    case.expect_counts(opens=0)
    case.kbd("devchange")
    case.wait_count("set_parameters", 1)
    case.expect_counts(set_event_semaphore=1, start=1, set_key_map=0)
    expect_zero_params(case)
    # A second notice while the device is open changes nothing.
    case.kbd("devchange")
    case.send(MONITOR_TITLE, 1196)
    case.expect_counts(opens=1, set_parameters=1)


def test_device_gone_closes_config(case):
    case.start_driver()
    monitor = case.monitor_up()
    case.config_up()
    case.wait_count("start", 1)
    case.kbd("inject", "0xFFFD")
    wait_log(case, "config.log", lambda l: body(l) == "close wparam=0 lparam=0", "/close wparam=0 lparam=0/")
    case.kbd("inject", "0xFFFE")
    case.wait_count("read_event", 2)
    case.expect_counts(read_empty=0, pending=0)
    # Back again, the monitor still serves the keyboard: a reload uploads the key map a second time.
    case.send(MONITOR_TITLE, 1537)
    case.wait_count("set_key_map", 2)
    assert monitor.poll() is None, "the monitor ended"


def test_shutdown_closes_device_and_peers(case):
    case.start_driver()
    monitor = case.monitor_up()
    case.wait_count("start", 1)
    case.config_up()
    case.osd_up()
    case.post(MONITOR_TITLE, WM_CLOSE)
    case.wait_exit(monitor, 10)
    case.expect_counts(set_parameters=1, stop=1, closes=1, semaphore=0)
    expect_zero_params(case)
    wait_log(case, "osd.log", lambda l: body(l) == "close", "/close/")
    wait_log(case, "config.log", lambda l: body(l) == "close wparam=0 lparam=0", "/close wparam=0 lparam=0/")
