"""TovikMon.exe under wine as a user's machine runs it: Xvfb, a template prefix copied per case, a
persistent wineserver, the stand-in driver, the stand-in programs and the monitor.

Every wait polls with a time limit; every wine call is bounded by `timeout`. Nothing here knows a test
case: the end-to-end cases (pytest) and the soak both build on it.
"""
import os
import select
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
BUILD_DIR = ROOT / "build" / "windows"
KIT_DIR = BUILD_DIR / "tools" / "winkit"
PROFILES_TOOL = BUILD_DIR / "tovikmon-profiles.exe"
NATIVE_SIM = ROOT / "build" / "native" / "tovikmon-sim"
E2E_DIR = ROOT / "build" / "e2e"
ARTIFACTS = ROOT / "build" / "e2e-artifacts"
STRINGS = ROOT / "tests" / "e2e" / "Strings.xml"
MONITOR_TITLE = "NorvanePresselM7QMon"
CONFIG_TITLE = "Pravuleno Konfigurace – Test"
APP_WIN_DIR = "C:\\Program Files\\TovikMon"
KIT_FILES = ["quarvexo.sys", "kbdctl.exe", "wintool.exe", "OSD.exe", "Pravuleno.exe", "inputlog.exe", "fgapp.exe"]

# Wine finds a prefix's server through a directory under TMPDIR; a private one keeps the servers of a run
# in the build tree, apart from the wine programs of anything else on the machine.
WINE_TMP = ROOT / "build" / "wine-tmp"
BASE_ENV = {"WINEARCH": "win64", "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=", "TMPDIR": str(WINE_TMP)}
WINE_TIMEOUT = int(os.environ.get("WINE_TIMEOUT", "30"))

# Window messages the cases post or send.
WM_CLOSE = 0x0010
WM_WTSSESSION_CHANGE = 0x02B1
WTS_SESSION_LOCK = 7
WTS_SESSION_UNLOCK = 8
MSG_RELOAD_SETTINGS = 1537
# Requests to the configuration-program stand-in (WM_APP + n); CONFIG_HANG: announce itself with a
# posted hello, then hang before the answer.
CONFIG_HELLO, CONFIG_HELLO_NULL, CONFIG_RELOAD, CONFIG_M1196, CONFIG_HANG = 0x8001, 0x8002, 0x8003, 0x8004, 0x8005


class WaitTimeout(AssertionError):
    """A poll that ran out of time; an assertion, so that a case fails with the reason."""


def poll(predicate, limit, what, interval=0.05):
    """Calls PREDICATE until it gives a true value, which it returns; fails after LIMIT seconds."""
    deadline = time.monotonic() + limit
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise WaitTimeout(f"{what} (waited {limit:g} s)")
        time.sleep(interval)


def winpath(path):
    """A unix path as the Windows programs see it (wine maps / to Z:)."""
    return "Z:" + str(path).replace("/", "\\")


# The programs that the harness and the cases call (xdotool clicks the tray icon, ImageMagick's import
# takes the screenshots).
PROGRAMS = ["wine", "wineserver", "wineboot", "Xvfb", "xdotool", "timeout", "import", "cp"]


def kit_missing(also=()):
    """What the harness needs and does not find: build outputs (the windows preset's, and ALSO: pairs of a
    path and the preset that builds it), and programs with how to get them."""
    wanted = [(BUILD_DIR / "TovikMon.exe", "windows")] + [(KIT_DIR / name, "windows") for name in KIT_FILES]
    missing = [f"{p} (build the {preset} preset first)" for p, preset in [*wanted, *also] if not p.is_file()]
    programs = [p for p in PROGRAMS if not shutil.which(p)]
    if programs:
        missing.append(f"{' '.join(programs)} (install them with scripts/install-deps.sh)")
    return missing


def read_lines(path):
    """The lines of a log without carriage returns; no lines while it does not exist."""
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\r", "").splitlines()
    except FileNotFoundError:
        return []


def read_display_number(read_end, deadline):
    """The display number that Xvfb writes (digits, then a newline), or None if it does not come by the
    deadline. The digits and the newline are two writes: the pipe must stay open until the newline has
    come, or the second write fails and Xvfb ends with "Cannot write display number"."""
    text = b""
    while not text.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([read_end], [], [], left)[0]:
            return None
        chunk = os.read(read_end, 32)
        if not chunk:
            return None
        text += chunk
    number = text.decode(errors="replace").strip()
    return number if number.isdigit() else None


