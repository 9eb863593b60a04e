// MyModule: audio "in" times the parameter "level" on "out".
//
// A whole module library in one file: the module type, its pin table, its
// catalogue and the library's two exports. Rename MyModule, change the pins
// and the signal path (my_module_core.h), and give the catalogue your
// module's texts. The framework does the rest (se_sdk2: dispatch, pins,
// events, the floating-point state).
#include "module_exports.h"
#include "my_module_core.h"
#include "pin_rows.h"
#include "semodule_base.h"

#include <new>

namespace {

class MyModule : public SEModule_base {
public:
    // One entry per pin description, in the order of kPins below.
    enum Pin : int32_t { PIN_IN, PIN_LEVEL, PIN_OUT, PIN_COUNT };

    MyModule(HostCallback callback, void* host_handle) : SEModule_base(callback, host_handle) {}

    // The host and the framework ask for each pin's description: row `index`
    // of kPins, bound to its variable (one address per row, in row order).
    bool DescribePin(int32_t index, SEPinProperties* properties) override;

    // At open: the signal routine installed, and "out" announced as running.
    void Open() override {
        SEModule_base::Open();
        SetProcessRoutine(MakeRoutine<MyModule, &MyModule::Process>());
        if (SEPin* out = GetPin(PIN_OUT))
            out->TransmitStatus(SampleClock(), PIN_STATUS_RUN);
    }

    // The signal routine: called for each stretch of a block; writes every
    // sample of "out" from buffer_offset on. Allocates, locks and calls nothing.
    void Process(int32_t buffer_offset, int32_t sample_frames) {
        if (sample_frames <= 0)
            return;
        my_module::Run(m_in + buffer_offset, m_level + buffer_offset, m_out + buffer_offset,
                       sample_frames);
    }

private:
    // Written by the host through the addresses DescribePin reports: the
    // first sample of each pin's buffer.
    float* m_in = nullptr;
    float* m_level = nullptr;
    float* m_out = nullptr;
};

// The pin table: name, direction, data type, default text (in display units:
// 10 stands for a signal of 1.0). "level" is the parameter: a control input,
// a sample stream like the audio, 10 (a gain of 1) unless the user sets it.
const PinRow kPins[MyModule::PIN_COUNT] = {
    {"in", DR_IN, DT_AUDIO, "0"},
    {"level", DR_IN, DT_AUDIO, "10"},
    {"out", DR_OUT, DT_AUDIO},
};

bool MyModule::DescribePin(int32_t index, SEPinProperties* properties) {
    return DescribePinRow(kPins, {&m_in, &m_level, &m_out}, index, properties);
}

SEModuleBinding* MakeMyModule(HostCallback callback, void* host_handle) {
    MyModule* module = new (std::nothrow) MyModule(callback, host_handle);
    return module ? module->Binding() : nullptr;
}

// The catalogue: one entry per module type of the library, in the order the
// host numbers them. The name is shown to the user; the id must stay the
// same across versions (patches refer to it), so make it yours and unique;
// the about text is free.
const ModuleTypeEntry kCatalogue[] = {
    {"MyModule", "my MyModule", "MyModule\nout = in * level\n", &MakeMyModule},
};

} // namespace

// The library's two exports over the catalogue. Once per library.
SE_MODULE_EXPORTS(kCatalogue);
