// velm_helppage: measures the resonator through a built module library and
// writes the help page that ships with it, so the page's tables and figures
// are what the library does, not what someone typed.
//
//   velm_helppage LIBRARY PAGE_DIR DATA_DIR
//
// Writes PAGE_DIR/help.md and PAGE_DIR/help.html, and the figures' data to
// DATA_DIR (*.dat) for tools/helppage/figures.gp, which draws the PNGs the
// page shows into PAGE_DIR (gnuplot -c figures.gp DATA_DIR PAGE_DIR). Prints the table of "k"
// against pitch at 44100 Hz. Everything it writes depends only on the library's output, so the same
// library gives the same bytes.
#include "measure.h"
#include "module_host.h"
#include "page.h"
#include "sections.h"
#include "velm_version.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    file.close();
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s LIBRARY PAGE_DIR DATA_DIR\n", argv[0]);
        return 2;
    }
    const std::string library_path = argv[1], page_dir = argv[2], data_dir = argv[3];
    try {
        ModuleLibrary library;
        std::string error;
        if (!library.Load(library_path, &error))
            throw std::runtime_error(error);
        const helppage::Renderer renderer(library);
        helppage::Sections sections(renderer, library, data_dir);

        helppage::Page page(std::string("Velm ") + VELM_VERSION_TEXT +
                            ": a mass-spring resonator module");
        // Each section's measuring time goes to stderr, to see where a slow
        // run spends it; nothing written depends on it.
        std::string pitch_table;
        const std::pair<const char*, std::function<void()>> steps[] = {
            {"introduction", [&] { sections.Introduction(page); }},
            {"pitch", [&] { pitch_table = sections.Pitch(page); }},
            {"decay", [&] { sections.Decay(page); }},
            {"limiter", [&] { sections.Limiter(page); }},
            {"stability", [&] { sections.Stability(page); }},
            {"responses", [&] { sections.Responses(page); }},
            {"how measured", [&] { sections.HowMeasured(page); }},
        };
        for (const auto& step : steps) {
            const auto start = std::chrono::steady_clock::now();
            step.second();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            std::fprintf(stderr, "velm_helppage: %s measured in %.1f s\n", step.first,
                         took.count());
        }

        WriteFile(page_dir + "/help.md", page.Markdown());
        WriteFile(page_dir + "/help.html", page.Html());
        std::printf("%s", pitch_table.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velm_helppage: %s\n", e.what());
        return 1;
    }
}
