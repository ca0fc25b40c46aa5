#include "process_image.h"

#include <cstring>

#include "bsp/memory_map.h"
#include "bsp/reset.h"
#include "host/image_main.h"
#include "host/yomble/media_bus_commands.h"
#include "vectors.h"
#include "yomble/iop_channel.h"
#include "yomble/rtxc/boot_protocol.h"
#include "yomble/rtxc/environment.h"

namespace yomble::testing {

using namespace host::yomble::mbus;

ProcessImage::ProcessImage(std::string name)
    : name_(std::move(name)), doorbells_([this](unsigned i, uint32_t value) {
        if (!OwnDoorbell(i, value)) platform().RingHostDoorbell(kRegisterDoorbell + i);
      }) {}

ProcessImage::~ProcessImage() {
  // The core stops before the board it drives goes.
  Stop();
  board_.Connect(nullptr);
}

bool ProcessImage::MapPeerMemory(int fd, uint64_t physical, std::string* error) {
  peer_ = host::AttachPeerMemory(fd, physical, error);
  return peer_ != nullptr;
}

std::vector<soc::ArenaRegion> ProcessImage::MemoryLayout() const {
  return {{"ram", kHeapBase, kHeapSize, false, false}, {"shared", kSharedBase, kSharedSize, true, true}};
}

void ProcessImage::AttachDevices(host::ImagePlatform&) {
  // The firmware rings channel group g with IPI bit g: the host gets
  // DOORBELL g.
  board_.ipi.OnHostBits([this](uint32_t bits) {
    NoteTold(bits);
    for (uint32_t g = 0; g < 4; ++g)
      if (bits & (1u << g)) platform().RingHostDoorbell(g);
  });
  board_.Attach(bus());
  bus().Attach(soc::kDoorbellBase, doorbells_);
}

void ProcessImage::Boot(simcore::Core& core) {
  board_.Connect(&core);
  core.SetHostOwes(&ProcessImage::HostOwes, this);
  core.Boot(&ProcessImage::Entry, this);
}

namespace {

uint32_t Word(uint8_t const* at) { return __atomic_load_n(reinterpret_cast<uint32_t const*>(at), __ATOMIC_ACQUIRE); }

bool Awaited(uint8_t const* name) {
  for (char const* awaited : ::yomble::boot::kAwaitedChannels)
    if (std::strncmp(reinterpret_cast<char const*>(name), awaited, ::yomble::boot::kRowType) == 0) return true;
  return false;
}

bool InFlight(uint8_t const* name) {
  for (char const* granted : ::yomble::boot::kGrantedChannels)
    if (std::strncmp(reinterpret_cast<char const*>(name), granted, ::yomble::boot::kRowType) == 0) return true;
  return false;
}

}  // namespace

bool ProcessImage::TableValid(uint64_t table) {
  using namespace ::yomble::boot;
  if (table < kSharedBase || table % 64 != 0) return false;
  uint8_t const* rows = platform().arena().HostAddress(table, uint64_t{kChannels} * kRowSize);
  if (rows == nullptr) return false;
  for (uint32_t i = 0; i < kChannels; ++i) {
    uint8_t const* row = rows + uint64_t{i} * kRowSize;
    uint32_t const type = Word(row + kRowType), slots = Word(row + kRowSlots), ring = Word(row + kRowRing);
    if (type > kTerminal || slots == 0 || slots > kTableSize / kSlotSize) return false;
    if (ring < table || uint64_t{ring} + uint64_t{slots} * kSlotSize > table + kTableSize) return false;
  }
  return true;
}

void ProcessImage::NoteTable(uint32_t address) {
  if (TableValid(address)) table_.store(address);
}

template <typename Slot>
void ProcessImage::ForEachAwaitedSlot(Slot slot) {
  using namespace ::yomble::boot;
  uint64_t const table = table_.load();
  if (table == 0 || !TableValid(table)) return;
  soc::Arena& arena = platform().arena();
  uint8_t const* rows = arena.HostAddress(table, uint64_t{kChannels} * kRowSize);
  for (uint32_t i = 0; i < kChannels; ++i) {
    uint8_t const* row = rows + uint64_t{i} * kRowSize;
    if (Word(row + kRowType) != kOutbound || !Awaited(row + kRowName)) continue;
    uint32_t const slots = Word(row + kRowSlots);
    uint8_t const* ring = arena.HostAddress(Word(row + kRowRing), uint64_t{slots} * kSlotSize);
    if (ring == nullptr) continue;
    // The firmware sends first on these rings: a slot it handed over
    // carries the host's owner bit until the host answers in it.
    for (uint32_t k = 0; k < slots; ++k)
      slot(i, row, k, (Word(ring + uint64_t{k} * kSlotSize) & kIOPOwnerBit) == 0);
  }
}

void ProcessImage::NoteTold(uint32_t bits) {
  ForEachAwaitedSlot([&](uint32_t i, uint8_t const* row, uint32_t k, bool held) {
    uint32_t const group = Word(row + ::yomble::boot::kRowGroup);
    if (held && group < 32 && (bits & (1u << group))) told_[i].set(k);
  });
}

simcore::Core::HostOwed ProcessImage::HostOwes(void* self) {
  using Owed = simcore::Core::HostOwed;
  auto* image = static_cast<ProcessImage*>(self);
  Owed owed = Owed::kNothing;
  image->ForEachAwaitedSlot([&](uint32_t i, uint8_t const* row, uint32_t k, bool held) {
    if (!held) {
      image->told_[i].reset(k);
      return;
    }
    // A shared-memory request the host was told of is granted by its
    // service at once and waited for without a time-out: work in flight,
    // the clock stays. One whose doorbell the firmware still holds back
    // (a doorbell cadence) is not the host's yet: the image's time runs on
    // to the timer that rings it.
    if (InFlight(row + ::yomble::boot::kRowName) && image->told_[i].test(k))
      owed = Owed::kWork;
    else if (owed == Owed::kNothing)
      owed = Owed::kAnswer;
  });
  return owed;
}

void ProcessImage::Entry(void* self) {
  auto* image = static_cast<ProcessImage*>(self);
  // The image's shared window is the memory this process has behind it:
  // its own shared region and the host's peer memory right after it.
  sMemoryLayout layout = *BSP_image_layout();
  layout.sharedBase = kSharedBase;
  layout.sharedSize = kSharedSize;
  if (image->peer_ && !image->peer_->regions().empty() &&
      image->peer_->regions()[0].physical == kSharedBase + kSharedSize)
    layout.sharedSize += image->peer_->regions()[0].size;
  BSP_image_layout_set(&layout);
  BSP_reset();
  YombleVectorsInstall(simcore::Core::Current());
  BSP_cstartup(image->platform().arena().HostAddress(kHeapBase, kHeapSize), kHeapSize);
  yombleMain();
}

host::LinkStatus ProcessImage::RingDoorbell(uint32_t doorbell) {
  if (doorbell < 4) {
    board_.ipi.RaiseIpi(doorbell);
  } else if (doorbell >= kLineDoorbell && doorbell < kLineDoorbell + 128) {
    board_.irqc.SetExternal(doorbell - kLineDoorbell, true);
  } else {
    return host::LinkStatus::kNotSupported;
  }
  return host::LinkStatus::kOk;
}

int ProcessImage::SharedRegister(uint64_t address) {
  if (address < board::kSharedRegisters || address >= board::kSharedRegisters + 32 || address % 4 != 0) return -1;
  return static_cast<int>((address - board::kSharedRegisters) / 4);
}

host::LinkStatus ProcessImage::ReadRegister(uint64_t address, uint32_t* value) {
  int const i = SharedRegister(address);
  if (i < 0) return host::LinkStatus::kNotSupported;
  *value = board_.ipi.Register(static_cast<unsigned>(i));
  // The host reads the table's address there once the firmware made its
  // channels.
  if (i == static_cast<int>(::yomble::boot::kRegChannels)) NoteTable(*value);
  return host::LinkStatus::kOk;
}

host::LinkStatus ProcessImage::WriteRegister(uint64_t address, uint32_t value) {
  int const i = SharedRegister(address);
  if (i < 0) return host::LinkStatus::kNotSupported;
  board_.ipi.SetRegister(static_cast<unsigned>(i), value);
  return host::LinkStatus::kOk;
}

}  // namespace yomble::testing
