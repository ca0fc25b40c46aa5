#include "host/yomble/media_bus_host.h"

#include <cstdio>
#include <cstring>

#include "host/yomble/media_bus_commands.h"
#include "host/yomble/media_bus_text.h"
#include "host/yomble/ring_host.h"
#include "soc/doorbell.h"

namespace host::yomble {

using namespace mbus;

namespace {

constexpr char kNames[2] = {'A', 'B'};
constexpr uint64_t kHeapOffset[2] = {0x100000, 0x200000};
constexpr uint64_t kHeapSize = 0x100000;
// The doorbell registers of the two images.
constexpr unsigned kDoorbellIndex[2] = {1, 2};

MediaBusHost::Side Other(MediaBusHost::Side s) { return s == MediaBusHost::kA ? MediaBusHost::kB : MediaBusHost::kA; }

// The framework test image's start-up layout in its own shared region at
// `base`; its window of shared memory also covers the host's peer memory
// that follows the region.
BootLayout Layout(uint64_t base) {
  BootLayout l;
  l.block = base + 0x1000;
  l.table = base + 0x10004;
  l.tableRegion = 0x10000;
  l.physicalBase = 0x40000000;
  l.sharedBase = base;
  l.sharedSize = kPeerMemoryBase + kPeerMemorySize - l.sharedBase;
  l.boardId = 1;
  return l;
}

}  // namespace

MediaBusHost::MediaBusHost(Line transcript) : transcript_(std::move(transcript)) {}

MediaBusHost::~MediaBusHost() { Close(); }

std::vector<std::string> MediaBusHost::Close() {
  // Each image's service thread may relay to the other: both stop first.
  for (auto& image : images_)
    if (image) image->StopService();
  std::vector<std::string> ended;
  for (auto& image : images_) ended.push_back(image ? image->Close() : std::string());
  return ended;
}

void MediaBusHost::Emit(std::string const& line) {
  if (transcript_) transcript_(line);
}

bool MediaBusHost::Start(std::string const& executable, std::string* error) {
  peer_ = soc::Arena::Create({{"peer", kPeerMemoryBase, kPeerMemorySize, true, false}},
                             soc::Arena::Placement::kAnywhere, error);
  if (!peer_) return false;
  auto handles = std::make_shared<BlockHandles>();
  for (Side s : {kA, kB}) {
    images_[s] = FrameworkProcess::LaunchOnHostClock(executable, peer_.get(), kPeerMemoryBase + kHeapOffset[s],
                                                     kHeapSize, handles, error);
    if (!images_[s]) return false;
    images_[s]->OnDoorbell([this, s](uint32_t doorbell) { Rang(s, doorbell); });
    images_[s]->OnLine([this, s](std::string const& line) {
      std::lock_guard lock(mutex_);
      Emit(std::string(1, kNames[s]) + "| " + line);
    });
  }
  // Each wait for either image serves both, A first, and moves both clocks.
  for (Side s : {kA, kB}) images_[s]->Group({images_[kA].get(), images_[kB].get()});
  for (Side s : {kA, kB}) {
    soc::ArenaRegion const* shared = images_[s]->driver().arena().FirstHostShared();
    if (shared == nullptr || !images_[s]->Boot(Layout(shared->physical), error)) {
      *error = std::string(1, kNames[s]) + ": " + *error;
      return false;
    }
  }
  return true;
}

uint64_t MediaBusHost::WriteRing(Side side) const { return kPeerMemoryBase + side * kRingSize; }

uint64_t MediaBusHost::DoorbellAddress(Side side) const {
  return (soc::kDoorbellBase & ~soc::kDoorbellSelect) + 4 * kDoorbellIndex[side];
}

uint8_t* MediaBusHost::PeerMemory(uint64_t physical, uint64_t length) const {
  return peer_ ? peer_->HostAddress(physical, length) : nullptr;
}

bool MediaBusHost::SetEndpoints(std::string* error) {
  for (Side s : {kA, kB}) {
    if (!RingInitialise(PeerMemory(WriteRing(s), kRingSize), kRingSize)) {
      *error = "the rings do not fit the host's memory";
      return false;
    }
    tap_[s] = 0;
  }
  {
    std::lock_guard lock(mutex_);
    laidOut_ = true;
  }
  for (Side s : {kA, kB}) {
    uint32_t r[kRecordSize / 4] = {kEndpointSet};
    r[2] = static_cast<uint32_t>(WriteRing(Other(s)));
    r[3] = kRingSize;
    r[4] = static_cast<uint32_t>(WriteRing(s));
    r[5] = kRingSize;
    r[6] = static_cast<uint32_t>(DoorbellAddress(s));
    r[7] = static_cast<uint32_t>(DoorbellAddress(s) >> 32);
    r[8] = kDoorbellValue;
    char line[160];
    std::snprintf(line, sizeof line,
                  "host: %c's endpoint: reads %#x, writes %#x (%#llx bytes each), doorbell %#llx value %u\n",
                  kNames[s], r[2], r[4], static_cast<unsigned long long>(kRingSize),
                  static_cast<unsigned long long>(DoorbellAddress(s)), kDoorbellValue);
    {
      std::lock_guard lock(mutex_);
      Emit(line);
    }
    if (Command(s, r) != 0) {
      *error = std::string(1, kNames[s]) + " refused its endpoint";
      return false;
    }
  }
  return true;
}

uint32_t MediaBusHost::Command(Side side, uint32_t* record) {
  bool const answered = images_[side]->Command(record, kRecordSize);
  // Whatever either image wrote by now is in the transcript before the
  // caller goes on, even where its doorbell is still on the way.
  Tap(Other(side));
  Tap(side);
  return answered ? record[1] : 0xFFFFFFFF;
}

// A store to the writer's doorbell register: what it wrote is decoded, and
// the reader's read interrupt raised.
void MediaBusHost::Rang(Side from, uint32_t doorbell) {
  if (doorbell != kRegisterDoorbell + kDoorbellIndex[from]) return;  // a channel group's: served by polling
  // What the peer wrote first: an answer is never shown before its request.
  Tap(Other(from));
  Tap(from);
  images_[Other(from)]->Ring(kLineDoorbell + kReadLine);
}

void MediaBusHost::Tap(Side writer) {
  std::lock_guard lock(mutex_);
  if (!laidOut_) return;
  HostRing ring(PeerMemory(WriteRing(writer), kRingSize), kRingSize);
  RingMessage m;
  std::string const prefix = std::string(1, kNames[writer]) + " -> " + kNames[Other(writer)] + ": ";
  while (ring.Follow(&tap_[writer], &m)) Emit(prefix + DescribeMediaBusMessage(m.payload.data(), m.payload.size()) + "\n");
  if (!ring.Error().empty()) Emit(prefix + "ring " + ring.Error() + "\n");
}

bool MediaBusHost::Inject(Side side, void const* bytes, uint32_t length) {
  Side const writer = Other(side);
  HostRing ring(PeerMemory(WriteRing(writer), kRingSize), kRingSize);
  if (!ring.Write(0, 0, static_cast<uint8_t const*>(bytes), length)) return false;
  {
    std::lock_guard lock(mutex_);
    Emit(std::string("host writes on ") + kNames[side] + "'s read ring:\n");
  }
  Tap(writer);
  return images_[side]->Ring(kLineDoorbell + kReadLine);
}

}  // namespace host::yomble
