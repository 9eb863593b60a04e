// modhost: a command-line host for module libraries of this interface.
#include "validate.h"

#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
    CLI::App app{"modhost: load, list, render, plot and validate module libraries"};
    app.require_subcommand(1);

    ValidateOptions validate;
    CLI::App* validate_cmd =
        app.add_subcommand("validate", "check a library against the host contract");
    validate_cmd->add_option("LIB", validate.library, "module library")->required();
    validate_cmd->add_flag("--json", validate.json, "write the report as JSON");
    validate_cmd->add_option("--seed", validate.seed, "seed for randomised checks");

    CLI11_PARSE(app, argc, argv);
    if (validate_cmd->parsed())
        return RunValidate(validate, stdout);
    return 0;
}
