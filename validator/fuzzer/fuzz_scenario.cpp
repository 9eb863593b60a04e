// The fuzz scenario's text form and the host contract's rules on its order.
#include "fuzz_scenario.h"

#include "validate_checks.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace fuzz {

bool Action::operator==(const Action& o) const {
    auto same = [](double p, double q) {
        return (std::isnan(p) && std::isnan(q)) || (p == q && std::signbit(p) == std::signbit(q));
    };
    return op == o.op && slot == o.slot && word == o.word && same(x, o.x) && same(y, o.y) &&
           a == o.a && b == o.b && c == o.c && d == o.d && repeat == o.repeat;
}

namespace {

struct OpName {
    Op op;
    const char* name;
};
const OpName kOpNames[] = {{Op::Make, "make"},   {Op::Start, "start"},   {Op::Close, "close"},
                           {Op::Open, "open"},   {Op::Rate, "rate"},     {Op::Block, "block"},
                           {Op::Set, "set"},     {Op::Ramp, "ramp"},     {Op::Process, "process"},
                           {Op::Event, "event"}, {Op::Opcode, "opcode"}, {Op::Fp, "fp"}};

const char* NameOf(Op op) {
    for (const OpName& n : kOpNames)
        if (n.op == op)
            return n.name;
    return "?";
}

// A value as the shortest text that reads back to the same double.
std::string Number(double v) {
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    char text[40];
    if (v == std::trunc(v) && std::fabs(v) < 1e9) {
        std::snprintf(text, sizeof text, "%.0f", v);
        return v == 0 && std::signbit(v) ? "-0" : text;
    }
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v)
            break;
    }
    if (v == 0 && std::signbit(v))
        return "-0";
    return text;
}

std::string Slot(int slot) {
    return std::string(1, static_cast<char>('A' + slot));
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

bool ReadInt(const std::string& text, int64_t low, int64_t high, int64_t* out) {
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (*end != '\0' || errno == ERANGE || v < low || v > high)
        return false;
    *out = v;
    return true;
}

bool ReadFloat(const std::string& text, double* out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0')
        return false;
    *out = v;
    return true;
}

// The operands each action takes, after its slot.
struct Shape {
    Op op;
    bool slot;
    int words; // pin or state names
    int floats;
    int ints;
};
const Shape kShapes[] = {
    {Op::Make, true, 0, 0, 0},  {Op::Start, true, 0, 1, 1},  {Op::Close, true, 0, 0, 0},
    {Op::Open, true, 0, 0, 0},  {Op::Rate, true, 0, 1, 0},   {Op::Block, true, 0, 0, 1},
    {Op::Set, true, 1, 1, 0},   {Op::Ramp, true, 1, 2, 0},   {Op::Process, true, 0, 0, 1},
    {Op::Event, true, 0, 0, 4}, {Op::Opcode, true, 0, 0, 3}, {Op::Fp, false, 1, 0, 0},
};

const Shape& ShapeOf(Op op) {
    for (const Shape& s : kShapes)
        if (s.op == op)
            return s;
    return kShapes[0];
}

bool SetInt(Action& a, int which, const std::string& text) {
    int64_t v = 0;
    if (a.op == Op::Event && which == 3) {
        if (!ReadInt(text, 0, UINT32_MAX, &v))
            return false;
        a.d = static_cast<uint32_t>(v);
        return true;
    }
    if (!ReadInt(text, INT32_MIN, INT32_MAX, &v))
        return false;
    int32_t* fields[] = {&a.a, &a.b, &a.c};
    *fields[which] = static_cast<int32_t>(v);
    return true;
}

// The operands of one line after its name; false with `error` set.
bool ReadOperands(const std::vector<std::string>& w, Action& a, std::string* error) {
    const Shape& shape = ShapeOf(a.op);
    size_t i = 1;
    if (shape.slot) {
        if (i >= w.size() || w[i].size() != 1 || w[i][0] < 'A' || w[i][0] >= 'A' + kSlots) {
            *error = "expected a slot from A to " + Slot(kSlots - 1);
            return false;
        }
        a.slot = w[i++][0] - 'A';
    }
    if (shape.words > 0 && i < w.size())
        a.word = w[i++];
    double* floats[] = {&a.x, &a.y};
    for (int f = 0; f < shape.floats; ++f)
        if (i >= w.size() || !ReadFloat(w[i++], floats[f])) {
            *error = "expected a number";
            return false;
        }
    for (int n = 0; n < shape.ints; ++n)
        if (i >= w.size() || !SetInt(a, n, w[i++])) {
            *error = "expected an integer";
            return false;
        }
    // Optional tails: "open A shared PIN", "process A N at OFFSET".
    if ((a.op == Op::Open || a.op == Op::Start) && i + 1 < w.size() && w[i] == "shared") {
        a.word = w[i + 1];
        i += 2;
    } else if (a.op == Op::Process && i + 1 < w.size() && w[i] == "at") {
        if (!SetInt(a, 1, w[i + 1])) {
            *error = "expected an offset";
            return false;
        }
        i += 2;
    }
    if ((shape.words > 0 && a.word.empty()) || i != w.size()) {
        *error = "wrong number of operands for " + std::string(NameOf(a.op));
        return false;
    }
    return true;
}

bool ReadAction(std::vector<std::string> w, Action& a, std::string* error) {
    int64_t repeat = 1;
    const std::string& last = w.back();
    if (w.size() > 1 && last.size() > 1 && last[0] == 'x' &&
        last.find_first_not_of("0123456789", 1) == std::string::npos) {
        if (!ReadInt(w.back().substr(1), 1, 1000000, &repeat)) {
            *error = "a repeat count is x1 to x1000000";
            return false;
        }
        w.pop_back();
    }
    a.repeat = static_cast<int32_t>(repeat);
    for (const OpName& n : kOpNames)
        if (w[0] == n.name) {
            a.op = n.op;
            return ReadOperands(w, a, error);
        }
    *error = "no action called '" + w[0] + "'";
    return false;
}

} // namespace

