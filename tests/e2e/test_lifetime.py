"""The process and its window: one instance, the configuration program's announcement, message 1196,
WM_CLOSE and a restart."""
from harness.checks import body, lines_matching, wait_log
from harness.wine import CONFIG_HELLO, CONFIG_HELLO_NULL, CONFIG_M1196, CONFIG_TITLE, MONITOR_TITLE, WM_CLOSE


def test_window_appears(case):
    case.monitor_up()
    assert case.count_windows(MONITOR_TITLE) == 1, "expected one monitor window"


def test_second_instance_exits(case):
    first = case.monitor_up()
    second = case.start_monitor("second.out")
    case.wait_exit(second, 10)
    assert case.count_windows(MONITOR_TITLE) == 1, "expected one monitor window"
    assert case.count_processes("TovikMon.exe") == 1, "expected one TovikMon process"
    assert first.poll() is None, "the first instance ended"


def test_config_hello_gets_status_before_return(case):
    case.monitor_up()
    case.config_up()
    case.post(CONFIG_TITLE, CONFIG_HELLO)
    wait_log(case, "config.log", lambda l: body(l) == "hello returned=0 status_before_return=1", "/hello answered/")
    statuses = lines_matching(case, "config.log", lambda l: body(l).startswith("config_status"))
    assert [body(l) for l in statuses] == ["config_status wparam=-1 lparam=0 during_hello=1"], \
        "expected exactly one MSG_CONFIG_STATUS (-1, 0) inside the send"
    # An announcement with a null window clears the stored window and is not answered.
    case.post(CONFIG_TITLE, CONFIG_HELLO_NULL)
    wait_log(case, "config.log", lambda l: body(l) == "hello0 returned=0 status_before_return=0", "/hello0/")
    assert len(lines_matching(case, "config.log", lambda l: "config_status" in l)) == 1, \
        "a null announcement was answered"


def test_message_1196_returns_zero(case):
    monitor = case.monitor_up()
    assert case.send(MONITOR_TITLE, 1196, 7, 9) == 0, "message 1196 did not return 0"
    case.config_up()
    case.post(CONFIG_TITLE, CONFIG_M1196)
    wait_log(case, "config.log", lambda l: body(l) == "m1196 returned=0", "/m1196 returned=0/")
    assert monitor.poll() is None, "the monitor ended after 1196"


def test_close_ends_and_restarts(case):
    monitor = case.monitor_up()
    case.post(MONITOR_TITLE, WM_CLOSE)
    case.wait_exit(monitor, 10)
    case.wt("wait-no-process", "TovikMon.exe", 5000)
    case.monitor_up()
    assert case.count_windows(MONITOR_TITLE) == 1, "expected one monitor window after the restart"
