"""What the end-to-end cases compare with: driver blocks, OSD notice records, registry values, observed
input, settings and strings files."""
import json
import subprocess
import sys
import time

from .wine import MONITOR_TITLE, ROOT, parse_hex_dump, poll, read_lines

KEY_MAP_SIZE = 8204
KEY_MAP_LENGTH = 160


def key_map_block(profile, *codes):
    """The key map block the monitor sends: the profile at offset 4, a flag per press code, length 160."""
    block = bytearray(KEY_MAP_SIZE)
    block[4:6] = profile.to_bytes(2, "little")
    for code in codes:
        block[6 + code] = 1
    block[8200:8204] = KEY_MAP_LENGTH.to_bytes(4, "little")
    return bytes(block)


def expect_block(got, want, what):
    if got != want:
        diffs = [i for i in range(max(len(got), len(want)))
                 if i >= len(got) or i >= len(want) or got[i] != want[i]]
        raise AssertionError(f"{what} differs: {len(got)} bytes, first differences at offsets {diffs[:8]}")


def expect_key_map(case, profile, *codes):
    expect_block(parse_hex_dump(case.kbd("keymap").stdout), key_map_block(profile, *codes), "the key map")


def expect_zero_params(case):
    expect_block(parse_hex_dump(case.kbd("params").stdout), bytes(52), "the parameter block")


def notice_record_hex(text):
    """The 1044-byte record the OSD program must receive for TEXT."""
    record = bytearray(1044)
    encoded = text.encode("utf-16-le")
    record[0:len(encoded)] = encoded
    record[516:520] = (3000).to_bytes(4, "little")
    record[524:528] = (0x00FFA000).to_bytes(4, "little")
    record[528:532] = (30).to_bytes(4, "little")
    face = "Arial".encode("utf-16-le")
    record[532:532 + len(face)] = face
    return record.hex()


def notice_text(texts, profile, layer):
    """The notice of PROFILE, LAYER (from 0) with the words of a `tovikmon-sim strings` output."""
    return f"{texts['PROFILESET/PROFILE']} {profile + 1:02d}  {texts['OTHER/LAYER']}{layer + 1}"


def copydata_line(text):
    return f"copydata wparam=0 dwData=0 cbData=1044 bytes={notice_record_hex(text)}"


def native_strings(path, out):
    """The texts the native build's lookups give for a Strings.xml, as `tovikmon-sim strings` prints them."""
    result = subprocess.run([str(ROOT / "build/native/tovikmon-sim"), "strings", str(path)], capture_output=True)
    if result.returncode != 0:
        raise AssertionError(f"tovikmon-sim strings failed on {path}")
    out.write_bytes(result.stdout)
    return json.loads(result.stdout)


def write_settings(case, *args, name="settings.reg", full=False):
    """Writes a .reg file with make_reg.py's arguments; returns its path."""
    out = case.logs / name
    subprocess.run([sys.executable, str(ROOT / "tests/e2e/make_reg.py"), str(out), *map(str, args),
                    *(["--full"] if full else [])], check=True)
    return out


def import_settings(case, *args):
    case.import_reg(write_settings(case, *args))


def registry_profile_current(case):
    """The ProfileCurrent value as `reg query` shows it (the hex digits of its data)."""
    result = case.wine("reg", "query", "HKCU\\Software\\Norvane\\PresselM7Q", "/v", "ProfileCurrent", check=False)
    for line in result.stdout.split("\n"):
        parts = line.split()
        if len(parts) == 3 and parts[0] == "ProfileCurrent" and parts[1] == "REG_BINARY":
            return parts[2]
    return None


def write_strings(out, encoding, profile, layer, tray):
    """A Strings.xml in ENCODING (declared, no BOM) with the PROFILE and LAYER words and a tray name."""
    text = (f'<?xml version="1.0" encoding="{encoding}"?>\r\n<STRINGS>\r\n'
            f'  <MAIN><NAME>Pravuleno Konfigurace</NAME></MAIN>\r\n'
            f'  <TRAYICON><NAME>{tray}</NAME><CONFIG>Configure</CONFIG><EXIT>Exit</EXIT></TRAYICON>\r\n'
            f'  <PROFILESET><PROFILE>{profile}</PROFILE></PROFILESET>\r\n'
            f'  <OTHER><LAYER>{layer}</LAYER></OTHER>\r\n</STRINGS>\r\n')
    out.write_bytes(text.encode(encoding))


def observed_events(case):
    """The observer's event lines without their times and extra info: "key MSG vk=.. scan=.. flags=.."
    and "mouse MSG"."""
    events = []
    for line in read_lines(case.logs / "input.log"):
        parts = line.split()
        if len(parts) >= 6 and parts[1] == "key":
            events.append(" ".join(parts[1:6]))
        elif len(parts) >= 3 and parts[1] == "mouse":
            events.append(" ".join(parts[1:3]))
    return events


