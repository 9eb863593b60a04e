// What the reports of validate and fuzz share, written in one place: the
// head (the command and the library, the seed, the sandbox; in JSON the
// document's first fields), a check's line, the verdict that ends the
// summary, a list of check results in JSON and the JSON document itself.
// Each command keeps its own fields and lines (validate_report.cpp,
// fuzz_report.cpp).
#pragma once

#include "validator.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace run_report {

// What a run's report opens with: ValidateReport's and FuzzReport's fields
// of the same names.
struct Head {
    const char* command; // "validate", "fuzz"
    const std::string& library;
    uint32_t seed;
    bool strict;
    bool loaded;
    bool sandboxed;
    const std::string& sandbox;

    template <typename Report> static Head Of(const char* command, const Report& r) {
        return Head{command, r.library, r.seed, r.strict, r.loaded, r.sandboxed, r.sandbox};
    }
};

// "modhost COMMAND LIBRARY (seed S[, strict])", then the sandbox's line when
// there is one; the library's texts escaped (terminal_text.h).
void WriteHeadText(const Head& head, std::FILE* out);

// One check's line: INDENT STATUS, two blanks, the check padded to `width`,
// a blank and the reason (escaped).
void WriteCheckLine(std::FILE* out, const char* indent, const char* status,
                    const std::string& check, int width, const std::string& reason);

// The summary's last words: "the library did not load", "FAILED" or `passed`.
const char* Verdict(bool loaded, bool failed, const char* passed);

// The document's first fields: library, seed, strict, loaded, the fields of
// `after_loaded` (an object, in its order), sandboxed, sandbox.
nlohmann::ordered_json
HeadJson(const Head& head,
         const nlohmann::ordered_json& after_loaded = nlohmann::ordered_json::object());

// Check results as an array of objects: module, type_index, check, status
// (with `with_status`), reason.
nlohmann::ordered_json ResultsJson(const std::vector<CheckResult>& results, bool with_status);

// The document, indented by two, and a line break; invalid UTF-8 from a
// module's texts replaced rather than aborting the dump.
void WriteJson(const nlohmann::ordered_json& document, std::FILE* out);

} // namespace run_report
