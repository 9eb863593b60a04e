#include "run_report.h"

#include "terminal_text.h"

namespace run_report {

void WriteHeadText(const Head& head, std::FILE* out) {
    std::fprintf(out, "modhost %s %s (seed %u%s)\n", head.command,
                 EscapeControls(head.library).c_str(), head.seed, head.strict ? ", strict" : "");
    if (!head.sandbox.empty())
        std::fprintf(out, "%s\n", EscapeControls(head.sandbox).c_str());
}

void WriteCheckLine(std::FILE* out, const char* indent, const char* status,
                    const std::string& check, int width, const std::string& reason) {
    std::fprintf(out, "%s%s  %-*s %s\n", indent, status, width, check.c_str(),
                 EscapeControls(reason).c_str());
}

const char* Verdict(bool loaded, bool failed, const char* passed) {
    if (!loaded)
        return "the library did not load";
    return failed ? "FAILED" : passed;
}

nlohmann::ordered_json HeadJson(const Head& head, const nlohmann::ordered_json& after_loaded) {
    nlohmann::ordered_json j;
    j["library"] = head.library;
    j["seed"] = head.seed;
    j["strict"] = head.strict;
    j["loaded"] = head.loaded;
    for (const auto& field : after_loaded.items())
        j[field.key()] = field.value();
    j["sandboxed"] = head.sandboxed;
    j["sandbox"] = head.sandbox;
    return j;
}

nlohmann::ordered_json ResultsJson(const std::vector<CheckResult>& results, bool with_status) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const CheckResult& r : results) {
        nlohmann::ordered_json c;
        c["module"] = r.module;
        c["type_index"] = r.type_index;
        c["check"] = r.check;
        if (with_status)
            c["status"] = StatusName(r.status);
        c["reason"] = r.reason;
        list.push_back(c);
    }
    return list;
}

void WriteJson(const nlohmann::ordered_json& document, std::FILE* out) {
    const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fprintf(out, "%s\n", text.c_str());
}

} // namespace run_report
