// The validator's own small host: one Instance drives one module instance
// through its binding, answers its callbacks, records them, and watches every
// call into the module for changes to the floating-point control state.
#pragma once

#include "validator.h"
#include "realtime_watch.h"
#include "reporter.h"

#include "dispatch_opcodes.h"
#include "float_bits.h"
#include "host_fp_state.h"
#include "host_limits.h"
#include "module_binding.h"
#include "module_event.h"
#include "library_loader.h"
#include "module_properties.h"
#include "pin_properties.h"
#include "pin_table.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace validate {

// Counters shared by every instance of one check group.
struct Tally {
    int count = 0;
    std::string first; // the first occurrence, described
    void Add(const std::string& what) {
        if (count++ == 0)
            first = what;
    }
    bool Any() const { return count > 0; }
    void Merge(const Tally& other) {
        if (other.count > 0 && count == 0)
            first = other.first;
        count += other.count;
    }
};

// Set by the fp-environment check (validate_fp_environment.cpp): the host
// floating-point state every call into the module starts in.
struct FpEnvironmentWatch {
    HostFpState state;
    Tally pending; // calls that left an x87 exception pending which the state unmasks
};
void BeforeModuleCall(FpEnvironmentWatch& watch);
void AfterModuleCall(FpEnvironmentWatch& watch, const char* what);

struct RealtimeCall;

struct Harness {
    ModuleLibrary* library = nullptr;
    // Set by the Realtime group: every process and event call is watched
    // for allocations, locks and system calls and counted here.
    RealtimeCall* realtime = nullptr;
    FpEnvironmentWatch* fp_watch = nullptr; // null: calls start in the validator's own state
    int32_t type = 0;
    uint32_t seed = 1;
    Reporter* reporter = nullptr;
    int64_t calls_checked = 0; // calls into the module watched for FP changes
    Tally fp_changes;          // calls after which the FP control state differed
    Tally stray_calls;         // host calls outside OP_OPEN and the event entry
    Tally unknown_bindings;    // host calls naming a binding the host never got
};

enum class Phase { Idle, Make, Open, Event, Process, Dispatch, Close };
const char* PhaseName(Phase phase);

struct Call {
    Phase phase;
    bool binding_ok; // first argument is the binding makeModule returned
    int32_t opcode;
    int32_t index;
    int32_t value;
    void* ptr;
    float opt;
    ProcessFn process_at_call; // the binding's process entry when the call came
};

struct PinInfo {
    int32_t description; // index of the description
    int32_t pin;         // the host's pin number, or -1 when the description gets no pin
    SEPinProperties props;
    bool Audio() const { return props.data_type == DT_AUDIO; }
    bool Input() const { return props.direction == 0; }
    std::string Name() const;
};

// Bit patterns the host fills its buffers with: a quiet NaN in the guard
// samples around each block, another in output samples not yet written.
constexpr uint32_t kGuardBits = 0x7FC0A5A5u;
constexpr uint32_t kUnwrittenBits = 0x7FC05A5Au;

// Samples before the first and after the last a module may touch.
constexpr int32_t kGuardBefore = 32;
constexpr int32_t kGuardAfter = 32;

