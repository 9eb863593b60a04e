#include "progress.h"

#include <cstdio>
#include <string>
#include <unistd.h>

Progress::Progress(size_t total)
    : m_total(total), m_start(std::chrono::steady_clock::now()),
      m_terminal(isatty(STDERR_FILENO) != 0) {}

void Progress::Finish() {
    if (m_shown)
        std::fprintf(stderr, "\r%*s\r", 60, "");
    m_shown = false;
}

void Progress::Update(size_t done) {
    if (!m_terminal)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_start < std::chrono::seconds(1) || now - m_last < std::chrono::milliseconds(100))
        return;
    m_last = now;
    m_shown = true;
    const int width = 40;
    const int filled = static_cast<int>(width * static_cast<double>(done) / m_total);
    std::fprintf(stderr, "\rrendering [%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(width - filled, '.').c_str(),
                 static_cast<int>(100.0 * static_cast<double>(done) / m_total));
    std::fflush(stderr);
}
