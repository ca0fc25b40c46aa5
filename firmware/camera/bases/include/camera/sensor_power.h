// What the image-sensor drivers need of the board: the power-rail record
// of a channel, the switch of one of its board GPIO lines, the supply's
// output for the sensor and the channel's link record. The board set-up installs
// them (the sensor library does not make the supply or the board's GPIO
// map); left null, a probe finds no rails and no line is switched.
//
// A chip's power sequence is a table of steps on the record's entries
// 0-9, run in order by `CSensorPower::Run`; a line of 0xFFFF is absent.
// Waits are kernel ticks of 1 ms.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/device_driver.h"

// The board's link record of a sensor's channel (its connectivity words
// 7, 23, 25 and 28): the link receiver's port, the lanes' polarity word
// (non-zero is written to the sensor), the link-training word
// (0xFFFFFFFE: the board's fast training) and the link output swing.
struct sSensorBoardLink {
  static constexpr uint32_t kFastTraining = 0xFFFFFFFE;
  uint32_t port;
  uint32_t lanePolarity;
  uint32_t trainingWord;
  uint32_t outputMv;
};

struct sSensorPowerServices {
  // The channel's rails into `rails` (false: the supply describes none).
  bool (*railsGet)(unsigned long channel, sPowerRailInfo* rails) = nullptr;
  // One board GPIO line high or low.
  void (*lineSet)(uint16_t line, bool on) = nullptr;
  // The supply's miscellaneous output `source` (its answer; 0 without a
  // supply).
  int (*miscOutputSet)(uint32_t source, float value, int on, unsigned long arg) = nullptr;
  // The board's link record of a channel (false: none).
  bool (*linkGet)(unsigned long channel, sSensorBoardLink* link) = nullptr;
  // The supply's debug hook with one command (0xADC prints the module's
  // supplies, shutdown and clock lines after a failed sensor boot).
  void (*diagnose)(uint64_t command) = nullptr;
};

struct sSensorPowerStep {
  enum Kind : uint8_t {
    kSwitch,          // the entry's line, when present
    kSwitchThenWait,  // the line, then the wait; neither when the line is absent
    kWaitThenSwitch,  // the wait, then the line; neither when the line is absent
    kWait,            // the wait alone
  };
  uint8_t kind;
  uint8_t entry;
  uint8_t waitMs;
};

// Short names for the chips' step tables.
namespace sensor_power_steps {
constexpr auto kSw = sSensorPowerStep::kSwitch, kSwWait = sSensorPowerStep::kSwitchThenWait,
               kWaitSw = sSensorPowerStep::kWaitThenSwitch, kWait = sSensorPowerStep::kWait;
}  // namespace sensor_power_steps

class CSensorPower {
 public:
  static sSensorPowerServices services;
  // The supply's miscellaneous output for the sensor's own use.
  static constexpr uint32_t kOutputSensor = 3;

  // A record with every line absent, filled with the channel's rails when
  // the board describes them; `found` says whether it did.
  static sPowerRailInfo RailsOf(unsigned long channel, bool* found = nullptr);
  static bool AnyLine(sPowerRailInfo const& rails);
  // The steps in order, each line switched to `on`.
  static void Run(sPowerRailInfo const* rails, sSensorPowerStep const* steps, size_t count, bool on);
  template <size_t N>
  static void Run(sPowerRailInfo const* rails, sSensorPowerStep const (&steps)[N], bool on) {
    Run(rails, steps, N, on);
  }
  static int MiscOutputSet(uint32_t source, float value, int on, unsigned long arg);
  // The supply's debug hook, when the board installed one.
  static void Diagnose(uint64_t command);
  // The channel's link record into `link`: the board's when it has one
  // (true), else port 0, no polarity swap, full training and 400 mV.
  static bool LinkOf(unsigned long channel, sSensorBoardLink* link);
};

// A probe's rails: the channel's rails switched on when the board
// describes them, and off again when the probe leaves without a driver
// (every refusal); `Keep` hands the record to the driver it made.
class CSensorProbePower {
 public:
  using tSequence = void (*)(sPowerRailInfo const*);
  CSensorProbePower(unsigned long channel, tSequence on, tSequence off);
  ~CSensorProbePower();
  CSensorProbePower(CSensorProbePower const&) = delete;
  CSensorProbePower& operator=(CSensorProbePower const&) = delete;
  sPowerRailInfo const* Keep() {
    kept = true;
    return &rails;
  }

 private:
  sPowerRailInfo rails;
  tSequence off;
  bool powered = false;
  bool kept = false;
};
