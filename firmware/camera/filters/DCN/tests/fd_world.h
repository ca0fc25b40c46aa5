// The face-detection filter's test world: the client and the program
// server's stand-in (program 0 answers a 64-KiB output with feature 0 of
// cell (2, 3) at 255), the filter on channel 3 with its input pipes, a sink
// on its output pins, and pools for the four buffers of a frame.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "camera/dcn/fd_dcn_proc.h"
#include "camera/ic_meta_buffers.h"
#include "fd_config_fixture.h"
#include "nuvo_rig.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace fdworld {

using host::neural::ProgramPeer;
using nuvotest::Rig;
using namespace nuvo;

constexpr uint32_t kAt0 = 512, kAt2 = 2048, kAt44 = 8192, kAt28 = 12288, kAt35 = 16384, kAt38 = 28672, kAt47 = 180224;
constexpr uint32_t kMetaSize = 184320;
// Buffers of each pool: enough for the filter's eight contexts and one more.
constexpr unsigned kFrameBuffers = 10;

// Takes what the filter passes on, keeps a note and lets the buffers go.
class Sink : public CFilter {
 public:
  Sink() : CFilter("FDSink", nullptr, 45, 2, 0, 0) {}
  struct Got {
    unsigned long pin;
    uint32_t frame;
    uint32_t word0, status;
  };
  std::vector<Got> got;
  std::vector<uint8_t> lastMeta;  // the host metadata of the last frame

 protected:
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long, void*) override {
    Got g{pin, 0, 0, 0};
    if (count >= 3 && buffers[2]) {
      auto const* m = static_cast<uint8_t const*>(buffers[2]->Data(0));
      std::memcpy(&g.frame, m + 12, 4);
      std::memcpy(&g.word0, m + kAt35, 4);
      std::memcpy(&g.status, m + kAt35 + 9264, 4);
      lastMeta.assign(m, m + kMetaSize);
    }
    got.push_back(g);
    for (unsigned long k = 0; k < count; ++k)
      if (buffers[k]) buffers[k]->Release(false, false);
  }
};

ProgramPeer::Program FaceNetwork() {
  ProgramPeer::Program p;
  p.version = 0x030D0000;
  p.io = {{kIoInput, 65536}, {kIoOutput, 65536}, {kIoScratch, 4096}};
  p.programId = 3;
  p.processId = 9;
  // 1024 rows of 64 bytes: feature 0 of cell (2, 3) at row 2, byte 3.
  p.output.assign(65536, 0);
  p.output[2 * 64 + 3] = 255;
  return p;
}

