// A scenario file for VelmorNuvoFW: fwhost's format (one host command a
// line, # comments, "quoted text"), with the image's own commands:
//
//   command "WHAT" ID SIZE CAP [OFFSET VALUE]...
//                         a host command of SIZE bytes (ID at its start) with
//                         a reply capacity of CAP, a parameter word VALUE at
//                         each OFFSET; its answer is printed after WHAT
//   expect "TEXT"         the last command's answer must hold TEXT
//   wait-log "TEXT"       waits for a line of the image's log holding TEXT
//
// Numbers are decimal or 0x-hex.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nuvohost {

struct NuvoStep {
  enum class Op { kCommand, kExpect, kWaitLog };
  int line = 0;
  Op op = Op::kCommand;
  std::string text;  // command: what it is; expect, wait-log: the text
  uint16_t id = 0;
  uint32_t size = 0, cap = 0;
  std::vector<std::pair<uint32_t, uint32_t>> words;  // offset, value
};

// Reads a scenario's text; false with *error ("line N: ...") at the first
// line that is not a step or has an argument that is not what it takes.
bool ParseNuvoScenario(const std::string& text, std::vector<NuvoStep>* steps, std::string* error);

}  // namespace nuvohost
