#!/usr/bin/env python3
"""Checks the English translations against the texts the code marks.

Runs lupdate over src/ into a scratch file, so that a text marked in the code
but missing from translations/quorvex_en.ts is found as well as one that is
there without English. Fails when a marked text has no finished English
entry, when a placeholder (%1 to %9) of a source text is missing from its
translation, or when one source text has two different translations (two uses told apart by a
disambiguation comment count as two texts).

usage: check_translations.py LUPDATE SOURCE_DIR TS_FILE SCRATCH_DIR
"""
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

# %1 to %9 (QString::arg, core::format_text) and {} (filled in order).
PLACEHOLDER = re.compile(r"%[1-9]")


def messages(ts_path):
    """(context, source, disambiguation) -> translation text, or None when unfinished."""
    found = {}
    for context in ET.parse(ts_path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source")
            comment = message.findtext("comment") or ""
            translation = message.find("translation")
            finished = (
                translation is not None
                and translation.get("type") not in ("unfinished", "vanished", "obsolete")
                and (translation.text or "") != ""
            )
            found[(name, source, comment)] = translation.text if finished else None
    return found


def main():
    lupdate, source_dir, ts_file, scratch = sys.argv[1:5]
    scratch_ts = Path(scratch) / "marked.ts"
    scratch_ts.unlink(missing_ok=True)
    subprocess.run(
        [lupdate, "-silent", "-locations", "none", "-extensions", "cpp,h", "-recursive", source_dir,
         "-ts", str(scratch_ts)],
        check=True, capture_output=True)  # its notes on unknown classes are noise here
    marked = messages(scratch_ts)
    kept = messages(ts_file)
    problems = []
    english = {}
    for (context, source, comment), _ in sorted(marked.items()):
        translation = kept.get((context, source, comment))
        if translation is None:
            problems.append(f"no English for [{context}] {source!r}")
            continue
        missing = sorted(set(PLACEHOLDER.findall(source)) - set(PLACEHOLDER.findall(translation)))
        if missing:
            problems.append(f"[{context}] {source!r} -> {translation!r} lacks {' '.join(missing)}")
        if source.count("{}") != translation.count("{}"):
            problems.append(f"[{context}] {source!r} -> {translation!r} has another number of {{}}")
        other = english.setdefault((source, comment), translation)
        if other != translation:
            problems.append(f"{source!r} has two translations: {other!r} and {translation!r}")
    for problem in problems:
        print(problem)
    print(f"{len(marked)} marked texts, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
