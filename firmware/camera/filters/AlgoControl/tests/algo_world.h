// The world of an algorithm-control test on the kernel: the state-machine
// registry, the thin generation filter, the frame history's output, a flow
// stand-in that takes the frames of "AlgoOutVFlow" and "AlgoOutSFlow" and,
// when the test completes a job, returns its algorithm data on port 0 as
// the flows do, the flows' control port (stops recorded, the pending
// stream change scripted), and side-input pipes with a store of records.
#pragma once

#include <gtest/gtest.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/algo_control.h"
#include "camera/fakes/algo_control_generation.h"
#include "camera/fakes/time_machine_out.h"
#include "camera/time_machine.h"
#include "capture.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/filter.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace algo_testing {

// The pins as the flow graph numbers them (port 0: the flows' algorithm
// data; port 1: the side inputs and the frames; the outputs), written out
// here so that a pin the filter numbered differently shows in the tests.
namespace pins {
constexpr unsigned long kVFlowAlgData = 4, kSFlowAlgData = 5;
constexpr unsigned long kLTM = 0, kAWBMeta = 1, kDPCSettings = 2, kToneCurve = 3, kFrame = 6, kFD = 7, kParam = 8,
                        kAux2 = 9, kFOD = 11, kKey = 12, kTrigger = 13;
constexpr unsigned long kOutLTM = 0, kOutFlow = 1, kOutDPCStat = 2, kOutFPCAFE = 3, kOutRGBHist = 4, kOutFlowStill = 5,
                        kOutAE = 6, kOutAF = 7, kOutAWB = 9, kOutLSC = 10, kOutTME = 11, kOutFDSink = 14, kOutFOD = 15;
// The pool of a channel's paired face results (of its five).
constexpr unsigned long kPoolPairedFaces = 2;
}  // namespace pins

using camera::fakes::AlgoControlGeneration;
using camera::fakes::TimeMachineOut;

// The filter tests' fixture: the kernel, every input of every channel
// waiting on a semaphore of its own, with the logger captured.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  static std::string Log() { return yomble::testing::Snapshot(); }
  static bool Has(std::string const& text) { return Log().find(text) != std::string::npos; }
  yomble::testing::KernelHarness h{true, yomble::testing::KernelCounts{16, 320, 8, 128, 64, 8, 16}};
};

// A job the flow stand-in holds: the frame's buffers, its extra record and
// the request the generation submitted for it.
struct Job {
  unsigned long ch;
  bool still;
  unsigned long count;
  CBuffer* buffers[yombleMsg::kBuffers];
  sFrameExtraInfo x;
  uint32_t request;
};

// Inputs 2ch: the video frames of channel ch, 2ch + 1 its stills.
class FlowFake : public CFilter {
 public:
  explicit FlowFake(unsigned long channels) : CFilter("FlowFake", nullptr, 30, 2 * channels, 0, 0) {}
  std::vector<Job> jobs;
  AlgoControlGeneration* gen = nullptr;

 protected:
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** b, unsigned long extraLength,
                       void* extra) override {
    Job j{};
    j.ch = pin / 2;
    j.still = pin & 1;
    j.count = count;
    for (unsigned long i = 0; i < count; ++i) j.buffers[i] = b[i];
    if (extra && extraLength >= sizeof j.x) std::memcpy(&j.x, extra, sizeof j.x);
    j.request = gen ? gen->TakeRequest(j.ch, j.x.frame, j.x.pass >> 4) : 0xFFFF;
    jobs.push_back(j);
  }
};

// The channel's flows as the filter stops them.
struct FlowLink : IAlgoControlFlow {
  std::string log;
  bool pending = false;
  unsigned prepares = 0;
  void StopCTF(unsigned long ch, bool reset) override {
    log += "StopCTF(" + std::to_string(ch) + "," + std::to_string(reset) + ");";
  }
  void StopFlow(unsigned long ch) override { log += "StopFlow(" + std::to_string(ch) + ");"; }
  void ExitFlow(unsigned long ch) override { log += "ExitFlow(" + std::to_string(ch) + ");"; }
  bool OutputStreamChangePending(unsigned long) override { return pending; }
  void PrepareSignal() override { prepares++; }
};

