#!/usr/bin/env python3
"""Writes the settings files of the edge-case scenarios (tests/scenarios/profiles/*.reg).

Each file is .reg text as a person writes it (UTF-8): the configuration program's values for one
situation. An assignment value holds the 1592-byte record up to its last byte that is not zero; the
monitor reads a shorter value into the start of the record and leaves the rest zero.

Usage: tests/scenarios/profiles/make_profiles.py
"""

import os
import struct

MAIN = r"HKEY_CURRENT_USER\Software\Norvane\PresselM7Q"
KEEP = 0xFFFFFFFF


def record(type_, steps=(), delay_on=0, mode=0, delay=0, count=0, launch="", profile=0, layer=0, notice=0,
           step_count=None):
    data = bytearray(1592)
    data[0] = type_
    struct.pack_into("<IIIIH", data, 8, delay_on, mode, delay, count,
                     len(steps) if step_count is None else step_count)
    for i, (code, param) in enumerate(steps):
        data[26 + 2 * i] = code
        data[27 + 2 * i] = param
    path = launch.encode("utf-16-le")
    data[538:538 + len(path)] = path
    struct.pack_into("<III", data, 1580, profile, layer, notice)
    end = len(data.rstrip(b"\0")) or 1
    return bytes(data[:end])


def key(code):
    return record(0x01, steps=[(code, 0)])


def switch(profile=KEEP, layer=KEEP, notice=1):
    return record(0x08, profile=profile, layer=layer, notice=notice)


def macro(mode, steps, **kw):
    return record(0x02, steps=steps, mode=mode, **kw)


def tap(code):
    return [(code, 0), (code, 1)]


def hex_line(name, data):
    return '"%s"=hex:%s' % (name, ",".join("%02x" % b for b in data))


def text_field(text, size=260):
    data = text.encode("utf-16-le")
    return data[:size] + bytes(max(0, size - len(data)))


def settings(main=None, profiles=None, extra=()):
    """main: {name: bytes}; profiles: {n: {"values": {name: bytes}, "buttons": {(layer, button): bytes}}}."""
    out = ["Windows Registry Editor Version 5.00", ""]
    if main is not None:
        out.append("[%s]" % MAIN)
        out += [hex_line(name, data) for name, data in main.items()]
        out.append("")
    for n, profile in sorted((profiles or {}).items()):
        out.append("[%s\\Profile%d]" % (MAIN, n))
        out += [hex_line(name, data) for name, data in profile.get("values", {}).items()]
        for (layer, button), data in sorted(profile.get("buttons", {}).items()):
            out.append(hex_line("Layer%dButton%03d" % (layer, button), data))
        out += [hex_line(name, data) for name, data in profile.get("raw", {}).items()]
        out.append("")
    out += list(extra)
    return "\n".join(out) + "\n"


