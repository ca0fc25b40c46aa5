#include "videoencoder/avc_init.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/encoder/commands.h"
#include "host_buffer.h"

using namespace davev;
using namespace davev_h264;

namespace {

constexpr uint32_t kHeaderAt = 0x5000000;

// The host's memory as the image reaches it: one buffer at kHeaderAt.
struct HostMemory : davev_common_test::HostBuffer {
  HostMemory() : HostBuffer(kHeaderAt, 4096, 0xEE) {}
};

struct InitRecord {
  davev_syntax::H264SequenceHeaderParams sps;
  davev_syntax::H264PictureHeaderParams pps;
  host::encoder::InitParams params;
  std::vector<uint8_t> bytes;
  InitRecord(uint32_t width = 64, uint32_t height = 48) {
    host::encoder::MainProfileRecords(width, height, &sps, &pps);
    params.width = width;
    params.height = height;
    params.headerBuffer = kHeaderAt;
    params.headerBufferSize = 4096;
    params.sps = &sps;
    params.pps = &pps;
    Build();
  }
  void Build() { bytes = host::encoder::Init(7, kCodecH264, 1, params).bytes; }
  uint8_t* b() { return bytes.data(); }
};

uint32_t RunInit(AvcCore& core, InitRecord& rec, HostMemory* host) {
  return core.InitEncodingParameters(rec.b(), uint32_t(rec.bytes.size()), 7, 0, 1, 0x00020005u, host);
}

}  // namespace

TEST(AvcInit, WritesSpsAndPpsIntoTheHeaderBuffer) {
  InitRecord rec;
  HostMemory host;
  AvcCore core;
  ASSERT_EQ(RunInit(core, rec, &host), kOk);
  const auto& sps = core.Sps();
  const auto& pps = core.Pps();
  ASSERT_GT(sps.headerBits, 0u);
  ASSERT_GT(pps.headerBits, 0u);
  const uint32_t s = sps.headerBits / 8, p = pps.headerBits / 8;
  const uint8_t spsStart[] = {0, 0, 0, 1, 0x27, 77, 0, 30};
  EXPECT_EQ(std::memcmp(host.bytes.data(), spsStart, sizeof spsStart), 0);
  EXPECT_EQ(std::memcmp(host.bytes.data(), sps.header, s), 0);
  EXPECT_EQ(std::memcmp(host.bytes.data() + s, pps.header, p), 0);
  EXPECT_EQ(host.bytes[s + 4], 0x28);
  EXPECT_EQ(host.bytes[s + p], 0xEE);  // nothing past the PPS
  EXPECT_EQ(core.Params().headerBits, sps.headerBits + pps.headerBits);
  EXPECT_EQ(core.Params().widthMbs, 4u);
  EXPECT_EQ(core.Params().heightMbs, 3u);
  EXPECT_EQ(core.Params().maxFrameNum, 16u);
  EXPECT_EQ(core.Params().picSizeAll[0], 4u | 3u << 16);
  EXPECT_EQ(core.Params().spsAll[1], 1u | 1u << 3 | 1u << 4);  // 4:2:0, direct 8x8, Main
}

TEST(AvcInit, HostRecordsWithoutCreateFlagsAreCopiedAsTheyStand) {
  InitRecord rec;
  rec.sps.createHeader = rec.pps.createHeader = 0;
  const uint8_t nal[] = {0, 0, 0, 1, 0x67, 1, 2, 3};
  std::memcpy(rec.sps.header, nal, sizeof nal);
  rec.sps.headerBits = 8 * sizeof nal;
  std::memcpy(rec.pps.header, nal, 6);
  rec.pps.headerBits = 48;
  rec.Build();
  HostMemory host;
  AvcCore core;
  ASSERT_EQ(RunInit(core, rec, &host), kOk);
  EXPECT_EQ(std::memcmp(host.bytes.data(), nal, sizeof nal), 0);
  EXPECT_EQ(std::memcmp(host.bytes.data() + sizeof nal, nal, 6), 0);
  EXPECT_EQ(core.Params().headerBits, 8u * (sizeof nal + 6));
}

TEST(AvcInit, HeaderBufferOneByteShortIsRefusedWithNothingCopied) {
  InitRecord probe;
  HostMemory scratch;
  AvcCore sizing;
  ASSERT_EQ(RunInit(sizing, probe, &scratch), kOk);
  const uint32_t need = sizing.Params().headerBits / 8;
  InitRecord rec;
  rec.params.headerBufferSize = need - 1;
  rec.Build();
  HostMemory host;
  AvcCore core;
  EXPECT_EQ(RunInit(core, rec, &host), kHeaderBufferSmall);
  EXPECT_EQ(host.copies, 0u);
  rec.params.headerBufferSize = need;
  rec.Build();
  EXPECT_EQ(RunInit(core, rec, &host), kOk);
  EXPECT_EQ(host.copies, 1u);
}

