// The frame history's world for host tests: the flows' buffer world
// (retain counts, planes, per-(channel, pool) pools, the sink's buffer
// side) with the frame history's port on top: output posts recorded, the
// host metadata of "TimeMachineSink" handed to a sink on its input 3,
// scripted board switches and AF semaphores, and helpers that build a
// capture's frame message.
#pragma once

#include <cstring>
#include <set>
#include <vector>

#include "camera/time_machine.h"
#include "camera/tm_host_meta.h"
#include "flow_world.h"

namespace tm_testing {

using vflow_testing::B;
using vflow_testing::Buf;
using vflow_testing::C;
using vflow_testing::Posted;
namespace tmx = timemachine;

// The frame history's part of a metadata buffer's record.
inline sMetaData* Record(Buf* b) { return reinterpret_cast<sMetaData*>(b->plane[0].data()); }
inline tmx::sTMFrameMeta* M(Buf* b) { return MetaDataStage<tmx::sTMFrameMeta>(Record(b)); }

class TMWorld : public vflow_testing::World, public tmx::ITMFramework {
 public:
  int sinkSwitch = -1;          // no configurator
  int slavesFirstSwitch = -1;
  std::set<uint64_t> lateSemaphores;  // AF semaphores that time out
  std::vector<unsigned> waits;        // ticks of each bounded post
  // The still metadata of each post (buffer 1) as it was posted: the
  // still pool's buffers are used again once the consumer lets them go.
  std::vector<tmx::sTMFrameMeta> metaAtPost;
  tmx::sTMFrameMeta const& PostedMeta(unsigned pin, unsigned i) const {
    unsigned k = 0;
    for (unsigned j = 0; j < posts.size(); ++j)
      if (posts[j].pin == pin && k++ == i) return metaAtPost[j];
    static tmx::sTMFrameMeta const none{};
    return none;
  }

  CBuffer* PoolGet(unsigned long ch, unsigned slot) override { return World::PoolGet(ch, slot); }
  bool PoolExists(unsigned long ch, unsigned slot) override { return pools.count({ch, slot}) != 0; }
  void Retain(CBuffer* b) override { World::Retain(b); }
  void Release(CBuffer* b) override { World::Release(b); }
  uint8_t* Plane(CBuffer* b, unsigned plane, uint64_t* size) override { return World::Plane(b, plane, size); }
  uint64_t PlaneAddress(CBuffer* b, unsigned plane) override { return World::PlaneAddress(b, plane); }
  bool OutputBound(unsigned long ch, unsigned pin) override { return World::OutputBound(ch, pin); }
  bool Post(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers, unsigned long extraLength,
            void const* extra) override {
    if (full[pin]) return false;
    Posted p{ch, pin, {}, {}};
    for (unsigned long i = 0; i < count; ++i) p.buffers.push_back(B(buffers[i]));
    if (extra) p.extra.assign(static_cast<uint8_t const*>(extra), static_cast<uint8_t const*>(extra) + extraLength);
    posts.push_back(p);
    metaAtPost.emplace_back();
    if (count > 1 && buffers[1] && B(buffers[1])->plane[0].size() >= sizeof(sMetaData))
      metaAtPost.back() = *M(B(buffers[1]));
    if (sink && pin == tmx::kOutSink) {
      // The pipe's message holds a reference to each buffer for the sink.
      for (unsigned long i = 0; i < count; ++i)
        if (buffers[i]) World::Retain(buffers[i]);
      sink->BufferProcessor(ch * CSyncSink::kInputs + 3, count, buffers, extraLength, extra);
    }
    return true;
  }
  bool PostWaiting(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers,
                   unsigned long extraLength, void const* extra, unsigned ticks) override {
    waits.push_back(ticks);
    return Post(ch, pin, count, buffers, extraLength, extra);
  }
  uint64_t TimeCode() override { return World::TimeCode(); }
  bool SignalWait(uint64_t semaphore, unsigned ticks) override {
    nowMs += lateSemaphores.count(semaphore) ? ticks : 0;
    return !lateSemaphores.count(semaphore);
  }
  int BoardSwitch(eBoardSwitch which) override { return which == kSwitchSinkOutput ? sinkSwitch : slavesFirstSwitch; }

  // A metadata buffer of the capture (its one reference travels with the message).
  Buf* MetaBuffer(uint32_t frame) {
    Buf* b = Own(sizeof(sMetaData));
    M(b)->frame = frame;
    M(b)->timestamp = 1000ull * frame;
    M(b)->brM = -1;
    return b;
  }
  // A host-metadata block laid out with the given sections (header word,
  // size), in order after a 268-byte header of 62 words.
  struct sSection {
    uint32_t word, size;
  };
  static void Layout(Buf* b, std::vector<sSection> const& sections) {
    uint32_t at = 268;
    uint32_t const count = 62;
    std::memcpy(b->plane[0].data() + 16, &count, 4);  // the header's word count
    for (auto const& s : sections) {
      std::memcpy(b->plane[0].data() + s.word, &at, 4);
      at += (s.size + 3) & ~3u;
    }
  }
  static std::vector<sSection> const& Standard() {
    // The host's layout, by its header words and sizes: input, AE, AF, AWB,
    // SIFR, the pair table, the side band and the checksum.
    static std::vector<sSection> const s = {{20, 760},  {28, 5260},  {32, 3652}, {36, 876},
                                            {236, 40},  {156, 1216}, {132, 116}, {208, 4}};
    return s;
  }
  static constexpr uint64_t kHostMetaBytes = 16384;
  Buf* HostMeta() {
    Buf* b = Own(kHostMetaBytes);
    b->poolId = 0;  // channel 0, kind 0
    Layout(b, Standard());
    return b;
  }
  void HostMetaPool(unsigned long ch, unsigned n) {
    Pool(ch, tmx::kPoolHostMeta, n, kHostMetaBytes);
    for (Buf* b : pools[{ch, tmx::kPoolHostMeta}]) b->poolId = static_cast<long>(ch * 31);
  }
  void StillMetaPool(unsigned long ch, unsigned n) { Pool(ch, tmx::kPoolStillMeta, n, sizeof(sMetaData)); }

  // A section of a block.
  static uint8_t* Section(Buf* b, uint32_t word, uint32_t size) {
    return tmx::CTMHostBlock(b->plane[0].data(), b->plane[0].size()).Section(word, size);
  }
};

// A capture frame message: image (also the history image), metadata and
// host metadata, the ten slots of "ICOut" and its 40-byte extra record.
struct Frame {
  Buf* image = nullptr;
  Buf* meta = nullptr;
  Buf* host = nullptr;
  CBuffer* slots[10] = {};
  sFrameExtraInfo extra{};
  Frame(TMWorld& w, uint32_t number) {
    image = w.Own(64);
    meta = w.MetaBuffer(number);
    host = w.HostMeta();
    slots[0] = slots[5] = C(image);
    slots[1] = C(meta);
    slots[2] = C(host);
    image->retains = 2;  // slots 0 and 5 each carry a reference
    extra.frame = number;
  }
  tmx::sTMFrameMeta& m() { return *M(meta); }
  void Send(CTimeMachine& tm, unsigned long ch, unsigned long count = 10) {
    tm.BufferProcessor(ch * tmx::kInPins + tmx::kInFrame, count, slots, sizeof extra, &extra);
  }
};

}  // namespace tm_testing
