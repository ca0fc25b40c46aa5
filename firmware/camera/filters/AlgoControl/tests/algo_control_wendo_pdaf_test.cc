// The newest generation's phase-detection set-ups on the recording raw
// port: the PDP windows in sensor coordinates (crop, still frame, binning,
// scalers without a window), the channel's sensor record refused when it
// is missing or names no descriptor of the firmware, the PDC's optional
// parts by readiness (binning, decimation, frame kind, boot argument 5),
// the output sizes the flow's DMAs take, and the windows the
// phase-detection filter reads from the frame's record.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "algo_control_wendo_world.h"
#include "camera/dpc_filter.h"
#include "camera/lens_service.h"
#include "camera/motion_service.h"
#include "camera/noise_model.h"
#include "camera/pdaf_channel.h"
#include "camera/pdaf_controller.h"
#include "camera/pdaf_frame_meta.h"
#include "camera/pdaf_sensor.h"

namespace {

using namespace wendo_testing;

// The channel's sensor record: the IMX405's descriptor on a read-out at
// (8, 16) with the given binning.
PDAF::Sensor Sensor(int32_t bin = 1) {
  PDAF::Sensor s{};
  s.descr = &PDAF::SENSORDESCR_QK_IMX405_2X1HHC;
  s.x = 8, s.y = 16, s.width = 4032, s.height = 3024;
  s.binX = s.binY = bin;
  return s;
}

void GiveSensor(Rig& r, PDAF::Sensor const& s, unsigned long ch = 0) {
  sAlgoRawSettings& raw = r.algo->Descr(ch)->raw;
  std::memcpy(raw.pdafSensor, &s, sizeof s);
  raw.pdafSensorSet = 1;
}

// A frame of the channel: scaler 0 over 2000 x 1500 of the crop at (10, 20)
// with adjustment (2, 4) inside the active area at (4, 6).
void Prepare(Rig& r, Frame& f, unsigned long ch = 0) {
  sAlgoWendoCh& w = r.W(ch);
  w.algoUpdateDue = 1;
  w.rawScalerWindow[0] = {0, 0, 2000, 1500};
  w.rawScalerWindow[1] = {};
  f.m->mdCropX = 10, f.m->mdCropAdjustX = 2, f.m->mdCropY = 20, f.m->mdCropAdjustY = 4;
  f.m->mdActiveX = 4, f.m->mdActiveY = 6;
  f.m->mdBlackPedestal = 256;
  for (uint16_t& g : f.m->mdChannelGains) g = 4096;
  for (uint16_t& g : f.m->mdAWBGains) g = 4096;
}

struct Window {
  int32_t x, y, width, height;
};

// What the PDC set-up's defect-pixel part writes first on a channel with
// defect-pixel correction on (its default), no settings from the
// defect-pixel filter and no static table: the unit not bypassed, the
// dynamic defect output, an empty static list.
constexpr char const* kDefects = "PDCBypass0(0) DynamicDPC0(1,4096) StaticTable0(0) ";

Window PDPWindow(Frame& f, unsigned i) {
  return {f.m->mdPDPWindow[i][0], f.m->mdPDPWindow[i][1], f.m->mdPDPWindow[i][2], f.m->mdPDPWindow[i][3]};
}

bool Same(Window const& a, Window const& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST_F(AlgoWendo, ThePhaseDetectPixelWindowsLieInSensorCoordinates) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    struct Case {
      char const* what;
      bool sensor;
      bool foreign;  // the record names a descriptor the firmware does not hold
      int32_t bin;
      uint8_t flowType;
      bool due;
      bool pixelsOn;
      char const* calls;
      Window w0;
    } const cases[] = {
        // 8 + (4 + 0 + 10 + 2), 16 + (6 + 0 + 20 + 4).
        {"the crop's origin",
         true,
         false,
         1,
         0,
         true,
         true,
         "PDPSet0(0,0) PDPBypass0(0) PDPBypass1(1) ",
         {24, 46, 2000, 1500}},
        {"a still frame takes no crop",
         true,
         false,
         1,
         kAlgoFlowStill,
         true,
         true,
         "PDPSet0(0,0) PDPBypass0(0) PDPBypass1(1) ",
         {12, 22, 2000, 1500}},
        {"binned by two",
         true,
         false,
         2,
         0,
         true,
         true,
         "PDPSet0(0,0) PDPBypass0(0) PDPBypass1(1) ",
         {40, 76, 4000, 3000}},
        {"no sensor record", false, false, 1, 0, true, true, "PDPBypass0(1) PDPBypass1(1) ", {}},
        {"a foreign descriptor", true, true, 1, 0, true, true, "PDPBypass0(1) PDPBypass1(1) ", {}},
        {"focus pixels off", true, false, 1, 0, true, false, "PDPBypass0(1) PDPBypass1(1) ", {}},
        {"not due: the windows only cleared", true, false, 1, 0, false, true, "", {}},
    };
    static PDAF::SensorDescr foreign{};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      sAlgoRawSettings& rs = r.algo->Descr(0)->raw;
      rs.pdafSensorSet = 0;
      if (c.sensor) {
        PDAF::Sensor s = Sensor(c.bin);
        if (c.foreign) s.descr = &foreign;
        GiveSensor(r, s);
      }
      r.algo->Descr(0)->general.focusPixelMain = c.pixelsOn;
      Frame f(r.store, 7);
      Prepare(r, f);
      r.W(0).algoUpdateDue = c.due;
      // A stale window of an earlier frame in the same buffer.
      f.m->mdPDPWindow[1][2] = 99;
      sFrameExtraInfo x{};
      x.flowType = c.flowType;
      raw.log.clear();
      r.algo->RealPDPSetup(0, f.meta, f.host, &x);
      EXPECT_EQ(raw.Joined(), c.calls);
      Window const w0 = PDPWindow(f, 0);
      EXPECT_TRUE(Same(w0, c.w0)) << w0.x << " " << w0.y << " " << w0.width << " " << w0.height;
      EXPECT_TRUE(Same(PDPWindow(f, 1), Window{})) << "scaler 1 has no window";
    }
    r.algo->Descr(0)->general.focusPixelMain = 1;
    r.Destroy();
  });
}