// Every malformed initialisation: 0xEE0005 (or 0xEE0003), nothing written to
// the host.
TEST(AvcInit, MalformedInitialisationsAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(InitRecord*);
    uint32_t status;
  } cases[] = {
      {"create flags differ", [](InitRecord* r) { r->pps.createHeader = 0; }, kBadParameter},
      {"create flags differ the other way", [](InitRecord* r) { r->sps.createHeader = 0; }, kBadParameter},
      {"VUI timing", [](InitRecord* r) { r->sps.vui_parameters_present_flag = r->sps.timing_info_present_flag = 1; },
       kBadParameter},
      {"VUI aspect ratio",
       [](InitRecord* r) { r->sps.vui_parameters_present_flag = r->sps.aspect_ratio_info_present_flag = 1; },
       kBadParameter},
      {"slice groups", [](InitRecord* r) { r->pps.num_slice_groups_minus1 = 2; }, kBadParameter},
      {"picture scaling matrix", [](InitRecord* r) { r->pps.pic_scaling_matrix_present_flag = 1; }, kBadParameter},
      {"frame_num beyond 16 bits", [](InitRecord* r) { r->sps.log2_max_frame_num_minus4 = 13; }, kBadParameter},
      {"host SPS longer than its area",
       [](InitRecord* r) {
         r->sps.createHeader = r->pps.createHeader = 0;
         r->sps.headerBits = 8 * 513;
       },
       kBadParameter},
      {"host PPS longer than its area",
       [](InitRecord* r) {
         r->sps.createHeader = r->pps.createHeader = 0;
         r->pps.headerBits = 8 * 257;
       },
       kBadParameter},
      {"header buffer outside the host's memory", [](InitRecord* r) { r->params.headerBuffer = 0x100; },
       kBadParameter},
      {"header buffer of size 0", [](InitRecord* r) { r->params.headerBufferSize = 0; }, kHeaderBufferSmall},
      // The whole buffer the host names, not only the bytes written.
      {"header buffer past the end of the host's memory", [](InitRecord* r) { r->params.headerBuffer = kHeaderAt + 100; },
       kBadParameter},
      {"Baseline with B frames between its anchors",
       [](InitRecord* r) {
         r->sps.profile_idc = 66;
         r->params.bFrames = 1;
       },
       kBadParameter},
      {"more references than the level holds", [](InitRecord* r) { r->sps.max_num_ref_frames = 17; }, kBadParameter},
      {"rate-control flag 3", [](InitRecord* r) { r->params.rateControlMode = 3; }, kBadParameter},
      {"fixed QP 52", [](InitRecord* r) { r->params.fixedQp[1] = 52; }, kBadParameter},
      {"rate control on, bit rate 0",
       [](InitRecord* r) {
         r->params.rateControlMode = 1;
         r->params.bitRate = 0;
       },
       kBadParameter},
  };
  for (const Case& c : cases) {
    InitRecord rec;
    c.spoil(&rec);
    rec.Build();
    HostMemory host;
    AvcCore core;
    EXPECT_EQ(RunInit(core, rec, &host), c.status) << c.what;
    EXPECT_EQ(host.copies, 0u) << c.what;
  }
  // Fields of the record itself.
  struct Raw {
    const char* what;
    uint32_t offset;
    uint32_t value;
  } raws[] = {{"flat areas with fixed QPs", kAvcFlatArea, 1}, {"static areas without QP modulation", kAvcStaticSel, 1}};
  for (const Raw& c : raws) {
    InitRecord rec;
    Put32(rec.b(), c.offset, c.value);
    HostMemory host;
    AvcCore core;
    EXPECT_EQ(RunInit(core, rec, &host), kBadParameter) << c.what;
    EXPECT_EQ(host.copies, 0u) << c.what;
  }
  // Flat areas with QP modulation on and no host tables: only rate-control
  // mode 1 takes them.
  for (uint32_t mode : {0u, 1u, 2u}) {
    InitRecord r;
    r.params.rateControlMode = mode;
    r.Build();
    Put8(r.b(), kAvcFlatArea, 1);
    Put8(r.b(), kAvcQpModulation, 1);
    HostMemory host;
    AvcCore core;
    EXPECT_EQ(RunInit(core, r, &host), mode == 1 ? kOk : kBadParameter) << "flat areas in mode " << mode;
  }
  // A record shorter than its fields.
  InitRecord rec;
  AvcCore core;
  HostMemory host;
  EXPECT_EQ(core.InitEncodingParameters(rec.b(), kAvcInitEnd - 1, 7, 0, 1, 0, &host), kBadParameter);
  EXPECT_EQ(core.InitEncodingParameters(nullptr, 0, 7, 0, 1, 0, &host), kBadParameter);
}

TEST(AvcInit, StaticAreaMapLimits) {
  struct Case {
    uint32_t width, height;
    uint8_t lowerQp4Mb;
    uint32_t status;
  } cases[] = {{4096, 2160, 1, kOk},          {4112, 2160, 1, kBadParameter}, {1920, 1088, 0, kOk},
               {3840, 2160, 0, kBadParameter}, {2048, 1440, 0, kOk},           {2048, 1456, 0, kBadParameter}};
  for (const Case& c : cases) {
    InitRecord rec(c.width, c.height);
    rec.sps.level_idc = 51;
    rec.sps.max_num_ref_frames = 1;
    rec.Build();
    Put32(rec.b(), kAvcStaticSel, 3);
    Put8(rec.b(), kAvcQpModulation, 1);
    Put8(rec.b(), kAvcLowerQp4Mb, c.lowerQp4Mb);
    HostMemory host;
    AvcCore core;
    EXPECT_EQ(RunInit(core, rec, &host), c.status) << c.width << "x" << c.height;
  }
  // The static-area period from the frame rate and the rate asked for.
  struct Period {
    uint32_t fps, rate;
    uint8_t on, period, phase, layers;
    uint32_t selection;
  } periods[] = {{60, 30, 1, 2, 0, 2, 1}, {60, 20, 1, 3, 1, 3, 1}, {30, 30, 0, 3, 0, 0, 1},
                 {60, 15, 1, 4, 0, 3, 2}, {60, 30, 0, 3, 0, 0, 3}};
  for (const Period& p : periods) {
    InitRecord rec;
    rec.params.frameRate = p.fps;
    rec.params.targetFrameRate = p.rate;
    rec.Build();
    Put32(rec.b(), kAvcStaticSel, p.selection);
    Put8(rec.b(), kAvcQpModulation, 1);
    HostMemory host;
    AvcCore core;
    ASSERT_EQ(RunInit(core, rec, &host), kOk);
    EXPECT_EQ(core.Params().staticRateOn, p.on) << p.fps << "/" << p.rate;
    EXPECT_EQ(core.Params().staticPeriod, p.period);
    EXPECT_EQ(core.Params().staticPhase, p.phase);
    EXPECT_EQ(core.Params().staticLayers, p.layers);
  }
}

