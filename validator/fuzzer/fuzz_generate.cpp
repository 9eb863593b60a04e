// The scenario generator: random host actions on a module type's own pins,
// each one the host contract allows where it stands (fuzz_scenario.h's
// Allowed holds for every scenario made here).
#include "fuzz_parts.h"

#include "validate_checks.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace fuzz {

namespace {

template <class T> const T& Pick(const std::vector<T>& items, std::mt19937& rng) {
    return items[rng() % items.size()];
}

int32_t Between(std::mt19937& rng, int32_t low, int32_t high) {
    return low + static_cast<int32_t>(rng() % static_cast<uint32_t>(high - low + 1));
}

bool Chance(std::mt19937& rng, int percent) {
    return static_cast<int>(rng() % 100) < percent;
}

// Common rates, odd ones and the ends of the range.
double PickRate(std::mt19937& rng) {
    static const std::vector<double> kRates = {8000,  11025, 22050,    44100,  48000,
                                               88200, 96000, 192000,   384000, 44123.45,
                                               12345, 8001,  383999.5, 30011};
    if (Chance(rng, 80))
        return Pick(kRates, rng);
    return 8000.0 + static_cast<double>(rng() % 376001);
}

// Block sizes: the ends, powers of two and odd ones.
int32_t PickBlockSize(std::mt19937& rng) {
    static const std::vector<int32_t> kSizes = {1, 2, 3, 17, 64, 100, 256, 511, 1024, 4096};
    if (Chance(rng, 75))
        return Pick(kSizes, rng);
    return Between(rng, 1, kMaxBlock);
}

// A value in display units from the whole float range.
double PickValue(std::mt19937& rng, double default_display) {
    static const std::vector<double> kSpecial = {0.0,
                                                 -0.0,
                                                 1.0,
                                                 10.0,
                                                 -10.0,
                                                 1e-44, // signals below the normal range
                                                 -1e-39,
                                                 1e-30,
                                                 3e38,
                                                 -3e38,
                                                 std::numeric_limits<double>::infinity(),
                                                 -std::numeric_limits<double>::infinity(),
                                                 std::numeric_limits<double>::quiet_NaN()};
    switch (rng() % 8) {
    case 0:
        return Pick(kSpecial, rng);
    case 1: {
        uint32_t bits = static_cast<uint32_t>(rng());
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    case 2:
        return default_display;
    default: // the range a user turns a knob through
        return static_cast<double>(Between(rng, -20, 120)) / 10.0;
    }
}

struct SlotState {
    bool made = false;
    bool open = false;
    int32_t block = 0;
    int32_t open_block = 0;
    double rate = 0;             // the last rate sent
    bool non_finite_set = false; // an input set to a non-finite value since the open
};

// The samples of a tail: one second at the highest rate the generator
// picks, in blocks no shorter than this.
constexpr int32_t kShortestTailBlock = 64;

class Generator {
public:
    Generator(const TypeFacts& facts, std::mt19937& rng) : m_facts(facts), m_rng(rng) {}

    Scenario Run(int max_actions) {
        Scenario s;
        s.type = m_facts.type;
        const int n = Between(m_rng, 1, max_actions);
        // Instances in use: most scenarios keep to a few slots.
        m_slots_used = Between(m_rng, 1, Chance(m_rng, 50) ? 4 : kSlots);
        while (static_cast<int>(s.actions.size()) < n)
            s.actions.push_back(Next());
        Tail(s);
        return s;
    }

private:
    // When an open instance was given a non-finite input: one block as it
    // stands, then its inputs back at their defaults for a second and a
    // block more, so that a state that keeps the NaN shows
    // (Fuzz/non-finite-recovery). Drawn after the rest, so that the
    // scenario's other lines are what they were.
    void Tail(Scenario& s) {
        for (int slot = 0; slot < kSlots; ++slot) {
            const SlotState& st = m_slot[slot];
            if (!st.open || !st.non_finite_set || st.open_block < kShortestTailBlock ||
                !(st.rate >= 1))
                continue;
            Action run = Base(Op::Process, slot);
            run.a = st.open_block;
            run.b = validate::kGuardBefore;
            s.actions.push_back(run);
            for (const InputPin& pin : m_facts.inputs) {
                Action set = Base(Op::Set, slot);
                set.word = pin.token;
                set.x = pin.default_display;
                s.actions.push_back(set);
            }
            run.repeat = static_cast<int32_t>(std::ceil(st.rate / st.open_block)) + 1;
            s.actions.push_back(run);
            return;
        }
    }

    Action Next() {
        if (!m_queue.empty()) {
            Action a = std::move(m_queue.back());
            m_queue.pop_back();
            return a;
        }
        const int slot = Between(m_rng, 0, m_slots_used - 1);
        SlotState& st = m_slot[slot];
        if (!st.made)
            return Made(slot);
        if (st.open && Chance(m_rng, 45))
            return Process(slot);
        switch (m_rng() % 10) {
        case 0:
            return Closed(slot);
        case 1:
            return Rate(slot);
        case 2:
            return BlockSize(slot);
        case 3:
            return Opened(slot);
        case 4:
        case 5:
            return Value(slot);
        case 6:
            return st.open ? Event(slot) : Opened(slot);
        case 7:
            return Opcode(slot);
        case 8:
            return FpState();
        default:
            return st.open ? Process(slot) : Opened(slot);
        }
    }

    Action Base(Op op, int slot) {
        Action a;
        a.op = op;
        a.slot = slot;
        return a;
    }

    // Most hosts make, set up and open an instance in one go.
    Action Made(int slot) {
        if (Chance(m_rng, 60)) {
            Action a = Base(Op::Start, slot);
            a.x = PickRate(m_rng);
            a.a = PickBlockSize(m_rng);
            if (!m_facts.inputs.empty() && Chance(m_rng, 10))
                a.word = Pick(m_facts.inputs, m_rng).token;
            m_slot[slot] = SlotState{true, true, a.a, a.a, a.x, false};
            return a;
        }
        m_slot[slot] = SlotState{true, false, 0, 0, 0, false};
        return Base(Op::Make, slot);
    }

    Action Closed(int slot) {
        m_slot[slot] = SlotState{};
        return Base(Op::Close, slot);
    }

    Action Rate(int slot) {
        Action a = Base(Op::Rate, slot);
        a.x = PickRate(m_rng);
        m_slot[slot].rate = a.x;
        return a;
    }

    Action BlockSize(int slot) {
        Action a = Base(Op::Block, slot);
        a.a = PickBlockSize(m_rng);
        m_slot[slot].block = a.a;
        return a;
    }

    Action Opened(int slot) {
        SlotState& st = m_slot[slot];
        if (st.block < 1)
            return BlockSize(slot);
        Action a = Base(Op::Open, slot);
        if (!m_facts.inputs.empty() && Chance(m_rng, 15))
            a.word = Pick(m_facts.inputs, m_rng).token;
        st.open = true;
        st.open_block = st.block;
        return a;
    }

    Action Process(int slot) {
        const int32_t block = m_slot[slot].open_block;
        Action a = Base(Op::Process, slot);
        switch (m_rng() % 5) {
        case 0:
            a.a = block;
            break;
        case 1:
            a.a = 1;
            break;
        case 2:
            a.a = Chance(m_rng, 20) ? 0 : Between(m_rng, 1, block);
            break;
        default:
            a.a = Between(m_rng, 1, std::min(block, 512));
            break;
        }
        const int32_t room = BufferCapacity(block) - a.a;
        a.b = Chance(m_rng, 50) ? validate::kGuardBefore : Between(m_rng, 0, room);
        if (Chance(m_rng, 10))
            a.repeat = Between(m_rng, 2, 20);
        return a;
    }

    Action Value(int slot) {
        if (m_facts.inputs.empty())
            return Opcode(slot);
        const InputPin& pin = Pick(m_facts.inputs, m_rng);
        const bool ramp = Chance(m_rng, 35);
        Action a = Base(ramp ? Op::Ramp : Op::Set, slot);
        a.word = pin.token;
        a.x = PickValue(m_rng, pin.default_display);
        a.y = PickValue(m_rng, pin.default_display);
        if (!ramp)
            a.y = 0;
        m_slot[slot].non_finite_set =
            m_slot[slot].non_finite_set || !std::isfinite(a.x) || (ramp && !std::isfinite(a.y));
        return a;
    }

    // An event, and often more at the same clock after it.
    Action Event(int slot) {
        if (Chance(m_rng, 50))
            for (int more = Between(m_rng, 1, 3); more > 0; --more)
                m_queue.push_back(OneEvent(slot));
        return OneEvent(slot);
    }

    Action OneEvent(int slot) {
        Action a = Base(Op::Event, slot);
        const int kind = static_cast<int>(m_rng() % 4);
        if (kind == 0 && m_facts.pin_count > 0) { // a pin's status
            a.a = 0;
            a.b = Between(m_rng, 0, 2);
            a.d = static_cast<uint32_t>(Between(m_rng, 0, m_facts.pin_count - 1));
        } else if (kind <= 1) { // a timed message
            a.a = 2;
            a.b = static_cast<int32_t>(m_rng());
            a.c = static_cast<int32_t>(m_rng());
        } else if (kind == 2) { // the host's own routine, called back with the module object
            a.a = EVENT_RUN_ROUTINE;
        } else { // a type the module ignores
            a.a = Pick(validate::UnknownEventTypes(), m_rng);
            a.b = static_cast<int32_t>(m_rng());
            a.c = static_cast<int32_t>(m_rng());
            a.d = static_cast<uint32_t>(m_rng());
        }
        return a;
    }

    Action Opcode(int slot) {
        Action a = Base(Op::Opcode, slot);
        a.a = Pick(validate::UnnamedOpcodes(), m_rng);
        a.b = Between(m_rng, -2, 8);
        a.c = static_cast<int32_t>(m_rng());
        return a;
    }

    Action FpState() {
        Action a = Base(Op::Fp, 0);
        std::vector<std::string> names = validate::EnvironmentStateNames();
        names.emplace_back("default");
        a.word = Pick(names, m_rng);
        return a;
    }

    const TypeFacts& m_facts;
    std::mt19937& m_rng;
    SlotState m_slot[kSlots];
    int m_slots_used = 1;
    std::vector<Action> m_queue; // actions to come next, last first
};

} // namespace

Scenario Generate(const TypeFacts& facts, std::mt19937& rng, int max_actions) {
    return Generator(facts, rng).Run(max_actions);
}

} // namespace fuzz
