// SPDX-License-Identifier: Apache-2.0
// The command line: the numeric option rule, getopt in POSIX order, the usage
// text and the rules applied once parsing is done.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "internal.h"

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
// The same six characters isspace accepts in the C locale, written out so that no locale can
// change how an option reads.
bool is_c_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// What atoi/strtoll read (blanks, a sign, digits), refusing a value outside
// [lo, hi] instead of overflowing.  No digits reads as 0.
bool read_decimal(const char *text, int64_t lo, int64_t hi, int64_t *value) {
    while (is_c_space(*text)) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    // Accumulate as a negative number: its range reaches INT64_MIN.
    int64_t acc = 0;
    // The bound is checked before multiplying, so acc never overflows. Division truncates towards
    // zero, which makes it exact: with acc at -922337203685477580 a further 8 still fits and gives
    // INT64_MIN, while a 9 is refused. Reading stops at the first non-digit and what follows is
    // ignored, so "12.5" gives 12.
    for (; is_ascii_digit(*text); ++text) {
        int digit = *text - '0';
        if (acc < (INT64_MIN + digit) / 10) return false;
        acc = acc * 10 - digit;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart, so negating it would overflow.
        if (acc == INT64_MIN) return false;
        acc = -acc;
    }
    if (acc < lo || acc > hi) return false;
    *value = acc;
    return true;
}

// The shared rule; the product wraps modulo 2 to the power of the result's width.
template <typename Int>
Int size_rule(const char *text, int64_t lo, int64_t hi) {
    using Unsigned = std::make_unsigned_t<Int>;
    if (text == nullptr || text[0] == '\0') return 0;
    size_t len = 0;
    while (text[len] != '\0') ++len;
    char suffix = text[len - 1];
    int64_t value = 0;
    // Without a letter at the end the text reads as atoi would read it, sign and blanks included.
    // A value outside [lo, hi] becomes -1, which the caller cannot tell from a typed "-1".
    if (!is_ascii_letter(suffix)) return read_decimal(text, lo, hi, &value) ? Int(value) : Int(-1);

    Unsigned multiplier;
    switch (suffix) {
        case 'k':
        case 'K':
            multiplier = Unsigned(1) << 10;
            break;
        case 'm':
        case 'M':
            multiplier = Unsigned(1) << 20;
            break;
        case 'g':
        case 'G':
            multiplier = Unsigned(1) << 30;
            break;
        default:
            return -1;
    }
    // Before a suffix only digits may stand, so "-1k" and "1.5m" give -1. A bare "k" passes this
    // loop, has no digits to read and gives 0.
    for (size_t i = 0; i + 1 < len; ++i)
        if (!is_ascii_digit(text[i])) return -1;
    if (!read_decimal(text, lo, hi, &value)) return -1;
    // Multiplying unsigned makes the wrap well defined. "3k" gives 3072 in both widths; "4g" is 2
    // to the power of 32, so it gives 0 through sizetoint and 4294967296 through sizetoll.
    return static_cast<Int>(static_cast<Unsigned>(value) * multiplier);
}

}  // namespace

int sizetoint(const char *text) {
    return size_rule<int32_t>(text, INT32_MIN, INT32_MAX);
}

int64_t sizetoll(const char *text) {
    return size_rule<int64_t>(text, INT64_MIN, INT64_MAX);
}

void usage() {
    std::printf(
        "usage: %s\n"
        "       [-1] (single process; overrides -P > 1)\n"
        "       [-A] (align with clock)\n"
        "       [-B batch-size (default %d)]\n"
        "       [-C minimum number of samples (default 0)]\n"
        "       [-D duration in msecs (default %ds)]\n"
        "       [-E (echo name to stderr)]\n"
        "       [-H] (suppress headers)\n"
        "       [-I] nsecs per op (used to compute batch size)"
        "       [-L] (print argument line)\n"
        "       [-M] (reports mean rather than median)\n"
        "       [-N test-name (default '%s')]\n"
        "       [-P processes (default %d)]\n"
        "       [-S] (print detailed stats)\n"
        "       [-T threads (default %d)]\n"
        "       [-V] (print the Dravik version and exit)\n"
        "       [-W] (flag possible benchmark problems)\n"
        "%s\n",
        dv_procname, dv_defB, dv_defD, dv_procname, dv_defP, dv_defT, dv_usage);
}

