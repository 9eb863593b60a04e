#include "divider_module.h"

#include "pin_rows.h"

#include <cstring>

namespace {

const PinRow kDividerPins[DividerModule::DESCRIPTION_COUNT] = {
    {"clock", DR_IN, DT_AUDIO, "0", nullptr, 0},
    {"division", DR_IN, DT_STORAGE_16, "2", nullptr, 0},
    {"edges", DR_OUT, DT_STORAGE_32, nullptr, nullptr, 0},
    {"out", DR_OUT, DT_AUDIO, nullptr, nullptr, IO_REPEATING},
};

// The buffer of an audio pin described without a variable: the word the
// host answered for it, held in the pin's own storage. Null if it gave none.
float* PinBuffer(const SEPin& pin) {
    float* buffer = nullptr;
    const uint32_t word = pin.Storage();
    static_assert(sizeof buffer == sizeof word, "a buffer address is one 32-bit word");
    std::memcpy(&buffer, &word, sizeof buffer);
    return buffer;
}

} // namespace

DividerModule::DividerModule(HostCallback callback, void* host_handle)
    : SEModule_base(callback, host_handle) {}

bool DividerModule::DescribePin(int32_t index, SEPinProperties* properties) {
    return DescribePinRow(kDividerPins, {&m_clock, &m_division, &m_edges, nullptr}, index,
                          properties);
}

void DividerModule::Open() {
    SEModule_base::Open();
    SetProcessRoutine(MakeRoutine<DividerModule, &DividerModule::DividerProcess>());
    m_state = steps::DividerState{};
    m_state.division = steps::ClampDivision(m_division);
    m_edges = 0;
    const uint32_t clock = SampleClock();
    for (int32_t pin = PIN_OUT; pin < PinCount(); ++pin)
        GetPin(pin)->TransmitStatus(clock, PIN_STATUS_RUN);
}

void DividerModule::OnTimedMessage(uint32_t, int32_t value1, int16_t) {
    m_state.division = steps::ClampDivision(value1);
    m_state.edges = 0;
}

void DividerModule::DividerProcess(int32_t buffer_offset, int32_t sample_frames) {
    if (sample_frames <= 0 || m_clock == nullptr)
        return;
    const float* clock = m_clock + buffer_offset;
    // Every output starts from the same state and ends in the same one.
    steps::DividerState after = steps::CountEdges(m_state, clock, sample_frames);
    for (int32_t pin = PIN_OUT; pin < PinCount(); ++pin) {
        float* out = PinBuffer(m_pins[pin]);
        if (out != nullptr)
            after = steps::RunDividerOutput(m_state, clock, out + buffer_offset,
                                            static_cast<uint32_t>(pin - PIN_OUT), sample_frames);
    }
    m_state = after;
    m_edges = m_state.edges;
}