std::string PrintAction(const Action& a) {
    std::string line = NameOf(a.op);
    if (ShapeOf(a.op).slot)
        line += " " + Slot(a.slot);
    switch (a.op) {
    case Op::Rate:
        line += " " + Number(a.x);
        break;
    case Op::Block:
        line += " " + std::to_string(a.a);
        break;
    case Op::Start:
        line += " " + Number(a.x) + " " + std::to_string(a.a);
        if (!a.word.empty())
            line += " shared " + a.word;
        break;
    case Op::Open:
        if (!a.word.empty())
            line += " shared " + a.word;
        break;
    case Op::Set:
        line += " " + a.word + " " + Number(a.x);
        break;
    case Op::Ramp:
        line += " " + a.word + " " + Number(a.x) + " " + Number(a.y);
        break;
    case Op::Process:
        line += " " + std::to_string(a.a) + " at " + std::to_string(a.b);
        break;
    case Op::Event:
        line += " " + std::to_string(a.a) + " " + std::to_string(a.b) + " " + std::to_string(a.c) +
                " " + std::to_string(a.d);
        break;
    case Op::Opcode:
        line += " " + std::to_string(a.a) + " " + std::to_string(a.b) + " " + std::to_string(a.c);
        break;
    case Op::Fp:
        line += " " + a.word;
        break;
    default:
        break;
    }
    if (a.repeat != 1)
        line += " x" + std::to_string(a.repeat);
    return line;
}

std::string Print(const Scenario& scenario) {
    std::string text = "type " + std::to_string(scenario.type) + "\n";
    for (const Action& a : scenario.actions)
        text += PrintAction(a) + "\n";
    return text;
}

bool Parse(const std::string& text, Scenario* scenario, std::string* error) {
    Scenario s;
    bool typed = false;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        const std::vector<std::string> w = Words(line);
        if (w.empty())
            continue;
        std::string why;
        int64_t type = 0;
        if (!typed) {
            if (w.size() != 2 || w[0] != "type" || !ReadInt(w[1], 0, INT32_MAX, &type)) {
                *error = "line " + std::to_string(number) + ": expected \"type N\" first";
                return false;
            }
            s.type = static_cast<int32_t>(type);
            typed = true;
            continue;
        }
        Action a;
        if (!ReadAction(w, a, &why)) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        s.actions.push_back(a);
    }
    if (!typed) {
        *error = "line 1: expected \"type N\" first";
        return false;
    }
    *scenario = std::move(s);
    return true;
}

int64_t ActionCount(const Scenario& scenario) {
    int64_t n = 0;
    for (const Action& a : scenario.actions)
        n += a.repeat;
    return n;
}

int32_t BufferCapacity(int32_t block) {
    return validate::Capacity(block);
}

namespace {

struct SlotState {
    bool made = false;
    bool open = false;
    int32_t block = 0;      // announced
    int32_t open_block = 0; // announced at the last open
};

// Why `a` is not allowed in `slots`, or empty; applies it when it is.
std::string Check(const Action& a, SlotState (&slots)[kSlots]) {
    if (a.op == Op::Fp)
        return "";
    SlotState& s = slots[a.slot];
    if (a.op == Op::Make) {
        if (s.made)
            return "slot " + Slot(a.slot) + " holds an instance already";
        s = SlotState{true, false, 0, 0};
        return a.repeat == 1 ? "" : "make is not repeated";
    }
    if (a.op == Op::Start) {
        if (s.made)
            return "slot " + Slot(a.slot) + " holds an instance already";
        if (a.a < 1 || a.a > kMaxBlock)
            return "block sizes are 1 to " + std::to_string(kMaxBlock);
        s = SlotState{true, true, a.a, a.a};
        return a.repeat == 1 ? "" : "start is not repeated";
    }
    if (!s.made)
        return "slot " + Slot(a.slot) + " holds no instance";
    switch (a.op) {
    case Op::Close:
        s = SlotState{};
        return a.repeat == 1 ? "" : "close is not repeated";
    case Op::Block:
        if (a.a < 1 || a.a > kMaxBlock)
            return "block sizes are 1 to " + std::to_string(kMaxBlock);
        s.block = a.a;
        return "";
    case Op::Open:
        if (s.block < 1)
            return "open before any block size";
        s.open = true;
        s.open_block = s.block;
        return "";
    case Op::Event:
        return s.open ? "" : "an event before open";
    case Op::Process:
        if (!s.open)
            return "a block before open";
        if (a.a < 0 || a.a > s.open_block || a.b < 0 || a.b > BufferCapacity(s.open_block) - a.a)
            return "the block does not fit the buffers opened for " + std::to_string(s.open_block);
        return "";
    default:
        return "";
    }
}

} // namespace

bool Allowed(const Scenario& scenario, std::string* why) {
    SlotState slots[kSlots];
    for (size_t i = 0; i < scenario.actions.size(); ++i) {
        const std::string problem = Check(scenario.actions[i], slots);
        if (!problem.empty()) {
            *why = "line " + std::to_string(i + 2) + ": " + problem;
            return false;
        }
    }
    return true;
}

} // namespace fuzz
