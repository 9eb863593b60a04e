// velm_ttl: writes the bundle's Turtle description, manifest.ttl and
// velm.ttl, from the resonator's own description (velm_description.h) and the
// list of plug-ins (velm_lv2.h), so that names, symbols, defaults, ranges and
// texts cannot drift apart from the module library's pin table.
//
//   velm_ttl BUNDLE_DIR BINARY_FILE
//
// BINARY_FILE is the plug-in binary's file name inside the bundle (velm.so).
#include "display_units.h"
#include "velm_description.h"
#include "velm_lv2.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kPrefixes[] = "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                         "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                         "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
                         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

// A Turtle string literal.
std::string Quoted(const std::string& text) {
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            q += '\\';
        if (c == '\n')
            q += "\\n";
        else
            q += c;
    }
    return q + "\"";
}

// A Turtle decimal that reads back as exactly `value` in a 32-bit float, as
// LV2 hosts read port values.
std::string Decimal(float value) {
    char text[64];
    for (int decimals = 1; decimals <= 12; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value)
            return text;
    }
    std::snprintf(text, sizeof text, "%.9e", static_cast<double>(value));
    return text;
}

// One port of `plugin`, made from the pin table's entry; false when the pin's
// default text is not a number.
bool Port(const velm_lv2::Plugin& plugin, int index, std::string* ttl) {
    const velm::PinEntry& pin = velm::kPins[index];
    const bool signal = velm_lv2::TakesSignals(plugin.controls);
    const bool audio_signal = plugin.controls == velm_lv2::Controls::kAudioSignal;
    std::string kind;
    switch (pin.role) {
    case velm::PinRole::kAudioIn:
        kind = "lv2:InputPort , lv2:AudioPort";
        break;
    case velm::PinRole::kControl:
        kind = audio_signal ? "lv2:InputPort , lv2:AudioPort"
               : signal     ? "lv2:InputPort , lv2:CVPort"
                            : "lv2:InputPort , lv2:ControlPort";
        break;
    case velm::PinRole::kAudioOut:
        kind = "lv2:OutputPort , lv2:AudioPort";
        break;
    }
    std::string comment = pin.comment;
    *ttl += "\t\ta " + kind + " ;\n";
    *ttl += "\t\tlv2:index " + std::to_string(index) + " ;\n";
    *ttl += "\t\tlv2:symbol " + Quoted(pin.name) + " ;\n";
    *ttl += "\t\tlv2:name " + Quoted(pin.name) + " ;\n";
    if (pin.role == velm::PinRole::kControl) {
        double display_default = 0.0;
        if (pin.default_text == nullptr || !ParseDisplay(pin.default_text, &display_default)) {
            std::fprintf(stderr, "velm_ttl: pin %s: default \"%s\" is not a number\n", pin.name,
                         pin.default_text ? pin.default_text : "(none)");
            return false;
        }
        // Display units on a control port; the signal they stand for on a CV or
        // audio port.
        auto value = [&](double display) {
            return Decimal(signal ? DisplayToSample(display) : static_cast<float>(display));
        };
        *ttl += "\t\tlv2:default " + value(display_default) + " ;\n";
        *ttl += "\t\tlv2:minimum " + value(pin.minimum) + " ;\n";
        *ttl += "\t\tlv2:maximum " + value(pin.maximum) + " ;\n";
        if (signal)
            comment += " Here the signal itself: a tenth of these values.";
    }
    *ttl += "\t\trdfs:comment " + Quoted(comment) + "\n";
    return true;
}

bool Plugin(const velm_lv2::Plugin& plugin, std::string* ttl) {
    *ttl += "\n<" + std::string(plugin.uri) + ">\n";
    *ttl += "\ta lv2:Plugin , lv2:FilterPlugin ;\n";
    *ttl += "\tdoap:name " + Quoted(plugin.name) + " ;\n";
    *ttl += "\tlv2:project <" + std::string(velm_lv2::kProjectUri) + "> ;\n";
    *ttl +=
        "\trdfs:comment " + Quoted(std::string(velm::kSummary) + ". " + plugin.comment) + " ;\n";
    *ttl += "\tlv2:optionalFeature lv2:hardRTCapable ;\n";
    *ttl += "\tlv2:port [\n";
    for (int index = 0; index < velm::PIN_COUNT; ++index) {
        if (index > 0)
            *ttl += "\t] , [\n";
        if (!Port(plugin, index, ttl))
            return false;
    }
    *ttl += "\t] .\n";
    return true;
}

bool WriteFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "velm_ttl: cannot write %s\n", path.c_str());
        return false;
    }
    const size_t written = std::fwrite(text.data(), 1, text.size(), f);
    if (std::fclose(f) != 0 || written != text.size()) {
        std::fprintf(stderr, "velm_ttl: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: velm_ttl BUNDLE_DIR BINARY_FILE\n");
        return 2;
    }
    const std::string bundle = argv[1], binary = argv[2];
    const std::string description = std::string(velm_lv2::kBinaryStem) + ".ttl";

    std::string manifest = kPrefixes, plugins = kPrefixes;
    // The project the plug-ins belong to, and who makes it.
    plugins += "\n<" + std::string(velm_lv2::kProjectUri) + ">\n\ta doap:Project ;\n\tdoap:name " +
               Quoted(velm::kName) +
               " ;\n\tdoap:maintainer [\n\t\ta foaf:Person ;\n\t\tfoaf:name " +
               Quoted(velm::kMaker) + "\n\t] .\n";
    for (const velm_lv2::Plugin& plugin : velm_lv2::kPlugins) {
        manifest.append("\n<")
            .append(plugin.uri)
            .append(">\n\ta lv2:Plugin ;\n\tlv2:binary <")
            .append(binary)
            .append("> ;\n\trdfs:seeAlso <")
            .append(description)
            .append("> .\n");
        if (!Plugin(plugin, &plugins))
            return 1;
    }
    return WriteFile(bundle + "/manifest.ttl", manifest) &&
                   WriteFile(bundle + "/" + description, plugins)
               ? 0
               : 1;
}
