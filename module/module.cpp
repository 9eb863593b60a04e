#include "module.h"

#include "pin_rows.h"

namespace {

// The pin table (velm::kPins) as the framework's rows. Only these fields:
// flags, reserved and any text the pin has none of keep what the caller put
// there. Controls are audio pins here too.
constexpr PinRow Row(const velm::PinEntry& pin) {
    return {pin.name, pin.role == velm::PinRole::kAudioOut ? DR_OUT : DR_IN, DT_AUDIO,
            pin.default_text, pin.extra_text};
}

constexpr PinRow kRows[velm::PIN_COUNT] = {
    Row(velm::kPins[velm::PIN_IN]), Row(velm::kPins[velm::PIN_K]), Row(velm::kPins[velm::PIN_DISP]),
    Row(velm::kPins[velm::PIN_OUT])};

} // namespace

Module::Module(HostCallback callback, void* host_handle) : SEModule_base(callback, host_handle) {}

Module::~Module() {}

void Module::OnPinStatusChange(SEPin*) {}

bool Module::DescribePin(int32_t index, SEPinProperties* properties) {
    return DescribePinRow(kRows, {&m_in, &m_k, &m_disp, &m_out}, index, properties);
}

void Module::Open() {
    SEModule_base::Open();
    SetProcessRoutine(MakeRoutine<Module, &Module::ResonatorProcess>());
    resonator::Reset(m_state, SampleRate());
    const uint32_t clock = SampleClock();
    // A host that reported fewer than four pins gets a diagnostic from GetPin
    // and no status report.
    if (SEPin* out = GetPin(velm::PIN_OUT))
        out->TransmitStatus(clock, PIN_STATUS_RUN);
}

void Module::ResonatorProcess(int32_t buffer_offset, int32_t sample_frames) {
    if (sample_frames <= 0)
        return;
    resonator::Run(m_state, m_in + buffer_offset, m_k + buffer_offset, m_disp + buffer_offset,
                   m_out + buffer_offset, sample_frames);
}