class FdWorld {
 public:
  FdWorld(yomble::testing::KernelHarness& h_, Rig& rig_) : h(h_), rig(rig_) {
    config = fdtest::MakeConfig();
    rig.peer->Script(0, FaceNetwork());
  }
  ~FdWorld() {
    h.Do([this] {
      fd->ChannelStop(3, -1);
      fd->Stop();
      sink->Stop();
      delete fd;
      delete sink;
      delete in0, delete in1, delete out0, delete out1;
      for (CBufferPoolStatic* p : pools) delete p;
      delete shortSource, delete largeSource;
    });
  }
  static yomble::testing::KernelCounts Counts() {
    yomble::testing::KernelCounts c = nuvotest::Counts();
    c.queues = 64;
    c.mailboxes = 16;
    return c;
  }
  void Make(bool link = true) {
    h.Run([&] {
      rig.Make();
      fd = new CFDDcnProcWendo("FDDcn", nullptr, 40, 96, 4);
      if (!builtIn) fd->SetPostProcConfig(config.get());
      fd->SetBoardId(172);
      sink = new Sink;
      EXPECT_EQ(sink->Spawn(8192, 0, nullptr, false), 0u);
      in0 = new CPipe("IR2FD", nullptr, 8);
      in1 = new CPipe("PDEDepth", nullptr, 8);
      out0 = new CPipe("FD2AD", nullptr, 8);
      out1 = new CPipe("FD2AD_D", nullptr, 8);
      EXPECT_EQ(fd->BindInput(3, 0, 0, in0), 0u);
      EXPECT_EQ(fd->BindInput(3, 0, 1, in1), 0u);
      EXPECT_EQ(fd->BindOutput(3, 0, 0, out0), 0u);
      EXPECT_EQ(fd->BindOutput(3, 0, 1, out1), 0u);
      EXPECT_EQ(sink->BindInput(0, out0), 0u);
      EXPECT_EQ(sink->BindInput(1, out1), 0u);
      EXPECT_EQ(sink->Start(), 0u);
      EXPECT_EQ(fd->ChannelStart(3), 0u);
      uint32_t const align[1] = {64};
      uint32_t const sizes[4] = {64, 4096, kMetaSize, 114688}, strides[4] = {0, 0, 0, 448};
      for (int k = 0; k < 4; ++k)
        pools[k] = new CBufferPoolStatic("FDIn", nullptr, kFrameBuffers, 1, &sizes[k], align, &strides[k]);
      // Source images one byte short of 256 rows at 448 bytes (of which 432
      // are read in the last), and larger than the filter takes.
      uint32_t const shortSize[1] = {255 * 448 + 431}, largeSize[1] = {131072}, stride[1] = {448};
      shortSource = new CBufferPoolStatic("FDShort", nullptr, 1, 1, shortSize, align, stride);
      largeSource = new CBufferPoolStatic("FDLarge", nullptr, 1, 1, largeSize, align, stride);
    });
    if (!link) return;
    EXPECT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.LinkUp(), 0u); }));
    rig.Step(2);
  }
  void Property(uint32_t id, uint32_t value, int ticks = 50) {
    EXPECT_TRUE(rig.DoAndWait([&] { fd->PropertyWrite(3, id, value); }, ticks));
  }
  // One frame of four buffers on `pin` (0 infrared, 1 depth); `sample` fills
  // the source image, whose size and node-35 offset a case may spoil.
  void Frame(int pin, uint32_t frame, uint16_t sample = 0x0100, uint32_t at35 = kAt35, unsigned count = 4,
             CBufferPoolStatic* source = nullptr, int steps = 4) {
    EXPECT_TRUE(rig.DoAndWait([&] {
      CBuffer* b[4];
      for (int k = 0; k < 4; ++k) b[k] = (k == 3 && source ? source : pools[k])->Get(0);
      uint8_t* m = static_cast<uint8_t*>(b[2]->Data(0));
      std::memset(m, 0, kMetaSize);
      host = m;
      // What an earlier frame left in node 35's records.
      if (oldRecords && uint64_t{at35} + 52 <= kMetaSize) std::memset(m + at35 + 8, oldRecords, 44);
      std::memcpy(m + 12, &frame, 4);
      uint32_t const at[] = {kAt0, kAt2, kAt28, at35, kAt38, kAt44, kAt47};
      uint32_t const nodes[] = {0, 2, 28, 35, 38, 44, 47};
      for (int i = 0; i < 7; ++i) std::memcpy(m + 20 + 4 * nodes[i], &at[i], 4);
      m[kAt44 + 448] = depthValid ? 1 : 0;
      std::memcpy(m + kAt44 + 76, &depthMode, 2);
      std::memcpy(m + kAt2 + 5204, &requested, 4);
      std::memcpy(m + kAt0 + 648, &replayState, 4);
      if (uint64_t{at35} + 9260 <= kMetaSize) std::memcpy(m + at35 + 9252, &recordedStamp, 8);
      // The capture's record: started at 1000 + the frame number, held
      // with its mode by a bracketed capture for a bracket other than 255.
      sICFrameMeta record{};
      record.startOfFrame = 1000 + frame;
      record.ae.bracketingHold = bracket != 255 ? 1 : 0;
      record.ae.bracketingMode = bracket;
      // A depth frame (pin 1) is lit by a dot pattern unless a case says.
      record.projectorSubMode = subMode != kPinsSubMode ? subMode : pin ? 2 : 0;
      std::memcpy(b[1]->Data(0), &record, sizeof record);
      auto* src = static_cast<uint16_t*>(b[3]->Data(0));
      for (uint32_t i = 0; i < b[3]->Size(0) / 2; ++i) src[i] = sample;
      src[1] = 0x2000;  // a sample with bit 13 set: 255
      yombleMsg msg{};
      msg.header = yombleMsg::Header(eYombleMsgBufferRef, frame, yombleMsg::kRefLength);
      msg.ref.count = count;
      for (unsigned k = 0; k < count; ++k) msg.ref.buffers[k] = static_cast<int>(k) == nullBuffer ? nullptr : b[k];
      EXPECT_EQ((pin ? in1 : in0)->Post(&msg, 0), 0u);
      for (int k = 0; k < 4; ++k) b[k]->Release(false, false);
    }));
    rig.Step(steps);
  }
  bool AllHome() {
    for (CBufferPoolStatic* p : pools)
      if (p->BufferInPoolGet() != kFrameBuffers) return false;
    return shortSource->BufferInPoolGet() == 1 && largeSource->BufferInPoolGet() == 1;
  }

  yomble::testing::KernelHarness& h;
  Rig& rig;
  std::unique_ptr<fd::FwDetectorFdPostProcConfig> config;
  bool builtIn = false;  // the filter left without a configuration: its built-in one
  CFDDcnProcWendo* fd = nullptr;
  Sink* sink = nullptr;
  CPipe *in0 = nullptr, *in1 = nullptr, *out0 = nullptr, *out1 = nullptr;
  CBufferPoolStatic* pools[4] = {};
  CBufferPoolStatic *shortSource = nullptr, *largeSource = nullptr;
  uint32_t requested = 1;  // node 2 +5204 of the frames made
  uint8_t bracket = 255;   // the bracket mode of their records
  // The projector sub-mode of their records (by default 0 on pin 0 and a
  // dot pattern, 2, on pin 1) and the depth node's depth-valid byte.
  static constexpr uint32_t kPinsSubMode = 0xFFFFFFFF;
  uint32_t subMode = kPinsSubMode;
  bool depthValid = false;
  uint16_t depthMode = 0;  // the depth node's capture mode (+76)
  // The byte node 35's first face record holds before the frame comes, and
  // the last frame's host metadata (its buffer, taken or dropped).
  uint8_t oldRecords = 0;
  uint32_t replayState = 0;  // node 0 +648 of the frames made (2: replayed)
  uint64_t recordedStamp = 0;  // node 35 +9252 of the frames made
  int nullBuffer = -1;       // a buffer of the message left out (null)
  uint8_t const* host = nullptr;
};

}  // namespace fdworld
