// A flow's world for host tests: buffers with retain counts and planes in
// per-(channel, slot) pools, the output pins' messages, virtual time for
// the task's sleeps, and a recording engine client whose completions the
// test gives in any order through the flow's callback.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "camera/flow_ports.h"
#include "camera/sync_sink.h"

namespace vflow_testing {

struct Buf {
  int retains = 1;  // the pool's own reference while lent out
  bool inPool = true;
  unsigned long ch = 0;
  unsigned slot = 0;
  std::vector<uint8_t> plane[4];
  uint8_t* ext[2] = {};  // planes in memory the engine reaches
  uint64_t extSize[2] = {};
  uint64_t address[4] = {};
  uint32_t stride[4] = {};
  uint32_t payload[4] = {};
  sFlowFrameMeta meta{};
  bool hasMeta = false;
  long poolId = -1;  // channel x 31 + kind for buffers that go to the host
  ISinkBuffers::Hook hook = nullptr;
  void* hookContext = nullptr;
};
inline Buf* B(CBuffer* b) { return reinterpret_cast<Buf*>(b); }
inline CBuffer* C(Buf* b) { return reinterpret_cast<CBuffer*>(b); }

struct Give {
  uint64_t input;
  std::vector<Buf*> buffers;
  uint64_t extraLength;
};

struct Posted {
  unsigned long ch;
  unsigned pin;
  std::vector<Buf*> buffers;
  std::vector<uint8_t> extra;
  template <typename T>
  T Extra() const {
    T t{};
    std::memcpy(&t, extra.data(), extra.size() < sizeof t ? extra.size() : sizeof t);
    return t;
  }
};

// The world is the sink's buffer side too: a sink attached to it gets
// what the flow posts on its frame output, on input c x 8 + 0.
class World : public IFlowFramework, public ISinkBuffers {
 public:
  std::vector<std::unique_ptr<Buf>> all;
  std::map<std::pair<unsigned long, unsigned>, std::vector<Buf*>> pools;
  std::vector<Posted> posts;
  std::map<unsigned, bool> full;  // pins that refuse posts
  uint64_t nowMs = 0;
  CSyncSink* sink = nullptr;
  std::vector<Give> gives;
  int wakes = 0;
  uint64_t nextAddress = 0x40000000;
  // Called with each message as it is posted (a receiver at the pipe).
  std::function<void(Posted const&)> onPost;

  // A pool of `n` buffers with planes of the given sizes.
  void Pool(unsigned long ch, unsigned slot, unsigned n, uint64_t p0, uint64_t p1 = 0, uint64_t p2 = 0,
            uint64_t p3 = 0) {
    auto& v = pools[{ch, slot}];
    for (unsigned i = 0; i < n; ++i) {
      auto b = std::make_unique<Buf>();
      b->ch = ch;
      b->slot = slot;
      b->retains = 0;
      b->poolId = static_cast<long>(ch * 31 + slot + 1);
      b->plane[0].resize(p0);
      b->plane[1].resize(p1);
      b->address[0] = nextAddress;
      nextAddress += (p0 + 0xFFF) & ~0xFFFull;
      b->address[1] = nextAddress;
      nextAddress += (p1 + 0xFFF) & ~0xFFFull;
      uint64_t const more[2] = {p2, p3};
      for (unsigned k = 0; k < 2; ++k) {
        b->plane[2 + k].resize(more[k]);
        b->address[2 + k] = nextAddress;
        nextAddress += (more[k] + 0xFFF) & ~0xFFFull;
      }
      v.push_back(b.get());
      all.push_back(std::move(b));
    }
  }
  // A pool whose planes come from `alloc` (the engine's shared memory).
  void PoolExternal(unsigned long ch, unsigned slot, unsigned n, uint64_t p0, uint64_t p1,
                    void* (*alloc)(uint64_t, uint32_t)) {
    auto& v = pools[{ch, slot}];
    for (unsigned i = 0; i < n; ++i) {
      auto b = std::make_unique<Buf>();
      b->ch = ch;
      b->slot = slot;
      b->retains = 0;
      uint64_t const sizes[2] = {p0, p1};
      for (unsigned k = 0; k < 2; ++k)
        if (sizes[k]) {
          b->ext[k] = static_cast<uint8_t*>(alloc(sizes[k], 0));
          b->extSize[k] = sizes[k];
          b->address[k] = reinterpret_cast<uintptr_t>(b->ext[k]);
          std::memset(b->ext[k], 0, sizes[k]);
        }
      v.push_back(b.get());
      all.push_back(std::move(b));
    }
  }
  // A buffer of the sender (the frame's image, metadata, host metadata):
  // its one reference goes to the flow with the message.
  Buf* Own(uint64_t p0) {
    auto b = std::make_unique<Buf>();
    b->inPool = false;
    b->plane[0].resize(p0);
    b->address[0] = nextAddress;
    nextAddress += (p0 + 0xFFF) & ~0xFFFull;
    all.push_back(std::move(b));
    return all.back().get();
  }
  int Held() const {
    int n = 0;
    for (auto const& b : all) n += b->retains;
    return n;
  }
  unsigned FreeIn(unsigned long ch, unsigned slot) {
    unsigned n = 0;
    for (Buf* b : pools[{ch, slot}]) n += b->retains == 0;
    return n;
  }
  std::vector<Posted> On(unsigned pin) const {
    std::vector<Posted> r;
    for (auto const& p : posts)
      if (p.pin == pin) r.push_back(p);
    return r;
  }

