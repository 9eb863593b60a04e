#include "fp_state_guard.h"

namespace se_fp {

void ClearX87Flags(uint16_t flags) {
    // The environment as FNSTENV stores it in 32-bit form: control word,
    // status word and tag word, each in the low half of a 32-bit slot, then
    // the last instruction and operand pointers. The flags can only be
    // written back through it.
    uint32_t env[7];
    __asm__ __volatile__("fnstenv %0" : "=m"(env));
    const uint16_t control = static_cast<uint16_t>(env[0]);
    uint16_t status = static_cast<uint16_t>(static_cast<uint16_t>(env[1]) & ~flags);
    // Error summary and busy: set while a flag the control word unmasks remains.
    const bool pending = (status & kX87Masks & ~control) != 0;
    status = pending ? static_cast<uint16_t>(status | 0x8080u)
                     : static_cast<uint16_t>(status & ~0x8080u);
    env[1] = (env[1] & 0xFFFF0000u) | status;
    __asm__ __volatile__("fldenv %0" : : "m"(env) : "memory");
}

} // namespace se_fp

void FpStateGuard::Switch() {
    // Our arithmetic starts from clear flags; the host's come back at Leave.
    if ((m_host_mxcsr & se_fp::kMxcsrControl) != se_fp::kMxcsrWanted) {
        m_switched |= kSwitchedMxcsr;
        se_fp::WriteMxcsr(se_fp::kMxcsrWanted);
    }
    if ((m_host_x87 & se_fp::kX87Control) != se_fp::kX87Wanted) {
        m_switched |= kSwitchedX87;
        m_host_x87_status = se_fp::ReadX87Status();
        se_fp::WriteX87Control(
            static_cast<uint16_t>((m_host_x87 & ~se_fp::kX87Control) | se_fp::kX87Wanted));
    }
}

void FpStateGuard::RestoreX87() {
    // A flag we raised under our masks would go off at the host's next x87
    // instruction once the host's control word unmasks it.
    if ((m_host_x87 & se_fp::kX87Masks) != se_fp::kX87Masks) {
        const uint16_t raised =
            static_cast<uint16_t>(se_fp::ReadX87Status() & se_fp::kX87Flags & ~m_host_x87_status);
        if (raised != 0)
            se_fp::ClearX87Flags(raised);
    }
    se_fp::WriteX87Control(m_host_x87);
}