// The PDC of scaler 0 after the PDP set-up of the same frame: which
// outputs it gives, and that the flow's sizes, the FPC and AFE DMAs and
// the filter's windows follow them.
TEST_F(AlgoWendo, ThePixelCorrectionsOutputsFollowItsReadiness) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    struct Case {
      char const* what;
      bool sensor;
      int32_t bin;
      uint8_t flowType;
      uint32_t bootArg5;
      uint32_t closed;   // the decimation slots closed on the frame
      uint8_t afOwn;     // the focus statistics' own decimation: slot 10 gates
      bool fpc, afe;  // the outputs scaler 0 gives
    } const cases[] = {
        {"ready", true, 1, 0, 0, 0, 0, true, true},
        {"binned: not ready", true, 2, 0, 0, 0, 0, false, false},
        {"decimation slot 24 closed", true, 1, 0, 0, 1u << 24, 0, false, false},
        {"slot 10 closed, slot 24 gates", true, 1, 0, 0, 1u << 10, 0, true, true},
        {"own decimation: slot 10 closed", true, 1, 0, 0, 1u << 10, 1, false, false},
        {"own decimation: slot 24 closed, slot 10 gates", true, 1, 0, 0, 1u << 24, 1, true, true},
        {"a frame that keeps its sizes", true, 1, kAlgoFlowGeneral, 0, 0, 0, false, false},
        {"boot argument 5", true, 1, 0, 1, 0, 0, false, false},
        {"no sensor record", false, 1, 0, 0, 0, 0, false, false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      r.algo->Descr(0)->raw.pdafSensorSet = 0;
      if (c.sensor) GiveSensor(r, Sensor(c.bin));
      r.algo->bootArg5 = c.bootArg5;
      r.algo->slotsClosed = c.closed;
      Frame f(r.store, 9);
      Prepare(r, f);
      f.m->mdAFDecimationFlag = c.afOwn;
      sFrameExtraInfo x{};
      x.flowType = c.flowType;
      sMetaData* record = MetaDataOf(f.meta);
      PDAF::FrameMeta* view = PDAF::FrameMetaIn(record, sizeof *record);
      view->afeWindow[1] = {1, 2, 3, 4};  // of an earlier frame in the buffer
      r.algo->RealPDPSetup(0, f.meta, f.host, &x);
      raw.log.clear();
      r.algo->PDCSetup(0, f.meta, f.host, &x);
      sAlgoWendoCh const& w = r.W(0);
      EXPECT_EQ(w.pdcOut[0] != 0, c.fpc);
      EXPECT_EQ(w.pdcOut[2] != 0, c.afe);
      EXPECT_EQ(w.pdcOut[1], 0u);
      EXPECT_EQ(w.pdcOut[3], 0u);
      EXPECT_EQ(w.pdcOut[0], w.pdcOutputSize[0][0]);
      EXPECT_EQ(w.pdcOut[2], w.pdcOutputSize[0][1]);
      EXPECT_EQ(w.dmaEnable[2] != 0, c.fpc) << "FPC0";
      EXPECT_EQ(w.dmaEnable[3] != 0, c.afe) << "AFE0";
      EXPECT_EQ(w.dmaEnable[6] | w.dmaEnable[7], 0) << "scaler 1 gives nothing";
      Window const pdp = PDPWindow(f, 0);
      if (c.fpc) {
        EXPECT_TRUE(Same(
            {view->fpcWindow[0].x, view->fpcWindow[0].y, view->fpcWindow[0].width, view->fpcWindow[0].height}, pdp));
      } else {
        EXPECT_EQ(view->fpcWindow[0].width, 0);
      }
      if (c.afe) {
        // The extraction window lies inside the scaler's PDP window.
        PDAF::Rect const& a = view->afeWindow[0];
        EXPECT_GT(a.width, 0);
        EXPECT_GE(a.x, pdp.x);
        EXPECT_GE(a.y, pdp.y);
        EXPECT_LE(a.x + a.width, pdp.x + pdp.width);
        EXPECT_LE(a.y + a.height, pdp.y + pdp.height);
        // The unrestricted window: left, top, right, bottom at byte 396 of
        // the AFE configuration, placed at the scaler's window.
        uint16_t q[4];
        std::memcpy(q, reinterpret_cast<uint8_t const*>(&r.W(0).pdcConfig[0].afe) + 396, sizeof q);
        PDAF::Rect const& e = view->afeExtra[0];
        ASSERT_GT(q[2], q[0]);
        EXPECT_EQ(e.x, pdp.x + q[0]);
        EXPECT_EQ(e.y, pdp.y + q[1]);
        EXPECT_EQ(e.width, q[2] - q[0]);
        EXPECT_EQ(e.height, q[3] - q[1]);
      } else {
        EXPECT_EQ(view->afeWindow[0].width, 0);
      }
      if (c.sensor)
        EXPECT_EQ(view->afeWindow[1].width, 0) << "nothing of the earlier frame stays";
      else
        EXPECT_EQ(view->afeWindow[1].width, 3) << "a frame without PDP windows leaves the record as it came";
      // (A frame of kind 3 takes the unit on with settings of its own,
      // which the slot's defect-pixel filter computes: none in this rig;
      // its static list is built from the current table: none either.)
      std::string const defects = c.flowType == kAlgoFlowGeneral ? "PDCBypass0(0) StaticTable0(0) " : kDefects;
      if (c.sensor) {
        EXPECT_EQ(raw.Joined(), defects + "PDCSetFP0 PDCBypass0(0) PDCSetConfigFP1 ");
      } else {
        EXPECT_EQ(raw.Joined(), defects + "PDCSetConfigFP0 PDCSetConfigFP1 ");
      }
    }
    r.algo->bootArg5 = 0;
    r.algo->slotsClosed = 0;
    r.Destroy();
  });
}

// A frame on which the update is not due clears the outputs, so the flow
// writes no FPC or AFE data for it; a bypassed PDC unit has the defect
// correction switched off with the new configuration.
TEST_F(AlgoWendo, ThePixelCorrectionWithoutTheUpdateOrWithItsUnitBypassed) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    GiveSensor(r, Sensor());
    {
      Frame f(r.store, 3);
      Prepare(r, f);
      r.algo->RealPDPSetup(0, f.meta, f.host, nullptr);
      raw.pdcUnitOff = true;
      raw.log.clear();
      r.algo->PDCSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(raw.Joined(), std::string(kDefects) + "PDCSetFP0 DPCDisable0 PDCBypass0(0) PDCSetConfigFP1 ");
      EXPECT_NE(r.W(0).pdcOut[0], 0u);
      raw.pdcUnitOff = false;
    }
    {
      Frame f(r.store, 4);
      Prepare(r, f);
      r.algo->RealPDPSetup(0, f.meta, f.host, nullptr);
      r.W(0).algoUpdateDue = 0;
      raw.log.clear();
      r.algo->PDCSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(raw.Joined(), kDefects) << "the defect-pixel part still runs";
      for (uint32_t v : r.W(0).pdcOut) EXPECT_EQ(v, 0u);
      EXPECT_EQ(r.W(0).dmaEnable[2] | r.W(0).dmaEnable[3], 0);
    }
    r.Destroy();
  });
}

// Split frames: the second scaler's window continues the first's rows to
// the right, so both give their data; a second window inside the first
// gets none of the optional parts (no AFE data, no focus-pixel list).
TEST_F(AlgoWendo, TheSecondScalerGetsItsOptionalPartsOnlyBesideTheFirst) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    GiveSensor(r, Sensor());
    struct Case {
      char const* what;
      sAlgoRect second;
      bool parts;
    } const cases[] = {
        {"beside the first", {1936, 0, 2000, 1500}, true},
        {"inside the first", {100, 0, 1000, 1500}, false},
        {"other rows", {1936, 8, 2000, 1500}, false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Frame f(r.store, 5);
      Prepare(r, f);
      r.W(0).rawScalerWindow[1] = c.second;
      r.algo->RealPDPSetup(0, f.meta, f.host, nullptr);
      r.algo->PDCSetup(0, f.meta, f.host, nullptr);
      sAlgoWendoCh const& w = r.W(0);
      EXPECT_NE(w.pdcOut[0], 0u);
      EXPECT_NE(w.pdcOut[2], 0u);
      EXPECT_EQ(w.pdcOut[1] != 0, c.parts);
      EXPECT_EQ(w.pdcOut[3] != 0, c.parts);
      EXPECT_EQ(w.dmaEnable[6] != 0, c.parts);
      EXPECT_EQ(w.dmaEnable[7] != 0, c.parts);
    }
    r.Destroy();
  });
}

// Channel 1's statistics step on a bundle of scaler 0's AFE plane (and its
// FPC plane when asked): the number of posts it made on the
// phase-detection pin (drained). The bundle goes back with `StatsBuffFree`.
unsigned PostScalerPlanes(Rig& r, Frame& f, uint32_t frame, bool fpc, CBuffer** bundle) {
  CBuffer* alg = *bundle = Store::Take(r.store.bundles);
  auto** slots = static_cast<CBuffer**>(alg->Data(0));
  if (fpc) slots[1] = Store::Take(r.store.stats);
  slots[3] = Store::Take(r.store.stats);
  sAlgoStatReturn x{};
  x.frame = frame;
  r.algo->ChannelStatProcess(1, bundle, f.E(), &x);
  yombleMsg m{};
  return r.Drain(1, CALGOCONTROL_OUTPUT_FPCAFE, &m);
}

