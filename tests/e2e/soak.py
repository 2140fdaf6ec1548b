#!/usr/bin/env python3
"""The soak: TovikMon.exe under wine for a chosen time, driven by a seeded random schedule.

    tests/e2e/soak.py [--minutes N] [--seed S] [--sample-seconds N] [--exe TovikMon.exe]

Each step of the schedule is one thing a user or the system does: presses and releases of buttons that
give distinct keys or play macros of every repeat mode, volume keys held and released, profile and layer
switches, an automatic switch through a program in the foreground, the keyboard unplugged and plugged in
again (with and without a session lock between), device-change broadcasts, the configuration program's
hello and reload, the OSD program killed, hung and restarted, the configuration program killed and
restarted. Every step ends with a tap of a key of the current profile and layer (the closing tap), so the
keys the input observer saw prove the state and mark where the step's output ends.

Checked all the time: the observed keys, step by step, are exactly what the schedule gives (a repeating
macro or volume key: whole plays only, at least one, no more than its hold allows, and none after what
ends it); the driver's counters (every accepted event read once, none refused); the monitor's handles,
GDI objects, windows and memory, sampled every few seconds, stay within bounds of the level they had
after the first minutes. At the end: nothing runs on, the counters add up, the monitor answers its window,
and it exits from the tray menu with the device closed.

On failure the seed, the schedule up to the failure, the samples and every log are kept under
build/soak-artifacts/, and the command that replays the run is printed.
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness.wine import (APP_WIN_DIR, BUILD_DIR, CONFIG_HELLO, CONFIG_RELOAD, CONFIG_TITLE, KIT_DIR, MONITOR_TITLE,  # noqa: E402
                          MSG_RELOAD_SETTINGS, ROOT, WM_CLOSE, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK,
                          WTS_SESSION_UNLOCK, WaitTimeout, WineCase, WineSession, parse_hex_dump, poll)

SOAK_ARTIFACTS = ROOT / "build" / "soak-artifacts"

# ---- the settings the soak runs on --------------------------------------------------------------------

# Press codes of buttons 0..9 in the default code table.
PRESS = [0x15, 0x18, 0x20, 0x23, 0x25, 0x55, 0x3D, 0x43, 0x40, 0x50]
RELEASE_FLAG = 0x80000000
EVENT_MACRO_STOP = 0xFF97
EVENT_DEVICE_GONE = 0xFFFD
EVENT_DEVICE_PRESENT = 0xFFFE
VK_VOLUME_UP, VK_VOLUME_DOWN = 0xAF, 0xAE
KEEP = 0xFFFFFFFF

# Layers in use per profile; profile 2 belongs to the program "soakgame.exe" and switches automatically.
LAYERS = {0: 3, 1: 2, 2: 1}
STATES = [(p, l) for p in sorted(LAYERS) for l in range(LAYERS[p])]
AUTO_PROFILE, AUTO_EXE = 2, "soakgame.exe"
KEY_POOL = list(range(0x41, 0x5B)) + list(range(0x30, 0x3A))
# Buttons: 0, 1 keys; 2 a macro played COUNT_OF[state] + 1 times; 3 a macro repeated while held; 4 a
# macro toggled on and off; 5, 6 volume up and down (repeat while held); 7 the next profile on its own
# layer, with a notice; 8 the next layer of the profile, no notice; 9 profile 0 layer 0, with a notice.
B_KEY1, B_KEY2, B_COUNT, B_HOLD, B_TOGGLE, B_VOL_UP, B_VOL_DOWN, B_NEXT_PROFILE, B_NEXT_LAYER, B_HOME = range(10)
# Every play of the hold and toggle macros: key down, a pause step of 100 ms, key up (about 200 ms).
PLAY_SECONDS = 0.2


def state_keys(state):
    """The five keys of a profile and layer: key 1, key 2, the count, hold and toggle macros' keys."""
    i = STATES.index(state)
    return KEY_POOL[5 * i:5 * i + 5]


def count_of(state):
    return STATES.index(state) % 3


