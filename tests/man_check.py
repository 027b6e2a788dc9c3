# SPDX-License-Identifier: Apache-2.0
"""Checks that the man pages keep up with dravik and render cleanly.

  man_check.py options DRAVIK ROOT BIN   every option of dravik --help and of
                                         each subcommand's --help is on its
                                         page in ROOT/docs/man, every
                                         subcommand has a page (one of
                                         subcommands, as history, has them
                                         and their options on it), and every
                                         program in BIN and its usage text's
                                         options are on dravik-programs(7)
  man_check.py render PAGE...            man renders each page at 80 columns
                                         without a warning

Exit status 0 when all is well, 1 with one line per fault."""
import os
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from docs_check import help_text, long_options, mentions, section, subcommands  # noqa: E402

PROGRAMS_PAGE = "dravik-programs.7.scd"


def all_options(sub_help):
    """Every name of the option lines, short ones too (-o,--output)."""
    names = []
    for line in section(sub_help, "Options:"):
        m = re.match(r"  (-\S+)", line)
        if m:
            names += m.group(1).split(",")
    return names


def on_page(text, option):
    """An option in scdoc's bold, or plain: *-o*, *--output* or --output."""
    return f"*{option}*" in text or (option.startswith("--") and mentions(text, option))


def usage_options(usage):
    """The letters of a program's usage text: [-B batch-size ...], [-1] ..."""
    return sorted(set(re.findall(r"\[(-[A-Za-z0-9?])[\] ]", usage)))


def check_options(dravik, root, bin_dir):
    man = root / "docs" / "man"
    faults = []
    top = help_text(dravik)
    page = man / "dravik.1.scd"
    text = page.read_text(encoding="utf-8")
    faults += [f"{page.name}: does not mention dravik {o}" for o in all_options(top)
               if not on_page(text, o)]
    listed = subcommands(top)
    if not listed:
        faults.append("dravik --help lists no subcommands")
    for sub in listed:
        page = man / f"dravik-{sub}.1.scd"
        if not page.exists():
            faults.append(f"dravik {sub}: no man page {page.name}")
            continue
        if f"*dravik-{sub}*(1)" not in text:
            faults.append(f"dravik.1.scd: does not point at dravik-{sub}(1)")
        sub_text = page.read_text(encoding="utf-8")
        sub_help = help_text(dravik, sub)
        # history add, list ...: on the page of history, as its own options.
        commands = [[sub]] + [[sub, inner] for inner in subcommands(sub_help)]
        for command in commands[1:]:
            if f"*{command[1]}*" not in sub_text:
                faults.append(f"{page.name}: does not describe dravik {' '.join(command)}")
        for command in commands:
            shown = " ".join(command)
            command_help = help_text(dravik, *command)
            if not long_options(command_help):
                faults.append(f"dravik {shown} --help: no long options found")
            faults += [f"{page.name}: does not mention dravik {shown} {o}"
                       for o in all_options(command_help) if not on_page(sub_text, o)]
    programs = (man / PROGRAMS_PAGE).read_text(encoding="utf-8")
    for program in sorted(p for p in bin_dir.iterdir() if p.name != "dravik"):
        if f"*{program.name}*" not in programs:
            faults.append(f"{PROGRAMS_PAGE}: does not describe {program.name}")
        if program.name == "respawn_countdown":
            continue  # no options: a count and its arguments
        done = subprocess.run([str(program), "-?"], capture_output=True, text=True, timeout=60)
        letters = usage_options(done.stdout + done.stderr)
        if not letters:
            faults.append(f"{program.name} -?: no options found in its usage text")
        faults += [f"{PROGRAMS_PAGE}: does not mention {program.name} {o}" for o in letters
                   if not on_page(programs, o)]
    return faults


def check_render(pages):
    faults = []
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    for page in pages:
        done = subprocess.run(["man", "--warnings", "-l", page], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, timeout=60)
        if done.returncode != 0 or done.stderr:
            faults.append(f"{page}: man exits with {done.returncode}: {done.stderr.strip()}")
    return faults


def main(argv):
    if argv[1:2] == ["options"] and len(argv) == 5:
        faults = check_options(argv[2], pathlib.Path(argv[3]), pathlib.Path(argv[4]))
    elif argv[1:2] == ["render"] and len(argv) > 2:
        faults = check_render(argv[2:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
