// modhost: a command-line host for module libraries of this interface.
#include "child_runner.h"
#include "command_error.h"
#include "fuzz_report.h"
#include "info.h"
#include "validate_report.h"

#if !defined(_WIN32)
#include "interrupt_cleanup.h"
#include "plot.h"
#include "render.h"
#endif

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

namespace {

const char* const kDisplayUnit =
    "Pin values are in display units, where 10 stands for a signal of 1.0: the default text "
    "\"5\" of pin k is the signal 0.5.";

struct ValidateCommand {
    ValidateOptions options;
    bool json = false;
    CLI::App* cmd = nullptr;
};

void AddValidate(CLI::App& app, ValidateCommand& v) {
    v.cmd = app.add_subcommand("validate", "check a library against the host contract");
    v.cmd->add_option("LIB", v.options.library, "module library")->required();
    v.cmd->add_flag("--json", v.json, "write the report as JSON");
    v.cmd->add_option("--seed", v.options.seed, "seed for randomised checks");
    v.cmd->add_flag("--strict", v.options.strict,
                    "fail, rather than warn, when output stays non-finite 1 s after an input "
                    "was non-finite for one block and back to its default");
    v.cmd
        ->add_option("--timeout", v.options.timeout_seconds,
                     "seconds one check group may run before it counts as hung (each group runs "
                     "in a child process of its own, and the whole run takes at most this times "
                     "the number of child processes: one for the library, plus one per group per "
                     "module type)")
        ->default_str(std::to_string(ValidateOptions{}.timeout_seconds))
        ->check(CLI::Range(1, 86400));
}

struct FuzzCommand {
    FuzzOptions options;
    bool json = false;
    std::string junit;
    CLI::App* cmd = nullptr;
};

void AddFuzz(CLI::App& app, FuzzCommand& f) {
    f.cmd = app.add_subcommand(
        "fuzz", "run random host scenarios against every module type of a library, each in a "
                "child process, and shrink each failure to a short scenario file");
    f.cmd->add_option("LIB", f.options.library, "module library")->required();
    f.cmd->add_option("--seconds", f.options.seconds, "how long to make new scenarios")
        ->default_str("60")
        ->check(CLI::Range(0.0, 1e7));
    f.cmd->add_option("--scenarios", f.options.scenarios, "run this many scenarios instead")
        ->check(CLI::Range(int64_t{1}, int64_t{1} << 40));
    f.cmd->add_option("--seed", f.options.seed, "the run's seed (printed, to repeat the run)")
        ->default_str("1");
    f.cmd
        ->add_option("--timeout", f.options.timeout_seconds,
                     "seconds one scenario's child may run before it counts as hung")
        ->default_str(std::to_string(FuzzOptions{}.timeout_seconds))
        ->check(CLI::Range(1, 86400));
    f.cmd->add_option("--out", f.options.out_dir, "folder for the shrunk scenarios")
        ->default_str(FuzzOptions{}.out_dir);
    f.cmd->add_flag("--strict", f.options.strict,
                    "a finding, rather than a note, when output stays non-finite 1 s after "
                    "every input was finite again");
    f.cmd->add_flag("--json", f.json, "write the report as JSON");
    f.cmd->add_option("--junit", f.junit, "also write the report as JUnit XML to this file");
}

struct ReplayCommand {
    ReplayOptions options;
    CLI::App* cmd = nullptr;
};

void AddReplay(CLI::App& app, ReplayCommand& r) {
    r.cmd = app.add_subcommand("replay", "run a scenario file (as fuzz writes them) in a child "
                                         "process with fuzz's checks; exit 1 while it fails");
    r.cmd->add_option("FILE", r.options.scenario_file, "scenario file")->required();
    r.cmd->add_option("LIB", r.options.library, "module library")->required();
    r.cmd
        ->add_option("--timeout", r.options.timeout_seconds,
                     "seconds the scenario's child may run before it counts as hung")
        ->default_str(std::to_string(ReplayOptions{}.timeout_seconds))
        ->check(CLI::Range(1, 86400));
    r.cmd->add_flag("--strict", r.options.strict,
                    "fail, rather than warn, when output stays non-finite 1 s after every "
                    "input was finite again");
    r.cmd->add_flag("--trace", r.options.trace,
                    "print each action and the first output samples after it");
}

#if !defined(_WIN32)
CLI::App* AddRender(CLI::App& app, RenderOptions& options) {
    CLI::App* cmd = app.add_subcommand(
        "render", "run a sound file, or the pins' own signals, through one of the library's module "
                  "types (one instance per channel) and write the output. The report gives the "
                  "first channel's level (RMS and peak, also in dBFS, and DC offset), its ringing "
                  "frequency and fall to 1/e only where it rings (crosses its mean at a steady "
                  "period), and where the output stops being finite");
    cmd->add_option("LIB", options.library, "module library")->required();
    cmd->add_option("-i,--input", options.input,
                    "sound file (any format libsndfile reads) fed to the first audio input; "
                    "without it, give --rate and every input pin comes from --pin or its "
                    "default");
    cmd->add_option("-o,--output", options.output,
                    "sound file to write; its extension picks the format: .wav (32-bit "
                    "float, every bit kept), .w64, .aiff, .au, .caf, .flac, .ogg. Needed "
                    "unless --hash is given");
    cmd->add_option("--module", options.module, "catalogue index of the module type")
        ->default_str("0");
    cmd->add_option("--seconds", options.seconds,
                    "length of a render without an input file or pin files (rounded to a "
                    "whole number of samples at --rate)")
        ->default_str("1");
    cmd->add_option(
        "--pin", options.pins,
        "set an input pin: NAME=VALUE with a constant in display units (k=5), a ramp FROM:TO in "
        "display units over the whole file (k=4:6), or a sound file whose samples are the signal "
        "itself (k=ctl.wav; 1 channel or one per channel, same rate and length). Pins not set take "
        "the default their description gives");
    cmd->add_option("--rate", options.rate,
                    "sample rate in Hz; needed without an input file, and must match the "
                    "input's when both are given (nothing is resampled)");
    cmd->add_option("--block", options.block,
                    "samples per process call, or \"random\" for random sizes up to 1024")
        ->default_str("1024");
    cmd->add_option("--seed", options.seed, "seed for --block random")->default_str("1");
    cmd->add_option("--plot", options.plot,
                    "also draw the output's first channel to a PNG: waveform, ringing frequency "
                    "along it when it rings (else its level along it), spectrum");
    cmd->add_flag("--hash", options.hash,
                  "also print the output's golden hash as a line \"hash 0x\" and 16 upper-case "
                  "hex digits: FNV-1a 64 over the bytes of the rendered 32-bit float samples, "
                  "each low byte first, channel by channel (all of channel 1's samples in order, "
                  "then channel 2's, ...), as the golden-render tests hash their output. It "
                  "depends on the samples alone, not on -o's format or --block; with --hash, -o "
                  "may be left out");

    cmd->footer(kDisplayUnit);
    return cmd;
}

// The commands that work on sound files (Linux builds): render, plot.
struct SoundCommands {
    RenderOptions render;
    PlotOptions plot;
    CLI::App *render_cmd = nullptr, *plot_cmd = nullptr;

