#include "durlo_testing.h"

#include <cstring>

#include "durlo/config_drv.h"
#include "capture.h"

namespace durlo::testing {

World* World::current = nullptr;

namespace {
struct Mutex {
  int depth = 0;
};
struct BlockHeader {
  uint64_t size;
  uint64_t pad;
};
}  // namespace

// The shared memory the host declares to the image: 32 MiB.
World::World() : arena_(32u << 20) {
  bus.Attach(soc::neural::TimeBase::kBase, timebase);
  bus.Attach(soc::neural::ChipId::kBase, chip);
  bus.Attach(soc::neural::RegisterBlock::kBase, registers);
  bus.Attach(soc::neural::StartRegister::kBase, start);
  soc::Bus::Install(&bus);
  saved_ = durloPort();
  DurloPort p{};
  p.mutexAcquire = &MutexAcquire;
  p.mutexTake = &MutexTake;
  p.mutexGive = &MutexGive;
  p.mutexReturn = &MutexReturn;
  p.sharedMalloc = &SharedMalloc;
  p.sharedFree = &SharedFree;
  p.hostAddress = &HostAddress;
  p.stop = &Stop;
  durloPort() = p;
  current = this;
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
}

World::~World() {
  delete CConfigDrv::instance;
  durloPort() = saved_;
  current = nullptr;
  soc::Bus::Install(nullptr);
}

uint64_t World::HostOf(void const* p) const {
  return kSharedBase + static_cast<uint64_t>(static_cast<uint8_t const*>(p) - arena_.data());
}

void* World::At(uint64_t host) const {
  if (host < kSharedBase || host - kSharedBase >= arena_.size()) return nullptr;
  return const_cast<uint8_t*>(arena_.data()) + (host - kSharedBase);
}

void* World::MutexAcquire() {
  if (current->refuseMutex) return nullptr;
  ++current->mutexesOut;
  return new Mutex;
}
void World::MutexTake(void* m) { ++static_cast<Mutex*>(m)->depth; }
void World::MutexGive(void* m) { --static_cast<Mutex*>(m)->depth; }
void World::MutexReturn(void* m) {
  --current->mutexesOut;
  delete static_cast<Mutex*>(m);
}

// A bump allocator: blocks are never reused, so a stale pointer never
// aliases a newer block.
void* World::SharedMalloc(size_t size, uint32_t tag, char const*, int) {
  World* w = current;
  if (w->refuseShared) return nullptr;
  const size_t total = (sizeof(BlockHeader) + size + 255) & ~size_t{255};
  if (w->next_ + total > w->arena_.size()) return nullptr;
  auto* h = reinterpret_cast<BlockHeader*>(w->arena_.data() + w->next_ + 256 - sizeof(BlockHeader));
  w->next_ += total + 256;
  h->size = size;
  w->sharedLive_ += size;
  w->lastTag = tag;
  memset(h + 1, 0xA5, size);
  return h + 1;
}

void World::SharedFree(void* p) {
  auto* h = static_cast<BlockHeader*>(p) - 1;
  current->sharedLive_ -= h->size;
}

uint64_t World::HostAddress(void const* p) { return current->HostOf(p); }

void World::Stop(char const*, int, char const* text) { current->stops.emplace_back(text); }

}  // namespace durlo::testing
