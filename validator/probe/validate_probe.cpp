#include "validate_probe.h"

#include "display_units.h"
#include "module_host.h"
#include "realtime_watch.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdlib>

namespace validate {

namespace {

// Every live Instance, so the shared callback can find the one a binding
// belongs to; and the one inside makeModule, whose binding is not known yet.
std::vector<Instance*> g_live;
Instance* g_making = nullptr;

} // namespace

const char* PhaseName(Phase phase) {
    switch (phase) {
    case Phase::Idle:
        return "no call";
    case Phase::Make:
        return "makeModule";
    case Phase::Open:
        return "OP_OPEN";
    case Phase::Event:
        return "the event entry";
    case Phase::Process:
        return "the process entry";
    case Phase::Dispatch:
        return "a dispatcher call";
    case Phase::Close:
        return "OP_CLOSE";
    }
    return "?";
}

std::string PinInfo::Name() const {
    // The name pointer comes from the module; it was checked for null when
    // the descriptions were read.
    return props.name ? std::string(props.name) : Format("#%d", description);
}

std::mt19937 Rng(uint32_t seed, const char* purpose) {
    std::seed_seq seq{seed, static_cast<uint32_t>(std::hash<std::string>{}(purpose))};
    return std::mt19937(seq);
}

std::string TypeName(ModuleLibrary& library, int32_t index) {
    ModuleProperties props;
    std::memset(&props, 0, sizeof props);
    if (library.getModuleProperties(index, &props) != 0 && props.name != nullptr)
        return props.name;
    return Format("type %d", index);
}

int32_t TypeCount(ModuleLibrary& library) {
    int32_t n = 0;
    ModuleProperties props;
    while (n < kMaxCatalogueEntries && library.getModuleProperties(n, &props) != 0)
        ++n;
    return n;
}

// ---------------------------------------------------------------- Instance

Instance::Instance(Harness& harness) : m_harness(harness) {
    g_live.push_back(this);
}

Instance::~Instance() {
    if (binding != nullptr && !m_closed)
        Close();
    g_live.erase(std::remove(g_live.begin(), g_live.end(), this), g_live.end());
}

template <class F> void Instance::Guarded(const char* what, F&& call) {
    if (m_harness.fp_watch != nullptr)
        BeforeModuleCall(*m_harness.fp_watch);
    const FpSnapshot before = ReadFpSnapshot();
    // The Realtime group watches the process and event entries, and nothing
    // of the validator's own around them.
    RealtimeCall* watch =
        phase == Phase::Process || phase == Phase::Event ? m_harness.realtime : nullptr;
    if (watch != nullptr) {
        watch->current = what;
        watch->current_number =
            phase == Phase::Process ? ++watch->process_calls : ++watch->event_calls;
        ArmRealtime(*watch);
    }
    call();
    if (watch != nullptr)
        DisarmRealtime();
    const FpSnapshot after = ReadFpSnapshot();
    ++m_harness.calls_checked;
    if (!SameFpControl(after, before)) {
        m_harness.fp_changes.Add(Format("%s changed %s to %s", what, FpControlText(before).c_str(),
                                        FpControlText(after).c_str()));
        RestoreFpControl(before);
    }
    if (m_harness.fp_watch != nullptr)
        AfterModuleCall(*m_harness.fp_watch, what);
}

SEModuleBinding* Instance::Make(bool with_callback) {
    return DoMake(m_harness.type, 1, with_callback);
}

SEModuleBinding* Instance::MakeAs(int32_t index, int32_t kind) {
    return DoMake(index, kind, true);
}

SEModuleBinding* Instance::DoMake(int32_t type, int32_t kind, bool with_callback) {
    ModuleLibrary& lib = *m_harness.library;
    SEModuleBinding* made = nullptr;
    phase = Phase::Make;
    g_making = this;
    Guarded("makeModule", [&] {
        made = lib.makeModule(type, kind, with_callback ? &Instance::Callback : nullptr,
                              static_cast<void*>(this));
    });
    g_making = nullptr;
    phase = Phase::Idle;
    binding = made;
    m_closed = false;
    m_with_callback = with_callback;
    if (made != nullptr)
        process = made->process;
    return made;
}

int32_t Instance::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    int32_t result = 0;
    phase = opcode == OP_OPEN ? Phase::Open : opcode == OP_CLOSE ? Phase::Close : Phase::Dispatch;
    Guarded("the dispatcher",
            [&] { result = binding->dispatch(binding, opcode, index, value, ptr, opt); });
    phase = Phase::Idle;
    return result;
}