// The frame's statistics: the post on the phase-detection pin carries the
// view with the windows the PDC set-up gave the frame.
TEST_F(AlgoWendo, ThePhaseDetectionPostCarriesTheFramesStatisticsWindows) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    r.Pin(1, CALGOCONTROL_OUTPUT_FPCAFE);
    GiveSensor(r, Sensor(), 1);
    {
      Frame f(r.store, 11);
      Prepare(r, f, 1);
      r.algo->RealPDPSetup(1, f.meta, f.host, nullptr);
      r.algo->PDCSetup(1, f.meta, f.host, nullptr);
      sMetaData* record = MetaDataOf(f.meta);
      PDAF::FrameMeta const* view = PDAF::FrameMetaIn(record, sizeof *record);
      PDAF::Rect const afe = view->afeWindow[0], fpc = view->fpcWindow[0];
      ASSERT_GT(afe.width, 0);
      // Scaler 1 has no PDP window: a window its place holds is not the frame's.
      const_cast<PDAF::FrameMeta*>(view)->afeWindow[1] = {1, 2, 3, 4};
      CBuffer* bundle = nullptr;
      ASSERT_EQ(PostScalerPlanes(r, f, 11, true, &bundle), 1u);
      EXPECT_EQ(view->frameNumber, 11u);
      EXPECT_EQ(view->afeWindow[0].x, afe.x);
      EXPECT_EQ(view->afeWindow[0].width, afe.width);
      EXPECT_EQ(view->fpcWindow[0].width, fpc.width);
      EXPECT_EQ(view->afeWindow[1].width, 0);
      r.algo->StatsBuffFree(1, &bundle);
    }
    r.Destroy();
  });
}

// The scene lux of a frame reaches the phase-detection focus through the
// view the post writes: the capture's lux (the exposure result it applied
// last) goes into the view, the channel takes it into its frame
// information, and its controller picks the bright or the dim row of its
// parameters by it. The scene level has no measure in the image and
// stays 0.
TEST_F(AlgoWendo, ThePhaseDetectionViewCarriesTheCapturesLuxToTheFocus) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    r.Pin(1, CALGOCONTROL_OUTPUT_FPCAFE);
    struct Case {
      uint16_t lux;
      int32_t minLux;  // the controller's row: 35 bright, -1 dim
    } const cases[] = {{500, 35}, {35, 35}, {34, -1}, {0, -1}};
    PDAF::ROIManager manager;
    PDAF::Channel channel(1, manager);
    for (Case const& c : cases) {
      SCOPED_TRACE(c.lux);
      Frame f(r.store, 12);
      sMetaData* record = MetaDataOf(f.meta);
      PDAF::FrameMeta* view = PDAF::FrameMetaIn(record, sizeof *record);
      // Whatever an earlier frame of the buffer left there.
      view->lux = 999, view->sceneLevel = 0x1280;
      record->capture.awb.meta.lux[0] = c.lux;
      CBuffer* bundle = nullptr;
      ASSERT_EQ(PostScalerPlanes(r, f, 12, false, &bundle), 1u);
      EXPECT_EQ(view->lux, c.lux);
      EXPECT_EQ(view->sceneLevel, 0u) << "not given";
      PDAF::FrameInfo info{};
      channel.makeFrameInfo(*view, nullptr, nullptr, nullptr, info);
      EXPECT_EQ(info.lux, c.lux);
      EXPECT_EQ(PDAF::Controller::GetParams(PDAF::INTENT_VIDEO, info.lux).minLux, c.minLux);
      r.algo->StatsBuffFree(1, &bundle);
    }
    r.Destroy();
  });
}

// The host's focus section: a live frame gets the angles, the focus
// position, the lens X/Y, the distance and its model; a frame with stored
// values takes X/Y and the distance from it instead, and a stored value that
// is no number or out of range is held.
TEST_F(AlgoWendo, TheFocusSectionRecordsTheLensOrGivesAStoredFramesValues) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    GiveSensor(r, Sensor());
    constexpr uint32_t kAt = 0x400;
    auto put = [](Frame& f, uint32_t at, auto v) { std::memcpy(f.Host(kAt + at), &v, sizeof v); };
    auto get = [](Frame& f, uint32_t at, auto* v) { std::memcpy(v, f.Host(kAt + at), sizeof *v); };
    {
      Frame f(r.store, 1);
      Prepare(r, f);
      std::memset(f.Host(0), 0, 0x1000);
      f.Section(hostmeta::kFocus, kAt);
      MetaDataOf(f.meta)->capture.focusPosition = 321;
      put(f, 0x12C, 7.0f);
      r.algo->RealPDPSetup(0, f.meta, f.host, nullptr);
      int16_t focus = 0;
      float lx = 9;
      uint16_t angle = 9, model = 9, distance = 9;
      get(f, 0x12A, &focus);
      get(f, 0x12C, &lx);
      get(f, 0x124, &angle);
      get(f, 0x134, &distance);
      get(f, 0x136, &model);
      EXPECT_EQ(focus, 321);
      EXPECT_EQ(lx, 0.0f) << "no lens service: the lens at its centre";
      EXPECT_EQ(angle, 0u) << "no motion service";
      EXPECT_EQ(distance, 0u);
      EXPECT_EQ(model, 0u);
      EXPECT_EQ(f.m->mdLensX256, 0);
    }
    struct Case {
      char const* what;
      float x, y;
      int32_t x256, y256;
    } const cases[] = {
        {"stored values", 1.5f, -0.25f, 384, -64},
        {"not a number", std::nanf(""), 2.0f, 0, 512},
        {"far out", 1e30f, -1e30f, INT32_MAX, INT32_MIN},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Frame f(r.store, 2);
      Prepare(r, f);
      std::memset(f.Host(0), 0, 0x1000);
      f.Section(hostmeta::kFocus, kAt);
      f.m->mdCaptureType = 5;
      put(f, 0x12C, c.x);
      put(f, 0x130, c.y);
      put(f, 0x134, uint16_t{77});
      put(f, 0x12A, int16_t{-5});
      r.algo->RealPDPSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(f.m->mdLensX256, c.x256);
      EXPECT_EQ(f.m->mdLensY256, c.y256);
      int16_t focus = 0;
      get(f, 0x12A, &focus);
      EXPECT_EQ(focus, -5) << "a stored section is not written";
    }
    r.Destroy();
  });
}

// The PD-configuration section: both scalers' records (PDP at 0, PDC at
// 0x2000, the outputs' descriptors at 0x4000 and 0x4110), data offsets the
// running sum of the rounded sizes; scaler 0's first size in the PD-pattern
// section. A section that cannot hold both records is not written.
TEST_F(AlgoWendo, ThePixelCorrectionIsCopiedForTheHostWhereItsSectionsHoldIt) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    GiveSensor(r, Sensor());
    constexpr uint32_t kBig = 0x9800, kPD = 0x1000, kPattern = 0x600;
    uint32_t const size[1] = {kBig}, align[1] = {64}, stride[1] = {0};
    auto* pool = new CBufferPoolStatic("BigHost", nullptr, 1, 1, size, align, stride);
    {
      CBuffer* host = pool->Get(0);
      ASSERT_NE(host, nullptr);
      auto* b = static_cast<uint8_t*>(host->Data(0));
      struct Case {
        char const* what;
        uint32_t pdAt;
        bool written;
      } const cases[] = {
          {"the section holds both records", kPD, true},
          {"a section past the block's end", kBig - 0x8000, false},
      };
      for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(b, 0xA5, kBig);
        std::memset(b, 0, hostmeta::kDirectoryEnd);
        std::memcpy(b + hostmeta::kPDConfig, &c.pdAt, 4);
        std::memcpy(b + hostmeta::kPDPattern, &kPattern, 4);
        Frame f(r.store, 3);
        Prepare(r, f);
        r.algo->RealPDPSetup(0, f.meta, host, nullptr);
        r.algo->PDCSetup(0, f.meta, host, nullptr);
        sAlgoWendoCh const& w = r.W(0);
        uint32_t first = 0;
        std::memcpy(&first, b + kPattern + 200, 4);
        EXPECT_EQ(first, w.pdcOutputSize[0][0]);
        uint8_t const* rec = b + c.pdAt;
        if (!c.written) {
          EXPECT_EQ(rec[0], 0xA5);
          EXPECT_TRUE(Has("PD configuration")) << Log();
          continue;
        }
        EXPECT_EQ(0, std::memcmp(rec, &w.pdpConfig[0], sizeof w.pdpConfig[0]));
        EXPECT_EQ(0, std::memcmp(rec + 0x2000, &w.pdcConfig[0], sizeof w.pdcConfig[0]));
        uint32_t d[4];
        std::memcpy(d, rec + 0x4000, 8);
        std::memcpy(d + 2, rec + 0x4110, 8);
        ASSERT_NE(w.pdcOutputSize[0][0], 0u);
        ASSERT_NE(w.pdcOutputSize[0][1], 0u);
        EXPECT_EQ(d[0], 0u);
        EXPECT_EQ(d[1], w.pdcOutputSize[0][0]);
        EXPECT_EQ(d[2], (w.pdcOutputSize[0][0] + 7) & ~7u);
        EXPECT_EQ(d[3], w.pdcOutputSize[0][1]);
        // The FPC's pixel-list header, patterns and crop (from byte 572 of
        // its configuration) follow the first output's offset and size.
        EXPECT_EQ(0, std::memcmp(rec + 0x4000 + 8, reinterpret_cast<uint8_t const*>(&w.pdcConfig[0].fpc) + 572, 264));
        // The AFE's extraction description follows its offset and size.
        EXPECT_EQ(
            0, std::memcmp(rec + 0x4110 + 8,
                           reinterpret_cast<uint8_t const*>(&w.pdcConfig[0].afe) + PDAF::ISP::AFE::kExtraction, 264));
        // Scaler 1 has no outputs: its descriptors stay zero.
        uint8_t const* rec1 = rec + 16928;
        for (uint32_t k = 0x4000; k < 0x4220; ++k) ASSERT_EQ(rec1[k], 0u) << k;
        EXPECT_EQ(rec[2 * 16928], 0xA5) << "nothing past the two records";
      }
      host->Release(false, false);
    }
    delete pool;
    r.Destroy();
  });
}