class Xvfb:
    """A private X display for the run. Xvfb picks a free display itself (-displayfd) and writes its number
    once it accepts clients, so two runs starting at once never share a display. Its messages go to a log
    beside the run's work, so that a display lost in the middle of a run says why."""

    def __init__(self):
        self.process = None
        self.display = None
        self.log_path = None

    def start(self, log_path):
        self.log_path = Path(log_path)
        read_end, write_end = os.pipe()
        with open(self.log_path, "wb") as log:
            process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                        "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                       stderr=log)
        os.close(write_end)
        try:
            number = read_display_number(read_end, time.monotonic() + 10)
            if number is not None and process.poll() is None:
                self.process, self.display = process, f":{number}"
                return self.display
        finally:
            os.close(read_end)
        process.kill()
        process.wait()
        raise RuntimeError("Xvfb did not start: " + self.log_tail())

    def log_tail(self, lines=20):
        try:
            text = self.log_path.read_text(errors="replace")
        except OSError as error:
            return f"(its log is not readable: {error})"
        # The lines of its search for a free display are not news.
        kept = [line for line in text.splitlines() if line and not line.startswith("_XSERVTrans")]
        return "\n".join(kept[-lines:]) or "(its log is empty)"

    def lost(self):
        """Why the display is gone, or None while Xvfb runs."""
        if self.process is None or self.process.poll() is None:
            return None
        return f"Xvfb {self.display} ended with status {self.process.returncode}; its log ({self.log_path}):\n" + \
            self.log_tail()

    def stop(self):
        if self.process:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process = None


def make_template_prefix(prefix, display):
    """A fresh prefix with the stand-in driver registered (not started), ready to be copied."""
    prefix = Path(prefix)
    shutil.rmtree(prefix, ignore_errors=True)
    prefix.parent.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, **BASE_ENV, WINEPREFIX=str(prefix), DISPLAY=display)
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "env": env}
    subprocess.run(["timeout", "180", "wineboot", "-i"], check=True, **quiet)
    # The server that wineboot started is still up; it only has to outlive the sc call.
    shutil.copy(KIT_DIR / "quarvexo.sys", prefix / "drive_c/windows/system32/drivers/quarvexo.sys")
    subprocess.run(["timeout", str(WINE_TIMEOUT), "wine", "sc", "create", "quarvexo", "type=", "kernel",
                    "start=", "demand", "binPath=", "C:\\windows\\system32\\drivers\\quarvexo.sys"],
                   check=True, **quiet)
    subprocess.run(["timeout", "20", "wineserver", "-k"], **quiet)
    subprocess.run(["timeout", "20", "wineserver", "-w"], **quiet)


class WineSession:
    """What one run shares: the display and the template prefix."""

    def __init__(self, work_dir=E2E_DIR):
        self.work_dir = Path(work_dir)
        self.template = self.work_dir / "template"
        self.xvfb = Xvfb()

    def start(self):
        WINE_TMP.mkdir(parents=True, exist_ok=True)
        missing = kit_missing()
        if missing:
            raise RuntimeError("e2e: missing " + "; ".join(missing))
        self.work_dir.mkdir(parents=True, exist_ok=True)
        self.xvfb.start(self.work_dir / "xvfb.log")
        make_template_prefix(self.template, self.xvfb.display)
        return self

    def stop(self):
        shutil.rmtree(self.template, ignore_errors=True)
        self.xvfb.stop()


