// libFuzzer target: plays a host against the library, in process.
//
// The input is decoded into a sequence of host actions (make and close
// instances, several at once; sample rate and block size of any value; pin
// queries with any index and record contents; open; process with any offset
// and frame count inside the host's buffers; events of any type with matching
// or mismatching clocks; opcodes of any value; host answers of any pin count
// and clock). Everything a host may send, and everything just outside that the
// library promises to survive, is generated; what the host must never send (a
// run-routine event pointing anywhere, a null pin record, buffers shorter than
// the block, a second close) is not.
//
// After every action the invariants below are checked; a violation traps, so
// libFuzzer records the input. The sanitizers catch the rest, and
// LeakSanitizer checks that closing every instance releases everything.
#include "diagnostics.h"
#include "float_bits.h"
#include "fuzz_require.h"
#include "module_properties.h"
#include "semodule_base.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

SE_EXPORT int32_t SE_CALL getModuleProperties(int32_t index, ModuleProperties* props);
SE_EXPORT SEModuleBinding* SE_CALL makeModule(int32_t index, int32_t kind, HostCallback callback,
                                              void* host_handle);

namespace {

constexpr const char* kInvariantKind = "host invariant broken";

constexpr int kSlots = 4;
constexpr int kPins = 4;
constexpr int kIn = 0, kK = 1, kDisp = 2, kOut = 3;
constexpr uint32_t kSentinel = 0x7FC0DEADu; // a quiet NaN no computation produces
constexpr float kMinCheckedRate = 22050.0f;
constexpr float kMaxCheckedRate = 1000000.0f;
constexpr float kMaxCheckedK = 7.0f;
constexpr float kAnchorRange = 2.0f;

// The state a host keeps for one instance.
struct Instance {
    SEModuleBinding* binding = nullptr;
    SEModuleBinding as_made; // the record right after makeModule
    bool has_callback = false;
    // Host answers.
    int32_t pin_count = 4;
    uint32_t clock = 0;
    int32_t pin_buffer = 0;
    // Pin variables, as the pin descriptions reported them.
    float** variable[kPins] = {};
    // The host's sample buffers: one heap block each, exactly as long as the
    // host says, so the address sanitizer sees any access past either end.
    std::vector<float> buffer[kPins];
    // What the host knows about the instance's history.
    bool opened = false;
    ProcessFn routine = nullptr; // the process entry after the first open
    float rate = 44100.0f;       // last rate sent
    float rate_at_open = 0.0f;   // the rate in effect at the last open
    // Since the last open: any non-finite input sample, any "k" sample at or
    // above 7, any "in" sample beyond the limiter's range.
    bool non_finite = false;
    bool k_high = false;
    bool anchor_far = false;
};

Instance g_slots[kSlots];
// Set while the host is inside an entry from which the library may call back.
Instance* g_may_call_host = nullptr;
int g_routine_runs = 0;
void* g_routine_object = nullptr;

void QuietSink(const char*, const char*, int) {}

int32_t SE_CALL HostEntry(SEModuleBinding* binding, int32_t opcode, int32_t, int32_t, void*,
                          float opt) {
    REQUIRE(binding != nullptr);
    auto* inst = static_cast<Instance*>(binding->host_handle);
    // An instance calls back only from inside open or an event, only on its
    // own behalf, and always names its binding.
    REQUIRE(inst == g_may_call_host);
    REQUIRE(inst->binding == binding);
    REQUIRE(Bits(opt) == 0);
    switch (opcode) {
    case HOST_TOTAL_PIN_COUNT:
        return inst->pin_count;
    case HOST_SAMPLE_CLOCK:
        return static_cast<int32_t>(inst->clock);
    case HOST_PIN_BUFFER:
        return inst->pin_buffer;
    default:
        return 0;
    }
}

// A routine of the host's choosing that a run-routine event names.
void SE_CALL RunRoutine(void* object) {
    ++g_routine_runs;
    g_routine_object = object;
}

int32_t Dispatch(Instance& inst, int32_t opcode, int32_t index, int32_t value, void* ptr,
                 float opt) {
    g_may_call_host = &inst;
    const int32_t result = inst.binding->dispatch(inst.binding, opcode, index, value, ptr, opt);
    g_may_call_host = nullptr;
    return result;
}

// ---------------------------------------------------------------- decoding

int32_t PickPinCount(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
    case 1:
    case 2:
        return 4;
    case 3:
        return in.ConsumeIntegralInRange<int32_t>(-3, 12);
    case 4:
        return in.ConsumeIntegralInRange<int32_t>(13, 5000);
    case 5: {
        // Counts whose table cannot be held: its size in bytes overflows 32
        // bits (the first three), or the allocator refuses the request.
        static const int32_t kHuge[] = {INT32_MAX, 0x10000000, 153391690, 153391689};
        return kHuge[in.ConsumeIntegralInRange<size_t>(0, 3)];
    }
    default: {
        // Any value that is not a large positive count: zero and negatives of
        // every size (large positive ones are the cases above).
        const int32_t v = in.ConsumeIntegral<int32_t>();
        return v > 5000 ? -v : v;
    }
    }
}

