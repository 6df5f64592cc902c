#!/usr/bin/env python3
"""Checks that a man page's Markdown source and a program agree on the program's options.

Every long option that PROGRAM --help lists must be described on the page (as `--name`), and
every option the page's OPTIONS section describes must be one the program lists, so that an
option added, renamed or removed on one side only is caught.

usage: check-man-options.py PROGRAM PAGE.md
"""

import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")


def options_section(text):
    match = re.search(r"^## OPTIONS\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not match:
        sys.exit("the page has no OPTIONS section")
    return match.group(1)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    program, page = sys.argv[1], sys.argv[2]
    run = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60,
                         check=False)
    if run.returncode != 0:
        sys.exit("%s --help ended with status %d: %s" % (program, run.returncode, run.stderr))
    accepted = set(OPTION.findall(run.stdout))
    if not accepted:
        sys.exit("%s --help listed no option:\n%s" % (program, run.stdout))
    with open(page, encoding="utf-8") as source:
        described = set(re.findall(r"`(--[a-z][a-z0-9-]*)`", options_section(source.read())))
    problems = ["%s is not described on the page" % o for o in sorted(accepted - described)]
    problems += ["the page describes %s, which the program does not accept" % o
                 for o in sorted(described - accepted)]
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