def settings_arguments():
    args = ["--exe", f"{AUTO_PROFILE}:1:{AUTO_EXE}"]
    for state in STATES:
        p, l = state
        k1, k2, kc, kh, kt = state_keys(state)
        args += ["--assign", f"{p}:{l}:{B_KEY1}:1:{k1:#x}", "--assign", f"{p}:{l}:{B_KEY2}:1:{k2:#x}",
                 "--macro", f"{p}:{l}:{B_COUNT}:0:{count_of(state)}:{kc:#x}/0,{kc:#x}/1",
                 "--macro", f"{p}:{l}:{B_HOLD}:1:0:{kh:#x}/0,255/1,{kh:#x}/1",
                 "--macro", f"{p}:{l}:{B_TOGGLE}:2:0:{kt:#x}/0,255/1,{kt:#x}/1",
                 "--assign", f"{p}:{l}:{B_VOL_UP}:0x25", "--assign", f"{p}:{l}:{B_VOL_DOWN}:0x26",
                 "--switch", f"{p}:{l}:{B_NEXT_PROFILE}:{(p + 1) % len(LAYERS)}:{KEEP}:1",
                 "--switch", f"{p}:{l}:{B_NEXT_LAYER}:{KEEP}:{(l + 1) % LAYERS[p]}:0",
                 "--switch", f"{p}:{l}:{B_HOME}:0:0:1"]
    return args


def tap(vk):
    return [(vk, False), (vk, True)]


# ---- what the observer must see -----------------------------------------------------------------------

class Exact:
    def __init__(self, events, what):
        self.events, self.what = events, what


class Repeat:
    """Whole plays of UNIT, between LOW and HIGH of them."""

    def __init__(self, unit, low, high, what):
        self.unit, self.low, self.high, self.what = unit, low, high, what


def match(segments, observed, start):
    """Matches the segments against observed[start:]. Returns ("ok", end, plays), ("short", None, None)
    while more events may come, or ("bad", message, None)."""
    i = start
    plays = []
    for segment in segments:
        if isinstance(segment, Exact):
            got = observed[i:i + len(segment.events)]
            if [e[1:] for e in got] != segment.events[:len(got)]:
                return "bad", describe(segment.what, segment.events, observed, i), None
            if len(got) < len(segment.events):
                return "short", None, None
            i += len(segment.events)
        else:
            n = 0
            unit = segment.unit
            while True:
                got = observed[i:i + len(unit)]
                if not got or got[0][1:] != unit[0]:
                    break
                if [e[1:] for e in got] != unit[:len(got)]:
                    return "bad", f"{segment.what}: a play cut short or mixed: {fmt(got)}", None
                if len(got) < len(unit):
                    return "short", None, None
                n += 1
                i += len(unit)
            if i >= len(observed):
                return "short", None, None
            if not segment.low <= n <= segment.high:
                return "bad", f"{segment.what}: {n} plays, expected {segment.low}..{segment.high}", None
            plays.append(n)
    return "ok", i, plays


def fmt(events):
    return " ".join(f"{vk:02x}{'^' if up else 'v'}" for _, vk, up in events)


def describe(what, want, observed, i):
    return (f"{what}: expected {' '.join(f'{vk:02x}' + ('^' if up else 'v') for vk, up in want)}, "
            f"observed {fmt(observed[i:i + len(want) + 4])} (event {i})")


def observed_events(lines):
    """(tick, vk, up) of every key event the observer logged; mouse events are not part of the soak."""
    events = []
    for line in lines:
        parts = line.split()
        if len(parts) >= 4 and parts[1] == "key" and parts[3].startswith("vk="):
            events.append((int(parts[0]), int(parts[3][3:], 16), parts[2] in ("WM_KEYUP", "WM_SYSKEYUP")))
    return events


# ---- resource samples ---------------------------------------------------------------------------------

