// libFuzzer target: the resonator's signal routine against its literal
// transcription (reference/literal_resonator.h), which must give the same bits.
//
// The routine is optimised in ways the transcription is not: each check
// sample's decision is made one stretch early (and at the check itself when
// "out" overlaps a control at a shift), the limiter has a fast test, the
// power of two is the library's own. Each input becomes a session of one
// instance: sample rates (ordinary and absurd), opens and re-opens, process
// calls of any length (0 and negative included) at any buffer offset, with
// signals of every kind (NaN, +-inf, subnormals, values far beyond +-2,
// controls held for runs of samples and moving on every one), and "out"
// placed in a buffer of its own or over any input, at its start or shifted
// either way. Both sides work on their own copy of the same memory, so the
// whole of it, inputs overwritten through "out" included, must end equal bit
// for bit after every call, and so must the state (a NaN matches any NaN:
// see literal::Same).
//
// Built with the framework (the 32-bit builds) the routine is reached as a
// host reaches it: makeModule, pin variables, the binding's process entry,
// which is the framework's empty routine until the first open switches it to
// the resonator's, and must then stay put. Built as the core alone
// (SE_CORE_ONLY, any target, x86-64 included: the core has no host types)
// it calls resonator::Reset and resonator::Run directly.
#include "float_bits.h"
#include "fuzz_require.h"
#include "literal_resonator.h"
#include "resonator_core.h"

#if !defined(SE_CORE_ONLY)
#include "module.h"
#include "semodule_base.h"
#endif

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#if !defined(SE_CORE_ONLY)
SE_EXPORT SEModuleBinding* SE_CALL makeModule(int32_t index, int32_t kind, HostCallback callback,
                                              void* host_handle);
#endif

namespace {

constexpr const char* kInvariantKind = "routine and literal reference differ";

// Memory: four regions of kRegion samples ("in", "k", "disp" and "out"'s
// own), with kPad samples before and after so that "out" can sit over an
// input shifted by up to kPad either way.
constexpr int32_t kPins = 4;
constexpr int32_t kIn = 0, kK = 1, kDisp = 2, kOut = 3;
constexpr int32_t kRegion = 640;
constexpr int32_t kPad = 40;
constexpr int32_t kArena = kPad + kPins * kRegion + kPad;
constexpr int32_t kMaxFrames = 600; // offset + frames stays within a region

// ---------------------------------------------------------------- the routine

#if defined(SE_CORE_ONLY)

// The core: Reset at open, Run for a process call; nothing runs before the
// first open, as nothing but the empty routine would.
class Subject {
public:
    void SetRate(float rate) { m_rate = rate; }
    void Open() {
        resonator::Reset(m_state, m_rate);
        m_open = true;
    }
    void Process(float* const pins[kPins], int32_t offset, int32_t frames) {
        if (m_open)
            resonator::Run(m_state, pins[kIn] + offset, pins[kK] + offset, pins[kDisp] + offset,
                           pins[kOut] + offset, frames);
    }
    const ResonatorState& State() const { return m_state; }
    bool Ok() const { return true; }

private:
    float m_rate = 44100.0f;
    bool m_open = false;
    ResonatorState m_state{};
};

#else

// One instance, hosted: the process entry is the one the host was last told
// of (at makeModule, then through HOST_PROCESS_ROUTINE_CHANGED).
class Subject {
public:
    Subject() {
        m_binding = makeModule(0, 1, &Callback, this);
        if (m_binding == nullptr)
            return;
        m_entry = m_binding->process;
        m_empty = m_entry;
        for (int32_t pin = 0; pin < kPins; ++pin) {
            SEPinProperties p{};
            REQUIRE(m_binding->dispatch(m_binding, OP_GET_PIN_PROPERTIES, pin, 0, &p, 0.0f) != 0);
            m_variable[pin] = static_cast<float**>(p.variable);
        }
    }
    ~Subject() {
        if (m_binding != nullptr)
            m_binding->dispatch(m_binding, OP_CLOSE, 0, 0, nullptr, 0.0f);
    }
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    bool Ok() const { return m_binding != nullptr; }
    void SetRate(float rate) {
        m_binding->dispatch(m_binding, OP_SET_SAMPLE_RATE, 0, 0, nullptr, rate);
    }
    void Open() {
        const int changes = m_changes;
        m_binding->dispatch(m_binding, OP_OPEN, 0, 0, nullptr, 0.0f);
        // The first open switches from the empty routine to the resonator's,
        // telling the host once; later opens keep it and say nothing.
        REQUIRE(m_changes == changes + (m_opened ? 0 : 1));
        REQUIRE(m_entry != m_empty && m_entry == m_binding->process);
        m_opened = true;
    }
    void Process(float* const pins[kPins], int32_t offset, int32_t frames) {
        for (int32_t pin = 0; pin < kPins; ++pin)
            *m_variable[pin] = pins[pin];
        m_entry(m_binding->object, offset, frames);
    }
    const ResonatorState& State() const {
        return static_cast<const Module*>(static_cast<SEModule_base*>(m_binding->object))->State();
    }

private:
    static int32_t SE_CALL Callback(SEModuleBinding* binding, int32_t opcode, int32_t, int32_t,
                                    void*, float) {
        auto* self = static_cast<Subject*>(binding->host_handle);
        if (opcode == HOST_TOTAL_PIN_COUNT)
            return kPins;
        if (opcode == HOST_PROCESS_ROUTINE_CHANGED) {
            ++self->m_changes;
            self->m_entry = binding->process;
        }
        return 0;
    }

