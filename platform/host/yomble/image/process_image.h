// A framework test image in its own Linux process behind the host link:
// the camera board's models and the doorbell register block on the core's
// bus, the arena's shared region at its physical address, a framework heap,
// and the image's start-up (the C start-up, then yombleMain) on each start
// of the core.
//
// The host reaches the eight shared registers of the start-up handshake
// with READ_REGISTER and WRITE_REGISTER, rings a channel group with
// doorbell g < 4 and raises an external line L (a peer's doorbell, held
// until the firmware clears it) with doorbell kLineDoorbell + L. The
// firmware's doorbell of channel group g (IPI bit g towards the host) goes
// to the host as doorbell g, a store to doorbell register i as doorbell
// kRegisterDoorbell + i (yomble/rtxc/media_bus_commands.h). Memory the host shares between images
// is mapped with MapPeerMemory before the link is served.
#pragma once

#include <atomic>
#include <bitset>
#include <memory>
#include <string>
#include <vector>

#include "board/camera_board.h"
#include "host/core_image.h"
#include "soc/arena.h"
#include "soc/doorbell.h"
#include "yomble/rtxc/boot_protocol.h"

namespace yomble::testing {

class ProcessImage : public host::CoreImage {
 public:
  static constexpr uint64_t kSharedBase = 0x01000000;
  static constexpr uint64_t kSharedSize = 32 << 20;
  // The framework's heap: the image's main memory above its first MB, in
  // the arena at its physical address, so objects, stacks and the
  // translation tables have the same address in every run.
  static constexpr uint64_t kHeapBase = 0x00100000;
  static constexpr uint64_t kHeapSize = kSharedBase - kHeapBase;

  explicit ProcessImage(std::string name);
  ~ProcessImage() override;

  // Maps the host's memory file `fd` at `physical`; false, with *error,
  // when it cannot be mapped there.
  bool MapPeerMemory(int fd, uint64_t physical, std::string* error);

  std::string name() const override { return name_; }
  std::vector<soc::ArenaRegion> MemoryLayout() const override;
  host::LinkStatus RingDoorbell(uint32_t doorbell) override;
  host::LinkStatus ReadRegister(uint64_t address, uint32_t* value) override;
  host::LinkStatus WriteRegister(uint64_t address, uint32_t value) override;

 protected:
  void AttachDevices(host::ImagePlatform& platform) override;
  void Boot(simcore::Core& core) override;
  // The camera board's models (an image adds its own devices beside them).
  board::CameraBoard& board() { return board_; }
  // The host's memory mapped with MapPeerMemory (at its physical address),
  // or null.
  soc::Arena const* peerMemory() const { return peer_.get(); }
  // A store of `value` to doorbell register `index` that a model inside the
  // image answers itself (true: the host is not told). On the writer's
  // thread, under the doorbell model's lock. None by default.
  virtual bool OwnDoorbell(unsigned index, uint32_t value) {
    (void)index;
    (void)value;
    return false;
  }

 private:
  static void Entry(void* self);
  // The shared register at `address`, or -1.
  static int SharedRegister(uint64_t address);
  // The channel table the firmware published, once the host read its
  // address: kept when the word read is a table's (rows of known types,
  // each ring inside the shared region).
  void NoteTable(uint32_t address);
  bool TableValid(uint64_t table);
  // Whether the host holds a request the firmware handed over on an
  // outbound channel it waits on (yomble::boot::kAwaitedChannels) and has
  // not answered: the image waits for it at the host's pace, so its clock
  // does not run ahead meanwhile. A request for shared memory
  // (yomble::boot::kGrantedChannels) is work in flight: the clock does not
  // move at all until it is granted.
  // A request is work in flight only once the firmware rang the host for
  // it: a doorbell it holds back leaves the request its own.
  static simcore::Core::HostOwed HostOwes(void* self);
  // slot(row index, row, slot index, held) for each slot of the awaited
  // outbound rings, on the core's thread.
  template <typename Slot>
  void ForEachAwaitedSlot(Slot slot);
  // The held slots of the awaited rings in the doorbell groups `bits`
  // rang: the host has been told of them.
  void NoteTold(uint32_t bits);

  std::string name_;
  board::CameraBoard board_;
  soc::DoorbellBlock doorbells_;
  std::unique_ptr<soc::Arena> peer_;
  std::atomic<uint64_t> table_{0};
  // Per channel row, the slots the host was rung for while they were held
  // (kept and read on the core's thread).
  std::bitset<::yomble::boot::kTableSize / ::yomble::boot::kSlotSize> told_[::yomble::boot::kChannels];
};

}  // namespace yomble::testing
