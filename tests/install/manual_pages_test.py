#!/usr/bin/env python3
"""Checks the manual pages against the programs' own --help.

quorvex(1) names exactly the options that `quorvex --help` lists, and every
variable of its environment. quorvex-cli(1) names exactly the options of
`quorvex-cli --help`, has one COMMANDS subsection per subcommand, titled
with the subcommand and its positionals, naming exactly the options of
`quorvex-cli SUBCOMMAND --help` (less -h and --help, which OPTIONS covers),
and lists every exit status the help names. Both pages render without a
warning from man, as lintian renders them.

usage: manual_pages_test.py QUORVEX QUORVEX_CLI MAN_DIR
"""
import os
import re
import subprocess
import sys
from pathlib import Path

# An option as help and pages write it: a dash or two, then a letter,
# standing alone (not the inside of "two-pane" or "SHA-256").
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][A-Za-z-]*)")
ENV = {**os.environ, "LC_ALL": "C.UTF-8"}
ENV.pop("QT_QPA_PLATFORM", None)
ENV.pop("DISPLAY", None)
failures = []


def fail(text):
    failures.append(text)


def run(*argv):
    done = subprocess.run(argv, capture_output=True, text=True, env=ENV, timeout=60)
    if done.returncode != 0:
        fail(f"{' '.join(argv)} exited {done.returncode}: {done.stderr}")
    return done.stdout


def options(text):
    return set(OPTION.findall(text))


def help_sections(text):
    """The help's blocks by heading ("Options:", "Subcommands:"...); the
    untitled blocks under None."""
    sections = {}
    heading = None
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z][A-Za-z ]*:", line):
            heading = line[:-1]
            continue
        if not line.strip():
            heading = None
            continue
        sections.setdefault(heading, []).append(line)
    return {name: "\n".join(lines) for name, lines in sections.items()}


def first_words(block):
    return [line.split()[0] for line in block.splitlines() if line.strip()]


def roff_text(line):
    """A line of the page as it reads: escapes and font changes taken out."""
    line = re.sub(r"\\f[BIRP]|\\f\[[A-Z]*\]|\\&|\\\(aq", "", line)
    line = line.replace("\\-", "-").replace("\\e", "\\")
    if line.startswith("."):
        macro, rest = (line.split(" ", 1) + [""])[:2]
        if macro in (".TH", ".\\\""):
            return ""
        line = rest.replace('"', "")
    return line


def page_sections(path):
    """{section: {subsection or None: text}} of a man(7) page."""
    sections = {}
    section = subsection = None
    for raw in Path(path).read_text(encoding="utf-8").splitlines():
        if raw.startswith(".SH "):
            section, subsection = raw[4:].strip('"'), None
            continue
        if raw.startswith(".SS "):
            subsection = roff_text(raw).strip()
            continue
        if section is not None:
            sections.setdefault(section, {}).setdefault(subsection, []).append(roff_text(raw))
    return {name: {sub: "\n".join(lines) for sub, lines in subs.items()} for name, subs in sections.items()}


def whole(section):
    return "\n".join(section.values())


def compare(what, named, wanted):
    if named != wanted:
        fail(f"{what}: the page names {sorted(named)}, --help {sorted(wanted)}"
             f" (missing {sorted(wanted - named)}, extra {sorted(named - wanted)})")


def check_renders(path):
    done = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", str(path)],
                          capture_output=True, text=True, env={**ENV, "MANROFFSEQ": "", "MANWIDTH": "80"})
    if done.returncode != 0 or done.stderr:
        fail(f"{path.name} does not render cleanly: {done.stderr}")


def check_quorvex(program, page):
    help_text = run(program, "--help")
    sections = page_sections(page)
    # The examples may show other programs' options.
    named = options("\n".join(whole(s) for name, s in sections.items() if name not in ("EXAMPLES", "SEE ALSO")))
    compare("quorvex", named, options(help_text))
    environment = set(re.findall(r"^\s+([A-Z][A-Z_]+)\s", help_sections(help_text).get("Environment", ""), re.M))
    if not environment:
        fail("quorvex --help lists no environment")
    documented = set(re.findall(r"^([A-Z][A-Z_]+)$", whole(sections.get("ENVIRONMENT", {})), re.M))
    if not environment <= documented:
        fail(f"quorvex(1) ENVIRONMENT lacks {sorted(environment - documented)}")
    version = run(program, "--version").strip()
    if not version.startswith("quorvex "):
        fail(f"quorvex --version: {version!r}")


def check_cli(program, page):
    top = run(program, "--help")
    top_sections = help_sections(top)
    sections = page_sections(page)
    compare("quorvex-cli OPTIONS", options(whole(sections.get("OPTIONS", {}))), options(top_sections["Options"]))

    subcommands = first_words(top_sections["Subcommands"])
    commands = sections.get("COMMANDS", {})
    titled = {title.split()[0]: title for title in commands if title}
    compare("quorvex-cli COMMANDS", set(titled), set(subcommands))
    common = {"-h", "--help"}
    for sub in subcommands:
        if sub not in titled:
            continue
        sub_help = help_sections(run(program, sub, "--help"))
        compare(f"quorvex-cli {sub}", options(commands[titled[sub]]), options(sub_help.get("Options", "")) - common)
        for positional in first_words(sub_help.get("Positionals", "")):
            if not re.search(rf"(?<![\w-]){re.escape(positional)}(?![\w-])", titled[sub]):
                fail(f"quorvex-cli(1) subsection {titled[sub]!r} does not name {positional}")

    statuses = set(re.findall(r"\b(\d+) means", top_sections.get(None, ""))) | {"0", "2"}
    listed = set(re.findall(r"^(\d+)$", whole(sections.get("EXIT STATUS", {})), re.M))
    if not statuses <= listed:
        fail(f"quorvex-cli(1) EXIT STATUS lacks {sorted(statuses - listed)}")
    version = run(program, "--version").strip()
    if not version.startswith("quorvex-cli "):
        fail(f"quorvex-cli --version: {version!r}")


def main():
    quorvex, cli, man_dir = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    check_quorvex(quorvex, man_dir / "quorvex.1")
    check_cli(cli, man_dir / "quorvex-cli.1")
    for page in ("quorvex.1", "quorvex-cli.1"):
        check_renders(man_dir / page)
    for text in failures:
        print("FAIL:", text, file=sys.stderr)
    if failures:
        return 1
    print("manual pages OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
