#!/usr/bin/env python3
"""Checks the English translations against the texts the code marks.

Runs lupdate over src/ into a scratch file, so that a text marked in the code
but missing from translations/quorvex_en.ts is found as well as one that is
there without English. Fails when a marked text has no finished English
entry, when a placeholder (%1 to %9) of a source text is missing from its
translation, or when one source text has two different translations (two uses told apart by a
disambiguation comment count as two texts). A text with a count (%n) must be
marked with one (tr(source, disambiguation, n)), and a text marked with a
count must have both English forms, singular and plural, each with the
text's placeholders.

usage: check_translations.py LUPDATE SOURCE_DIR TS_FILE SCRATCH_DIR
"""
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

# %1 to %9 (QString::arg, core::format_text) and {} (filled in order).
PLACEHOLDER = re.compile(r"%[1-9]")


COUNT = "%n"
# English has a singular and a plural.
ENGLISH_FORMS = 2


def messages(ts_path):
    """(context, source, disambiguation) -> (marked with a count, forms).

    forms is a tuple of the translation's texts (one, or one per numerus
    form), or None when the translation is unfinished or missing."""
    found = {}
    for context in ET.parse(ts_path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source")
            comment = message.findtext("comment") or ""
            numerus = message.get("numerus") == "yes"
            translation = message.find("translation")
            forms = None
            if translation is not None and translation.get("type") not in ("unfinished", "vanished", "obsolete"):
                if numerus:
                    forms = tuple(form.text or "" for form in translation.iter("numerusform"))
                else:
                    forms = (translation.text or "",)
                if not forms or "" in forms:
                    forms = None
            found[(name, source, comment)] = (numerus, forms)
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
    for (context, source, comment), (numerus, _) in sorted(marked.items()):
        if COUNT in source and not numerus:
            problems.append(f"[{context}] {source!r} has %n but is marked without a count")
            continue
        kept_numerus, forms = kept.get((context, source, comment), (numerus, None))
        if forms is None:
            what = "no English forms" if numerus else "no English"
            problems.append(f"{what} for [{context}] {source!r}")
            continue
        if numerus and (not kept_numerus or len(forms) != ENGLISH_FORMS):
            problems.append(f"[{context}] {source!r} needs {ENGLISH_FORMS} English forms, has {len(forms)}")
            continue
        for translation in forms:
            missing = sorted(set(PLACEHOLDER.findall(source)) - set(PLACEHOLDER.findall(translation)))
            if missing:
                problems.append(f"[{context}] {source!r} -> {translation!r} lacks {' '.join(missing)}")
            if source.count("{}") != translation.count("{}"):
                problems.append(f"[{context}] {source!r} -> {translation!r} has another number of {{}}")
        # The plural form says how many; the singular may say "a file".
        if COUNT in source and COUNT not in forms[-1]:
            problems.append(f"[{context}] {source!r} -> {forms[-1]!r} lacks %n")
        other = english.setdefault((source, comment), forms)
        if other != forms:
            problems.append(f"{source!r} has two translations: {other!r} and {forms!r}")
    for problem in problems:
        print(problem)
    print(f"{len(marked)} marked texts, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
