#include "gain_module.h"

#include "gain_core.h"
#include "module_exports.h"
#include "pin_rows.h"

#include <new>

namespace {

SEModuleBinding* MakeGain(HostCallback callback, void* host_handle) {
    GainModule* module = new (std::nothrow) GainModule(callback, host_handle);
    return module ? module->Binding() : nullptr;
}

// The pin table, in description order: constant data. Default texts are in
// display units, 10 standing for a signal of 1.0.
const PinRow kPins[GainModule::PIN_COUNT] = {
    {"in", DR_IN, DT_AUDIO, "0"},
    {"gain", DR_IN, DT_AUDIO, "5"},
    {"out", DR_OUT, DT_AUDIO},
};

// The catalogue, one entry per module type, which the two exports read.
const ModuleTypeEntry kCatalogue[] = {
    {"Gain", "se Gain example", "Gain\nthe template module: out = in * gain\n", &MakeGain},
};

} // namespace

SE_MODULE_EXPORTS(kCatalogue);

GainModule::GainModule(HostCallback callback, void* host_handle)
    : SEModule_base(callback, host_handle) {}

bool GainModule::DescribePin(int32_t index, SEPinProperties* properties) {
    return DescribePinRow(kPins, {&m_in, &m_gain, &m_out}, index, properties);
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