// The PDC takes the frame's light level, sensor gains and gain ratio (cut
// to 16 bits) from the host's exposure section: the configuration follows
// them; the defaults written
// there give the configuration of a frame without the section, and a
// section the block cannot hold is not read.
TEST_F(AlgoWendo, ThePixelCorrectionTakesTheExposureSectionsLightAndGains) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    GiveSensor(r, Sensor());
    auto run = [&](int32_t at, uint32_t lux, uint16_t g1, uint16_t g2, uint32_t ratio = 0x1000) {
      Frame f(r.store, 8);
      Prepare(r, f);
      std::memset(f.Host(0), 0, 0x3000);
      if (at >= 0) {
        f.Section(hostmeta::kExposure, static_cast<uint32_t>(at));
        if (at + 0x28 <= 0x3000) {
          std::memcpy(f.Host(at + 0x24), &lux, 4);
          std::memcpy(f.Host(at + 4), &g1, 2);
          std::memcpy(f.Host(at + 8), &g2, 2);
        }
        if (at + 0x1488 <= 0x3000) std::memcpy(f.Host(at + 0x1484), &ratio, 4);
      }
      r.algo->RealPDPSetup(0, f.meta, f.host, nullptr);
      r.algo->PDCSetup(0, f.meta, f.host, nullptr);
      auto pdc = std::make_unique<PDAF::ISP::PDC>();
      std::memcpy(pdc.get(), &r.W(0).pdcConfig[0], sizeof *pdc);
      return pdc;
    };
    auto const none = run(-1, 0, 0, 0);
    struct Case {
      char const* what;
      int32_t at;
      uint32_t lux;
      uint16_t g1, g2;
      uint32_t ratio;
      bool same;
    } const cases[] = {
        {"the defaults", 0x400, 1000, 0x1000, 0x1000, 0x1000, true},
        {"a dark frame", 0x400, 20, 0x1000, 0x1000, 0x1000, false},
        {"higher gains", 0x400, 1000, 0x4000, 0x2000, 0x1000, false},
        {"a section the block cannot hold", 0x2000, 20, 0x4000, 0x4000, 0x4000, true},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      auto const got = run(c.at, c.lux, c.g1, c.g2, c.ratio);
      EXPECT_EQ(std::memcmp(got.get(), none.get(), sizeof *got) == 0, c.same);
    }
    // The gain ratio at unit sensor gains (where the total gain is not yet
    // past the blend's bound): a unit ratio and the default one differ, and
    // a ratio past 16 bits is taken cut.
    auto const unit = run(0x400, 1000, 0x100, 0x100, 0x100);
    auto const sixteen = run(0x400, 1000, 0x100, 0x100, 0x1000);
    auto const cut = run(0x400, 1000, 0x100, 0x100, 0x50100);
    EXPECT_NE(std::memcmp(unit.get(), sixteen.get(), sizeof *unit), 0) << "the ratio reaches the configuration";
    EXPECT_EQ(std::memcmp(unit.get(), cut.get(), sizeof *unit), 0) << "cut to 16 bits";
    auto const high = run(0x400, 1000, 0x100, 0x100, 0x18100);
    EXPECT_NE(std::memcmp(unit.get(), high.get(), sizeof *unit), 0) << "bit 15 of the ratio is kept";
    // The noise coefficients: the sensor slot's model where it gives a
    // value (its defaults 4.0, 2.0 and 0.125 in 16.16 give the frame
    // without a model), a zero value keeps the default.
    {
      CNoiseModel model("NoiseModel", nullptr, 4);
      struct Case {
        char const* what;
        uint32_t k, r8, r1;
        bool same;
      } const noise[] = {
          {"the defaults", 0x40000, 0x20000, 0x2000, true},
          {"zeros keep the defaults", 0, 0, 0, true},
          {"a larger conversion factor", 0x80000, 0x20000, 0x2000, false},
          {"more read noise at gain 8", 0x40000, 0x30000, 0x2000, false},
          {"more read noise at gain 1", 0x40000, 0x20000, 0x8000, false},
      };
      for (Case const& c : noise) {
        SCOPED_TRACE(c.what);
        sSensorNoiseModel const m{0, c.k, c.r8, c.r1};
        model.SensorNoiseModelSet(0, 405, &m, 0, false);
        CNoiseModel::sSlot const* slot = model.SensorNoiseModelGet(0);
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(slot->modelA.k, c.k);
        auto const got = run(-1, 0, 0, 0);
        EXPECT_EQ(std::memcmp(got.get(), none.get(), sizeof *got) == 0, c.same);
      }
    }
    r.Destroy();
  });
}

}  // namespace

