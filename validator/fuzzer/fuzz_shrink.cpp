// The shrinker: a failing scenario reduced to the shortest that still fails
// the same way. Each candidate is one the host contract allows; each trial
// is the caller's (a child run, or a stand-in in tests).
#include "fuzz_parts.h"

#include "validate_checks.h"

#include <cmath>

namespace fuzz {

namespace {

class Shrinker {
public:
    Shrinker(const Trial& fails, int budget) : m_fails(fails), m_budget(budget) {}

    Scenario Run(Scenario s) {
        for (bool changed = true; changed && m_budget > 0;) {
            changed = DropActions(s);
            changed = Starts(s) || changed;
            changed = Fold(s) || changed;
            changed = FewerRepeats(s) || changed;
            changed = PlainValues(s) || changed;
        }
        Fold(s);
        return s;
    }

private:
    // Keeps `candidate` when it is allowed and still fails.
    bool Try(Scenario& s, const Scenario& candidate) {
        std::string why;
        if (m_budget <= 0 || !Allowed(candidate, &why))
            return false;
        --m_budget;
        if (!m_fails(candidate))
            return false;
        s = candidate;
        return true;
    }

    // Runs of actions dropped, halving the run's length down to one.
    bool DropActions(Scenario& s) {
        bool changed = false;
        for (size_t chunk = std::max<size_t>(1, s.actions.size() / 2); chunk >= 1; chunk /= 2) {
            for (size_t at = 0; at + chunk <= s.actions.size();) {
                Scenario candidate = s;
                candidate.actions.erase(candidate.actions.begin() + static_cast<long>(at),
                                        candidate.actions.begin() + static_cast<long>(at + chunk));
                if (Try(s, candidate))
                    changed = true;
                else
                    at += chunk;
            }
            if (chunk == 1)
                break;
        }
        return changed;
    }

    // A make, the rate and block size sent to that instance after it and
    // its open become one start line where the make was.
    bool Starts(Scenario& s) {
        for (size_t i = 0; i < s.actions.size(); ++i) {
            if (s.actions[i].op != Op::Make)
                continue;
            const std::vector<size_t> lines = StartLines(s, i);
            if (lines.empty())
                continue;
            Scenario candidate = s;
            Action start = s.actions[i];
            start.op = Op::Start;
            start.x = 44100;
            for (size_t line : lines) {
                const Action& a = s.actions[line];
                start.x = a.op == Op::Rate ? a.x : start.x;
                start.a = a.op == Op::Block ? a.a : start.a;
                start.word = a.op == Op::Open ? a.word : start.word;
            }
            for (auto line = lines.rbegin(); line != lines.rend(); ++line)
                candidate.actions.erase(candidate.actions.begin() + static_cast<long>(*line));
            candidate.actions[i] = start;
            if (Try(s, candidate))
                return true;
        }
        return false;
    }

    // The lines after make `i` that a start line would take the place of,
    // the open last; empty when another action on the instance comes first.
    static std::vector<size_t> StartLines(const Scenario& s, size_t i) {
        std::vector<size_t> lines;
        for (size_t j = i + 1; j < s.actions.size(); ++j) {
            const Action& a = s.actions[j];
            if (a.op == Op::Fp || a.slot != s.actions[i].slot)
                continue;
            if (a.op != Op::Rate && a.op != Op::Block && a.op != Op::Open)
                return {};
            lines.push_back(j);
            if (a.op == Op::Open)
                return lines;
        }
        return {};
    }

    // Neighbouring lines of one action become one line with a repeat count;
    // the scenario it stands for is the same, so nothing is tried.
    static bool Fold(Scenario& s) {
        bool changed = false;
        std::vector<Action> folded;
        for (const Action& a : s.actions) {
            if (!folded.empty() && Repeatable(a) && SameButRepeat(folded.back(), a)) {
                folded.back().repeat += a.repeat;
                changed = true;
            } else {
                folded.push_back(a);
            }
        }
        s.actions = std::move(folded);
        return changed;
    }

    static bool Repeatable(const Action& a) {
        return a.op != Op::Make && a.op != Op::Start && a.op != Op::Close;
    }

    static bool SameButRepeat(Action p, const Action& q) {
        p.repeat = q.repeat;
        return p == q;
    }

    bool FewerRepeats(Scenario& s) {
        bool changed = false;
        for (size_t i = 0; i < s.actions.size(); ++i) {
            while (s.actions[i].repeat > 1) {
                Scenario candidate = s;
                Action& a = candidate.actions[i];
                const int32_t before = a.repeat;
                a.repeat = a.repeat / 2;
                if (!Try(s, candidate)) {
                    a.repeat = before - 1;
                    if (!Try(s, candidate))
                        break;
                }
                changed = true;
            }
        }
        return changed;
    }

    // Values towards the plain: block sizes and frames smaller, offsets at
    // the first sample after the guards, rates common, pin values 0 or 1.
    bool PlainValues(Scenario& s) {
        bool changed = false;
        for (size_t i = 0; i < s.actions.size(); ++i)
            for (const Action& plain : Plainer(s.actions[i])) {
                Scenario candidate = s;
                candidate.actions[i] = plain;
                if (Try(s, candidate)) {
                    changed = true;
                    break;
                }
            }
        return changed;
    }

    static std::vector<Action> Plainer(const Action& a) {
        std::vector<Action> out;
        auto with = [&](auto set) {
            Action b = a;
            set(b);
            if (!(b == a))
                out.push_back(b);
        };
        switch (a.op) {
        case Op::Block:
        case Op::Process:
            for (int32_t n : {1, a.a / 2})
                if (n < a.a && n >= (a.op == Op::Process ? 0 : 1))
                    with([n](Action& b) { b.a = n; });
            if (a.op == Op::Process)
                with([](Action& b) { b.b = validate::kGuardBefore; });
            break;
        case Op::Start:
            if (a.x != 44100 && a.x != 48000)
                with([](Action& b) { b.x = 44100; });
            for (int32_t n : {1, a.a / 2})
                if (n >= 1 && n < a.a)
                    with([n](Action& b) { b.a = n; });
            with([](Action& b) { b.word.clear(); });
            break;
        case Op::Rate:
            if (a.x != 44100 && a.x != 48000)
                with([](Action& b) { b.x = 44100; });
            break;
        case Op::Set:
        case Op::Ramp:
            for (double v : {0.0, 1.0})
                with([v](Action& b) {
                    if (b.x != v || std::signbit(b.x))
                        b.x = v;
                    else if (b.op == Op::Ramp)
                        b.y = v;
                });
            if (a.op == Op::Ramp)
                with([](Action& b) {
                    b.op = Op::Set;
                    b.y = 0;
                });
            break;
        case Op::Event:
        case Op::Opcode:
            with([](Action& b) {
                b.c = 0;
                if (b.op == Op::Event && b.a != 0)
                    b.d = 0;
            });
            with([](Action& b) { b.b = 0; });
            break;
        case Op::Open:
            with([](Action& b) { b.word.clear(); });
            break;
        default:
            break;
        }
        return out;
    }

    const Trial& m_fails;
    int m_budget;
};

} // namespace

Scenario Shrink(const Scenario& failing, const Trial& fails, int budget) {
    return Shrinker(fails, budget).Run(failing);
}

} // namespace fuzz
