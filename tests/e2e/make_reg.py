#!/usr/bin/env python3
"""Writes a .reg file with settings for the end-to-end cases.

    make_reg.py OUT.reg [--language N] [--current P] [--assign PROFILE:LAYER:BUTTON:TYPE[:KEY]]...
                        [--switch PROFILE:LAYER:BUTTON:TARGET_PROFILE:TARGET_LAYER:NOTICE]...
                        [--macro PROFILE:LAYER:BUTTON:MODE:COUNT:CODE/PARAM,CODE/PARAM,...]...
                        [--launch PROFILE:LAYER:BUTTON:PATH]... [--exe PROFILE:AUTOSWITCH:NAME]...

Each --assign puts a 1592-byte assignment with the given action type (and, for a key, the virtual-key
code of step 0 at offset 26) into "Layer%dButton%.3d" of that profile; each --switch a profile switch
(type 8) with its target profile, target layer and notice flag at offsets 1580, 1584 and 1588; each --macro
a macro (type 2) with RepeatMode, RepeatCount, StepCount and its steps at offsets 12, 20, 24 and 26; each
--launch a program start (type 9) with the UTF-16 path at offset 538; each --exe the profile's "Exe" (UTF-16
with its NUL, as REG_BINARY) and its "AutoSwitch" byte. The file is UTF-16 with a BOM, the form regedit
writes.
"""
import argparse

RECORD = 1592


def hex_value(data):
    return "hex:" + ",".join(f"{b:02x}" for b in data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--language", type=int, default=0)
    parser.add_argument("--current", type=int, default=0)
    parser.add_argument("--assign", action="append", default=[])
    parser.add_argument("--switch", action="append", default=[])
    parser.add_argument("--macro", action="append", default=[])
    parser.add_argument("--launch", action="append", default=[])
    parser.add_argument("--exe", action="append", default=[])
    args = parser.parse_args()
    base = r"HKEY_CURRENT_USER\Software\Norvane\PresselM7Q"
    lines = ["Windows Registry Editor Version 5.00", "", f"[{base}]",
             f'"Language"=dword:{args.language:08x}', f'"ProfileCurrent"={hex_value([args.current])}', ""]
    per_profile = {}
    for item in args.assign:
        parts = [int(p, 0) for p in item.split(":")]
        profile, layer, button, kind = parts[:4]
        record = bytearray(RECORD)
        record[0] = kind
        if len(parts) > 4:
            record[26] = parts[4]
        per_profile.setdefault(profile, []).append((layer, button, record))
    for item in args.switch:
        profile, layer, button, target_profile, target_layer, notice = (int(p, 0) for p in item.split(":"))
        record = bytearray(RECORD)
        record[0] = 0x08
        record[1580:1584] = target_profile.to_bytes(4, "little")
        record[1584:1588] = target_layer.to_bytes(4, "little")
        record[1588:1592] = notice.to_bytes(4, "little")
        per_profile.setdefault(profile, []).append((layer, button, record))
    for item in args.macro:
        profile, layer, button, mode, count, steps = item.split(":", 5)
        record = bytearray(RECORD)
        record[0] = 0x02
        record[12:16] = int(mode, 0).to_bytes(4, "little")
        record[20:24] = int(count, 0).to_bytes(4, "little")
        pairs = [step.split("/") for step in steps.split(",")]
        record[24:26] = len(pairs).to_bytes(2, "little")
        for i, (code, param) in enumerate(pairs):
            record[26 + 2 * i] = int(code, 0)
            record[27 + 2 * i] = int(param, 0)
        per_profile.setdefault(int(profile, 0), []).append((int(layer, 0), int(button, 0), record))
    for item in args.launch:
        profile, layer, button, path = item.split(":", 3)
        record = bytearray(RECORD)
        record[0] = 0x09
        text = path.encode("utf-16-le")
        record[538:538 + len(text)] = text
        per_profile.setdefault(int(profile, 0), []).append((int(layer, 0), int(button, 0), record))
    extra = {}
    for item in args.exe:
        profile, autoswitch, name = item.split(":", 2)
        extra[int(profile, 0)] = [f'"Exe"={hex_value((name + chr(0)).encode("utf-16-le"))}',
                                  f'"AutoSwitch"={hex_value([int(autoswitch, 0)])}']
        per_profile.setdefault(int(profile, 0), [])
    for profile, values in sorted(per_profile.items()):
        lines.append(f"[{base}\\Profile{profile}]")
        lines.extend(extra.get(profile, []))
        for layer, button, record in values:
            lines.append(f'"Layer{layer}Button{button:03d}"={hex_value(record)}')
        lines.append("")
    with open(args.out, "w", encoding="utf-16") as f:
        f.write("\r\n".join(lines) + "\r\n")


if __name__ == "__main__":
    main()
