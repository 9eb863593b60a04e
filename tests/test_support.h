// Helpers shared by the tests.
#pragma once

#include "float_bits.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The lines of a test data file (one case a line, fields separated by white
// space, '#' starting a comment line), each split into its fields; none
// when the file cannot be read. The web tests read the same files.
inline std::vector<std::vector<std::string>> DataLines(const std::string& path) {
    std::vector<std::vector<std::string>> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream text(line);
        std::vector<std::string> fields;
        for (std::string field; text >> field;)
            fields.push_back(field);
        lines.push_back(fields);
    }
    return lines;
}
