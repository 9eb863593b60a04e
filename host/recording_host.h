// A host callback that answers from settable values and records every call,
// for tests and the validator. The instance's host handle must be the
// RecordingHost's address; the callback finds it through the binding.
#pragma once

#include "host_callback.h"
#include "module_binding.h"

#include <functional>
#include <vector>

struct HostCall {
    SEModuleBinding* binding;
    int32_t opcode;
    int32_t index;
    int32_t value;
    void* ptr;
    float opt;
    // The binding's process entry at the moment of the call.
    ProcessFn process_at_call;
};

class RecordingHost {
public:
    int32_t pin_count = 4;
    uint32_t clock = 0;
    // Answer for HOST_PIN_BUFFER; by default the pin index plus 0x1000.
    std::function<int32_t(int32_t pin)> pin_buffer = [](int32_t pin) { return pin + 0x1000; };

    std::vector<HostCall> calls;

    // The callback to hand makeModule, with `this` as the host handle.
    static int32_t SE_CALL Callback(SEModuleBinding* binding, int32_t opcode, int32_t index,
                                    int32_t value, void* ptr, float opt);

    std::vector<int32_t> Opcodes() const;
    void Clear() { calls.clear(); }
};
