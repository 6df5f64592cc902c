#!/usr/bin/env python3
"""Turns a manual page kept in Markdown (docs/cli.md) into roff for man(1).

Only the shapes those pages use are understood: "# name(section)", "##" and "###" headings,
paragraphs, fenced blocks, definition lists ("`term`" then ": text"), numbered and "-" lists
with indented continuation lines, and `code`, **bold** and *italic* spans. The build runs it,
so the man pages always say what the Markdown says.

usage: markdown-to-man.py SOURCE.md OUTPUT.1 "Lockwarden 3.0a"
"""

import re
import sys


def escape(text):
    # The dash of a NAME line, in the form every troff knows.
    return text.replace("\\", "\\e").replace("\u2014", "\\(em")


def inline(text):
    out = []
    for i, part in enumerate(re.split(r"`([^`]*)`", text)):
        if i % 2:
            out.append("\\fB" + escape(part).replace("-", "\\-") + "\\fR")
            continue
        part = escape(part)
        part = re.sub(r"\*\*([^*]+)\*\*", r"\\fB\1\\fR", part)
        part = re.sub(r"(?<![\w*])\*([^*\s][^*]*)\*(?![\w*])", r"\\fI\1\\fR", part)
        out.append(part)
    return "".join(out)


def line_safe(line):
    return "\\&" + line if line.startswith((".", "'")) else line


def convert(lines, footer):
    out = []
    title = None
    i = 0
    paragraph = []

    def flush():
        if paragraph:
            out.append(".PP")
            out.extend(line_safe(inline(p.strip())) for p in paragraph)
            paragraph.clear()

    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        if line.startswith("```"):
            flush()
            out.extend([".PP", ".nf", ".RS 4"])
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                out.append(line_safe(escape(lines[i]).replace("-", "\\-")))
                i += 1
            out.extend([".RE", ".fi"])
            i += 1
            continue
        heading = re.match(r"(#+)\s+(.*)", line)
        if heading:
            flush()
            level, text = len(heading.group(1)), heading.group(2).strip()
            if level == 1:
                name = re.match(r"(.+)\((\d)\)", text)
                if not name:
                    sys.exit("the first heading must be name(section): " + text)
                title = name.group(1)
                out.insert(0, '.TH "%s" "%s" "" "%s" "%s"' % (
                    title.upper(), name.group(2), footer, "Lockwarden Manual"))
            elif level == 2:
                out.append(".SH " + escape(text.upper()))
            else:
                out.append('.SS "%s"' % inline(text))
            i += 1
            continue
        if not stripped:
            flush()
            i += 1
            continue
        # A definition: the term, then ": text" and its indented continuation.
        if i + 1 < len(lines) and lines[i + 1].startswith(": ") and not paragraph:
            out.append(".TP")
            out.append(line_safe(inline(stripped)))
            body = [lines[i + 1][2:]]
            i += 2
            i = continuation(lines, i, body, out)
            continue
        item = re.match(r"(\d+\.|-)\s+(.*)", line)
        if item and not paragraph:
            tag = item.group(1)
            out.append(".IP %s 4" % ("\\(bu" if tag == "-" else tag))
            body = [item.group(2)]
            i += 1
            i = continuation(lines, i, body, out)
            continue
        paragraph.append(line)
        i += 1
    flush()
    if title is None:
        sys.exit("no name(section) heading")
    return out


def continuation(lines, i, body, out):
    """Indented lines belong to the item; an indented paragraph after a blank line too."""
    while i < len(lines):
        if lines[i].startswith("  ") and lines[i].strip():
            body.append(lines[i])
            i += 1
            continue
        if (not lines[i].strip() and i + 1 < len(lines) and lines[i + 1].startswith("  ")
                and lines[i + 1].strip()):
            out.extend(line_safe(inline(b.strip())) for b in body)
            body.clear()
            out.append(".IP")
            i += 1
            continue
        break
    out.extend(line_safe(inline(b.strip())) for b in body)
    return i


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as source:
        lines = source.read().splitlines()
    page = convert(lines, sys.argv[3])
    with open(sys.argv[2], "w", encoding="utf-8") as target:
        target.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
