/*
 * Keeps one global device whose write handlers append to a shared string, which attaching clears
 * and detaching leaves readable.
 */
#include "recording_device.h"

#include <memory>

#include "soc/bus.h"
#include "soc/device.h"

namespace flowtest {
namespace {

class RecordingDevice : public soc::Device {
 public:
  explicit RecordingDevice(uint64_t size) : soc::Device("recording", size) {
    // With size 8, handlers sit at offsets 0 and 4; writing 5 to the latter appends "4=5 ".
    for (uint64_t off = 0; off < size; off += 4)
      OnWrite(off, [off](soc::Access& a) { RecordedWrites() += std::to_string(off) + "=" + std::to_string(a.Value()) + " "; });
  }
};

std::unique_ptr<RecordingDevice> g_device;

}  // namespace

std::string& RecordedWrites() {
  static std::string writes;
  return writes;
}

bool AttachRecorder(soc::Bus& bus, uint64_t base, uint64_t size) {
  g_device = std::make_unique<RecordingDevice>(size);
  RecordedWrites().clear();
  return bus.Attach(base, *g_device);
}

void DetachRecorder(soc::Bus& bus) {
  // Detach needs the live device, so it precedes the reset; repeated calls do nothing.
  if (g_device) bus.Detach(*g_device);
  g_device.reset();
}

}  // namespace flowtest
