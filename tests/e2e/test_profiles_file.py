"""tovikmon-profiles.exe under wine: its export of the configuration program's registry as a person reads
it, its import making the running monitor reload and a button perform its new key, and the export after
the import giving the imported file back."""
from harness.checks import expect_events, import_settings
from harness.wine import PROFILES_TOOL, ROOT, winpath

OFFICE = ROOT / "examples" / "profiles" / "office.toml"

# The export of the registry that make_reg.py writes for --assign 0:0:0:1:0x41 --exe 0:1:notepad.exe.
BEFORE_WANT = """\
# TovikMon profiles: the settings and the ten profiles of the keyboard, as
# `tovikmon-profiles export` wrote them. docs/profiles.md describes every field.
# Check an edited file with `tovikmon-profiles check FILE`, then `tovikmon-profiles import FILE`.

[settings]
edition = '104-key'
switch-hot-key = 'Shift+Esc'
media-player = 'windows-media-player'
current-profile = 1
profile-count = 0
auto-switch = false
show-screen = 0
tray-icon = 0
light-option = 0

[[profile]]
number = 1
name = ''
program = 'notepad.exe'
auto-switch = true
current-layer = 1

[[profile.button]]
layer = 1
button = 0
action = 'key'
key = 'A'
"""


def profiles_tool(case, out_name, *args):
    """Runs tovikmon-profiles.exe; its output (kept in LOGS/OUT_NAME) when it succeeds."""
    result = case.wine(PROFILES_TOOL, *args, check=False)
    output = result.stdout + result.stderr
    (case.logs / out_name).write_text(output)
    assert result.returncode == 0, f"tovikmon-profiles {args[0]} failed: {output.strip()}"
    return output


def test_profiles_file_import_and_export(case):
    # The configuration program's registry (made by make_reg.py in its place): profile 1, layer 1, button 0
    # (press code 0x15) the key A, and notepad.exe for automatic switching.
    import_settings(case, "--assign", "0:0:0:1:0x41", "--exe", "0:1:notepad.exe")
    scan_f1 = case.wt("scan", "0x70").stdout.strip()
    # Its export, as a person reads it.
    before = case.logs / "before.toml"
    profiles_tool(case, "export1.out", "export", winpath(before))
    (case.logs / "before-want.toml").write_text(BEFORE_WANT)
    got = before.read_bytes()
    assert got == BEFORE_WANT.encode(), \
        f"export of the configuration program's registry differs:\n{got.decode('utf-8', 'replace')}"
    case.start_driver()
    case.observer_up()
    case.monitor_up()
    case.wait_count("set_key_map", 1)
    # The office profiles put F1 on button 0; the import has the running monitor reload.
    said = profiles_tool(case, "import.out", "import", winpath(OFFICE))
    assert "the monitor reloads its settings" in said, f"import did not reach the monitor: {said.strip()}"
    case.wait_count("set_key_map", 2)
    case.kbd("inject", "0x15", "0x80000015")
    expect_events(case, [f"key WM_KEYDOWN vk=70 scan={scan_f1} flags=10", f"key WM_KEYUP vk=70 scan={scan_f1} flags=90"])
    # The registry now exports as the very file that was imported, and a second import changes nothing.
    after = case.logs / "after.toml"
    profiles_tool(case, "export2.out", "export", winpath(after))
    assert after.read_bytes() == OFFICE.read_bytes(), "export after the import differs from examples/profiles/office.toml"
    said = profiles_tool(case, "import2.out", "import", winpath(OFFICE))
    assert "registry: 0 values changed" in said, f"a second import wrote: {said.strip()}"
