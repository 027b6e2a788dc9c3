# SPDX-License-Identifier: Apache-2.0
"""Checks that the documentation keeps up with dravik.

  docs_check.py options DRAVIK ROOT   every long option of each subcommand's
                                      --help appears on that subcommand's page
  docs_check.py links ROOT            every relative link in README.md and
                                      docs/*.md names an existing file and,
                                      for a page, one of its heading anchors
  docs_check.py readme DRAVIK ROOT    README.md names every subcommand of
                                      dravik --help and links every docs/*.md
  docs_check.py synopsis DRAVIK ROOT  the SYNOPSIS of dravik(1) names every
                                      subcommand form (history report), and
                                      that of each subcommand's own page its
                                      forms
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
    every = forms(dravik)
    for sub in dict.fromkeys(listed + every):
        if sub not in PAGES:
            faults.append(f"dravik {sub}: no page for it in the table of docs_check.py")
    for sub, page in PAGES.items():
        # "history check" where history has no check would read history's help.
        if sub.split()[0] not in listed or (" " in sub and sub not in every):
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


def forms(dravik):
    """Every subcommand form of dravik: "run", ..., and for a command of
    subcommands each of them ("history add"), not the command alone."""
    found = []
    for sub in subcommands(help_text(dravik)):
        subs = subcommands(help_text(dravik, sub))
        found += [f"{sub} {s}" for s in subs] if subs else [sub]
    return found


def check_readme(root, forms):
    """README.md names each subcommand (`dravik history`) outside its code
    blocks, and links each page of docs/."""
    text = (root / "README.md").read_text(encoding="utf-8")
    faults = []
    for top in dict.fromkeys(f.split()[0] for f in forms):
        if not re.search(r"(?<![\w-])dravik\s+" + re.escape(top) + r"(?![\w-])", prose(text)):
            faults.append(f"README.md: does not name dravik {top}")
    linked = {(root / t.partition("#")[0]).resolve() for _, t in links(text) if t.partition("#")[0]}
    for page in sorted((root / "docs").glob("*.md")):
        if page.resolve() not in linked:
            faults.append(f"README.md: does not link {page.relative_to(root)}")
    return faults


def synopsis(scd):
    """The lines of a man page's SYNOPSIS, scdoc's * and _ taken out."""
    lines, inside = [], False
    for line in scd.splitlines():
        if line.startswith("# "):
            inside = line.strip() == "# SYNOPSIS"
        elif inside and line.strip():
            lines.append(re.sub(r"[*_]", "", line))
    return lines


def names_form(lines, form):
    """A line of the synopsis holds the form's words in order (history
    add|list|report names history report)."""
    pattern = r"(?<![\w-])" + r"(?![\w-]).*(?<![\w-])".join(map(re.escape, form.split())) + r"(?![\w-])"
    return any(re.search(pattern, line) for line in lines)


def check_synopses(root, forms):
    man = root / "docs" / "man"
    faults = []
    pages = {"dravik.1.scd": forms}
    for form in forms:
        pages.setdefault(f"dravik-{form.split()[0]}.1.scd", []).append(form)
    for name, wanted in pages.items():
        path = man / name
        if not path.exists():
            continue  # a page missing is man_check's to report
        lines = synopsis(path.read_text(encoding="utf-8"))
        if not lines:
            faults.append(f"docs/man/{name}: no SYNOPSIS")
            continue
        faults += [f"docs/man/{name}: the SYNOPSIS does not name dravik {f}" for f in wanted
                   if not names_form(lines, f)]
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

    # The README and the synopses, on made-up pages.
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / "docs" / "man").mkdir(parents=True)
        for page in ("run.md", "history.md", "export.md"):
            (root / "docs" / page).write_text(f"# {page}\n")
        (root / "README.md").write_text(
            "[`dravik run`](docs/run.md#x) runs; `dravik history` remembers ([history](docs/history.md)).\n"
            "dravik exporter and dravik-export do not name it.\n"
            "```\n$ dravik export x\n[export](docs/export.md)\n```\n")
        (root / "docs" / "man" / "dravik.1.scd").write_text(
            "dravik(1)\n\n# SYNOPSIS\n\n*dravik* *run* [_options_]\n\n"
            "*dravik* *history* *add*|*list*|*show* [_options_]\n\n# DESCRIPTION\n\n*dravik* *export* report\n")
        (root / "docs" / "man" / "dravik-history.1.scd").write_text(
            "dravik-history(1)\n\n# SYNOPSIS\n\n*dravik history add* _FILE_...\n\n"
            "*dravik history report-page* [_options_]\n\n*dravik history* [_options_] *list*\n")
        (root / "docs" / "man" / "dravik-export.1.scd").write_text("dravik-export(1)\n\n# NAME\n\nx\n")
        made = ["run", "history add", "history list", "history report", "export"]
        want = {
            "README.md: does not name dravik export",
            "README.md: does not link docs/export.md",
            "docs/man/dravik.1.scd: the SYNOPSIS does not name dravik history report",
            "docs/man/dravik.1.scd: the SYNOPSIS does not name dravik export",
            "docs/man/dravik-history.1.scd: the SYNOPSIS does not name dravik history report",
            "docs/man/dravik-export.1.scd: no SYNOPSIS",
        }
        got = set(check_readme(root, made)) | set(check_synopses(root, made))
        faults += [f"readme/synopsis: missed {f}" for f in sorted(want - got)]
        faults += [f"readme/synopsis: wrongly reported {f}" for f in sorted(got - want)]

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
    elif argv[1:2] == ["readme"] and len(argv) == 4:
        faults = check_readme(pathlib.Path(argv[3]), forms(argv[2]))
    elif argv[1:2] == ["synopsis"] and len(argv) == 4:
        faults = check_synopses(pathlib.Path(argv[3]), forms(argv[2]))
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