class Instance {
public:
    explicit Instance(Harness& harness);
    ~Instance(); // closes the instance if it is still alive
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // makeModule for the harness's type with this host (or no callback).
    SEModuleBinding* Make(bool with_callback = true);
    // makeModule(index, kind) with this host's callback, for refusals.
    SEModuleBinding* MakeAs(int32_t index, int32_t kind);
    int32_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                     float opt = 0.0f);
    // Reads every pin description (zeroed record each) and numbers the pins
    // the way the framework does: descriptions meant for the user interface
    // alone get no pin. Sets the pin count the host reports.
    void Describe();
    // Gives every audio pin a buffer of `capacity` samples: through its
    // variable, or as the HOST_PIN_BUFFER answer. With `shared_input` >= 0
    // the first audio output shares that audio input's buffer (in place).
    void Wire(int32_t capacity, int32_t shared_input = -1);
    void Open();
    void Process(int32_t buffer_offset, int32_t frames); // advances the clock
    void Event(ModuleEvent* event);
    int32_t Close();
    // make, rate, block size, describe, wire, open. False when makeModule refused.
    bool Start(float rate, int32_t block_size, int32_t capacity, int32_t shared_input = -1);

    SEModuleBinding* binding = nullptr;
    ProcessFn process = nullptr; // the entry the host runs; re-read on HOST_PROCESS_ROUTINE_CHANGED
    uint32_t clock = 0;
    int32_t pin_count = 0;
    std::vector<PinInfo> descriptions;
    std::vector<int32_t> table; // description index of each pin (PinTable)
    std::vector<Call> calls;
    // Per audio pin (by position in `audio`): the buffer the module sees.
    std::vector<int32_t> audio; // indices into `descriptions`
    std::vector<std::vector<float>> storage;
    std::vector<float*> buffers;
    int32_t capacity = 0;
    int32_t shared_output = -1; // position in `audio` of the output sharing a buffer
    Phase phase = Phase::Idle;

    // Host callback for every Instance; finds the instance by its binding.
    static int32_t SE_CALL Callback(SEModuleBinding* binding, int32_t opcode, int32_t index,
                                    int32_t value, void* ptr, float opt);

    std::vector<int32_t> Opcodes(Phase only) const;

private:
    SEModuleBinding* DoMake(int32_t index, int32_t kind, bool with_callback);
    template <class F> void Guarded(const char* what, F&& call);
    int32_t Answer(SEModuleBinding* b, int32_t opcode, int32_t index, int32_t value, void* ptr,
                   float opt);

    Harness& m_harness;
    bool m_closed = false;
    bool m_with_callback = true;
};

// Output samples of a run, per entry of Instance::audio (inputs stay empty).
using Outputs = std::vector<std::vector<float>>;
using Signals = std::vector<std::vector<float>>;

// What the checks around each process call found, counted once per block.
struct BlockFindings {
    Tally unwritten; // output samples of the block left as the host filled them
    Tally guards;    // samples before buffer_offset or after the block changed
    Tally inputs;    // input samples of the block changed
    Tally finite;    // non-finite output for finite input
    Tally subnormal; // subnormal output
    int64_t blocks = 0;
};

Outputs EmptyOutputs(const Instance& inst, int32_t length);

// The samples of a processing run: three blocks of 4096 and one sample more,
// so every split has a short tail.
constexpr int32_t kRunLength = 3 * 4096 + 1;

// Processes samples [pos, pos + n) of `signals` through `inst`, the block
// placed at `offset` in every buffer: fills inputs and guards, pre-fills
// outputs with the unwritten mark, calls the process entry, checks every
// buffer and stores the block's output samples in `out`.
void ProcessBlock(Instance& inst, const Signals& signals, int32_t pos, int32_t n, int32_t offset,
                  Outputs& out, BlockFindings& f, const std::string& where);

// The first output sample where `a` and `b` differ bit for bit, described;
// empty when they are identical.
std::string FirstDifference(const std::vector<std::string>& names, const Outputs& a,
                            const Outputs& b);
// The names of an instance's audio pins, in the order of Instance::audio.
std::vector<std::string> AudioNames(const Instance& inst);

// Throws away what the module has printed so far in this group (for steps
// that provoke a module's diagnostics on purpose).
void DiscardCapturedOutput();

// The catalogue name of type `index`, or "type N".
std::string TypeName(ModuleLibrary& library, int32_t index);
// The number of entries in the catalogue (at most kMaxCatalogueEntries).
int32_t TypeCount(ModuleLibrary& library);

// Deterministic random numbers for one purpose of one check group.
std::mt19937 Rng(uint32_t seed, const char* purpose);

// Test signals for each audio input: its default value (read from the
// description's default text, where 10 stands for a signal of 1.0) with
// random steps of up to ±`step` at random places.
std::vector<std::vector<float>> InputSignals(const Instance& inst, int32_t length,
                                             std::mt19937& rng, double step = 0.05);

// After a group: a failure for every call that changed the FP control state
// and for every host call outside open and the event entry, unless the group
// already reported them itself.
void ReportCommon(Harness& h, const std::string& group, bool fp_reported, bool stray_reported);

} // namespace validate
