// The statistics filter's operations as its callers see them: each posts a
// command message (class 4, the object's next sequence, the payload's
// length) whose payload is the command's id, the apply flag (the last
// bool of the operations that take one, else 1) and the arguments packed in
// order, and waits for it; a query reads its reply back from the payload,
// and only when the command succeeded.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/festat_filter.h"
#include "capture.h"
#include "fe_fixture.h"

namespace {

using camera_fe_testing::FrontEndTest;

// The bytes after the id: the flag, then the arguments.
struct Payload {
  std::vector<uint8_t> bytes;
  explicit Payload(bool flag) { bytes.push_back(flag ? 1 : 0); }
  Payload& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Payload& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
  Payload& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
  Payload& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }
  Payload& Rect(sBTRect const& r) { return U32(r.x).U32(r.y).U32(r.width).U32(r.height); }
  Payload& Address(void const* p) { return U64(reinterpret_cast<uintptr_t>(p)); }
  Payload& Bytes(void const* p, size_t n) {
    auto const* b = static_cast<uint8_t const*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return *this;
  }
  Payload& Zeros(size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }
};

// A filter whose task is replaced by a record of what is posted: each
// command is kept, answered with `status` and, when `pattern` is set, its
// arguments overwritten by bytes 1, 2, 3, ... (the flag byte counting as 0).
class Recorder : public CFEStat {
 public:
  Recorder() : CFEStat("FEStatRecorder", nullptr, 30, 8, 2, 1, 0, 0) {}
  struct Seen {
    uint32_t cls, sequence, length, id;
    std::vector<uint8_t> payload;
  };
  std::vector<Seen> seen;
  unsigned int status = 0;
  bool pattern = false;

  using CFEStat::Cmd;
  unsigned int Cmd(sCIOObjectCmd* record, int) override {
    yombleMsg& m = record->msg;
    uint32_t const length = m.Length();
    uint32_t const args = length > 4 ? length - 4 : 0;
    seen.push_back({m.Class(), m.Sequence(), length, m.cmd.code,
                    std::vector<uint8_t>(m.cmd.args, m.cmd.args + args)});
    if (pattern)
      for (uint32_t i = 1; i < args; ++i) m.cmd.args[i] = static_cast<uint8_t>(i);
    m.reserved = status;
    return 0;
  }
};

class CameraFEStatBase : public FrontEndTest {};

