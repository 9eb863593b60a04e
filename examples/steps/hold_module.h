// "Hold": a sample-and-hold whose period timed messages set at their time
// stamps, and which a host can also make take a sample at a time of its
// choosing, with a run-routine event.
//
// Pins: "in" (audio in); "panel" (for the user interface only: a 32-bit word
// the panel keeps with the patch; no pin, the signal side never sees it);
// "sample now" (32-bit storage out: the address of the routine that a host
// sends in a run-routine event, RunRoutineFn); "out" (audio out).
#pragma once

#include "semodule_base.h"
#include "steps_core.h"

class HoldModule : public SEModule_base {
public:
    HoldModule(HostCallback callback, void* host_handle);

    void Open() override;
    bool DescribePin(int32_t index, SEPinProperties* properties) override;
    // value1: samples between samples taken from this time stamp on (0 or
    // less: hold); the first is taken at the time stamp.
    void OnTimedMessage(uint32_t clock, int32_t value1, int16_t value2) override;

    void HoldProcess(int32_t buffer_offset, int32_t sample_frames);

    // The routine of "sample now": the next sample processed is taken.
    static void SE_CALL SampleNow(void* object);

    enum Description : int32_t {
        DESC_IN,
        DESC_PANEL,
        DESC_SAMPLE_NOW,
        DESC_OUT,
        DESCRIPTION_COUNT
    };
    // "panel" takes no pin, so "out" is pin 2.
    static constexpr int32_t kOutPin = 2;

private:
    float* m_in = nullptr;
    float* m_out = nullptr;
    uint32_t m_sample_now = 0; // the address of SampleNow, as the pin's 32-bit word
    steps::HoldState m_state;
};