void Instance::Describe() {
    descriptions.clear();
    std::vector<uint32_t> flags;
    for (int32_t j = 0; j < kMaxPinDescriptions; ++j) {
        PinInfo info;
        std::memset(&info.props, 0, sizeof info.props);
        info.description = j;
        info.pin = -1;
        if (Dispatch(OP_GET_PIN_PROPERTIES, j, 0, &info.props) == 0)
            break;
        descriptions.push_back(info);
        flags.push_back(info.props.flags);
    }
    // The count the host reports is one pin per description, as HostedModule's.
    table = PinTable(flags, static_cast<int32_t>(flags.size()));
    pin_count = static_cast<int32_t>(table.size());
    for (int32_t pin = pin_count - 1; pin >= 0; --pin)
        descriptions[static_cast<size_t>(table[static_cast<size_t>(pin)])].pin = pin;
}

void Instance::Wire(int32_t cap, int32_t shared_input) {
    capacity = cap;
    audio.clear();
    for (size_t d = 0; d < descriptions.size(); ++d)
        if (descriptions[d].pin >= 0 && descriptions[d].Audio())
            audio.push_back(static_cast<int32_t>(d));
    storage.assign(audio.size(),
                   std::vector<float>(static_cast<size_t>(cap), FromBits(kGuardBits)));
    buffers.assign(audio.size(), nullptr);
    shared_output = -1;
    for (size_t a = 0; a < audio.size(); ++a)
        buffers[a] = storage[a].data();
    if (shared_input >= 0) {
        for (size_t a = 0; a < audio.size(); ++a) {
            if (!descriptions[audio[a]].Input()) {
                buffers[a] = buffers[shared_input];
                shared_output = static_cast<int32_t>(a);
                break;
            }
        }
    }
    for (size_t a = 0; a < audio.size(); ++a) {
        void* variable = descriptions[audio[a]].props.variable;
        if (variable != nullptr)
            std::memcpy(variable, &buffers[a], sizeof(float*));
    }
}

void Instance::Open() {
    Dispatch(OP_OPEN);
}

void Instance::Process(int32_t buffer_offset, int32_t frames) {
    phase = Phase::Process;
    // Without a callback the instance cannot announce a new routine, so the
    // binding is the only place to learn it from.
    const ProcessFn entry = m_with_callback ? process : binding->process;
    Guarded("the process entry", [&] { entry(binding->object, buffer_offset, frames); });
    phase = Phase::Idle;
    clock += static_cast<uint32_t>(frames);
}

void Instance::Event(ModuleEvent* event) {
    phase = Phase::Event;
    Guarded("the event entry", [&] { binding->event(binding->object, event); });
    phase = Phase::Idle;
}

int32_t Instance::Close() {
    if (binding == nullptr || m_closed)
        return 0;
    const int32_t result = Dispatch(OP_CLOSE);
    m_closed = true;
    binding = nullptr;
    return result;
}

bool Instance::Start(float rate, int32_t block_size, int32_t cap, int32_t shared_input) {
    if (Make() == nullptr)
        return false;
    Dispatch(OP_SET_SAMPLE_RATE, 0, 0, nullptr, rate);
    Dispatch(OP_SET_BLOCK_SIZE, 0, block_size);
    Describe();
    Wire(cap, shared_input);
    Open();
    return true;
}

std::vector<int32_t> Instance::Opcodes(Phase only) const {
    std::vector<int32_t> result;
    for (const Call& c : calls)
        if (c.phase == only)
            result.push_back(c.opcode);
    return result;
}

namespace {
// The host's own work inside a callback is not the module's: a watched call
// is paused for it.
struct PausedWatch {
    RealtimeCall* watch = PauseRealtime();
    ~PausedWatch() { ResumeRealtime(watch); }
};
} // namespace

int32_t SE_CALL Instance::Callback(SEModuleBinding* b, int32_t opcode, int32_t index, int32_t value,
                                   void* ptr, float opt) {
    const PausedWatch paused;
    Instance* inst = nullptr;
    for (Instance* live : g_live)
        if (live->binding != nullptr && live->binding == b)
            inst = live;
    if (inst == nullptr)
        inst = g_making;
    if (inst == nullptr) {
        // Not a binding this host handed out: answer nothing. Which group to
        // blame is unknown here; the first live instance's harness counts it.
        if (!g_live.empty())
            g_live.front()->m_harness.unknown_bindings.Add(
                Format("opcode %d named binding %p", opcode, static_cast<void*>(b)));
        return 0;
    }
    return inst->Answer(b, opcode, index, value, ptr, opt);
}

