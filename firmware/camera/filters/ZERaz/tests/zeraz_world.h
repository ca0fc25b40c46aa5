// The AI-camera filter's test world: the client and the program server's
// stand-in serving programs 4 to 7 (the detector's output with one object,
// the tracker's exemplar network, the cross-correlation network's centred
// response maps, the attribute network), the filter on channel 0 with its
// input pipe, a metadata pool and a sink on its output, pools for the
// four-buffer message of a 640 x 480 frame, and the window service giving
// the channel's output size 1920 x 1080.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "camera/ic_meta_buffers.h"
#include "camera/proc_window_service.h"
#include "camera/zeraz/ai_cam_proc.h"
#include "det_fixture.h"
#include "nuvo_rig.h"
#include "trk_fixture.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace zerazworld {

using host::neural::ProgramPeer;
using nuvotest::Rig;
using namespace nuvo;

class Sink : public CFilter {
 public:
  // Every buffer that reaches the sink is copied and then released at once, so a test can inspect
  // `got` long after the buffers are back in their pool.
  Sink() : CFilter("ZERazSink", nullptr, 45, 1, 0, 0) {}
  // The four words stay 0 when a message carries fewer than 16 extra bytes, and both vectors stay
  // empty when it brings no first buffer.
  struct Got {
    uint32_t frame, width, height, count;
    std::vector<uint8_t> block;
    std::vector<uint8_t> whole;  // with the debug area, when it was appended
    bool cleanPending = false;   // to be cleaned from the data cache for the host
  };
  std::vector<Got> got;

