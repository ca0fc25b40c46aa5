// Requests from a hostile media-bus peer to the program server: any
// command, slot, procedure, buffer count and sizes, header of any length,
// with the peer's slot block (its context ids included) rewritten between
// requests. Every request must be served or dropped without a stop; the
// installed programs and processes never change, no call record is lost
// and nothing outside the peer's slot block is written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "durlo/nuvo_server.h"
#include "durlo/port.h"

namespace {

constexpr uint64_t kShared = 0x01000000;
std::vector<uint8_t>& Arena() {
  static std::vector<uint8_t> a(8 << 20);
  return a;
}
size_t gNext = 0;

void Stop(char const*, int, char const*) { std::abort(); }
void* SharedMalloc(size_t size, uint32_t, char const*, int) {
  const size_t at = (gNext + 255) & ~size_t{255};
  if (at + size > Arena().size()) return nullptr;
  gNext = at + size;
  return Arena().data() + at;
}
void SharedFree(void*) {}
uint64_t HostAddress(void const* p) { return kShared + uint64_t(static_cast<uint8_t const*>(p) - Arena().data()); }

class Window : public IDurloSharedWindow {
 public:
  uint8_t* Reach(uint32_t address, uint32_t size) override {
    if (size == 0 || address < kShared || uint64_t{address} + size > kShared + Arena().size()) return nullptr;
    return Arena().data() + (address - kShared);
  }
  int Wire(uint32_t, uint32_t) override { return 0; }
  int Unwire(uint32_t, uint32_t) override { return 0; }
};

struct Bus : INuvoServerBus {
  int Register() override { return 0; }
  int Unregister() override { return 0; }
  int Send(uint32_t, uint32_t, void const*, uint32_t length, uint32_t count, uint64_t const*, uint64_t const*,
           uint32_t const*) override {
    if (length != 48 && length != 64) std::abort();
    if (count == 0 || count > 8) std::abort();
    return 0;
  }
};

struct World {
  Window window;
  Bus bus;
  CNuvoProgramManagerWendo* manager = nullptr;
  CNuvoServer* server = nullptr;
  uint8_t* slot = nullptr;  // the peer's slot block (2,840 bytes), then 7 I/O buffers of 256
  std::vector<uint8_t> before;
};

World& Get() {
  static World w = [] {
    static std::vector<uint8_t> heap(32 << 20);
    _yombleHeapInit(heap.data(), heap.size());
    DurloPort& p = durloPort();
    p.stop = &Stop;
    p.sharedMalloc = &SharedMalloc;
    p.sharedFree = &SharedFree;
    p.hostAddress = &HostAddress;
    World x;
    return x;
  }();
  if (w.server == nullptr) {
    w.manager = new CNuvoProgramManagerWendo(w.window, nullptr, nullptr);
    w.server = new CNuvoServer(*w.manager, w.window, &w.bus, nullptr);
    if (w.server->ProgramSetup() != 0) std::abort();
    w.slot = static_cast<uint8_t*>(SharedMalloc(sizeof(sNeuralIpcProgramSlot) + 7 * 256, 0, "", 0));
    w.before.assign(Arena().data(), Arena().data() + gNext);
  }
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  World& w = Get();
  const uint64_t slotAt = HostAddress(w.slot);
  for (size_t at = 0; at + 16 <= size; at += 16) {
    uint8_t const* d = data + at;
    // Bytes 12-15 rewrite a word of the slot block first (the context ids
    // are at 2,704).
    uint32_t word;
    memcpy(&word, d + 12, 4);
    const uint32_t offset = (d[11] & 1) ? 2704 + 4 * (d[10] & 1) : (uint32_t(d[10]) << 2) % 2840;
    memcpy(w.slot + offset, &word, 4);
    NuvoServerMessage m{};
    m.bufNbr = d[3] % 10;
    for (uint32_t k = 0; k < 8; ++k) {
      m.address[k] = k == 0 ? slotAt : slotAt + 2840 + 256 * (k - 1);
      m.size[k] = k == 0 ? (d[4] & 1 ? 2840 : uint64_t(d[5]) << 4) : (d[6] & (1 << k) ? 16 : 256);
    }
    if (d[4] & 2) m.address[d[7] % 8] = uint64_t(d[8]) << 28;  // a buffer outside shared memory
    uint8_t packet[96] = {};
    sNeuralIpcCmdHeader h{};
    h.cmd = d[0] % 6;
    h.builtinProgramId = d[1] & 0x80 ? 0xFFFFFFF0u | d[1] : d[1] % 18;
    h.procedureId = d[2];
    h.size = d[9] % 80;
    memcpy(packet, &h, sizeof(h));
    const uint32_t sub = d[9] % 96;
    w.server->HandleRequest(m, packet, sub);
    if (w.server->callsInFlight() != 0) std::abort();  // no engine: every call ends at once
    uint32_t programs = 0, processes = 0;
    w.manager->UsedIds(&programs, &processes);
    if (programs != 8 || processes != 8) std::abort();
  }
  // Only the peer's slot block was written (its description or context).
  const size_t slot = size_t(w.slot - Arena().data()), end = slot + 2840 + 7 * 256;
  if (memcmp(Arena().data(), w.before.data(), slot) != 0) std::abort();
  if (end < w.before.size() && memcmp(Arena().data() + end, w.before.data() + end, w.before.size() - end) != 0)
    std::abort();
  return 0;
}