def expect_events(case, want):
    """Waits until the observer has recorded as many events as WANT, then compares them."""
    try:
        poll(lambda: len(observed_events(case)) >= len(want), 10, "observer events")
    except AssertionError:
        raise AssertionError(f"the observer saw {len(observed_events(case))} of {len(want)} events") from None
    got = observed_events(case)
    assert got == want, f"observed input differs: {got} != {want}"


def observed_mouse_data(case):
    """The observer's mouse events with the data the input port passed: "mouse MSG data=..", the wheel
    delta or the X button in the high word, as the low-level hook sees it."""
    events = []
    for line in read_lines(case.logs / "input.log"):
        parts = line.split()
        if len(parts) >= 6 and parts[1] == "mouse" and parts[3].startswith("x=") and parts[4].startswith("y=") \
                and parts[5].startswith("data="):
            events.append(f"mouse {parts[2]} {parts[5]}")
    return events


def key_downs(case, vk):
    """How many key-downs of VK (hex digits, lower case) the observer has logged."""
    return len([line for line in read_lines(case.logs / "input.log")
                if line.split()[1:4] == ["key", "WM_KEYDOWN", f"vk={vk}"]])


def wait_key_downs(case, vk, count):
    """Waits until the observer has seen at least COUNT key-downs of VK."""
    try:
        poll(lambda: key_downs(case, vk) >= count, 10, f"{count} key-downs of {vk}")
    except AssertionError:
        raise AssertionError(f"the observer saw fewer than {count} key-downs of {vk}") from None


def key_events(case, vk):
    """How many key events (downs and ups) of VK the observer has logged."""
    return len([e for e in observed_events(case) if e.split()[1] in ("WM_KEYDOWN", "WM_KEYUP")
                and e.split()[2] == f"vk={vk}"])


def settled_count(case, vk, limit=10):
    """The observer's key events of VK once they stop growing for 1.5 s (a repeat adds one every 100 ms),
    sampled every 100 ms for at most LIMIT seconds; the last count when they never settle."""
    last, stable = -1, 0
    for _ in range(limit * 10):
        count = key_events(case, vk)
        if count == last:
            stable += 1
            if stable >= 15:
                break
        else:
            stable, last = 0, count
        time.sleep(0.1)
    return count


def observed_keys(case):
    return [" ".join(e.split()[:3]) for e in observed_events(case) if e.startswith("key ")]


def expect_key_press(case, vk, total):
    """Waits until the observer has TOTAL key events; the last two must be a press of VK (hex digits)."""
    try:
        poll(lambda: len(observed_keys(case)) >= total, 10, "key events")
    except AssertionError:
        raise AssertionError(f"the observer saw {len(observed_keys(case))} of {total} key events") from None
    got = observed_keys(case)
    assert len(got) == total and got[-2:] == [f"key WM_KEYDOWN vk={vk}", f"key WM_KEYUP vk={vk}"], \
        f"the observer saw {got}, expected a press of {vk} as events {total - 1} and {total}"


def lines_matching(case, log, predicate):
    return [line for line in case.log_lines(log) if predicate(line)]


def wait_log(case, log, predicate, what, limit=10):
    try:
        return poll(lambda: lines_matching(case, log, predicate), limit, what)
    except AssertionError:
        raise AssertionError(f"no line {what} in {log}") from None


def body(line):
    """A stand-in's log line without its leading time."""
    return line.split(" ", 1)[1] if " " in line else ""


def two_profile_settings(case, notice):
    """Profile switches with or without a notice, and a key on button 1 (press code 0x18) wherever a
    switch leads: profile 0 layer 0 gives B, profile 2 layer 0 gives A. Button 0 (0x15) of profile 0
    switches to profile 2 layer 0, button 0 of profile 2 back to profile 0 layer 0."""
    import_settings(case, "--switch", f"0:0:0:2:0:{notice}", "--switch", f"2:0:0:0:0:{notice}",
                    "--assign", "0:0:1:1:0x42", "--assign", "2:0:1:1:0x41")


def switch_and_expect(case, uploads, profile, limit_ms=10000):
    """Presses button 0 and waits until the switch it makes is complete: key map upload number UPLOADS
    reached the driver, the monitor answers a sent message again (it does only once the handler that
    uploads and then saves is over) and the registry says PROFILE (two hex digits)."""
    case.kbd("inject", "0x15", "0x80000015")
    if case.kbd("wait", "set_key_map", uploads, limit_ms, check=False, limit=limit_ms // 1000 + 30).returncode:
        raise AssertionError(f"the switch uploaded no key map (upload {uploads}) within {limit_ms} ms")
    case.send(MONITOR_TITLE, 1196)
    current = registry_profile_current(case)
    assert current == profile, f"ProfileCurrent in the registry is {current!r}, expected {profile}"


def press_reaches_observer(case, vk, total):
    """Presses and releases button 1; its key (VK) must reach the observer as key events TOTAL-1, TOTAL."""
    case.kbd("inject", "0x18", "0x80000018")
    expect_key_press(case, vk, total)
