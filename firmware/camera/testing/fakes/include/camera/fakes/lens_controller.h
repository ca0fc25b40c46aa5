// Fakes of the lens controller and the lens-module rails the channel
// commands call (camera/lens_ports.h). The lens controller records each
// call as "CLensController::Op(channel, args)" (echoed "LC: ..." with
// Components::echo), its result scripted by that name, value k of a getter
// by "CLensController::Op.out<k>"; a calibration get fills the record with
// byte b + the "CLensController::Op.value" script, a set records the
// record's first word; a metadata field's switch records
// "CLensController::HostMetaDataEnable(channel, field, on)". The rails keep which rails of which channel are on
// and record "Rails::TurnOnPower(channel, rail)" and "Rails::TurnOffPower".
#pragma once

#include <cstdint>

#include "camera/lens_ports.h"

namespace camera::fakes {

class LensController : public CLensControllerPort {
 public:
  int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value) override;
  int Call(unsigned long channel, eLCOp op, int32_t const* args, unsigned count, uint32_t* out,
           unsigned outCount) override;
  int Record(unsigned long channel, eLCOp op, uint8_t* record, uint32_t size) override;
  void HostMetaDataEnable(unsigned long channel, uint32_t field, bool on) override;
};

class Rails : public CRailsPort {
 public:
  bool IsPowerOn(unsigned long channel, uint32_t rail) override;
  int TurnOnPower(unsigned long channel, uint32_t rail) override;
  int TurnOffPower(unsigned long channel, uint32_t rail) override;
  // Bit channel x 8 + rail.
  uint64_t on = 0;
};

}  // namespace camera::fakes
