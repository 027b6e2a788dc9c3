# SPDX-License-Identifier: Apache-2.0
"""Checks that the documentation keeps up with dravik.

  docs_check.py options DRAVIK ROOT   every long option of each subcommand's
                                      --help appears on that subcommand's page
  docs_check.py links ROOT            every relative link in README.md and
                                      docs/*.md names an existing file and,
                                      for a page, one of its heading anchors
  docs_check.py selftest              the checks above on made-up input

Exit status 0 when everything is found, 1 with one line per fault."""
import pathlib
import re
import subprocess
import sys
import tempfile

# The page that documents each subcommand; a new subcommand adds its row,
# and a command of subcommands a row for each ("history add").
PAGES = {
    "run": "docs/run.md",
    "compare": "docs/compare.md",
    "ab": "docs/compare.md",
    "report": "docs/report.md",
    "history": "docs/history.md",
    "history add": "docs/history.md",
    "history list": "docs/history.md",
    "history show": "docs/history.md",
    "history detect": "docs/history.md",
    "history report": "docs/history.md",
    "history check": "docs/history.md",
    "export": "docs/export.md",
}


def help_text(dravik, *args):
    done = subprocess.run([dravik, *args, "--help"], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise SystemExit(f"{dravik} {' '.join(args)} --help: exit status {done.returncode}\n{done.stderr}")
    return done.stdout


def section(text, title):
    """The lines of one CLI11 help section ("Options:", "Subcommands:")."""
    lines, inside = [], False
    for line in text.splitlines():
        if not line.startswith(" "):
            inside = line == title
        elif inside:
            lines.append(line)
    return lines


def subcommands(top_help):
    return [line.split()[0] for line in section(top_help, "Subcommands:") if line.startswith("  ") and
            not line.startswith("   ")]


def long_options(sub_help):
    """The --names of the option lines: those indented by two spaces, whose
    first word is the option's names joined by commas (-o,--output)."""
    names = []
    for line in section(sub_help, "Options:"):
        m = re.match(r"  (-\S+)", line)
        if m:
            names += [n for n in m.group(1).split(",") if n.startswith("--")]
    return names


def mentions(text, option):
    """Whole option only: --pin-each does not document --pin."""
    return re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", text) is not None


def check_options(dravik, root):
    faults = []
    listed = subcommands(help_text(dravik))
    if not listed:
        faults.append("dravik --help lists no subcommands")
    for sub in listed:
        if sub not in PAGES:
            faults.append(f"dravik {sub}: no page for it in the table of docs_check.py")
    for sub, page in PAGES.items():
        if sub.split()[0] not in listed:
            faults.append(f"dravik {sub}: in the table of docs_check.py but not in dravik --help")
            continue
        options = long_options(help_text(dravik, *sub.split()))
        if not options:
            faults.append(f"dravik {sub} --help: no long options found")
        text = (root / page).read_text(encoding="utf-8")
        faults += [f"{page}: does not mention dravik {sub} {o}" for o in options if not mentions(text, o)]
    return faults


FENCE = re.compile(r"^\s*(```|~~~)")


def prose(text):
    """The text outside fenced code blocks, line numbers kept."""
    out, fence = [], None
    for line in text.split("\n"):
        m = FENCE.match(line)
        if fence is None and m:
            fence = m.group(1)
            out.append("")
        elif fence is not None:
            if line.strip().startswith(fence):
                fence = None
            out.append("")
        else:
            out.append(line)
    return "\n".join(out)


def slug(heading):
    """GitHub's anchor of a heading: its rendered text in lower case, without
    punctuation other than - and _, each space a hyphen."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = re.sub(r"<[^>]+>", "", text).replace("`", "").strip().lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(text):
    seen, found = {}, set()
    for line in prose(text).split("\n"):
        m = re.match(r"^ {0,3}#{1,6}\s+(.*?)(?:\s+#+)?\s*$", line)
        if not m:
            continue
        base = slug(m.group(1))
        n = seen.get(base, 0)
        seen[base] = n + 1
        found.add(base if n == 0 else f"{base}-{n}")
    return found


LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)", re.M)


def links(text):
    """(line, target) of each inline or reference link outside code."""
    body = prose(text)
    # Code spans may wrap lines; blank them out, keeping the newlines.
    body = re.sub(r"(`+)(.+?)\1", lambda m: re.sub(r"[^\n]", " ", m.group(0)), body, flags=re.S)
    found = []
    for pattern in (LINK, REFERENCE):
        for m in pattern.finditer(body):
            found.append((body.count("\n", 0, m.start()) + 1, m.group(1)))
    return found


def check_links(root):
    pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    cache = {}

    def anchors_of(path):
        if path not in cache:
            cache[path] = anchors(path.read_text(encoding="utf-8"))
        return cache[path]

    faults = []
    for page in pages:
        name = page.relative_to(root)
        for line, target in links(page.read_text(encoding="utf-8")):
            if re.match(r"^[A-Za-z][A-Za-z0-9+.-]*:", target):
                continue  # http:, mailto: and the like are not ours to check
            path, _, anchor = target.partition("#")
            dest = (page.parent / path).resolve() if path else page
            if not dest.exists():
                faults.append(f"{name}:{line}: {target}: no such file")
            elif anchor and dest.suffix != ".md":
                faults.append(f"{name}:{line}: {target}: an anchor into a file that is not a page")
            elif anchor and anchor not in anchors_of(dest):
                faults.append(f"{name}:{line}: {target}: no heading with that anchor")
    return faults


def selftest():
    faults = []
    # Headings of the kinds the pages use, and the anchors GitHub gives them.
    slugs = [
        ("The detailed report (-S) and warnings (-W)", "the-detailed-report--s-and-warnings--w"),
        ("Environment: `DRAVIK_CPUS`", "environment-dravik_cpus"),
        ("Pinning: `--pin-each` and `--pin`", "pinning---pin-each-and---pin"),
        ("relay_rangelock, relay_seclock and relay_wholelock: the file-lock relays",
         "relay_rangelock-relay_seclock-and-relay_wholelock-the-file-lock-relays"),
        ("dravik compare: is a difference real or noise?", "dravik-compare-is-a-difference-real-or-noise"),
        ("What `make bench` prints", "what-make-bench-prints"),
        ("A [linked](x.md) heading", "a-linked-heading"),
    ]
    for heading, want in slugs:
        if slug(heading) != want:
            faults.append(f"slug({heading!r}) = {slug(heading)!r}, not {want!r}")

    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / "docs").mkdir()
        (root / "docs" / "a.md").write_text(
            "# A\n\n## Twice\n\n## Twice ##\n\n```\n# not a heading\n```\n\n"
            "[up](../README.md#top) [self](#twice-1) [gone](#twice-2) [fenced](#not-a-heading)\n"
            "![picture](a.png) ![lost](b.png)\n")
        (root / "docs" / "a.png").write_bytes(b"")
        (root / "README.md").write_text(
            "# Top\n\n[a](docs/a.md) [twice](docs/a.md#twice) [no page](docs/b.md)\n"
            "[web](https://example.invalid/x#y) `[code](nowhere.md)` and\n"
            "```sh\n[fenced](nowhere.md)\n```\n[picture anchor](docs/a.png#x)\n\n[ref]: docs/c.md\n")
        want = {
            "docs/a.md:11: #twice-2: no heading with that anchor",
            "docs/a.md:11: #not-a-heading: no heading with that anchor",
            "docs/a.md:12: b.png: no such file",
            "README.md:3: docs/b.md: no such file",
            "README.md:8: docs/a.png#x: an anchor into a file that is not a page",
            "README.md:10: docs/c.md: no such file",
        }
        got = set(check_links(root))
        faults += [f"links: missed {f}" for f in sorted(want - got)]
        faults += [f"links: wrongly reported {f}" for f in sorted(got - want)]

    help_sample = ("Usage: dravik report [OPTIONS] results...\n\nPositionals:\n"
                   "  results TEXT ... REQUIRED   results files\n\nOptions:\n"
                   "  -h,--help                   Print this help message and exit\n"
                   "  -o,--output TEXT REQUIRED   the page\n"
                   "  --pin-each                  pin every participant\n"
                   "  --timeout FLOAT:FLOAT in [0.1 - 86400]=120\n"
                   "                              --not-an-option, seconds\n")
    if long_options(help_sample) != ["--help", "--output", "--pin-each", "--timeout"]:
        faults.append(f"long_options: {long_options(help_sample)}")
    for text, option, want in [("`--pin-each`", "--pin", False), ("`--pin LIST`", "--pin", True),
                               ("--pin-each.", "--pin-each", True), ("x--only", "--only", False)]:
        if mentions(text, option) != want:
            faults.append(f"mentions({text!r}, {option!r}) is not {want}")
    return faults


def main(argv):
    if argv[1:2] == ["options"] and len(argv) == 4:
        faults = check_options(argv[2], pathlib.Path(argv[3]))
    elif argv[1:2] == ["links"] and len(argv) == 3:
        faults = check_links(pathlib.Path(argv[2]))
    elif argv[1:] == ["selftest"]:
        faults = selftest()
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
