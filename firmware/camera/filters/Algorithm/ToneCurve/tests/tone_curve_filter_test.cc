// The algorithm filter base and the tone-curve filter on the kernel: the
// immediate flag and the deferral queue, the trigger, refusals; the filter
// created suspended, the first curve after a resume, the host sections,
// the sequence gate and the HDR result.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/analysis_frame_meta.h"
#include "camera/fakes/recorder.h"
#include "camera/frame_meta.h"
#include "camera/host_meta_sections.h"
#include "camera/rpc_client.h"
#include "camera/tone_curve.h"
#include "kernel_harness.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace {

using camera::fakes::Recorder;
using yomble::testing::KernelHarness;

std::string gInfo;
int InfoCapture(char const* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int const n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  gInfo += line;
  return n;
}

// A filter on the base whose handlers record the order they ran in.
class OrderFilter : public CAFilterBase {
 public:
  OrderFilter() : CAFilterBase("AFTest", nullptr, 20, 1, 0, 0) {}
  std::vector<unsigned long> ran;
  bool refuseFive = true;

 protected:
  sCommand CommandFind(unsigned long id) override {
    if (id > 6 || (refuseFive && id == kAlgoFilterCmdProcessFreqSet)) return {};
    static constexpr unsigned long kMin[7] = {1, 1, 1, 12, 12, 4, 1};
    return {&OrderFilter::Handle, kMin[id], false};
  }

 private:
  static unsigned int Handle(CAFilterBase* f, unsigned long id, unsigned long, void* args) {
    auto* self = static_cast<OrderFilter*>(f);
    self->ran.push_back(id);
    if (id == kAlgoFilterCmdUpdateSuspend) self->bUpdateSuspended = true;
    if (id == kAlgoFilterCmdUpdateResume) self->bUpdateSuspended = false;
    if (id == kAlgoFilterCmdProcessFreqSet) std::memcpy(&self->mProcessFreq, static_cast<uint8_t*>(args) + 2, 2);
    if (id == kAlgoFilterCmdPropertyRead) {
      uint32_t const v = 0xABCD;
      std::memcpy(static_cast<uint8_t*>(args) + 8, &v, 4);
    }
    return 0;
  }
};

void PostData(CPipe* pipe, std::vector<uint32_t> words, uint32_t length, std::vector<uint32_t>* back = nullptr) {
  yombleMsg m{};
  m.header = yombleMsg::Header(eYombleMsgData, 0, length);
  std::memcpy(m.data, words.data(), words.size() * 4);
  ASSERT_EQ(pipe->Post(&m, 0), 0u);
  (void)back;
}

class CameraAFilterBase : public ::testing::Test {
 protected:
  KernelHarness h;
};

TEST_F(CameraAFilterBase, DeferredCommandsRunAtTheTriggerInArrivalOrder) {
  h.Run([] {
    auto* f = new OrderFilter;
    gInfo.clear();
    f->Info(&InfoCapture);
    EXPECT_NE(gInfo.find("  bUpdateSuspended: NO\n"), std::string::npos);
    ASSERT_EQ(f->Spawn(4096, 0, nullptr, false), 0u);
    auto* pipe = new CPipe("Trig", nullptr, 4);
    ASSERT_EQ(f->BindInput(0, pipe), 0u);
    ASSERT_EQ(f->Start(), 0u);
    f->refuseFive = false;
    // Acknowledged at queue time, run only at the trigger.
    EXPECT_EQ(f->Reset(false), 0u);
    EXPECT_EQ(f->UpdateSuspend(false), 0u);
    EXPECT_EQ(f->UpdateResume(false), 0u);
    EXPECT_EQ(f->ProcessFreqSet(3, false), 0u);
    EXPECT_TRUE(f->ran.empty());
    EXPECT_EQ(f->Deferred(), 4u);
    // Another size, or another first word: nothing runs.
    PostData(pipe, {CIOObject::kTriggerProbe, 0, 0, 0}, 15);
    PostData(pipe, {0xFFFFFFFD, 0, 0, 0}, 16);
    EXPECT_TRUE(f->ran.empty());
    PostData(pipe, {CIOObject::kTriggerProbe, 0, 0, 0}, 16);
    EXPECT_EQ(f->ran, (std::vector<unsigned long>{0, 1, 2, 5}));
    EXPECT_EQ(f->ProcessFreq(), 3u);
    EXPECT_FALSE(f->UpdateSuspended());
    // Property reads and writes always run at once; a read's reply comes back.
    f->ran.clear();
    unsigned int v = 0;
    EXPECT_EQ(f->PropertyRead(7, &v), 0u);
    EXPECT_EQ(v, 0xABCDu);
    EXPECT_EQ(f->PropertyWrite(7, 1, -1), 0u);
    EXPECT_EQ(f->ran, (std::vector<unsigned long>{4, 3}));
    // The seventeenth deferred command is refused and counted; the sixteen run.
    f->ran.clear();
    for (int i = 0; i < 16; ++i) ASSERT_EQ(f->Reset(false), 0u) << i;
    {
      CLogger::PrintOut const saved = CLogger::PrintOutMethod;
      static std::string printed;
      printed.clear();
      CLogger::PrintOutMethod = [](char const* format, va_list args) {
        char line[256];
        int const n = vsnprintf(line, sizeof line, format, args);
        printed += line;
        return n;
      };
      EXPECT_EQ(f->Reset(false), kAFRefused);
      CLogger::PrintOutMethod = saved;
      EXPECT_NE(printed.find("WRN: AFTest: command 0 lost: deferral queue full"), std::string::npos) << printed;
    }
    EXPECT_EQ(f->DeferredLost(), 1u);
    PostData(pipe, {CIOObject::kTriggerProbe, 0, 0, 0}, 16);
    EXPECT_EQ(f->ran.size(), 16u);
    // A filter that refuses id 5 changes nothing.
    f->refuseFive = true;
    EXPECT_EQ(f->ProcessFreqSet(9, true), kAFRefused);
    EXPECT_EQ(f->ProcessFreq(), 3u);
    f->Stop();
    delete f;
    delete pipe;
  });
}

