// Scenarios: what the simulated host driver does with an image, one step
// a line, and the transcript of what happened.
//
//   image NAME            the image this scenario boots (first step only)
//   patch TAG VALUE       patches a boot parameter (its size is the image's)
//   start | stop | query  starts, stops or asks about the core
//   send EP VALUE         a mailbox message to endpoint EP
//   expect EP [VALUE]     waits for the image's next message; it must be on
//                         EP (and carry VALUE)
//   expect-state STATE    waits until the core reports running, stopped or
//                         halted
//   alloc NAME SIZE       shared memory; $NAME is its physical address
//   write NAME "TEXT"     writes TEXT and its NUL at $NAME
//   read NAME LENGTH      prints LENGTH bytes at $NAME
//   doorbell N            rings the image's doorbell N
//   advance US            lets US microseconds of the image's virtual time
//                         pass (its clock moves only when the firmware
//                         waits for a deadline or the host moves it) and
//                         prints the clock afterwards
//   raw HEX...            sends the bytes as one frame and prints the reply
//   mgmt STEP [VALUE]     the host's half of the management protocol:
//                         bringup, ping COOKIE, power WIRE_CODE, wake, resume,
//                         ap WIRE_CODE, keep-awake take|drop
// Numbers are decimal or 0x-hex; $NAME stands for an allocated address.
// Blank lines and lines starting with # are ignored.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "host/decoder.h"
#include "host/host_driver.h"
#include "host/management.h"
#include "runner.h"

namespace fwhost {

using Step = runner::Line;

struct Scenario {
  std::string image;  // from the "image" step, empty when there is none
  std::vector<Step> steps;
};

// Parses a scenario; false with *error ("line N: ...") when a line is not
// a step.
bool ParseScenario(const std::string& text, Scenario* scenario, std::string* error);

class Runner {
 public:
  Runner(host::HostDriver& driver, const host::DecoderSet& decoders, std::ostream& out)
      : driver_(driver), decoders_(decoders), out_(out), mgmt_(driver) {
    mgmt_.SetObserver([this](host::Direction direction, uint64_t payload) {
      out_ << (direction == host::Direction::kToImage ? "host   > " : "image  < ")
           << decoders_.Describe(direction, host::mgmt::kEndpoint, payload) << "\n";
    });
  }

  // Runs every step in order, printing the transcript; stops at the first
  // step that fails and returns false.
  bool Run(const Scenario& scenario);

 private:
  bool RunStep(const Step& step);
  bool Management(const Step& step);
  bool Number(const std::string& word, uint64_t* value);
  bool Fail(const Step& step, const std::string& why);
  void Print(const host::Event& event);
  void PrintReply(const std::string& what, const host::Reply& reply);

  host::HostDriver& driver_;
  const host::DecoderSet& decoders_;
  std::ostream& out_;
  std::map<std::string, uint64_t> buffers_;
  std::deque<std::string> states_;  // core states printed, not yet expected
  host::mgmt::Client mgmt_;
};

}  // namespace fwhost
