// Allocation counting: bench/alloc_count.cpp replaces the global operator new
// for the whole process (the loaded module included, since the executable's
// definitions come first in symbol lookup), so that the bytes an instance
// allocates can be read off.
#pragma once

#include <cstddef>
#include <vector>

namespace alloc_count {

struct Counted {
    std::vector<size_t> requests; // requested sizes while counting
    size_t usable = 0;            // what malloc actually reserved for them
};

// Counts every allocation from Start to Stop (not nested); Stop gives what
// was counted and clears it.
void Start();
Counted Stop();

} // namespace alloc_count
