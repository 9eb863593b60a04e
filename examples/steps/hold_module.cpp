#include "hold_module.h"

#include "pin_rows.h"

#include <cstring>

namespace {

const PinRow kHoldPins[HoldModule::DESCRIPTION_COUNT] = {
    {"in", DR_IN, DT_AUDIO, "0", nullptr, 0},
    {"panel", DR_IN, DT_STORAGE_32, "0", nullptr, IO_UI_COMMUNICATION | IO_PATCH_STORE},
    {"sample now", DR_OUT, DT_STORAGE_32, nullptr, nullptr, 0},
    {"out", DR_OUT, DT_AUDIO, nullptr, nullptr, 0},
};

} // namespace

HoldModule::HoldModule(HostCallback callback, void* host_handle)
    : SEModule_base(callback, host_handle) {
    const RunRoutineFn routine = &HoldModule::SampleNow;
    static_assert(sizeof routine == sizeof m_sample_now, "a routine address is one 32-bit word");
    std::memcpy(&m_sample_now, &routine, sizeof m_sample_now);
}

bool HoldModule::DescribePin(int32_t index, SEPinProperties* properties) {
    return DescribePinRow(kHoldPins, {&m_in, nullptr, &m_sample_now, &m_out}, index, properties);
}

void HoldModule::Open() {
    SEModule_base::Open();
    SetProcessRoutine(MakeRoutine<HoldModule, &HoldModule::HoldProcess>());
    m_state = steps::HoldState{};
    if (SEPin* out = GetPin(kOutPin))
        out->TransmitStatus(SampleClock(), PIN_STATUS_RUN);
}

void HoldModule::OnTimedMessage(uint32_t, int32_t value1, int16_t) {
    steps::SetHoldPeriod(m_state, value1);
}

void SE_CALL HoldModule::SampleNow(void* object) {
    static_cast<HoldModule*>(static_cast<SEModule_base*>(object))->m_state.sample_next = true;
}

void HoldModule::HoldProcess(int32_t buffer_offset, int32_t sample_frames) {
    if (sample_frames <= 0)
        return;
    steps::RunHold(m_state, m_in + buffer_offset, m_out + buffer_offset, sample_frames);
}
