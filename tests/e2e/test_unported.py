"""Cases of the older bash suite (run-e2e.sh) that have no test of the same name here yet: each runs there,
as a case of this suite, so that `make test-e2e` runs every case and counts it in its closing line."""
import re
import subprocess
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent


def bash_cases():
    text = (HERE / "run-e2e.sh").read_text()
    listed = re.search(r"^ALL_CASES=\(\n(.*?)^\)", text, re.S | re.M)
    return listed.group(1).split() if listed else []


def ported_cases():
    names = set()
    for test_file in HERE.glob("test_*.py"):
        names.update(re.findall(r"^def test_(\w+)\(", test_file.read_text(), re.M))
    return names


UNPORTED = [name for name in bash_cases() if name not in ported_cases()]


@pytest.mark.skipif(not UNPORTED, reason="every case of run-e2e.sh runs here")
@pytest.mark.parametrize("name", UNPORTED or ["none"])
def test_bash_case(name):
    result = subprocess.run(["timeout", "900", str(HERE / "run-e2e.sh"), name], capture_output=True, text=True)
    assert result.returncode == 0, f"run-e2e.sh {name}: {(result.stdout + result.stderr)[-2000:]}"
