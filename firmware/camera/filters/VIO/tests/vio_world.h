// The VIO filter's world for host tests and the fuzzer: the flows' buffer
// world with a recording engine (key operations set up, operations
// started with their DMAs, a completion that may never come), shared
// memory counted, and the blob's hand-over to a sink on its input
// c x 8 + 6.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "camera/sync_sink.h"
#include "camera/vio_proc.h"
#include "flow_world.h"

namespace vio_testing {

using vflow_testing::B;
using vflow_testing::Buf;
using vflow_testing::C;

class Port : public vflow_testing::World, public IVioPort {
 public:
  // The world's own overloads stay callable beside the port's.
  using vflow_testing::World::PoolGet;
  using vflow_testing::World::Post;
  struct Op {
    bool global;
    unsigned index, manager, count;
    std::vector<sVioDma> dmas;
    bool params;
  };
  std::vector<Op> ops;
  std::vector<std::pair<bool, unsigned>> setups;
  std::vector<uint16_t> lastThresholds;
  uint16_t lastConfigThreshold = 0;
  int inits = 0, deinits = 0;
  bool silent = false;  // the engine never completes
  std::vector<uint32_t> traces;
  std::vector<std::vector<uint8_t>> shared;
  int sharedLive = 0, tagMismatches = 0;
  std::map<uint8_t*, uint32_t> sharedTags;
  std::vector<uint32_t> allocTags;

  CBuffer* PoolGet(unsigned long k) override { return World::PoolGet(k, 0); }
  void Release(CBuffer* b) override { World::Release(b); }
  uint8_t* Plane(CBuffer* b, unsigned p, uint64_t* s) override { return World::Plane(b, p, s); }
  uint64_t PlaneAddress(CBuffer* b, unsigned p) override { return World::PlaneAddress(b, p); }
  bool Post(unsigned long k, unsigned long count, CBuffer* const* b) override {
    bool const r = World::Post(k, 6, count, b, 0, nullptr);
    if (sink) {
      for (unsigned long i = 0; i < count; ++i) World::Retain(b[i]);
      sink->BufferProcessor(k * CSyncSink::kInputs + 6, count, b, 0, nullptr);
    }
    return r;
  }
  void Trace(uint32_t e, unsigned long) override { traces.push_back(e); }
  uint64_t TimeUs() override { return nowMs * 1000; }
  uint8_t* SharedAlloc(uint32_t size, uint32_t tag) override {
    ++sharedLive;
    auto* p = static_cast<uint8_t*>(std::calloc(size, 1));
    sharedTags[p] = tag;
    allocTags.push_back(tag);
    return p;
  }
  // A list goes back under the tag it was taken with.
  void SharedFree(uint8_t* p, uint32_t tag) override {
    --sharedLive;
    if (sharedTags[p] != tag) ++tagMismatches;
    sharedTags.erase(p);
    std::free(p);
  }
  bool EngineInit() override { return ++inits, true; }
  void EngineDeInit() override { ++deinits; }
  bool KeyOpSetup(bool global, unsigned index, uint8_t const* config, uint16_t const* t) override {
    setups.push_back({global, index});
    lastThresholds.assign(t, t + 25);
    // The configuration carries the same thresholds (record bytes 92-141).
    lastConfigThreshold = static_cast<uint16_t>(config[76] | config[77] << 8);
    return true;
  }
  void KeyOpDelete(bool, unsigned) override {}
  int StartOperation(bool global, unsigned index, unsigned manager, sVioDma const* d, unsigned n,
                     uint8_t const* params, unsigned) override {
    ops.push_back({global, index, manager, n, std::vector<sVioDma>(d, d + n), params != nullptr});
    return 0;
  }
  bool WaitDone(unsigned, unsigned ms) override {
    if (silent) nowMs += ms;
    return !silent;
  }
};

}  // namespace vio_testing
