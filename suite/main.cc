// SPDX-License-Identifier: Apache-2.0
// dravik: the suite's front door.  The command line is all this file does:
// which subcommand, with which options; every action lives in its own source.
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "ab_command.h"
#include "atomic_write.h"
#include "build_info.h"
#include "commands.h"
#include "compare_command.h"
#include "dravik_version.h"
#include "export_command.h"
#include "failure.h"
#include "history_command.h"
#include "report_command.h"
#include "run_command.h"

namespace {

// The subcommands, in the order --help lists them.
constexpr dravik::command (*const subcommands[])(CLI::App &) = {
    dravik::add_run_command,     dravik::add_compare_command, dravik::add_report_command,
    dravik::add_history_command, dravik::add_export_command,  dravik::add_ab_command,
};

// "run, compare and report": the names of the subcommands, for a message.
std::string subcommand_names(const std::vector<dravik::command> &commands) {
    std::string names;
    for (size_t i = 0; i < commands.size(); ++i) {
        if (i > 0) names += i + 1 < commands.size() ? ", " : " and ";
        names += commands[i].app->get_name();
    }
    return names;
}

// The word given where a subcommand belongs, when it names none: the
// top level has flags only, so it is the first argument without a dash.
std::string unknown_subcommand(int argc, char **argv,
                               const std::vector<dravik::command> &commands) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        for (const dravik::command &c : commands)
            if (c.app->get_name() == argv[i]) return "";
        return argv[i];
    }
    return "";
}

// The first line is what scripts look for; the build follows on its own line.
std::string version_text() {
    const dravik::build_info &b = dravik::this_build();
    std::string text = std::string("dravik ") + DRAVIK_SUITE_VERSION + " (benchmark programs " +
                       DRAVIK_PROGRAMS_VERSION +
                       ")\nbuild: " + (b.type.empty() ? "no build type" : b.type) + ", " +
                       (b.compiler.empty() ? "compiler unknown" : b.compiler);
    if (!b.sanitize.empty()) text += ", sanitizers " + b.sanitize;
    text += ", commit " + (b.commit.empty() ? std::string("unknown") : b.commit);
    return text;
}

// "dravik history add": the subcommands parsed, as the messages name them.
std::string command_name(const CLI::App &app) {
    std::string name = "dravik " + app.get_name();
    for (const CLI::App *sub = &app;;) {
        const auto parsed = sub->get_subcommands();
        if (parsed.empty()) return name;
        sub = parsed.front();
        name += " " + sub->get_name();
    }
}

// The gates: their 0 is "pass", and a lost verdict must not read as one.
dravik::command_family family_of(const std::string &name) {
    for (const char *gate : {"dravik compare", "dravik ab", "dravik history detect"})
        if (name == gate) return dravik::command_family::gate;
    return dravik::command_family::producing;
}

int run_dravik(int argc, char **argv) {
    CLI::App app{
        "Runs the Dravik benchmark suite, and compares and reports its results, remembers them "
        "in a history and exports them."};
    app.name("dravik");
    app.set_version_flag("--version", version_text());
    app.require_subcommand(1);
    dravik::set_command_line(argc, argv);
    std::vector<dravik::command> commands;
    for (auto add : subcommands) commands.push_back(add(app));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // --help and --version end here with 0; every real parse error is a
        // usage error, whatever code CLI11 gives it.
        int code = app.exit(e);
        if (code == 0) return 0;
        std::string word = unknown_subcommand(argc, argv, commands);
        if (!word.empty())
            std::cerr << "dravik: there is no subcommand '" << word << "' (the subcommands are "
                      << subcommand_names(commands) << ")\n";
        return dravik::exit_usage;
    }
    for (const dravik::command &c : commands)
        if (c.app->parsed()) {
            const std::string name = command_name(*c.app);
            const dravik::command_family family = family_of(name);
            try {
                int status = c.action();
                // A standard output closed at start lost everything written there.
                return status == 0 ? dravik::standard_output_status() : status;
            } catch (const dravik::failure &f) {
                // Printed once here, in the command's own name.
                std::cerr << name << ": " << f.what() << "\n";
                return dravik::exit_status(f, family);
            }
        }
    return dravik::exit_usage;
}

}  // namespace

int main(int argc, char **argv) {
    // The last handler: an exception of a library that no command expected
    // is a fault of dravik, reported as one line rather than an abort.
    dravik::open_standard_descriptors();
    try {
        return run_dravik(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << "dravik: internal error: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "dravik: internal error: an exception of unknown type\n";
    }
    return dravik::exit_usage;
}