struct World {
  static constexpr unsigned long kMaxCh = 4;
  // A record-store buffer holds any side record and a whole frame metadata.
  static constexpr uint32_t kRecordBytes = 4096;
  CFSM registry{"FSMMan", nullptr};
  AlgoControlGeneration* algo = nullptr;
  TimeMachineOut* tm = nullptr;
  FlowFake* flow = nullptr;
  CPipe* out[kMaxCh] = {};
  CPipe* stillOut[kMaxCh] = {};
  CPipe* stats[kMaxCh] = {};
  CPipe* stillStats[kMaxCh] = {};
  CPipe* side[kMaxCh][kAlgoPinsPerPort] = {};
  CBufferPoolStatic* records = nullptr;
  FlowLink link[kMaxCh];
  unsigned long channels = 0;

  void Make(unsigned long ch, unsigned long depth = 3, unsigned requests = 4, bool stillFlow = true) {
    channels = ch;
    algo = new AlgoControlGeneration("AlgoCtrl", 40, depth, ch, requests);
    ASSERT_TRUE(algo->Ready());
    algo->DbgLevelSet(20);
    tm = new TimeMachineOut(ch);
    flow = new FlowFake(ch);
    flow->gen = algo;
    long sema = CSemaphorePool::instance->ObjectAcquire();
    CSignalPool::instance->Acquire();
    ASSERT_EQ(flow->Spawn(4096, 1, &sema, false), 0u);
    for (unsigned long c = 0; c < ch; ++c) {
      out[c] = new CPipe("AlgoOutVFlow", nullptr, 8);
      stats[c] = new CPipe("VFlowAlgDataOut", nullptr, 8);
      ASSERT_EQ(algo->BindInput(c, 1, pins::kFrame, tm->Pipe(c)), 0u);
      ASSERT_EQ(algo->BindOutput(c, 0, pins::kOutFlow, out[c]), 0u);
      ASSERT_EQ(flow->BindInput(2 * c, out[c]), 0u);
      ASSERT_EQ(algo->BindInput(c, 0, pins::kVFlowAlgData, stats[c]), 0u);
      if (stillFlow) {
        stillOut[c] = new CPipe("AlgoOutSFlow", nullptr, 8);
        stillStats[c] = new CPipe("SFlowAlgDataOut", nullptr, 8);
        ASSERT_EQ(algo->BindOutput(c, 0, pins::kOutFlowStill, stillOut[c]), 0u);
        ASSERT_EQ(flow->BindInput(2 * c + 1, stillOut[c]), 0u);
        ASSERT_EQ(algo->BindInput(c, 0, pins::kSFlowAlgData, stillStats[c]), 0u);
      }
    }
    uint32_t const sizes[1] = {kRecordBytes}, align[1] = {64}, stride[1] = {0};
    records = new CBufferPoolStatic("Records", nullptr, 16, 1, sizes, align, stride);
    ASSERT_EQ(flow->Start(), 0u);
    ASSERT_EQ(algo->Start(), 0u);
  }

  // Starts a channel and initialises its downstream (the flow link).
  void StartChannel(unsigned long ch) {
    ASSERT_EQ(algo->ChannelStart(ch), 0u);
    ASSERT_EQ(algo->DownstreamInit(ch, &link[ch], &link[ch], nullptr), 0u);
  }

  static sAlgoFrameMeta PlainMeta(uint32_t frame) {
    sAlgoFrameMeta m{};
    m.tm.frame = frame;
    m.ltmGain = 0;
    return m;
  }
  unsigned int Frame(unsigned long ch, sAlgoFrameMeta const& m, uint8_t flowType = 0, uint32_t slots = 0) {
    sFrameExtraInfo x{};
    x.frame = m.tm.frame;
    x.second = m.tm.frame * 10 + 1;
    x.flowType = flowType;
    return tm->Post(ch, m, x, slots);
  }
  unsigned int Frame(unsigned long ch, uint32_t frame) { return Frame(ch, PlainMeta(frame)); }

