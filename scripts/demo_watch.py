#!/usr/bin/env python3
"""Watches what TovikMon.exe does during `make run` and prints it as it happens, one line per effect.

    demo_watch.py LOGS_DIR KIT_DIR

Sources (all polled, nothing blocks for long):
  input.log    the observer's record of injected keys and clicks, decoded (vk names, down/up, time)
  osd.log      notices sent to the OSD stand-in; the 1044-byte record's UTF-16 text is decoded
  config.log   messages the configuration-program stand-in received
  fgapp.log    the stand-in foreground application
  processes    programs started in this wine prefix (launch actions), seen in /proc
  registry     `wine reg query` of the monitor's key: ProfileCurrent and every other changed value
  driver       `kbdctl counts`; on a new key map block, its profile number and the marked press codes

Ends when the file named by DEMO_WATCH_STOP (LOGS_DIR/watch.stop) appears, or on SIGTERM.
"""

import os
import re
import signal
import subprocess
import sys
import time

LOGS, KIT = sys.argv[1], sys.argv[2]
PREFIX = os.environ.get("WINEPREFIX", "")
STOP = os.path.join(LOGS, "watch.stop")
REG_KEY = r"HKCU\Software\Norvane\PresselM7Q"
WINE_LIMIT = 10

VK_NAMES = {
    0x01: "LBUTTON", 0x02: "RBUTTON", 0x04: "MBUTTON", 0x08: "BACK", 0x09: "TAB", 0x0D: "RETURN",
    0x10: "SHIFT", 0x11: "CONTROL", 0x12: "MENU(Alt)", 0x13: "PAUSE", 0x14: "CAPITAL", 0x1B: "ESCAPE",
    0x20: "SPACE", 0x21: "PRIOR", 0x22: "NEXT", 0x23: "END", 0x24: "HOME", 0x25: "LEFT", 0x26: "UP",
    0x27: "RIGHT", 0x28: "DOWN", 0x2C: "SNAPSHOT", 0x2D: "INSERT", 0x2E: "DELETE", 0x5B: "LWIN",
    0x5C: "RWIN", 0x5D: "APPS", 0x90: "NUMLOCK", 0x91: "SCROLL", 0xA0: "LSHIFT", 0xA1: "RSHIFT",
    0xA2: "LCONTROL", 0xA3: "RCONTROL", 0xA4: "LMENU", 0xA5: "RMENU", 0xA6: "BROWSER_BACK",
    0xA7: "BROWSER_FORWARD", 0xA8: "BROWSER_REFRESH", 0xA9: "BROWSER_STOP", 0xAA: "BROWSER_SEARCH",
    0xAB: "BROWSER_FAVORITES", 0xAC: "BROWSER_HOME", 0xAD: "VOLUME_MUTE", 0xAE: "VOLUME_DOWN",
    0xAF: "VOLUME_UP", 0xB0: "MEDIA_NEXT_TRACK", 0xB1: "MEDIA_PREV_TRACK", 0xB2: "MEDIA_STOP",
    0xB3: "MEDIA_PLAY_PAUSE", 0xB4: "LAUNCH_MAIL", 0xB5: "LAUNCH_MEDIA_SELECT", 0xB6: "LAUNCH_APP1",
    0xB7: "LAUNCH_APP2", 0xBA: "OEM_1(;)", 0xBB: "OEM_PLUS", 0xBC: "OEM_COMMA", 0xBD: "OEM_MINUS",
    0xBE: "OEM_PERIOD", 0xBF: "OEM_2(/)", 0xC0: "OEM_3(`)", 0xDB: "OEM_4([)", 0xDC: "OEM_5(\\)",
    0xDD: "OEM_6(])", 0xDE: "OEM_7(')",
}
for _i in range(24):
    VK_NAMES[0x70 + _i] = "F%d" % (_i + 1)
for _i in range(10):
    VK_NAMES[0x60 + _i] = "NUMPAD%d" % _i
    VK_NAMES[0x30 + _i] = str(_i)
for _c in range(26):
    VK_NAMES[0x41 + _c] = chr(0x41 + _c)

# Programs of wine itself and of the demo's own tools: not reported as launches.
QUIET_EXES = {
    "tovikmon.exe", "kbdctl.exe", "wintool.exe", "inputlog.exe", "reg.exe", "regedit.exe", "sc.exe",
    "services.exe", "winedevice.exe", "explorer.exe", "plugplay.exe", "svchost.exe", "rpcss.exe",
    "conhost.exe", "start.exe", "wineboot.exe", "winemenubuilder.exe", "cmd.exe", "tabtip.exe",
}


