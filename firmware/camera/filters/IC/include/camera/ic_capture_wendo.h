// The newest generation's capture filter as the flow graph makes it: one
// per camera channel, on `CImageCaptureOska`. Its hardware operations are
// the generation's front end (arming the sensor interface, the devices it
// finds, its interrupts); until the front-end drivers are attached to it,
// no interface is armed and no device is installed, so the channel has no
// sensor and its streaming start is refused.
#pragma once

#include "camera/ic_capture_oska.h"

class CImageCaptureWendo : public CImageCaptureOska {
 public:
  CImageCaptureWendo(char const* name, CObject* parent, int priority, unsigned long channel)
      : CImageCaptureOska(parent, name, priority, channel) {}

 protected:
  // Nothing to arm: 1 (not armed).
  int SensorInterfaceGo(unsigned long) override { return 1; }
  void SensorInterfaceUnArm() override {}
  void InstallDevices() override {}
};
