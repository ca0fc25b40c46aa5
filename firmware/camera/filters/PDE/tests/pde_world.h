// The depth filter's test world: the filter "PDE" on the engine's model
// (pde_rig.h) with the power service on the PMU model, output pools on
// channels 2 and 3, a sink on its frame, notice and depth pins, input pools
// for IR deliveries, and the host's data files in shared memory.
#pragma once

#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/camera_services.h"
#include "camera/frame_meta.h"
#include "capture.h"
#include "depth_fixture.h"
#include "gms_points.h"
#include "pde/data_files.h"
#include "pde/frame_records.h"
#include "pde/pde_proc.h"
#include "pde_rig.h"
#include "yomble/iop_channel.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace pde::testing {

constexpr uint16_t kW = 552, kH = 656;
constexpr uint32_t kLine = 1216, kPlane = 797696;
constexpr uint32_t kHostMetaBytes = 4096, kDepthAt = 1024;

// Takes what the filter posts and lets the buffers go.
class Sink : public CFilter {
 public:
  Sink() : CFilter("PDESink", nullptr, 45, 13, 0, 0) {}
  struct Got {
    unsigned long pin;
    unsigned long count;
    std::vector<CBuffer*> buffers;
    std::vector<uint8_t> extra;
    std::vector<uint8_t> depthSection;
  };
  std::vector<Got> got;
  struct Notice {
    unsigned long pin;
    uint32_t word, channel;
    uint64_t ts;
  };
  std::vector<Notice> notices;

 protected:
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override {
    Got g{pin, count, {}, {}, {}};
    for (unsigned long k = 0; k < count; ++k) g.buffers.push_back(buffers[k]);
    auto const* e = static_cast<uint8_t const*>(extra);
    if (e) g.extra.assign(e, e + extraLength);
    if (count >= 1 && buffers[0] && buffers[0]->Size(0) >= kDepthAt + pde::kDepthSectionBytes) {
      auto const* m = static_cast<uint8_t const*>(buffers[0]->Data(0));
      g.depthSection.assign(m + kDepthAt, m + kDepthAt + pde::kDepthSectionBytes);
    }
    got.push_back(g);
    for (unsigned long k = 0; k < count; ++k)
      if (buffers[k]) buffers[k]->Release(false, false);
  }
  void DataProcessor(unsigned long pin, unsigned long, void* data) override {
    Notice n{pin, 0, 0, 0};
    std::memcpy(&n.word, data, 4);
    std::memcpy(&n.channel, static_cast<uint8_t*>(data) + 4, 4);
    std::memcpy(&n.ts, static_cast<uint8_t*>(data) + 8, 8);
    notices.push_back(n);
  }
};

struct Frame {
  uint32_t subMode = 1, request = meta::kNoRequest, kind = 11, selector = 0;
  int32_t probe = 0;
  int16_t colourTemperature = 0;
  bool reprocess = false;  // a reprocessing request of reprocessW x reprocessH
  uint16_t reprocessW = 0, reprocessH = 0;
  float temperature = 31.0f;
  uint8_t format = 1;
  uint32_t pack = 1;
  unsigned count = 3;
  bool depthSection = true;
  uint32_t sync = 0;
  uint32_t channel = 3;  // the frame's channel (its ROI camera)
  uint8_t cropApplied = 0;
  uint32_t crop[2] = {0, 0};
  int faceFlag = -1;           // the face-source flag set (0-3; -1: none)
  uint32_t generalFrame = 0;   // non-zero: a general section at 1600 with this word at +504
  // Non-zero: every byte of the record that other stages own or fill for
  // their own use takes this value (the exposure and white-balance parts
  // but for the capture's fields in them, the statistics', focus and later
  // stages' parts).
  uint8_t otherStages = 0;
};

class PdeWorld {
 public:
  static yomble::testing::KernelCounts Counts() {
    yomble::testing::KernelCounts c;
    c.queues = 160;
    c.mailboxes = 16;
    return c;
  }
  explicit PdeWorld(PdeRig& rig) : r(rig) { current = this; }
  ~PdeWorld() { current = nullptr; }