float PickRate(FuzzedDataProvider& in) {
    static const float kRates[] = {44100.0f,  48000.0f, 96000.0f, 22050.0f,  1000000.0f,
                                   8000.0f,   0.0f,     -0.0f,    -44100.0f, INFINITY,
                                   -INFINITY, NAN,      1e-40f,   3e38f,     22049.998f};
    if (in.ConsumeBool())
        return kRates[in.ConsumeIntegralInRange<size_t>(0, sizeof kRates / sizeof *kRates - 1)];
    return FromBits(in.ConsumeIntegral<uint32_t>());
}

// One input sample: mostly ordinary signal values, sometimes any bit pattern.
float PickSample(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return static_cast<float>(in.ConsumeIntegralInRange(-2000, 2000)) / 1000.0f;
    case 1:
        return static_cast<float>(in.ConsumeIntegralInRange(-100, 1000)) / 100.0f;
    case 2: {
        static const float kSpecial[] = {0.0f,     -0.0f,     1.0f,   -1.0f,   2.0f,
                                         -2.0f,    0.5f,      7.0f,   6.99f,   NAN,
                                         INFINITY, -INFINITY, 1e-30f, 3.4e38f, 1.5e-45f};
        return kSpecial[in.ConsumeIntegralInRange<size_t>(0,
                                                          sizeof kSpecial / sizeof *kSpecial - 1)];
    }
    default:
        return FromBits(in.ConsumeIntegral<uint32_t>());
    }
}

// Fills samples [from, to) of one input buffer: a constant, a ramp, or a
// sample-by-sample pattern taken from the input.
void FillInput(FuzzedDataProvider& in, std::vector<float>& buffer, int32_t from, int32_t to) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: {
        const float v = PickSample(in);
        for (int32_t i = from; i < to; ++i)
            buffer[i] = v;
        break;
    }
    case 1: {
        const float a = PickSample(in), b = PickSample(in);
        const int32_t n = to - from;
        for (int32_t i = from; i < to; ++i)
            buffer[i] = a + (b - a) * static_cast<float>(i - from) / static_cast<float>(n);
        break;
    }
    default: {
        // A short pattern repeated over the block.
        float pattern[16];
        const int32_t len = in.ConsumeIntegralInRange(1, 16);
        for (int32_t p = 0; p < len; ++p)
            pattern[p] = PickSample(in);
        for (int32_t i = from; i < to; ++i)
            buffer[i] = pattern[(i - from) % len];
        break;
    }
    }
}

// ---------------------------------------------------------------- checks

// Every field of the binding but the process entry keeps its value from
// construction; the process entry is the empty routine until the first open
// and the resonator's routine from then on.
void CheckBinding(const Instance& inst) {
    const SEModuleBinding& b = *inst.binding;
    const SEModuleBinding& m = inst.as_made;
    REQUIRE(b.magic == BINDING_MAGIC);
    REQUIRE(b.version == 1);
    REQUIRE(b.host_handle == m.host_handle);
    REQUIRE(b.object == m.object);
    REQUIRE(b.reserved1 == 0);
    REQUIRE(b.dispatch == m.dispatch);
    REQUIRE(b.event == m.event);
    for (uint32_t word : b.reserved2)
        REQUIRE(word == 0);
    REQUIRE(b.process == (inst.opened ? inst.routine : m.process));
}

void CheckAll() {
    for (const Instance& inst : g_slots)
        if (inst.binding != nullptr)
            CheckBinding(inst);
}

bool OutputMustBeBounded(const Instance& inst) {
    return inst.opened && !inst.non_finite && !inst.k_high && !inst.anchor_far &&
           inst.rate_at_open >= kMinCheckedRate && inst.rate_at_open <= kMaxCheckedRate;
}

// ---------------------------------------------------------------- actions

