// fp_emulation_probe: which parts of the floating-point state this machine
// (or the emulator running this i386 program, such as qemu-user) honours.
// The floating-point state tests are written for real hardware; where a part
// is not emulated, the tests that depend on it cannot fail here, and this
// says which. A measuring tool, not a test: it prints one line per part and
// exits 0.
//
//   fp_emulation_probe
#include "host_fp_state.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile float g_tiny = 1e-20f;      // its square is subnormal
volatile float g_subnormal = 1e-40f; // subnormal itself
volatile float g_one = 1.0f, g_three = 3.0f;
volatile double g_one_d = 1.0, g_three_d = 3.0;
volatile long double g_big = 1e4000L; // long double arithmetic is x87 arithmetic

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// f() computed with MXCSR set to `mxcsr`, then the default state again. The
// result goes through memory: the compiler keeps arithmetic in order with
// the state's instructions only by way of the memory it reads and writes.
template <class F> auto InMxcsr(uint32_t mxcsr, F&& f) {
    se_fp::WriteMxcsr(mxcsr);
    volatile auto r = f();
    se_fp::WriteMxcsr(se_fp::kMxcsrWanted);
    return r + 0;
}

template <class F> auto InX87(uint16_t control, F&& f) {
    se_fp::WriteX87Control(control);
    volatile auto r = f();
    se_fp::ClearX87Status();
    se_fp::WriteX87Control(0x037F);
    return r + 0;
}

// Whether `body`, run in a child process, dies of SIGFPE.
bool Traps(const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGFPE;
}

void Line(const char* part, bool honoured) {
    std::printf("%-44s %s\n", part, honoured ? "honoured" : "NOT honoured");
}

} // namespace

int main() {
    const auto square = [] { return g_tiny * g_tiny; };
    const auto times_one = [] { return g_subnormal * g_one; };
    const auto third = [] { return g_one / g_three; };
    Line("MXCSR flush-to-zero", Bits(InMxcsr(0x9F80u, square)) == 0 && Bits(square()) != 0);
    Line("MXCSR denormals-are-zero",
         Bits(InMxcsr(0x1FC0u, times_one)) == 0 && Bits(times_one()) != 0);
    Line("MXCSR round toward zero", Bits(InMxcsr(0x7F80u, third)) == Bits(third()) - 1);
    Line("MXCSR sticky flags (inexact after 1/3)", (InMxcsr(0x1F80u,
                                                            [&] {
                                                                volatile float q = third();
                                                                (void)q;
                                                                return se_fp::ReadMxcsr();
                                                            }) &
                                                    0x20u) != 0);

    const auto x87_third = [] {
        volatile long double q = static_cast<long double>(g_one_d) / g_three_d;
        return static_cast<double>(q);
    };
    Line("x87 precision 24 bits", InX87(0x007F, x87_third) != x87_third());
    // 2/3 rounds up to nearest at 64 bits, so truncating it shows.
    const auto x87_two_thirds = [] {
        volatile long double q = (g_one_d + g_one_d) / static_cast<long double>(g_three_d);
        return static_cast<long double>(q);
    };
    Line("x87 round toward zero", InX87(0x0F7F, x87_two_thirds) != x87_two_thirds());
    Line("x87 exception flags (overflow)", InX87(0x037F, [] {
                                               g_big = g_big * g_big;
                                               return se_fp::ReadX87Status();
                                           }) & 0x08);

    Line("SSE trap on an unmasked overflow", Traps([] {
             se_fp::WriteMxcsr(se_fp::kMxcsrWanted & ~0x0400u);
             g_tiny = 1e30f;
             g_tiny = g_tiny * g_tiny;
         }));
    Line("x87 trap on an unmasked overflow", Traps([] {
             se_fp::WriteX87Control(0x0377);
             g_big = g_big * g_big;
             g_big = g_big * g_big; // the trap comes at the next x87 instruction
         }));
    return 0;
}