  // Everything made on the kernel, the channel started.
  void Make() {
    IOProcessorWindowSet(kShared, kSharedSize);
    yomble::testing::CaptureLogger();
    power = new CPowerControlServiceWendo;
    power->SetPMUBaseAddress(isp::kPmu);
    // The host answers GMC at once with status 0 unless a test plays it.
    CPDEProc::SetGmcSender([](uint32_t, uint32_t, uint32_t const (*)[3]) -> uint32_t { return 0; });
    pde = new CPDEProc("PDE", nullptr, 40, 0);
    sink = new Sink;
    EXPECT_EQ(sink->Spawn(8192, 0, nullptr, false), 0u);
    for (unsigned ch = 0; ch < 4; ++ch) {
      // IR frames on pin 0 of channels 2 and 3, rear frames on pin 1 of
      // channels 0 and 1, GMS loop results on pin 5 of channel 0.
      in[ch] = new CPipe("PDEIn", nullptr, 32);
      EXPECT_EQ(pde->BindInput(ch, 0, ch < 2 ? 1 : 0, in[ch]), 0u);
      for (unsigned pin = 0; pin < 3; ++pin) {
        out[ch][pin] = new CPipe("PDEOut", nullptr, 32);
        EXPECT_EQ(pde->BindOutput(ch, 0, pin, out[ch][pin]), 0u);
        EXPECT_EQ(sink->BindInput(ch * 3 + pin, out[ch][pin]), 0u);
      }
      uint32_t const plane = ch == 3 ? planeBytes : kPlane, line = ch == 3 ? planeLine : kLine;
      uint32_t const sizes[8] = {plane, plane, 64064, plane, plane, 64064, plane, 4096};
      uint32_t const strides[8] = {line, line, 0, line, line, 0, line, 0};
      uint32_t const ids[8] = {0, 1, 2, 3, 4, 11, 6, 9};
      for (unsigned p = 0; p < 8; ++p) {
        if (!poolOn[p]) continue;
        pools[ch][p] = Static("PDEPool", 2, sizes[p], strides[p]);
        EXPECT_EQ(pde->BindBufferPool(ch, 0, ids[p], pools[ch][p]), 0u);
      }
    }
    frontIr = new CPipe("PDEFrontIr", nullptr, 8);
    EXPECT_EQ(pde->BindInput(3, 0, 1, frontIr), 0u);
    frontRgb = new CPipe("PDEFrontRgb", nullptr, 8);
    EXPECT_EQ(pde->BindInput(2, 0, 1, frontRgb), 0u);
    aeir = new CPipe("PDE2AEIR", nullptr, 8);
    EXPECT_EQ(pde->BindOutput(3, 0, 4, aeir), 0u);
    EXPECT_EQ(sink->BindInput(12, aeir), 0u);
    results = new CPipe("PDEGms", nullptr, 8);
    EXPECT_EQ(pde->BindInput(0, 0, 5, results), 0u);
    EXPECT_EQ(sink->Start(), 0u);
    EXPECT_EQ(pde->Start(), 0u);
    for (unsigned ch = 0; ch < 4; ++ch) EXPECT_EQ(pde->ChannelStart(ch), 0u);
    irPool = Static("PDEIr", 16, uint32_t(kW) * kH * 2, kW * 2);
    metaPool = Static("PDEMeta", 16, sizeof(sMetaData), 0);
    hostPool = Static("PDEHost", 16, kHostMetaBytes, 0);
    rearPool = Static("PDERear", 8, 640 * 480 * 2, 1280);
    r.engine.SetDelay(5 * r.TicksPerMs());
    r.engine.SetCounter(5, 600);
    r.engine.SetBin0(12000);
    r.engine.SetFixture([](unsigned ch, uint8_t* o, uint32_t line, uint32_t width, uint32_t lines) {
      if (ch == 5) {  // the point list: its counter says how many
        uint64_t const bytes = std::min<uint64_t>(uint64_t(line) * lines, 8 * current->points.size());
        if (bytes) std::memcpy(o, current->points.data(), bytes);
        return;
      }
      bool const fixed = ch == 0 && !current->channel0Values.empty();
      uint16_t const value = fixed ? current->channel0Values.front() : 0;
      if (fixed) current->channel0Values.erase(current->channel0Values.begin());
      for (uint32_t y = 0; y < lines; ++y)
        for (uint32_t x = 0; x < width && 2 * x + 1 < line; ++x) {
          uint16_t const v = fixed ? value : uint16_t((ch << 12) | ((x + y) & 0xFFF));
          std::memcpy(o + uint64_t(y) * line + 2 * x, &v, 2);
        }
    });
  }
  void StopChannels() {
    for (unsigned ch = 0; ch < 4; ++ch) pde->ChannelStop(ch, -1);
    KS_delay(0, 2);
  }
  void Destroy() {
    for (unsigned ch = 0; ch < 4; ++ch) pde->ChannelStop(ch, -1);
    pde->Stop();
    sink->Stop();
    delete pde;
    delete sink;
    for (unsigned ch = 0; ch < 4; ++ch) {
      delete in[ch];
      for (CPipe* p : out[ch]) delete p;
      for (CBufferPoolStatic* p : pools[ch]) delete p;
    }
    delete results;
    delete aeir;
    delete frontIr;
    delete frontRgb;
    delete irPool, delete metaPool, delete hostPool, delete rearPool;
    delete power;
  }