 protected:
  void BufferProcessor(unsigned long, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override {
    Got g{};
    if (extraLength >= 16) {
      uint32_t w[4];
      std::memcpy(w, extra, 16);
      g.frame = w[0], g.width = w[1], g.height = w[2], g.count = w[3];
    }
    if (count >= 1 && buffers[0]) {
      // Read while the sink still holds the buffer; after the release below another frame may
      // reuse it.
      g.cleanPending = buffers[0]->WriteBackPending();
      auto const* m = static_cast<uint8_t const*>(buffers[0]->Data(0));
      g.block.assign(m, m + CAICamMetaAnfd1::kBlockSize);
      // The word at byte 48 gives the debug area's offset. `whole` is filled only if that offset
      // equals the block size and the buffer has room for both parts, so a test can tell from an
      // empty `whole` that nothing was appended.
      uint32_t debugAt;
      std::memcpy(&debugAt, m + 48, 4);
      if (debugAt == CAICamMetaAnfd1::kBlockSize && buffers[0]->Size(0) >= debugAt + CAICamMetaAnfd1::kDebugSize)
        g.whole.assign(m, m + debugAt + CAICamMetaAnfd1::kDebugSize);
    }
    got.push_back(std::move(g));
    // The metadata pool has just two buffers, so one kept here would soon starve the filter and
    // make `AllHome` false.
    for (unsigned long k = 0; k < count; ++k)
      if (buffers[k]) buffers[k]->Release(false, false);
  }
};

// `id` indexes the contract versions directly, so it must lie inside that table. The process id is
// derived from it: program 4 runs as process 24.
inline ProgramPeer::Program Program(uint32_t id, std::vector<ProgramPeer::Io> io, std::vector<uint8_t> output) {
  ProgramPeer::Program p;
  p.version = kNuvoModelContracts::versions[id];
  p.io = std::move(io);
  p.programId = static_cast<int32_t>(id);
  p.processId = 20 + static_cast<int32_t>(id);
  p.output = std::move(output);
  return p;
}

class ZerazWorld {
 public:
  static constexpr uint32_t kW = 640, kH = 480;
  ZerazWorld(yomble::testing::KernelHarness& h_, Rig& rig_) : h(h_), rig(rig_) {}
  // Needs a prior `Make`, since the filters are used without a null check. Both filters stop
  // before the pipes and pools they are bound to are deleted.
  ~ZerazWorld() {
    h.Do([this] {
      ai->ChannelStop(0, -1);
      ai->Stop();
      sink->Stop();
      delete ai;
      delete sink;
      delete in, delete out;
      for (CBufferPoolStatic* p : pools) delete p;
      delete metaPool;
    });
    // The window service itself is destroyed with the members, after this body, so the static
    // pointer is cleared first and never dangles.
    CProcWindowService::instance = nullptr;
  }
  static yomble::testing::KernelCounts Counts() {
    yomble::testing::KernelCounts c = nuvotest::Counts();
    c.queues = 64;
    c.mailboxes = 16;
    c.semaphores = 96;
    return c;
  }
  // The detector's output: one object at scale 0, anchor 0, cell (10, 20).
  void Script() {
    // A short-lived detector instance is created only to read its parameters, which lay out the
    // scripted output.
    int arg = 0;
    zeraz::AcDetV1Handle* det = nullptr;
    zeraz::AcDetV1NodeState st{};
    zeraz::AcDetV1Params params{};
    zeraz::AcDetV1Create(&det, &arg, &st);
    zeraz::AcDetV1GetParams(det, &st, params);
    zeraz::AcDetV1Destroy(det);
    zeraztest::DetOutputs out(params, kAcDetOutputSymbols, CAICamProcAnfd1::kDetOutBytes);
    out.SplitCandidate(0, 0, 10, 20, 127);
    std::vector<uint8_t> detOut(out.Area(), out.Area() + out.Size());
    // Five centred response maps of 23 x 23 half floats (rows of 64 bytes).
    std::vector<uint8_t> maps(7360, 0);
    // One map takes 23 x 64 = 1472 bytes, five take 7360. The centre is row 11, column 11, two
    // bytes a sample: byte 11 x 64 + 22 = 726 of each map.
    for (uint32_t k = 0; k < 5; ++k) std::memcpy(&maps[k * 23 * 64 + 11 * 64 + 22], &zeraztest::kHalfOne, 2);
    rig.peer->Script(4, Program(4, {{kIoInput, CAICamProcAnfd1::kDetInBytes}, {kIoOutput, CAICamProcAnfd1::kDetOutBytes},
                                    {kIoScratch, 4096}},
                                detOut));
    rig.peer->Script(5, Program(5, {{kIoScratch, 4096}, {kIoInput, 81920}, {kIoOutput, 81920}}, {}));
    rig.peer->Script(6, Program(6, {{kIoScratch, 4096}, {kIoInput, 327680}, {kIoInput, 81920}, {kIoOutput, 7360}},
                                maps));
    rig.peer->Script(7, Program(7, {{kIoScratch, 4096}, {kIoInput, 655360}, {kIoOutput, CAICamProcAnfd1::kAttrOutBytes}},
                                {}));
  }
  // Programs are scripted before the link comes up. With `link` false the world is complete but
  // unlinked, and the test brings the link up itself.
  void Make(bool link = true) {
    Script();
    window = std::make_unique<CProcWindowService>(4, 32);
    CProcWindowService::instance = window.get();
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    crops[0] = {0, 0, 1920, 1080};
    // Only crop 0 and size 8 are filled in, matching the bits set in the 1 and 1 << 8 passed
    // below.
    sizes[8] = {1920, 1080};
    window->ProcWindowSet(0, 0, crops, sizes, false, 1, 1u << 8, 0, 0, false, false, false, false);
    h.Run([&] {
      rig.Make();
      ai = new CAICamProcAnfd1("VFZERaz", nullptr, 40, 96, 4);
      sink = new Sink;
      EXPECT_EQ(sink->Spawn(8192, 0, nullptr, false), 0u);
      in = new CPipe("VF2ZERaz", nullptr, 8);
      out = new CPipe("ZERaz2Host", nullptr, 8);
      EXPECT_EQ(ai->BindInput(0, 0, 0, in), 0u);
      EXPECT_EQ(ai->BindOutput(0, 0, 0, out), 0u);
      EXPECT_EQ(sink->BindInput(0, out), 0u);
      uint32_t const one[1] = {64};
      uint32_t const metaSize[1] = {CAICamMetaAnfd1::kBlockSize + CAICamMetaAnfd1::kDebugSize}, metaStride[1] = {0};
      metaPool = new CBufferPoolStatic("ZERazMeta", nullptr, 2, 1, metaSize, one, metaStride);
      EXPECT_EQ(ai->BindBufferPool(0, 0, 0, metaPool), 0u);
      // The sink starts before the channel, so the output pipe already has its reader when the
      // filter first posts.
      EXPECT_EQ(sink->Start(), 0u);
      EXPECT_EQ(ai->ChannelStart(0), 0u);
      uint32_t const align4[4] = {64, 64, 64, 64};
      uint32_t const fm[1] = {10688}, sm[1] = {2048}, zero[4] = {0, 0, 0, 0};
      // The levels are a half, a quarter and an eighth of 640 x 480. Chroma has the same strides
      // and half the rows, behind an extra 64-byte plane 0, so chroma plane l goes with luma plane
      // l - 1.
      uint32_t const luma[3] = {320 * 240, 160 * 120, 80 * 60}, lumaStride[3] = {320, 160, 80};
      uint32_t const chroma[4] = {64, 320 * 120, 160 * 60, 80 * 30}, chromaStride[4] = {0, 320, 160, 80};
      pools[0] = new CBufferPoolStatic("ZFm", nullptr, 2, 1, fm, align4, zero);
      pools[1] = new CBufferPoolStatic("ZSm", nullptr, 2, 1, sm, align4, zero);
      pools[2] = new CBufferPoolStatic("ZY", nullptr, 2, 3, luma, align4, lumaStride);
      pools[3] = new CBufferPoolStatic("ZUV", nullptr, 2, 4, chroma, align4, chromaStride);
    });
    if (!link) return;
    EXPECT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.LinkUp(), 0u); }));
    rig.Step(2);
  }
  void Property(uint32_t id, uint32_t value, int ticks = 400) {
    EXPECT_TRUE(rig.DoAndWait([&] { ai->PropertyWrite(0, id, value); }, ticks));
  }
  // One message of `count` buffers for frame `frame`; `steps` ticks after.
  void Frame(uint32_t frame, unsigned count = 4, int steps = 400, uint16_t width = kW) {
    EXPECT_TRUE(rig.DoAndWait([&] {
      CBuffer* b[4] = {};
      for (unsigned k = 0; k < 4; ++k) b[k] = pools[k]->Get(0);
      // The filter still holds the last message's buffers: nothing to send.
      if (!b[0] || !b[1] || !b[2] || !b[3]) {
        // One pool can run dry after others have given a buffer, so those are handed back. The
        // frame is then skipped without a test failure.
        for (CBuffer* x : b)
          if (x) x->Release(false, false);
        return;
      }
      auto* m = static_cast<uint8_t*>(b[0]->Data(0));
      // Pool buffers are reused, so the last frame's record is wiped first; the record and the
      // final byte must be written after this.
      std::memset(m, 0, 10688);
      auto* record = reinterpret_cast<sICFrameMeta*>(m);
      record->frameNumber = frame;
      record->startOfFrame = 1000u + frame;
      m[10687] = 8;
      for (unsigned l = 0; l < 3; ++l) std::memset(b[2]->Data(l), 0x80, b[2]->Size(l));
      if (columnRamp) {
        // Level 0's luma (320 x 240) holds each sample's column.
        auto* luma = static_cast<uint8_t*>(b[2]->Data(0));
        // The stride equals the width, so i % 320 is the column. It wraps in a byte: column 255
        // stays 255, column 300 becomes 44.
        for (uint32_t i = 0; i < b[2]->Size(0); ++i) luma[i] = static_cast<uint8_t>(i % 320);
      }
      // Starts at 1 because the picture levels begin there.
      for (unsigned l = 1; l < 4; ++l) std::memset(b[3]->Data(l), 0x80, b[3]->Size(l));
      yombleMsg msg{};
      uint16_t const words[4] = {0, 0, width, static_cast<uint16_t>(kH)};
      // The length counts the 8 bytes of `words` copied behind the references; the two must change
      // together.
      msg.header = yombleMsg::Header(eYombleMsgBufferRef, frame, yombleMsg::kRefLength + 8);
      msg.ref.count = count;
      for (unsigned k = 0; k < count; ++k) msg.ref.buffers[k] = b[k];
      // The count stays 4, so the filter meets a null entry inside a full message. `b[3]` is
      // untouched and still released below.
      if (nullChroma && count == 4) msg.ref.buffers[3] = nullptr;
      std::memcpy(msg.ref.extra, words, 8);
      EXPECT_EQ(in->Post(&msg, 0), 0u);
      // Drops the test's own references, including those to buffers left out of the message;
      // without this no pool would fill up again.
      for (unsigned k = 0; k < 4; ++k) b[k]->Release(false, false);
    }));
    rig.Step(steps);
  }
  // Each pool was made with two buffers, so 2 means none is out. Ask only once the frames have had
  // time to finish.
  bool AllHome() {
    for (CBufferPoolStatic* p : pools)
      if (p->BufferInPoolGet() != 2) return false;
    return metaPool->BufferInPoolGet() == 2;
  }
  // Keeps the peer's order and leaves out requests other than calls, such as those for loading.
  std::vector<ProgramPeer::Request> Calls(uint32_t program) const {
    std::vector<ProgramPeer::Request> v;
    for (auto const& r : rig.peer->Requests())
      if (r.cmd == kCall && r.programId == program) v.push_back(r);
    return v;
  }

  yomble::testing::KernelHarness& h;
  Rig& rig;
  std::unique_ptr<CProcWindowService> window;
  // These raw pointers are created in `Make` and deleted by the destructor, both on the harness's
  // side.
  CAICamProcAnfd1* ai = nullptr;
  Sink* sink = nullptr;
  CPipe *in = nullptr, *out = nullptr;
  CBufferPoolStatic* pools[4] = {};
  CBufferPoolStatic* metaPool = nullptr;
  // Both switches are read by `Frame` each time, so they can be changed between frames.
  bool columnRamp = false;  // level 0's luma samples are their columns
  bool nullChroma = false;  // a message of four whose chroma pyramid is null
};

}  // namespace zerazworld