TEST_F(CameraAFilterBase, MalformedCommandsAreRefused) {
  h.Run([] {
    auto* f = new OrderFilter;
    ASSERT_EQ(f->Spawn(4096, 0, nullptr, false), 0u);
    ASSERT_EQ(f->Start(), 0u);
    struct Case {
      char const* what;
      uint32_t id;
      unsigned long length;
    } const cases[] = {
        {"unknown id", 7, 12}, {"id past the table", 0x7FFFFFFF, 12}, {"property write of 4 bytes", 3, 4},
        {"property read of 8 bytes", 4, 8},
    };
    for (Case const& c : cases) {
      uint8_t a[16] = {1};
      EXPECT_EQ(f->CmdPostAF(c.id, a, c.length, -1), kAFRefused) << c.what;
    }
    EXPECT_TRUE(f->ran.empty());
    EXPECT_EQ(f->CmdPostAF(0, nullptr, 0, -1), kAFRefused);
    f->Stop();
    delete f;
  });
}

// --- the tone-curve filter -----------------------------------------------------------------

struct Seen {
  unsigned long pin;
  unsigned long count;
  bool hasBuffer;
  std::vector<uint8_t> data;
  std::vector<uint8_t> extra;
};

class Sink : public CFilter {
 public:
  Sink() : CFilter("TCSink", nullptr, 30, 2, 0, 0) {}
  std::vector<Seen> seen;

 protected:
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** b, unsigned long extraLength,
                       void* extra) override {
    Seen s{pin, count, count && b[0], {}, {}};
    if (s.hasBuffer) {
      auto const* p = static_cast<uint8_t const*>(b[0]->Data(0));
      s.data.assign(p, p + b[0]->Size(0));
    }
    auto const* x = static_cast<uint8_t const*>(extra);
    if (x) s.extra.assign(x, x + extraLength);
    seen.push_back(s);
    CIOObject::BufferProcessor(pin, count, b, 0, nullptr);
  }
};

constexpr uint32_t kHostSize = 16384;
constexpr uint32_t kToneAt = 4096, kHistAt = 8192;

struct World {
  CToneCurve* tc = nullptr;
  Sink* sink = nullptr;
  CPipe *in = nullptr, *out0 = nullptr, *out1 = nullptr;
  CBufferPoolStatic *pool = nullptr, *histPool = nullptr, *hostPool = nullptr, *metaPool = nullptr;