namespace {

// The PDC set-up's defect-pixel part on every frame, before its
// focus-pixel parts: the unit bypassed exactly when the channel's
// defect-pixel correction is off; with it on, the defect-pixel filter's
// newest settings (4,136 bytes, the record at byte 2052) programmed on the
// scalers in use, the channel's first static table taken for the frame
// (dropped when the settings' configuration word has bit 1 clear), and
// the dynamic defect output switched on, marked valid while the
// decimation's slot 19 is open and the frame is not a still. A settings
// buffer a byte short programs nothing; a frame of kind 3 turns the unit
// on (its settings computed by the slot's defect-pixel filter, none in
// this rig), and a replayed frame whose stored sections do not say its
// correction ran turns it off.
TEST_F(AlgoWendo, TheDefectPixelPartFollowsTheChannelsSwitchAndTheFiltersSettings) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    uint32_t const a[1] = {64}, st[1] = {0}, whole[1] = {4136}, shorter[1] = {4135};
    CBufferPoolStatic settings("DpcSettings", nullptr, 2, 1, whole, a, st);
    CBufferPoolStatic cut("DpcSettingsCut", nullptr, 2, 1, shorter, a, st);
    enum Held { kNone, kWhole, kCut };
    struct Case {
      char const* what;
      bool dpc;
      Held held;
      uint32_t control;  // the settings' configuration word
      bool dual;
      uint8_t flowType;
      uint8_t captureType;
      bool slot19Closed;
      char const* log;  // the defect part's calls
      uint32_t staticCount;  // entries of the frame's static table
      bool dynamicValid;
    } const cases[] = {
        {"off", false, kWhole, 0x2, false, 0, 0, false, "PDCBypass0(1) ", 2, false},
        {"on, no settings", true, kNone, 0, false, 0, 0, false, "PDCBypass0(0) DynamicDPC0(1,4096) StaticTable0(0) ",
         2, true},
        {"the filter's settings", true, kWhole, 0x2, false, 0, 0, false,
         "PDCBypass0(0) DPCSettings0(2084) DPCConfig0(0x2) DynamicDPC0(1,4096) StaticTable0(0) ", 2, true},
        {"bit 1 clear drops the static table", true, kWhole, 0x1, false, 0, 0, false,
         "PDCBypass0(0) DPCSettings0(2084) DPCConfig0(0x1) DynamicDPC0(1,4096) StaticTable0(0) ", 0, true},
        {"a settings buffer a byte short", true, kCut, 0x2, false, 0, 0, false,
         "PDCBypass0(0) DynamicDPC0(1,4096) StaticTable0(0) ", 2, true},
        {"both scalers", true, kWhole, 0x2, true, 0, 0, false,
         "PDCBypass0(0) PDCBypass1(0) DPCSettings0(2084) DPCConfig0(0x2) DPCSettings1(2084) DPCConfig1(0x2) "
         "DynamicDPC0(1,4096) StaticTable0(0) StaticTable1(0) ",
         2, true},
        {"slot 19 closed", true, kNone, 0, false, 0, 0, true, "PDCBypass0(0) DynamicDPC0(1,4096) StaticTable0(0) ", 2,
         false},
        {"a still frame", true, kNone, 0, false, kAlgoFlowStill, 0, false,
         "PDCBypass0(0) DynamicDPC0(1,4096) StaticTable0(0) ", 2, false},
        {"a replayed frame whose stored correction did not run", true, kNone, 0, false, 0, 5, false,
         "PDCBypass0(1) DynamicDPC0(1,4096) StaticTable0(0) ", 2, true},
        {"a frame of kind 3 (no defect-pixel filter in the slot)", true, kWhole, 0x2, false, kAlgoFlowGeneral, 0,
         false, "PDCBypass0(0) StaticTable0(0) ", 99, false},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      sAlgoControlChDescr& d = *r.algo->Descr(0);
      d.raw.dpcEnable = c.dpc;
      // Two entries in the channel's first static table.
      uint32_t const entries[2] = {0x00002005, 0x00004007};
      std::memcpy(d.raw.dpcStatic[0], entries, sizeof entries);
      d.raw.dpcStaticSize[0] = sizeof entries;
      CBuffer* b = c.held == kWhole ? settings.Get(0) : c.held == kCut ? cut.Get(0) : nullptr;
      if (b) {
        std::memset(b->Data(0), 0, b->Size(0));
        std::memcpy(static_cast<uint8_t*>(b->Data(0)) + 2052 + 4, &c.control, 4);
      }
      d.heldDPC = b;
      r.algo->slotsClosed = c.slot19Closed ? 1u << 19 : 0;
      sAlgoWendoCh& w = r.W(0);
      w.dualRscl = c.dual;
      w.staticDefectCurrent = {0, 99};
      w.dynamicDefectValid[0] = w.dynamicDefectValid[1] = 1;
      Frame f(r.store, 5);
      Prepare(r, f);
      f.m->mdCaptureType = c.captureType;
      if (c.dual) w.rawScalerWindow[1] = {1936, 0, 2000, 1500};
      sFrameExtraInfo x{};
      x.flowType = c.flowType;
      w.algoUpdateDue = 0;  // the focus-pixel parts stay out of the log
      raw.log.clear();
      r.algo->PDCSetup(0, f.meta, f.host, &x);
      EXPECT_EQ(raw.Joined(), c.log);
      EXPECT_EQ(w.staticDefectCurrent.count, c.staticCount);
      EXPECT_EQ(w.dynamicDefectValid[0] != 0, c.dynamicValid);
      EXPECT_EQ(w.dynamicDefectValid[1] != 0, c.dynamicValid && c.dual);
      if (c.dynamicValid) {
        EXPECT_EQ(w.dynamicDefectCapacity, 4096u);
      }
      d.heldDPC = nullptr;
      if (b) b->Release(false, false);
      w.dualRscl = 0;
      for (CBuffer*& s : w.staticDefectBuffer)
        if (s) s->Release(false, false), s = nullptr;
    }
    r.algo->slotsClosed = 0;
    r.Destroy();
  });
}