TEST(AvcInit, CroppingAndLargePictures) {
  struct Case {
    uint32_t bottom;
    uint32_t visibleHeight;
    uint8_t bits;
    uint32_t chroma = 1, right = 0, visibleWidth = 120;
  } cases[] = {{4, 68, 0b10},
               {8, 67, 0b00},
               // 4:2:0: right and bottom in pairs of samples, each checked by its low three bits.
               {8, 67, 0b00, 1, 8, 119},
               {4, 68, 0b11, 1, 4, 120},
               // 4:2:2: the bottom in lines, its low four bits.
               {8, 68, 0b10, 2, 8, 119},
               {16, 67, 0b01, 2, 4, 120},
               // 4:4:4: both in samples, four bits each.
               {16, 67, 0b01, 3, 8, 120},
               {8, 68, 0b10, 3, 16, 119}};
  for (const Case& c : cases) {
    InitRecord rec(1920, 1088);
    rec.sps.level_idc = 40;
    rec.sps.frame_cropping_flag = 1;
    rec.sps.frame_crop_bottom_offset = c.bottom;
    rec.sps.frame_crop_right_offset = c.right;
    if (c.chroma != 1) rec.sps.profile_idc = 244;
    rec.sps.chroma_format_idc = c.chroma;
    rec.params.rateControlMode = 0;
    rec.Build();
    HostMemory host;
    AvcCore core;
    ASSERT_EQ(RunInit(core, rec, &host), kOk);
    const std::string at = std::to_string(c.chroma) + " R " + std::to_string(c.right) + " B " + std::to_string(c.bottom);
    EXPECT_EQ(core.Params().visibleWidthMbs, c.visibleWidth) << at;
    EXPECT_EQ(core.Params().visibleHeightMbs, c.visibleHeight) << at;
    EXPECT_EQ(core.Params().cropBits, c.bits) << at;
    EXPECT_EQ(core.Params().cropFlag, 1);
  }
  for (uint32_t width : {4096u, 4097u}) {
    InitRecord rec(64, 48);
    rec.params.width = width;
    rec.params.idrPeriod = 1;
    rec.Build();
    HostMemory host;
    AvcCore core;
    ASSERT_EQ(RunInit(core, rec, &host), kOk);
    EXPECT_EQ(core.Params().largePictureMode, width > 4096);
  }
}

TEST(AvcInit, DefaultsOnceAndObjectsByRateControlFlag) {
  AvcCore core;
  core.SetDefaultParameters();
  const AvcParams& d = core.Params();
  struct Default {
    const char* field;
    uint32_t value, expected;
  } defaults[] = {{"width", d.width, 640},
                  {"height", d.height, 480},
                  {"chroma format", d.chromaFormat, 1},
                  {"bit depth", d.bitDepth, 8},
                  {"rate-control flag", d.rcFlag, 0},
                  {"I QP", d.fixedQp[0], 26},
                  {"P QP", d.fixedQp[1], 26},
                  {"B QP", d.fixedQp[2], 26},
                  {"MaxFrameNum", d.maxFrameNum, 16},
                  {"search range", d.searchRange, 0},
                  {"skip mode", d.skipMode, 0},
                  {"coefficient cancellation", d.coeffCancelMode, 0},
                  {"skip_coeff_cancel", d.skipCoeffCancel, 0xFFFF},
                  {"8x8-transform mode", d.transform8x8Mode, 2},
                  {"static-area record", d.staticRateOn, 0},
                  {"static-area period", d.staticPeriod, 3},
                  {"look-ahead depth", d.lookAheadDepth, 0},
                  {"coded buffer", d.coded[4], 0}};
  for (const Default& e : defaults) EXPECT_EQ(e.value, e.expected) << e.field;
  for (uint32_t cls = 0; cls < 3; ++cls)
    for (uint32_t row : {0u, 17u})
      for (uint32_t word : {0u, 24u}) EXPECT_EQ(core.ModeTable(cls, row, word), 0x01000001u) << cls << " " << row;
  for (uint32_t qp : {0u, 51u}) EXPECT_EQ(core.ModeDecisionQp(qp, 1), 0x01000001u);
  for (uint32_t w = 0; w < 3; ++w) {
    EXPECT_EQ(core.IntraModes(true, w), 0x01000001u);
    EXPECT_EQ(core.IntraModes(false, w), 0x01000001u);
  }
  InitRecord off;
  off.params.rateControlMode = 0;
  off.Build();
  HostMemory host;
  ASSERT_EQ(RunInit(core, off, &host), kOk);
  EXPECT_EQ(core.Dpb(0), nullptr);
  EXPECT_FALSE(core.RateControlReady());
  InitRecord fixed;
  ASSERT_EQ(RunInit(core, fixed, &host), kOk);
  ASSERT_NE(core.Dpb(0), nullptr);
  ASSERT_NE(core.Dpb(1), nullptr);
  EXPECT_EQ(core.Dpb(0)->Pass().numRefFrames, 4u);
  EXPECT_TRUE(core.RateControlReady());
  // A second initialisation with another picture and level: its buffers
  // follow the new one (a level-1.0 QCIF buffer holds 4 frames, 640x480 at
  // level 3.1 more), and the defaults are not applied again.
  InitRecord small(176, 144);
  small.sps.level_idc = 10;
  small.Build();
  ASSERT_EQ(RunInit(core, small, &host), kOk);
  EXPECT_EQ(core.Dpb(0)->MaxFrames(), 4u);
  InitRecord large(640, 480);
  large.sps.level_idc = 31;
  large.sps.max_num_ref_frames = 8;
  large.Build();
  ASSERT_EQ(RunInit(core, large, &host), kOk);
  EXPECT_EQ(core.Dpb(0)->Width(), 640u);
  EXPECT_EQ(core.Dpb(0)->Pass().numRefFrames, 8u);
  EXPECT_EQ(core.ModeTable(0, 0, 1), 0x01000000u);
}

// A second initialisation of the same controller keeps the defaults and
// the objects, but what it asks for is its own: thinning for static areas
// and rate control with its buffers follow its fields, not the first's.
TEST(AvcInit, ASecondInitialisationFollowsItsOwnRequest) {
  struct Step {
    uint32_t rcFlag, fps, rate;
    uint8_t thinning;
    uint32_t period;
    bool buffers;
  } steps[] = {{1, 60, 30, 1, 2, true}, {0, 30, 30, 0, 3, false}, {1, 60, 20, 1, 3, true}, {0, 60, 0, 0, 3, false}};
  AvcCore core;
  HostMemory host;
  for (const Step& st : steps) {
    InitRecord rec;
    rec.params.rateControlMode = st.rcFlag;
    rec.params.frameRate = st.fps;
    rec.params.targetFrameRate = st.rate;
    rec.Build();
    Put32(rec.b(), kAvcStaticSel, 1);
    Put8(rec.b(), kAvcQpModulation, 1);
    ASSERT_EQ(RunInit(core, rec, &host), kOk) << st.rcFlag << " " << st.fps << "/" << st.rate;
    EXPECT_EQ(core.Params().staticRateOn, st.thinning) << st.fps << "/" << st.rate;
    EXPECT_EQ(core.Params().staticPeriod, st.period);
    EXPECT_EQ(core.RateControlReady(), st.buffers);
    EXPECT_EQ(core.Dpb(0) != nullptr, st.buffers);
    EXPECT_EQ(core.Dpb(1) != nullptr, st.buffers);
  }
  // A refused initialisation leaves no rate control in use either.
  InitRecord bad;
  bad.Build();
  Put32(bad.b(), kInitRateControlMode, 3);
  EXPECT_EQ(RunInit(core, bad, &host), kBadParameter);
  EXPECT_FALSE(core.RateControlReady());
}

