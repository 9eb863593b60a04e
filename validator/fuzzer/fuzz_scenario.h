// A fuzz scenario: a sequence of host actions on instances of one module
// type, and its text form, one action a line, that a person can read and
// edit and that a child process reads back:
//
//   type 0                  the catalogue index the scenario drives (first line)
//   make A                  makeModule into slot A (slots A to H)
//   start A 44100 64 [shared PIN]  make, rate, block and open in one, as a host
//                           starts an instance
//   rate A 44100            OP_SET_SAMPLE_RATE
//   block A 512             OP_SET_BLOCK_SIZE
//   open A [shared PIN]     wire the buffers for the last block size, OP_OPEN;
//                           with `shared` the first audio output uses input PIN's buffer
//   set A k 5               input pin k holds 5 (display units, 10 is a signal of 1.0)
//   ramp A k 3 8            the next block takes k from 3 to 8; k holds 8 after it
//   process A 64 at 40      a block of 64 samples at offset 40 in the buffers
//   event A 2 7 1 0         an event of type 2, value1 7, value2 1, payload 0, at the clock;
//                           of type 21 the payload is the host's own routine, whatever it says
//   opcode A 100 0 0        a dispatcher call of an opcode without an action
//   fp ftz-daz              every later call starts in this host floating-point state
//   close A                 OP_CLOSE
//
// A line may end in "xN": the action N times over. '#' starts a comment. A
// pin is named by its name, or by "@N", its description's index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

enum class Op { Make, Start, Close, Open, Rate, Block, Set, Ramp, Process, Event, Opcode, Fp };

constexpr int kSlots = 8;
// The largest block size a scenario announces.
constexpr int32_t kMaxBlock = 4096;

struct Action {
    Op op = Op::Make;
    int slot = 0;     // 0 for A; unused by fp
    std::string word; // the pin (set, ramp, open and start shared) or the fp state's name
    double x = 0;     // rate (rate, start); set's value; ramp's start
    double y = 0;     // ramp's end
    int32_t a = 0;    // block size (block, start); frames; event type; opcode
    int32_t b = 0;    // offset; value1; opcode index
    int32_t c = 0;    // value2; opcode value
    uint32_t d = 0;   // payload
    int32_t repeat = 1;
    bool operator==(const Action& o) const;
};

struct Scenario {
    int32_t type = 0;
    std::vector<Action> actions;
};

// One line, without its end.
std::string PrintAction(const Action& action);
// The whole scenario, its "type" line first.
std::string Print(const Scenario& scenario);
// Reads `text`; false with "line N: what" in `error` when a line is not an action.
bool Parse(const std::string& text, Scenario* scenario, std::string* error);

// Calls into the module the scenario makes, repeats counted.
int64_t ActionCount(const Scenario& scenario);

// Whether every action is one the host contract allows where it stands: only
// made instances get calls, a made slot is not made again, events and blocks
// go only to open instances with at most the block size they were opened with and inside
// their buffers. Else false, with "line N: why" in `why` (lines counted from
// the first action as line 2, as Print writes them).
bool Allowed(const Scenario& scenario, std::string* why);

// The samples of a buffer opened for blocks of up to `block`.
int32_t BufferCapacity(int32_t block);

} // namespace fuzz