class WineCase:
    """One prefix copy with its own wineserver, the program installed in "C:\\Program Files\\TovikMon",
    logs of every stand-in under LOGS, and helpers to start and ask the programs."""

    def __init__(self, session, name, lifetime=120):
        self.session = session
        self.name = name
        self.dir = session.work_dir / "cases" / name
        self.logs = self.dir / "logs"
        self.prefix = self.dir / "prefix"
        self.app_dir = self.prefix / "drive_c/Program Files/TovikMon"
        # The longest a program started by the case may run; the soak raises it.
        self.lifetime = lifetime
        self.processes = []
        self.monitor = None
        self.failure = None
        shutil.rmtree(self.dir, ignore_errors=True)
        self.logs.mkdir(parents=True)
        self.env = dict(os.environ, **BASE_ENV, WINEPREFIX=str(self.prefix), DISPLAY=session.xvfb.display,
                        TOVIK_OSD_LOG=winpath(self.logs / "osd.log"),
                        TOVIK_CONFIG_LOG=winpath(self.logs / "config.log"),
                        TOVIK_INPUT_LOG=winpath(self.logs / "input.log"),
                        TOVIK_FG_LOG=winpath(self.logs / "fgapp.log"))
        for variable in ["TOVIK_OSD_DELAY_MS", "TOVIK_OSD_HANG", "TOVIK_OSD_LIFETIME_MS", "TOVIK_CONFIG_ON_START",
                         "TOVIK_CONFIG_TITLE"]:
            self.env.pop(variable, None)

    # ---- prefix -------------------------------------------------------------------------------------

    def setup(self, strings=STRINGS, monitor_exe=BUILD_DIR / "TovikMon.exe"):
        template = self.session.template
        # Hard links make the copy cheap. Wine replaces its registry files on saving (write and rename),
        # but the ini files are written in place, so those get copies of their own.
        subprocess.run(["cp", "-al", str(template), str(self.prefix)], check=True)
        for f in list(self.prefix.glob("*.reg")) + [self.prefix / "drive_c/windows/win.ini",
                                                     self.prefix / "drive_c/windows/system.ini"]:
            if f.is_file():
                f.unlink()
                shutil.copy(template / f.relative_to(self.prefix), f)
        # Persistent, so that the driver stays loaded between programs and programs start fast.
        subprocess.run(["timeout", "20", "wineserver", "-p"], env=self.env, check=True)
        self.app_dir.mkdir(parents=True, exist_ok=True)
        shutil.copy(monitor_exe, self.app_dir / "TovikMon.exe")
        for exe in [KIT_DIR / "OSD.exe", KIT_DIR / "Pravuleno.exe"]:
            shutil.copy(exe, self.app_dir)
        shutil.copy(strings, self.app_dir / "Strings.xml")
        return self

    def teardown(self):
        try:
            (self.logs / "driver-counts.txt").write_text(self.kbd("counts", check=False).stdout)
        except (OSError, subprocess.SubprocessError):
            pass
        subprocess.run(["timeout", "20", "wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(["timeout", "20", "wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL)
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.wait()

    def keep_artifacts(self, failure=None):
        """Copies the logs to build/e2e-artifacts/<case>/ with the reason, and returns that folder."""
        target = ARTIFACTS / self.name
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(self.logs, target)
        if failure or self.failure:
            (target / "failure.txt").write_text(f"{failure or self.failure}\n")
        return target

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    # ---- programs -----------------------------------------------------------------------------------

    def wine(self, *args, limit=WINE_TIMEOUT, check=True, env=None):
        """Runs a wine program to its end; its output without carriage returns."""
        # Output goes to files, never to pipes: the first program of a prefix starts the prefix's services,
        # which inherit its handles and would keep a pipe open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = subprocess.run(["timeout", str(limit), "wine", *map(str, args)], env=env or self.env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            out.seek(0)
            err.seek(0)
            result.stdout = out.read().decode("utf-8", "replace").replace("\r", "")
            result.stderr = err.read().decode("utf-8", "replace").replace("\r", "")
        if check and result.returncode != 0:
            raise AssertionError(f"wine {' '.join(map(str, args))} ended with {result.returncode}: "
                                 f"{(result.stdout + result.stderr).strip()}")
        return result

    def start(self, program, out_name, *args, cwd=None, env=None, stdin=subprocess.DEVNULL, stdout=None):
        """Starts a wine program in the background, its output appended to LOGS/OUT_NAME."""
        out = open(self.logs / out_name, "ab")
        process = subprocess.Popen(["timeout", str(self.lifetime), "wine", str(program), *map(str, args)], cwd=cwd,
                                   env=env or self.env, stdin=stdin, stdout=stdout or out, stderr=out)
        out.close()
        self.processes.append(process)
        return process

    def kbd(self, *args, check=True, limit=WINE_TIMEOUT):
        return self.wine(KIT_DIR / "kbdctl.exe", *args, check=check, limit=limit)

    def wt(self, *args, check=True, limit=WINE_TIMEOUT):
        return self.wine(KIT_DIR / "wintool.exe", *args, check=check, limit=limit)

    def start_driver(self):
        """Starts the stand-in driver and waits until its test device opens. kbdctl asks for the start only
        once the service manager has started the prefix's automatic services (a start asked for meanwhile
        can be refused); a failure says what kbdctl said."""
        result = self.kbd("start-driver", 20000, check=False, limit=20 + WINE_TIMEOUT)
        if result.returncode != 0:
            raise AssertionError(f"the driver did not start: {' '.join((result.stdout + result.stderr).split())}")

    def start_monitor(self, out_name="tovikmon.out"):
        """The monitor from its folder, with its debugger lines in LOGS/OUT_NAME."""
        env = dict(self.env, WINEDEBUG="+debugstr")
        self.monitor = self.start(f"{APP_WIN_DIR}\\TovikMon.exe", out_name, cwd=self.app_dir, env=env)
        return self.monitor

    # A program's first window under a loaded machine (a 2-core CI machine, or many wine servers at once)
    # can take well over 10 s; the wait is a poll, so a generous limit costs nothing when all is well.
    STARTUP_MS = 30000

    def wait_window(self, title, ms=STARTUP_MS):
        result = self.wt("wait-window", title, ms, check=False, limit=ms // 1000 + WINE_TIMEOUT)
        if result.returncode != 0:
            raise AssertionError(f"window {title!r} did not appear: {result.stderr.strip()}")

    def monitor_up(self, out_name="tovikmon.out"):
        process = self.start_monitor(out_name)
        self.wait_window(MONITOR_TITLE)
        return process

    def config_up(self, env=None):
        self.start(f"{APP_WIN_DIR}\\Pravuleno.exe", "pravuleno.out", cwd=self.app_dir, env=env)
        self.wait_window(CONFIG_TITLE)

    def osd_up(self, env=None):
        self.start(f"{APP_WIN_DIR}\\OSD.exe", "osd.out", cwd=self.app_dir, env=env)
        self.wait_window("OSDMain")

    def observer_up(self):
        self.start(KIT_DIR / "inputlog.exe", "inputlog.out")
        self.wait_window("TovikInputLog")

    def wait_exit(self, process, limit):
        """Waits for a started program to end; fails if it still runs after LIMIT seconds."""
        try:
            process.wait(limit)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program still runs after {limit} s") from None

    def post(self, title, message, wparam=0, lparam=0):
        self.wt("post", title, message, wparam, lparam)

    def send(self, title, message, wparam=0, lparam=0):
        return int(self.wt("send", title, message, wparam, lparam).stdout.strip())

    def count_processes(self, exe):
        return int(self.wt("count-processes", exe).stdout.strip())

    def count_windows(self, title):
        return int(self.wt("count-windows", title).stdout.strip())

    def taskkill(self, exe):
        self.wine("taskkill", "/f", "/im", exe)

    def import_reg(self, reg_file):
        """Imports a .reg file. Under a loaded machine regedit once ended at once with a failure and no
        output; an import is idempotent, so a failed one is made once more."""
        result = self.wine("regedit", "/S", winpath(reg_file), check=False)
        if result.returncode != 0:
            self.wine("regedit", "/S", winpath(reg_file))

    # ---- the driver's counters ----------------------------------------------------------------------

    def counts(self):
        return parse_counts(self.kbd("counts").stdout)

    def wait_count(self, name, value, ms=10000):
        result = self.kbd("wait", name, value, ms, check=False, limit=ms // 1000 + WINE_TIMEOUT)
        if result.returncode != 0:
            raise AssertionError(f"driver counter {name} never reached {value}")

    def expect_counts(self, **expected):
        result = self.kbd("expect", *[f"{k}={v}" for k, v in expected.items()], check=False)
        if result.returncode != 0:
            raise AssertionError("driver counters differ: " + ", ".join(result.stdout.split("\n")).strip(", "))

    # ---- logs ---------------------------------------------------------------------------------------

    def log_lines(self, name):
        return read_lines(self.logs / name)


COUNTER_NAMES = ["set_event_semaphore", "start", "read_event", "set_parameters", "set_key_map", "stop", "rejected",
                 "opens", "refused", "closes", "present", "pending", "semaphore", "injected", "signal_fail",
                 "read_empty"]


def parse_counts(text):
    counts = {k: int(v) for k, v in (line.split("=", 1) for line in text.split("\n") if "=" in line)}
    if sorted(counts) != sorted(COUNTER_NAMES):
        raise AssertionError(f"kbdctl counts printed {text.strip()!r}")
    return counts


def parse_hex_dump(text):
    """The bytes of a kbdctl hex dump (keymap or params)."""
    data = bytearray()
    for line in text.split("\n"):
        if ":" in line:
            data += bytes(int(b, 16) for b in line.split(":", 1)[1].split())
    return bytes(data)