void Make(FuzzedDataProvider& in, Instance& inst) {
    int32_t index = 0, kind = 1;
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
        index = in.ConsumeIntegral<int32_t>();
        kind = in.ConsumeIntegral<int32_t>();
    }
    const bool with_callback = in.ConsumeIntegralInRange(0, 7) != 0;
    g_may_call_host = nullptr; // construction calls nothing
    SEModuleBinding* binding = makeModule(index, kind, with_callback ? &HostEntry : nullptr, &inst);
    if (index != 0 || kind != 1) {
        REQUIRE(binding == nullptr);
        return;
    }
    REQUIRE(binding != nullptr);
    inst = Instance();
    inst.binding = binding;
    inst.as_made = *binding;
    inst.has_callback = with_callback;
    REQUIRE(inst.as_made.host_handle == &inst);
    REQUIRE(inst.as_made.process != nullptr);
    inst.pin_count = PickPinCount(in);
    inst.clock = in.ConsumeIntegral<uint32_t>();
    inst.pin_buffer = in.ConsumeIntegral<int32_t>();
    const int32_t frames = in.ConsumeIntegralInRange(1, 700);
    for (std::vector<float>& b : inst.buffer)
        b.assign(static_cast<size_t>(frames), 0.0f);
    // Learn the pin variables as a host does: from the descriptions.
    for (int32_t pin = 0; pin < kPins; ++pin) {
        SEPinProperties p;
        std::memset(&p, 0, sizeof p);
        REQUIRE(Dispatch(inst, OP_GET_PIN_PROPERTIES, pin, 0, &p, 0.0f) == 1);
        REQUIRE(p.variable != nullptr);
        REQUIRE(p.data_type == DT_AUDIO);
        inst.variable[pin] = static_cast<float**>(p.variable);
    }
}

void Close(Instance& inst) {
    REQUIRE(Dispatch(inst, OP_CLOSE, 0, 0, nullptr, 0.0f) == 1);
    inst = Instance();
}

void Open(Instance& inst) {
    REQUIRE(Dispatch(inst, OP_OPEN, 0, 0, nullptr, 0.0f) == 0);
    if (!inst.opened) {
        inst.opened = true;
        inst.routine = inst.binding->process;
        REQUIRE(inst.routine != inst.as_made.process);
    }
    inst.rate_at_open = inst.rate;
    inst.non_finite = inst.k_high = inst.anchor_far = false;
}

void PinQuery(FuzzedDataProvider& in, Instance& inst) {
    int32_t index;
    if (in.ConsumeBool())
        index = in.ConsumeIntegralInRange(-2, 6);
    else
        index = in.ConsumeIntegral<int32_t>();
    SEPinProperties record;
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(sizeof record);
    std::memset(&record, 0, sizeof record);
    if (!bytes.empty())
        std::memcpy(&record, bytes.data(), bytes.size());
    const SEPinProperties before = record;
    const int32_t value = in.ConsumeIntegral<int32_t>();
    const float opt = FromBits(in.ConsumeIntegral<uint32_t>());
    const int32_t result = Dispatch(inst, OP_GET_PIN_PROPERTIES, index, value, &record, opt);
    if (index < 0 || index >= kPins) {
        REQUIRE(result == 0);
        REQUIRE(std::memcmp(&record, &before, sizeof record) == 0);
    } else {
        REQUIRE(result == 1);
        REQUIRE(record.flags == before.flags);
        REQUIRE(record.reserved == before.reserved);
        REQUIRE(record.variable == inst.variable[index]);
    }
}

