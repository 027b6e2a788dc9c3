#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A CI gate: the benchmark programs of two builds measured in one dravik ab
# session, the comparison kept for a pull-request comment and the new side's
# figures for a charting action.
#
#   gate.sh [--out DIR] BASE_REF NEW_REF [-- AB_OPTION...]
#   gate.sh [--out DIR] --bins BASE_BIN NEW_BIN [-- AB_OPTION...]
#
# The first form builds the programs of this repository at each revision (a
# git worktree of it in a temporary folder, cmake's programs target; both
# removed at the end) and then goes on as the second does with the two bin
# folders.  The second runs
#   dravik ab BASE_BIN NEW_BIN --format markdown --out-dir DIR/ab AB_OPTION...
# and writes into DIR (default gate; made when missing, refused when it
# holds anything, so that nothing of an earlier gate is mixed in):
#   DIR/comparison.md  dravik ab's comparison, markdown (also printed)
#   DIR/gbench.json    DIR/ab/new.json as dravik export --format gbench
#   DIR/ab/            dravik ab's base.json and new.json
# The exit status is dravik ab's: 0 pass, 1 slower, failed or missing, 2
# unusable input or usage, 128 + N stopped by signal N.  When dravik ab
# passed but gbench.json could not be written, it is 2: a gate that passes
# has all its outputs.
#
# Environment:
#   DRAVIK  the dravik to run (default BASE_BIN/dravik, the base build's, so
#           that a change is judged by the dravik it is measured against;
#           else dravik from PATH)
#   JOBS    parallel build jobs of the first form (default: nproc)
set -euo pipefail

me=gate.sh
usage() {
    sed -n 's/^#   gate.sh/gate.sh/p' "${BASH_SOURCE[0]}" >&2
    exit 2
}
die() {
    printf '%s: %s\n' "$me" "$1" >&2
    exit "${2:-2}"
}

out=gate
bins=false
positional=()
while [ "$#" -gt 0 ]; do
    case "$1" in
        --out)
            [ "$#" -ge 2 ] || die "--out needs a folder"
            out=$2
            shift 2
            ;;
        --out=*)
            out=${1#--out=}
            shift
            ;;
        --bins)
            bins=true
            shift
            ;;
        -h | --help)
            sed -n '3,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"
            exit 0
            ;;
        --)
            shift
            break
            ;;
        -*) die "unknown option $1 (dravik ab's options go after --)" ;;
        *)
            positional+=("$1")
            shift
            ;;
    esac
done
ab_options=("$@")
[ "${#positional[@]}" -eq 2 ] || usage
[ -n "$out" ] || die "--out is empty"
for option in "${ab_options[@]+"${ab_options[@]}"}"; do
    case "$option" in
        --format | --format=* | --out-dir | --out-dir=*)
            die "$option is the gate's own: it writes markdown into DIR/ab"
            ;;
    esac
done

# Nothing is made until the command line is known good.
if [ -e "$out" ] && { [ ! -d "$out" ] || [ -n "$(ls -A -- "$out")" ]; }; then
    die "$out is not an empty folder: give another --out"
fi

worktrees=()
scratch=
repo=
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
    local tree
    local pruned=true
    for tree in "${worktrees[@]+"${worktrees[@]}"}"; do
        git -C "$repo" worktree remove --force "$tree" >/dev/null 2>&1 || pruned=false
    done
    if [ -n "$scratch" ]; then
        rm -rf -- "$scratch"
        # Only a worktree that would not go needs its record dropped so.
        if [ "$pruned" = false ]; then git -C "$repo" worktree prune >/dev/null 2>&1 || true; fi
    fi
}
trap cleanup EXIT
# A stop signal still runs the cleanup, then ends with its status.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# build SIDE COMMIT: the programs of COMMIT in $scratch/SIDE-build/bin.
build() {
    local side=$1 commit=$2
    local source="$scratch/$side-source" build="$scratch/$side-build"
    printf '%s: building the programs of %s (%s) in %s\n' "$me" "$side" "$commit" "$build" >&2
    worktrees+=("$source")
    git -C "$repo" worktree add --quiet --detach "$source" "$commit" >&2 ||
        die "git worktree add of $commit failed"
    # A revision that does not build is no input the gate can use.
    cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDRAVIK_MAN_PAGES=OFF >&2 ||
        die "configuring $side ($commit) failed"
    cmake --build "$build" -j "$jobs" --target programs >&2 || die "building $side ($commit) failed"
}

if [ "$bins" = true ]; then
    base_bin=${positional[0]}
    new_bin=${positional[1]}
else
    command -v git >/dev/null || die "git is not installed"
    command -v cmake >/dev/null || die "cmake is not installed"
    here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
    repo=$(git -C "$here" rev-parse --show-toplevel) || die "$here is in no git repository"
    base_commit=$(git -C "$repo" rev-parse --verify --quiet "${positional[0]}^{commit}") ||
        die "${positional[0]} names no commit of $repo"
    new_commit=$(git -C "$repo" rev-parse --verify --quiet "${positional[1]}^{commit}") ||
        die "${positional[1]} names no commit of $repo"
    jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/dravik-gate.XXXXXX")
    build base "$base_commit"
    build new "$new_commit"
    base_bin=$scratch/base-build/bin
    new_bin=$scratch/new-build/bin
fi

for folder in "$base_bin" "$new_bin"; do
    [ -d "$folder" ] || die "$folder is not a folder of benchmark programs"
done
if [ -n "${DRAVIK:-}" ]; then
    dravik=$DRAVIK
elif [ -x "$base_bin/dravik" ]; then
    dravik=$base_bin/dravik
else
    dravik=$(command -v dravik) || die "no dravik: set DRAVIK, or put dravik in BASE_BIN or on PATH"
fi

mkdir -p -- "$out"
status=0
"$dravik" ab "$base_bin" "$new_bin" --format markdown --out-dir "$out/ab" \
    "${ab_options[@]+"${ab_options[@]}"}" >"$out/comparison.md" || status=$?
cat -- "$out/comparison.md"

# The new side's figures for the charting action; a stopped session is
# compared by nobody, so it is charted by nobody either.
if [ "$status" -lt 128 ]; then
    if [ -f "$out/ab/new.json" ]; then
        if ! "$dravik" export "$out/ab/new.json" --format gbench -o "$out/gbench.json" &&
            [ "$status" -eq 0 ]; then
            die "dravik ab passed, but $out/gbench.json could not be written"
        fi
    elif [ "$status" -eq 0 ]; then
        die "dravik ab passed, but wrote no $out/ab/new.json"
    fi
fi
exit "$status"
