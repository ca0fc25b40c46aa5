// The attention filter's test world: the client and the program server's
// stand-in (programs 2, 3 and 8 with outputs of our own), the filter on
// channel 3 with its input pipes and a sink on output pin 1 (where auto
// exposure listens), a vision pipe done in software (nearest-sample resize
// and the statistics window of the record the filter builds), and pools
// for the four buffers of a frame with a face in node 35.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "camera/dcn/dcn_attn_proc.h"
#include "camera/ic_meta_buffers.h"
#include "camera/roi_service.h"
#include "nuvo_rig.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace attnworld {

using host::neural::ProgramPeer;
using nuvotest::Rig;
using namespace nuvo;

constexpr uint32_t kAt0 = 512, kAt35 = 4096, kAt40 = 16384, kAt41 = 18432, kAt44 = 19456, kAt47 = 20480;
constexpr uint32_t kMetaSize = 24576, kFrameMetaSize = 4096;

template <class T>
T Read(uint8_t const* p, uint32_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

// Takes what the filter passes on, keeps the host metadata of each message.
class Sink : public CFilter {
 public:
  Sink() : CFilter("AESink", nullptr, 45, 1, 0, 0) {}
  struct Got {
    unsigned long count;
    std::vector<uint8_t> meta;
  };
  std::vector<Got> got;
  uint8_t const* Attn(size_t k) const { return got[k].meta.data() + kAt40; }
  uint64_t Status(size_t k) const { return Read<uint64_t>(Attn(k), 972); }

 protected:
  void BufferProcessor(unsigned long, unsigned long count, CBuffer** buffers, unsigned long, void*) override {
    Got g{count, {}};
    if (count >= 1 && buffers[0]) {
      auto const* m = static_cast<uint8_t const*>(buffers[0]->Data(0));
      g.meta.assign(m, m + kMetaSize);
    }
    got.push_back(std::move(g));
    for (unsigned long k = 0; k < count; ++k)
      if (buffers[k]) buffers[k]->Release(false, false);
  }
};

// The vision pipe in software: out(x, y) = in(start + x * step) of the
// record's pipe 1, the window's count, sum and sum of squares over the
// samples >> 2 in its range.
class SoftVisPipe : public CDcnAttnVisPipe {
 public:
  bool Acquire(void*, uint32_t) override { return ++acquired, true; }
  void Release() override { ++releases; }
  void PdpControls(uint32_t* controls) override {
    for (uint32_t k = 0; k < CIspOperationVisPipeWendo::kPdpWords; ++k) controls[k] = 0xD0 + k;
  }
  uint32_t Run(CIspOperationVisPipeWendo::Config const& c, sCIspBufferPlane const& in, sCIspBufferPlane const& out,
               uint8_t* stats) override {
    ++runs;
    if (fail) return CIspOperationWendo::kFailed;
    last = c;
    lastIn = in;
    lastOut = out;
    uint32_t const r = CIspOperationVisPipeWendo::kRecord;
    auto w = [&](uint32_t o) { return Read<uint32_t>(c.bytes, o); };
    uint32_t const xs = w(r + 28), ys = w(r + 32), dx = w(r + 36), dy = w(r + 40);
    for (uint32_t y = 0; y < out.height; ++y)
      for (uint32_t x = 0; x < out.width; ++x) {
        uint64_t sx = (uint64_t{xs} * 8192 + uint64_t{x} * dx) >> 16, sy = (uint64_t{ys} * 8192 + uint64_t{y} * dy) >> 16;
        if (sx >= in.width) sx = in.width - 1;
        if (sy >= in.height) sy = in.height - 1;
        // The engine's one-byte formats (all but 1 and 4 to 7) move one
        // byte a sample, the others two.
        uint32_t const inPx = Wide(in.format) ? 2 : 1, outPx = Wide(out.format) ? 2 : 1;
        uint16_t s = 0;
        std::memcpy(&s, reinterpret_cast<uint8_t const*>(in.address) + sy * in.stride + inPx * sx, inPx);
        std::memcpy(reinterpret_cast<uint8_t*>(out.address) + uint64_t{y} * out.stride + outPx * x, &s, outPx);
      }
    if (!stats || !(w(r + 52) & 1)) return 0;
    uint32_t const wx = w(r + 52) >> 1 & 0xFFF, wy = w(r + 52) >> 13 & 0x1FFF;
    uint32_t const ww = w(r + 56) & 0xFFF, wh = w(r + 56) >> 12 & 0x1FFF;
    uint32_t const lo = w(r + 60) & 0xFFFF, hi = w(r + 60) >> 16;
    uint32_t count = 0;
    uint64_t sum = 0, squares = 0;
    for (uint32_t y = wy; y < wy + wh && y < out.height; ++y)
      for (uint32_t x = wx; x < wx + ww && x < out.width; ++x) {
        uint16_t s;
        std::memcpy(&s, reinterpret_cast<uint8_t const*>(out.address) + uint64_t{y} * out.stride + 2 * x, 2);
        uint32_t const v = s >> 2;
        if (v < lo || v > hi) continue;
        ++count, sum += v, squares += uint64_t{v} * v;
      }
    std::memcpy(stats, &count, 4);
    std::memcpy(stats + 8, &sum, 8);
    std::memcpy(stats + 16, &squares, 8);
    return 0;
  }
  static bool Wide(uint32_t format) { return format == 1 || (format >= 4 && format <= 7); }
  CIspOperationVisPipeWendo::Config last{};
  sCIspBufferPlane lastIn{}, lastOut{};
  int acquired = 0, releases = 0, runs = 0;
  bool fail = false;
};

inline ProgramPeer::Program Network(uint32_t input, uint32_t output, std::vector<uint8_t> bytes) {
  ProgramPeer::Program p;
  p.io = {{kIoInput, input}, {kIoOutput, output}, {kIoScratch, 4096}};
  p.programId = 5;
  p.processId = 9;
  p.output = std::move(bytes);
  p.output.resize(output, 0);
  return p;
}

struct FaceBox {
  float x, y, w, h;
  float z = 400.0f, pose0 = 0.0f, pose1 = 0.0f, roll = 0.0f;
};

class AttnWorld {
 public:
  AttnWorld(yomble::testing::KernelHarness& h_, Rig& rig_) : h(h_), rig(rig_) {
    // The eyes network's two logits (rows 64 bytes apart), the landmark
    // network's floats (zero: every cell at 0.5), the occlusion map.
    std::vector<uint8_t> eyes(128, 0);
    eyes[0] = 40, eyes[64] = 200;
    rig.peer->Script(2, Network(16384, 128, eyes));
    rig.peer->Script(3, Network(16384, 8192, {}));
    // The occlusion map: columns 0-23 at 100 (covered: sigmoid(100 x 8 /
    // 255) >= 0.5), columns 24-31 at 200 (-56 as a signed byte: not).
    std::vector<uint8_t> od(16384, 0);
    for (uint32_t r = 0; r < 32; ++r)
      for (uint32_t c = 0; c < 32; ++c) od[r * 64 + c] = c < 24 ? 100 : 200;
    rig.peer->Script(8, Network(16384, 16384, od));
  }
  ~AttnWorld() {
    h.Do([this] {
      ad->ChannelStop(3, -1);
      ad->Stop();
      sink->Stop();
      delete ad;
      delete sink;
      delete roi;
      delete in0, delete in1, delete out1;
      for (CBufferPoolStatic* p : pools) delete p;
      delete shortImage, delete largeImage;
    });
  }
  static yomble::testing::KernelCounts Counts() {
    yomble::testing::KernelCounts c = nuvotest::Counts();
    c.queues = 64;
    c.mailboxes = 16;
    return c;
  }
  void Make(uint32_t board = 172, bool link = true) {
    h.Run([&] {
      rig.Make();
      roi = new CROIService("ROI", nullptr);
      ad = new CDcnAttnWendo("ADDcn", nullptr, 39, 96, 4);
      ad->SetBoardId(board);
      ad->SetVisPipe(&vis);
      sink = new Sink;
      EXPECT_EQ(sink->Spawn(8192, 0, nullptr, false), 0u);
      in0 = new CPipe("FD2AD", nullptr, 8);
      in1 = new CPipe("FD2AD_D", nullptr, 8);
      out1 = new CPipe("AD2AE", nullptr, 8);
      EXPECT_EQ(ad->BindInput(3, 0, 0, in0), 0u);
      EXPECT_EQ(ad->BindInput(3, 0, 1, in1), 0u);
      EXPECT_EQ(ad->BindOutput(3, 0, 1, out1), 0u);
      EXPECT_EQ(sink->BindInput(0, out1), 0u);
      EXPECT_EQ(sink->Start(), 0u);
      EXPECT_EQ(ad->ChannelStart(3), 0u);
      uint32_t const align[1] = {64};
      // The raw frame: 1312 rows of 1104 16-bit samples.
      uint32_t const sizes[4] = {1312 * 2208, kFrameMetaSize, kMetaSize, 114688}, strides[4] = {2208, 0, 0, 448};
      for (int k = 0; k < 4; ++k)
        pools[k] = new CBufferPoolStatic("ADIn", nullptr, 6, 1, &sizes[k], align, &strides[k]);
      uint32_t const shortSize[1] = {255 * 448 + 431}, largeSize[1] = {131072}, stride[1] = {448};
      shortImage = new CBufferPoolStatic("ADShort", nullptr, 1, 1, shortSize, align, stride);
      largeImage = new CBufferPoolStatic("ADLarge", nullptr, 1, 1, largeSize, align, stride);
    });
    if (!link) return;
    EXPECT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.LinkUp(), 0u); }));
    rig.Step(2);
  }
  void Property(uint32_t id, uint32_t value, int ticks = 50) {
    bool const done = rig.DoAndWait([&] { ad->PropertyWrite(3, id, value); }, ticks);
    if (strict) {
      EXPECT_TRUE(done);
    }
  }
  // One frame of `count` buffers on `pin` (0 infrared, 1 depth) with `face`
  // (none when its width is 0) in node 35; `sample` fills the image and the
  // raw frame; `spoil` may change the host metadata before it goes.
  void Frame(int pin, uint32_t frame, FaceBox face, uint16_t sample = 0x0400, unsigned count = 4,
             CBufferPoolStatic* image = nullptr, std::function<void(uint8_t*, uint8_t*)> spoil = nullptr,
             int steps = 6) {
    bool const done = rig.DoAndWait([&] {
      CBuffer* b[4];
      for (int k = 0; k < 4; ++k) b[k] = (k == 3 && image ? image : pools[k])->Get(0);
      if (!b[0] || !b[1] || !b[2] || !b[3]) {
        // Every buffer of a pool out: no frame.
        for (CBuffer* x : b)
          if (x) x->Release(false, false);
        ++notPosted;
        return;
      }
      uint8_t* m = static_cast<uint8_t*>(b[2]->Data(0));
      std::memset(m, 0, kMetaSize);
      std::memcpy(m + 12, &frame, 4);
      uint32_t const at[] = {kAt0, kAt35, kAt40, kAt41, kAt44, kAt47};
      uint32_t const nodes[] = {0, 35, 40, 41, 44, 47};
      for (int i = 0; i < 6; ++i) std::memcpy(m + 20 + 4 * nodes[i], &at[i], 4);
      uint8_t* fd = m + kAt35;
      uint16_t const valid = 1;
      uint32_t const ran = 1, faces = face.w > 0 ? 1 : 0, flags = 1 | 1 << 1;
      std::memcpy(fd + 2, &valid, 2);
      std::memcpy(fd + 9260, &faces, 4);
      std::memcpy(fd + 9264, &ran, 4);
      if (faces) {
        float const v[9] = {face.pose0, face.pose1, face.roll, face.z, face.x, face.y, face.w, face.h, 0.99f};
        std::memcpy(fd + 8, &flags, 4);
        std::memcpy(fd + 12, v, sizeof v);
      }
      uint8_t* fm = static_cast<uint8_t*>(b[1]->Data(0));
      std::memset(fm, 0, kFrameMetaSize);
      // The capture's record: a frame of a bracketed capture (any bracket
      // but 255) is held with its mode; packing 1 in the output descriptor
      // (16-bit raw samples); the start of frame stamps the face's region.
      sICFrameMeta record{};
      record.ae.bracketingHold = bracket != 255 ? 1 : 0;
      record.ae.bracketingMode = bracket;
      record.outputDescriptor = uint64_t{1} << 32;
      record.startOfFrame = 1000 + frame;
      std::memcpy(fm, &record, sizeof record);
      for (int k : {0, 3}) {
        auto* src = static_cast<uint16_t*>(b[k]->Data(0));
        for (uint32_t i = 0; i < b[k]->Size(0) / 2; ++i) src[i] = sample;
      }
      if (spoil) spoil(m, static_cast<uint8_t*>(b[3]->Data(0)));
      yombleMsg msg{};
      msg.header = yombleMsg::Header(eYombleMsgBufferRef, frame, yombleMsg::kRefLength);
      msg.ref.count = count;
      for (unsigned k = 0; k < count; ++k) msg.ref.buffers[k] = b[k];
      if ((pin ? in1 : in0)->Post(&msg, 0) != 0) ++notPosted;
      for (int k = 0; k < 4; ++k) b[k]->Release(false, false);
    });
    if (strict) {
      EXPECT_TRUE(done);
      EXPECT_EQ(notPosted, 0u);
    }
    rig.Step(steps);
  }
  bool AllHome() {
    for (CBufferPoolStatic* p : pools)
      if (p->BufferInPoolGet() != 6) return false;
    return shortImage->BufferInPoolGet() == 1 && largeImage->BufferInPoolGet() == 1;
  }
  // The calls the peer saw for `program`.
  size_t Calls(uint32_t program) const {
    size_t n = 0;
    for (auto const& r : rig.peer->Requests()) n += r.cmd == kCall && r.programId == program;
    return n;
  }

  yomble::testing::KernelHarness& h;
  Rig& rig;
  SoftVisPipe vis;
  CDcnAttnWendo* ad = nullptr;
  Sink* sink = nullptr;
  CROIService* roi = nullptr;
  CPipe *in0 = nullptr, *in1 = nullptr, *out1 = nullptr;
  CBufferPoolStatic* pools[4] = {};
  CBufferPoolStatic *shortImage = nullptr, *largeImage = nullptr;
  uint8_t bracket = 255;
  bool strict = true;      // a frame or property that does not go counts as a failure
  unsigned notPosted = 0;  // frames that found no buffer or a full pipe
};

// A large face (cropped from the 216 x 256 image) and a small one (cropped
// from the raw frame).
constexpr FaceBox kLargeFace = {300, 300, 552, 656};
constexpr FaceBox kSmallFace = {400, 500, 200, 240};
constexpr FaceBox kNoFace = {0, 0, 0, 0};

}  // namespace attnworld