[[noreturn]] static void usage_and_exit() {
    usage();
    exit_after_output(0);
}

void parse_command_line(int argc, char **argv) {
    // '+' keeps glibc from permuting argv: parsing stops at the first operand.
    char options[dv_textsize + 32];
    // The module's own letters follow the harness's. A letter without a case in the switch below,
    // such as R or one from dv_optstr, ends in default and goes to benchmark_optswitch.
    std::snprintf(options, sizeof options, "+1AB:C:D:EHI:LMN:P:RST:VW?%s", dv_optstr);
#ifdef __GLIBC__
    optind = 0;  // full re-initialisation, so the parser may run again in one process
#else
    optind = 1;
#endif
    int c;
    while ((c = getopt(argc, argv, options)) != -1) {
        switch (c) {
            case '1':
                dv_opt1 = 1;
                break;
            case 'A':
                dv_optA = 1;
                break;
            case 'B':
                // A malformed number raises no error while parsing: it arrives as -1, and an empty
                // argument as 0. For -B, 0 means that apply_rules_after_parsing derives the size.
                dv_optB = sizetoint(optarg);
                break;
            case 'C':
                dv_optC = sizetoint(optarg);
                break;
            case 'D':
                dv_optD = sizetoint(optarg);
                break;
            case 'E':
                dv_optE = 1;
                break;
            case 'H':
                dv_optH = 1;
                break;
            case 'I':
                dv_optI = sizetoint(optarg);
                break;
            case 'L':
                dv_optL = 1;
                break;
            case 'M':
                dv_optM = 1;
                break;
            case 'N':
                // Keeps a pointer into argv, not a copy, so argv must outlive every use of the
                // name.
                dv_optN = optarg;
                break;
            case 'P':
                dv_optP = sizetoint(optarg);
                break;
            case 'S':
                dv_optS = 1;
                break;
            case 'T':
                dv_optT = sizetoint(optarg);
                break;
            case 'V':
                std::printf("%s\n", dv_version);
                exit_after_output(0);
            case 'W':
                dv_optW = 1;
                dv_optS = 1;
                break;
            case '?':
                // Does not return, which is why no break keeps this case out of default.
                usage_and_exit();
            default:
                if (benchmark_optswitch(c, optarg) == -1) usage_and_exit();
                break;
        }
    }
}

// Sizes a batch to last about 100 clock steps, so that the step is small beside the time measured.
// With a resolution of 1000 ns and 50 ns per call the batch is 100 * 1000 / 50 = 2000 calls; at
// 200000 ns per call the quotient is 0 and the batch 1. A nonzero opt_i replaces the module's
// estimate for the caller as well, and an estimate of 0 or less gives 1.
int derive_batch_size(int64_t resolution, int *nsecs_per_op, int opt_i) {
    if (opt_i != 0) *nsecs_per_op = opt_i;
    if (*nsecs_per_op <= 0) return 1;
    int64_t q = 100 * resolution / *nsecs_per_op;
    int batch = static_cast<int32_t>(static_cast<uint32_t>(q));
    return batch == 0 || batch == 1 ? 1 : batch;
}

// The product is taken in 64 bits: 65536 x 65536 would overflow an int before the comparison.
bool participants_valid(int procs, int threads) {
    return procs >= 1 && threads >= 1 && int64_t(procs) * threads <= dv_max_participants;
}

// Needs nsecs_resolution, so calibrate_clock has to run first. -1 takes effect before the
// participants are checked and lowers only a -P of 2 or more; -1 with -P 0 is still refused.
void apply_rules_after_parsing() {
    if (dv_opt1 && dv_optP >= 2) {
        dv_optP = 1;
        std::printf("warning: -1 overrides -P\n");
    }
    if (dv_optE) {
        std::fprintf(stderr, "Running:%20s", dv_optN);
        std::fflush(stderr);
    }
    if (dv_optB == 0) dv_optB = derive_batch_size(nsecs_resolution, &dv_nsecs_per_op, dv_optI);
    if (!participants_valid(dv_optP, dv_optT)) {
        std::fprintf(stderr, "%s: -P and -T must be at least 1, and -P x -T at most %lld\n",
                     dv_procname, static_cast<long long>(dv_max_participants));
        std::exit(1);
    }
    // Comes after the check above, so the product it receives lies between 1 and
    // dv_max_participants.
    refuse_participants_beyond_limits(int64_t(dv_optP) * dv_optT);
}
