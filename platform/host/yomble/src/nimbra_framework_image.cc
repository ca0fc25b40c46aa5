/*
 * Joins the doorbell device of the firmware to the host's platform interface. Stores by the
 * firmware run the device's write handlers, which go through callbacks to RingHostDoorbell; in the
 * other direction RingDoorbell sets pending bits or holds interrupt lines, and the device passes
 * the levels to its sink. Pending bits and held lines are kept in the device, so they outlast a
 * change of sink. Attach has to come before the firmware rings, since the callbacks drop a ring
 * while platform_ is null.
 */
#include "host/yomble/nimbra_framework_image.h"

#include <mutex>

#include "host/yomble/media_bus_commands.h"
#include "nimbra_port/machine.h"

namespace host::yomble {

namespace {
constexpr uint64_t kPending = 0xA04;
constexpr uint64_t kToHost = 0xA08;
constexpr uint64_t kRegisters = 0x100;
constexpr unsigned kRegisterCount = 8;
}  // namespace

FrameworkDoorbells::FrameworkDoorbells() : soc::Device("framework-doorbells", 0x4000) {
  OnWrite(kPending, [this](soc::Access& a) {
    SetReg<uint32_t>(kPending, Reg<uint32_t>(kPending) & ~static_cast<uint32_t>(a.Value()));
    Drive();
  });
  OnWrite(kToHost, [this](soc::Access& a) {
    // The register gathers bits over time, but notify_ gets the bits of this store alone, so a bit
    // that is already set rings again when it is written again.
    SetReg<uint32_t>(kToHost, Reg<uint32_t>(kToHost) | static_cast<uint32_t>(a.Value()));
    if (notify_ && a.Value()) notify_(static_cast<uint32_t>(a.Value()));
  });
  OnWrite(kLineAck, [this](soc::Access& a) { Lower(a.Value()); });
  OnAnyWrite([this](soc::Access& a) {
    if (a.offset < kRingRegisters || a.offset >= kRingRegisters + 4 * kRingRegisterCount || a.offset % 4 != 0 ||
        a.size != 4)
      return;
    // The index comes from the offset and the stored value is not looked at: a store at
    // kRingRegisters + 8 rings index 2.
    if (ring_) ring_(static_cast<unsigned>((a.offset - kRingRegisters) / 4));
  });
}

// A null sink disconnects. held_ is not cleared then, which is what lets a later sink receive the
// lines that were up.
void FrameworkDoorbells::Connect(soc::InterruptSink* sink) {
  std::lock_guard lock(mutex());
  sink_ = sink;
  for (unsigned bit = 0; bit < 4; ++bit) lines_[bit].Connect(sink, kFirstLine + bit);
  Drive();
  // Lines still held go to the new machine.
  for (unsigned line = 0; line < kLines && sink != nullptr; ++line)
    if (held_[line / 32] & (1u << (line % 32))) sink->SetInterruptLevel(line, true);
}

void FrameworkDoorbells::Lower(uint64_t line) {
  if (line >= kLines || !(held_[line / 32] & (1u << (line % 32)))) return;
  held_[line / 32] &= ~(1u << (line % 32));
  if (sink_ != nullptr) sink_->SetInterruptLevel(static_cast<unsigned>(line), false);
}

void FrameworkDoorbells::AcknowledgeLine(unsigned line) {
  std::lock_guard lock(mutex());
  Lower(line);
}

// The level stays up until the line is acknowledged, by the firmware through kLineAck or by
// AcknowledgeLine. Raising a held line again adds nothing: one acknowledgement lowers it.
void FrameworkDoorbells::RaiseLine(unsigned line) {
  if (line >= kLines) return;
  std::lock_guard lock(mutex());
  held_[line / 32] |= 1u << (line % 32);
  if (sink_ != nullptr) sink_->SetInterruptLevel(line, true);
}

void FrameworkDoorbells::Drive() {
  const uint32_t pending = Reg<uint32_t>(kPending);
  for (unsigned bit = 0; bit < 4; ++bit) lines_[bit].Set((pending >> bit) & 1);
}

void FrameworkDoorbells::Raise(unsigned bit) {
  if (bit >= 4) return;
  std::lock_guard lock(mutex());
  SetReg<uint32_t>(kPending, Reg<uint32_t>(kPending) | (1u << bit));
  Drive();
}

uint32_t FrameworkDoorbells::Register(unsigned index) const {
  return index < kRegisterCount ? Peek<uint32_t>(kRegisters + 4 * index) : 0;
}

void FrameworkDoorbells::SetRegister(unsigned index, uint32_t value) {
  if (index < kRegisterCount) Poke<uint32_t>(kRegisters + 4 * index, value);
}

uint32_t FrameworkDoorbells::HostBits() const { return Peek<uint32_t>(kToHost); }

NimbraFrameworkImage::NimbraFrameworkImage(std::string name, const nbrk_image_config* config)
    : NimbraImage(std::move(name), config) {
  // The firmware rings channel group g with bit g: the host gets DOORBELL g.
  doorbells_.OnHostBits([this](uint32_t bits) {
    // One store may ring several groups: bits 0x5 give doorbells 0 and 2. Bits above 3 are
    // ignored.
    for (uint32_t g = 0; g < 4; ++g)
      if ((bits & (1u << g)) && platform_) platform_->RingHostDoorbell(g);
  });
  doorbells_.OnRing([this](unsigned index) {
    // The offset kRegisterDoorbell is what MediaBusHost::Rang compares with to tell these rings
    // from those of a channel group.
    if (platform_) platform_->RingHostDoorbell(mbus::kRegisterDoorbell + index);
  });
}

void NimbraFrameworkImage::Attach(ImagePlatform& platform) {
  platform_ = &platform;
  NimbraImage::Attach(platform);
}

NimbraFrameworkImage::~NimbraFrameworkImage() {
  Stop();
  // The sink is this object, so the device must let go of it before the object is gone.
  doorbells_.Connect(nullptr);
}

// The framework's shared window first (the host driver lays out the
// start-up there), then the Nimbra image's own memory.
std::vector<soc::ArenaRegion> NimbraFrameworkImage::MemoryLayout() const {
  std::vector<soc::ArenaRegion> regions = {{"framework", kSharedBase, kSharedSize, true, false}};
  for (soc::ArenaRegion const& r : NimbraImage::MemoryLayout()) regions.push_back(r);
  return regions;
}

void NimbraFrameworkImage::AttachDevices(nimbra_port::Machine& machine) {
  machine.bus().Attach(FrameworkDoorbells::kBase, doorbells_);
  doorbells_.Connect(this);
}

LinkStatus NimbraFrameworkImage::RingDoorbell(uint32_t doorbell) {
  if (doorbell < 4) {
    doorbells_.Raise(doorbell);
  } else if (doorbell >= mbus::kLineDoorbell && doorbell < mbus::kLineDoorbell + FrameworkDoorbells::kLines) {
    doorbells_.RaiseLine(doorbell - mbus::kLineDoorbell);
  } else {
    return LinkStatus::kNotSupported;
  }
  return LinkStatus::kOk;
}

// Gives the register's index, or -1 for an address outside the block or off a 4-byte boundary:
// 0x1C past the first register is index 7, while 0x20 and 0x2 are refused.
int NimbraFrameworkImage::SharedRegister(uint64_t address) {
  const uint64_t first = FrameworkDoorbells::kBase + kRegisters;
  if (address < first || address >= first + 4 * kRegisterCount || address % 4 != 0) return -1;
  return static_cast<int>((address - first) / 4);
}

LinkStatus NimbraFrameworkImage::ReadRegister(uint64_t address, uint32_t* value) {
  const int i = SharedRegister(address);
  if (i < 0) return LinkStatus::kNotSupported;
  *value = doorbells_.Register(static_cast<unsigned>(i));
  return LinkStatus::kOk;
}

LinkStatus NimbraFrameworkImage::WriteRegister(uint64_t address, uint32_t value) {
  const int i = SharedRegister(address);
  if (i < 0) return LinkStatus::kNotSupported;
  doorbells_.SetRegister(static_cast<unsigned>(i), value);
  return LinkStatus::kOk;
}

}  // namespace host::yomble
