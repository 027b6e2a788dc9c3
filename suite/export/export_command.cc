// SPDX-License-Identifier: Apache-2.0
// `dravik export FILE --format gbench|bmf [-o OUT]`.
#include "export_command.h"

#include <iostream>
#include <memory>

#include "atomic_write.h"
#include "export_formats.h"
#include "failure.h"
#include "output_clash.h"
#include "results_read.h"
#include "text_escape.h"

namespace dravik {

namespace {

struct export_arguments {
    std::string file;
    std::string format;
    std::string out = "-";
    bool aggregates_only = false;
};

int export_action(const export_arguments &a) {
    // The parser checks each option alone, so this rule between two options is tested here, before
    // any file is read.
    if (a.aggregates_only && a.format != "gbench")
        fail_usage("--aggregates-only is for --format gbench");
    refuse_output_over_input({"-o", a.out}, a.file);
    refuse_sqlite_target({"-o", a.out});
    results_file file;
    try {
        file = read_results(a.file);
    } catch (const results_error &e) {
        fail_input(terminal_safe(e.what()));
    }
    // The IsMember check on --format admits two names, so anything other than gbench is bmf here.
    // A third format needs a change in both places.
    export_document doc =
        a.format == "gbench" ? gbench_document(file, {a.aggregates_only}) : bmf_document(file);
    // The reasons go to standard error because the document itself may go to standard output. They
    // come before the test for no keys, so they are shown even when every key was left out.
    for (const std::string &why : doc.left_out)
        std::cerr << "dravik export: left out " << terminal_safe(why) << "\n";
    if (doc.keys == 0)
        fail_input("nothing to export in " + a.file +
                   ": no key has an ok run whose figure can be written");
    // The whole text is built before the target is opened, so a failure in formatting cannot leave
    // a partial output.
    std::string text = export_text(doc.json);
    // An -o that cannot take the export is a usage error, nothing written,
    // as for the outputs of run; a write that fails after the check lost it.
    std::unique_ptr<output_target> target;
    try {
        target = std::make_unique<output_target>(a.out);
        target->check();
    } catch (const std::exception &e) {
        fail_usage("-o " + terminal_safe(e.what()));
    }
    try {
        target->write(text);
    } catch (const write_error &e) {
        throw failure(failure_kind::output_lost, "-o " + terminal_safe(e.what()));
    }
    return 0;
}

}  // namespace

command add_export_command(CLI::App &parent) {
    // The options keep references to these fields and fill them during parsing, after this
    // function has returned. The action's copy of the shared pointer keeps them alive until then
    // and through the run, so capturing by reference would leave them dangling.
    auto a = std::make_shared<export_arguments>();
    command c;
    c.app = parent.add_subcommand(
        "export",
        "Write a results file as Google Benchmark JSON (gbench) or the Bencher Metric Format "
        "(bmf), for the tools that chart benchmarks in CI.");
    c.app->add_option("FILE", a->file, "a results file of dravik run")->required();
    c.app->add_option("--format", a->format, "gbench or bmf")
        ->required()
        ->check(CLI::IsMember({"gbench", "bmf"}));
    c.app->add_option("-o,--output", a->out, "where to write (default - for standard output)")
        ->capture_default_str();
    c.app->add_flag("--aggregates-only", a->aggregates_only,
                    "gbench: only the _median and _mean rows, one pair for every key");
    c.action = [a] { return export_action(*a); };
    return c;
}

}  // namespace dravik