  CBuffer* PoolGet(unsigned long ch, unsigned slot) override {
    auto it = pools.find({ch, slot});
    if (it == pools.end()) return nullptr;
    for (Buf* b : it->second)
      if (b->retains == 0) {
        b->retains = 1;
        return C(b);
      }
    return nullptr;
  }
  bool PoolHasFree(unsigned long ch, unsigned slot) override { return FreeIn(ch, slot) != 0; }
  bool OwnPoolHasFree(CBuffer* b) override { return B(b)->inPool && FreeIn(B(b)->ch, B(b)->slot) != 0; }
  void Retain(CBuffer* b) override { ++B(b)->retains; }
  void Release(CBuffer* b) override {
    --B(b)->retains;
    if (B(b)->hook) B(b)->hook(B(b)->hookContext, b);
  }
  int32_t GetRetain(CBuffer* b) override { return B(b)->retains; }
  void HookSet(CBuffer* b, Hook h, void* c) override {
    B(b)->hook = h;
    B(b)->hookContext = c;
  }
  void* HookContext(CBuffer* b) override { return B(b)->hookContext; }
  long HostPoolId(CBuffer* b) override { return B(b)->poolId; }
  uint8_t* Plane0(CBuffer* b, uint64_t* size) override {
    *size = 0;
    uint8_t* p = Plane(b, 0, size);
    return p;
  }
  int GiveAccessToHost(uint64_t input, unsigned long count, CBuffer* const* b, uint64_t extraLength,
                       void const*) override {
    Give g{input, {}, extraLength};
    for (unsigned long i = 0; i < count; ++i) g.buffers.push_back(B(b[i]));
    gives.push_back(g);
    return 0;
  }
  uint64_t TimeCode() override { return nowMs * 6000; }
  void Wake() override { ++wakes; }
  std::vector<uint64_t> frameSignals;
  void FrameSignal(uint64_t semaphore) override { frameSignals.push_back(semaphore); }
  uint32_t IspClockSetting() override { return clock; }
  struct Overlay {
    unsigned long ch;
    Buf* buffer;
    uint32_t width, height, pplMode;
    int32_t x, y;
  };
  std::vector<Overlay> overlays;
  void PreviewOverlay(unsigned long ch, CBuffer* b, uint32_t w, uint32_t h, uint32_t mode, int32_t x,
                      int32_t y) override {
    overlays.push_back({ch, B(b), w, h, mode, x, y});
  }
  uint32_t clock = 2;
  uint8_t* Plane(CBuffer* b, unsigned plane, uint64_t* size) override {
    if (plane > 3) return nullptr;
    if (plane < 2 && B(b)->ext[plane]) {
      *size = B(b)->extSize[plane];
      return B(b)->ext[plane];
    }
    if (B(b)->plane[plane].empty()) return nullptr;
    *size = B(b)->plane[plane].size();
    return B(b)->plane[plane].data();
  }
  uint64_t PlaneAddress(CBuffer* b, unsigned plane) override { return plane > 3 ? 0 : B(b)->address[plane]; }
  uint32_t PlaneStride(CBuffer* b, unsigned plane) override { return plane > 3 ? 0 : B(b)->stride[plane]; }
  void PlanePayloadSet(CBuffer* b, unsigned plane, uint32_t bytes) override {
    if (plane < 4) B(b)->payload[plane] = bytes;
  }
  bool MetaRead(CBuffer* b, sFlowFrameMeta* out) override {
    if (!B(b)->hasMeta) return false;
    *out = B(b)->meta;
    return true;
  }
  bool OutputBound(unsigned long, unsigned) override { return true; }
  // Pools that describe compressed buffers: (channel, slot) -> the
  // descriptor of both planes.
  std::map<std::pair<unsigned long, unsigned>, sFlowCompression> compression;
  bool PoolCompression(CBuffer* b, unsigned plane, sFlowCompression* out) override {
    auto it = compression.find({B(b)->ch, B(b)->slot});
    if (!B(b)->inPool || plane > 1 || it == compression.end()) return false;
    *out = it->second;
    return true;
  }
  bool Post(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers, unsigned long extraLength,
            void const* extra) override {
    if (full[pin]) return false;
    Posted p{ch, pin, {}, {}};
    for (unsigned long i = 0; i < count; ++i) p.buffers.push_back(B(buffers[i]));
    p.extra.assign(static_cast<uint8_t const*>(extra), static_cast<uint8_t const*>(extra) + extraLength);
    posts.push_back(p);
    if (onPost) onPost(posts.back());
    if (sink && pin == 0) {
      // The pipe's message holds a reference to each buffer for the sink.
      for (unsigned long i = 0; i < count; ++i)
        if (buffers[i]) Retain(buffers[i]);
      sink->BufferProcessor(ch * CSyncSink::kInputs, count, buffers, extraLength, extra);
    }
    return true;
  }
  void Wait(unsigned ms) override { nowMs += ms; }
};

class Engine : public IFlowEngine {
 public:
  struct Go {
    uint32_t source, requestId, slot, jobId, companion;
  };
  struct Dst {
    uint32_t source, destination, requestId;
  };
  std::vector<Go> gos;
  std::vector<Dst> dsts;
  std::map<std::pair<uint32_t, uint32_t>, sDma> dmas;  // (slot, dma)
  std::vector<uint32_t> freeSlots{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  Callback callback = nullptr;
  void* context = nullptr;
  int registered = 0;
  bool masked = true;
  unsigned disables = 0;

  int InterruptRegister(uint32_t, Callback cb, void* ctx) override {
    callback = cb;
    context = ctx;
    ++registered;
    return 7;
  }
  void InterruptUnregister(int) override { --registered; }
  void Unmask(uint32_t) override { masked = false; }
  void Mask(uint32_t) override { masked = true; }
  void DataDestinationConfig(uint32_t s, uint32_t d, uint32_t r) override { dsts.push_back({s, d, r}); }
  uint32_t SourceGo(uint32_t s, uint32_t r, uint32_t slot, uint32_t id, uint32_t comp) override {
    gos.push_back({s, r, slot, id, comp});
    return 0;
  }
  bool DmaSlotTake(uint32_t* slot) override {
    if (freeSlots.empty()) return false;
    *slot = freeSlots.front();
    freeSlots.erase(freeSlots.begin());
    return true;
  }
  void DmaSlotReturn(uint32_t slot) override { freeSlots.push_back(slot); }
  std::map<uint32_t, std::vector<uint32_t>> disabledSources;  // by slot, in call order
  void DmaDisableSource(uint32_t slot, uint32_t source) override {
    ++disables;
    disabledSources[slot].push_back(source);
    for (auto& [k, d] : dmas)
      if (k.first == slot) d.enable = false;
  }
  std::map<uint32_t, std::vector<uint32_t>> disabledDestinations;  // by slot, in call order
  void DmaDisableDestination(uint32_t slot, uint32_t destination) override {
    ++disables;
    disabledDestinations[slot].push_back(destination);
  }
  void DmaDeleteAll(uint32_t slot) override {
    for (auto it = dmas.begin(); it != dmas.end();)
      it = it->first.first == slot ? dmas.erase(it) : std::next(it);
  }
  void DmaSet(uint32_t slot, uint32_t dma, sDma const& d) override { dmas[{slot, dma}] = d; }
  void RequestLock(bool) override {}
  std::map<uint32_t, bool> shadows;  // request ids with a shadow
  bool RegisterRead(uint32_t requestId, bool direct, uint32_t offset, uint32_t* value) override {
    if (!direct && !shadows.count(requestId)) return false;
    *value = (direct ? 0xD0000000u : 0x50000000u | requestId << 20) + offset;
    return true;
  }
  // Bits set in request shadows: (request id, offset) -> bits.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> setBits;
  bool RegisterSetBits(uint32_t requestId, uint32_t offset, uint32_t bits) override {
    if (!shadows.count(requestId)) return false;
    setBits[{requestId, offset}] |= bits;
    return true;
  }
  // The engine's completion of a job.
  uint32_t Done(uint32_t jobId) { return callback ? callback(context, 0, 57, 0, jobId) : 99; }
};

}  // namespace vflow_testing