void Process(FuzzedDataProvider& in, Instance& inst) {
    const int32_t capacity = static_cast<int32_t>(inst.buffer[0].size());
    int32_t offset, frames;
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
        // No samples: any offset at all.
        frames = in.ConsumeIntegralInRange<int32_t>(INT32_MIN, 0);
        offset = in.ConsumeIntegral<int32_t>();
    } else {
        offset = in.ConsumeIntegralInRange<int32_t>(0, capacity - 1);
        frames = in.ConsumeIntegralInRange<int32_t>(0, capacity - offset);
    }
    const int32_t from = frames > 0 ? offset : 0;
    const int32_t to = frames > 0 ? offset + frames : 0;

    // The output may share its buffer with one of the inputs.
    const int alias = in.ConsumeIntegralInRange(0, 7) == 0 ? in.ConsumeIntegralInRange(0, 2) : -1;
    for (int pin = kIn; pin <= kDisp; ++pin)
        FillInput(in, inst.buffer[pin], 0, capacity);
    std::vector<float>& out = alias >= 0 ? inst.buffer[alias] : inst.buffer[kOut];
    if (alias < 0)
        for (float& s : out)
            s = FromBits(kSentinel);
    std::vector<float> before[kPins];
    for (int pin = 0; pin < kPins; ++pin)
        before[pin] = inst.buffer[pin];

    for (int pin = 0; pin < kPins; ++pin)
        *inst.variable[pin] = pin == kOut ? out.data() : inst.buffer[pin].data();
    inst.binding->process(inst.binding->object, offset, frames);
    if (frames > 0)
        inst.clock += static_cast<uint32_t>(frames);

    const bool writes = inst.opened && frames > 0;
    if (writes) {
        for (int32_t i = from; i < to; ++i) {
            const float a = before[kIn][i], k = before[kK][i], d = before[kDisp][i];
            if (!std::isfinite(a) || !std::isfinite(k) || !std::isfinite(d))
                inst.non_finite = true;
            if (k >= kMaxCheckedK)
                inst.k_high = true;
            if (std::fabs(a) > kAnchorRange)
                inst.anchor_far = true;
        }
    }
    // Nothing but the block's samples of the output changes; the inputs keep
    // every sample (a shared buffer keeps every sample outside the block).
    for (int pin = 0; pin < kPins; ++pin) {
        const std::vector<float>& now = inst.buffer[pin];
        const bool is_out = (alias >= 0 && pin == alias) || (alias < 0 && pin == kOut);
        for (int32_t i = 0; i < capacity; ++i) {
            if (is_out && writes && i >= from && i < to)
                continue;
            REQUIRE(Bits(now[i]) == Bits(before[pin][i]));
        }
    }
    if (writes && OutputMustBeBounded(inst)) {
        for (int32_t i = from; i < to; ++i)
            REQUIRE(std::isfinite(out[i]) && out[i] >= -2.0f && out[i] <= 2.0f);
    }
}

void Event(FuzzedDataProvider& in, Instance& inst) {
    ModuleEvent e;
    static const int32_t kTypes[] = {
        EVENT_PIN_STATUS, EVENT_TIMED_MESSAGE, EVENT_RUN_ROUTINE, 1, 6, 22, -1};
    const size_t pick = in.ConsumeIntegralInRange<size_t>(0, 7);
    e.type = pick < 7 ? kTypes[pick] : in.ConsumeIntegral<int32_t>();
    e.time_stamp =
        in.ConsumeIntegralInRange(0, 7) == 0 ? in.ConsumeIntegral<uint32_t>() : inst.clock;
    e.value1 = in.ConsumeBool() ? in.ConsumeIntegralInRange(-1, 3) : in.ConsumeIntegral<int32_t>();
    e.value2 = in.ConsumeIntegral<int32_t>();
    if (e.type == EVENT_RUN_ROUTINE) {
        // The payload of this type must name a routine; the host names its own.
        e.payload = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&RunRoutine));
    } else if (in.ConsumeBool()) {
        e.payload = static_cast<uint32_t>(in.ConsumeIntegralInRange(-2, 8));
    } else {
        e.payload = in.ConsumeIntegral<uint32_t>();
    }
    const ModuleEvent sent = e;
    const int runs = g_routine_runs;
    g_may_call_host = &inst;
    inst.binding->event(inst.binding->object, &e);
    g_may_call_host = nullptr;
    REQUIRE(std::memcmp(&e, &sent, sizeof e) == 0);
    if (e.type == EVENT_RUN_ROUTINE) {
        REQUIRE(g_routine_runs == runs + 1);
        REQUIRE(g_routine_object == inst.binding->object);
    } else {
        REQUIRE(g_routine_runs == runs);
    }
}

