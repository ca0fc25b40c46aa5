/*
 * Drives a sensor's supply lines and answers board questions through the shared `services` hooks,
 * each of which may be unset. RailsOf fetches a channel's line record, and Run plays a table of
 * steps against such a record. CSensorProbePower ties one record to a scope, powering up on
 * construction and down on destruction.
 */
#include "camera/sensor_power.h"

#include "rtxc/rtxc.h"

sSensorPowerServices CSensorPower::services;

sPowerRailInfo CSensorPower::RailsOf(unsigned long channel, bool* found) {
  sPowerRailInfo rails;
  // Filled beforehand, so an entry the supply leaves untouched reads as absent.
  for (uint16_t& line : rails.lines) line = sPowerRailInfo::kNoLine;
  bool const described = services.railsGet && services.railsGet(channel, &rails);
  // A supply that answers "none" leaves no stray lines behind.
  if (!described)
    for (uint16_t& line : rails.lines) line = sPowerRailInfo::kNoLine;
  if (found) *found = described;
  return rails;
}

bool CSensorPower::AnyLine(sPowerRailInfo const& rails) {
  for (uint16_t line : rails.lines)
    if (line != sPowerRailInfo::kNoLine) return true;
  return false;
}

// An entry outside the record or without a line is skipped together with its own wait; a kWait
// step delays regardless, even with null `rails`.
void CSensorPower::Run(sPowerRailInfo const* rails, sSensorPowerStep const* steps, size_t count, bool on) {
  for (size_t k = 0; k < count; ++k) {
    sSensorPowerStep const& step = steps[k];
    if (step.kind == sSensorPowerStep::kWait) {
      if (step.waitMs) KS_delay(0, step.waitMs);
      continue;
    }
    bool const inRecord = rails && step.entry < sizeof rails->lines / sizeof rails->lines[0];
    uint16_t const line = inRecord ? rails->lines[step.entry] : sPowerRailInfo::kNoLine;
    if (line == sPowerRailInfo::kNoLine) continue;
    if (step.kind == sSensorPowerStep::kWaitThenSwitch && step.waitMs) KS_delay(0, step.waitMs);
    if (services.lineSet) services.lineSet(line, on);
    if (step.kind == sSensorPowerStep::kSwitchThenWait && step.waitMs) KS_delay(0, step.waitMs);
  }
}

int CSensorPower::MiscOutputSet(uint32_t source, float value, int on, unsigned long arg) {
  return services.miscOutputSet ? services.miscOutputSet(source, value, on, arg) : 0;
}

void CSensorPower::Diagnose(uint64_t command) {
  if (services.diagnose) services.diagnose(command);
}

CSensorProbePower::CSensorProbePower(unsigned long channel, tSequence on, tSequence offSequence)
    : off(offSequence) {
  rails = CSensorPower::RailsOf(channel, &powered);
  if (powered && on) on(&rails);
}

// `off` gets the record fetched at construction, and is skipped when `kept` is set or no record
// was found.
CSensorProbePower::~CSensorProbePower() {
  if (powered && !kept && off) off(&rails);
}

// On failure a non-null `link` holds the defaults, even if the hook wrote part of it.
bool CSensorPower::LinkOf(unsigned long channel, sSensorBoardLink* link) {
  if (!link) return false;
  *link = {0, 0, 0, 400};
  if (services.linkGet && services.linkGet(channel, link)) return true;
  *link = {0, 0, 0, 400};
  return false;
}
