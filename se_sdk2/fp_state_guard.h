// The floating-point state the library computes in, whatever state the host
// leaves on its thread.
//
// The audio is defined for IEEE 754 arithmetic rounded to nearest, without
// flushing subnormals and without traps. Hosts differ: audio hosts set
// flush-to-zero and denormals-are-zero, a Direct3D 9 thread runs the x87 unit
// at 24-bit precision, debugging hosts unmask exceptions, other modules leave
// rounding modes behind. Every entry the host calls holds an FpStateGuard for
// the whole call: it switches to the state below only when the host's differs,
// and on the way out puts back exactly what the host had.
//
// The state we compute in:
// - MXCSR 0x1F80: round to nearest, no flush-to-zero, no denormals-are-zero,
//   every exception masked (the SSE2 arithmetic of the whole library);
// - x87 control word 0x037F: 64-bit precision, round to nearest, every
//   exception masked. The library computes nothing on the x87 unit, but on
//   32-bit x86 a function returns its float on the x87 stack: SlowFrequency,
//   Stiffness, Damping (and Flush, wherever the compiler keeps it out of line)
//   hand their results back with flds/fstps. Those moves are exact at any
//   precision and rounding, but loading a subnormal raises the x87 denormal
//   flag and loading a signalling NaN the invalid flag; with the host's
//   exceptions unmasked either would trap. So the guard still watches the
//   x87 control word, and on the way out clears the flags we raised.
//   64-bit precision is what a Linux or mingw program starts with.
//
// Leaving, the guard restores the host's MXCSR value as it was, sticky
// exception flags included, and the host's x87 control word. Where that
// control word unmasks an exception, it first clears the x87 flags our code
// raised (the host's own stay), so no trap goes off later in the host's code
// because of us.
//
// Cost: a host already in our state pays two reads and a compare at entry
// and one write at exit; the switching work is out of line.
//
// The compiler keeps these instructions in order with the memory accesses and
// calls around them, not with arithmetic it holds in registers. So a guard
// surrounds a call the compiler cannot see into (a virtual call, a function
// of another file), or work whose inputs come from memory and whose results
// go to memory, as every entry of the framework does.
//
// Every instruction that touches the floating-point control state lives in
// this header and fp_state_guard.cpp; host-side code (the host's named states
// and snapshots in host/host_fp_state.h, the validator, tests and tools) uses
// the same primitives.
#pragma once

#include <cstdint>

#if !defined(__i386__) && !defined(__x86_64__)
#error "the floating-point state guard is written for x86"
#endif

namespace se_fp {

// MXCSR: sticky exception flags in bits 0-5; above them denormals-are-zero
// (6), the exception masks (7-12), rounding (13-14) and flush-to-zero (15).
constexpr uint32_t kMxcsrFlags = 0x003Fu;
constexpr uint32_t kMxcsrControl = 0xFFC0u;
constexpr uint32_t kMxcsrWanted = 0x1F80u;

// x87 control word: exception masks in bits 0-5, precision in 8-9, rounding
// in 10-11; the other bits have no effect on the arithmetic.
constexpr uint16_t kX87Masks = 0x003Fu;
constexpr uint16_t kX87Precision = 0x0300u;
constexpr uint16_t kX87Rounding = 0x0C00u;
constexpr uint16_t kX87Control = kX87Masks | kX87Precision | kX87Rounding;
constexpr uint16_t kX87Wanted = 0x033Fu; // as compared under kX87Control; 0x037F as written
// x87 status word: exception flags and stack fault in bits 0-6.
constexpr uint16_t kX87Flags = 0x007Fu;

inline uint32_t ReadMxcsr() {
    uint32_t value;
    __asm__ __volatile__("stmxcsr %0" : "=m"(value));
    return value;
}

inline void WriteMxcsr(uint32_t value) {
    __asm__ __volatile__("ldmxcsr %0" : : "m"(value) : "memory");
}

inline uint16_t ReadX87Control() {
    uint16_t value;
    __asm__ __volatile__("fnstcw %0" : "=m"(value));
    return value;
}

// Pending x87 exceptions that this word unmasks go off at the next waiting
// x87 instruction, not here.
inline void WriteX87Control(uint16_t value) {
    __asm__ __volatile__("fldcw %0" : : "m"(value) : "memory");
}

inline uint16_t ReadX87Status() {
    uint16_t value;
    __asm__ __volatile__("fnstsw %0" : "=m"(value));
    return value;
}

// Clears every x87 exception flag at once.
inline void ClearX87Status() {
    __asm__ __volatile__("fnclex" : : : "memory");
}

// Clears the x87 exception flags in `flags` and keeps the others; the
// summary bits follow the flags that remain and the control word in force.
void ClearX87Flags(uint16_t flags);

} // namespace se_fp

class FpStateGuard {
public:
    // m_host_x87_status is set by Switch() and read only after it (RestoreX87()).
    // NOLINTNEXTLINE(clang-analyzer-optin.cplusplus.UninitializedObject)
    FpStateGuard() { Enter(); }
    ~FpStateGuard() { Leave(); }

    // Around a call into the host from inside a guarded entry: the host's
    // code runs in the host's own state, and what it leaves is what the
    // guard restores at the end.
    void Suspend() { Leave(); }
    void Resume() { Enter(); }

    FpStateGuard(const FpStateGuard&) = delete;
    FpStateGuard& operator=(const FpStateGuard&) = delete;

private:
    enum : uint8_t { kSwitchedMxcsr = 1, kSwitchedX87 = 2 };

    void Enter() {
        m_host_mxcsr = se_fp::ReadMxcsr();
        m_host_x87 = se_fp::ReadX87Control();
        m_switched = 0;
        if ((m_host_mxcsr & se_fp::kMxcsrControl) != se_fp::kMxcsrWanted ||
            (m_host_x87 & se_fp::kX87Control) != se_fp::kX87Wanted)
            Switch();
    }

    void Leave() {
        if ((m_switched & kSwitchedX87) != 0)
            RestoreX87();
        // Also where nothing was switched: the host's sticky flags as it had
        // them. Written without looking: reading MXCSR here would wait for
        // every operation still in flight, writing it does not.
        se_fp::WriteMxcsr(m_host_mxcsr);
    }

    void Switch();
    void RestoreX87();

    uint32_t m_host_mxcsr;
    uint16_t m_host_x87;
    uint16_t m_host_x87_status; // read only when the x87 unit was switched
    uint8_t m_switched;
};
