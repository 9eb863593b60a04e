#include "module.h"

const Module::PinSpec Module::kPins[PIN_COUNT] = {
    {"in", DR_IN, "0", nullptr, &Module::m_in},
    {"k", DR_IN, "5", nullptr, &Module::m_k},
    {"disp", DR_IN, "0.5", "1,0.001,1,0.001", &Module::m_disp},
    {"out", DR_OUT, nullptr, nullptr, &Module::m_out},
};

Module::Module(HostCallback callback, void* host_handle) : SEModule_base(callback, host_handle) {}

Module::~Module() {}

void Module::OnPinStatusChange(SEPin*) {}

bool Module::DescribePin(int32_t index, SEPinProperties* properties) {
    if (index < 0 || index >= PIN_COUNT)
        return false;
    // Only these fields: flags, reserved and any text the pin has none of
    // keep what the caller put there.
    const PinSpec& pin = kPins[index];
    properties->name = pin.name;
    properties->direction = pin.direction;
    properties->data_type = DT_AUDIO;
    properties->variable = &(this->*pin.variable);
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
    if (SEPin* out = GetPin(PIN_OUT))
        out->TransmitStatus(clock, PIN_STATUS_RUN);
}

void Module::ResonatorProcess(int32_t buffer_offset, int32_t sample_frames) {
    if (sample_frames <= 0)
        return;
    resonator::Run(m_state, m_in + buffer_offset, m_k + buffer_offset, m_disp + buffer_offset,
                   m_out + buffer_offset, sample_frames);
}
