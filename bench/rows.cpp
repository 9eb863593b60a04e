#include "rows.h"

#include <cstring>

namespace bench {

namespace {

const int32_t kBlocks[] = {1, 16, 64, 1024};

// Case `c` at `block`: against its floor, or against block 64 (the cost of a
// call) or the ringing module where its target says so.
Row CaseRow(const Case& c, int32_t block) {
    const Case& ringing = kCases[0];
    Row row{std::string(c.name) + "/" + std::to_string(block),
            {{&c, block}, {&c, 0}},
            1,
            c.target,
            std::string(c.target_base) + " floor"};
    if (block != 64) {
        // The cost of a call: per sample against block 64.
        row.laps.push_back({&c, 64});
        row.base = 2;
        row.target = block == 1 ? 1.25 : 0.0;
        row.against = "block 64";
    } else if (std::strcmp(c.target_base, "ringing (module)") == 0) {
        row.laps.push_back({&ringing, 64});
        row.base = 2;
        row.against = "ringing module";
    } else if (std::strcmp(c.target_base, c.name) == 0) {
        row.against = "own floor";
    }
    row.widened = row.laps.size();
    row.laps.push_back({&c, kWidenedFloor});
    if (block == 1) {
        row.calls = row.laps.size();
        row.laps.push_back({&c, kFloorCalls});
    }
    return row;
}

// With --before: the other build's module runs the same laps; a base that is
// itself a module (block 64, ringing) is its own as well.
void AddBefore(Row& row, const Case& c, int32_t block) {
    row.before = row.laps.size();
    row.laps.push_back({&c, block, g_before});
    row.before_base = row.base;
    if (row.base == 2) {
        row.before_base = row.laps.size();
        row.laps.push_back({row.laps[2].c, row.laps[2].block, g_before});
    }
}

} // namespace

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (const Case& c : kCases) {
        const bool blocks = &c == &kCases[0];
        for (int32_t block : kBlocks) {
            if (!blocks && block != 64)
                continue;
            Row row = CaseRow(c, block);
            if (g_before != nullptr)
                AddBefore(row, c, block);
            rows.push_back(row);
        }
    }
    AddBuildRows(rows);
    return rows;
}

} // namespace bench