// The settings a frame of kind 3 and a replayed frame take: the slot's
// defect-pixel filter computes them from the frame's metadata (kind 3) or
// from the values the replayed frame's sections stored (frame information
// at 0x110, exposure at 0x400, focus at 0x1900), the settings' first word
// the current static table's count (kind 3) or 0 (replay), programmed on
// the scalers in use. Each case's record is checked against the filter's
// own computation from the inputs the calls take, written out here: the
// sensor id, gains 1 to 3, ISP gain, exposure time, lux, capture and noise
// flags, processing gain and level, channel gains and first pixel. A
// replayed frame whose stored frame turned the unit off keeps it off; one
// whose correction did not run, or whose sections the block cannot hold,
// turns the unit off and programs nothing.
TEST_F(AlgoWendo, FramesOfKindThreeAndReplayedFramesTakeSettingsComputedFromTheirOwnValues) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    CDPCVelmorQuib dpcFilter("DPCTest", nullptr, 30, 0);
    ASSERT_EQ(CDPCVelmorPluv::inst[0], &dpcFilter);
    // Noise models for the metadata's sensor and the stored one, so that
    // the thresholds follow the sensor id, the gains, the flags and the
    // processing gain and level.
    CNoiseModel noise("NoiseModel", nullptr, 4);
    sSensorNoiseModel const liveModel = {0, 3 * 65536, 2 * 65536, 65536 / 2};
    sSensorNoiseModel const storedModel = {0, 5 * 65536, 65536, 65536 / 4};
    ASSERT_EQ(noise.SensorNoiseModelSet(0, 0x405, &liveModel, 0, false), 0);
    ASSERT_EQ(noise.SensorNoiseModelSet(1, 0x343, &storedModel, 0, false), 0);
    constexpr uint32_t kInfo = 0x110, kExposure = 0x400, kFocus = 0x1900;
    enum Kind { kLive, kReplayRan, kReplayOff, kReplayNotRun, kReplayCut };
    struct Case {
      char const* what;
      Kind kind;
      bool dual;
      uint32_t storedGain3;
      char const* log;
    } const cases[] = {
        {"kind 3", kLive, false, 0, "PDCBypass0(0) DPCSettings0(2084) DPCConfig0"},
        {"kind 3 on both scalers", kLive, true, 0, "PDCBypass0(0) PDCBypass1(0) DPCSettings0(2084) DPCConfig0"},
        {"replayed, the correction ran", kReplayRan, false, 0x300, "PDCBypass0(0) DPCSettings0(2084) DPCConfig0"},
        {"replayed, a stored gain 3 past 16 bits", kReplayRan, false, 0x12345,
         "PDCBypass0(0) DPCSettings0(2084) DPCConfig0"},
        {"replayed, the stored frame had the unit off", kReplayOff, false, 0x300, "PDCBypass0(1) DynamicDPC0"},
        {"replayed, the correction did not run", kReplayNotRun, false, 0x300, "PDCBypass0(1) DynamicDPC0"},
        {"replayed, sections the block cannot hold", kReplayCut, false, 0x300, "PDCBypass0(1) DynamicDPC0"},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      sAlgoControlChDescr& d = *r.algo->Descr(0);
      d.raw.dpcEnable = 1;
      d.heldDPC = nullptr;
      // Two entries in the channel's first static table.
      uint32_t const entries[2] = {0x00002005, 0x00004007};
      std::memcpy(d.raw.dpcStatic[0], entries, sizeof entries);
      d.raw.dpcStaticSize[0] = sizeof entries;
      sAlgoWendoCh& w = r.W(0);
      w.dualRscl = c.dual;
      w.staticDefectCurrent = {0, 7};
      Frame f(r.store, 5);
      Prepare(r, f);
      if (c.dual) w.rawScalerWindow[1] = {1936, 0, 2000, 1500};
      sAlgoFrameMetaWendo& m = *f.m;
      m.mdSensorId = 0x405, m.mdGainA = 0x180, m.mdGainB = 0x120, m.mdIspGain = 0x210, m.mdRangeGain = 0x101;
      m.mdExposureTime = 33000, m.mdCaptureFlag0 = 0, m.mdCaptureFlag1 = 1, m.mdNRFlag = 1;
      m.mdProcessingGain = 0x140, m.mdProcessingLevel = 3, m.mdFirstPixel = 2;
      uint16_t const channel[4] = {0x1C0, 0x100, 0x104, 0x1F0};
      std::memcpy(m.mdChannelGains, channel, sizeof channel);
      bool const replay = c.kind != kLive;
      m.mdCaptureType = replay ? 5 : 0;
      std::memset(f.Host(0), 0, 0x2000);
      auto put = [&](uint32_t at, auto v) { std::memcpy(f.Host(at), &v, sizeof v); };
      if (replay) {
        uint32_t const exposureAt = c.kind == kReplayCut ? 0x2000 - 0x100 : kExposure;
        f.Section(hostmeta::kFrameInfo, kInfo);
        f.Section(hostmeta::kExposure, exposureAt);
        f.Section(hostmeta::kFocus, c.kind == kReplayCut ? 0x2000 - 0x10 : kFocus);
        if (c.kind != kReplayCut) {
          put(kInfo + 0, uint32_t{0x343});
          put(kInfo + 0x49, static_cast<uint8_t>(c.kind == kReplayOff ? 1 : 0));
          put(kInfo + 0x182, uint16_t{0x155});
          put(kExposure + 0, uint32_t{16000});
          put(kExposure + 4, uint16_t{0x200});
          put(kExposure + 8, uint16_t{0x110});
          put(kExposure + 0x24, uint32_t{0x10000 + 40});  // lux 40 in the low half
          put(kExposure + 0x1484, c.storedGain3);
          put(kFocus + 0x3F, static_cast<uint8_t>(c.kind == kReplayNotRun ? 0 : 1));
          put(kFocus + 0x47, static_cast<uint8_t>(c.kind == kReplayOff ? 1 : 0));
          put(kFocus + 0x7A, uint16_t{0x1A0});
          put(kFocus + 0x7C, uint16_t{0x108});
          put(kFocus + 0x7E, uint16_t{0x1E0});
          put(kFocus + 0xD8, uint16_t{0x0F0});
        }
      }
      sFrameExtraInfo x{};
      x.flowType = replay ? 0 : kAlgoFlowGeneral;
      w.algoUpdateDue = 0;
      raw.log.clear();
      raw.dpcSettings[0].clear(), raw.dpcSettings[1].clear();
      r.algo->PDCSetup(0, f.meta, f.host, &x);
      EXPECT_EQ(raw.Joined().compare(0, std::strlen(c.log), c.log), 0) << raw.Joined();
      bool const programmed = c.kind == kLive || c.kind == kReplayRan;
      ASSERT_EQ(raw.dpcSettings[0].size(), programmed ? sizeof(sRawProcDPCPluvSettings) : 0u);
      EXPECT_EQ(raw.dpcSettings[1].size(), programmed && c.dual ? sizeof(sRawProcDPCPluvSettings) : 0u);
      if (!programmed) continue;
      // What the filter computes from the calls' inputs.
      sDPCThresholdInputs t;
      sDPCCoefficientInputs k;
      t.captureFlag = k.captureFlag = true;
      t.extraA = true;
      t.processingLevel = 3;
      k.firstPixel = 2;
      if (!replay) {
        t.sensorId = k.sensorId = 0x405;
        t.gain1 = k.gain1 = 0x180, t.gain2 = k.gain2 = 0x120, t.gain3 = k.gain3 = 0x210;
        t.ispGain = 0x101;
        t.exposureTime = k.exposureTime = 33000;
        t.processingGain = 0x140;
        for (int i = 0; i < 4; ++i) k.channelGains[i] = channel[i];
      } else {
        t.sensorId = k.sensorId = 0x343;
        t.gain1 = k.gain1 = 0x200, t.gain2 = k.gain2 = 0x110;
        t.gain3 = c.storedGain3, k.gain3 = c.storedGain3 & 0xFFFF;
        t.ispGain = 0x0F0;
        t.exposureTime = k.exposureTime = 16000;
        t.lux = k.lux = 40;
        t.processingGain = 0x155;
        k.channelGains[0] = 0x1A0, k.channelGains[1] = k.channelGains[2] = 0x108, k.channelGains[3] = 0x1E0;
      }
      sRawProcDPCPluvSettings want{};
      dpcFilter.Gain2ThresholdsPluv(t, &want);
      dpcFilter.SetCorrectionCoefficientsPluv(k, &want);
      want.staticCount = replay ? 0 : 7;
      dpcFilter.SetConfigurationPluv(&want);
      EXPECT_EQ(std::memcmp(raw.dpcSettings[0].data(), &want, sizeof want), 0);
      if (c.dual) {
        EXPECT_EQ(raw.dpcSettings[1], raw.dpcSettings[0]);
      }
      EXPECT_EQ(raw.dpcStaticCount[0], replay ? 0u : 7u);
      EXPECT_EQ(w.staticDefectCurrent.count, replay ? 2u : 7u) << "kind 3 keeps the current static table";
      for (CBuffer*& s : w.staticDefectBuffer)
        if (s) s->Release(false, false), s = nullptr;
    }
    for (CBuffer*& s : r.W(0).staticDefectBuffer)
      if (s) s->Release(false, false), s = nullptr;
    r.W(0).dualRscl = 0;
    r.Destroy();
  });
}

// A frame of kind 3 keeps the current static table and, with the
// correction on, its scaler's list is built from that table whole (not
// re-based to the frame's crop); with the correction off no list is built.
TEST_F(AlgoWendo, AFrameOfKindThreeBuildsItsStaticListFromTheCurrentTable) {
  h.Run([] {
    uint32_t const sizes[1] = {64}, align[1] = {64}, stride[1] = {0};
    CBufferPoolStatic pool("StaticDPCKind3", nullptr, 2, 1, sizes, align, stride);
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    ASSERT_EQ(r.algo->BindBufferPool(0, 0, CAlgoControlWendo::kPoolStaticDefect, &pool), 0u);
    RawRec& raw = r.engine[0].raw;
    sAlgoWendoCh& w = r.W(0);
    uint32_t const table[3] = {0x00002005, 0x00004007, 0x00006009};
    for (bool const dpc : {true, false}) {
      SCOPED_TRACE(dpc ? "correction on" : "correction off");
      r.algo->Descr(0)->raw.dpcEnable = dpc;
      w.staticDefectCurrent = {reinterpret_cast<uintptr_t>(table), 3};
      Frame f(r.store, 5);
      Prepare(r, f);  // a crop at (10, 20), which a frame of another kind re-bases to
      f.m->mdCropWidth = 4000, f.m->mdCropHeight = 3000;
      sFrameExtraInfo x{};
      x.flowType = kAlgoFlowGeneral;
      w.algoUpdateDue = 0;
      raw.log.clear();
      r.algo->PDCSetup(0, f.meta, f.host, &x);
      EXPECT_EQ(w.staticDefectCurrent.count, 3u);
      if (!dpc) {
        EXPECT_EQ(raw.Joined(), "PDCBypass0(0) ");
        EXPECT_EQ(w.staticDefectValid[0], 0);
        continue;
      }
      EXPECT_EQ(raw.Joined(), "PDCBypass0(0) StaticTable0(12) ");
      ASSERT_NE(w.staticDefectBuffer[0], nullptr);
      uint32_t const* p = static_cast<uint32_t const*>(w.staticDefectBuffer[0]->Data(0));
      EXPECT_EQ(std::vector<uint32_t>(p, p + w.staticDefectCount[0]), std::vector<uint32_t>(table, table + 3));
      EXPECT_EQ(w.staticDefectValid[0], 1);
    }
    for (CBuffer*& b : w.staticDefectBuffer)
      if (b) b->Release(false, false), b = nullptr;
    r.Destroy();
  });
}

}  // namespace

namespace {

// A word of a generated PDP image (the scaler's sites at 4652, 4716, 4780).
uint32_t PDPWord(PDAF::ISP::PDP const& p, size_t at) { return p.At(at); }

}  // namespace