    SEModuleBinding* m_binding = nullptr;
    ProcessFn m_entry = nullptr;
    ProcessFn m_empty = nullptr;
    float** m_variable[kPins] = {};
    int m_changes = 0;
    bool m_opened = false;
};

#endif

// ---------------------------------------------------------------- the reference

class Reference {
public:
    void SetRate(float rate) { m_rate = rate; }
    void Open() {
        literal::Reset(m_state, m_rate);
        m_open = true;
    }
    void Process(float* const pins[kPins], int32_t offset, int32_t frames) {
        if (m_open)
            literal::Process(m_state, pins[kIn] + offset, pins[kK] + offset, pins[kDisp] + offset,
                             pins[kOut] + offset, frames);
    }
    bool IsOpen() const { return m_open; }
    const literal::Resonator& State() const { return m_state; }

private:
    float m_rate = 44100.0f;
    bool m_open = false;
    literal::Resonator m_state{};
};

// ---------------------------------------------------------------- decoding

float PickRate(FuzzedDataProvider& in) {
    static const float kRates[] = {44100.0f,  48000.0f, 96000.0f,  22050.0f, 192000.0f,
                                   8000.0f,   11025.0f, 44123.45f, 1.0f,     0.0f,
                                   -44100.0f, INFINITY, NAN,       1e-40f,   3e38f};
    if (in.ConsumeIntegralInRange(0, 3) != 0)
        return kRates[in.ConsumeIntegralInRange<size_t>(0, sizeof kRates / sizeof *kRates - 1)];
    return FromBits(in.ConsumeIntegral<uint32_t>());
}

// A value for any input: the musical ranges, the edges the arithmetic has
// (stiffness overflow near k = 7.3, f vanishing near k = -15.16, 2^y
// overflowing near 103.1, the power of two's own ranges), and any bits.
float PickValue(FuzzedDataProvider& in) {
    static const float kSpecial[] = {
        0.0f,     -0.0f,         0.5f,   0.4f,   1.0f,     -1.0f,    2.0f,   -2.0f,  2.5f,
        -3.0f,    1e6f,          -1e30f, 0.999f, 1.01f,    7.29f,    7.31f,  103.1f, 103.2f,
        -15.16f,  -15.2f,        12.61f, 12.64f, 13.6f,    -11.19f,  1e-30f, 1e-40f, -1e-45f,
        1.2e-38f, 3.4028235e38f, NAN,    -NAN,   INFINITY, -INFINITY};
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
        return static_cast<float>(in.ConsumeIntegralInRange(-2000, 2000)) / 1000.0f;
    case 1:
        return static_cast<float>(in.ConsumeIntegralInRange(-1600, 1400)) / 100.0f;
    case 2:
        return kSpecial[in.ConsumeIntegralInRange<size_t>(0,
                                                          sizeof kSpecial / sizeof *kSpecial - 1)];
    case 3:
        return in.ConsumeFloatingPoint<float>();
    default:
        return FromBits(in.ConsumeIntegral<uint32_t>());
    }
}