// Rate control's record takes the initialisation's IDR period as its
// intra-pattern flag (a period of 1 codes every frame intra); with the
// host's 0x2C21 the pipe's count is the frame's first-pass bits, and with
// its clamp flags the QP bounds are clamped into 14..48.
TEST(AvcInit, RateControlTakesTheIdrPeriodAsItsIntraPattern) {
  for (uint32_t idrPeriod : {30u, 1u, 0u}) {
    InitRecord rec;
    rec.params.rateControlMode = 1;
    rec.params.idrPeriod = idrPeriod;
    rec.params.minQp = 10;
    rec.params.maxQp = 50;
    rec.Build();
    HostMemory host;
    AvcCore core;
    ASSERT_EQ(RunInit(core, rec, &host), kOk) << idrPeriod;
    const davev_rc::sCRCInitParams& p = core.RateControl().InitParams();
    EXPECT_EQ(p.intraPattern, idrPeriod);
    EXPECT_EQ(p.firstPass, 1u);
    EXPECT_EQ(p.firstPassScale, 0u);
    EXPECT_EQ(core.RateControl().MinQp(), 14);
    EXPECT_EQ(core.RateControl().MaxQp(), 48);
  }
}

// The first-pass flags (0x2C21, 0x2C22: any non-zero byte is set) and the
// QP bounds' clamp flags (0x2C38, 0x2C3C: only 1 clamps into 14..48, any
// other word leaves the bound as given, after the minimum of 51 or more
// became 0 and a maximum outside 1..51 became 51); bounds the unclamped
// words leave crossed or out of range refuse the initialisation.
TEST(AvcInit, RateControlTakesTheFirstPassAndClampFlags) {
  struct Case {
    const char* what;
    uint8_t useCavlcBits, scale;
    uint32_t clampMin, clampMax, minQp, maxQp;
    uint32_t status;
    uint8_t firstPass, firstPassScale;
    int lo, hi;
  } cases[] = {
      {"both clamped", 1, 0, 1, 1, 10, 50, kOk, 1, 0, 14, 48},
      {"neither clamped", 1, 1, 0, 0, 10, 50, kOk, 1, 1, 10, 50},
      {"only the minimum", 0, 1, 1, 0, 10, 50, kOk, 0, 1, 14, 50},
      {"only the maximum", 0xFF, 0, 0, 1, 10, 50, kOk, 1, 0, 10, 48},
      {"clamp words 2 and 0xFFFFFFFF are not 1", 0, 0xFF, 2, 0xFFFFFFFF, 10, 50, kOk, 0, 1, 10, 50},
      {"no minimum (51), maximum 0 unclamped: 0..51", 1, 0, 0, 0, 51, 0, kOk, 1, 0, 0, 51},
      {"minimum 40 above maximum 20", 1, 0, 0, 0, 40, 20, kBadParameter, 0, 0, 0, 0},
      {"minimum 60 is no minimum, maximum 20", 1, 0, 0, 0, 60, 20, kOk, 1, 0, 0, 20},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    InitRecord rec;
    rec.params.rateControlMode = 1;
    rec.params.minQp = k.minQp;
    rec.params.maxQp = k.maxQp;
    rec.Build();
    Put8(rec.b(), 0x2C21, k.useCavlcBits);
    Put8(rec.b(), 0x2C22, k.scale);
    Put32(rec.b(), 0x2C38, k.clampMin);
    Put32(rec.b(), 0x2C3C, k.clampMax);
    HostMemory host;
    AvcCore core;
    ASSERT_EQ(RunInit(core, rec, &host), k.status);
    if (k.status != kOk) {
      EXPECT_FALSE(core.RateControlReady());
      continue;
    }
    const davev_rc::sCRCInitParams& p = core.RateControl().InitParams();
    EXPECT_EQ(p.firstPass, k.firstPass);
    EXPECT_EQ(p.firstPassScale, k.firstPassScale);
    EXPECT_FLOAT_EQ(core.RateControl().PassScale(), k.firstPass && k.firstPassScale ? 0.9f : 1.0f);
    EXPECT_EQ(core.RateControl().MinQp(), k.lo);
    EXPECT_EQ(core.RateControl().MaxQp(), k.hi);
  }
}

// The bit depth and the pixel format the pipe reads its source with follow
// the sequence record's chroma format and luma bit depth.
TEST(AvcInit, PixelFormatFollowsChromaFormatAndBitDepth) {
  struct Case {
    uint8_t chroma, depthMinus8;
    uint32_t bitDepth, format;
  } cases[] = {{1, 0, 8, 20}, {1, 2, 10, 21}, {2, 0, 8, 18}, {2, 2, 10, 19}, {3, 0, 8, 22}, {3, 2, 10, 23},
               {0, 0, 8, 20}};
  for (const Case& c : cases) {
    InitRecord rec;
    rec.sps.profile_idc = 244;
    rec.sps.chroma_format_idc = c.chroma;
    rec.sps.bit_depth_luma_minus8 = c.depthMinus8;
    rec.params.rateControlMode = 0;
    rec.Build();
    HostMemory host;
    AvcCore core;
    ASSERT_EQ(RunInit(core, rec, &host), kOk) << int(c.chroma) << " " << int(c.depthMinus8);
    EXPECT_EQ(core.Params().bitDepth, c.bitDepth) << int(c.chroma) << " " << int(c.depthMinus8);
    EXPECT_EQ(core.Params().pixelFormat, c.format) << int(c.chroma) << " " << int(c.depthMinus8);
    EXPECT_EQ(core.Params().chromaFormat, c.chroma);
  }
}