int32_t Instance::Answer(SEModuleBinding* b, int32_t opcode, int32_t index, int32_t value,
                         void* ptr, float opt) {
    Call call{phase, b == binding && b != nullptr, opcode, index, value, ptr, opt, nullptr};
    if (call.binding_ok)
        call.process_at_call = binding->process;
    calls.push_back(call);
    if (!call.binding_ok && phase != Phase::Make)
        m_harness.unknown_bindings.Add(Format("opcode %d during %s named binding %p", opcode,
                                              PhaseName(phase), static_cast<void*>(b)));
    if (phase != Phase::Open && phase != Phase::Event && phase != Phase::Make)
        m_harness.stray_calls.Add(Format("opcode %d during %s", opcode, PhaseName(phase)));
    switch (opcode) {
    case HOST_TOTAL_PIN_COUNT:
        return pin_count;
    case HOST_SAMPLE_CLOCK:
        return static_cast<int32_t>(clock);
    case HOST_PIN_BUFFER:
        if (index < 0 || index >= pin_count)
            return 0;
        for (size_t a = 0; a < audio.size(); ++a)
            if (audio[a] == table[static_cast<size_t>(index)])
                return static_cast<int32_t>(reinterpret_cast<uintptr_t>(buffers[a]));
        return 0;
    case HOST_PROCESS_ROUTINE_CHANGED:
        if (call.binding_ok)
            process = binding->process;
        return 0;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- signals

std::vector<std::vector<float>> InputSignals(const Instance& inst, int32_t length,
                                             std::mt19937& rng, double step_size) {
    std::vector<std::vector<float>> signals(inst.audio.size());
    for (size_t a = 0; a < inst.audio.size(); ++a) {
        const PinInfo& pin = inst.descriptions[inst.audio[a]];
        if (!pin.Input())
            continue;
        double base = 0;
        DefaultSignal(pin.props.default_text, &base); // 0 where it states none
        std::vector<float>& s = signals[a];
        s.resize(static_cast<size_t>(length));
        float level = static_cast<float>(base);
        int32_t left = 0;
        for (int32_t i = 0; i < length; ++i) {
            if (left-- <= 0) {
                left = static_cast<int32_t>(rng() % 400);
                const double step =
                    (static_cast<double>(rng() % 2001) - 1000.0) / 1000.0 * step_size;
                level = static_cast<float>(base + step);
            }
            s[static_cast<size_t>(i)] = level;
        }
    }
    return signals;
}

// ---------------------------------------------------------------- common results

void ReportCommon(Harness& h, const std::string& group, bool fp_reported, bool stray_reported) {
    Reporter& r = *h.reporter;
    if (!fp_reported && h.fp_changes.Any())
        r.Result(CheckStatus::Fail, group + "/fp-control-state",
                 Format("%d of %lld calls changed the floating-point control state; first: %s",
                        h.fp_changes.count, static_cast<long long>(h.calls_checked),
                        h.fp_changes.first.c_str()));
    if (!stray_reported && h.stray_calls.Any())
        r.Result(CheckStatus::Fail, group + "/host-calls",
                 Format("%d host calls outside OP_OPEN and the event entry; first: %s",
                        h.stray_calls.count, h.stray_calls.first.c_str()));
    if (h.unknown_bindings.Any())
        r.Result(CheckStatus::Fail, group + "/callback-binding",
                 Format("%d host calls did not name the instance's binding; first: %s",
                        h.unknown_bindings.count, h.unknown_bindings.first.c_str()));
}

} // namespace validate

// ---------------------------------------------------------------- blocks

namespace validate {

Outputs EmptyOutputs(const Instance& inst, int32_t length) {
    Outputs out(inst.audio.size());
    for (size_t a = 0; a < inst.audio.size(); ++a)
        if (!inst.descriptions[inst.audio[a]].Input())
            out[a].assign(static_cast<size_t>(length), FromBits(kUnwrittenBits));
    return out;
}

void ProcessBlock(Instance& inst, const Signals& signals, int32_t pos, int32_t n, int32_t offset,
                  Outputs& out, BlockFindings& f, const std::string& where) {
    const size_t count = inst.audio.size();
    const float guard = FromBits(kGuardBits);
    const float unwritten = FromBits(kUnwrittenBits);
    const int32_t cap = inst.capacity;
    const int32_t shared = inst.shared_output;
    auto is_input = [&](size_t a) { return inst.descriptions[inst.audio[a]].Input(); };
    auto shares = [&](size_t a) {
        return shared >= 0 && static_cast<int32_t>(a) != shared &&
               inst.buffers[a] == inst.buffers[static_cast<size_t>(shared)];
    };

    for (size_t a = 0; a < count; ++a) {
        if (static_cast<int32_t>(a) == shared)
            continue; // filled as the input it shares
        float* buf = inst.buffers[a];
        std::fill(buf, buf + offset, guard);
        std::fill(buf + offset + n, buf + cap, guard);
        // A block of 0 frames has no signal: nothing to copy from, or compare.
        if (is_input(a) && n > 0)
            std::memcpy(buf + offset, signals[a].data() + pos, sizeof(float) * size_t(n));
        else
            std::fill(buf + offset, buf + offset + n, unwritten);
    }

    inst.Process(offset, n);
    ++f.blocks;

    bool guards = false, inputs = false, unwr = false, fin = false, sub = false;
    for (size_t a = 0; a < count; ++a) {
        const float* buf = inst.buffers[a];
        const std::string name = inst.descriptions[inst.audio[a]].Name();
        for (int32_t i = 0; i < cap && !guards; ++i) {
            if (i == offset)
                i = offset + n;
            if (i < cap && Bits(buf[i]) != kGuardBits) {
                guards = true;
                f.guards.Add(Format("pin '%s' sample %d %s the block changed to 0x%08X (%s)",
                                    name.c_str(), i < offset ? offset - i : i - (offset + n) + 1,
                                    i < offset ? "before" : "after", Bits(buf[i]), where.c_str()));
            }
        }
        if (is_input(a) && !shares(a)) {
            if (!inputs && n > 0 &&
                std::memcmp(buf + offset, signals[a].data() + pos, sizeof(float) * size_t(n)) !=
                    0) {
                inputs = true;
                f.inputs.Add(Format("input '%s' changed (%s)", name.c_str(), where.c_str()));
            }
            continue;
        }
        if (is_input(a))
            continue; // holds the shared output; checked under that pin
        for (int32_t i = 0; i < n; ++i) {
            const float v = buf[offset + i];
            if (static_cast<int32_t>(a) != shared && Bits(v) == kUnwrittenBits) {
                if (!unwr)
                    f.unwritten.Add(Format("output '%s' sample %d of %d left unwritten (%s)",
                                           name.c_str(), i, n, where.c_str()));
                unwr = true;
            } else if (!std::isfinite(v)) {
                if (!fin)
                    f.finite.Add(Format("output '%s' is %g (0x%08X) at sample %d (%s)",
                                        name.c_str(), static_cast<double>(v), Bits(v), pos + i,
                                        where.c_str()));
                fin = true;
            } else if (std::fpclassify(v) == FP_SUBNORMAL) {
                if (!sub)
                    f.subnormal.Add(Format("output '%s' is %g at sample %d (%s)", name.c_str(),
                                           static_cast<double>(v), pos + i, where.c_str()));
                sub = true;
            }
            out[a][static_cast<size_t>(pos + i)] = v;
        }
    }
}

std::vector<std::string> AudioNames(const Instance& inst) {
    std::vector<std::string> names;
    for (int32_t d : inst.audio)
        names.push_back(inst.descriptions[static_cast<size_t>(d)].Name());
    return names;
}

std::string FirstDifference(const std::vector<std::string>& names, const Outputs& a,
                            const Outputs& b) {
    for (size_t p = 0; p < a.size() && p < b.size(); ++p) {
        if (a[p].size() != b[p].size())
            return "different lengths";
        for (size_t i = 0; i < a[p].size(); ++i) {
            if (Bits(a[p][i]) != Bits(b[p][i]))
                return Format("output '%s' differs first at sample %u: %.9g (0x%08X) against "
                              "%.9g (0x%08X)",
                              p < names.size() ? names[p].c_str() : "?", static_cast<unsigned>(i),
                              static_cast<double>(a[p][i]), Bits(a[p][i]),
                              static_cast<double>(b[p][i]), Bits(b[p][i]));
        }
    }
    return "";
}

} // namespace validate
