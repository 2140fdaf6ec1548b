#!/usr/bin/env python3
"""Writes a .reg file with settings for the end-to-end cases.

    make_reg.py OUT.reg [--language N] [--current P] [--assign PROFILE:LAYER:BUTTON:TYPE[:KEY]]...
                        [--switch PROFILE:LAYER:BUTTON:TARGET_PROFILE:TARGET_LAYER:NOTICE]...
                        [--macro PROFILE:LAYER:BUTTON:MODE:COUNT:CODE/PARAM,CODE/PARAM,...]...
                        [--launch PROFILE:LAYER:BUTTON:PATH]... [--exe PROFILE:AUTOSWITCH:NAME]...
                        [--keymap PROFILE:LAYER]... [--raw PROFILE|main:NAME:HEX|patternN]... [--full]

Each --assign puts a 1592-byte assignment with the given action type (and, for a key, the virtual-key
code of step 0 at offset 26) into "Layer%dButton%.3d" of that profile; each --switch a profile switch
(type 8) with its target profile, target layer and notice flag at offsets 1580, 1584 and 1588; each --macro
a macro (type 2) with RepeatMode, RepeatCount, StepCount and its steps at offsets 12, 20, 24 and 26; each
--launch a program start (type 9) with the UTF-16 path at offset 538; each --exe the profile's "Exe" (UTF-16
with its NUL, as REG_BINARY) and its "AutoSwitch" byte; each --keymap the profile's current layer
("Keymap"); each --raw a REG_BINARY value of any bytes (hex digits, or patternN: N bytes 01 02 03 ...) in
a profile or the main key.

--full writes the whole table as the monitor's SaveSettings leaves it: every one of its 3,379 values,
each at the size the monitor writes (a byte for the numbers, 3 bytes of SwitchCode, 260 bytes of Name
and Exe, 1592 bytes per button), what is not given as zeros, a --raw value of the table as its leading
bytes filled up with zeros (as the monitor loads it), and "Language" as given (the monitor never writes
it). The file is UTF-16 with a BOM, the form regedit writes.
"""
import argparse

RECORD = 1592
TEXT_BYTES = 260
MAIN_BYTES = ["ProfileTotle", "ProfileCurrent", "AutoSwitch", "ShowScreen", "TrayIcon", "LightOption",
              "MediaOption", "bCustomSwitch"]
PROFILE_BYTES = ["DeviceMode", "AutoSwitch", "ButtonInfoChanged", "Keymap", "KeymapChanged"]


def hex_value(data):
    return "hex:" + bytes(data).hex(",")


def assign_records(args):
    """(profile, layer, button, record) for each --assign PROFILE:LAYER:BUTTON:KIND[:KEY]."""
    records = []
    for item in args.assign:
        parts = [int(p, 0) for p in item.split(":")]
        record = bytearray(RECORD)
        record[0] = parts[3]
        if len(parts) > 4:
            record[26] = parts[4]
        records.append((parts[0], parts[1], parts[2], record))
    return records


