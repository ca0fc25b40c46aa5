// A scenario file for kodo2: fwhost's format (one host command a line,
// # comments, "quoted text"), with the encoder host protocol's records:
//
//   config CLIENT TAG     a configuration (micro-controllers on, stages overlapped)
//   init CLIENT TAG       an H.264 initialisation (320x192, rate control in the image)
//   start CLIENT TAG      a start (trace, flush and stop the same)
//   encode CLIENT TAG FRAME TYPE SLOT
//                         frame FRAME of TYPE (idr, i, p, b or decide), its
//                         CODED_DATA_HDR in the host's slot SLOT (0 to 15)
//   complete CLIENT TAG FRAME QUEUE
//                         a completion request for FRAME on QUEUE
//   command ID CLIENT TAG a bare record of any id (16 bits)
//   completions N         waits for N completions and prints them
//   expect "TEXT"         the completions printed last hold TEXT
//   hold on|off           the encoder block holds its stages, or lets go
//
// Every record is H.264 and is acknowledged with its own record; numbers
// are decimal or 0x-hex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kodo2host {

struct KodoStep {
  enum class Op { kSend, kBare, kCompletions, kExpect, kHold };
  int line = 0;
  Op op = Op::kSend;
  uint32_t id = 0;  // send, bare: the record's command id
  uint32_t client = 0, tag = 0, frame = 0, type = 0, slot = 0, queue = 0;
  uint32_t count = 0;  // completions: how many; hold: 1 on, 0 off
  std::string text;    // expect
};

// Reads a scenario's text; false with *error ("line N: ...") at the first
// line that is not a step or has an argument that is not what it takes.
bool ParseKodoScenario(const std::string& text, std::vector<KodoStep>* steps, std::string* error);

}  // namespace kodo2host
