#!/usr/bin/env python3
"""Writes examples/profiles/demo_profiles.reg: a small profile set in the configuration program's layout.

Three profiles (Office, Game, Media) over keys, shortcuts, macros in all three repeat modes, a launch,
media keys and profile/layer switches with a notice; the Game profile switches in automatically for
fgapp.exe. The file is Windows' own .reg text (UTF-16LE with BOM, CRLF, hex: values wrapped as
regedit wraps them) so that it imports unchanged with regedit, `reg import`, wine and the simulated
registry. Only assignments in use are written; the others load as empty.

Usage: tools/make_demo_profiles.py [output path]
"""

import os
import struct
import sys

MAIN_KEY = r"HKEY_CURRENT_USER\Software\Norvane\PresselM7Q"
RECORD_SIZE = 1592
TEXT_BYTES = 260  # Name and Exe: their first 130 UTF-16 units travel

# Action types (first byte of an assignment).
FUN_KEY = 0x01
FUN_MACRO = 0x02
FUN_PROFILE_SWITCH = 0x08
FUN_LAUNCH = 0x09
FUN_MEDIA_PLAY = 0x20
FUN_MEDIA_STOP = 0x21
FUN_MEDIA_PREVIOUS = 0x22
FUN_MEDIA_NEXT = 0x23
FUN_VOLUME_UP = 0x25
FUN_VOLUME_DOWN = 0x26
FUN_VOLUME_MUTE = 0x27
FUN_WEB_HOME = 0x31
FUN_CUT = 0x40
FUN_COPY = 0x41
FUN_PASTE = 0x42
FUN_UNDO = 0x43
FUN_SAVE = 0x48

MACRO_COUNT, MACRO_HOLD, MACRO_TOGGLE = 0, 1, 2
STEP_DELAY = 255
KEEP = 0xFFFFFFFF

VK_SHIFT, VK_CONTROL, VK_SPACE = 0x10, 0x11, 0x20
VK_F1 = 0x70


def record(type_, *, repeat_delay_on=0, repeat_mode=0, repeat_delay=0, repeat_count=0, steps=(),
           launch="", target_profile=KEEP, target_layer=KEEP, show_notice=0):
    data = bytearray(RECORD_SIZE)
    data[0] = type_
    struct.pack_into("<IIIIH", data, 8, repeat_delay_on, repeat_mode, repeat_delay, repeat_count, len(steps))
    for i, (code, param) in enumerate(steps):
        data[26 + 2 * i] = code
        data[27 + 2 * i] = param
    path = launch.encode("utf-16-le")
    assert len(path) <= 1040
    data[538:538 + len(path)] = path
    struct.pack_into("<III", data, 1580, target_profile, target_layer, show_notice)
    return bytes(data)


def key(vk):
    return record(FUN_KEY, steps=[(vk, 0)])


def tap(vk):
    return [(vk, 0), (vk, 1)]


def typed(text):
    steps = []
    for ch in text.upper():
        if ch == " ":
            steps += tap(VK_SPACE)
        else:
            steps += tap(ord(ch))
    return steps


def macro(mode, steps, **kw):
    return record(FUN_MACRO, repeat_mode=mode, steps=steps, **kw)


def switch(profile=KEEP, layer=KEEP, notice=1):
    return record(FUN_PROFILE_SWITCH, target_profile=profile, target_layer=layer, show_notice=notice)


def text_field(text):
    data = text.encode("utf-16-le")
    assert len(data) < TEXT_BYTES
    return data + bytes(TEXT_BYTES - len(data))