  World() {
    tc = new CToneCurve("ToneCurve0", nullptr, 20);
    sink = new Sink;
    EXPECT_EQ(sink->Spawn(4096, 0, nullptr, false), 0u);
    in = new CPipe("rgbHist", nullptr, 8);
    out0 = new CPipe("TC2Algo", nullptr, 8);
    out1 = new CPipe("TC2AE", nullptr, 8);
    uint32_t const align[1] = {64}, stride[1] = {0};
    uint32_t const oSize[1] = {4644}, hSize[1] = {4096}, hostSize[1] = {kHostSize}, mSize[1] = {sMetaData::kSize};
    pool = new CBufferPoolStatic("ToneCurvePool", nullptr, 3, 1, oSize, align, stride);
    histPool = new CBufferPoolStatic("rgbHist2Tone", nullptr, 6, 1, hSize, align, stride);
    hostPool = new CBufferPoolStatic("Host", nullptr, 2, 1, hostSize, align, stride);
    metaPool = new CBufferPoolStatic("Meta", nullptr, 2, 1, mSize, align, stride);
    EXPECT_EQ(tc->BindInput(0, in), 0u);
    EXPECT_EQ(tc->BindOutput(0, out0), 0u);
    EXPECT_EQ(tc->BindOutput(1, out1), 0u);
    EXPECT_EQ(tc->BindBufferPool(0, pool), 0u);
    EXPECT_EQ(sink->BindInput(0, out0), 0u);
    EXPECT_EQ(sink->BindInput(1, out1), 0u);
    EXPECT_EQ(sink->Start(), 0u);
    EXPECT_EQ(tc->Start(), 0u);
  }
  ~World() {
    tc->Stop();
    delete tc;
    sink->Stop();
    delete sink;
    delete in, delete out0, delete out1;
    delete pool, delete histPool, delete hostPool, delete metaPool;
  }
  bool AllHome() const {
    return pool->BufferInPoolGet() == 3 && histPool->BufferInPoolGet() == 6 && hostPool->BufferInPoolGet() == 2 &&
           metaPool->BufferInPoolGet() == 2;
  }

  sRGBHistStats hist{};
  sToneCurveFrameMeta meta{};
  bool withHost = true;
  uint16_t hostVersion = 0x0A03;
  std::vector<uint8_t> host;  // the host block after the frame
  sCIspMetaDataSharedToneCurve toneRecord{};  // the host's tone-curve section before the frame

  void Frame(sToneCurveFrameInfo const& info) {
    CBuffer* hb = histPool->Get(0);
    CBuffer* mb = metaPool->Get(0);
    CBuffer* host0 = withHost ? hostPool->Get(0) : nullptr;
    ASSERT_TRUE(hb && mb);
    std::memcpy(hb->Data(0), &hist, sizeof hist);
    // The view's fields where the record holds them.
    // The record as the capture leaves it: every byte 0 before its fields.
    std::memset(mb->Data(0), 0, sizeof(sMetaData));
    auto* rec = static_cast<sMetaData*>(mb->Data(0));
    sICFrameMeta& c = rec->capture;
    c.frameNumber = meta.frame;
    c.hdr = meta.hdrOn;
    c.hdrRatio = meta.hdrRatio;
    c.ae.applied.exposureBias = meta.exposureBias;
    c.awb.meta.lux[0] = meta.luxLevel;
    sToneCurveFrameFields& t = MetaDataAnalysis(rec)->toneCurve;
    t.kindWord = meta.kindWord;
    t.sequenceState = meta.sequenceState;
    t.hold = meta.hold;
    t.curveMode = meta.curveMode;
    t.updateRequest = meta.updateRequest, t.updateRequestAlt = meta.updateRequestAlt;
    t.statsWidth = meta.statsWidth, t.statsHeight = meta.statsHeight;
    t.flagA = meta.flagA, t.fieldB = meta.fieldB, t.flagC = meta.flagC, t.fieldD = meta.fieldD;
    if (host0) {
      auto* p = static_cast<uint8_t*>(host0->Data(0));
      std::memset(p, 0, kHostSize);
      std::memcpy(p, &hostVersion, 2);
      uint32_t const count = 62;
      std::memcpy(p + hostmeta::kCountWord, &count, 4);
      std::memcpy(p + hostmeta::kToneCurveRecord, &kToneAt, 4);
      std::memcpy(p + kToneAt, &toneRecord, sizeof toneRecord);
      std::memcpy(p + hostmeta::kScalerOutput, &kHistAt, 4);
      p[kHistAt + 8] = 0xEE;
      // The scaler's own fields of the same section: its head and the
      // fields past the histogram.
      std::memset(p + kHistAt, 0xA5, 8);
      std::memset(p + kHistAt + 0x1020, 0x5A, 0x40);
    }
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + sizeof info);
    m.ref.count = 3;
    m.ref.buffers[0] = hb, m.ref.buffers[1] = host0, m.ref.buffers[2] = mb;
    std::memcpy(m.ref.extra, &info, sizeof info);
    ASSERT_EQ(in->Post(&m, 0), 0u);
    hb->Release(false, false), mb->Release(false, false);
    if (host0) {
      auto const* p = static_cast<uint8_t const*>(host0->Data(0));
      host.assign(p, p + kHostSize);
      host0->Release(false, false);
    }
  }
};

