// Floating-point states a host may leave on the thread that calls a module:
// named, so that tests, tools and the validator set exactly the same ones.
// The instructions themselves are the framework's (fp_state_guard.h).
#pragma once

#include "fp_state_guard.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

struct HostFpState {
    const char* name;  // for test names, options and reports
    const char* about; // in words
    uint32_t mxcsr;    // the whole MXCSR, sticky flags clear
    uint16_t x87;      // the whole x87 control word
};

// What a Linux or mingw program starts with, and what the library computes in.
constexpr HostFpState kDefaultHostFpState = {"default", "the default state", 0x1F80u, 0x037Fu};

// The states hosts are known to leave behind, from host_fp_states.txt (the
// tests that run once per state read the same file).
constexpr HostFpState kHostFpStates[] = {
#include "host_fp_states.inc"
};

// The state by name, the default included; null when there is none of that name.
inline const HostFpState* FindHostFpState(const char* name) {
    if (std::strcmp(name, kDefaultHostFpState.name) == 0)
        return &kDefaultHostFpState;
    for (const HostFpState& s : kHostFpStates)
        if (std::strcmp(name, s.name) == 0)
            return &s;
    return nullptr;
}

// The calling thread's state as a host sees it: MXCSR with its sticky flags,
// the x87 control word and the x87 exception flags.
struct FpSnapshot {
    uint32_t mxcsr;
    uint16_t x87_control;
    uint16_t x87_flags;
    bool operator==(const FpSnapshot& o) const {
        return mxcsr == o.mxcsr && x87_control == o.x87_control && x87_flags == o.x87_flags;
    }
    bool operator!=(const FpSnapshot& o) const { return !(*this == o); }
};

inline FpSnapshot ReadFpSnapshot() {
    return FpSnapshot{se_fp::ReadMxcsr(), se_fp::ReadX87Control(),
                      static_cast<uint16_t>(se_fp::ReadX87Status() & se_fp::kX87Flags)};
}

inline std::string FpSnapshotText(const FpSnapshot& s) {
    char text[80];
    std::snprintf(text, sizeof text, "MXCSR %04X, x87 control %04X, x87 flags %02X",
                  static_cast<unsigned>(s.mxcsr), s.x87_control, s.x87_flags);
    return text;
}

// Empty when `now`, after a call into a module, is what the host had before
// it, as far as the host can tell: MXCSR to the bit, sticky flags included;
// the x87 control word; and no x87 flag that this control word unmasks
// unless the host had raised it itself (one would go off at the host's next
// x87 instruction). Else what differs.
inline std::string FpDeparture(const FpSnapshot& host, const FpSnapshot& now) {
    const uint16_t unmasked = static_cast<uint16_t>(~host.x87_control & se_fp::kX87Masks);
    const uint16_t foreign = static_cast<uint16_t>(now.x87_flags & ~host.x87_flags & unmasked);
    if (now.mxcsr == host.mxcsr && now.x87_control == host.x87_control && foreign == 0)
        return "";
    return "the host had " + FpSnapshotText(host) + ", then " + FpSnapshotText(now);
}

// The control part of a snapshot: MXCSR without its sticky flags, and the x87
// precision, rounding and exception masks. Ordinary arithmetic changes
// neither; only code that sets the environment does.
inline bool SameFpControl(const FpSnapshot& a, const FpSnapshot& b) {
    return (a.mxcsr & se_fp::kMxcsrControl) == (b.mxcsr & se_fp::kMxcsrControl) &&
           (a.x87_control & se_fp::kX87Control) == (b.x87_control & se_fp::kX87Control);
}

inline std::string FpControlText(const FpSnapshot& s) {
    char text[64];
    std::snprintf(text, sizeof text, "MXCSR 0x%04X, x87 control 0x%04X",
                  static_cast<unsigned>(s.mxcsr & se_fp::kMxcsrControl),
                  static_cast<unsigned>(s.x87_control & se_fp::kX87Control));
    return text;
}

// Puts back the control part of `s`, keeping the flags as they now are.
inline void RestoreFpControl(const FpSnapshot& s) {
    const uint32_t mxcsr = se_fp::ReadMxcsr();
    se_fp::WriteMxcsr((mxcsr & ~se_fp::kMxcsrControl) | (s.mxcsr & se_fp::kMxcsrControl));
    const uint16_t cw = se_fp::ReadX87Control();
    se_fp::WriteX87Control(
        static_cast<uint16_t>((cw & ~se_fp::kX87Control) | (s.x87_control & se_fp::kX87Control)));
}

// Puts the calling thread into `state` with every exception flag clear (a
// flag left pending under unmasked x87 exceptions would go off at once).
inline void SetHostFpState(const HostFpState& state) {
    se_fp::ClearX87Status();
    se_fp::WriteX87Control(state.x87);
    se_fp::WriteMxcsr(state.mxcsr);
}

// Sets the x87 precision control to `bits` (64, 53 or 24), as a host might,
// and keeps the rest of the control word; false, changing nothing, for any
// other width.
inline bool SetX87Precision(int bits) {
    uint16_t field;
    if (bits == 64)
        field = se_fp::kX87Precision; // 11
    else if (bits == 53)
        field = 0x0200u; // 10
    else if (bits == 24)
        field = 0x0000u; // 00
    else
        return false;
    const uint16_t cw = se_fp::ReadX87Control();
    se_fp::WriteX87Control(static_cast<uint16_t>((cw & ~se_fp::kX87Precision) | field));
    return true;
}
