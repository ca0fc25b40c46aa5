// A scenario file for gfx: fwhost's format (one host command a line,
// # comments, "quoted text"), with the host's side of the GPU's queues:
//
//   channel NAME PRIORITY ID
//                         a channel; NAME is the scenario's own
//   word NAME [VALUE]     a stamp word in host memory (0 unless VALUE)
//   job CHANNEL TYPE ROW VALUE WORD
//                         a work command of TYPE (0 vertex, 1 pixel, 3
//                         compute) on stamp row ROW, in a completion group
//                         of its own; its command stream starts the data
//                         master, waits for its event and finishes; VALUE
//                         goes into WORD when it completes; appended to
//                         CHANNEL and announced on its data master's queue
//   control TYPE [A4 [A12 [A20]]]
//                         a control command (its operands at +4, +12, +20)
//                         published on the control queue
//   kick GROUP            an endpoint 7 kick of GROUP (0 to 3) and a settle;
//                         the rings' new records are printed
//   settle [TICKS]        lets the image's clock run on (1 ms unless TICKS)
//   expect-word WORD VALUE
//                         the stamp word must hold VALUE
//   expect "TEXT"         a line the host printed since the last kick or
//                         settle must hold TEXT
//
// Numbers are decimal or 0x-hex; a name must be made before it is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gfxhost {

struct GfxStep {
  enum class Op { kChannel, kWord, kJob, kControl, kKick, kSettle, kExpectWord, kExpect };
  int line = 0;
  Op op = Op::kChannel;
  std::string channel;          // channel, job
  std::string word;             // word, job, expect-word
  std::string text;             // expect
  std::vector<uint64_t> values; // the numbers after the names, in order
};

// Reads a scenario's text; false with *error ("line N: ...") at the first
// line that is not a step, has an argument that is not what it takes or
// names a channel or word not made before.
bool ParseGfxScenario(const std::string& text, std::vector<GfxStep>* steps, std::string* error);

}  // namespace gfxhost