  // Returns job `i`'s algorithm data on port 0 (dropped count `dropped`)
  // and lets the flow's references of its buffers go.
  void Complete(size_t i, uint32_t dropped = 0) {
    ASSERT_LT(i, flow->jobs.size());
    Job j = flow->jobs[i];
    flow->jobs.erase(flow->jobs.begin() + static_cast<long>(i));
    sAlgoStatReturn r{};
    r.ch = static_cast<uint32_t>(j.ch);
    r.frame = j.x.frame;
    r.requestId = j.request;
    r.dropped = dropped;
    r.pass = j.x.pass & 15;
    r.step = j.x.pass >> 4;
    for (unsigned long k = 0; k < j.count; ++k)
      if (j.buffers[k]) j.buffers[k]->Release(false, false);
    Stats(j.ch, j.still, &r, sizeof r);
  }
  void Stats(unsigned long ch, bool still, void const* extra, unsigned long length) {
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, static_cast<uint32_t>(yombleMsg::kRefLength + length));
    msg.ref.count = 0;
    if (length) std::memcpy(msg.ref.extra, extra, length);
    ASSERT_EQ((still ? stillStats[ch] : stats[ch])->Post(&msg, 0), 0u);
  }
  void CompleteAll() {
    while (!flow->jobs.empty()) Complete(0);
  }

  // A side input: a pipe bound to (ch, 1, pin) on first use.
  CPipe* Side(unsigned long ch, unsigned long pin) {
    if (!side[ch][pin]) {
      side[ch][pin] = new CPipe("Side", nullptr, 8);
      EXPECT_EQ(algo->BindInput(ch, 1, pin, side[ch][pin]), 0u);
    }
    return side[ch][pin];
  }
  // Posts `length` bytes of `record` in a buffer of the store on the side
  // input (no buffer when `record` is null), with `extra`.
  void SideRecord(unsigned long ch, unsigned long pin, void const* record, size_t length, void const* extra = nullptr,
                  size_t extraLength = 0) {
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, static_cast<uint32_t>(yombleMsg::kRefLength + extraLength));
    CBuffer* b = nullptr;
    if (record) {
      b = records->Get(0);
      ASSERT_NE(b, nullptr);
      if (length > kRecordBytes) length = kRecordBytes;
      std::memset(b->Data(0), 0, kRecordBytes);
      std::memcpy(b->Data(0), record, length);
      b->PayloadSet(static_cast<uint32_t>(length));
    }
    msg.ref.count = 1;
    msg.ref.buffers[0] = b;
    if (extraLength) std::memcpy(msg.ref.extra, extra, extraLength);
    ASSERT_EQ(Side(ch, pin)->Post(&msg, 0), 0u);
    if (b) b->Release(false, false);
  }

  sAlgoControlChDescr* D(unsigned long ch) const { return algo->Descr(ch); }
  int State(unsigned long ch) const { return algo->ChannelState(ch); }

  void Destroy() {
    for (unsigned long c = 0; c < channels; ++c)
      if (algo->IsChannelStarted(c)) algo->ChannelStop(c, -1);
    for (Job& j : flow->jobs)
      for (unsigned long k = 0; k < j.count; ++k)
        if (j.buffers[k]) j.buffers[k]->Release(false, false);
    flow->jobs.clear();
    algo->Stop();
    flow->Stop();
    delete algo;
    delete flow;
    for (unsigned long c = 0; c < channels; ++c) {
      delete out[c];
      delete stillOut[c];
      delete stats[c];
      delete stillStats[c];
      for (CPipe* p : side[c]) delete p;
    }
    delete tm;
    delete records;
  }
};

}  // namespace algo_testing

namespace algo_testing {

// The frame history's port over the kernel's buffers and pipes: its pools
// are static pools of the test, its frame output is the channel's
// "TimeMachineOut" pipe, its other outputs have no consumer.
class TMOnPipes : public timemachine::ITMFramework {
 public:
  CPipe* out[World::kMaxCh] = {};
  CBufferPool* pools[World::kMaxCh][timemachine::kPools] = {};
  unsigned posts = 0;

