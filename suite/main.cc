// dravik: the suite's front door.  The command line is all this file does:
// which subcommand, with which options; every action lives in its own source.
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "dravik_version.h"

int main(int argc, char **argv) {
    CLI::App app{"Runs the Dravik benchmark suite, and compares and reports its results."};
    app.name("dravik");
    app.set_version_flag("--version", std::string("dravik ") + DRAVIK_SUITE_VERSION +
                                          " (benchmark programs " + DRAVIK_PROGRAMS_VERSION + ")");
    app.require_subcommand(1);
    dravik::set_command_line(argc, argv);
    std::vector<dravik::command> commands;
    commands.push_back(dravik::add_run_command(app));
    commands.push_back(dravik::add_compare_command(app));
    commands.push_back(dravik::add_report_command(app));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // --help and --version end here with 0; every real parse error is a
        // usage error, whatever code CLI11 gives it.
        int code = app.exit(e);
        return code == 0 ? 0 : dravik::exit_usage;
    }
    for (const dravik::command &c : commands)
        if (c.app->parsed()) return c.action();
    return dravik::exit_usage;
}
