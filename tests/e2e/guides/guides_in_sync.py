"""Checks that each guide in docs/guides shows its program as it is: every
`<!-- program: NAME.masm -->` line must be followed by a ```masm block equal
to docs/guides/NAME.masm, and every program there must be shown by a guide.
The e2e cases run those files, so a guide cannot drift from what runs."""
import pathlib
import re
import sys

MARK = re.compile(r"^<!-- program: (\S+\.masm) -->\n```masm\n(.*?)^```$", re.M | re.S)


def main():
    folder = pathlib.Path(sys.argv[1])
    failures = []
    shown = set()
    for guide in sorted(folder.glob("*.md")):
        text = guide.read_text()
        for name, block in MARK.findall(text):
            shown.add(name)
            program = folder / name
            if not program.is_file():
                failures.append(f"{guide.name}: {name} does not exist")
            elif program.read_text() != block:
                failures.append(f"{guide.name}: the block differs from {name}")
        if len(re.findall(r"^<!-- program:", text, re.M)) != len(MARK.findall(text)):
            failures.append(f"{guide.name}: a program mark without a ```masm block right after it")
    for program in sorted(folder.glob("*.masm")):
        if program.name not in shown:
            failures.append(f"{program.name} is shown by no guide")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("guides in sync")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