TEST_F(CameraFEStatBase, EveryOperationPostsItsIdFlagAndArgumentsInOrder) {
  OnKernel([] {
    Recorder f;
    sBTRect const r{0x11, 0x22, 0x33, 0x44};
    sCFEStatAFWindowsSet const windows{};
    sCFEStatPixelFilterSelect const select{{1, 2, 3, 4}};
    sCLSCConfig const lsc{3, 10, 11, 12, 13, 14, 15, {1, 2, 3, 4, 5, 6, 7, 8}, 0x1122334455667788ull, 0x9000};
    sCFEStatPixelFilterConfig const pf{2, 3, 4, {5, 6, 7, 8}, {-1, 9, 10, 11}, 12, 0xFFF, 1};
    sFEStatCSCConfig csc{};
    for (unsigned i = 0; i < 9; ++i)
      csc.first[i] = static_cast<uint16_t>(0x100 + i), csc.second[i] = static_cast<uint16_t>(0x200 + i),
      csc.third[i] = static_cast<uint16_t>(0x300 + i);
    csc.pair[0] = 0x4444, csc.pair[1] = 0x5555, csc.flag = 1;
    sFEStatCSC2Config csc2{};
    for (unsigned i = 0; i < 9; ++i) csc2.coefficient[i] = static_cast<uint16_t>(0x600 + i);
    for (unsigned i = 0; i < 6; ++i) csc2.value[i] = static_cast<uint16_t>(0x700 + i);
    csc2.pair[0] = 0x7777, csc2.flag = 1;
    sFEStatColorHistConfig hist{};
    for (unsigned i = 0; i < 15; ++i) hist.lumaThreshold[i] = static_cast<uint16_t>(100 + i);
    for (unsigned i = 0; i < 16; ++i) hist.binParameter[i] = static_cast<uint8_t>(i);
    hist.zoomPan0 = 0x1234, hist.zoomPan1 = 0x1FFFF, hist.zoomPan2 = 0x5678, hist.zoomPan3 = 0x10001;
    sCFEStatHist0Config const h0{{1, 2, 3}, {4, 5, 6}, 7};
    sCFEStatHist1Config const h1{{1, 2, 3, 4}, {5, 6, 7, 8}};
    sCFEStatThumbnailConfig const thumb{5, 1, 2, 3};
    sCFEStatLocalhistConfig const local{4, 64, 32};
    sCFEStatFPNSConfig fpns{};
    for (unsigned i = 0; i < 15; ++i) fpns.value[i] = 1000 + i;
    sCFEStatFPNSSize const fpnsSize{{7, 8, 9}};
    sCFEStatsOutConfig const out{{1, 0, 1, 0, 1, 0, 1, 0, 1}};
    int16_t const coef9[9] = {-1, 2, -3, 4, -5, 6, -7, 8, -9};
    int16_t coef16[16];
    for (int i = 0; i < 16; ++i) coef16[i] = static_cast<int16_t>(i - 8);
    uint16_t const gamma[4] = {};
    uint32_t const slin[4] = {};
    uint32_t histogram[4] = {};
    PDAF::Sensor sensor{};
    sensor.x = 16, sensor.y = 8, sensor.width = 4000, sensor.height = 3000, sensor.binX = 2, sensor.intent = 1;
    sBTRect const z[5] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}, {17, 18, 19, 20}};
    sBTRect got{};
    eStreamingMode mode{};
    sCFEStatConfig config{};
    uint64_t channel = 0;
    int16_t coefBack[9] = {};
    sFEStatCSCConfig cscBack{};
    sFEStatCSC2Config csc2Back{};
    sFEStatColorHistConfig histBack{};
    sCFEStatHist0Config h0Back{};
    sCFEStatHist1Config h1Back{};
    auto const space = static_cast<eFEAF2DFitlerColorSpace>(1);
    auto const colour = static_cast<eColorChannel>(1);
    auto const component = static_cast<eCFEStatComponent>(5);

    struct Case {
      char const* what;
      std::function<unsigned int()> call;
      uint32_t id;
      Payload payload;
    } const cases[] = {
        {"Reset", [&] { return f.Reset(true); }, 0, Payload(true).U8(1)},
        {"ModeSet", [&] { return f.ModeSet(static_cast<eStreamingMode>(2), false); }, 1, Payload(false).U32(2)},
        {"ModeGet", [&] { return f.ModeGet(&mode); }, 49, Payload(true).U32(0)},
        {"AEPixelThresholdSet", [&] { return f.AEPixelThresholdSet(3, 4, false); }, 5, Payload(false).U32(3).U32(4)},
        {"AEWindowSet", [&] { return f.AEWindowSet(7, &r, false); }, 2, Payload(false).U32(7).Rect(r)},
        {"AEWindowGet", [&] { return f.AEWindowGet(7, &got); }, 3, Payload(true).U32(7).Zeros(16)},
        {"AEWindowEnable", [&] { return f.AEWindowEnable(7, true, false); }, 4, Payload(false).U32(7).U32(1)},
        {"AFPixelThresholdSet", [&] { return f.AFPixelThresholdSet(5, 6, false); }, 10, Payload(false).U32(5).U32(6)},
        {"AFWindowSet", [&] { return f.AFWindowSet(15, &r, false); }, 6, Payload(false).U32(15).Rect(r)},
        {"AFWindowGet", [&] { return f.AFWindowGet(15, &got); }, 7, Payload(true).U32(15).Zeros(16)},
        {"AFWindowEnable", [&] { return f.AFWindowEnable(15, false, false); }, 8, Payload(false).U32(15).U32(0)},
        {"AFWindowsSet", [&] { return f.AFWindowsSet(&windows, false); }, 9, Payload(false).Address(&windows)},
        {"AWBWindowSet", [&] { return f.AWBWindowSet(6, &r, false); }, 11, Payload(false).U32(6).Rect(r)},
        {"AWBWindowGet", [&] { return f.AWBWindowGet(6, &got); }, 12, Payload(true).U32(6).Zeros(16)},
        {"AWBWindowEnable", [&] { return f.AWBWindowEnable(6, true, false); }, 13, Payload(false).U32(6).U32(1)},
        {"DPRConfig", [&] { return f.DPRConfig(static_cast<eFEStatsChannel>(3), 9, 0x1234, false); }, 14,
         Payload(false).U32(3).U32(9).U32(0x1234)},
        {"ComponentRegionSet", [&] { return f.ComponentRegionSet(component, &r, false); }, 16,
         Payload(false).U32(5).Rect(r)},
        {"ComponentRegionGet", [&] { return f.ComponentRegionGet(component, &got); }, 17,
         Payload(true).U32(5).Zeros(16)},
        {"ComponentEnable", [&] { return f.ComponentEnable(component, true, false); }, 15,
         Payload(false).U32(5).U32(1)},
        {"AWBAEPixelFilterSel", [&] { return f.AWBAEPixelFilterSel(2, &select, false); }, 18,
         Payload(false).U32(2).U8(1).U8(2).U8(3).U8(4)},
        {"TilePixelFilterSel", [&] { return f.TilePixelFilterSel(&select, false); }, 19,
         Payload(false).U8(1).U8(2).U8(3).U8(4)},
        {"TileIntervalSet", [&] { return f.TileIntervalSet(0x10, 0x20, false); }, 20, Payload(false).U16(0x10).U16(0x20)},
        {"ConfigGet", [&] { return f.ConfigGet(&config); }, 21, Payload(true).Zeros(16)},
        {"LSCConfig", [&] { return f.LSCConfig(&lsc, false); }, 22,
         Payload(false).U32(3).U16(10).U16(11).U16(12).U16(13).U16(14).U16(15).Bytes(lsc.reserved, 8)
             .U64(0x1122334455667788ull).U32(0x9000)},
        {"PixelFilterConfig", [&] { return f.PixelFilterConfig(&pf); }, 23,
         Payload(true).U32(2).U32(3).U32(4).U16(5).U16(6).U16(7).U16(8).U32(0xFFFFFFFF).U32(9).U32(10).U32(11)
             .U16(12).U16(0xFFF).U8(1)},
        {"BLCConfig", [&] { return f.BLCConfig(colour, 0x1000, 64, 65, 0, 1023, 1000, 10); }, 24,
         Payload(true).U32(1).U32(0x1000).U32(64).U32(65).U32(0).U32(1023).U32(1000).U32(10)},
        {"IBLCConfig", [&] { return f.IBLCConfig(colour, 0x1001, 1, 2, 3, 4); }, 25,
         Payload(true).U32(1).U32(0x1001).U32(1).U32(2).U32(3).U32(4)},
        {"AFIBLCConfig", [&] { return f.AFIBLCConfig(colour, 0x1002, 5, 6, 7, 8); }, 26,
         Payload(true).U32(1).U32(0x1002).U32(5).U32(6).U32(7).U32(8)},
        {"CSCConfigSet", [&] { return f.CSCConfigSet(&csc); }, 27, Payload(true).Bytes(&csc, 59)},
        {"CSCConfigGet", [&] { return f.CSCConfigGet(&cscBack); }, 28, Payload(true).Zeros(59)},
        {"CSC2ConfigSet", [&] { return f.CSC2ConfigSet(&csc2); }, 29, Payload(true).Bytes(&csc2, 41)},
        {"CSC2ConfigGet", [&] { return f.CSC2ConfigGet(&csc2Back); }, 30, Payload(true).Zeros(41)},
        {"ColorHistConfigSet", [&] { return f.ColorHistConfigSet(&hist); }, 31,
         [&] {
           Payload p(true);
           for (uint16_t v : hist.lumaThreshold) p.U16(v);
           p.Bytes(hist.binParameter, 16).U16(0x1234).U32(0x1FFFF).U16(0x5678).U32(0x10001);
           return p;
         }()},
        {"ColorHistConfigGet", [&] { return f.ColorHistConfigGet(&histBack); }, 32, Payload(true).Zeros(58)},
        {"CSCGammaSet", [&] { return f.CSCGammaSet(gamma, 4); }, 33, Payload(true).Address(gamma).U16(4)},
        {"Hist0ConfigSet", [&] { return f.Hist0ConfigSet(&h0); }, 34,
         Payload(true).U32(1).U32(2).U32(3).U16(4).U16(5).U16(6).U32(7)},
        {"Hist0ConfigGet", [&] { return f.Hist0ConfigGet(&h0Back); }, 35, Payload(true).Zeros(22)},
        {"Hist1ConfigSet", [&] { return f.Hist1ConfigSet(&h1); }, 36,
         Payload(true).U32(1).U32(2).U32(3).U32(4).U16(5).U16(6).U16(7).U16(8)},
        {"Hist1ConfigGet", [&] { return f.Hist1ConfigGet(&h1Back); }, 37, Payload(true).Zeros(24)},
        {"StatPixelOutputConfig", [&] { return f.StatPixelOutputConfig(7, 3); }, 38, Payload(true).U32(3).U32(7)},
        {"InputSizeConfig", [&] { return f.InputSizeConfig(640, 480); }, 39, Payload(true).U32(640).U32(480)},
        {"ColorHistCapture", [&] { return f.ColorHistCapture(histogram); }, 40, Payload(true).Address(histogram)},
        {"AF4FDWindowSet", [&] { return f.AF4FDWindowSet(3, 0x800, false); }, 41, Payload(false).U16(3).U16(0x800)},
        {"AF4FDEnableSet", [&] { return f.AF4FDEnableSet(true, false); }, 63, Payload(false).U8(1)},
        {"AFFloatingWindowSet", [&] { return f.AFFloatingWindowSet(0x8001, false); }, 60, Payload(false).U16(0x8001)},
        {"CropScaleWindowSet", [&] { return f.CropScaleWindowSet(1920, 1080, &r, false); }, 42,
         Payload(false).U16(1920).U16(1080).Rect(r)},
        {"AF2DFilterCoefSet", [&] { return f.AF2DFilterCoefSet(space, 1, coef9); }, 43,
         Payload(true).U32(1).U16(1).Bytes(coef9, 18)},
        {"AF2DFilterCoefGet", [&] { return f.AF2DFilterCoefGet(space, 1, coefBack); }, 44,
         Payload(true).U32(1).U16(1).Zeros(18)},
        {"StatInDMAGo", [&] { return f.StatInDMAGo(false); }, 45, Payload(false)},
        {"AFHorzFiltCoefSet", [&] { return f.AFHorzFiltCoefSet(coef16); }, 50, Payload(true).Bytes(coef16, 32)},
        {"AFHorzFiltEnableSet", [&] { return f.AFHorzFiltEnableSet(true, false, true, false); }, 51,
         Payload(true).U8(1).U8(0).U8(1).U8(0)},
        {"AFHorzFiltSumModeSet", [&] { return f.AFHorzFiltSumModeSet(5, false, true, false, true); }, 52,
         Payload(true).U16(5).U8(0).U8(1).U8(0).U8(1)},
        {"AFHorzFiltThdSet", [&] { return f.AFHorzFiltThdSet(1, 2, 3, 4); }, 53,
         Payload(true).U16(1).U16(2).U16(3).U16(4)},
        {"ThumbnailConfigSet", [&] { return f.ThumbnailConfigSet(&thumb, false); }, 46,
         Payload(false).U16(5).U8(1).U32(2).U32(3)},
        {"ThumbnailDownsampleSet", [&] { return f.ThumbnailDownsampleSet(2, 3, false); }, 47,
         Payload(false).U16(2).U16(3)},
        {"LocalhistConfigSet", [&] { return f.LocalhistConfigSet(&local, false); }, 48,
         Payload(false).U32(4).U16(64).U16(32)},
        {"AFWindow4BracketCaptureSet", [&] { return f.AFWindow4BracketCaptureSet(16, &r, false); }, 54,
         Payload(false).U32(16).Rect(r)},
        {"AFWindow4BracketCaptureConfigured", [&] { return f.AFWindow4BracketCaptureConfigured(false); }, 72,
         Payload(false)},
        {"FPNSConfigSet", [&] { return f.FPNSConfigSet(&fpns, false); }, 55,
         [&] {
           Payload p(false);
           for (uint32_t v : fpns.value) p.U32(v);
           return p;
         }()},
        {"FPNSSizeSet", [&] { return f.FPNSSizeSet(&r, &fpnsSize, false); }, 56,
         Payload(false).Rect(r).U32(7).U32(8).U32(9)},
        {"RegisterBankOpModeSet", [&] { return f.RegisterBankOpModeSet(kBankOpBoth); }, 57, Payload(true).U32(1)},
        {"LocalHistMetaDataEnable", [&] { return f.LocalHistMetaDataEnable(true); }, 58, Payload(true).U8(1)},
        {"SlinMemSet", [&] { return f.SlinMemSet(slin, 4, 250); }, 59, Payload(true).Address(slin).U16(4).U16(250)},
        {"OutputStatsConfig", [&] { return f.OutputStatsConfig(&out, false); }, 61, Payload(false).Bytes(out.flag, 9)},
        {"DecimationConfig", [&] { return f.DecimationConfig(2, 3); }, 62, Payload(true).U8(2).U8(3)},
        {"DecimationClipPreserveSet", [&] { return f.DecimationClipPreserveSet(true); }, 64, Payload(true).U8(1)},
        {"AFBayerYSumModeSet", [&] { return f.AFBayerYSumModeSet(0x0F0F, 2, 3); }, 65,
         Payload(true).U16(0x0F0F).U8(2).U8(3)},
        {"AFSumEnableSet", [&] { return f.AFSumEnableSet(true); }, 66, Payload(true).U8(1)},
        {"AFSum2EnableSet", [&] { return f.AFSum2EnableSet(false); }, 67, Payload(true).U8(0)},
        {"AFCountValidPixEnableSet", [&] { return f.AFCountValidPixEnableSet(true); }, 68, Payload(true).U8(1)},
        {"AFCamYSumModeSet", [&] { return f.AFCamYSumModeSet(0x00F0, 4, 5); }, 69,
         Payload(true).U16(0x00F0).U8(4).U8(5)},
        {"AFCamYOutputFunctionSet", [&] { return f.AFCamYOutputFunctionSet(1, 2, 3, 4); }, 70,
         Payload(true).U8(1).U8(2).U8(3).U8(4)},
        {"AFBayerYOutputFunctionSet", [&] { return f.AFBayerYOutputFunctionSet(1, 2, 3, 4, 5, 6); }, 71,
         Payload(true).U8(1).U8(2).U8(3).U8(4).U8(5).U8(6)},
        {"PDPInfoSet", [&] { return f.PDPInfoSet(sensor); }, 73, Payload(true).Bytes(&sensor, 48)},
        {"StatZoomUpdate", [&] { return f.StatZoomUpdate(640, 480, &z[0], 32, 24, &z[1], &z[2], &z[3], &z[4], 4, 2); },
         74,
         [&] {
           Payload p(true);
           p.U16(640).U16(480).U16(32).U16(24);
           for (sBTRect const& q : z)
             p.U16(static_cast<uint16_t>(q.x)).U16(static_cast<uint16_t>(q.y)).U16(static_cast<uint16_t>(q.width))
                 .U16(static_cast<uint16_t>(q.height));
           return p.U16(4).U16(2);
         }()},
        {"RawAvgModeEnable", [&] { return f.RawAvgModeEnable(true); }, 75, Payload(true).U8(1)},
        {"AF4FDSourceSet", [&] { return f.AF4FDSourceSet(true, 3, false); }, 76, Payload(false).U8(1).U64(3)},
        {"AF4FDSourceGet", [&] { return f.AF4FDSourceGet(&channel, false); }, 77, Payload(false).U64(0)},
        {"PreScaleSet", [&] { return f.PreScaleSet(0x10000, 0x8000, 4000, 3000); }, 78,
         Payload(true).U32(0x10000).U32(0x8000).U16(4000).U16(3000)},
        {"TileSetup", [&] { return f.TileSetup(64, 48, &r, false); }, 79, Payload(false).U16(64).U16(48).Rect(r)},
        {"AFTileSetup", [&] { return f.AFTileSetup(&r, false); }, 80, Payload(false).Rect(r)},
    };
    for (Case const& c : cases) {
      size_t const before = f.seen.size();
      EXPECT_EQ(c.call(), 0u) << c.what;
      ASSERT_EQ(f.seen.size(), before + 1) << c.what << ": one command, waited for";
      Recorder::Seen const& s = f.seen.back();
      EXPECT_EQ(s.cls, uint32_t{eYombleMsgCmd}) << c.what;
      EXPECT_EQ(s.id, c.id) << c.what;
      EXPECT_EQ(s.length, 4 + c.payload.bytes.size()) << c.what;
      EXPECT_EQ(s.payload, c.payload.bytes) << c.what;
      if (before) {
        EXPECT_EQ(s.sequence, (f.seen[before - 1].sequence + 1) & 0xFFFF) << c.what;
      }
    }
  });
}

