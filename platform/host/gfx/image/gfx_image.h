// The gfx image (firmware/gpu/image/firmware.cc) on a Nimbra machine
// whose bus also carries the GPU's register window and the power-control,
// power-up and alarm blocks (platform/devices/gpu).
#pragma once

#include <memory>

#include "gpu/register_file.h"
#include "host/nimbra_image.h"

namespace gfx_image {

// The GPU's event line is hardware line 0 of the wrapper (0x10000).
inline constexpr unsigned kGpuEventLine = 0;

class GfxImage : public host::NimbraImage {
 public:
  GfxImage();
  ~GfxImage() override;

  gpu::RegisterFile& registers() { return *registers_; }
  // The GPU model's scripted faults, asked for by the host driver's test
  // side as doorbells: kOutOfMemoryNext makes the next vertex start run
  // out of parameter-buffer memory, kHangNext makes the next start hang
  // with its signatures frozen, kPageFaultNext | requestor makes the next
  // vertex start fault.
  static constexpr uint32_t kOutOfMemoryNext = 0x6f0001, kHangNext = 0x6f0002, kPageFaultNext = 0x6f0100;
  host::LinkStatus RingDoorbell(uint32_t doorbell) override;

 protected:
  void AttachDevices(nimbra_port::Machine& machine) override;

 private:
  std::unique_ptr<gpu::RegisterFile> registers_;
  std::unique_ptr<gpu::PowerBlock> power_;
  std::unique_ptr<gpu::PlainBlock> power_up_, alarm_;
};

}  // namespace gfx_image
