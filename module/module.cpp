#include "module.h"

float* Module::*const Module::kPinVariables[velm::PIN_COUNT] = {&Module::m_in, &Module::m_k,
                                                                &Module::m_disp, &Module::m_out};

Module::Module(HostCallback callback, void* host_handle) : SEModule_base(callback, host_handle) {}

Module::~Module() {}

void Module::OnPinStatusChange(SEPin*) {}

bool Module::DescribePin(int32_t index, SEPinProperties* properties) {
    if (index < 0 || index >= velm::PIN_COUNT)
        return false;
    // Only these fields: flags, reserved and any text the pin has none of
    // keep what the caller put there. Controls are audio pins here too.
    const velm::PinEntry& pin = velm::kPins[index];
    properties->name = pin.name;
    properties->direction = pin.role == velm::PinRole::kAudioOut ? DR_OUT : DR_IN;
    properties->data_type = DT_AUDIO;
    properties->variable = &(this->*kPinVariables[index]);
    if (pin.default_text != nullptr)
        properties->default_text = pin.default_text;
    if (pin.extra_text != nullptr)
        properties->extra_text = pin.extra_text;
    return true;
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
