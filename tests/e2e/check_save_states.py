#!/usr/bin/env python3
"""Checks registry exports against the state before a save and the state a complete save leaves.

    check_save_states.py OLD.reg NEW.reg {--exact-old|--either|--exact-new} EXPORT.reg ...

The files are .reg text (UTF-16 with a BOM or UTF-8), as `reg export` and make_reg.py write them. Values
are compared by key and name without regard to case, type and bytes; a value absent from a state is
absent in that state. --either: every value of the export must be as it was in OLD or as it is in NEW;
--exact-old and --exact-new: every value as in that state. Prints for each export how many values are
new, old, or the same in both, and exits 1 if any value of any export is wrong.
"""
import sys


def read_text(path):
    data = open(path, "rb").read()
    if data.startswith(b"\xff\xfe") or data.startswith(b"\xfe\xff"):
        return data.decode("utf-16")
    return data.decode("utf-8-sig")


def parse_reg(path):
    """{(key, name): (type, bytes)} with lower-cased key paths and names."""
    values = {}
    key = None
    pending = ""
    for raw_line in read_text(path).splitlines():
        line = pending + raw_line.strip() if pending else raw_line.rstrip()
        if line.endswith("\\"):
            pending = line[:-1]
            continue
        pending = ""
        if not line or line.startswith(";") or line.startswith("Windows Registry Editor"):
            continue
        if line.startswith("[") and line.endswith("]"):
            key = line[1:-1].lower()
            continue
        if key is None or not line.startswith('"'):
            raise SystemExit(f"{path}: cannot read line {raw_line!r}")
        end = line.index('"', 1)
        name, data = line[1:end].lower(), line[end + 1:].lstrip("=")
        if data.startswith("dword:"):
            values[(key, name)] = ("dword", int(data[6:], 16).to_bytes(4, "little"))
        elif data.startswith("hex:"):
            text = data[4:].replace(",", "").replace(" ", "")
            values[(key, name)] = ("binary", bytes.fromhex(text))
        elif data.startswith('"'):
            values[(key, name)] = ("sz", data[1:-1].encode("utf-8"))
        else:
            # hex(N): the other types, kept by their type number.
            kind, text = data.split(":", 1)
            values[(key, name)] = (kind, bytes.fromhex(text.replace(",", "").replace(" ", "")))
    return values


def describe(entry):
    if entry is None:
        return "absent"
    kind, data = entry
    shown = data[:8].hex()
    return f"{kind} {len(data)} bytes {shown}{'...' if len(data) > 8 else ''}"


def check(export, old, new, rule):
    """Sorts the values of the export by state; returns (summary line, values the rule does not allow)."""
    counts = {"old": 0, "new": 0, "both": 0}
    allowed = {"--either": ("old", "new", "both"), "--exact-old": ("old", "both"), "--exact-new": ("new", "both")}[rule]
    wrong = []
    for where in sorted(set(export) | set(old) | set(new)):
        got, was, will = export.get(where), old.get(where), new.get(where)
        state = "both" if got == was == will else "old" if got == was else "new" if got == will else None
        if state is not None:
            counts[state] += 1
        if state not in allowed:
            wrong.append(f"{where[0]}\\{where[1]}: {describe(got)}; old {describe(was)}, new {describe(will)}")
    return (f"{counts['new']} new, {counts['old']} old, {counts['both']} the same in both, "
            f"{len(wrong)} not allowed"), wrong


def main():
    args = sys.argv[1:]
    if len(args) < 4 or len(args) % 2:
        raise SystemExit(__doc__)
    old, new = parse_reg(args[0]), parse_reg(args[1])
    failed = False
    for rule, path in zip(args[2::2], args[3::2]):
        if rule not in ("--exact-old", "--either", "--exact-new"):
            raise SystemExit(__doc__)
        summary, wrong = check(parse_reg(path), old, new, rule)
        print(f"{path.rsplit('/', 1)[-1]} ({rule[2:]}): {summary}")
        for line in wrong[:5]:
            print("  " + line)
        failed = failed or bool(wrong)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
