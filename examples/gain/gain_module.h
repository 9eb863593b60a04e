// "Gain": audio "in" times the control "gain" on "out". The template module
// type: three pins, a signal routine installed at open, nothing else.
#pragma once

#include "semodule_base.h"

class GainModule : public SEModule_base {
public:
    GainModule(HostCallback callback, void* host_handle);

    void Open() override;
    bool DescribePin(int32_t index, SEPinProperties* properties) override;

    // The signal routine: reads "in" and "gain", writes every sample of "out".
    void GainProcess(int32_t buffer_offset, int32_t sample_frames);

    enum Pin : int32_t { PIN_IN, PIN_GAIN, PIN_OUT, PIN_COUNT };

private:
    // Written by the host through the addresses DescribePin reports; each
    // holds the first sample of that pin's buffer.
    float* m_in = nullptr;
    float* m_gain = nullptr;
    float* m_out = nullptr;
};
