// Fake of the chip generation: each call recorded, the result scripted
// (0 unless scripted). The image links the real one (fw_camera_chip),
// which reads the id register.
#include "camera/fakes/recorder.h"
#include "camera/system_utilities.h"

using camera::fakes::Recorder;

uint32_t ChipIDGet() {
  Recorder::Instance().Call("ChipIDGet");
  return static_cast<uint32_t>(Recorder::Instance().Result("ChipIDGet"));
}
uint32_t ChipRevGet() {
  Recorder::Instance().Call("ChipRevGet");
  return static_cast<uint32_t>(Recorder::Instance().Result("ChipRevGet"));
}