FILES = {
    # One button for each single action: keys, mouse, media, shortcuts, programs, window commands.
    "actions.reg": settings({"MediaOption": b"\x04"}, {0: {"buttons": {
        (0, 0): key(0xA3), (0, 1): key(0x01), (0, 2): key(0x25), (0, 3): key(0xFF),
        (0, 4): record(0x03), (0, 5): record(0x49), (0, 6): record(0x13), (0, 7): record(0x14),
        (0, 8): record(0x11), (0, 9): record(0x16), (0, 10): record(0x15), (0, 11): record(0x19),
        (0, 12): record(0x18), (0, 13): record(0x22), (0, 14): record(0x58), (0, 15): record(0x59),
        (0, 16): record(0x40), (0, 17): record(0x50), (0, 18): record(0x4A), (0, 19): record(0x4B),
        (0, 20): record(0x35), (0, 21): record(0x38), (0, 22): record(0x52), (0, 23): record(0x20),
        (0, 24): record(0x21), (0, 25): record(0x24), (0, 26): record(0x23), (0, 28): record(0x12),
        (0, 29): macro(2, tap(0x41)),
    }}}),
    # The player that the media buttons address.
    "media_wmp.reg": settings({"MediaOption": b"\x00"}),
    "media_itunes.reg": settings({"MediaOption": b"\x01"}),
    "media_realone.reg": settings({"MediaOption": b"\x02"}),
    "media_winamp.reg": settings({"MediaOption": b"\x03"}),
    # Other programs' registrations: Office, the players, mail, the browser.
    "registrations.reg": "\n".join([
        "Windows Registry Editor Version 5.00", "",
        r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\App Paths\Winword.exe]",
        r'@="C:\\Program Files\\Microsoft Office\\WINWORD.EXE"', "",
        r"[HKEY_LOCAL_MACHINE\SOFTWARE\Clients\Media\RealOne Player\shell\open\command]",
        r'@="\"C:\\Program Files\\Real\\realplay.exe\" \"%1\""', "",
        r"[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Winamp.File\shell\open\command]",
        r'@="\"C:\\Program Files\\Player\\player.exe\" \"%1\""', "",
        r"[HKEY_CLASSES_ROOT\mailto\shell\open\command]",
        r'@="\"C:\\Program Files\\Mail\\mail.exe\" -compose \"%1\""', "",
    ]) + "\n",
    # A mailto command without a leading quote and without a quote after index 2.
    "mail_unquoted.reg": "\n".join([
        "Windows Registry Editor Version 5.00", "",
        r"[HKEY_CLASSES_ROOT\mailto\shell\open\command]",
        r'@="mail.exe -compose %1"', "",
    ]) + "\n",
    # Macros in every mode and with every kind of step.
    "macros.reg": settings(None, {0: {"buttons": {
        (0, 0): macro(1, tap(0x20)),                                   # hold: Space, 100 ms a play
        (0, 1): macro(2, tap(0x41)),                                   # toggle: A, 100 ms a play
        (0, 2): macro(0, tap(0x42), count=2),                          # count: B, three plays
        (0, 3): macro(0, tap(0x43), count=1, delay_on=1, delay=1),     # C twice, 800 ms after each
        (0, 4): macro(0, [(0xFF, 0), (0xFF, 4), (0x44, 0)]),           # pauses 50 and 250 ms, then D down
        (0, 5): macro(0, [(0xA5, 1)]),                                 # right Alt released
        (0, 6): macro(0, [(0x02, 0)]),                                 # right mouse button pressed
        (0, 7): macro(0, [], delay_on=1, delay=3),                     # no step, 2400 ms pause
        (0, 8): macro(3, tap(0x45)),                                   # an unknown mode
        (0, 9): macro(0, tap(0x45), count=1, delay_on=1, delay=4),     # E twice, no pause (delay 4)
        (0, 10): macro(0, tap(0x46)),                                  # F once (count 0)
        (0, 11): macro(0, tap(0x47), count=1),                         # G twice, no pause (off)
        (0, 12): key(0x48),                                            # H, another assigned button
    }}}),
    # Profile and layer switches; each profile keeps its own layer.
    "switches.reg": settings({"ProfileCurrent": b"\x00"}, {
        0: {"values": {"Keymap": b"\x00"}, "buttons": {
            (0, 0): switch(notice=0),                 # keeps both, no notice
            (0, 1): switch(profile=3, layer=1),
            (0, 2): switch(profile=5),
            (0, 3): switch(profile=10, layer=3),
            (0, 4): switch(layer=1),                  # profile 0xFFFFFFFF: the current one
            (0, 5): macro(2, tap(0x41)),              # toggle: A
            (0, 6): switch(profile=2),
            (0, 7): record(0x20),                     # play/pause
            (1, 4): switch(layer=0),
        }},
        2: {"values": {"Keymap": b"\x01"}, "buttons": {(1, 0): switch(profile=5)}},
        5: {"values": {"Keymap": b"\x02"}, "buttons": {(2, 0): switch(profile=2)}},
    }),
    # Automatic switching: which profile an application selects.
    "autoswitch.reg": settings({"ProfileCurrent": b"\x00"}, {
        0: {"buttons": {(0, 0): switch(profile=1)}},
        2: {"values": {"AutoSwitch": b"\x00", "Exe": text_field("game.exe")}},
        3: {"values": {"AutoSwitch": b"\x01", "Keymap": b"\x02", "Exe": text_field("FgApp.exe")},
            "buttons": {(2, 0): switch(profile=1)}},
        4: {"values": {"AutoSwitch": b"\x01", "Exe": text_field("both.exe")}},
        6: {"values": {"AutoSwitch": b"\x01", "Exe": text_field("game.exe")}},
        7: {"values": {"AutoSwitch": b"\x01", "Exe": text_field("both.exe")}},
        8: {"values": {"AutoSwitch": b"\x01", "Exe": text_field("OSD.exe")}},
        9: {"values": {"AutoSwitch": b"\x01", "Exe": text_field("x" * 126 + ".exe")}},
    }),
    # The keyboard editions: only "Language" changes.
    "language1.reg": settings({"Language": b"\x01\x00\x00\x00"}),
    "language2.reg": settings({"Language": b"\x02\x00\x00\x00"}),
    "language5.reg": settings({"Language": b"\x05"}),
    # The switch hot key.
    "hotkey_ctrl_alt_a.reg": settings({"bCustomSwitch": b"\x01", "SwitchCode": b"\x01\x03\x41"}),
    "hotkey_shift_f1.reg": settings({"bCustomSwitch": b"\x01", "SwitchCode": b"\x02\x02\x70"}),
    "hotkey_f12.reg": settings({"bCustomSwitch": b"\x01", "SwitchCode": b"\x00\x00\x7b"}),
    "hotkey_not_custom.reg": settings({"bCustomSwitch": b"\x00", "SwitchCode": b"\x01\x03\x41"}),
    # Key maps: only button 0 in profile 0, only button 104 in profile 1.
    "keymap.reg": settings({"ProfileCurrent": b"\x00", "Language": b"\x00"}, {
        0: {"buttons": {(0, 0): key(0x41)}},
        1: {"buttons": {(0, 104): key(0x41)}},
    }),
    "current_profile0.reg": settings({"ProfileCurrent": b"\x00"}),
    "current_profile1.reg": settings({"ProfileCurrent": b"\x01"}),
    # Value names: Layer1Button007 is read, Layer1Button8 (no leading zeros) is not.
    "value_names.reg": settings(None, {0: {"values": {"Keymap": b"\x01"}, "buttons": {
        (1, 7): key(0x53)}, "raw": {"Layer1Button8": key(0x54)}}}),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, text in FILES.items():
        with open(os.path.join(here, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)


if __name__ == "__main__":
    main()