# Button numbers refer to the default keyboard edition: 0 is the key with press code 0x15, 1 is 0x18 ...
PROFILES = [
    {
        "Name": "Office", "Exe": "", "AutoSwitch": 0, "Keymap": 0,
        "layers": {
            0: {
                0: key(VK_F1),
                1: record(FUN_COPY),
                2: record(FUN_PASTE),
                3: record(FUN_CUT),
                4: record(FUN_UNDO),
                5: record(FUN_SAVE),
                # Signature typed twice (count mode plays RepeatCount + 1 times), 200 ms between plays.
                6: macro(MACRO_COUNT, typed("kind regards") , repeat_count=1, repeat_delay_on=1, repeat_delay=0),
                7: record(FUN_LAUNCH, launch="notepad.exe"),
                8: switch(layer=1),
                9: switch(profile=1),
            },
            1: {
                0: key(0x41),
                1: macro(MACRO_COUNT, [(VK_SHIFT, 0)] + typed("h") + [(VK_SHIFT, 1)] + typed("ello")),
                8: switch(layer=0),
            },
        },
    },
    {
        "Name": "Game", "Exe": "fgapp.exe", "AutoSwitch": 1, "Keymap": 0,
        "layers": {
            0: {
                0: key(0x57),  # W
                1: key(0x41),  # A
                2: key(0x53),  # S
                3: key(0x44),  # D
                # Rapid fire while held: space, 100 ms pause, again.
                4: macro(MACRO_HOLD, tap(VK_SPACE) + [(STEP_DELAY, 2)]),
                # Auto-run until pressed again: W held, repeated with 800 ms between plays.
                5: macro(MACRO_TOGGLE, [(0x57, 0), (STEP_DELAY, 4), (0x57, 1)], repeat_delay_on=1,
                         repeat_delay=1),
                6: macro(MACRO_COUNT, [(VK_CONTROL, 0)] + tap(0x31) + [(VK_CONTROL, 1)], repeat_count=2),
                8: switch(layer=2),
                9: switch(profile=0),
            },
            2: {
                0: key(0x31),
                1: key(0x32),
                2: key(0x33),
                8: switch(layer=0),
            },
        },
    },
    {
        "Name": "Media", "Exe": "", "AutoSwitch": 0, "Keymap": 0,
        "layers": {
            0: {
                0: record(FUN_MEDIA_PLAY),
                1: record(FUN_MEDIA_STOP),
                2: record(FUN_MEDIA_PREVIOUS),
                3: record(FUN_MEDIA_NEXT),
                4: record(FUN_VOLUME_DOWN),
                5: record(FUN_VOLUME_UP),
                6: record(FUN_VOLUME_MUTE),
                7: record(FUN_WEB_HOME),
                9: switch(profile=0, layer=0),
            },
        },
    },
]

GLOBALS = [
    ("Language", struct.pack("<I", 0)),
    ("ProfileTotle", bytes([len(PROFILES)])),
    ("ProfileCurrent", bytes([0])),
    ("AutoSwitch", bytes([1])),
    ("ShowScreen", bytes([1])),
    ("TrayIcon", bytes([1])),
    ("LightOption", bytes([0])),
    ("MediaOption", bytes([0])),
    ("bCustomSwitch", bytes([0])),
    ("SwitchCode", bytes([0, 0, 0])),
]


def hex_value(name, data):
    """One value as regedit writes it: hex: bytes, lines continued with a backslash near 80 columns."""
    line = '"%s"=hex:' % name
    lines = []
    for i, byte in enumerate(data):
        token = "%02x" % byte + ("," if i + 1 < len(data) else "")
        if len(line) + len(token) > 77 and i + 1 < len(data):
            lines.append(line + "\\")
            line = "  "
        line += token
    lines.append(line)
    return lines


def build():
    out = ["Windows Registry Editor Version 5.00", "", "[%s]" % MAIN_KEY]
    for name, data in GLOBALS:
        out += hex_value(name, data)
    for n in range(10):
        profile = PROFILES[n] if n < len(PROFILES) else None
        out += ["", "[%s\\Profile%d]" % (MAIN_KEY, n)]
        if profile is None:
            continue
        out += hex_value("DeviceMode", bytes([0]))
        out += hex_value("AutoSwitch", bytes([profile["AutoSwitch"]]))
        out += hex_value("ButtonInfoChanged", bytes([0]))
        out += hex_value("Keymap", bytes([profile["Keymap"]]))
        out += hex_value("KeymapChanged", bytes([0]))
        out += hex_value("Name", text_field(profile["Name"]))
        out += hex_value("Exe", text_field(profile["Exe"]))
        for layer in sorted(profile["layers"]):
            buttons = profile["layers"][layer]
            for button in sorted(buttons):
                out += hex_value("Layer%dButton%03d" % (layer, button), buttons[button])
    out.append("")
    return "\r\n".join(out) + "\r\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "examples", "profiles",
                                                                "demo_profiles.reg")
    with open(target, "wb") as f:
        f.write(b"\xff\xfe" + build().encode("utf-16-le"))


if __name__ == "__main__":
    main()