// Fills `n` samples of one input, in both copies alike: held (a control run),
// a ramp, every sample its own, or left as it is (earlier outputs included).
void Fill(FuzzedDataProvider& in, float* a, float* b, int32_t n) {
    const int kind = in.ConsumeIntegralInRange(0, 4);
    if (kind == 4)
        return;
    const float first = PickValue(in);
    const float last = kind == 1 ? PickValue(in) : first;
    for (int32_t i = 0; i < n; ++i) {
        float v = first;
        if (kind == 1)
            v = first + (last - first) * (static_cast<float>(i) / static_cast<float>(n));
        else if (kind >= 2 && in.remaining_bytes() > 0)
            v = PickValue(in);
        a[i] = v;
        b[i] = v;
    }
}

struct Session {
    std::vector<float> mine = std::vector<float>(kArena);
    std::vector<float> theirs = std::vector<float>(kArena);

    static int32_t Start(int32_t pin) { return kPad + pin * kRegion; }

    void Compare(const Subject& subject, const Reference& reference) const {
        for (int32_t i = 0; i < kArena; ++i)
            if (!literal::Same(mine[i], theirs[i])) {
                std::fprintf(stderr,
                             "sample %d of the memory (region %d, position %d): "
                             "routine %08x, reference %08x\n",
                             i, (i - kPad) / kRegion, (i - kPad) % kRegion, Bits(mine[i]),
                             Bits(theirs[i]));
                fuzz::Violated(kInvariantKind, "the same memory after the call", __LINE__);
            }
        if (!reference.IsOpen())
            return;
        const ResonatorState& s = subject.State();
        const literal::Resonator& r = reference.State();
        REQUIRE(literal::Same(s.m_rate_ratio, r.rate_ratio));
        REQUIRE(literal::Same(s.m_stiffness, r.stiffness));
        REQUIRE(literal::Same(s.m_damping, r.damping));
        REQUIRE(literal::Same(s.m_position, r.position));
        REQUIRE(literal::Same(s.m_velocity, r.velocity));
        REQUIRE(literal::Same(s.m_last_k, r.last_k));
        REQUIRE(literal::Same(s.m_last_disp, r.last_disp));
        REQUIRE(s.m_countdown == r.countdown);
    }
};

void Process(FuzzedDataProvider& in, Session& session, Subject& subject, Reference& reference) {
    // Where "out" goes: its own region, or over input 0..2 at a shift.
    const int32_t over = in.ConsumeIntegralInRange(0, 3);
    int32_t out_start = Session::Start(kOut);
    if (over < 3) {
        const int32_t shift = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange(-kPad, kPad);
        out_start = Session::Start(over) + shift;
    }
    int32_t frames;
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
        frames = in.ConsumeIntegralInRange(-3, 0);
        break;
    case 1:
        frames = 1;
        break;
    case 2:
    case 3:
        frames = in.ConsumeIntegralInRange(1, 40);
        break;
    default:
        frames = in.ConsumeIntegralInRange(1, kMaxFrames);
        break;
    }
    const int32_t offset = in.ConsumeIntegralInRange(0, kRegion - kMaxFrames);
    if (frames > 0)
        for (int32_t pin = 0; pin < 3; ++pin) {
            const int32_t at = Session::Start(pin) + offset;
            Fill(in, &session.mine[at], &session.theirs[at], frames);
        }
    float* mine[kPins];
    float* theirs[kPins];
    for (int32_t pin = 0; pin < kPins; ++pin) {
        const int32_t start = pin == kOut ? out_start : Session::Start(pin);
        mine[pin] = session.mine.data() + start;
        theirs[pin] = session.theirs.data() + start;
    }
    subject.Process(mine, offset, frames);
    reference.Process(theirs, offset, frames);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Subject subject;
    if (!subject.Ok())
        return 0;
    Reference reference;
    Session session;
    for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: {
            const float rate = PickRate(in);
            subject.SetRate(rate);
            reference.SetRate(rate);
            break;
        }
        case 1:
            subject.Open();
            reference.Open();
            break;
        default:
            Process(in, session, subject, reference);
            break;
        }
        session.Compare(subject, reference);
    }
    return 0;
}
