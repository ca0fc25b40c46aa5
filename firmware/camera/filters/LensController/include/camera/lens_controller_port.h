// The lens controller as the channel controller's commands call it (the
// `CLensControllerPort` of the camera bases): each operation by number
// with its integer arguments, answered through the controller's command
// wrappers, so a host channel command reaches the lens task as the
// controller's own callers' commands do.
//
// An operation with fewer arguments than it reads, and one that is no
// call (a calibration record, which goes through `Record`, or no
// operation at all), is refused (-1, an "ERR:" line); the PFL-to-DAC fit answers the channel's sensor's three
// words (zeros from a sensor that fits nothing; refused on a channel
// without a lens driver or image sensor). A calibration record is run or
// taken whole (its size must be the record's, else 1 and an "ERR:" line);
// the host's recalibration is read where it lies.
#pragma once

#include <cstdint>

#include "camera/lens_ports.h"

class CLensController;

class CLensControllerHostPort : public CLensControllerPort {
 public:
  explicit CLensControllerHostPort(CLensController* lens) : lens_(lens) {}
  int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value) override;
  int Call(unsigned long channel, eLCOp op, int32_t const* args, unsigned count, uint32_t* out,
           unsigned outCount) override;
  int Record(unsigned long channel, eLCOp op, uint8_t* record, uint32_t size) override;
  void HostMetaDataEnable(unsigned long channel, uint32_t field, bool on) override;

 private:
  CLensController* lens_;
};
