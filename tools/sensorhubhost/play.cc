// sensorhubhost: a scenario file of the user's own (--scenario FILE,
// hub_scenario.h) played on the booted image.
#include "hub_runner.h"

namespace sensorhubhost {
namespace {

// Returns false in every case, so a check can read `condition || Failed(...)`: the reason is built
// and printed only when the condition does not hold.
bool Failed(const HubStep& s, const std::string& why) {
  Out("FAILED at line " + std::to_string(s.line) + ": " + why);
  return false;
}

}  // namespace

// `status` and `output` belong to Play and outlive the step: a command hands them to Command, and
// the later expect steps compare against them.
bool Runner::PlayStep(const HubStep& s, uint32_t* status, std::vector<uint8_t>* output) {
  switch (s.op) {
    case HubStep::Op::kCommand: {
      if (host_.endpoint(s.endpoint) == nullptr) return Failed(s, "no endpoint '" + s.endpoint + "'");
      uint64_t connection;
      // The connection is a number or a service's name; what does not parse as a number goes
      // through Id.
      if (!runner::ParseNumber(s.connection, &connection, 32)) connection = Id(s.connection);
      // Zero means the name was not found, unless the step itself wrote 0.
      if (connection == 0 && s.connection != "0") return Failed(s, "no service '" + s.connection + "'");
      return Command(s.endpoint.c_str(), uint32_t(connection), uint16_t(s.value), s.bytes, status, output) ||
             Failed(s, "the command went unanswered");
    }
    case HubStep::Op::kExpectStatus:
      return *status == s.value || Failed(s, Printf("status 0x%08x, not 0x%08llx", *status,
                                                    static_cast<unsigned long long>(s.value)));
    case HubStep::Op::kExpectOutput:
      // The whole reply must match, its length as well as its bytes.
      return *output == s.bytes ||
             Failed(s, "output [" + host::sensorhub::Hex(*output) + "], not [" + host::sensorhub::Hex(s.bytes) + "]");
    case HubStep::Op::kAdvance:
      // The step counts microseconds and the driver takes 24 units for each: `advance 10000`
      // passes 240000.
      host_.driver().PassTime(s.value * 24);
      host_.driver().AdvanceClock(0);
      Out(Printf("clock  : %llu us passed", static_cast<unsigned long long>(s.value)));
      return true;
    case HubStep::Op::kEntries: {
      HubEndpoint* e = host_.endpoint(s.endpoint);
      if (e == nullptr) return Failed(s, "no endpoint '" + s.endpoint + "'");
      std::vector<RingEntry> entries;
      if (!host_.TakeEntries(*e, 0, &entries)) return Failed(s, host_.error());
      ShowEntries(*e, entries);
      return true;
    }
    case HubStep::Op::kSyslog:
      return syslog_.ShowThrough(host_.driver(), s.text) || Failed(s, "no syslog line holding '" + s.text + "'");
  }
  return false;
}

// Stops at the first step that fails. Before any command, expectations meet status 0 and an empty
// output.
bool Runner::Play(const std::vector<HubStep>& steps) {
  uint32_t status = 0;
  std::vector<uint8_t> output;
  for (const HubStep& s : steps)
    if (!PlayStep(s, &status, &output)) return false;
  return true;
}

}  // namespace sensorhubhost