  CBufferPoolStatic* Static(char const* name, unsigned long count, uint32_t size, uint32_t stride) {
    uint32_t const align[1] = {128};
    unsigned long const bytes = CBufferPoolStatic::PoolSizeGet(count, 1, &size, align);
    return new CBufferPoolStatic(name, nullptr, r.Take(bytes), bytes, count, 1, &size, align, &stride);
  }

  // A host data file in shared memory and its load record.
  std::vector<uint8_t> LoadRecord(uint32_t type, uint8_t const* file, uint32_t size, uint32_t channel = 3) {
    std::vector<uint8_t> rec(24, 0);
    uint32_t const address = uint32_t(reinterpret_cast<uintptr_t>(file));
    std::memcpy(rec.data() + 8, &channel, 4);
    std::memcpy(rec.data() + 12, &type, 4);
    std::memcpy(rec.data() + 16, &address, 4);
    std::memcpy(rec.data() + 20, &size, 4);
    return rec;
  }
  uint8_t* Place(std::vector<uint8_t> const& bytes) {
    uint8_t* at = r.Take(bytes.size());
    std::memcpy(at, bytes.data(), bytes.size());
    return at;
  }
  static std::vector<uint8_t> RefImage(uint8_t seed) {
    std::vector<uint8_t> img(uint32_t(kW) * kH * 2);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 3 + seed);
    return img;
  }
  // A reference file: container (or raw image) and footer.
  static std::vector<uint8_t> RefFile(std::vector<uint8_t> const& image, uint32_t slot, uint32_t group, double t,
                                      bool container = true) {
    std::vector<uint8_t> f;
    if (container) {
      std::vector<char> packed(size_t(LZ4_compressBound(int(image.size()))));
      int const n = LZ4_compress_default(reinterpret_cast<char const*>(image.data()), packed.data(), int(image.size()),
                                         int(packed.size()));
      f.assign(64 + size_t(n) + 20, 0);
      uint32_t const h[4] = {kContainerMagic, 1, uint32_t(image.size()), uint32_t(n)};
      std::memcpy(f.data(), h, 16);
      std::memcpy(f.data() + 64, packed.data(), size_t(n));
    } else {
      f = image;
      f.resize(image.size() + 20, 0);
    }
    size_t const e = f.size() - 20;
    std::memcpy(f.data() + e, &slot, 4);
    std::memcpy(f.data() + e + 4, &group, 4);
    std::memcpy(f.data() + e + 8, &t, 8);
    uint32_t const index = 0x100 + slot;
    std::memcpy(f.data() + e + 16, &index, 4);
    return f;
  }

  // A spot database of one block of kind 0, one list of 108 rows of 20
  // spots, whose code words are row 0 of both books.
  static std::vector<uint8_t> SpotDbFile() {
    size_t const n = 108 * 20;
    std::vector<uint8_t> db(9 + 5 + 2 + 6 * n, 0);
    uint32_t const h[2] = {1, ProbingPatternDetectionImpl::CodeValue(0, 0) |
                                  ProbingPatternDetectionImpl::CodeValue(1, 0) << 10};
    std::memcpy(db.data(), h, 8);
    db[8] = 1;
    db[13] = 1;
    uint16_t const count = uint16_t(n);
    std::memcpy(db.data() + 14, &count, 2);
    return db;
  }

  // Loads the calibration, group 1's references at 30 and 35 degrees and a
  // spot database; sets the output of channel 3.
  void LoadAll() {
    auto cal = std::make_unique<sCIspCmdChGlimraCalibration>();
    BuildCalibration(CalibrationA(), cal.get());
    std::vector<uint8_t> calFile(cal->bytes, cal->bytes + sizeof cal->bytes);
    uint8_t const uuid[16] = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::memcpy(calFile.data() + 8, uuid, 16);
    auto rec = LoadRecord(255, Place(calFile), uint32_t(calFile.size()));
    EXPECT_EQ(pde->GlimraSetCalib(rec.data(), 24), 0u);
    for (uint32_t slot : {0u, 1u}) {
      auto file = RefFile(RefImage(uint8_t(slot)), slot, 1, slot ? 35.0 : 30.0);
      rec = LoadRecord(0x100 + slot, Place(file), uint32_t(file.size()));
      EXPECT_EQ(pde->GlimraSetRef(rec.data(), 24), 0u);
    }
    auto spot = SpotDbFile();
    rec = LoadRecord(19, Place(spot), uint32_t(spot.size()));
    EXPECT_EQ(pde->GlimraSetSpotDB(rec.data(), 24), 0u);
    sPDEOutputConfig const c{3, kW, kH, 4};
    EXPECT_EQ(pde->OutputConfig(3, c), 0u);
  }

  // One IR delivery on (channel, pin 0); returns the IR buffer used.
  CBuffer* Deliver(Frame const& f, unsigned channel = 3, CPipe* pipe = nullptr) {
    CBuffer* b[4] = {irPool->Get(0), metaPool->Get(0), hostPool->Get(0), f.count > 3 ? irPool->Get(0) : nullptr};
    auto* m = static_cast<uint8_t*>(b[1]->Data(0));
    std::memset(m, 0, b[1]->Size(0));
    // The capture's part of the record, as the capture writes it: the
    // frame kind is the frame's bracket mode (255: none).
    sICFrameMeta capture{};
    if (f.otherStages) {
      std::memset(&capture.ae.engine, f.otherStages, sizeof capture.ae.engine);
      std::memset(&capture.ae.applied, f.otherStages, sizeof capture.ae.applied);
      std::memset(&capture.awb, f.otherStages, sizeof capture.awb);
      size_t const from = offsetof(sMetaData, statistics);
      std::memset(m + from, f.otherStages, sizeof(sMetaData) - from);
    }
    capture.projectorSubMode = f.subMode;
    capture.probeMode = f.probe;
    capture.projectorTemperature = f.temperature;
    capture.depthRequest = f.request;
    capture.ae.bracketingHold = f.kind != 255;
    capture.ae.bracketingMode = uint8_t(f.kind);
    capture.outputDescriptor = uint64_t{f.format} << 16 | uint64_t{f.pack & 0xF} << 32;
    capture.referenceGroupSelector = f.selector;
    capture.colourTemperature = f.colourTemperature;
    capture.channel = f.channel;
    capture.startOfFrame = 123456789;
    capture.ae.syncCounter = f.sync;
    capture.cropApplied = f.cropApplied;
    capture.depthCrop[0] = f.crop[0];
    capture.depthCrop[1] = f.crop[1];
    if (f.faceFlag >= 0 && f.faceFlag < 4) capture.faceSource[f.faceFlag] = 1;
    std::memcpy(m, &capture, sizeof capture);
    auto* h = static_cast<uint8_t*>(b[2]->Data(0));
    std::memset(h, 0, b[2]->Size(0));
    uint32_t const at = f.depthSection ? kDepthAt : 0;
    std::memcpy(h + meta::kDepthSection, &at, 4);
    if (f.generalFrame) {
      uint32_t const general = 1600;
      std::memcpy(h + meta::kGeneralSection, &general, 4);
      std::memcpy(h + general + 504, &f.generalFrame, 4);
    }
    if (f.reprocess) {
      // The descriptor {0, kind 9, width, height} at 512, the general
      // section at 1600 with its reprocessing word 1.
      uint32_t const desc = 512, general = 1600, one = 1;
      uint16_t const d[4] = {0, 9, f.reprocessW, f.reprocessH};
      std::memcpy(h + meta::kReprocessDescriptor, &desc, 4);
      std::memcpy(h + desc, d, 8);
      std::memcpy(h + meta::kGeneralSection, &general, 4);
      std::memcpy(h + general + 648, &one, 4);
    }
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    msg.ref.count = f.count;
    for (unsigned k = 0; k < f.count; ++k) msg.ref.buffers[k] = b[k];
    EXPECT_EQ((pipe ? pipe : in[channel])->Post(&msg, 0), 0u);
    for (CBuffer* x : b)
      if (x) x->Release(false, false);
    lastDepthTarget = b[3];
    lastHost = b[2];
    return b[0];
  }

  // The front RGB frame on (2, pin 1), with `extra` bytes of extra data.
  CBuffer* DeliverRgb(std::vector<uint8_t> const& extra = {}, bool secondKind = false) {
    CBuffer* b[3] = {rearPool->Get(0), metaPool->Get(0), hostPool->Get(0)};
    std::memset(b[1]->Data(0), 0, b[1]->Size(0));
    auto* h = static_cast<uint8_t*>(b[2]->Data(0));
    std::memset(h, 0, b[2]->Size(0));
    std::memcpy(h + meta::kDepthSection, &kDepthAt, 4);
    if (secondKind) {  // the section at +28 asks for the second-kind GMC preset
      uint32_t const at = 2048, one = 1;
      std::memcpy(h + 28, &at, 4);
      std::memcpy(h + at + 16, &one, 4);
    }
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, uint32_t(yombleMsg::kRefLength + extra.size()));
    msg.ref.count = 3;
    for (unsigned k = 0; k < 3; ++k) msg.ref.buffers[k] = b[k];
    if (!extra.empty()) std::memcpy(msg.ref.extra, extra.data(), extra.size());
    EXPECT_EQ(frontRgb->Post(&msg, 0), 0u);
    for (CBuffer* x : b) x->Release(false, false);
    return b[0];
  }

  struct Rear {
    uint32_t tag = 100;
    uint16_t counter = 0;
    uint16_t cropWidth = 640;
    uint32_t focus = 0;
    uint8_t multiPass = 0;
    uint32_t sections = 0;  // the host metadata's section count (general section at 1200)
    uint64_t ts = 0;
    uint16_t crop[4] = {0, 0, 0, 0};  // the crop values but the width (the third, `cropWidth`)
    int faceFlag = -1;                 // the face-source flag set (0-3; -1: none)
  };
  // One rear frame on (channel, pin 1): 0 wide, 1 tele.
  CBuffer* DeliverRear(unsigned channel, Rear const& f) {
    CBuffer* b[3] = {rearPool->Get(0), metaPool->Get(0), hostPool->Get(0)};
    auto* m = static_cast<uint8_t*>(b[1]->Data(0));
    std::memset(m, 0, b[1]->Size(0));
    sICFrameMeta capture{};
    capture.ae.syncCounter = f.tag;
    capture.startOfFrame = f.ts;
    if (f.faceFlag >= 0 && f.faceFlag < 4) capture.faceSource[f.faceFlag] = 1;
    capture.gmsCounter = f.counter;
    capture.focusWord = f.focus;
    capture.multiPass = f.multiPass;
    for (uint32_t k : {0u, 1u, 3u}) capture.pairCrop[k] = f.crop[k];
    capture.pairCrop[2] = f.cropWidth;
    std::memcpy(m, &capture, sizeof capture);
    auto* h = static_cast<uint8_t*>(b[2]->Data(0));
    std::memset(h, 0, b[2]->Size(0));
    std::memcpy(h + meta::kDepthSection, &kDepthAt, 4);
    if (f.sections) {
      uint32_t const general = 1200, mark = 0x5A5A5A5A;
      std::memcpy(h + meta::kSectionCount, &f.sections, 4);
      std::memcpy(h + meta::kGeneralSection, &general, 4);
      std::memcpy(h + general, &mark, 4);
    }
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    msg.ref.count = 3;
    for (unsigned k = 0; k < 3; ++k) msg.ref.buffers[k] = b[k];
    EXPECT_EQ(in[channel]->Post(&msg, 0), 0u);
    for (CBuffer* x : b) x->Release(false, false);
    return b[0];
  }
  // A GMS loop result on pin 5 of channel 0 (`bytes` of it).
  void Result(sPDE_GMSOutputConfig const& r, unsigned long bytes = sizeof(sPDE_GMSOutputConfig)) {
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, uint32_t(yombleMsg::kRefLength + bytes));
    msg.ref.count = 0;
    std::memcpy(msg.ref.extra, &r, sizeof r);
    EXPECT_EQ(results->Post(&msg, 0), 0u);
  }

  bool AllHome() const {
    for (unsigned ch = 0; ch < 4; ++ch)
      for (unsigned k = 0; k < 8; ++k)
        if (pools[ch][k] && pools[ch][k]->BufferInPoolGet() != 2) {
          std::fprintf(stderr, "pool %u of channel %u: %d home\n", k, ch, pools[ch][k]->BufferInPoolGet());
          return false;
        }
    bool const home = irPool->BufferInPoolGet() == 16 && metaPool->BufferInPoolGet() == 16 &&
                      hostPool->BufferInPoolGet() == 16 && rearPool->BufferInPoolGet() == 8;
    if (!home)
      std::fprintf(stderr, "inputs home: ir %d meta %d host %d rear %d\n", irPool->BufferInPoolGet(),
                   metaPool->BufferInPoolGet(), hostPool->BufferInPoolGet(), rearPool->BufferInPoolGet());
    return home;
  }
  uint32_t Property(uint32_t id) {
    uint32_t v = 0xDEAD;
    EXPECT_EQ(pde->PropertyRead(3, id, &v), 0u);
    return v;
  }

  PdeRig& r;
  CPowerControlServiceWendo* power = nullptr;
  CPDEProc* pde = nullptr;
  Sink* sink = nullptr;
  CPipe* in[4] = {};
  CPipe* out[4][3] = {};
  CPipe* results = nullptr;
  CPipe* aeir = nullptr;
  CPipe *frontIr = nullptr, *frontRgb = nullptr;
  uint32_t planeBytes = kPlane, planeLine = kLine;  // channel 3's output planes
  std::vector<uint16_t> channel0Values;
  CBuffer* lastDepthTarget = nullptr;  // buffer 3 of the last IR delivery            // one job each: channel 0 filled with the value
  CBuffer* lastHost = nullptr;         // its host metadata (the pool keeps its bytes)
  CBufferPoolStatic* pools[4][8] = {};
  bool poolOn[8] = {true, true, true, true, true, true, true, true};
  CBufferPoolStatic *irPool = nullptr, *metaPool = nullptr, *hostPool = nullptr, *rearPool = nullptr;
  std::vector<sCIspGMSPoint> points;  // what the engine writes on channel 5
  static inline PdeWorld* current = nullptr;
};

// A world made and loaded (PdeWorld::LoadAll) on a fresh rig, then `body`
// on the kernel.
template <typename Body>
void Loaded(Body body) {
  PdeRig r(PdeWorld::Counts());
  PdeWorld w(r);
  r.Run([&] {
    w.Make();
    w.LoadAll();
    body(r, w);
  });
}

}  // namespace pde::testing
