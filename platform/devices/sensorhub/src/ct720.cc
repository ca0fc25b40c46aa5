// The CT720 colour light sensor.
#include "sensorhub/ct720.h"

#include <utility>

namespace sensorhub {

namespace {
// Models a light sensor that integrates for 256 minus the register value cycles, so 255 means one
// cycle and 0 means 256. Samples land when a bus access or a scheduled completion calls Catch,
// which compares the clock with next_at_. The interrupt line follows bit 1 of register 147.
uint64_t Cycles(uint8_t integration) { return 256u - integration; }
}  // namespace

Ct720Model::Ct720Model(ModelClock clock) : clock_(std::move(clock)), registers_(256) {
  registers_[146] = 0xE9;
  registers_[227] = 0x20;
  registers_[228] = 0x07;
  registers_[229] = 0x00;
  registers_[230] = 0x01;
}

void Ct720Model::ConnectLine(Scheduler schedule, std::function<void(bool)> line) {
  schedule_ = std::move(schedule);
  line_ = std::move(line);
}

void Ct720Model::Line() {
  if (line_) line_((registers_[147] & 0x02) != 0);
}

// Each completion lands its sample and raises the line, then waits for the
// next; a run that stopped drops its completions.
void Ct720Model::ScheduleCompletion() {
  if (!schedule_) return;
  schedule_(next_at_, [this, run = run_] {
    // The run number tells a completion left from before a stop and restart from one of the
    // present run; measuring_ alone could not.
    if (run != run_ || !measuring_) return;
    // Catch has to run first: it sets the status that Line reports and moves next_at_ on for the
    // next completion.
    Catch();
    Line();
    ScheduleCompletion();
  });
}

bool Ct720Model::Start(bool read) {
  // A read START keeps the register pointer, so a pointer write followed by a repeated START reads
  // from there.
  if (!read) addressed_ = false;
  return true;
}

void Ct720Model::Catch() {
  if (!measuring_) return;
  const uint64_t now = clock_();
  if (now < next_at_) return;
  // However many periods have passed, one sample lands, and next_at_ stays on the grid of whole
  // periods.
  const uint64_t period = Cycles(registers_[129]) * kCycleTicks;
  while (next_at_ <= now) next_at_ += period;
  // A gain field of 2 and an integration of 246 give 4 x 10 = 40, so a scene value of 3 reads 120.
  const double factor = double(1u << (registers_[143] & 0xF)) * double(Cycles(registers_[129]));
  bool saturated = false;
  // Chip order: clear, red, green, blue.
  const double order[4] = {scene[3], scene[0], scene[1], scene[2]};
  for (int i = 0; i < 4; ++i) {
    const double c = order[i] * factor;
    const uint32_t v = c >= 65535.0 ? 65535u : uint32_t(c);
    saturated |= v == 65535u;
    registers_[148 + 2 * i] = uint8_t(v);
    registers_[149 + 2 * i] = uint8_t(v >> 8);
  }
  registers_[147] = saturated ? 0x06 : 0x02;
  ++samples_;
}

bool Ct720Model::Write(uint8_t byte) {
  if (!addressed_) {
    pointer_ = byte;
    addressed_ = true;
    return true;
  }
  const uint8_t reg = pointer_++;
  // Samples already due are taken with the old settings before this byte changes them.
  Catch();
  switch (reg) {
    case 146:
    case 147:
      return true;  // read only
    case 128: {
      const bool on = byte != 0;
      registers_[128] = byte;
      const bool starts = on && !measuring_;
      // The first sample needs a full integration time; writing a nonzero value while running does
      // not restart it.
      if (starts) next_at_ = clock_() + Cycles(registers_[129]) * kCycleTicks;
      measuring_ = on;
      if (!on) {
        registers_[147] = 0;
        ++run_;
        Line();
      }
      if (starts) ScheduleCompletion();
      return true;
    }
    case 176:
      if ((byte & 3) == 3) registers_[147] = 0;
      Line();
      return true;
    default:
      registers_[reg] = byte;
      return true;
  }
}

uint8_t Ct720Model::Read() {
  Catch();
  return registers_[pointer_++];
}

void Ct720Model::Stop() { addressed_ = false; }

}  // namespace sensorhub