// The queries read their reply from the payload the task wrote over; a
// failed command leaves the caller's record as it was and answers its
// status.
TEST_F(CameraFEStatBase, QueriesReadTheirReplyInPlaceOnlyWhenTheCommandSucceeded) {
  OnKernel([] {
    for (unsigned int status : {0u, 3u}) {
      Recorder f;
      f.pattern = true, f.status = status;
      bool const ok = status == 0;
      eStreamingMode mode = static_cast<eStreamingMode>(9);
      EXPECT_EQ(f.ModeGet(&mode), status);
      EXPECT_EQ(static_cast<uint32_t>(mode), ok ? 0x04030201u : 9u);
      sBTRect rect{9, 9, 9, 9};
      EXPECT_EQ(f.AEWindowGet(1, &rect), status);  // the index at bytes 1-4, the rectangle after it
      EXPECT_EQ(rect.x, ok ? 0x08070605u : 9u);
      EXPECT_EQ(rect.height, ok ? 0x14131211u : 9u);
      sCFEStatConfig config{9, 9};
      EXPECT_EQ(f.ConfigGet(&config), status);
      EXPECT_EQ(config.totalSize, ok ? 0x0807060504030201ull : 9u);
      EXPECT_EQ(config.alignment, ok ? 0x100F0E0D0C0B0A09ull : 9u);
      sCFEStatHist0Config h0{{9, 9, 9}, {9, 9, 9}, 9};
      EXPECT_EQ(f.Hist0ConfigGet(&h0), status);
      EXPECT_EQ(h0.scale[2], ok ? 0x0C0B0A09u : 9u);
      EXPECT_EQ(h0.offset[0], ok ? 0x0E0Du : 9u);
      EXPECT_EQ(h0.colour, ok ? 0x16151413u : 9u);
      sCFEStatHist1Config h1{{9, 9, 9, 9}, {9, 9, 9, 9}};
      EXPECT_EQ(f.Hist1ConfigGet(&h1), status);
      EXPECT_EQ(h1.scale[3], ok ? 0x100F0E0Du : 9u);
      EXPECT_EQ(h1.offset[3], ok ? 0x1817u : 9u);
      int16_t coef[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
      EXPECT_EQ(f.AF2DFilterCoefGet(static_cast<eFEAF2DFitlerColorSpace>(0), 0, coef), status);
      EXPECT_EQ(coef[0], ok ? 0x0807 : 9);  // after the u32 space and the u16 index
      uint64_t channel = 9;
      EXPECT_EQ(f.AF4FDSourceGet(&channel, true), status);
      EXPECT_EQ(channel, ok ? 0x0807060504030201ull : 9u);
      sFEStatCSCConfig csc{};
      csc.flag = 9;
      EXPECT_EQ(f.CSCConfigGet(&csc), status);
      EXPECT_EQ(csc.first[0], ok ? 0x0201 : 0);
      EXPECT_EQ(csc.flag, ok ? 59 : 9);
    }
  });
}

// A missing record, or a rectangle past the zoom update's 16-bit fields, is
// refused before anything is posted.
TEST_F(CameraFEStatBase, MissingArgumentsAreRefusedWithoutPosting) {
  OnKernel([] {
    Recorder f;
    EXPECT_EQ(f.AEWindowSet(0, nullptr, true), kFEStatRefused);
    EXPECT_EQ(f.AEWindowGet(0, nullptr), kFEStatRefused);
    EXPECT_EQ(f.AFWindowsSet(nullptr, true), kFEStatRefused);
    EXPECT_EQ(f.Hist0ConfigGet(nullptr), kFEStatRefused);
    EXPECT_EQ(f.OutputStatsConfig(nullptr, true), kFEStatRefused);
    EXPECT_EQ(f.ColorHistCapture(nullptr), kFEStatRefused);
    sBTRect const wide{0x8000, 0, 16, 16}, r{0, 0, 16, 16};
    EXPECT_EQ(f.StatZoomUpdate(1, 1, &r, 1, 1, &r, &r, &r, &wide, 1, 1), kFEStatRefused)
        << "a rectangle past the 16-bit fields";
    EXPECT_TRUE(f.seen.empty());
  });
}

// The diagnostics: the framework's lines of the object, then its channel
// (the state machine's log would follow; the recorder has none).
TEST_F(CameraFEStatBase, InformationEndsWithTheChannelAfterTheFrameworkLines) {
  OnKernel([] {
    Recorder f;
    yomble::testing::Clear();
    int const n = f.Info(yomble::testing::Collect);
    std::string const out = yomble::testing::Captured();
    EXPECT_EQ(n, static_cast<int>(out.size()));
    std::string const tail = "  channel = 2\n";
    ASSERT_GT(out.size(), tail.size()) << out;
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    EXPECT_LT(out.find("  Started = "), out.size() - tail.size()) << out;
  });
}

}  // namespace