// The register tables, written out by hand from their rules.
TEST(AvcInit, CoefficientCancellationTable) {
  InitRecord rec;
  Put16(rec.b(), kAvcSkipMode, 1);             // luma skip bit 1, chroma 0
  Put16(rec.b(), kAvcSkipCoeffCancel, 0xFFFF);  // derive from skip_mode
  Put16(rec.b(), kAvcCoeffCancelMode, 2);
  HostMemory host;
  AvcCore core;
  ASSERT_EQ(RunInit(core, rec, &host), kOk);
  const RegWrite want[14] = {
      {0x124A240, 0x40000}, {0x128A334, 0x40001}, {0x128A338, 0x40001}, {0x128A33C, 0x40000},
      {0x12AA5C0, 0x40001}, {0x12AA5C4, 0x40001}, {0x12AA5C8, 0x40001}, {0x124A244, 0x50000},
      {0x128A340, 0x50001}, {0x128A344, 0x50001}, {0x128A348, 0x50000}, {0x12AA5CC, 0x50001},
      {0x12AA5D0, 0x50001}, {0x12AA5D4, 0x50001},
  };
  const RegWrite* got = core.CoeffCancelRegs();
  for (uint32_t i = 0; i < 14; ++i) {
    EXPECT_EQ(got[i].offset, want[i].offset) << i;
    EXPECT_EQ(got[i].value, want[i].value) << i;
  }
  const uint32_t costs4[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (uint32_t unit = 0; unit < 3; ++unit)
    for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(got[14 + 16 * unit + k].value, costs4[k]);
  EXPECT_EQ(got[14].offset, 0x124A248u);
  EXPECT_EQ(got[14 + 16].offset, 0x128A34Cu);
  EXPECT_EQ(got[14 + 32 + 15].offset, 0x12AA5D8u + 60);
  const RegWrite* eight = got + 14 + 48;
  EXPECT_EQ(eight[0].offset, 0x124A288u);
  EXPECT_EQ(eight[64].offset, 0x128A38Cu);
  EXPECT_EQ(eight[128 + 63].offset, 0x12AA618u + 252);
  // Four 3s, eight 2s, twelve 1s, then zeros.
  for (uint32_t k = 0; k < 64; ++k) EXPECT_EQ(eight[k].value, k < 4 ? 3u : k < 12 ? 2u : k < 24 ? 1u : 0u) << k;
  // The other table: six 3s, nine 2s, thirteen 1s; skip bits from skip_coeff_cancel no longer.
  core.InitCoeffCancelCostRegs(1);
  for (uint32_t k = 0; k < 64; ++k)
    EXPECT_EQ(core.CoeffCancelRegs()[62 + k].value, k < 6 ? 3u : k < 15 ? 2u : k < 28 ? 1u : 0u) << k;
}

TEST(AvcInit, RoundingOffsetLists) {
  const uint32_t addresses[15] = {0x124A23C, 0x124A234, 0x124A238, 0x128A320, 0x128A324, 0x128A328, 0x128A32C, 0x128A330,
                                  0x12AA5A4, 0x12AA5A8, 0x12AA5AC, 0x12AA5B0, 0x12AA5B4, 0x12AA5B8, 0x12AA5BC};
  struct Case {
    uint32_t mode;
    uint32_t iMid, iLast, pbMid, pbLast;
  } cases[] = {
      {1, 1024 | 1024 << 16, 1024 | 1024 << 16, 1024 | 1024 << 16, 1024 | 1024 << 16},
      {2, 682 | 682 << 16, 853 | 682 << 16, 342 | 342 << 16, 342 | 342 << 16},
      {3, 682 | 682 << 16, 853 | 682 << 16, 342 | 342 << 16, 819 | 342 << 16},
      {0, 682 | 682 << 16, 682 | 682 << 16, 342 | 342 << 16, 342 | 342 << 16},
  };
  for (const Case& c : cases) {
    InitRecord rec;
    Put32(rec.b(), kAvcRoundingMode, c.mode);
    HostMemory host;
    AvcCore core;
    ASSERT_EQ(RunInit(core, rec, &host), kOk);
    const RegWrite* i = core.RoundingRegs(true);
    const RegWrite* pb = core.RoundingRegs(false);
    for (uint32_t k = 0; k < 15; ++k) {
      EXPECT_EQ(i[k].offset, addresses[k]);
      EXPECT_EQ(pb[k].offset, addresses[k]);
      EXPECT_EQ(i[k].value, k == 0 ? 0 : k < 13 ? c.iMid : c.iLast) << c.mode << " " << k;
      EXPECT_EQ(pb[k].value, k == 0 ? 0 : k < 13 ? c.pbMid : c.pbLast) << c.mode << " " << k;
    }
    // Mode 7 fills the I list only.
    core.SetRoundingOffsetRegs(7, 1);
    for (uint32_t k = 1; k < 15; ++k) EXPECT_EQ(core.RoundingRegs(true)[k].value, 0x03550400u);
    EXPECT_EQ(core.RoundingRegs(false)[1].value, c.pbMid);
  }
}

TEST(AvcInit, ScalingListRegisters) {
  InitRecord rec;
  for (uint32_t k = 0; k < 16; ++k) rec.sps.ScalingList4x4[0][k] = uint16_t(k + 1);
  rec.sps.ScalingList4x4[3][0] = 16;
  rec.sps.ScalingList8x8[5][63] = 255;
  rec.sps.ScalingList4x4[1][1] = 300;  // the register keeps the weight's low eight bits
  rec.Build();
  HostMemory host;
  AvcCore core;
  ASSERT_EQ(RunInit(core, rec, &host), kOk);
  std::map<uint32_t, uint32_t> regs;
  for (uint32_t i = 0; i < kScalingRegs; ++i) regs[core.ScalingRegs()[i].offset] = core.ScalingRegs()[i].value;
  EXPECT_EQ(regs.size(), size_t(kScalingRegs));  // every position once
  // Scan entry 2 of list 0 (weight 3) is raster 4: row 1, column 0.
  EXPECT_EQ(regs[0x124A088 + 4 * 4], (3u | (65536u / 3) << 16) & 0x3FFF00FF);
  EXPECT_EQ(regs[0x128A0A0 + 4 * 4], regs[0x124A088 + 4 * 4]);
  EXPECT_EQ(regs[0x12AA0A4 + 4 * 1], 44u | (65536u / 300) << 16);
  EXPECT_EQ(regs[0x124A088 + 4 * 15], (16u | 4096u << 16));
  EXPECT_EQ(regs[0x128A0E0], 16u | 4096u << 16);  // list 3, entry 0
  EXPECT_EQ(regs[0x12AA4A4 + 4 * 63], (255u | (65536u / 255) << 16) & 0x3FFF00FF);  // list 5 (8x8), last
  EXPECT_EQ(regs[0x12AA0A4], 0u);  // weight 0
}

TEST(AvcInit, ModeDecisionTables) {
  InitRecord rec;
  rec.params.intraOff = 1;
  rec.Build();
  Put8(rec.b(), kAvcDisableSkipMode, 1);
  Put32(rec.b(), kAvcModeDecisionWord, 0x1ABC);
  Put32(rec.b(), kAvc8x8Mode, 0);
  Put32(rec.b(), kAvcModeRestriction, 5);
  HostMemory host;
  AvcCore core;
  ASSERT_EQ(RunInit(core, rec, &host), kOk);
  EXPECT_EQ(core.ModeTable(0, 3, 0), 0x01000001u);
  EXPECT_EQ(core.ModeTable(0, 3, 24), 0x01000000u);
  EXPECT_EQ(core.ModeTable(2, 17, 1), 0x01000000u);  // no inter P/B flag, row 17 outside the restriction
  // Restriction row 1 of the P table: MP[1] = 0x7.
  for (uint32_t j = 0; j < kModeWords; ++j) EXPECT_EQ(core.ModeTable(1, 1, j) & 1, j < 3 ? 1u : 0u) << j;
  // Row 2 of the B table: MB[2] = 0xC10E1F.
  for (uint32_t j = 0; j < kModeWords; ++j) EXPECT_EQ(core.ModeTable(2, 2, j) & 1, (0xC10E1Fu >> j) & 1) << j;
  EXPECT_EQ(core.ModeDecisionQp(30, 0), (0x01000001u & ~0xFFF0u) | 0xABCu << 4);
  EXPECT_EQ(core.ModeDecisionQp(30, 1), 1u | 256u << 16);
  EXPECT_EQ(core.IntraModes(true, 0), 0x01000000u);  // intra off: all three of the I record
  EXPECT_EQ(core.IntraModes(true, 1), 0x01000000u);
  EXPECT_EQ(core.IntraModes(false, 0), 0x01000001u);
  EXPECT_EQ(core.IntraModes(false, 1), 0x01000000u);  // 8x8 mode 0
  // Words 9 to 21 of every P row cleared, word 1 of the P and B rows by the
  // no-inter flag, the rest of the row kept; the restriction reaches row 16
  // (MP 0x1C001FF, MB all ones: word 1 back on) and leaves row 17 as the
  // first step made it.
  InitRecord plain;
  plain.Build();
  Put8(plain.b(), kAvcDisableSkipMode, 1);
  Put32(plain.b(), kAvcModeRestriction, 16);
  Put32(plain.b(), kAvc8x8Mode, 1);
  AvcCore restricted;
  ASSERT_EQ(RunInit(restricted, plain, &host), kOk);
  EXPECT_TRUE(restricted.Params().modeRestriction);
  for (uint32_t j = 0; j < kModeWords; ++j) {
    EXPECT_EQ(restricted.ModeTable(1, 17, j), j == 1 || (j >= 9 && j <= 21) ? 0x01000000u : 0x01000001u) << j;
    EXPECT_EQ(restricted.ModeTable(2, 17, j), j == 1 ? 0x01000000u : 0x01000001u) << j;
    EXPECT_EQ(restricted.ModeTable(1, 16, j) & 1, (0x1C001FFu >> j) & 1) << j;
    EXPECT_EQ(restricted.ModeTable(2, 16, j) & 1, 1u) << j;
  }
  // 8x8 mode 1: the 4x4 and 16x16 enables of both records go, 8x8 stays.
  for (bool intra : {true, false}) {
    EXPECT_EQ(restricted.IntraModes(intra, 0), 0x01000000u);
    EXPECT_EQ(restricted.IntraModes(intra, 1), 0x01000001u);
    EXPECT_EQ(restricted.IntraModes(intra, 2), 0x01000000u);
  }
  // The restriction value: 1 to 16 set it.
  for (uint32_t value : {0u, 1u, 16u, 17u}) {
    InitRecord r;
    r.Build();
    Put32(r.b(), kAvcModeRestriction, value);
    AvcCore c;
    ASSERT_EQ(RunInit(c, r, &host), kOk);
    EXPECT_EQ(c.Params().modeRestriction, value >= 1 && value <= 16) << value;
  }
}

TEST(AvcInit, FrameTypesLeftToTheEncoderFollowTheIdrPeriod) {
  InitRecord rec;
  rec.params.idrPeriod = 4;
  rec.Build();
  HostMemory host;
  AvcCore core;
  ASSERT_EQ(RunInit(core, rec, &host), kOk);
  std::string types;
  for (uint32_t n = 0; n < 6; ++n) types += std::to_string(core.DecideFrameType(n)) + " ";
  EXPECT_EQ(types, "3 1 1 1 3 1 ");
}

// The feature bits (0x0020) are kept as given, but of flags 4 and 5 the
// first wins: both set keep 4 alone.
TEST(AvcInit, FeatureFlagFourWinsOverFive) {
  const uint32_t cases[][2] = {{0x30, 0x10}, {0x20, 0x20}, {0x10, 0x10}, {0x2D, 0x2D},
                               {0xFFFFFFFF, 0xFFFFFFDF}, {0x08000031, 0x08000011}};
  for (const auto& k : cases) {
    InitRecord rec;
    rec.Build();
    Put32(rec.b(), 0x0020, k[0]);
    HostMemory host;
    AvcCore core;
    ASSERT_EQ(RunInit(core, rec, &host), kOk) << std::hex << k[0];
    EXPECT_EQ(core.FeatureBits(), k[1]) << std::hex << k[0];
  }
}

// The rate at 0x2C0C is also the frame-type decider's refresh rate, next
// to its key interval in time (0x2C00), the IDR period twice, the B frames
// (0x0030) and low-delay B (0x0038), key frames IDR. The H.264 decider
// types without groups (mode 0), where no refresh P comes: with time
// stamps (90 kHz, 30 frames a second) a rate of 10 types the frames as 0
// does.
TEST(AvcInit, TheDeciderTakesTheRateAt0x2C0CAsItsRefreshRate) {
  std::string first;
  for (uint32_t rate : {10u, 0u, 0xCDCDCDCDu}) {
    SCOPED_TRACE(rate);
    InitRecord rec;
    rec.params.idrPeriod = 5;
    rec.Build();
    Put32(rec.b(), 0x2C0C, rate);
    Put32(rec.b(), 0x2C00, 20000);
    Put32(rec.b(), 0x0030, 1);
    Put32(rec.b(), 0x0038, 1);
    HostMemory host;
    AvcCore core;
    ASSERT_EQ(RunInit(core, rec, &host), kOk);
    const davev_rc::sCFrameTypeInitParams& ft = core.FrameTyping().Params();
    EXPECT_EQ(ft.refreshRate, rate);
    EXPECT_EQ(ft.keyIntervalTime, 20000u);
    EXPECT_EQ(ft.keyInterval, 5u);
    EXPECT_EQ(ft.keyIntervalCopy, 5u);
    EXPECT_EQ(ft.bFrames, 1u);
    EXPECT_EQ(ft.lowDelayB, 1u);
    EXPECT_EQ(ft.keyIsIdr, 1u);
    EXPECT_EQ(ft.grouping, 0u);
    std::string types;
    for (uint32_t n = 0; n < 8; ++n) {
      uint8_t info[0x20] = {};
      Put32(info, 0, n);
      Put32(info, 4, 5);
      const uint64_t pts = 3000ull * n;
      std::memcpy(info + 8, &pts, 8);
      Put32(info, 0x18, 90000);
      uint32_t gop = 0, flag = 7, type = 0;
      uint16_t a = 0, b = 0;
      core.QueryFrameType(info, nullptr, &gop, &a, &b, &flag);
      std::memcpy(&type, info + 4, 4);
      types += std::to_string(type) + std::to_string(flag) + " ";
    }
    if (first.empty()) first = types;
    EXPECT_EQ(types, first);
  }
}

namespace {

std::string gInitLog;
int CaptureInitLog(char const* format, va_list args) {
  char line[512];
  const int n = std::vsnprintf(line, sizeof line, format, args);
  gInitLog += line;
  return n;
}
size_t Lines(const std::string& log, const std::string& prefix) {
  size_t n = 0;
  for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
    if (at == 0 || log[at - 1] == '\n') ++n;
  return n;
}

}  // namespace

// An initialisation in the log: the defaults once (their two lines at
// every call), its own entry and exit, the rate control's line and the
// intra modes switched off; a missing record says so and is refused.
TEST(AvcInit, AnInitialisationLogsItsSteps) {
  AvcCore core;
  core.SetLog(CaptureInitLog);
  InitRecord rec;
  rec.params.intraOff = 1;
  rec.Build();
  HostMemory host;
  gInitLog.clear();
  ASSERT_EQ(RunInit(core, rec, &host), kOk);
  EXPECT_EQ(gInitLog.find("+ CAVCommonController::SetDefaultParameters\n- CAVCommonController::SetDefaultParameters\n"
                          " + CAVCController::InitAvcEncodingParameters\n"),
            0u)
      << gInitLog;
  const std::string end = "Disabling Intra Modes!!!!!!!!!!!!!\n - CAVCController::InitEncodingParameters\n";
  EXPECT_EQ(gInitLog.rfind(end), gInitLog.size() - end.size()) << gInitLog;
  // Rate control (flag 2, the fixed QPs): the fixed P QP, no look-ahead,
  // no static areas.
  EXPECT_NE(gInitLog.find("laDebug: cqp 26 lookaheadDepth 0 enableStaticAreasLowQP 0\n"), std::string::npos) << gInitLog;
  EXPECT_EQ(gInitLog.find("flatAreaDebug"), std::string::npos);
  // Intra modes on: no such line; rate control off: no rate-control line.
  rec.params.intraOff = 0;
  rec.params.rateControlMode = 0;
  rec.Build();
  gInitLog.clear();
  ASSERT_EQ(RunInit(core, rec, &host), kOk);
  EXPECT_EQ(gInitLog, "+ CAVCommonController::SetDefaultParameters\n- CAVCommonController::SetDefaultParameters\n"
                      " + CAVCController::InitAvcEncodingParameters\n - CAVCController::InitEncodingParameters\n");
  gInitLog.clear();
  EXPECT_EQ(core.InitEncodingParameters(nullptr, 0, 7, 0, 1, 0, &host), kBadParameter);
  EXPECT_EQ(gInitLog, "+ CAVCommonController::SetDefaultParameters\n- CAVCommonController::SetDefaultParameters\n"
                      " + CAVCController::InitAvcEncodingParameters\nNULL video context!!!\n");
}

// The initialisation's dump, a section per verbose bit, with the values
// the initialisation took.
TEST(AvcInit, TheDumpPrintsTheSectionsTheVerboseMaskAsksFor) {
  AvcCore core;
  InitRecord rec;
  rec.pps.chroma_qp_index_offset = -3;
  rec.pps.second_chroma_qp_index_offset = 5;
  rec.Build();
  Put32(rec.b(), 0x0214 + 4 * 2, 0x12345678);  // coded buffer 2
  Put32(rec.b(), 0x0228 + 4 * 4, 0x9000);      // size of coded buffer 4
  Put32(rec.b(), 0x003C + 8 * 15, 0xABCD0000);  // reconstruction 15 of set 0
  Put32(rec.b(), 0x00C4 + 8 * 3, 0x00C40003);   // reconstruction 3 of set 1
  Put32(rec.b(), 0x2AC8 + 4 * 5, 0x2AC80005);   // entropy buffer 2 of context 1
  Put32(rec.b(), 0x2ABC, 0x11110000);
  Put32(rec.b(), 0x2AC0, 0x22220000);
  Put32(rec.b(), 0x2AC4, 0x33330000);
  Put16(rec.b(), 0x2B18, 2);  // search range
  Put16(rec.b(), 0x2B28, 1);  // skip mode
  Put16(rec.b(), 0x2B2C, 2);  // coefficient cancellation
  HostMemory host;
  struct Case {
    uint32_t verbose;
    size_t init, buffers, sps;  // lines of each section
  } cases[] = {{0, 0, 0, 0}, {0x10, 1, 0, 0}, {0x08, 0, 1, 0}, {0x02, 0, 0, 1}, {0x1A, 1, 1, 1}, {0x80, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verbose);
    Put32(rec.b(), 0x2B10, c.verbose);
    ASSERT_EQ(RunInit(core, rec, &host), kOk);
    core.SetLog(CaptureInitLog);
    gInitLog.clear();
    core.DebugInit();
    core.SetLog(nullptr);
    EXPECT_EQ(Lines(gInitLog, "----KODO_VERBOSE_INIT_PARAMS----\n"), c.init);
    EXPECT_EQ(Lines(gInitLog, "----KODO_VERBOSE_BUFFERS----\n"), c.buffers);
    EXPECT_EQ(Lines(gInitLog, "----KODO_VERBOSE_SPS_PPS----\n"), c.sps);
    if (c.init) {
      EXPECT_NE(gInitLog.find("----KODO_VERBOSE_INIT_PARAMS----\nwidth: 64\nheight: 48\nnumber of slices: 0\n"
                              "rate control flag: 2(0: KODO_RC_OFF, 1: KODO_RC_ON, 2: KODO_RC_FIXQP)\n"
                              "skip mode: 1 (0: normal, 1: natural skip, 2: adaptive)\n"
                              "DCT coefficient cancellation mode: 2 (0: normal, 1: natural skip, 2: adaptive)\n"
                              "search range: 2(0 : +/-192H by +/-96V, 1 : +/-128H by +/-64V, 2 : +/-64H by +/-32V)\n"
                              "Disable all intra modes in intra slices: 0(i.e., code macro-blocks in I slices as "
                              "I_PCM).\n\n"),
                std::string::npos)
          << gInitLog;
    }
    if (c.buffers) {
      for (const char* line :
           {"p_apsCoded[2]:12345678\n", "p_apsCodedSize[4]:00009000\n", "p_apsReconPictures[0][15][0]:abcd0000\n",
            "p_apsReconPictures[1][3][0]:00c40003\n", "p_apsCavlc[2][1]:2ac80005\n",
            "p_apsSrcNbrInfo:11110000\np_apsSrcNbrPixels:22220000\np_apsSrcNbrData:33330000\n\n"})
        EXPECT_NE(gInitLog.find(line), std::string::npos) << line << gInitLog;
      EXPECT_EQ(Lines(gInitLog, "p_apsCoded["), 5u);
      EXPECT_EQ(Lines(gInitLog, "p_apscoded_dataHeader["), 5u);
      EXPECT_EQ(Lines(gInitLog, "p_apsReconPictures["), 32u);
      EXPECT_EQ(Lines(gInitLog, "p_apsCavlc["), 8u);
    }
    if (c.sps) {
      char line[96];
      std::snprintf(line, sizeof line, "----SPS----\nSPS header length:%u\nSPSparams.profile_idc 77\n",
                    core.Sps().headerBits);
      EXPECT_NE(gInitLog.find(line), std::string::npos) << gInitLog;
      std::snprintf(line, sizeof line, "----PPS----\nPPS header length:%u\nPPSParams.pic_parameter_set_id 0\n",
                    core.Pps().headerBits);
      EXPECT_NE(gInitLog.find(line), std::string::npos) << gInitLog;
      for (const char* l : {"SPSparams.pic_width_in_mbs_minus1 3\n", "SPSparams.pic_height_in_map_units_minus1 2\n",
                            "SPSparams.seq_scaling_list_present_flag[11] 0\n", "SPSparams.scaling_matrix 0\n",
                            "\n----VUI----\nSPSparams.VUI.aspect_ratio_info_present_flag ",
                            "\n----CropParams----\nCropParams.frame_cropping_flag ",
                            "PPSParams.chroma_qp_index_offset[0] -3\n", "PPSParams.chroma_qp_index_offset[7] 0\n",
                            "PPSParams.second_chroma_qp_index_offset[0] 5\n"})
        EXPECT_NE(gInitLog.find(l), std::string::npos) << l << gInitLog;
      EXPECT_EQ(Lines(gInitLog, "PPSParams.chroma_qp_index_offset["), 8u);
      EXPECT_EQ(Lines(gInitLog, "PPSParams.second_chroma_qp_index_offset["), 8u);
    }
  }
}

// The picture-level register images the pipe writes at every frame, worked
// out by hand for each field of the records: SPS.all (chroma format, 1 for
// monochrome; the bypass, direct 8x8, Main and other-profile bits; bit 6
// monochrome), PPS.all (the two chroma offsets' five bits, the intra,
// 8x8-transform, weighted and bi-predicted flags) and PicSizeInMbs.all; the
// skip mode's luma and chroma bits.
TEST(AvcInit, RegisterImagesOfThePictureFollowTheRecords) {
  struct Case {
    const char* what;
    uint32_t width, profile, chroma;
    uint8_t bypass, direct8x8, constrained, transform8x8, weighted;
    uint32_t bipred;
    int32_t offset, second;
    uint16_t skipMode;
    uint32_t sps, pps, lumaSkip, chromaSkip;
  } cases[] = {
      {"Main 4:2:0", 64, 77, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x19, 0, 0, 0},
      {"Baseline", 64, 66, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0, 1, 0},
      {"High 4:2:2 with bypass", 64, 122, 2, 1, 1, 1, 1, 1, 1, -3, 5, 2, 0x2E, 0x17051D, 0, 1},
      {"High monochrome", 64, 100, 0, 0, 0, 0, 0, 0, 0, 13, -16, 3, 0x61, 0x100D, 1, 1},
      {"4:4:4, 4,112 pixels wide", 4112, 244, 3, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0x2B, 0x40000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InitRecord rec(c.width, 48);
    rec.sps.profile_idc = c.profile;
    rec.sps.chroma_format_idc = c.chroma;
    rec.sps.qpprime_y_zero_transform_bypass_flag = c.bypass;
    rec.sps.direct_8x8_inference_flag = c.direct8x8;
    rec.pps.constrained_intra_pred_flag = c.constrained;
    rec.pps.transform_8x8_mode_flag = c.transform8x8;
    rec.pps.weighted_pred_flag = c.weighted;
    rec.pps.weighted_bipred_idc = c.bipred;
    rec.pps.chroma_qp_index_offset = c.offset;
    rec.pps.second_chroma_qp_index_offset = c.second;
    rec.Build();
    Put16(rec.b(), kAvcSkipMode, c.skipMode);
    HostMemory host;
    AvcCore core;
    ASSERT_EQ(RunInit(core, rec, &host), kOk);
    for (uint32_t ctx = 0; ctx < 2; ++ctx) {
      EXPECT_EQ(core.Params().spsAll[ctx], c.sps);
      EXPECT_EQ(core.Params().ppsAll[ctx], c.pps);
      EXPECT_EQ(core.Params().picSizeAll[ctx], c.width / 16 | 3u << 16);
    }
    EXPECT_EQ(core.Params().lumaSkip, c.lumaSkip);
    EXPECT_EQ(core.Params().chromaSkip, c.chromaSkip);
  }
}
