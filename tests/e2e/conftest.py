"""The wine end-to-end suite: TovikMon.exe as a user's machine runs it, with the stand-in keyboard driver,
the OSD and configuration-program stand-ins and an input observer.

It builds nothing (make builds first). One Xvfb display and one template prefix per run, a fresh copy of
the prefix with its own wineserver per case. Every wait polls with a time limit. A failing case keeps
its logs under build/e2e-artifacts/<case>/, and its report shows them.

    python3 -m pytest tests/e2e [-k NAME]     (make test-e2e [E2E_ARGS=...])
"""
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness.wine import ARTIFACTS, NATIVE_SIM, PROFILES_TOOL, WineCase, WineSession, kit_missing  # noqa: E402

# What the cases need beyond the harness: the profiles tool (profiles_file_import_and_export) and the
# native build's Strings.xml reader (the strings cases compare with it).
CASE_BUILDS = [(PROFILES_TOOL, "windows"), (NATIVE_SIM, "native")]

# The order of a run: the harness's own pieces and the matcher of the soak (no wine), then the monitor's
# life and its device link, which the later files build on, so that a broken basic shows first. A file not
# named here runs last.
FILE_ORDER = ["test_harness", "test_soak_matching", "test_lifetime", "test_driver", "test_actions", "test_strings",
              "test_tray", "test_faults", "test_user_machine", "test_profiles_file"]

# The most of each log that a failed case's report shows (the whole log stays in the artifacts).
REPORT_LOG_LINES = 200


def needs_wine(item):
    return "wine_session" in getattr(item, "fixturenames", ())


def pytest_collection_modifyitems(session, config, items):
    def rank(item):
        module = item.path.stem
        return FILE_ORDER.index(module) if module in FILE_ORDER else len(FILE_ORDER)

    # Stable: the cases of a file keep the order they are written in.
    items.sort(key=rank)


def pytest_collection_finish(session):
    """Stops the run before the first case when a program or a build output that the cases use is missing:
    one line that names each, with what to do about it."""
    if session.config.option.collectonly or not any(needs_wine(item) for item in session.items):
        return
    missing = kit_missing(also=CASE_BUILDS)
    if missing:
        session.config.e2e_preflight_failed = True
        pytest.exit("e2e: missing " + "; ".join(missing), returncode=1)


@pytest.fixture(scope="session")
def wine_session():
    session = WineSession()
    try:
        yield session.start()
    finally:
        session.stop()


def case_logs(wine_case):
    """The case's logs for its report: the driver's counters, then every log of the programs (the monitor's
    debugger lines in tovikmon.out, the observer's input.log, the stand-ins' logs), each to its last
    REPORT_LOG_LINES lines."""
    sections = []
    try:
        counts = wine_case.kbd("counts", check=False, limit=10)
        sections.append(("driver counters", counts.stdout.strip() or counts.stderr.strip()))
    except Exception as error:  # the report must come whatever state the prefix is in
        sections.append(("driver counters", f"not read: {error}"))
    for log in sorted(p for p in wine_case.logs.iterdir() if p.is_file() and p.suffix in (".out", ".log", ".txt")):
        lines = log.read_bytes().decode("utf-8", "replace").replace("\r", "").splitlines()
        shown = lines[-REPORT_LOG_LINES:]
        head = f"(last {len(shown)} of {len(lines)} lines)\n" if len(lines) > len(shown) else ""
        sections.append((log.name, head + ("\n".join(shown) if shown else "(empty)")))
    return sections


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "call":
        item.case_report = report
        started = getattr(item, "case_started", None)
        report.case_seconds = time.monotonic() - started if started is not None else report.duration
        wine_case = item.funcargs.get("case") if hasattr(item, "funcargs") else None
        if report.failed and isinstance(wine_case, WineCase):
            # Read while the case's programs and wineserver still run: teardown stops them.
            report.sections.append((f"{item.name}: logs", f"kept in {ARTIFACTS / wine_case.name}"))
            lost = wine_case.session.xvfb.lost()
            if lost:
                report.sections.append((f"{item.name}: display", lost))
            for name, text in case_logs(wine_case):
                report.sections.append((f"{item.name}: {name}", text))


def pytest_report_teststatus(report, config):
    """One line per case: its name, PASSED or FAILED and its time (its prefix copy and the case)."""
    seconds = getattr(report, "case_seconds", None)
    if report.when == "call" and seconds is not None and (report.passed or report.failed):
        word = "PASSED" if report.passed else "FAILED"
        return report.outcome, "." if report.passed else "F", f"{word} ({seconds:.0f} s)"
    return None


@pytest.fixture
def case(wine_session, request):
    """A fresh prefix with its wineserver and the program installed; logs kept when the case fails."""
    # The case's time runs from here: the run's display and template prefix are not part of it.
    request.node.case_started = time.monotonic()
    name = request.node.name.removeprefix("test_")
    # Without its display no case can run; say so at once rather than after every case's waits.
    lost = wine_session.xvfb.lost()
    if lost:
        pytest.fail(lost, pytrace=False)
    wine_case = WineCase(wine_session, name)
    wine_case.setup()
    yield wine_case
    wine_case.teardown()
    report = getattr(request.node, "case_report", None)
    if report is not None and report.failed:
        failure = str(report.longrepr.reprcrash.message) if hasattr(report.longrepr, "reprcrash") else "failed"
        wine_case.keep_artifacts(failure)
    wine_case.remove()


def pytest_unconfigure(config):
    """The closing line, after pytest's own summary: "e2e: N passed, N failed"."""
    reporter = config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None:
        return
    passed = len([r for r in reporter.stats.get("passed", []) if r.when == "call"])
    failed = len({r.nodeid for key in ("failed", "error") for r in reporter.stats.get(key, [])})
    if getattr(config, "e2e_preflight_failed", False):
        failed = max(failed, 1)
    reporter.write_line(f"e2e: {passed} passed, {failed} failed")
