// A progress bar on stderr, shown only on a terminal and only once the work
// has taken more than a second.
#pragma once

#include <chrono>
#include <cstddef>

class Progress {
public:
    explicit Progress(size_t total);
    ~Progress() { Finish(); }
    // Clears the bar, so what follows starts on a clean line.
    void Finish();
    // `done` of the total are rendered.
    void Update(size_t done);

private:
    size_t m_total;
    std::chrono::steady_clock::time_point m_start, m_last;
    bool m_terminal;
    bool m_shown = false;
};
