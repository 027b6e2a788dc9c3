# SPDX-License-Identifier: Apache-2.0
# bash completion for dravik: its subcommands, their options, the values of
# the enumerated ones, file and folder names, the benchmark programs for
# --only and --batch, and history's own subcommands.  Plain bash: it needs
# nothing of bash-completion, which loads it on demand from its completions
# folder.

# The benchmark programs, from the plan of the dravik being completed, so the
# list is always that dravik's own catalogue.
_dravik_programs() {
    "$1" run --list --profile quick 2>/dev/null | while read -r program _; do
        printf '%s\n' "$program"
    done | uniq
}

_dravik_reply() {
    mapfile -t COMPREPLY < <(compgen "$@")
}

_dravik() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev="" option="" sub="" subsub="" i
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # "--format=m" reaches us as "--format" "=" "m" (= breaks words).
    if [[ $cur == "=" ]]; then
        cur="" option=$prev
    elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    else
        option=$prev
    fi
    # The top level has flags only: the first bare word is the subcommand.
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} != -* ]]; then
            sub=${COMP_WORDS[i]}
            break
        fi
    done
    # history has flags only before its own subcommand, as the top level.
    if [[ $sub == history ]]; then
        for ((i++; i < COMP_CWORD; i++)); do
            if [[ ${COMP_WORDS[i]} != -* ]]; then
                subsub=${COMP_WORDS[i]}
                break
            fi
        done
    fi
    COMPREPLY=()

    local options
    case $sub in
    "")
        if [[ $cur == -* ]]; then
            _dravik_reply -W "-h --help --version" -- "$cur"
        else
            _dravik_reply -W "run compare report history export ab" -- "$cur"
        fi
        return 0
        ;;
    run)
        options="-h --help --profile --participants --only --list --duration --min-samples
                 --batch --batch-from --timeout --bin --out --repeat --pin --pin-each --pin-one
                 --counters --csv --label --history --quiet"
        case $option in
        --profile) _dravik_reply -W "quick full" -- "$cur"; return 0 ;;
        --only) _dravik_reply -W "$(_dravik_programs "${COMP_WORDS[0]}")" -- "$cur"; return 0 ;;
        --batch)
            # PROGRAM=N: the program, then the count.
            compopt -o nospace 2>/dev/null
            _dravik_reply -S = -W "$(_dravik_programs "${COMP_WORDS[0]}")" -- "$cur"
            return 0
            ;;
        --bin) compopt -o filenames 2>/dev/null; _dravik_reply -d -- "$cur"; return 0 ;;
        --out | --csv | --batch-from) compopt -o filenames 2>/dev/null; _dravik_reply -f -- "$cur"; return 0 ;;
        --history)
            # Its PATH is optional: an option may follow instead.
            if [[ $cur != -* ]]; then
                compopt -o filenames 2>/dev/null
                _dravik_reply -f -- "$cur"
                return 0
            fi
            ;;
        --participants | --duration | --min-samples | --timeout | --repeat | --pin | --pin-one) return 0 ;;
        --label) return 0 ;;
        esac
        ;;
    compare)
        options="-h --help --only --format --statistic --alpha --threshold --allow-missing --verbose"
        case $option in
        --format) _dravik_reply -W "table markdown csv json" -- "$cur"; return 0 ;;
        --statistic) _dravik_reply -W "figure p50 p90 p99" -- "$cur"; return 0 ;;
        --only) _dravik_reply -W "$(_dravik_programs "${COMP_WORDS[0]}")" -- "$cur"; return 0 ;;
        --alpha | --threshold) return 0 ;;
        esac
        ;;
    ab)
        options="-h --help --profile --participants --only --duration --min-samples --timeout
                 --pin --pin-each --pin-one --repeat --max-repeat --budget --out-dir --threshold
                 --alpha --format --statistic --quiet --bisect"
        case $option in
        --profile) _dravik_reply -W "quick full" -- "$cur"; return 0 ;;
        --format) _dravik_reply -W "table markdown csv json" -- "$cur"; return 0 ;;
        --only) _dravik_reply -W "$(_dravik_programs "${COMP_WORDS[0]}")" -- "$cur"; return 0 ;;
        --statistic) _dravik_reply -W "figure p50 p90 p99" -- "$cur"; return 0 ;;
        --out-dir) compopt -o filenames 2>/dev/null; _dravik_reply -d -- "$cur"; return 0 ;;
        --participants | --duration | --min-samples | --timeout | --repeat | --pin | --pin-one) return 0 ;;
        --max-repeat | --budget) return 0 ;;
        --threshold | --alpha) return 0 ;;
        esac
        # BASE_BIN and NEW_BIN: folders of programs.
        if [[ $cur != -* ]]; then
            compopt -o filenames 2>/dev/null
            _dravik_reply -d -- "$cur"
            return 0
        fi
        ;;
    report)
        options="-h --help -o --output --gnuplot-timeout --only --max-plots"
        case $option in
        --only) _dravik_reply -W "$(_dravik_programs "${COMP_WORDS[0]}")" -- "$cur"; return 0 ;;
        --gnuplot-timeout | --max-plots) return 0 ;;
        esac
        ;;
    history)
        case $subsub in
        "")
            if [[ $cur == -* ]]; then
                _dravik_reply -W "-h --help" -- "$cur"
            else
                _dravik_reply -W "add list show detect report check" -- "$cur"
            fi
            return 0
            ;;
        add | check) options="-h --help --db" ;;
        list | show) options="-h --help --db --machine --since --format" ;;
        detect)
            options="-h --help --db --only --by --alpha --permutations --seed --threshold
                     --machine --since --format"
            ;;
        report)
            options="-h --help --db --only --by --alpha --permutations --seed --threshold
                     --machine --since -o --output --max-plots --gnuplot-timeout"
            ;;
        *) return 0 ;;
        esac
        case $option in
        --db | -o | --output)
            compopt -o filenames 2>/dev/null
            _dravik_reply -f -- "$cur"
            return 0
            ;;
        --format) _dravik_reply -W "table csv json" -- "$cur"; return 0 ;;
        --by) _dravik_reply -W "time label release libc commit" -- "$cur"; return 0 ;;
        --only) _dravik_reply -W "$(_dravik_programs "${COMP_WORDS[0]}")" -- "$cur"; return 0 ;;
        --machine | --since | --alpha | --permutations | --seed | --threshold | --max-plots | \
            --gnuplot-timeout)
            return 0
            ;;
        esac
        ;;
    export)
        options="-h --help --format -o --output --aggregates-only"
        case $option in
        --format) _dravik_reply -W "gbench bmf" -- "$cur"; return 0 ;;
        esac
        ;;
    *)
        return 0
        ;;
    esac

    if [[ $cur == -* ]]; then
        _dravik_reply -W "$options" -- "$cur"
    elif [[ $sub != run && $subsub != list && $subsub != detect && $subsub != show &&
            $subsub != report && $subsub != check ]]; then
        # compare's, report's, export's and history add's operands, and
        # report's and export's -o, are files; show's key is not one, and
        # history report and check take none.
        compopt -o filenames 2>/dev/null
        _dravik_reply -f -- "$cur"
    fi
    return 0
}

complete -F _dravik dravik