    void Add(CLI::App& app) {
        render_cmd = AddRender(app, render);
        plot_cmd = app.add_subcommand(
            "plot",
            "draw a sound file's first channel (waveform, spectrum, measured ringing) to a PNG");
        plot_cmd->add_option("WAV", plot.input, "sound file")->required();
        plot_cmd->add_option("PNG", plot.png, "picture to write")->required();
    }

    // Runs the command given; a refusal is one line on stderr and status 1.
    int Run() {
        return RunRefusing([&] {
            if (render_cmd->parsed()) {
                render.rate_given = render_cmd->count("--rate") > 0;
                render.seconds_given = render_cmd->count("--seconds") > 0;
                RunRender(render);
            } else if (plot_cmd->parsed())
                RunPlot(plot);
        });
    }
};
#endif

struct InfoCommand {
    InfoOptions options;
    CLI::App* cmd = nullptr;

    void Add(CLI::App& app) {
        cmd = app.add_subcommand("info", "list a library's module types and their pins");
        cmd->add_option("LIB", options.library, "module library")->required();
    }

    // A refusal is one line on stderr and status 1.
    int Run() const {
        return RunRefusing([&] { RunInfo(options); });
    }
};

// The command line parsed and run; its status is the program's.
int Main(int argc, char** argv) {
    // A check group's child process of the validator (Windows), started by
    // the validator with its hidden command: nothing else of modhost runs.
    if (const int status = validate::RunChildCommand(argc, argv); status >= 0)
        return status;
    CLI::App app{"modhost: load, list, render, plot, validate and fuzz module libraries"};
    app.require_subcommand(1);
    app.footer(kDisplayUnit);
    // Paths such as /tmp/x.dll are arguments on every platform, never
    // "/option" switches (which the parser would otherwise take on Windows).
    app.allow_windows_style_options(false);

    app.set_version_flag("--version", "modhost " SE_VERSION_TEXT);

    ValidateCommand validate;
    AddValidate(app, validate);
    FuzzCommand fuzz;
    AddFuzz(app, fuzz);
    ReplayCommand replay;
    AddReplay(app, replay);
    InfoCommand info;
    info.Add(app);
#if !defined(_WIN32)
    SoundCommands sound;
    sound.Add(app);
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "modhost: %s (see modhost --help)\n", e.what());
        return 2;
    }

    if (validate.cmd->parsed())
        return RunValidate(validate.options, validate.json, stdout);
    if (fuzz.cmd->parsed())
        return RunFuzz(fuzz.options, fuzz.json, fuzz.junit, stdout);
    if (replay.cmd->parsed())
        return RunReplay(replay.options, stdout);
    if (info.cmd->parsed())
        return info.Run();
#if !defined(_WIN32)
    // Temporary outputs and the plot's scratch folder go with an interrupt.
    interrupt_cleanup::Install();
    return sound.Run();
#else
    return 0;
#endif
}

} // namespace

int main(int argc, char** argv) {
    // What escapes the commands' own handling (a failed allocation while the
    // command line is set up or a report is written) ends the program with
    // one line on stderr and status 1, as a refusal does.
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        return PrintRefusal(e.what());
    } catch (...) {
        return PrintRefusal("unexpected error");
    }
}
