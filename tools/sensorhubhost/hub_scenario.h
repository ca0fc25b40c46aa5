// A scenario file for the sensor hub: fwhost's format (one host command a
// line, # comments, "quoted text"), with the hub's own commands:
//
//   command ENDPOINT CONNECTION TYPE [BYTE...]
//                         a kind-1 command on ENDPOINT's ring; CONNECTION is
//                         a number or a service's name (the id it announced);
//                         each BYTE is a number of 8 bits, or u32:N for N's
//                         four bytes, low first
//   expect-status VALUE   the last command's status must be VALUE
//   expect-output [BYTE...]
//                         the last command's output must be these bytes
//   advance US            lets US microseconds of the image's clock pass
//   entries ENDPOINT      shows the ring entries waiting on ENDPOINT
//   syslog "TEXT"         waits for a syslog line holding TEXT and shows the
//                         lines so far
//
// Numbers are decimal or 0x-hex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sensorhubhost {

struct HubStep {
  enum class Op { kCommand, kExpectStatus, kExpectOutput, kAdvance, kEntries, kSyslog };
  int line = 0;
  Op op = Op::kCommand;
  std::string endpoint;    // command, entries
  std::string connection;  // command: a number or a service's name
  std::string text;        // syslog
  uint64_t value = 0;      // command: the type; expect-status; advance
  std::vector<uint8_t> bytes;  // command's input, expect-output
};

// Reads a scenario's text; false with *error ("line N: ...") at the first
// line that is not a step or has an argument that is not what it takes.
bool ParseHubScenario(const std::string& text, std::vector<HubStep>* steps, std::string* error);

}  // namespace sensorhubhost
