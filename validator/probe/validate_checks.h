// What the check groups share: how a check's problems become one result,
// and the few facts of the host contract several of them test.
#pragma once

#include "validate_probe.h"

#include <cstdint>
#include <string>
#include <vector>

namespace validate {

// Passes `check` with `pass_reason` when `problems` is empty; otherwise fails
// it with the first problem and how many more there are.
void Report(Reporter& r, const std::string& check, const std::vector<std::string>& problems,
            const std::string& pass_reason);

// "1, 3, 22", or "none".
std::string OpcodeList(const std::vector<int32_t>& opcodes);

// The samples a pin buffer holds for blocks of up to `max_block`, guards included.
int32_t Capacity(int32_t max_block);

// The sample rates from which to which a module must give finite output at
// its defaults: the first and last of the Processing group's rates, and the
// rates at which the fuzzer holds a non-finite output at the defaults to be
// a finding rather than a note.
constexpr double kLowestCheckedRate = 8000;
constexpr double kHighestCheckedRate = 192000;

// Host calls that may come from inside the event entry.
bool EventOpcode(int32_t op);

// Every unnamed opcode up to 15, and a few far beyond: opcodes without an
// action, which a module answers with 0. The forbidden ones are left out: a
// host must never send them.
std::vector<int32_t> UnnamedOpcodes();

// Event types a module must ignore: neither a pin status, a timed message nor
// a routine to run.
std::vector<int32_t> UnknownEventTypes();

// The host floating-point states the Environment group renders in, by name
// (host_fp_state.h).
std::vector<std::string> EnvironmentStateNames();

// Bytes the allocator has handed out and not had back, or -1 where unknown.
int64_t HeapInUse();
// Resident (Linux) or committed private (Windows) memory of the process, in
// bytes, or -1 where unknown.
int64_t ProcessMemory();

} // namespace validate