  CBuffer* PoolGet(unsigned long ch, unsigned slot) override {
    return ch < World::kMaxCh && slot < timemachine::kPools && pools[ch][slot] ? pools[ch][slot]->Get(0) : nullptr;
  }
  bool PoolExists(unsigned long ch, unsigned slot) override {
    return ch < World::kMaxCh && slot < timemachine::kPools && pools[ch][slot];
  }
  void Retain(CBuffer* b) override { b->Retain(false, false); }
  void Release(CBuffer* b) override { b->Release(false, false); }
  uint8_t* Plane(CBuffer* b, unsigned plane, uint64_t* size) override {
    if (size) *size = b ? b->Size(plane) : 0;
    return b ? static_cast<uint8_t*>(b->Data(plane)) : nullptr;
  }
  uint64_t PlaneAddress(CBuffer* b, unsigned plane) override { return b ? b->Address(plane) : 0; }
  bool OutputBound(unsigned long ch, unsigned pin) override {
    return pin == timemachine::kOutFrame && ch < World::kMaxCh && out[ch];
  }
  bool Post(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers, unsigned long extraLength,
            void const* extra) override {
    if (pin != timemachine::kOutFrame) return true;  // no consumer: dropped, as a pipe does
    if (ch >= World::kMaxCh || !out[ch] || count > yombleMsg::kBuffers || extraLength > yombleMsg::kRefExtra)
      return false;
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, static_cast<uint32_t>(yombleMsg::kRefLength + extraLength));
    msg.ref.count = count;
    for (unsigned long i = 0; i < count; ++i) msg.ref.buffers[i] = buffers[i];
    if (extraLength) std::memcpy(msg.ref.extra, extra, extraLength);
    posts++;
    return out[ch]->Post(&msg, 0) == 0;
  }
  bool PostWaiting(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers,
                   unsigned long extraLength, void const* extra, unsigned) override {
    return Post(ch, pin, count, buffers, extraLength, extra);
  }
  uint64_t TimeCode() override { return 0; }
  bool SignalWait(uint64_t, unsigned) override { return true; }
  int BoardSwitch(eBoardSwitch) override { return -1; }
};

// A malformed command block: the channel, then `count` words after the
// head, posted with `length` bytes (0: no block). Expected refused, with an
// error line holding `text`.
struct RefusedBlock {
  char const* what;
  uint32_t id;
  uint64_t channel;
  uint32_t length;
  uint32_t words[14];
  char const* text;
};

inline void ExpectRefusedBlocks(World& w, RefusedBlock const* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    RefusedBlock const& c = cases[i];
    uint8_t block[96] = {};
    std::memcpy(block, &c.channel, 8);
    std::memcpy(block + 16, c.words, sizeof c.words);
    yomble::testing::Clear();
    EXPECT_EQ(w.algo->Post(c.id, c.length ? block : nullptr, c.length), kAlgoControlRefused) << c.what;
    std::string const log = yomble::testing::Snapshot();
    EXPECT_NE(log.find("ALGO ERR: "), std::string::npos) << c.what << ": " << log;
    EXPECT_NE(log.find(c.text), std::string::npos) << c.what << ": " << log;
  }
}

// A statistics configuration or focus-window command of channel `ch`
// refused with an error line holding `text`.
struct RefusedStatConfig {
  char const* what;
  uint32_t id;
  sAlgoCmdStatConfig a;
  char const* text;
};
inline void ExpectRefusedStatConfigs(World& w, unsigned long ch, RefusedStatConfig const* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    RefusedStatConfig const& c = cases[i];
    yomble::testing::Clear();
    sAlgoCmdStatConfig a = c.a;
    EXPECT_EQ(w.algo->StatConfigPost(c.id, ch, &a), kAlgoControlRefused) << c.what;
    std::string const log = yomble::testing::Snapshot();
    EXPECT_NE(log.find("ALGO ERR: "), std::string::npos) << c.what << ": " << log;
    EXPECT_NE(log.find(c.text), std::string::npos) << c.what << ": " << log;
  }
}

}  // namespace algo_testing
