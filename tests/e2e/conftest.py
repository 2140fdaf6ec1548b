"""The wine end-to-end suite: TovikMon.exe as a user's machine runs it, with the stand-in keyboard driver,
the OSD and configuration-program stand-ins and an input observer.

It builds nothing (make builds first). One Xvfb display and one template prefix per run, a fresh copy of
the prefix with its own wineserver per case. Every wait polls with a time limit. A failing case keeps
its logs under build/e2e-artifacts/<case>/.

    python3 -m pytest tests/e2e [-k NAME]     (make test-e2e)
"""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness.wine import WineCase, WineSession, kit_missing  # noqa: E402


@pytest.fixture(scope="session")
def wine_session():
    missing = kit_missing()
    if missing:
        # Stops the run before the first case that needs wine, with what to do about it.
        pytest.exit("e2e: missing " + "; ".join(missing), returncode=1)
    session = WineSession()
    try:
        yield session.start()
    finally:
        session.stop()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "call":
        item.case_report = report


@pytest.fixture
def case(wine_session, request):
    """A fresh prefix with its wineserver and the program installed; logs kept when the case fails."""
    name = request.node.name.removeprefix("test_")
    wine_case = WineCase(wine_session, name)
    wine_case.setup()
    yield wine_case
    wine_case.teardown()
    report = getattr(request.node, "case_report", None)
    if report is not None and report.failed:
        failure = str(report.longrepr.reprcrash.message) if hasattr(report.longrepr, "reprcrash") else "failed"
        target = wine_case.keep_artifacts(failure)
        print(f"\n    logs in {target}")
    wine_case.remove()


def pytest_unconfigure(config):
    """The closing line, after pytest's own summary: "e2e: N passed, N failed"."""
    reporter = config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None:
        return
    passed = len([r for r in reporter.stats.get("passed", []) if r.when == "call"])
    failed = len({r.nodeid for key in ("failed", "error") for r in reporter.stats.get(key, [])})
    reporter.write_line(f"e2e: {passed} passed, {failed} failed")
