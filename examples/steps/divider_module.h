// "Divider": a clock divider whose division timed messages change, sample
// exactly, at their time stamps.
//
// Pins: "clock" (audio in); "division" (16-bit storage in: the division at
// open, which the host writes into the variable); "edges" (32-bit storage
// out: edges since open or the last change); "out" (audio out, repeating:
// every pin from here on is one more output, output j dividing by division
// * (j + 1)). The repeated outputs are described without a variable, so each
// pin asks the host for its own buffer.
#pragma once

#include "semodule_base.h"
#include "steps_core.h"

class DividerModule : public SEModule_base {
public:
    DividerModule(HostCallback callback, void* host_handle);

    void Open() override;
    bool DescribePin(int32_t index, SEPinProperties* properties) override;
    // value1: the new division from this time stamp on; the edge count
    // starts again, so every output is +1 from here.
    void OnTimedMessage(uint32_t clock, int32_t value1, int16_t value2) override;

    void DividerProcess(int32_t buffer_offset, int32_t sample_frames);

    enum Pin : int32_t { PIN_CLOCK, PIN_DIVISION, PIN_EDGES, PIN_OUT, DESCRIPTION_COUNT };

private:
    float* m_clock = nullptr;
    int16_t m_division = 2;
    uint32_t m_edges = 0;
    steps::DividerState m_state;
};