def linux_process_of(prefix, exe="TovikMon.exe"):
    """The Linux process that runs EXE in PREFIX (wine names it by its Windows path)."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes()
            if exe.encode() not in cmdline or b"timeout" in cmdline.split(b"\0")[0]:
                continue
            if f"WINEPREFIX={prefix}".encode() in (entry / "environ").read_bytes().split(b"\0"):
                return int(entry.name)
        except OSError:
            continue
    return None


def linux_figures(pid):
    figures = {}
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            key, _, value = line.partition(":")
            if key in ("VmSize", "VmRSS", "RssAnon", "Threads"):
                figures[key] = int(value.split()[0])
        rollup = Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()
        figures["Private_kB"] = sum(int(l.split()[1]) for l in rollup if l.startswith(("Private_Clean",
                                                                                        "Private_Dirty")))
        figures["fds"] = len(os.listdir(f"/proc/{pid}/fd"))
    except (OSError, ValueError):
        pass
    return figures


class Sampler(threading.Thread):
    """Samples the monitor every INTERVAL seconds into samples.jsonl."""

    FIGURES = ["server_handles", "gdi_table", "windows", "threads", "working_set", "Private_kB", "RssAnon",
               "VmSize", "fds"]

    def __init__(self, case, interval, out):
        super().__init__(daemon=True)
        self.case, self.interval, self.out = case, interval, out
        self.samples = []
        self.stopping = threading.Event()
        self.started_at = time.monotonic()
        self.pid = None

    def sample(self):
        result = self.case.wt("proc-stats", "TovikMon.exe", check=False)
        lines = [line for line in result.stdout.split("\n") if line.startswith("pid=")]
        if len(lines) != 1:
            return None
        figures = {k: int(v) for k, v in (item.split("=") for item in lines[0].split())}
        if self.pid is None:
            self.pid = linux_process_of(self.case.prefix)
        if self.pid:
            figures.update(linux_figures(self.pid))
        figures["t"] = round(time.monotonic() - self.started_at, 1)
        return figures

    def run(self):
        with open(self.out, "a") as out:
            while not self.stopping.is_set():
                figures = self.sample()
                if figures:
                    self.samples.append(figures)
                    out.write(json.dumps(figures) + "\n")
                    out.flush()
                self.stopping.wait(self.interval)

    def stop(self):
        self.stopping.set()
        self.join(60)


# Allowed growth over the level after the warm-up: the minimum of a window of samples, so that an object
# held for the moment of one sample (a registry key during a save, a menu) is not taken for a leak.
GROWTH_LIMITS = {"server_handles": 8, "gdi_table": 4, "windows": 1, "threads": 1, "Private_kB": 4096}


def flatness(samples, warmup_seconds, window):
    """Per figure: (baseline, end, limit) from the minimum over the first WINDOW samples after the warm-up
    and over the last WINDOW samples."""
    after = [s for s in samples if s["t"] >= warmup_seconds]
    if len(after) < 2 * window:
        return None
    report = {}
    for name, limit in GROWTH_LIMITS.items():
        first = [s[name] for s in after[:window] if name in s]
        last = [s[name] for s in after[-window:] if name in s]
        if first and last:
            report[name] = (min(first), min(last), limit)
    return report


# ---- the soak -----------------------------------------------------------------------------------------

class SoakFailure(AssertionError):
    pass


class Soak:
    def __init__(self, case, seed, minutes, sample_seconds):
        self.case = case
        self.rng = random.Random(seed)
        self.seed = seed
        self.minutes = minutes
        self.sample_seconds = sample_seconds
        # The model: current profile, each profile's layer, the peers' states.
        self.profile = 0
        self.layers = {p: 0 for p in LAYERS}
        self.config = "absent"  # running | absent
        self.osd = "normal"     # normal | absent | nopump | handler
        self.plugged = True
        self.cursor = 0          # observed key events accounted for
        self.input_offset = 0    # bytes of the observer's log read so far
        self.input_events = []
        self.closing = 0         # alternates the closing tap between the two keys
        self.schedule = open(case.logs / "schedule.jsonl", "w")
        self.totals = {"steps": 0, "events": 0, "presses": 0, "switches": 0, "auto_switches": 0, "unplugs": 0,
                       "locks": 0, "devchanges": 0, "peer_faults": 0, "hellos": 0, "reloads": 0,
                       "macro_plays": 0, "volume_taps": 0}
        self.expected_opens = 1
        self.expected_closes = 0
        self.expected_refused = 0
        self.expected_params = 0
        self.expected_stops = 0
        self.config_reloads_expected = 0

    # -- helpers --

    @property
    def state(self):
        return self.profile, self.layers[self.profile]

    def record(self, kind, **details):
        self.schedule.write(json.dumps({"step": self.totals["steps"], "kind": kind, **details}) + "\n")
        self.schedule.flush()

    def inject(self, *codes):
        self.case.kbd("inject", *[f"{c:#x}" for c in codes])
        self.totals["events"] += len(codes)

    def press_release(self, button):
        self.totals["presses"] += 1
        return [PRESS[button], PRESS[button] | RELEASE_FLAG]

    def observed(self):
        """Every key event the observer logged so far; the log is read on from where the last call ended."""
        try:
            with open(self.case.logs / "input.log", "rb") as log:
                log.seek(self.input_offset)
                data = log.read()
        except FileNotFoundError:
            return self.input_events
        complete = data.rfind(b"\n") + 1
        self.input_offset += complete
        lines = data[:complete].decode("utf-8", "replace").replace("\r", "").splitlines()
        self.input_events.extend(observed_events(lines))
        return self.input_events

    def expect(self, segments, what, limit=60):
        """Waits until the observer shows SEGMENTS after what is already accounted for."""
        deadline = time.monotonic() + limit
        while True:
            status, end, plays = match(segments, self.observed(), self.cursor)
            if status == "ok":
                self.cursor = end
                return plays
            if status == "bad":
                raise SoakFailure(f"{what}: {end}")
            if time.monotonic() > deadline:
                observed = self.observed()
                raise SoakFailure(f"{what}: the observer saw only {fmt(observed[self.cursor:])} after event "
                                  f"{self.cursor} in {limit} s")
            time.sleep(0.05)

    def closing_tap(self):
        """A key of the current state, pressed and released: marks the end of a step and proves the state."""
        button = B_KEY1 if self.closing % 2 == 0 else B_KEY2
        self.closing += 1
        keys = state_keys(self.state)
        return self.press_release(button), Exact(tap(keys[button]), f"closing tap in {self.state}")

    def finish(self, codes_before, segments, what, limit=60):
        codes, closing = self.closing_tap()
        self.inject(*codes_before, *codes)
        return self.expect(segments + [closing], what, limit)

    def counts(self):
        return self.case.counts()

    def check_counts(self, settle=True):
        """Every accepted event read once; nothing refused or lost on the way to the monitor."""
        def read_all():
            c = self.counts()
            return c if c["pending"] == 0 and c["read_event"] - c["read_empty"] == c["injected"] else None
        try:
            counts = poll(read_all, 10 if settle else 0.1, "the driver's queue to empty")
        except WaitTimeout:
            raise SoakFailure(f"driver counters: {self.counts()}") from None
        wrong = {k: counts[k] for k in ("rejected", "signal_fail", "read_empty") if counts[k] != 0}
        if counts["injected"] != self.totals["events"]:
            wrong["injected"] = f"{counts['injected']}, expected {self.totals['events']}"
        for name, want in (("opens", self.expected_opens), ("closes", self.expected_closes),
                           ("refused", self.expected_refused), ("set_parameters", self.expected_params),
                           ("stop", self.expected_stops)):
            if counts[name] != want:
                wrong[name] = f"{counts[name]}, expected {want}"
        if wrong:
            raise SoakFailure(f"driver counters differ: {wrong}")
        return counts

    def osd_lines(self, what):
        return sum(1 for line in self.case.log_lines("osd.log") if line.split(" ", 2)[1:2] == [what])

    def config_lines(self, prefix):
        return [line.split(" ", 1)[1] for line in self.case.log_lines("config.log")
                if line.split(" ", 1)[1:] and line.split(" ", 1)[1].startswith(prefix)]

    # -- the notice and the configuration program after a switch --

    def after_switch(self, notice, copydata_before):
        """What a switch owes the peers: the configuration program hears the new state; a notice reaches a
        working OSD program, and a missing one is started by the monitor."""
        self.totals["switches"] += 1
        if self.config == "running":
            self.config_reloads_expected += 1
            want = f"reload_settings wparam={self.profile} lparam={self.layers[self.profile]}"
            poll(lambda: len(self.config_lines("reload_settings")) >= self.config_reloads_expected, 10,
                 "the configuration program to hear of the switch")
            got = self.config_lines("reload_settings")[self.config_reloads_expected - 1]
            if got != want:
                raise SoakFailure(f"the configuration program heard '{got}', expected '{want}'")
        if notice:
            if self.osd == "absent":
                self.osd = "normal"
            if self.osd == "normal":
                poll(lambda: self.osd_lines("copydata") > copydata_before, 10, "the notice to reach the OSD")

    # -- steps --

    def step_taps(self):
        buttons = [self.rng.choice([B_KEY1, B_KEY2, B_KEY1, B_KEY2, B_COUNT]) for _ in range(self.rng.randint(1, 16))]
        keys = state_keys(self.state)
        codes, segments = [], []
        releases = []
        for button in buttons:
            codes.append(PRESS[button])
            self.totals["presses"] += 1
            # A release now or after the next press: the order of releases changes nothing.
            releases.append(PRESS[button] | RELEASE_FLAG)
            if self.rng.random() < 0.6:
                codes += releases
                releases = []
            if button == B_COUNT:
                plays = count_of(self.state) + 1
                segments.append(Exact(tap(keys[2]) * plays, f"count macro in {self.state}"))
                self.totals["macro_plays"] += plays
            else:
                segments.append(Exact(tap(keys[button]), f"key {button} in {self.state}"))
        codes += releases
        self.record("taps", buttons=buttons)
        self.finish(codes, segments, "taps")

    def held(self, button, seconds, unit, low, per_second, what):
        self.record(what, button=button, seconds=seconds)
        started = time.monotonic()
        self.inject(PRESS[button])
        time.sleep(seconds)
        self.inject(PRESS[button] | RELEASE_FLAG)
        held_for = time.monotonic() - started
        # The release can be handled up to a play or tap later than it was injected.
        high = int((held_for + 0.5) * per_second) + 2
        self.totals["presses"] += 1
        return self.finish([], [Repeat(unit, low, high, f"{what} held {held_for:.2f} s")], what)

    def step_hold(self):
        plays = self.held(B_HOLD, round(self.rng.uniform(0, 1.2), 2), tap(state_keys(self.state)[3]), 1,
                          1 / PLAY_SECONDS, "hold macro")
        self.totals["macro_plays"] += plays[0]

    def step_volume(self):
        button = self.rng.choice([B_VOL_UP, B_VOL_DOWN])
        vk = VK_VOLUME_UP if button == B_VOL_UP else VK_VOLUME_DOWN
        plays = self.held(button, round(self.rng.uniform(0, 1.5), 2), tap(vk), 1, 10, "volume key")
        self.totals["volume_taps"] += plays[0]

    def step_toggle(self):
        seconds = round(self.rng.uniform(0, 1.2), 2)
        end = self.rng.choice(["same", "other", "stop"])
        self.record("toggle", seconds=seconds, end=end)
        keys = state_keys(self.state)
        started = time.monotonic()
        self.inject(*self.press_release(B_TOGGLE))
        time.sleep(seconds)
        segments = []
        if end == "same":
            codes = self.press_release(B_TOGGLE)
        elif end == "other":
            codes = self.press_release(B_KEY2)
        else:
            codes = [EVENT_MACRO_STOP]
        self.inject(*codes)
        high = int((time.monotonic() - started + 0.5) / PLAY_SECONDS) + 2
        segments.append(Repeat(tap(keys[4]), 0, high, f"toggle macro ended by {end}"))
        if end == "other":
            segments.append(Exact(tap(keys[1]), "the key that ended the toggle macro"))
        plays = self.finish([], segments, "toggle")
        self.totals["macro_plays"] += plays[0]

    def step_switch(self):
        button = self.rng.choice([B_NEXT_PROFILE, B_NEXT_LAYER, B_HOME])
        self.record("switch", button=button, before=self.state)
        before = self.osd_lines("copydata")
        uploads = self.counts()["set_key_map"]
        if button == B_NEXT_PROFILE:
            self.profile = (self.profile + 1) % len(LAYERS)
        elif button == B_NEXT_LAYER:
            self.layers[self.profile] = (self.layers[self.profile] + 1) % LAYERS[self.profile]
        else:
            self.profile, self.layers[0] = 0, 0
        self.finish(self.press_release(button), [], f"switch by button {button}")
        self.after_switch(button != B_NEXT_LAYER, before)
        self.check_keymap(uploads + 1)

    def check_keymap(self, uploads):
        """The driver holds the key map of the current profile: the profile at offset 4, the ten buttons."""
        counts = self.counts()
        if counts["set_key_map"] != uploads:
            raise SoakFailure(f"{counts['set_key_map']} key map uploads, expected {uploads}")
        block = parse_hex_dump(self.case.kbd("keymap").stdout)
        profile = int.from_bytes(block[4:6], "little")
        marked = sorted(code for code in range(0x100) if block[6 + code])
        if profile != self.profile or marked != sorted(PRESS):
            raise SoakFailure(f"the key map is of profile {profile} with {marked}, expected profile "
                              f"{self.profile} with {sorted(PRESS)}")

    def step_auto(self):
        if self.profile == AUTO_PROFILE or not self.plugged:
            return self.step_taps()
        self.record("auto", before=self.state)
        before = self.osd_lines("copydata")
        uploads = self.counts()["set_key_map"]
        game = self.case.start(f"{APP_WIN_DIR}\\{AUTO_EXE}", "soakgame.out", cwd=self.case.app_dir)
        poll(lambda: self.counts()["set_key_map"] > uploads, 15, "the automatic switch to the game's profile")
        self.profile = AUTO_PROFILE
        self.totals["auto_switches"] += 1
        self.case.post(AUTO_EXE, WM_CLOSE)
        self.case.wait_exit(game, 15)
        self.finish([], [], "automatic switch")
        self.after_switch(True, before)
        self.check_keymap(uploads + 1)

    def step_unplug(self):
        lock = self.rng.random() < 0.5
        self.record("unplug", lock=lock)
        self.totals["unplugs"] += 1
        self.inject(EVENT_DEVICE_GONE)
        self.plugged = False
        if self.config == "running":
            # The monitor closes the configuration program when the keyboard goes.
            poll(lambda: self.case.count_processes("Pravuleno.exe") == 0, 15,
                 "the configuration program to close when the keyboard went")
            self.config = "absent"
        self.case.wt("wait-tray-icons", 0, 15000)
        self.case.kbd("present", 0)
        if lock:
            self.totals["locks"] += 1
            self.case.post(MONITOR_TITLE, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK)
            # Closing sends the zeroed parameter block and the stop code.
            self.expected_closes += 1
            self.expected_params += 1
            self.expected_stops += 1
            poll(lambda: self.counts()["closes"] == self.expected_closes, 10, "the lock to close the device")
            # Under wine a refused create still yields a handle; the driver then refuses the semaphore and
            # the monitor closes that handle: every refused open counts a close as well.
            self.case.post(MONITOR_TITLE, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK)
            self.expected_refused += 1
            self.expected_closes += 1
            poll(lambda: self.counts()["refused"] == self.expected_refused, 10, "the unlock to try the device")
        self.case.kbd("devchange")
        self.totals["devchanges"] += 1
        if lock:
            self.expected_refused += 1
            self.expected_closes += 1
        self.case.send(MONITOR_TITLE, 1196)
        self.check_counts()
        self.case.kbd("present", 1)
        if lock:
            self.case.kbd("devchange")
            self.totals["devchanges"] += 1
            self.expected_opens += 1
            self.expected_params += 1
            poll(lambda: self.counts()["opens"] == self.expected_opens, 10, "the device change to reopen")
        self.inject(EVENT_DEVICE_PRESENT)
        self.plugged = True
        self.case.wt("wait-tray-icons", 1, 15000)
        self.finish([], [], "replugged")
        self.check_counts()

    def step_devchange(self):
        self.record("devchange")
        self.totals["devchanges"] += 1
        self.case.kbd("devchange")
        self.finish([], [], "device change")
        self.check_counts()

    def step_config(self):
        action = self.rng.choice(["hello", "reload", "kill", "start"] if self.config == "running" else
                                 ["start", "start", "reload"])
        self.record("config", action=action)
        if action == "start":
            if self.config == "running":
                return self.step_taps()
            self.case.config_up()
            self.config = "running"
        elif action == "kill":
            self.totals["peer_faults"] += 1
            self.case.taskkill("Pravuleno.exe")
            poll(lambda: self.case.count_processes("Pravuleno.exe") == 0, 15, "Pravuleno.exe to end")
            self.config = "absent"
        elif action == "hello":
            self.totals["hellos"] += 1
            n = len(self.config_lines("hello returned=0 status_before_return=1"))
            self.case.post(CONFIG_TITLE, CONFIG_HELLO)
            poll(lambda: len(self.config_lines("hello returned=0 status_before_return=1")) > n, 10,
                 "the hello to be answered inside its send")
        else:
            self.totals["reloads"] += 1
            uploads = self.counts()["set_key_map"]
            if self.config == "running":
                self.case.post(CONFIG_TITLE, CONFIG_RELOAD)
            else:
                self.case.post(MONITOR_TITLE, MSG_RELOAD_SETTINGS)
            poll(lambda: self.counts()["set_key_map"] > uploads, 10, "the reload to upload the key map")
            self.check_keymap(uploads + 1)
        self.finish([], [], f"configuration program {action}")

    def step_osd(self):
        action = self.rng.choice(["kill", "nopump", "handler", "start"])
        self.record("osd", action=action)
        if action == "start" and self.osd == "normal":
            return self.step_taps()
        if self.osd != "absent":
            self.case.taskkill("OSD.exe")
            poll(lambda: self.case.count_processes("OSD.exe") == 0, 15, "OSD.exe to end")
            self.osd = "absent"
        if action in ("nopump", "handler"):
            self.totals["peer_faults"] += 1
            self.case.osd_up(env=dict(self.case.env, TOVIK_OSD_HANG=action, TOVIK_OSD_LIFETIME_MS="7200000"))
            self.osd = action
        elif action == "start":
            self.case.osd_up()
            self.osd = "normal"
        else:
            self.totals["peer_faults"] += 1
        self.finish([], [], f"OSD program {action}")

    STEPS = [("taps", 40), ("hold", 8), ("toggle", 8), ("volume", 6), ("switch", 15), ("auto", 3),
             ("unplug", 3), ("devchange", 2), ("config", 7), ("osd", 5)]

    def run(self):
        case = self.case
        deadline = time.monotonic() + self.minutes * 60
        names = [name for name, _ in self.STEPS]
        weights = [weight for _, weight in self.STEPS]
        next_check = time.monotonic() + 30
        while time.monotonic() < deadline:
            if case.monitor.poll() is not None:
                raise SoakFailure(f"the monitor ended (exit {case.monitor.returncode})")
            name = self.rng.choices(names, weights)[0]
            getattr(self, f"step_{name}")()
            self.totals["steps"] += 1
            if time.monotonic() > next_check:
                self.check_counts()
                self.check_resources(live=True)
                next_check = time.monotonic() + 30
                print(f"soak: {self.minutes * 60 - (deadline - time.monotonic()):.0f} s, {self.totals['steps']} "
                      f"steps, {self.totals['events']} events", flush=True)
        # Nothing runs on after the last step.
        time.sleep(3)
        extra = self.observed()[self.cursor:]
        if extra:
            raise SoakFailure(f"input after the last step: {fmt(extra[:20])}")
        self.check_counts()
        if case.send(MONITOR_TITLE, 1196) != 0:
            raise SoakFailure("the monitor's window does not answer 1196 with 0")

    def check_resources(self, live):
        samples = self.sampler.samples
        warmup = min(180, self.minutes * 60 / 3)
        window = max(3, min(12, int(len([s for s in samples if s["t"] >= warmup]) / 4)))
        report = flatness(samples, warmup, window)
        if not report:
            return None
        grown = {name: (base, end) for name, (base, end, limit) in report.items() if end - base > limit}
        if grown:
            raise SoakFailure(f"{'live: ' if live else ''}growth over the level after {warmup:.0f} s: {grown}")
        return report


def exit_from_tray_menu(case):
    """Right click on the tray icon, the exit entry: the monitor ends about a second later."""
    x, y = case.wt("tray-icon").stdout.split()[:2]
    subprocess.run(["timeout", "10", "xdotool", "mousemove", x, y, "click", "3"], env=case.env, check=True)
    case.wt("wait-class", "#32768", 10000)
    if case.wt("class-exe", "#32768").stdout.strip() != "TovikMon.exe":
        raise SoakFailure("the open menu is not the monitor's")
    case.wt("post-class", "#32768", 0x0100, 0x28)
    case.wt("post-class", "#32768", 0x0100, 0x28)
    case.wt("post-class", "#32768", 0x0100, 0x0D)
    case.wait_exit(case.monitor, 15)
    case.wt("wait-no-process", "TovikMon.exe", 5000)


def summary(soak, counts, report, samples):
    first = next((s for s in samples if s["t"] >= 60), samples[0] if samples else {})
    last = samples[-1] if samples else {}
    lines = [f"soak: seed {soak.seed}, {soak.minutes} min, {soak.totals['steps']} steps"]
    lines.append("soak: " + ", ".join(f"{k}={v}" for k, v in soak.totals.items()))
    if counts:
        lines.append(f"soak: driver injected={counts['injected']} read={counts['read_event']} "
                     f"opens={counts['opens']} closes={counts['closes']} refused={counts['refused']} "
                     f"key_maps={counts['set_key_map']}")
    names = ["server_handles", "gdi_table", "windows", "threads", "Private_kB", "RssAnon", "VmSize", "fds"]
    lines.append("soak: at 1 min: " + " ".join(f"{n}={first.get(n)}" for n in names))
    lines.append("soak: at end:   " + " ".join(f"{n}={last.get(n)}" for n in names))
    if report:
        lines.append("soak: window minimums after warm-up (start -> end, limit): " +
                     ", ".join(f"{n} {b} -> {e} (+{l})" for n, (b, e, l) in report.items()))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--sample-seconds", type=float, default=5)
    parser.add_argument("--name", default="soak")
    parser.add_argument("--exe", default=str(BUILD_DIR / "TovikMon.exe"), help="the TovikMon.exe to soak")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "little")
    replay = f"make soak SOAK_MINUTES={args.minutes:g} SOAK_SEED={seed}"
    print(f"soak: seed {seed}, {args.minutes:g} minutes (replay: {replay})", flush=True)
    session = WineSession(ROOT / "build" / args.name).start()
    case = WineCase(session, args.name, lifetime=int(args.minutes * 60) + 900)
    soak = None
    failure = None
    counts = report = None
    try:
        case.setup(monitor_exe=args.exe)
        shutil.copy(KIT_DIR / "fgapp.exe", case.app_dir / AUTO_EXE)
        subprocess.run([sys.executable, str(ROOT / "tests/e2e/make_reg.py"), str(case.logs / "settings.reg"),
                        *settings_arguments()], check=True)
        case.import_reg(case.logs / "settings.reg")
        case.start_driver()
        case.observer_up()
        case.osd_up()
        case.monitor_up()
        case.wait_count("set_key_map", 1)
        soak = Soak(case, seed, args.minutes, args.sample_seconds)
        soak.sampler = Sampler(case, args.sample_seconds, case.logs / "samples.jsonl")
        soak.sampler.start()
        soak.check_keymap(1)
        soak.run()
        soak.sampler.stop()
        report = soak.check_resources(live=False)
        counts = soak.check_counts()
        exit_from_tray_menu(case)
        after = case.counts()
        if after["stop"] != soak.expected_stops + 1 or after["closes"] != soak.expected_closes + 1:
            raise SoakFailure(f"the exit did not stop and close the device: {after}")
    except Exception as error:  # noqa: BLE001 - whatever ends the run, its seed and logs are kept
        failure = f"{type(error).__name__}: {error}"
    finally:
        if soak:
            soak.sampler.stop()
            soak.schedule.close()
            print(summary(soak, counts, report, soak.sampler.samples), flush=True)
        if failure:
            case.failure = failure
            (case.logs / "seed.txt").write_text(f"{seed}\n{replay}\n")
            case.teardown()
            target = SOAK_ARTIFACTS / f"{args.name}-{seed}"
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(case.logs, target)
            (target / "failure.txt").write_text(failure + "\n")
            print(f"soak: FAILED: {failure}\nsoak: seed, schedule and logs in {target}\nsoak: replay with: {replay}",
                  flush=True)
        else:
            case.teardown()
            # A passed run keeps its samples and schedule, for the figures of a report.
            kept = SOAK_ARTIFACTS / f"{args.name}-{seed}-passed"
            shutil.rmtree(kept, ignore_errors=True)
            kept.mkdir(parents=True)
            for name in ("samples.jsonl", "schedule.jsonl"):
                if (case.logs / name).exists():
                    shutil.copy(case.logs / name, kept / name)
            if soak:
                (kept / "summary.txt").write_text(summary(soak, counts, report, soak.sampler.samples) + "\n")
            case.remove()
        session.stop()
    print(f"soak: {'failed' if failure else 'passed'}")
    return 1 if failure else 0


if __name__ == "__main__":
    sys.exit(main())
