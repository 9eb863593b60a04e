#include "recording_host.h"

int32_t SE_CALL RecordingHost::Callback(SEModuleBinding* binding, int32_t opcode, int32_t index,
                                        int32_t value, void* ptr, float opt) {
    auto* host = static_cast<RecordingHost*>(binding->host_handle);
    host->calls.push_back(HostCall{binding, opcode, index, value, ptr, opt, binding->process});
    switch (opcode) {
    case HOST_TOTAL_PIN_COUNT:
        return host->pin_count;
    case HOST_SAMPLE_CLOCK:
        return static_cast<int32_t>(host->clock);
    case HOST_PIN_BUFFER:
        return host->pin_buffer(index);
    default:
        return 0;
    }
}

std::vector<int32_t> RecordingHost::Opcodes() const {
    std::vector<int32_t> opcodes;
    for (const HostCall& call : calls)
        opcodes.push_back(call.opcode);
    return opcodes;
}
