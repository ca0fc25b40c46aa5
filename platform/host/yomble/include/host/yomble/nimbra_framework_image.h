// A framework image on the Nimbra OS under the host link: a Nimbra image
// (host::NimbraImage) whose machine also carries the framework's doorbell
// block, so that the framework's host driver (FrameworkProcess, the same
// that drives the framework images on RTXC) reaches it exactly as it
// reaches those: the eight shared registers of the start-up handshake with
// READ_REGISTER and WRITE_REGISTER at 0x2_2BAA_4100, channel group g < 4
// rung with doorbell g each way (the firmware's ring of group g reaches the
// host as DOORBELL g), and shared memory at 0x0100_0000 (the first region
// of the image's memory).
//
// The block (at 0x2_2BAA_4000): host-to-firmware pending bits at +0xA04
// (write one to clear; bit g drives hardware interrupt 4 + g of the
// wrapper), firmware-to-host bits at +0xA08 (write one to set), the shared
// registers at +0x100, the line acknowledgement at +0xA10 (a write of L
// lowers hardware line L that the host raised) and 1,024 ring registers at
// +0x1000. It outlives the machines of the image's starts.
//
// For a media-bus peer, as on the framework's RTXC boards: the host's
// RING_DOORBELL kLineDoorbell + L raises hardware line L (held until the
// firmware acknowledges it), and a firmware store to ring register i
// reaches the host as DOORBELL kRegisterDoorbell + i.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/nimbra_image.h"
#include "soc/device.h"
#include "soc/interrupt.h"

namespace host::yomble {

class FrameworkDoorbells : public soc::Device {
 public:
  static constexpr uint64_t kBase = 0x22BAA4000ull;
  static constexpr unsigned kFirstLine = 4;
  static constexpr uint64_t kLineAck = 0xA10;
  static constexpr uint64_t kRingRegisters = 0x1000;
  static constexpr unsigned kRingRegisterCount = 1024;
  static constexpr unsigned kLines = 128;  // the wrapper's hardware lines
  FrameworkDoorbells();
  // The interrupt outputs, one per pending bit, to `sink`'s lines 4 to 7,
  // and the held lines.
  void Connect(soc::InterruptSink* sink);
  // Host side.
  void Raise(unsigned bit);
  // Raises hardware line `line` until the firmware acknowledges it.
  void RaiseLine(unsigned line);
  // Lowers a line RaiseLine raised (what the firmware's acknowledgement
  // does; a device model of another block may do it too).
  void AcknowledgeLine(unsigned line);
  uint32_t Register(unsigned index) const;
  void SetRegister(unsigned index, uint32_t value);
  uint32_t HostBits() const;
  // Called with the bits of every firmware store to +0xA08 (on the core's
  // thread, under the block's lock): how the host learns of a doorbell.
  void OnHostBits(std::function<void(uint32_t bits)> notify) { notify_ = std::move(notify); }
  // Called with the index of every firmware store to a ring register (on
  // the core's thread, under the block's lock).
  void OnRing(std::function<void(unsigned index)> ring) { ring_ = std::move(ring); }

 private:
  void Drive();
  void Lower(uint64_t line);
  soc::InterruptLine lines_[4];
  soc::InterruptSink* sink_ = nullptr;
  uint32_t held_[kLines / 32] = {};
  std::function<void(uint32_t)> notify_;
  std::function<void(unsigned)> ring_;
};

class NimbraFrameworkImage : public host::NimbraImage {
 public:
  static constexpr uint64_t kSharedBase = 0x01000000;
  static constexpr uint64_t kSharedSize = 32 << 20;

  NimbraFrameworkImage(std::string name, const nbrk_image_config* config);
  ~NimbraFrameworkImage() override;

  std::vector<soc::ArenaRegion> MemoryLayout() const override;
  void Attach(ImagePlatform& platform) override;
  LinkStatus RingDoorbell(uint32_t doorbell) override;
  LinkStatus ReadRegister(uint64_t address, uint32_t* value) override;
  LinkStatus WriteRegister(uint64_t address, uint32_t value) override;

  FrameworkDoorbells& doorbells() { return doorbells_; }

 protected:
  void AttachDevices(nimbra_port::Machine& machine) override;

 private:
  static int SharedRegister(uint64_t address);
  FrameworkDoorbells doorbells_;
  ImagePlatform* platform_ = nullptr;
};

}  // namespace host::yomble