sToneCurveFrameInfo Info(uint16_t sequence) {
  sToneCurveFrameInfo i{};
  i.updateRequest = 1;
  i.histSelSrc = kHistSelRGGB;
  i.curveSequence = sequence;
  i.luxLevel = 400;
  i.gain = 256;
  i.hdrRatio = 256;
  return i;
}

class CameraToneCurveFilter : public ::testing::Test {
 protected:
  KernelHarness h;
};

TEST_F(CameraToneCurveFilter, CreatedSuspendedThenTheFirstCurveAfterResume) {
  h.Run([] {
    Recorder::Instance().Reset();
    CRPCClient rpc;
    CRPCClient::instance = &rpc;
    {
      World w;
      EXPECT_TRUE(w.tc->Spawned());
      EXPECT_EQ(Recorder::Instance().Count("TracePost2Host"), 1u);
      ASSERT_FALSE(Recorder::Instance().Calls().empty());
      EXPECT_EQ(Recorder::Instance().Calls().front().rfind("TracePost2Host(8, 8, 288,", 0), 0u);
      EXPECT_TRUE(w.tc->UpdateSuspended());
      gInfo.clear();
      w.tc->Info(&InfoCapture);
      EXPECT_NE(gInfo.find("  bUpdateSuspended: YES\n"), std::string::npos);
      EXPECT_NE(gInfo.find("  driver = "), std::string::npos);
      EXPECT_NE(gInfo.find("[ToneCurve0Dev]"), std::string::npos);
      // Suspended: the driver computes, nothing leaves; the host block is marked frozen.
      for (int i = 0; i < 256; ++i) w.hist.red[i] = w.hist.green[i] = w.hist.blue[i] = w.hist.luma[i] = 0;
      w.hist.red[128] = w.hist.green[128] = w.hist.blue[128] = w.hist.luma[128] = 1000;
      w.Frame(Info(0));
      EXPECT_TRUE(w.sink->seen.empty());
      uint32_t frozen;
      std::memcpy(&frozen, w.host.data() + kToneAt + 12, 4);
      EXPECT_EQ(frozen, 1u);
      // Resume: the next frame gives a 514-byte curve with sequence 1.
      ASSERT_EQ(w.tc->UpdateResume(true), 0u);
      EXPECT_FALSE(w.tc->UpdateSuspended());
      w.meta.frame = 7;
      sToneCurveFrameInfo first = Info(0);
      first.luxLevel = 65535;  // the top of the lux tables: the Initialize(0) values
      w.Frame(first);
      ASSERT_EQ(w.sink->seen.size(), 1u);
      Seen const& s = w.sink->seen[0];
      EXPECT_EQ(s.pin, 0u);
      ASSERT_TRUE(s.hasBuffer);
      ASSERT_EQ(s.extra.size(), 16u);
      CToneCurve::sCurveExtra x;
      std::memcpy(&x, s.extra.data(), 16);
      EXPECT_EQ(x.sequence, 1u);
      EXPECT_EQ(x.one, 1u);
      EXPECT_EQ(x.kind, 0x101u);
      EXPECT_EQ(x.frame, 7u);
      sToneCurveMetaData curve;
      std::memcpy(&curve, s.data.data(), sizeof curve);
      EXPECT_EQ(curve.terminator, 0xFFFF);
      EXPECT_EQ(curve.curve[0], 0);
      EXPECT_GT(curve.curve[255], curve.curve[128]);
      EXPECT_EQ(s.data[514], 1);
      sCIspMetaDataSharedToneCurve hs;
      std::memcpy(&hs, s.data.data() + 516, sizeof hs);
      EXPECT_EQ(hs.updated, 1);
      EXPECT_EQ(hs.linearityBlack, 96);
      EXPECT_EQ(hs.linearityWhite, 256);
      EXPECT_EQ(hs.maxAdjustment, 260);
      // The frame flags word at 4640 carries the frame number's low byte.
      uint16_t flags = 0;
      std::memcpy(&flags, s.data.data() + 4640, 2);
      EXPECT_EQ(flags & 0xFF, 7);
      EXPECT_EQ(w.tc->CurveSequence(), 1u);
      std::memcpy(&frozen, w.host.data() + kToneAt + 12, 4);
      EXPECT_EQ(frozen, 0u);
      // Histogram output off: the host's record is marked invalid.
      EXPECT_EQ(w.host[kHistAt + 8], 0);
      // The begin and end traces of the frames.
      EXPECT_EQ(Recorder::Instance().Count("TracePost2Host"), 5u);
      // A frame with the old sequence: no curve, the histogram still smoothed.
      w.Frame(Info(0));
      EXPECT_EQ(w.sink->seen.size(), 1u);
      // A frame of kind 2 without a curve: an empty answer with its frame number.
      w.meta.kindWord = 2u << 12;
      w.meta.frame = 9;
      w.Frame(Info(0));
      ASSERT_EQ(w.sink->seen.size(), 2u);
      EXPECT_FALSE(w.sink->seen[1].hasBuffer);
      std::memcpy(&x, w.sink->seen[1].extra.data(), 16);
      EXPECT_EQ(x.frame, 9u);
      EXPECT_EQ(x.sequence, 1u);
      w.tc->Stop();
      EXPECT_TRUE(w.AllHome());
    }
    CRPCClient::instance = nullptr;
  });
}

