#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""manual.py README.md OUTDIR: the user manual as HTML.

Takes the README's user sections (its introduction, "Install the package"
and "Using Kestrum" with everything under it; the developer sections "Two
commands" and "Layout" stay out), converts them with python3-markdown and
writes OUTDIR/index.html beside copies of the pictures they show (docs/*.png).
"""
import html
import os
import re
import shutil
import sys

import markdown

DEVELOPER_SECTIONS = {"Two commands", "Layout"}


def user_sections(text):
    out, keep = [], True
    for line in text.splitlines(keepends=True):
        m = re.match(r"## (.+?)\s*$", line)
        if m:
            keep = m.group(1) not in DEVELOPER_SECTIONS
        if keep:
            out.append(line)
    return "".join(out)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: manual.py README.md OUTDIR")
    readme, outdir = sys.argv[1], sys.argv[2]
    with open(readme, encoding="utf-8") as f:
        text = user_sections(f.read())
    body = markdown.markdown(text, extensions=["tables", "fenced_code", "toc"], output_format="html")
    title = "Kestrum user manual"
    page = (
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        f"<title>{html.escape(title)}</title>\n"
        "<style>body{max-width:60em;margin:auto;padding:1em;font-family:sans-serif;line-height:1.45}"
        "table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:.2em .4em;vertical-align:top}"
        "code,pre{background:#f4f4f4}pre{padding:.5em;overflow:auto}img{max-width:100%}</style>\n"
        f"</head>\n<body>\n{body}\n</body>\n</html>\n"
    )
    os.makedirs(os.path.join(outdir, "docs"), exist_ok=True)
    src = os.path.dirname(os.path.abspath(readme))
    for picture in sorted(set(re.findall(r"\(docs/([\w.-]+\.png)\)", text))):
        shutil.copyfile(os.path.join(src, "docs", picture), os.path.join(outdir, "docs", picture))
    tmp = os.path.join(outdir, ".index.html.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(tmp, os.path.join(outdir, "index.html"))


if __name__ == "__main__":
    main()