def out(prefix, text):
    sys.stdout.write("  %-9s %s\n" % (prefix, text))
    sys.stdout.flush()


class Tail:
    """New complete lines of a file that may not exist yet."""

    def __init__(self, name):
        self.path = os.path.join(LOGS, name)
        self.offset = 0
        self.rest = b""

    def lines(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return []
        self.offset += len(data)
        data = self.rest + data
        parts = data.split(b"\n")
        self.rest = parts.pop()
        return [p.decode("utf-8", "replace").rstrip("\r") for p in parts if p.strip()]


def stamp_and_body(line):
    m = re.match(r"^(\d+) (.*)$", line)
    return (int(m.group(1)), m.group(2)) if m else (None, line)


class InputDecoder:
    def __init__(self):
        self.last = None

    def line(self, line):
        t, body = stamp_and_body(line)
        gap = ""
        if t is not None and (body.startswith("key ") or body.startswith("mouse ")):
            if self.last is not None and t - self.last < 5000:
                gap = "+%dms" % (t - self.last)
            else:
                gap = "t=0"
            self.last = t
        m = re.match(r"key (WM_\w+|other) vk=([0-9a-f]+) scan=([0-9a-f]+) flags=([0-9a-f]+)", body)
        if m:
            msg, vk, flags = m.group(1), int(m.group(2), 16), int(m.group(4), 16)
            updown = "up  " if "UP" in msg else "down"
            injected = " (injected)" if flags & 0x10 else " (not injected: real input)"
            out("input", "%-8s key %-4s %-18s vk=0x%02x%s" % (gap, updown, VK_NAMES.get(vk, "?"), vk, injected))
            return
        m = re.match(r"mouse (WM_\w+|other) (.*)$", body)
        if m:
            out("input", "%-8s mouse %s %s" % (gap, m.group(1), m.group(2)))
            return
        if body != "ready":
            out("input", body)


def decode_notice(hexbytes):
    data = bytes.fromhex(hexbytes)
    text = data[:516].decode("utf-16-le", "replace").split("\0", 1)[0]
    extra = ""
    if len(data) >= 532:
        duration = int.from_bytes(data[516:520], "little")
        colour = int.from_bytes(data[524:528], "little")
        size = int.from_bytes(data[528:532], "little")
        face = data[532:].decode("utf-16-le", "replace").split("\0", 1)[0]
        extra = " (%d ms, colour 0x%06x, %s %d)" % (duration, colour, face, size)
    return '"%s"%s' % (text, extra)


def osd_line(line):
    _, body = stamp_and_body(line)
    m = re.match(r"copydata wparam=(\S+) dwData=(\S+) cbData=(\d+) bytes=([0-9a-f]*)", body)
    if m:
        out("osd", "notice %s [%s bytes]" % (decode_notice(m.group(4)), m.group(3)))
    else:
        out("osd", body)


def config_line(line):
    _, body = stamp_and_body(line)
    m = re.match(r"reload_settings wparam=(-?\d+) lparam=(-?\d+)", body)
    if m:
        out("config", "told of a switch: profile %d, layer %d  (%s)"
            % (int(m.group(1)) + 1, int(m.group(2)) + 1, body))
        return
    m = re.match(r"config_status wparam=(-?\d+)", body)
    if m:
        out("config", "keyboard status %s  (%s)" % (m.group(1), body))
        return
    out("config", body)


def wine(*args):
    try:
        r = subprocess.run(["wine", *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           timeout=WINE_LIMIT)
    except (subprocess.TimeoutExpired, OSError):
        return None
    return r.stdout.decode("utf-8", "replace").replace("\r", "") if r.returncode == 0 else None


class Driver:
    def __init__(self):
        self.counts = {}
        self.profile_codes = None

    def poll(self):
        text = wine(os.path.join(KIT, "kbdctl.exe"), "counts")
        if text is None:
            return
        counts = dict(l.split("=", 1) for l in text.split("\n") if "=" in l)
        counts = {k: int(v) for k, v in counts.items()}
        old = self.counts
        self.counts = counts
        if not old:
            if counts.get("set_key_map", 0):
                self.keymap()
            return
        for name, what in (("opens", "the monitor opened the keyboard"), ("start", "event reading started"),
                           ("stop", "event reading stopped"), ("closes", "the keyboard was closed"),
                           ("refused", "an open was refused (keyboard absent)"),
                           ("set_parameters", "parameter block sent")):
            if counts.get(name, 0) > old.get(name, 0):
                out("driver", "%s (%s=%d)" % (what, name, counts[name]))
        if counts.get("present", 1) != old.get("present", 1):
            out("driver", "keyboard %s" % ("plugged in" if counts.get("present") else "unplugged"))
        if counts.get("set_key_map", 0) > old.get("set_key_map", 0):
            self.keymap()

    def keymap(self):
        text = wine(os.path.join(KIT, "kbdctl.exe"), "keymap")
        if text is None:
            return
        block = bytearray()
        for l in text.split("\n"):
            if ":" in l:
                block += bytes(int(b, 16) for b in l.split(":", 1)[1].split())
        if len(block) < 8204:
            return
        profile = int.from_bytes(block[4:6], "little")
        codes = [i for i in range(8194) if block[6 + i]]
        shown = " ".join("%02x" % c for c in codes[:40]) + (" ..." if len(codes) > 40 else "")
        out("keymap", "sent: profile %d, %d marked press codes: %s (set_key_map=%d)"
            % (profile, len(codes), shown or "none", self.counts.get("set_key_map", 0)))


class Registry:
    def __init__(self):
        self.values = None

    def poll(self):
        # The monitor's own values, and of each profile its Keymap (a full /s dump is megabytes).
        text = wine("reg", "query", REG_KEY)
        more = wine("reg", "query", REG_KEY, "/s", "/v", "Keymap")
        if text is None:
            return
        text += more or ""
        values, key = {}, ""
        for l in text.split("\n"):
            if l.startswith("HKEY_"):
                key = l.strip().split("PresselM7Q", 1)[-1].lstrip("\\")
            elif l.startswith("    ") and l.strip():
                parts = l.strip().split(None, 2)
                if len(parts) >= 2:
                    values[(key + "\\" if key else "") + parts[0]] = parts[2] if len(parts) > 2 else ""
        if self.values is None:
            self.values = values
            return
        changed = [n for n in sorted(set(values) | set(self.values)) if values.get(n) != self.values.get(n)]
        if len(changed) > 12:
            out("registry", "%d values written: %s ..." % (len(changed), ", ".join(changed[:6])))
            changed = [n for n in changed if n == "ProfileCurrent"]
        for name in changed:
            new, old = values.get(name), self.values.get(name)
            if new == old:
                continue
            if name == "ProfileCurrent" and new is not None:
                out("registry", "ProfileCurrent = %s (profile %d)" % (new, int(new[:2] or "0", 16) + 1))
            elif name.endswith("Keymap") or len(new or "") <= 40:
                out("registry", "%s = %s (was %s)" % (name, new, old))
            else:
                out("registry", "%s changed (%d hex digits)" % (name, len(new or "")))
        self.values = values


class Processes:
    def __init__(self):
        self.seen = set(self.scan())

    @staticmethod
    def scan():
        found = {}
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    cmd = f.read().split(b"\0")
                with open("/proc/%s/environ" % pid, "rb") as f:
                    env = f.read()
            except OSError:
                continue
            if PREFIX and ("WINEPREFIX=%s" % PREFIX).encode() not in env.split(b"\0"):
                continue
            first = cmd[0].decode("utf-8", "replace")
            if not first.lower().endswith(".exe") and ":\\" not in first:
                continue
            found[pid] = " ".join(c.decode("utf-8", "replace") for c in cmd if c)
        return found

    def poll(self):
        now = self.scan()
        for pid, cmd in now.items():
            if pid in self.seen:
                continue
            self.seen.add(pid)
            exe = re.split(r"[\\/]", cmd.split(" ")[0])[-1].lower()
            if exe in QUIET_EXES:
                continue
            out("launched", "%s (pid %s)" % (cmd, pid))


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    tails = [(Tail("input.log"), InputDecoder().line), (Tail("osd.log"), osd_line),
             (Tail("config.log"), config_line), (Tail("fgapp.log"), lambda l: out("fgapp", stamp_and_body(l)[1]))]
    driver, registry, procs = Driver(), Registry(), Processes()
    slow_every, tick = 0.8, 0.0
    registry.poll()
    while not os.path.exists(STOP):
        for tail, handle in tails:
            for line in tail.lines():
                handle(line)
        procs.poll()
        if time.monotonic() - tick >= slow_every:
            tick = time.monotonic()
            driver.poll()
            registry.poll()
        time.sleep(0.1)
    # A last look, so that nothing logged just before the end is lost.
    for tail, handle in tails:
        for line in tail.lines():
            handle(line)
    driver.poll()
    registry.poll()


if __name__ == "__main__":
    try:
        main()
    except (KeyboardInterrupt, BrokenPipeError):
        pass