TEST_F(CameraToneCurveFilter, HistogramOutputCurveModesAndTheHdrResult) {
  h.Run([] {
    World w;
    ASSERT_EQ(w.tc->UpdateResume(true), 0u);
    ASSERT_EQ(w.tc->HistogramOutputEnable(true), 0u);
    w.hist.red[250] = w.hist.green[250] = w.hist.blue[250] = w.hist.luma[250] = 5000;
    w.meta.hdrOn = 1, w.meta.hdrRatio = 512, w.meta.statsWidth = 64, w.meta.statsHeight = 48, w.meta.luxLevel = 2000;
    sToneCurveFrameInfo i = Info(0);
    i.hdrRatio = 512;
    w.Frame(i);
    // The host histogram record, 8 bytes into the section.
    sCIspHistMetaData hh;
    std::memcpy(&hh, w.host.data() + kHistAt + 8, sizeof hh);
    EXPECT_EQ(hh.header, 0x01000101u);
    EXPECT_EQ(hh.red[250], 5000u);
    EXPECT_EQ(hh.sum[250], 15000u);
    // Writer and reader share the section: the histogram record sits between
    // the scaler output's head (bytes 0-7) and its later fields (0x1020 on),
    // which the tone curve leaves as the algorithm control wrote them.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(w.host[kHistAt + i], 0xA5) << i;
    for (uint32_t i = 0; i < 0x40; ++i) EXPECT_EQ(w.host[kHistAt + 0x1020 + i], 0x5A) << i;
    EXPECT_LE(8 + sizeof(sCIspHistMetaData), 0x1020u);
    EXPECT_LE(0x1060u, hostmeta::MinimumSize(hostmeta::kScalerOutput));
    // The first search adopts the frame's ratio: a result (changed) on output 1.
    ASSERT_EQ(w.sink->seen.size(), 2u);
    EXPECT_EQ(w.sink->seen[1].pin, 1u);
    EXPECT_FALSE(w.sink->seen[1].hasBuffer);
    sAEHDRExposureOutputMeta r;
    ASSERT_EQ(w.sink->seen[1].extra.size(), sizeof r);
    std::memcpy(&r, w.sink->seen[1].extra.data(), sizeof r);
    EXPECT_EQ(r.kind, 1u);
    // The frame's 2.0 adopted, then one step up for the clipped highlights.
    EXPECT_EQ(r.value, 522);
    // A frame captured at another ratio runs no search.
    i = Info(1);
    i.hdrRatio = 768;
    w.Frame(i);
    for (Seen const& s : w.sink->seen) EXPECT_TRUE(s.pin == 0 || s.extra.size() == sizeof r);
    size_t hdrResults = 0;
    for (Seen const& s : w.sink->seen) hdrResults += s.pin == 1;
    EXPECT_EQ(hdrResults, 1u);
    // Without a host block the histogram goes into the output's own record.
    w.withHost = false;
    i = Info(w.tc->CurveSequence());
    i.reinitialize = 1;
    w.Frame(i);
    Seen const& last = w.sink->seen.back();
    ASSERT_TRUE(last.hasBuffer);
    std::memcpy(&hh, last.data.data() + 540, sizeof hh);
    EXPECT_EQ(hh.header, 0x01000101u);
    // Curve mode 5 with a host record of version 26 or later: its parameters.
    w.withHost = true;
    w.hostVersion = 25;
    i = Info(w.tc->CurveSequence());
    i.curveMode = 5;
    w.Frame(i);
    short p[5];
    ASSERT_EQ(w.tc->CurveParamGet(&p[0], &p[1], &p[2], &p[3], &p[4]), 0u);
    EXPECT_EQ(std::vector<short>(p, p + 5), (std::vector<short>{4, 80, 128, 260, 64}));
    EXPECT_TRUE(w.tc->Driver()->ManualControl());
    // A host record of version 26 or later gives its own parameters (black
    // level in use, white weight, linearities, maximum adjustment).
    w.hostVersion = 26;
    w.toneRecord.blackInUse = 9, w.toneRecord.whiteWeight = 99, w.toneRecord.linearityWhite = 199;
    w.toneRecord.maxAdjustment = 270, w.toneRecord.linearityBlack = 77;
    i = Info(w.tc->CurveSequence());
    i.curveMode = 6;
    w.Frame(i);
    ASSERT_EQ(w.tc->CurveParamGet(&p[0], &p[1], &p[2], &p[3], &p[4]), 0u);
    EXPECT_EQ(std::vector<short>(p, p + 5), (std::vector<short>{9, 99, 199, 270, 77}));
    // Parameters set by command hold over the host's.
    ASSERT_EQ(w.tc->CurveParamSet(1, 2, 3, 4, 5), 0u);
    w.Frame(i);
    ASSERT_EQ(w.tc->CurveParamGet(&p[0], &p[1], &p[2], &p[3], &p[4]), 0u);
    EXPECT_EQ(std::vector<short>(p, p + 5), (std::vector<short>{1, 2, 3, 4, 5}));
    w.tc->Stop();
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(CameraToneCurveFilter, MalformedCommandsKeepTheState) {
  h.Run([] {
    World w;
    sToneCurveLuxAdapationTable good{2, {0, 100}, {5, 9}};
    sToneCurveLuxAdapationTableBias const bias{};
    ASSERT_EQ(w.tc->LuxAdaptationTableSet(TONE_CURVE_PARAM_BLACKLEVEL, &good, &bias), 0u);
    sToneCurveLuxAdapationTable zero = good, nine = good;
    zero.count = 0;
    nine.count = 9;
    struct Case {
      char const* what;
      uint32_t index;
      sToneCurveLuxAdapationTable const* table;
      sToneCurveLuxAdapationTableBias const* bias;
    } const cases[] = {
        {"index 5", 5, &good, &bias}, {"index past the range", 0xFFFFFFFF, &good, &bias},
        {"no nodes", 0, &zero, &bias}, {"nine nodes", 0, &nine, &bias},
        {"null table", 0, nullptr, &bias}, {"null bias", 0, &good, nullptr},
    };
    for (Case const& c : cases)
      EXPECT_EQ(w.tc->LuxAdaptationTableSet(static_cast<eToneCurveParam>(c.index), c.table, c.bias), kAFRefused)
          << c.what;
    sToneCurveLuxAdapationTable back{};
    sToneCurveLuxAdapationTableBias bb{};
    ASSERT_TRUE(w.tc->Driver()->GetLuxAdaptationTable(0, &back, &bb));
    EXPECT_EQ(back.count, 2);
    EXPECT_EQ(back.value[1], 9);
    // Short blocks, an unknown id, a bad lux scale, a deferred pointer command.
    struct Raw {
      char const* what;
      uint32_t id;
      unsigned long length;
      uint8_t flag;
      uint32_t word4;
    } const raws[] = {
        {"id 14", 14, 12, 1, 0},           {"curve set of 6 bytes", 6, 6, 1, 0},
        {"table set of 16 bytes", 9, 16, 1, 0}, {"lux scale 2", 11, 8, 1, 2},
        {"table get of null", 10, 24, 0, 0},   {"scale get of null", 12, 16, 1, 0},
    };
    for (Raw const& r : raws) {
      uint8_t a[24] = {r.flag};
      std::memcpy(a + 4, &r.word4, 4);
      EXPECT_EQ(w.tc->CmdPostAF(r.id, a, r.length, -1), kAFRefused) << r.what;
    }
    EXPECT_EQ(w.tc->Deferred(), 0u);
    // Process frequency 0 is taken as 1; a message without its frame
    // information is dropped with its buffers.
    EXPECT_EQ(w.tc->ProcessFreqSet(0, true), 0u);
    EXPECT_EQ(w.tc->ProcessFreq(), 1u);
    CBuffer* hb = w.histPool->Get(0);
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + 4);
    m.ref.count = 1;
    m.ref.buffers[0] = hb;
    ASSERT_EQ(w.in->Post(&m, 0), 0u);
    hb->Release(false, false);
    EXPECT_TRUE(w.sink->seen.empty());
    w.tc->Stop();
    EXPECT_TRUE(w.AllHome());
  });
}

// The frame flags word takes its four metadata fields at bits 8, 9-11, 12
// and 13-15; a held frame's light level is the lowest of its sequence.
TEST_F(CameraToneCurveFilter, FrameFlagsAndTheLightLevelOfAHeldSequence) {
  h.Run([] {
    World w;
    ASSERT_EQ(w.tc->UpdateResume(true), 0u);
    uint8_t a[8] = {1};  // command 11: the lux scale linear
    ASSERT_EQ(w.tc->CmdPostAF(kToneCurveCmdLuxScaleSet, a, sizeof a, -1), 0u);
    w.hist.red[128] = w.hist.green[128] = w.hist.blue[128] = w.hist.luma[128] = 1000;
    w.meta.frame = 0x1A5;
    w.meta.flagA = 3, w.meta.fieldB = 0xD, w.meta.flagC = 0xFF, w.meta.fieldD = 0xFE;
    w.meta.hold = 1;
    // A held frame loads the held tables: white weight 288 - lux between lux
    // 64 and 160. sequence state, frame lux, the held light level:
    struct Step {
      uint16_t state, lux, held;
    } const steps[] = {
        {0, 140, 100},  // before any sequence: 100
        {1, 120, 120},  // a sequence starts: its frame's lux
        {2, 150, 120},  // it goes on: the lower of the two
        {2, 90, 90},
        {4, 80, 80},
        {3, 70, 80},    // another state keeps it
    };
    for (Step const& st : steps) {
      w.meta.sequenceState = st.state;
      sToneCurveFrameInfo i = Info(w.tc->CurveSequence());
      i.luxLevel = st.lux;
      size_t const before = w.sink->seen.size();
      w.Frame(i);
      ASSERT_EQ(w.sink->seen.size(), before + 1) << st.lux;
      Seen const& s = w.sink->seen.back();
      ASSERT_TRUE(s.hasBuffer);
      sCIspMetaDataSharedToneCurve hs;
      std::memcpy(&hs, s.data.data() + 516, sizeof hs);
      EXPECT_EQ(hs.whiteWeight, 288 - st.held) << st.state << " " << st.lux;
      uint16_t flags = 0;
      std::memcpy(&flags, s.data.data() + 4640, 2);
      EXPECT_EQ(flags, 0xA5 | 1 << 8 | 5 << 9 | 1 << 12 | 6 << 13);
    }
    w.tc->Stop();
    EXPECT_TRUE(w.AllHome());
  });
}

// The ids as the camera controller sends them, each through its effect.
TEST_F(CameraToneCurveFilter, CommandIdsAreTheNumbersTheControllerSends) {
  h.Run([] {
    World w;
    auto post = [&](uint32_t id, uint8_t* a, unsigned long length) { return w.tc->CmdPostAF(id, a, length, -1, a, length); };
    uint8_t a[24] = {1};
    // 2 resumes, 1 suspends.
    ASSERT_EQ(post(2, a, 1), 0u);
    EXPECT_FALSE(w.tc->UpdateSuspended());
    ASSERT_EQ(post(1, a, 1), 0u);
    EXPECT_TRUE(w.tc->UpdateSuspended());
    // 6 sets the five parameters, 7 reads them back at +2.
    int16_t const p[5] = {11, 22, 33, 44, 55};
    std::memcpy(a + 2, p, sizeof p);
    ASSERT_EQ(post(6, a, 12), 0u);
    std::memset(a + 1, 0, sizeof a - 1);
    ASSERT_EQ(post(7, a, 12), 0u);
    int16_t q[5];
    std::memcpy(q, a + 2, sizeof q);
    EXPECT_EQ(std::vector<int16_t>(q, q + 5), std::vector<int16_t>(p, p + 5));
    // 8 turns manual control on.
    a[1] = 1;
    ASSERT_EQ(post(8, a, 2), 0u);
    EXPECT_TRUE(w.tc->Driver()->ManualControl());
    // 11 sets the lux scale (0 linear), 12 stores it through the address at +8.
    std::memset(a + 1, 0, sizeof a - 1);
    ASSERT_EQ(post(11, a, 8), 0u);
    uint32_t scale = 7;
    uint32_t* where = &scale;
    std::memcpy(a + 8, &where, sizeof where);
    ASSERT_EQ(post(12, a, 16), 0u);
    EXPECT_EQ(scale, 0u);
    // 3 writes property 2594 (largest ratio 2.0), 4 reads 2642 (ratio 1.0) at +8.
    uint32_t const prop = 2594, value = 512;
    std::memset(a + 1, 0, sizeof a - 1);
    std::memcpy(a + 4, &prop, 4);
    std::memcpy(a + 8, &value, 4);
    ASSERT_EQ(post(3, a, 12), 0u);
    EXPECT_FLOAT_EQ(w.tc->HdrRatio()->MaxRatio(), 2.0f);
    uint32_t const rd = 2642, none = 0;
    std::memcpy(a + 4, &rd, 4);
    std::memcpy(a + 8, &none, 4);
    ASSERT_EQ(post(4, a, 12), 0u);
    uint32_t got = 0;
    std::memcpy(&got, a + 8, 4);
    EXPECT_EQ(got, 256u);
    w.tc->Stop();
    EXPECT_TRUE(w.AllHome());
  });
}

}  // namespace

// The view of a frame: the capture's fields by name (a sensor without HDR
// reads as ratio 1.0 whatever the ratio word says), the rest from the tone
// curve's fields of the analysis part; nothing without a record.
TEST(CameraToneCurveFrameView, TheViewReadsTheCapturesPartAndTheToneCurvesFields) {
  std::vector<uint8_t> bytes(sizeof(sMetaData), 0);
  auto* rec = reinterpret_cast<sMetaData*>(bytes.data());
  sICFrameMeta& c = rec->capture;
  c.frameNumber = 41, c.hdrRatio = 768, c.ae.applied.exposureBias = 384, c.awb.meta.lux[0] = 1234;
  sToneCurveFrameFields& t = MetaDataAnalysis(rec)->toneCurve;
  t.kindWord = 2u << 12, t.sequenceState = 4, t.hold = 1, t.curveMode = 5, t.updateRequest = 1, t.updateRequestAlt = 1;
  t.statsWidth = 64, t.statsHeight = 48, t.flagA = 1, t.fieldB = 5, t.flagC = 1, t.fieldD = 6;
  struct Case {
    uint8_t hdr;
    uint32_t ratioWord;
    uint16_t ratio;
  } const cases[] = {{0, 768, 256}, {1, 768, 768}, {1, 0, 256}, {1, 0x12345, 0xFFFF}};
  for (Case const& k : cases) {
    c.hdr = k.hdr, c.hdrRatio = k.ratioWord;
    sToneCurveFrameMeta v;
    ASSERT_TRUE(ToneCurveFrameMetaRead(rec, &v));
    EXPECT_EQ(v.hdrOn, k.hdr);
    EXPECT_EQ(v.hdrRatio, k.ratio) << int(k.hdr) << "/" << k.ratioWord;
    EXPECT_EQ(v.frame, 41u);
    EXPECT_EQ(v.exposureBias, 384);
    EXPECT_EQ(v.luxLevel, 1234);
    EXPECT_EQ(v.kindWord, 2u << 12);
    EXPECT_EQ(v.sequenceState, 4);
    EXPECT_EQ(v.hold, 1);
    EXPECT_EQ(v.curveMode, 5);
    EXPECT_EQ(v.updateRequest + v.updateRequestAlt, 2);
    EXPECT_EQ(v.statsWidth, 64);
    EXPECT_EQ(v.statsHeight, 48);
    EXPECT_EQ(v.flagA + v.flagC, 2);
    EXPECT_EQ(v.fieldB, 5);
    EXPECT_EQ(v.fieldD, 6);
  }
  sToneCurveFrameMeta v;
  v.frame = 9;
  EXPECT_FALSE(ToneCurveFrameMetaRead(nullptr, &v));
  EXPECT_EQ(v.frame, 0u);
}
