"""Strings.xml under wine: 8-bit encodings, and the file missing, empty, cut in the middle of a tag or
10 MB. The notice must be built from exactly what the native build's lookups give for the same bytes."""
from harness.checks import (body, copydata_line, expect_key_map, import_settings, lines_matching, native_strings,
                            notice_text, press_reaches_observer, switch_and_expect, two_profile_settings, wait_log,
                            write_strings)
from harness.wine import MONITOR_TITLE, STRINGS, WM_CLOSE, poll


def strings_notice_case(case, encoding, profile_word, layer_word, tray):
    """A profile switch with a notice under a Strings.xml in ENCODING: the OSD text is built from the texts
    the native build reads from the same file, and those are the words written."""
    strings = case.logs / "Strings.xml"
    write_strings(strings, encoding, profile_word, layer_word, tray)
    (case.app_dir / "Strings.xml").write_bytes(strings.read_bytes())
    texts = native_strings(strings, case.logs / "native-strings.json")
    assert texts["loaded"] and texts["PROFILESET/PROFILE"] == profile_word and texts["OTHER/LAYER"] == layer_word, \
        f"the native build reads other texts: {texts}"
    import_settings(case, "--switch", "0:0:0:2:1:1")
    case.start_driver()
    case.osd_up()
    case.monitor_up()
    case.wait_count("set_key_map", 1)
    case.kbd("inject", "0x15")
    wait_log(case, "osd.log", lambda l: "copydata" in l, "/copydata/")
    want = copydata_line(notice_text(texts, 2, 1))
    assert len(lines_matching(case, "osd.log", lambda l: body(l) == want)) == 1, \
        "the OSD text differs from the native build's texts"


def test_strings_windows_1252(case):
    strings_notice_case(case, "windows-1252", "Profilé", "Ebene", "Tastatur für Spiele")


def test_strings_shift_jis(case):
    strings_notice_case(case, "Shift_JIS", "プロファイル", "レイヤー", "キーボード")


def strings_fault_file(variant, path):
    """Writes the variant's file to PATH (removes it for "missing"); returns the rule for the texts of
    PROFILESET/PROFILE and OTHER/LAYER: ("exact", words) or ("prefix", words) (a prefix of each, or
    nothing)."""
    data = STRINGS.read_bytes()
    if variant == "missing":
        path.unlink(missing_ok=True)
        return "exact", ["", ""]
    if variant == "empty":
        path.write_bytes(b"")
        return "exact", ["", ""]
    if variant == "truncated":
        # The suite's own file cut inside the closing tag of PROFILE: "...<PROFILE>Profile</PROF".
        path.write_bytes(data[:data.index(b"</PROFILE>") + len(b"</PROF")])
        return "prefix", ["Profile", "Layer"]
    # 10 MB of elements before the texts, as in the native test: the file must be read whole.
    head, rest = data.split(b"<STRINGS>", 1)
    filler = b'<ITEM a="1">filler &amp; more filler text</ITEM>\n'
    pad = b"<PAD>" + filler * (10 * 1024 * 1024 // len(filler) + 1) + b"</PAD>"
    path.write_bytes(head + b"<STRINGS>" + pad + rest)
    return "exact", ["Profile", "Layer"]


def test_strings_file_faults(case):
    """One prefix, one driver, observer and OSD stand-in; per variant a fresh monitor started on the broken
    file, one switch with a notice (profile 0 -> 2, then back, in turn), the press after it, and
    WM_CLOSE."""
    two_profile_settings(case, 1)
    case.start_driver()
    case.observer_up()
    uploads = 0
    for i, variant in enumerate(["missing", "empty", "truncated", "huge"]):
        kind, words = strings_fault_file(variant, case.app_dir / "Strings.xml")
        texts = native_strings(case.app_dir / "Strings.xml", case.logs / f"{variant}.json")
        got = [texts["PROFILESET/PROFILE"], texts["OTHER/LAYER"]]
        ok = got == words if kind == "exact" else all(w.startswith(g) for g, w in zip(got, words))
        assert ok, f"{variant}: the native lookups give {got}, not {kind} {words}"
        # The monitor closes the OSD program when it exits; each variant starts its own.
        case.osd_up()
        monitor = case.monitor_up()
        uploads += 1
        case.wait_count("set_key_map", uploads)
        profile, vk = (2, "41") if i % 2 == 0 else (0, "42")
        uploads += 1
        switch_and_expect(case, uploads, f"0{profile}")
        poll(lambda: len(lines_matching(case, "osd.log", lambda l: " copydata " in l)) >= i + 1, 10,
             f"{variant}: a notice to reach the OSD program")
        notice = [body(l) for l in lines_matching(case, "osd.log", lambda l: " copydata " in l)][i]
        assert notice == copydata_line(notice_text(texts, profile, 0)), \
            f"{variant}: the OSD record differs from the notice of the native build's texts"
        expect_key_map(case, profile, 0x15, 0x18)
        press_reaches_observer(case, vk, 2 * i + 2)
        case.post(MONITOR_TITLE, WM_CLOSE)
        case.wait_exit(monitor, 10)
        case.wt("wait-no-process", "OSD.exe", 5000)
    case.expect_counts(opens=4, stop=4, closes=4)
