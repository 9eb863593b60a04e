// "Velm", the mass-spring resonator: the library's one module type.
//
// The anchor of a spring follows "in"; the mass's position is "out". "k" sets
// the stiffness on an exponential scale, "disp" the damping; both are sampled
// once every 13 samples. The framework does the rest (dispatch, pins, events).
#pragma once

#include "resonator_core.h"
#include "semodule_base.h"
#include "velm_description.h"

class Module : public SEModule_base {
public:
    Module(HostCallback callback, void* host_handle);
    ~Module() override;

    void OnPinStatusChange(SEPin* pin) override;
    void Open() override;
    bool DescribePin(int32_t index, SEPinProperties* properties) override;

    // The signal routine, installed at Open. Reads "in" on every sample and
    // "k"/"disp" on check samples, writes "out"; allocates, locks and calls nothing.
    void ResonatorProcess(int32_t buffer_offset, int32_t sample_frames);

    const ResonatorState& State() const { return m_state; }

private:
    // Written by the host through the addresses DescribePin reports; each
    // holds the first sample of that pin's buffer.
    float* m_in;
    float* m_k;
    float* m_disp;
    float* m_out;
    // Set at Open; unset until then, when nothing reads it.
    ResonatorState m_state;
};
