/*
 * Wires the GPU model's blocks into a machine's bus and hands scripted-fault doorbells on to the
 * register file. Until a machine has been attached there is no register file, and a doorbell is
 * refused as not supported.
 */
#include "gfx_image.h"

#include "image.h"
#include "nimbra_port/machine.h"

namespace gfx_image {

GfxImage::GfxImage() : host::NimbraImage("gfx", &kGfxConfig) {}

GfxImage::~GfxImage() {
  // The image stops first; then the register file lets go of its pointer to this object before the
  // members go.
  Stop();
  if (registers_) registers_->Connect(nullptr, kGpuEventLine);
}

host::LinkStatus GfxImage::RingDoorbell(uint32_t doorbell) {
  if (!registers_) return host::LinkStatus::kNotSupported;
  // The low byte carries the requestor: 0x6f0103 matches kPageFaultNext and asks for a fault by
  // requestor 3.
  if ((doorbell & ~0xffu) == kPageFaultNext) {
    registers_->PageFaultNext(doorbell & 0xff);
    return host::LinkStatus::kOk;
  }
  switch (doorbell) {
    case kOutOfMemoryNext: registers_->OutOfMemoryNext(); return host::LinkStatus::kOk;
    case kHangNext: registers_->HangNext(); return host::LinkStatus::kOk;
    default: return host::LinkStatus::kNotSupported;
  }
}

// A fresh machine gets fresh blocks: a cold boot finds the GPU as at reset.
void GfxImage::AttachDevices(nimbra_port::Machine& machine) {
  registers_ = std::make_unique<gpu::RegisterFile>();
  power_ = std::make_unique<gpu::PowerBlock>();
  power_up_ = std::make_unique<gpu::PlainBlock>("gpu-power-up", gpu::kPowerUpBlockSize);
  alarm_ = std::make_unique<gpu::PlainBlock>("gpu-alarm", gpu::kAlarmBlockSize);
  machine.bus().Attach(gpu::kRegisterBase, *registers_);
  registers_->Connect(this, kGpuEventLine);
  machine.bus().Attach(gpu::kPowerBlockBase, *power_);
  machine.bus().Attach(gpu::kPowerUpBlockBase, *power_up_);
  machine.bus().Attach(gpu::kAlarmBlockBase, *alarm_);
}

}  // namespace gfx_image