void OtherOpcode(FuzzedDataProvider& in, Instance& inst) {
    int32_t opcode;
    if (in.ConsumeBool())
        opcode = in.ConsumeIntegralInRange(0, 15);
    else
        opcode = in.ConsumeIntegral<int32_t>();
    if (opcode == OP_OPEN) {
        Open(inst);
        return;
    }
    if (opcode == OP_CLOSE) {
        Close(inst);
        return;
    }
    if (opcode == OP_GET_PIN_PROPERTIES) {
        PinQuery(in, inst);
        return;
    }
    const int32_t index = in.ConsumeIntegral<int32_t>();
    const int32_t value = in.ConsumeIntegral<int32_t>();
    // Opcodes other than the pin query take no record; the pointer operand is
    // passed through untouched.
    void* ptr = reinterpret_cast<void*>(static_cast<uintptr_t>(in.ConsumeIntegral<uint32_t>()));
    const float opt =
        opcode == OP_SET_SAMPLE_RATE ? PickRate(in) : FromBits(in.ConsumeIntegral<uint32_t>());
    const int32_t result = Dispatch(inst, opcode, index, value, ptr, opt);
    switch (opcode) {
    case OP_SET_SAMPLE_RATE:
        inst.rate = opt;
        REQUIRE(result == 0);
        break;
    case OP_GET_ROUTINE_DESCRIPTOR: {
        const auto* d = reinterpret_cast<const RoutineDescriptor*>(
            static_cast<uintptr_t>(static_cast<uint32_t>(result)));
        REQUIRE(d != nullptr);
        REQUIRE(d->one == 1 && d->routine_size == sizeof(ProcessRoutine) && d->zero == 0);
        REQUIRE(d->routine != nullptr && d->routine->entry == inst.binding->process);
        REQUIRE(d->routine->adjust1 == 0 && d->routine->adjust2 == 0);
        break;
    }
    default:
        REQUIRE(result == 0);
        break;
    }
}

void SetRate(FuzzedDataProvider& in, Instance& inst) {
    const float rate = PickRate(in);
    const int32_t value = in.ConsumeIntegral<int32_t>();
    REQUIRE(Dispatch(inst, OP_SET_SAMPLE_RATE, 0, value, nullptr, rate) == 0);
    inst.rate = rate;
}

void SetBlockSize(FuzzedDataProvider& in, Instance& inst) {
    const int32_t size =
        in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 4096) : in.ConsumeIntegral<int32_t>();
    const float opt = FromBits(in.ConsumeIntegral<uint32_t>());
    REQUIRE(Dispatch(inst, OP_SET_BLOCK_SIZE, 0, size, nullptr, opt) == 0);
}

void SetHostAnswers(FuzzedDataProvider& in, Instance& inst) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        inst.pin_count = PickPinCount(in);
        break;
    case 1:
        inst.clock = in.ConsumeIntegral<uint32_t>();
        break;
    default:
        inst.pin_buffer = in.ConsumeIntegral<int32_t>();
        break;
    }
}

void Catalogue(FuzzedDataProvider& in) {
    const int32_t index =
        in.ConsumeBool() ? in.ConsumeIntegralInRange(-1, 2) : in.ConsumeIntegral<int32_t>();
    ModuleProperties props;
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(sizeof props);
    std::memset(&props, 0, sizeof props);
    if (!bytes.empty())
        std::memcpy(&props, bytes.data(), bytes.size());
    const ModuleProperties before = props;
    const int32_t result = getModuleProperties(index, &props);
    REQUIRE(props.interface_version == SE_INTERFACE_VERSION);
    REQUIRE(std::memcmp(props.host_words, before.host_words, sizeof props.host_words) == 0);
    if (index == 0) {
        REQUIRE(result == 1);
        REQUIRE(props.name != nullptr && std::strcmp(props.name, "Velm") == 0);
    } else {
        REQUIRE(result == 0);
        REQUIRE(std::memcmp(&props, &before, 20) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetDiagnosticSink(&QuietSink);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        const int action = in.ConsumeIntegralInRange(0, 10);
        Instance& inst = g_slots[in.ConsumeIntegralInRange(0, kSlots - 1)];
        if (action == 10) {
            Catalogue(in);
        } else if (inst.binding == nullptr) {
            // An empty slot: the only thing to do with it is to make an instance.
            Make(in, inst);
        } else {
            switch (action) {
            case 0:
                Close(inst);
                break;
            case 1:
                Open(inst);
                break;
            case 2:
            case 3:
                Process(in, inst);
                break;
            case 4:
                Event(in, inst);
                break;
            case 5:
                PinQuery(in, inst);
                break;
            case 6:
                OtherOpcode(in, inst);
                break;
            case 7:
                SetHostAnswers(in, inst);
                break;
            case 8:
                SetRate(in, inst);
                break;
            default:
                SetBlockSize(in, inst);
                break;
            }
        }
        CheckAll();
    }
    // The host closes every instance before it lets go; LeakSanitizer then
    // sees whether anything stayed behind.
    for (Instance& inst : g_slots)
        if (inst.binding != nullptr)
            Close(inst);
    return 0;
}