// The PD-pattern section of scaler 0: a version word 1, the entry count,
// then a 24-byte entry per enabled site of the first eight, its origin
// placed at the scaler's window (crop included, before the binning map);
// the pattern flag by the sensor descriptor's pattern kind (2 and 4 give 1).
// No section: nothing written; a scaler without a window writes none.
TEST_F(AlgoWendo, ThePhaseDetectPatternSectionListsScalerZerosEnabledSites) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    constexpr uint32_t kAt = 0x800;
    for (int32_t id = 0; id < 8; ++id) {
      PDAF::SensorDescr const* d = PDAF::SensorDescr::Get(id);
      if (!d) continue;
      SCOPED_TRACE(id);
      PDAF::Sensor s = Sensor();
      s.descr = d;
      GiveSensor(r, s);
      Frame f(r.store, 4);
      Prepare(r, f);
      std::memset(f.Host(0), 0, 0x1000);
      std::memset(f.Host(kAt), 0xA5, 204);
      f.Section(hostmeta::kPDPattern, kAt);
      r.algo->RealPDPSetup(0, f.meta, f.host, nullptr);
      PDAF::ISP::PDP const& pdp = r.W(0).pdpConfig[0];
      auto u32 = [&](uint32_t at) {
        uint32_t v;
        std::memcpy(&v, f.Host(kAt + at), 4);
        return v;
      };
      auto u16 = [&](uint32_t at) {
        uint16_t v;
        std::memcpy(&v, f.Host(kAt + at), 2);
        return uint32_t{v};
      };
      EXPECT_EQ(u32(0), 1u);
      uint32_t const flag = d->patternKind == 2 || d->patternKind == 4 ? 1 : 0;
      uint32_t n = 0;
      for (uint32_t k = 0; k < 8; ++k) {
        uint32_t const a = PDPWord(pdp, 4652 + 4 * k), b = PDPWord(pdp, 4716 + 4 * k), c = PDPWord(pdp, 4780 + 4 * k);
        if (!(a & 1)) continue;
        uint32_t const e = 8 + 24 * n++;
        EXPECT_EQ(u32(e), flag);
        EXPECT_EQ(u32(e + 4), ((a >> 1) & 3) + 1);
        // The window of this frame lies at (0 + 10 + 2, 0 + 20 + 4).
        EXPECT_EQ(u16(e + 8), ((b & 0x1FFF) + 12) & 0xFFFF);
        EXPECT_EQ(u16(e + 10), (((b >> 16) & 0x1FFF) + 24) & 0xFFFF);
        EXPECT_EQ(u16(e + 12), (a >> 4) & 0xFFF);
        EXPECT_EQ(u16(e + 14), (a >> 16) & 0x1FFF);
        EXPECT_EQ(u32(e + 16), c & 0x7FF);
        EXPECT_EQ(u32(e + 20), (c >> 16) & 0x7FF);
      }
      EXPECT_EQ(u32(4), n);
      EXPECT_GT(n, 0u) << "the frame's window holds sites";
      for (uint32_t at = 8 + 24 * n; at < 200; ++at) ASSERT_EQ(*f.Host(kAt + at), 0xA5) << at;
    }
    GiveSensor(r, Sensor());
    {
      Frame f(r.store, 5);
      Prepare(r, f);
      r.W(0).rawScalerWindow[0] = {};
      std::memset(f.Host(0), 0, 0x1000);
      std::memset(f.Host(kAt), 0xA5, 204);
      f.Section(hostmeta::kPDPattern, kAt);
      r.algo->RealPDPSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(*f.Host(kAt), 0xA5) << "scaler 0 without a window writes no pattern";
    }
    r.Destroy();
  });
}

// The lens X/Y of a frame: averaged over its exposure and read-out (the
// read-out widens the window), the second exposure's over its own window
// from the second focus section's time stamp, taken instead when the frame
// says so; a live frame records the second exposure's X/Y in that section,
// a stored frame takes them from there.
TEST_F(AlgoWendo, TheLensWindowCoversTheReadOutAndTheSecondExposure) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    GiveSensor(r, Sensor());
    CLensService lens("LensService", nullptr);
    // One sample a millisecond (6,000 ticks at the ISP's 6 MHz): x 1, 2, 4,
    // 8 pixels, y the negated x.
    float const xs[4] = {1, 2, 4, 8};
    for (unsigned i = 0; i < 4; ++i) {
      _sLenPositionXY s{};
      s.x = xs[i], s.y = -xs[i];
      s.timeStamp = 6000 * (i + 1);
      ASSERT_EQ(lens.AddLenXYPos(0, &s), 0u);
    }
    constexpr uint32_t kFocusAt = 0x400, kSecondAt = 0x600;
    struct Case {
      char const* what;
      uint32_t readout;           // us
      bool second;                // the second exposure is present
      uint8_t mode;               // 1: the second's X/Y
      uint8_t capture;            // 5: a replay (stored values)
      float x, x2;                // the focus section's X, the second section's X after the frame
    } const cases[] = {
        {"the exposure's end alone", 0, false, 0, 0, 1.0f, 0.0f},
        {"the read-out to the second millisecond after", 2000, false, 0, 0, 3.0f, 0.0f},
        {"the second exposure recorded", 0, true, 0, 0, 1.0f, 4.0f},
        {"the second exposure taken", 0, true, 1, 0, 4.0f, 4.0f},
        {"stored: the second section's X", 0, true, 1, 5, 0.0f, 7.5f},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Frame f(r.store, 6);
      Prepare(r, f);
      std::memset(f.Host(0), 0, 0x1000);
      f.Section(hostmeta::kFocus, kFocusAt);
      f.Section(hostmeta::kSecondFocus, kSecondAt);
      f.m->base.tm.timestamp = 6000;
      f.m->mdExposureTime = 0;
      f.m->mdReadoutTime = c.readout;
      f.m->mdSecondExposurePresent = c.second;
      // The second exposure of 1 ms ends at the third sample.
      f.m->mdSecondExposureTime = 1000;
      uint64_t const t2 = 18000;
      std::memcpy(f.Host(kSecondAt + 4), &t2, 8);
      f.m->mdLensXYMode = c.mode;
      f.m->mdCaptureType = c.capture;
      if (c.capture == 5) {
        float const stored[2] = {7.5f, -7.5f};
        std::memcpy(f.Host(kSecondAt + 0x1C), stored, 8);
      }
      r.algo->RealPDPSetup(0, f.meta, f.host, nullptr);
      float x = -1, y = -1, x2 = -1, y2 = -1;
      std::memcpy(&x, f.Host(kFocusAt + 0x12C), 4);
      std::memcpy(&y, f.Host(kFocusAt + 0x130), 4);
      std::memcpy(&x2, f.Host(kSecondAt + 0x1C), 4);
      std::memcpy(&y2, f.Host(kSecondAt + 0x20), 4);
      EXPECT_NEAR(x, c.x, 0.01f);
      EXPECT_NEAR(y, -c.x, 0.01f);
      EXPECT_NEAR(x2, c.x2, 0.01f);
      EXPECT_NEAR(y2, -c.x2, 0.01f);
      float const taken = c.capture == 5 ? 7.5f : c.x;
      EXPECT_NEAR(f.m->mdLensX256, taken * 256, 3);
      EXPECT_NEAR(f.m->mdLensY256, -taken * 256, 3);
    }
    r.Destroy();
  });
}

