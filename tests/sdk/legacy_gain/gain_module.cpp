#include "gain_module.h"

#include "catalogue.h"
#include "gain_core.h"

#include <new>

namespace {

SEModuleBinding* MakeGain(HostCallback callback, void* host_handle) {
    GainModule* module = new (std::nothrow) GainModule(callback, host_handle);
    return module ? module->Binding() : nullptr;
}

} // namespace

// The pin table, in description order, and the catalogue that the exports
// read (entry_points.cpp): constant data both.
const GainModule::PinEntry GainModule::kPins[PIN_COUNT] = {
    {"in", DR_IN, "0", &GainModule::m_in},
    {"gain", DR_IN, "5", &GainModule::m_gain},
    {"out", DR_OUT, nullptr, &GainModule::m_out},
};

const ModuleTypeEntry kCatalogue[CATALOGUE_SIZE] = {
    {"Gain", "se Gain example", "Gain\nthe template module: out = in * gain\n", &MakeGain},
};

GainModule::GainModule(HostCallback callback, void* host_handle)
    : SEModule_base(callback, host_handle) {}

bool GainModule::DescribePin(int32_t index, SEPinProperties* properties) {
    if (index < 0 || index >= PIN_COUNT)
        return false;
    const PinEntry& pin = kPins[index];
    properties->name = pin.name;
    properties->direction = pin.direction;
    properties->data_type = DT_AUDIO;
    properties->variable = &(this->*pin.variable);
    if (pin.default_text != nullptr)
        properties->default_text = pin.default_text;
    return true;
}

void GainModule::Open() {
    SEModule_base::Open();
    SetProcessRoutine(MakeRoutine<GainModule, &GainModule::GainProcess>());
    if (SEPin* out = GetPin(PIN_OUT))
        out->TransmitStatus(SampleClock(), PIN_STATUS_RUN);
}

void GainModule::GainProcess(int32_t buffer_offset, int32_t sample_frames) {
    if (sample_frames <= 0)
        return;
    gain::Run(m_in + buffer_offset, m_gain + buffer_offset, m_out + buffer_offset, sample_frames);
}
