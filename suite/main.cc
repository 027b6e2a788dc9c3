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
#include "output_streams.h"
#include "report_command.h"
#include "run_command.h"
#include "signals.h"

namespace {

// The subcommands, in the order --help lists them.
constexpr dravik::command (*const subcommands[])(CLI::App &) = {
    dravik::add_run_command,     dravik::add_compare_command, dravik::add_report_command,
    dravik::add_history_command, dravik::add_export_command,  dravik::add_ab_command,
};

// The command (its path, "dravik history") and the word given where one of
// its subcommands belongs, when that word names none.  dravik and the
// commands with subcommands (history) have flags only, so the word is the
// first argument after the command's own name without a dash.
struct unknown_word {
    std::string command;
    std::string word;
};

unknown_word unknown_subcommand(int argc, char **argv, CLI::App &top) {
    CLI::App *app = &top;
    std::string path = top.get_name();
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        const std::vector<CLI::App *> subs = app->get_subcommands([](CLI::App *) { return true; });
        CLI::App *named = nullptr;
        for (CLI::App *sub : subs)
            if (sub->get_name() == argv[i]) named = sub;
        if (!named) return {path, argv[i]};
        // A command without subcommands of its own takes words as arguments.
        if (named->get_subcommands([](CLI::App *) { return true; }).empty()) return {};
        app = named;
        path += " " + named->get_name();
    }
    return {};
}

// "run, compare and report": the names of app's subcommands, for a message.
std::string subcommand_names(const std::string &path, CLI::App &top) {
    CLI::App *app = &top;
    for (size_t from = path.find(' '); from != std::string::npos;) {
        size_t to = path.find(' ', from + 1);
        app = app->get_subcommand(
            path.substr(from + 1, to == std::string::npos ? to : to - from - 1));
        from = to;
    }
    const std::vector<CLI::App *> subs = app->get_subcommands([](CLI::App *) { return true; });
    std::string names;
    for (size_t i = 0; i < subs.size(); ++i) {
        if (i > 0) names += i + 1 < subs.size() ? ", " : " and ";
        names += subs[i]->get_name();
    }
    return names;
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

// The command running, for the message of a lost output.
std::string command_name_now = "dravik";

// The gates: their 0 is "pass", and a lost verdict must not read as one.
dravik::command_family family_of(const std::string &name) {
    for (const char *gate : {"dravik compare", "dravik ab", "dravik history detect"})
        if (name == gate) return dravik::command_family::gate;
    return dravik::command_family::producing;
}

// Each line of message after "<name>: "; a last newline ends the last line.
void say(const std::string &name, const std::string &message) {
    size_t from = 0;
    do {
        size_t to = message.find('\n', from);
        if (to == std::string::npos) to = message.size();
        std::cerr << name << ": " << message.substr(from, to - from) << "\n";
        from = to + 1;
    } while (from < message.size());
    std::cerr.flush();
}

// The status of a command that ended as it meant to, unless some of what it
// wrote on standard output or standard error was lost: a gate whose verdict
// did not reach its reader neither passes nor reads as "slower", and a
// producing command is not done.
int lost_output_status(int status, dravik::command_family family) {
    const bool gate = family == dravik::command_family::gate;
    if (!gate && status != 0) return status;
    std::string why;
    if (int error = dravik::standard_output_error())
        why = std::string("write error on standard output: ") + std::strerror(error);
    else if (dravik::output_failed())
        why = "write error on standard error";
    else
        return status;
    const dravik::failure lost(dravik::failure_kind::output_lost, why);
    say(command_name_now, lost.what());
    return dravik::exit_status(lost, family);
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
        unknown_word unknown = unknown_subcommand(argc, argv, app);
        if (!unknown.word.empty())
            std::cerr << unknown.command << ": there is no subcommand '" << unknown.word
                      << "' (the subcommands are " << subcommand_names(unknown.command, app)
                      << ")\n";
        return dravik::exit_usage;
    }
    for (const dravik::command &c : commands)
        if (c.app->parsed()) {
            const std::string name = command_name(*c.app);
            command_name_now = name;
            const dravik::command_family family = family_of(name);
            try {
                return lost_output_status(c.action(), family);
            } catch (const dravik::failure &f) {
                // Printed once here, in the command's own name; a message of
                // several lines (one for each unusable file) names it on each.
                say(name, f.what());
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
    // Before anything is written: a reader that has gone makes a write fail,
    // and the command says so in its own name with the status of its table.
    dravik::ignore_write_signals();
    try {
        return run_dravik(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << "dravik: internal error: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "dravik: internal error: an exception of unknown type\n";
    }
    return dravik::exit_usage;
}