def switch_records(args):
    """(profile, layer, button, record) for each --switch PROFILE:LAYER:BUTTON:TARGET:TARGET_LAYER:NOTICE."""
    records = []
    for item in args.switch:
        profile, layer, button, target_profile, target_layer, notice = (int(p, 0) for p in item.split(":"))
        record = bytearray(RECORD)
        record[0] = 0x08
        record[1580:1584] = target_profile.to_bytes(4, "little")
        record[1584:1588] = target_layer.to_bytes(4, "little")
        record[1588:1592] = notice.to_bytes(4, "little")
        records.append((profile, layer, button, record))
    return records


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
    parser.add_argument("--keymap", action="append", default=[])
    parser.add_argument("--raw", action="append", default=[])
    parser.add_argument("--full", action="store_true")
    args = parser.parse_args()
    if args.full:
        return write_full(args)
    base = r"HKEY_CURRENT_USER\Software\Norvane\PresselM7Q"
    main_raw = {}
    extra = {}
    for item in args.raw:
        where, name, data = item.split(":", 2)
        line = f'"{name}"={hex_value(raw_bytes(data))}'
        if where == "main":
            main_raw[name] = line
        else:
            extra.setdefault(int(where, 0), []).append(line)
    lines = ["Windows Registry Editor Version 5.00", "", f"[{base}]", f'"Language"=dword:{args.language:08x}',
             main_raw.pop("ProfileCurrent", f'"ProfileCurrent"={hex_value([args.current])}'),
             *main_raw.values(), ""]
    for item in args.keymap:
        profile, layer = (int(p, 0) for p in item.split(":"))
        extra.setdefault(profile, []).append(f'"Keymap"={hex_value([layer])}')
    per_profile = {profile: [] for profile in extra}
    for profile, layer, button, record in assign_records(args) + switch_records(args):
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
    for item in args.exe:
        profile, autoswitch, name = item.split(":", 2)
        extra.setdefault(int(profile, 0), []).extend([f'"Exe"={hex_value((name + chr(0)).encode("utf-16-le"))}',
                                                      f'"AutoSwitch"={hex_value([int(autoswitch, 0)])}'])
        per_profile.setdefault(int(profile, 0), [])
    for profile, values in sorted(per_profile.items()):
        lines.append(f"[{base}\\Profile{profile}]")
        lines.extend(extra.get(profile, []))
        for layer, button, record in values:
            lines.append(f'"Layer{layer}Button{button:03d}"={hex_value(record)}')
        lines.append("")
    with open(args.out, "w", encoding="utf-16") as f:
        f.write("\r\n".join(lines) + "\r\n")


def raw_bytes(text):
    if text.startswith("pattern"):
        return bytes((i + 1) & 0xFF for i in range(int(text[7:])))
    return bytes.fromhex(text)


def write_full(args):
    """The registry after a complete SaveSettings of the table these options describe."""
    base = r"HKEY_CURRENT_USER\Software\Norvane\PresselM7Q"
    raw = {}
    for item in args.raw:
        where, name, data = item.split(":", 2)
        raw[(where, name)] = raw_bytes(data)

    def sized(where, name, data, size):
        data = raw.get((where, name), data)[:size]
        return data + bytes(size - len(data))

    main = {name: sized("main", name, b"", 1) for name in MAIN_BYTES}
    main["ProfileCurrent"] = bytes([args.current])
    main["SwitchCode"] = sized("main", "SwitchCode", b"", 3)
    profiles = {}
    for n in range(10):
        values = {name: sized(str(n), name, b"", 1) for name in PROFILE_BYTES}
        values["Name"] = sized(str(n), "Name", b"", TEXT_BYTES)
        values["Exe"] = sized(str(n), "Exe", b"", TEXT_BYTES)
        for layer in range(3):
            for button in range(110):
                name = f"Layer{layer}Button{button:03d}"
                values[name] = sized(str(n), name, b"", RECORD)
        profiles[n] = values
    for item in args.keymap:
        profile, layer = (int(p, 0) for p in item.split(":"))
        profiles[profile]["Keymap"] = bytes([layer])
    for item in args.exe:
        profile, autoswitch, name = item.split(":", 2)
        profiles[int(profile, 0)]["Exe"] = sized(profile, "Exe", (name + chr(0)).encode("utf-16-le"), TEXT_BYTES)
        profiles[int(profile, 0)]["AutoSwitch"] = bytes([int(autoswitch, 0)])
    for profile, layer, button, record in assign_records(args) + switch_records(args):
        profiles[profile][f"Layer{layer}Button{button:03d}"] = bytes(record)
    if args.macro or args.launch:
        raise SystemExit("--full knows --assign, --switch, --exe, --keymap and --raw only")
    lines = ["Windows Registry Editor Version 5.00", "", f"[{base}]", f'"Language"=dword:{args.language:08x}']
    lines += [f'"{name}"={hex_value(data)}' for name, data in main.items()]
    lines.append("")
    for n, values in profiles.items():
        lines.append(f"[{base}\\Profile{n}]")
        lines += [f'"{name}"={hex_value(data)}' for name, data in values.items()]
        lines.append("")
    with open(args.out, "w", encoding="utf-16") as f:
        f.write("\r\n".join(lines) + "\r\n")


if __name__ == "__main__":
    main()