// The PD-pattern entries' fields as the host reads them, from a processor
// image whose site words have every bit set: each field cut to its width
// (type 2 bits, steps 12 and 13, origin 13 and 13, counts 11 and 11), the
// origin moved by the scaler's window; a site without its enable bit is
// skipped and only the first eight sites are looked at.
TEST_F(AlgoWendo, ThePatternEntriesCutEachSiteFieldToItsWidth) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    auto pdp = std::make_unique<PDAF::ISP::PDP>();
    std::memset(pdp.get(), 0, sizeof *pdp);
    for (uint32_t k = 0; k < 16; ++k) {
      pdp->At(4652 + 4 * k) = pdp->At(4716 + 4 * k) = pdp->At(4780 + 4 * k) = 0xFFFFFFFFu;
    }
    pdp->At(4652 + 4 * 3) = 0xFFFFFFFEu;  // site 3 off
    constexpr uint32_t kAt = 0x800;
    Frame f(r.store, 1);
    std::memset(f.Host(0), 0, 0x1000);
    std::memset(f.Host(kAt), 0xA5, 204);
    f.Section(hostmeta::kPDPattern, kAt);
    hostmeta::CHostMetaView const v(f.host->Data(0), f.host->Size(0));
    PDAF::Sensor const s = Sensor();
    Wendo::PDPPatternToHost(*pdp, s, v, 100, 200);
    auto u32 = [&](uint32_t at) {
      uint32_t x;
      std::memcpy(&x, f.Host(kAt + at), 4);
      return x;
    };
    auto u16 = [&](uint32_t at) {
      uint16_t x;
      std::memcpy(&x, f.Host(kAt + at), 2);
      return uint32_t{x};
    };
    EXPECT_EQ(u32(0), 1u);
    EXPECT_EQ(u32(4), 7u) << "sites 0-2 and 4-7";
    uint32_t const flag = s.descr->patternKind == 2 || s.descr->patternKind == 4 ? 1 : 0;
    for (uint32_t n = 0; n < 7; ++n) {
      SCOPED_TRACE(n);
      uint32_t const e = 8 + 24 * n;
      EXPECT_EQ(u32(e), flag);
      EXPECT_EQ(u32(e + 4), 4u);
      EXPECT_EQ(u16(e + 8), 0x1FFFu + 100);
      EXPECT_EQ(u16(e + 10), 0x1FFFu + 200);
      EXPECT_EQ(u16(e + 12), 0xFFFu);
      EXPECT_EQ(u16(e + 14), 0x1FFFu);
      EXPECT_EQ(u32(e + 16), 0x7FFu);
      EXPECT_EQ(u32(e + 20), 0x7FFu);
    }
    for (uint32_t at = 8 + 24 * 7; at < 204; ++at) ASSERT_EQ(*f.Host(kAt + at), 0xA5) << at;
    r.Destroy();
  });
}

// The PDP of a replayed frame whose stored frame information (byte 0x49)
// says 1 follows its stored focus section (byte 0xA1 set: off); any other
// frame keeps the channel's switch.
TEST_F(AlgoWendo, AReplayedFrameKeepsThePhaseDetectPixelsOffWhereItsStoredFocusSectionSays) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    GiveSensor(r, Sensor());
    constexpr uint32_t kInfo = 0x400, kFocus = 0x800;
    struct Case {
      char const* what;
      uint8_t capture, info49, focusA1;
      bool on;
    } const cases[] = {
        {"a live frame", 0, 1, 1, true},
        {"another capture type", 6, 1, 1, true},
        {"replayed, stored off", 5, 1, 1, false},
        {"replayed, stored on", 5, 1, 0, true},
        {"replayed, the information says 0", 5, 0, 1, true},
        {"replayed, the information says 2", 5, 2, 1, true},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Frame f(r.store, 3);
      Prepare(r, f);
      std::memset(f.Host(0), 0, 0x1000);
      f.Section(hostmeta::kFrameInfo, kInfo);
      f.Section(hostmeta::kFocus, kFocus);
      f.m->mdCaptureType = c.capture;
      *f.Host(kInfo + 0x49) = c.info49;
      *f.Host(kFocus + 0xA1) = c.focusA1;
      // The bytes beside them say the opposite.
      *f.Host(kInfo + 0x48) = *f.Host(kInfo + 0x4A) = c.info49 == 1 ? 0 : 1;
      *f.Host(kFocus + 0xA0) = *f.Host(kFocus + 0xA2) = c.focusA1 ? 0 : 1;
      raw.log.clear();
      r.algo->RealPDPSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(raw.Joined(), c.on ? "PDPSet0(0,0) PDPBypass0(0) PDPBypass1(1) " : "PDPBypass0(1) PDPBypass1(1) ");
    }
    r.Destroy();
  });
}

// A frame whose frame information has the u32 at 0x288 equal to 2 carries
// stored values as a replay does: its lens X/Y come from the focus section,
// which is not written.
TEST_F(AlgoWendo, AFrameMarkedStoredTakesItsLensFromTheFocusSection) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    GiveSensor(r, Sensor());
    constexpr uint32_t kInfo = 0x400, kFocus = 0x800;
    struct Case {
      uint32_t mark;
      bool stored;
    } const cases[] = {{2, true}, {3, false}, {0, false}, {0x200, false}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.mark);
      Frame f(r.store, 4);
      Prepare(r, f);
      std::memset(f.Host(0), 0, 0x1000);
      f.Section(hostmeta::kFrameInfo, kInfo);
      f.Section(hostmeta::kFocus, kFocus);
      std::memcpy(f.Host(kInfo + 0x288), &c.mark, 4);
      uint32_t const beside = 2;
      std::memcpy(f.Host(kInfo + 0x284), &beside, 4);
      std::memcpy(f.Host(kInfo + 0x28C), &beside, 4);
      float const x = 1.5f;
      std::memcpy(f.Host(kFocus + 0x12C), &x, 4);
      int16_t const focus = -5;
      std::memcpy(f.Host(kFocus + 0x12A), &focus, 2);
      MetaDataOf(f.meta)->capture.focusPosition = 0;
      r.algo->RealPDPSetup(0, f.meta, f.host, nullptr);
      EXPECT_EQ(f.m->mdLensX256, c.stored ? 384 : 0);
      int16_t after = 0;
      std::memcpy(&after, f.Host(kFocus + 0x12A), 2);
      EXPECT_EQ(after, c.stored ? -5 : 0) << "a live frame records its focus position (0 here)";
    }
    r.Destroy();
  });
}

// With the motion and lens services: the gravity angles in whole degrees
// (rounded), the focus-distance model by the lens's run mode (3, 5 and 8
// none: 0xFFFF and distance 0; 6 and 7 model 2; 1 model 1; others 0) and
// the distance from that model, all in the focus section.
TEST_F(AlgoWendo, TheFocusSectionGetsTheGravityAnglesAndTheRunModesDistanceModel) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    PDAF::Sensor const sensor = Sensor();
    GiveSensor(r, sensor);
    CMotionService motion;
    sMotionDataMeta g{};
    g.kind = 2;
    g.sampleTime = g.timeStamp = 6000;
    g.attitude = {1, 0, 0, 0};
    g.gravity = {0.0f, 0.3f, -1.0f};
    motion.AddMotionData(&g);
    CLensService lens("LensService", nullptr);
    constexpr uint32_t kFocus = 0x800;
    struct Case {
      uint32_t mode;
      uint16_t model;
    } const cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 0xFFFF}, {4, 0}, {5, 0xFFFF},
                       {6, 2}, {7, 2}, {8, 0xFFFF}, {9, 0}, {10, 0}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.mode);
      lens.SetApsRunMode(0, c.mode);
      ASSERT_EQ(lens.GetApsRunMode(0), c.mode);
      Frame f(r.store, 5);
      Prepare(r, f);
      MetaDataOf(f.meta)->capture.focusPosition = 300;
      std::memset(f.Host(0), 0, 0x1000);
      std::memset(f.Host(kFocus + 0x120), 0xA5, 0x18);
      f.Section(hostmeta::kFocus, kFocus);
      r.algo->RealPDPSetup(0, f.meta, f.host, nullptr);
      uint16_t v[10];
      std::memcpy(v, f.Host(kFocus + 0x124), sizeof v);
      // acos(0) = 90, acos(0.3) = 72.54 -> 73, acos(-1) = 180.
      EXPECT_EQ(v[0], 90u);
      EXPECT_EQ(v[1], 73u);
      EXPECT_EQ(v[2], 180u);
      EXPECT_EQ(static_cast<int16_t>(v[3]), 300);
      int16_t const distance =
          c.model == 0xFFFF ? 0 : sensor.descr->focusDistance[c.model].PositionToDistance(180, 300);
      EXPECT_EQ(static_cast<int16_t>(v[8]), distance) << "0x134";
      EXPECT_EQ(v[9], c.model) << "0x136";
      uint16_t before;
      std::memcpy(&before, f.Host(kFocus + 0x122), 2);
      EXPECT_EQ(before, 0xA5A5u) << "nothing before the angles";
    }
    r.Destroy();
  });
}
