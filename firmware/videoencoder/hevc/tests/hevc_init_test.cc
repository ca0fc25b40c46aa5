// The HEVC initialisation: the host's records copied, the VPS, SPS and PPSs
// written into the host's header buffer, and the initialisations refused
// with nothing written to the host.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "capture.h"
#include "host_buffer.h"
#include "hevc_stream.h"
#include "videoencoder/hevc_init.h"
#include "videoencoder/host_protocol.h"

using namespace davev;
using namespace davev_hevc;
using davev_hevc_test::Records;

namespace {

// The host's memory: the header buffer at its start, then the
// reconstructions and the entropy buffers.
constexpr uint32_t kHeaderAt = 0x5000000, kHostBytes = 0x40000;
constexpr uint32_t kReconAt = kHeaderAt + 0x10000, kReconStep = 0x8000;
constexpr uint32_t kEntropyAt = kHeaderAt + 0x38000, kEntropyStep = 0x1000;

struct HostMemory : davev_common_test::HostBuffer {
  HostMemory() : HostBuffer(kHeaderAt, kHostBytes, 0xEE) {}
};

// Host memory that holds the buffers of any picture size (only the header
// buffer is written).
struct LargeHostMemory : HostMemory {
  bool Shared(uint32_t, uint64_t) override { return true; }
};

// An HEVC initialisation command of the contract's records at 128x96, rate
// control with fixed QPs, the firmware writing the headers.
struct InitRecord {
  Records r{128, 96};
  std::vector<uint8_t> bytes;
  uint32_t ppsIds = 1;
  InitRecord() {
    r.sps->bFWCreatesHeader = r.pps->bFWCreatesHeader = 1;
    r.rps->num_short_term_ref_pic_sets = 1;
    r.Set(0, {-1}, {});
    Build();
  }
  void Build() {
    bytes.assign(kInitHevcPriority + 4, 0);
    Put32(bytes.data(), kInitWidth, 128);
    Put32(bytes.data(), kInitHeight, 96);
    Put32(bytes.data(), kInitRateControlMode, 2);
    Put32(bytes.data(), kInitIdrPeriod, 4);
    Put32(bytes.data(), kAvcFixedQpI, 30);
    Put32(bytes.data(), kAvcFixedQpP, 32);
    Put32(bytes.data(), kAvcFixedQpB, 34);
    Put32(bytes.data(), kHevcMaxNumRefFrames, 2);
    Put32(bytes.data(), kHevcInputBitDepth, 8);
    Put32(bytes.data(), kAvcHeaderBuffer, kHeaderAt);
    Put32(bytes.data(), kAvcHeaderBufferSize, 4096);
    Put32(bytes.data(), kHevcPpsIdCount, ppsIds);
    for (uint32_t i = 0; i < kMaxPpsIds; ++i) Put32(bytes.data(), kHevcPpsIds + 4 * i, i);
    for (uint32_t k = 0; k < 5; ++k) {
      Put32(bytes.data(), kAvcReconSet0 + 8 * k, kReconAt + kReconStep * k);
      Put32(bytes.data(), kAvcReconSet1 + 8 * k, 0x7000000 + 0x10000 * k);
    }
    for (uint32_t k = 0; k < 8; ++k) {
      Put32(bytes.data(), kAvcCavlc + 4 * k, kEntropyAt + kEntropyStep * k);
      Put32(bytes.data(), kAvcCavlcSize + 4 * k, kEntropyStep);
    }
    std::memcpy(bytes.data() + kHevcVpsRecord, r.vps.get(), sizeof *r.vps);
    std::memcpy(bytes.data() + kHevcSpsRecord, r.sps.get(), sizeof *r.sps);
    std::memcpy(bytes.data() + kHevcPpsRecord, r.pps.get(), sizeof *r.pps);
    std::memcpy(bytes.data() + kHevcRpsRecord, r.rps.get(), sizeof *r.rps);
  }
};

// The SPS record's picture size, in place in the built record.
void SetPictureSize(InitRecord* r, uint32_t width, uint32_t height) {
  HEVC_SEQUENCE_HEADER_PARAMS s;
  std::memcpy(&s, r->bytes.data() + kHevcSpsRecord, sizeof s);
  s.pic_width_in_luma_samples = width, s.pic_height_in_luma_samples = height;
  std::memcpy(r->bytes.data() + kHevcSpsRecord, &s, sizeof s);
}

uint32_t RunInit(HevcCore& core, InitRecord& rec, HostMemory* host) {
  return core.InitEncodingParameters(rec.bytes.data(), uint32_t(rec.bytes.size()), 7, 0, 1, 0x00020005u, host);
}

}  // namespace

TEST(HevcInit, WritesVpsSpsAndPpsIntoTheHeaderBuffer) {
  InitRecord rec;
  HostMemory host;
  HevcCore core;
  ASSERT_EQ(RunInit(core, rec, &host), kOk);
  const uint32_t v = core.Vps().headerBits / 8, s = core.Sps().headerBits / 8, p = core.Pps().headerBits / 8;
  ASSERT_GT(v, 6u);
  const uint8_t vps[] = {0, 0, 0, 1, 0x40, 0x01};
  EXPECT_EQ(std::memcmp(host.bytes.data(), vps, 6), 0);
  EXPECT_EQ(std::memcmp(host.bytes.data(), core.Vps().header, v), 0);
  EXPECT_EQ(host.bytes[v + 4], 0x42);
  EXPECT_EQ(host.bytes[v + s + 4], 0x44);
  EXPECT_EQ(host.bytes[v + s + p], 0xEE);  // nothing past the PPS
  EXPECT_EQ(core.Params().headerBits, 8 * (v + s + p));
  EXPECT_EQ(core.Params().widthCtbs, 4u);
  EXPECT_EQ(core.Params().heightCtbs, 3u);
  EXPECT_EQ(core.Params().maxPicOrderCntLsb, 256u);
  EXPECT_EQ(core.Params().sequenceWord, 1u | 1u << 17 | 0x1C80u);
  EXPECT_EQ(core.Params().pixelFormat, 20u);
  EXPECT_TRUE(core.RateControlReady());
  ASSERT_NE(core.Dpb(), nullptr);
  EXPECT_EQ(core.Dpb()->Context().num_ref_frame, 2u);
  EXPECT_EQ(core.Rps().sets[0].DeltaPocS0[0], -1);  // derived here, not taken from the host
  // Frames left to the encoder: IDR period 4, no B frames.
  EXPECT_TRUE(core.Ready());
  const uint32_t types[] = {3, 1, 1, 1, 3, 1};
  for (uint32_t n = 0; n < 6; ++n) EXPECT_EQ(core.DecideFrameType(n), types[n]) << n;
  // The defaults are set once: a second initialisation keeps them and
  // writes the headers again.
  EXPECT_TRUE(core.DefaultsSet());
  ASSERT_EQ(RunInit(core, rec, &host), kOk);
  EXPECT_EQ(host.copies, 2u);
}

TEST(HevcInit, FurtherPpsIdsCarryTheBuiltInScalingLists) {
  InitRecord rec;
  rec.ppsIds = 3;
  rec.r.sps->scaling_list_enabled_flag = 1;
  rec.Build();
  HostMemory host;
  HevcCore core;
  ASSERT_EQ(RunInit(core, rec, &host), kOk);
  const HEVC_PICTURE_HEADER_PARAMS& pps = core.Pps();
  // Three NAL units in the PPS area: the first short, two with lists.
  uint32_t units = 0;
  const uint32_t bytes = pps.headerBits / 8;
  for (uint32_t i = 0; i + 4 < bytes; ++i)
    if (pps.header[i] == 0 && pps.header[i + 1] == 0 && pps.header[i + 2] == 0 && pps.header[i + 3] == 1) ++units;
  EXPECT_EQ(units, 3u);
  EXPECT_GT(bytes, 600u);
  EXPECT_EQ(pps.pps_pic_parameter_set_id, 0u);  // the record stays the first PPS's
  // The lists: 4x4 intra starts 16 - 8 = 8, then 0, 0, 3; 8x8 from the DC 16.
  EXPECT_EQ(pps.scaling.scaling_list_delta_coef[0][0][0], 8);
  EXPECT_EQ(pps.scaling.scaling_list_delta_coef[0][0][3], 3);
  EXPECT_EQ(pps.scaling.scaling_list_delta_coef[2][0][0], 0);
  EXPECT_EQ(pps.scaling.scaling_list_dc_coef_minus8[1][3], 8);
  EXPECT_EQ(pps.scaling.scaling_list_delta_coef[3][5][0], 0);  // sizeId 3 has matrices 0 and 3 only
  EXPECT_TRUE(davev_syntax::ScalingListsValid(pps.scaling));
}

// The initialisation's lines: its frame, the static-area, QP-modulation,
// flat-area and crop lines, and a line for each PPS with scaling lists.
TEST(HevcInit, TheInitialisationLogsItsSettings) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  InitRecord rec;
  rec.ppsIds = 3;
  rec.r.sps->scaling_list_enabled_flag = 1;
  rec.Build();
  HostMemory host;
  HevcCore core;
  ASSERT_EQ(RunInit(core, rec, &host), kOk);
  const std::string log = yomble::testing::Captured();
  for (const char* line : {" + CHEVCController::InitEncodingParameters\n", "staticAreaDebug: eStaticAreasLowQpSel=0 \n",
                           "staticAreaDebug: bFlatAreaLowQpEn=0 bPerceptualQualityOptimization=0 bExtremeLumaQPModEn=0\n",
                           "qpModDebug: vQPMod ", "flatAreaDebug: enable_qp_mod ",
                           "clipCropDebug: spsWidthHeight 128,96 spsCropRightBottom 0,0 validMBWidthHeight 8,6 "
                           "originalMBWidthHeight 8,6\n",
                           " - CHEVCController::InitEncodingParameters\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  size_t n = 0;
  for (size_t at = log.find("pps 2 header_len bits = "); at != std::string::npos;
       at = log.find("pps 2 header_len bits = ", at + 1))
    ++n;
  EXPECT_EQ(n, 2u);
  yomble::testing::Clear();
}

TEST(HevcInit, HeaderBufferOneByteShortCopiesNothing) {
  InitRecord rec;
  HostMemory host;
  HevcCore probe;
  ASSERT_EQ(RunInit(probe, rec, &host), kOk);
  const uint32_t need = probe.Params().headerBits / 8;
  HostMemory fresh;
  Put32(rec.bytes.data(), kAvcHeaderBufferSize, need - 1);
  HevcCore core;
  EXPECT_EQ(RunInit(core, rec, &fresh), kHeaderBufferSmall);
  EXPECT_EQ(fresh.copies, 0u);
  Put32(rec.bytes.data(), kAvcHeaderBufferSize, need);
  EXPECT_EQ(RunInit(core, rec, &fresh), kOk);
  EXPECT_EQ(fresh.copies, 1u);
}

TEST(HevcInit, CropWindowAndPictureSizes) {
  InitRecord rec;
  rec.r.sps->conformance_window_flag = 1;
  rec.r.sps->conf_win_offset[1] = 4;  // 8 luma samples on the right
  rec.Build();
  HostMemory host;
  HevcCore core;
  ASSERT_EQ(RunInit(core, rec, &host), kOk);
  EXPECT_EQ(core.Params().cropFlags & 1, 1);
  EXPECT_EQ(core.Params().cropPresent, 1);
  EXPECT_EQ(core.Params().validWidth8, 15u);  // 120 samples
  EXPECT_EQ(core.Params().validWidthMbs, 7u);
}

TEST(HevcInit, RefusedInitialisationsWriteNothingToTheHost) {
  struct Case {
    const char* what;
    std::function<void(InitRecord*)> patch;
    uint32_t status = kBadParameter;
  };
  const Case cases[] = {
      {"rate-control flag 3", [](InitRecord* r) { Put32(r->bytes.data(), kInitRateControlMode, 3); }},
      {"fixed QP 52", [](InitRecord* r) { Put32(r->bytes.data(), kAvcFixedQpP, 52); }},
      {"ten PPS ids", [](InitRecord* r) { Put32(r->bytes.data(), kHevcPpsIdCount, 10); }},
      {"four PPS ids overflow the PPS area", [](InitRecord* r) {
         r->r.sps->scaling_list_enabled_flag = 1;
         r->ppsIds = 4;
         r->Build();
       }},
      {"PPS scaling lists without the SPS's permission", [](InitRecord* r) { Put32(r->bytes.data(), kHevcPpsIdCount, 2); }},
      {"SPS and PPS disagree on who writes the headers", [](InitRecord* r) {
         r->r.pps->bFWCreatesHeader = 0;
         r->Build();
       }},
      {"VPS HRD parameters", [](InitRecord* r) {
         r->r.vps->vps_timing_info_present_flag = 1, r->r.vps->vps_num_hrd_parameters = 1;
         r->Build();
       }},
      {"SPS overscan", [](InitRecord* r) {
         r->r.sps->vui_parameters_present_flag = 1, r->r.sps->overscan_info_present_flag = 1;
         r->Build();
       }},
      {"SPS extension", [](InitRecord* r) {
         r->r.sps->sps_extension_present_flag = 1;
         r->Build();
       }},
      {"PPS multi-layer extension", [](InitRecord* r) {
         r->r.pps->pps_extension_present_flag = 1, r->r.pps->pps_multilayer_extension_flag = 1;
         r->Build();
       }},
      {"a CTB of 64", [](InitRecord* r) {
         r->r.sps->log2_diff_max_min_luma_coding_block_size = 3;
         r->Build();
       }},
      {"intra transform depth 1", [](InitRecord* r) {
         r->r.sps->max_transform_hierarchy_depth_intra = 1;
         r->Build();
       }},
      {"tiles", [](InitRecord* r) {
         r->r.pps->tiles_enabled_flag = 1;
         r->Build();
       }},
      {"several CTU rows without wavefronts", [](InitRecord* r) {
         r->r.pps->entropy_coding_sync_enabled_flag = 0;
         r->Build();
       }},
      {"65 short-term sets", [](InitRecord* r) {
         r->r.rps->num_short_term_ref_pic_sets = 65;
         r->Build();
       }},
      {"a set of 17 pictures", [](InitRecord* r) {
         r->r.rps->sets[0].num_negative_pics = 17;
         r->Build();
       }},
      {"host-written SPS beyond its area", [](InitRecord* r) {
         r->r.sps->bFWCreatesHeader = r->r.pps->bFWCreatesHeader = 0;
         r->r.sps->headerBits = 8 * 513;
         r->Build();
       }},
      {"host-written PPSs beyond their area", [](InitRecord* r) {
         r->r.sps->bFWCreatesHeader = r->r.pps->bFWCreatesHeader = 0;
         r->r.pps->headerBits = 8 * 1025;
         r->Build();
       }},
      {"static areas without QP modulation", [](InitRecord* r) { Put32(r->bytes.data(), kAvcStaticSel, 1); }},
      {"static-area map of 4096x2176", [](InitRecord* r) {
         Put32(r->bytes.data(), kAvcStaticSel, 1);
         r->bytes[kAvcQpModulation] = 1;
         SetPictureSize(r, 4096, 2176);
       }},
      {"static-area selection 4", [](InitRecord* r) {
         Put32(r->bytes.data(), kAvcStaticSel, 4);
         r->bytes[kAvcQpModulation] = 1;
       }},
      {"static-area selection 0xFFFFFFFF", [](InitRecord* r) {
         Put32(r->bytes.data(), kAvcStaticSel, 0xFFFFFFFF);
         r->bytes[kAvcQpModulation] = 1;
       }},
      {"flat areas with fixed QPs", [](InitRecord* r) { r->bytes[kAvcFlatArea] = 1; }},
      {"five references", [](InitRecord* r) { Put32(r->bytes.data(), kHevcMaxNumRefFrames, 5); }},
      {"header buffer outside the host's memory", [](InitRecord* r) {
         Put32(r->bytes.data(), kAvcHeaderBuffer, 0x100);
       }},
      {"picture width 0", [](InitRecord* r) { SetPictureSize(r, 0, 96); }},
      // No legal SPS: a size of whole minimum coding blocks (8) only.
      {"picture width 100", [](InitRecord* r) { SetPictureSize(r, 100, 96); }},
      {"picture height 92", [](InitRecord* r) { SetPictureSize(r, 128, 92); }},
      {"header buffer size 0", [](InitRecord* r) { Put32(r->bytes.data(), kAvcHeaderBufferSize, 0); },
       kHeaderBufferSmall},
      // The buffers every frame would use, refused at the initialisation.
      {"header buffer past the end of the host's memory", [](InitRecord* r) {
         Put32(r->bytes.data(), kAvcHeaderBuffer, kHeaderAt + kHostBytes - 100);
       }},
      {"reconstruction outside the host's memory", [](InitRecord* r) {
         Put32(r->bytes.data(), kAvcReconSet0 + 8, 0x100);
       }},
      {"reconstruction past the end of the host's memory", [](InitRecord* r) {
         Put32(r->bytes.data(), kAvcReconSet0 + 16, kHeaderAt + kHostBytes - 18431);
       }},
      {"entropy buffer of 16 bytes", [](InitRecord* r) { Put32(r->bytes.data(), kAvcCavlcSize + 8, 16); }},
      {"entropy buffer of one byte less than 32 + the CTUs", [](InitRecord* r) {
         Put32(r->bytes.data(), kAvcCavlcSize, 32 + 4 * 3 - 1);
       }},
      {"entropy buffer outside the host's memory", [](InitRecord* r) { Put32(r->bytes.data(), kAvcCavlc, 0x100); }},
      {"second entropy buffer past the end of the host's memory", [](InitRecord* r) {
         Put32(r->bytes.data(), kAvcCavlc + 12, kHeaderAt + kHostBytes - kEntropyStep + 1);
       }},
      {"five B frames between two anchors", [](InitRecord* r) { Put32(r->bytes.data(), kHevcBFrames, 5); }},
  };
  for (const Case& c : cases) {
    InitRecord rec;
    c.patch(&rec);
    HostMemory host;
    HevcCore core;
    EXPECT_EQ(RunInit(core, rec, &host), c.status) << c.what;
    EXPECT_FALSE(core.Ready()) << c.what;
    EXPECT_EQ(host.copies, 0u) << c.what;
    EXPECT_EQ(host.bytes[0], 0xEE) << c.what;
  }
  // A record shorter than the command, or none.
  InitRecord rec;
  HostMemory host;
  HevcCore core;
  EXPECT_EQ(core.InitEncodingParameters(rec.bytes.data(), kInitHevcPriority, 7, 0, 1, 0, &host), kBadParameter);
  EXPECT_EQ(core.InitEncodingParameters(nullptr, 0, 7, 0, 1, 0, &host), kBadParameter);
  EXPECT_EQ(host.copies, 0u);
}

// Frames split over both pipe contexts: bands of 10, 20 or 30 CTU rows by
// the picture's height in macroblock rows (under 68, under 135, more), the
// context height twice that, every CTU row's band in the table; without the
// switch no bands. The flag maps go to half horizontal resolution above
// 1920 wide or from 1089 high.
TEST(HevcInit, ContextBandsSelectionFlagsAndFlagMapWidth) {
  struct Case {
    uint32_t w, h;
    uint8_t split;
    uint32_t rows, rowWords;
    uint8_t half;
  } cases[] = {{128, 96, 1, 10, 1, 0},   {128, 1056, 1, 10, 1, 0}, {128, 1088, 1, 20, 1, 0},
               {128, 2144, 1, 20, 1, 1}, {128, 2176, 1, 30, 1, 1}, {128, 2176, 0, 0, 1, 1},
               {1920, 96, 0, 0, 4, 0},   {1952, 96, 0, 0, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " split " + std::to_string(c.split));
    InitRecord in;
    in.r.sps->pic_width_in_luma_samples = c.w;
    in.r.sps->pic_height_in_luma_samples = c.h;
    in.Build();
    Put8(in.bytes.data(), kHevcContextSwitch, c.split);
    Put32(in.bytes.data(), kAvcFeatureBits, 0x08000025);
    Put32(in.bytes.data(), kAvcModeRestriction, 16);
    LargeHostMemory host;
    HevcCore core;
    ASSERT_EQ(core.InitEncodingParameters(in.bytes.data(), uint32_t(in.bytes.size()), 1, 0, 1, 0, &host), kOk);
    const HevcParams& p = core.Params();
    EXPECT_EQ(p.rowsPerContext, c.rows);
    EXPECT_EQ(p.contextHeightMbs, 2 * c.rows);
    EXPECT_EQ(p.staticRowWords, c.rowWords);
    EXPECT_EQ(p.staticHalf, c.half);
    if (c.rows) {
      EXPECT_EQ(p.contextOfRow[c.rows - 1], 0u);
      EXPECT_EQ(p.contextOfRow[c.rows], 1u);
      EXPECT_EQ(p.contextOfRow[255], 255 / c.rows);
    }
    EXPECT_EQ(p.statsSel[0] + 2 * p.statsSel[1] + 4 * p.statsSel[2] + 32 * p.statsSel[5], 37);
    EXPECT_EQ(p.statsSel27, 1u);
    EXPECT_EQ(p.modeRestriction, 1u);
  }
  // A maximum of 17 motion vectors restricts nothing.
  InitRecord in;
  Put32(in.bytes.data(), kAvcModeRestriction, 17);
  HostMemory host;
  HevcCore core;
  ASSERT_EQ(core.InitEncodingParameters(in.bytes.data(), uint32_t(in.bytes.size()), 1, 0, 1, 0, &host), kOk);
  EXPECT_EQ(core.Params().modeRestriction, 0u);
}

// The initialisation's dump: bit 0x10 the host's settings as "name: value",
// bit 0x02 the SPS and PPS fields under their syntax names (arrays with an
// index); neither without its bit; no record, one line. A frame's dump: bit
// 0x04 the slice-header parameters, bit 0x200 the short-term sets of the
// SPS's table (syntax and derived fields) and the long-term part.
TEST(HevcInit, TheInitialisationsDumpFollowsItsVerboseBits) {
  yomble::testing::CaptureLogger();
  struct Case {
    uint32_t verbose;
    bool settings, sets, slice = false, rps = false;
  } cases[] = {{0x12, true, true},         {0x10, true, false},         {0x02, false, true},
               {0x04, false, false, true}, {0x200, false, false, false, true}, {0x206, false, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verbose);
    InitRecord in;
    Put32(in.bytes.data(), kAvcVerbose, c.verbose);
    HostMemory host;
    HevcCore core;
    ASSERT_EQ(core.InitEncodingParameters(in.bytes.data(), uint32_t(in.bytes.size()), 1, 0, 1, 0, &host), kOk);
    yomble::testing::Clear();
    core.DebugInit(in.bytes.data(), uint32_t(in.bytes.size()));
    const std::string& log = yomble::testing::Captured();
    EXPECT_EQ(log.find("----KODO_VERBOSE_INIT_PARAMS----\n") != std::string::npos, c.settings);
    EXPECT_EQ(log.find("\nui32RCFlag: 2\n") != std::string::npos, c.settings);
    EXPECT_EQ(log.find("\nwidth: 128\n") != std::string::npos, c.settings);
    EXPECT_EQ(log.find("----KODO_VERBOSE_SPS_PPS----\n") != std::string::npos, c.sets);
    EXPECT_EQ(log.find("SPSparams.chroma_format_idc 1\n") != std::string::npos, c.sets);
    EXPECT_EQ(log.find("SPSparams.pic_height_in_luma_samples 96\n") != std::string::npos, c.sets);
    EXPECT_EQ(log.find("SPSparams.sps_max_dec_pic_buffering_minus1[0] ") != std::string::npos, c.sets);
    EXPECT_EQ(log.find("PPSParams.entropy_coding_sync_enabled_flag 1\n") != std::string::npos, c.sets);
    yomble::testing::Clear();
    core.DebugEncode(0);
    const std::string& frame = yomble::testing::Captured();
    EXPECT_EQ(frame.find("----KODO_VERBOSE_SLICE----\n") != std::string::npos, c.slice);
    EXPECT_EQ(frame.find("SHParams.slice_qp_delta 0\n") != std::string::npos, c.slice);
    EXPECT_EQ(frame.find("SHParams.list_entry_l1[14] 0\n") != std::string::npos, c.slice);
    EXPECT_EQ(frame.find("----KODO_VERBOSE_RPS----\n") != std::string::npos, c.rps);
    EXPECT_EQ(frame.find("RPSParams.num_short_term_ref_pic_sets 1\n") != std::string::npos, c.rps);
    // The one set names the picture before: syntax and derived fields.
    EXPECT_EQ(frame.find("RPSParams.st_rps[0].num_negative_pics 1\n") != std::string::npos, c.rps);
    EXPECT_EQ(frame.find("RPSParams.st_rps[0].DeltaPocS0[0] -1\n") != std::string::npos, c.rps);
    EXPECT_EQ(frame.find("RPSParams.st_rps[1]") != std::string::npos, false);
    EXPECT_EQ(frame.find("RPSParams.used_by_curr_pic_lt_sps_flag[15] 0\n") != std::string::npos, c.rps);
  }
  yomble::testing::Clear();
  HevcCore core;
  core.DebugInit(nullptr, 0);
  EXPECT_EQ(yomble::testing::Captured(), "NULL video context!!!\n");
}

// The defaults are set once per core, with their line; a second
// initialisation keeps them.
TEST(HevcInit, TheDefaultsAreSetOnceWithTheirLine) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  HevcCore core;
  core.SetDefaultParameters();
  core.SetDefaultParameters();
  InitRecord in;
  HostMemory host;
  ASSERT_EQ(core.InitEncodingParameters(in.bytes.data(), uint32_t(in.bytes.size()), 1, 0, 1, 0, &host), kOk);
  const std::string log = yomble::testing::Captured();
  const std::string line = "- CHEVCController::SetDefaultParameters\n";
  const size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find(line, first + 1), std::string::npos);
  yomble::testing::Clear();
}

// Before any initialisation the parameters hold the defaults: a 640 x 480
// frame of 8-bit samples, QP 26 for I, P and B frames, nothing else set.
TEST(HevcInit, TheDefaultsBeforeAnyInitialisation) {
  yomble::testing::CaptureLogger();
  HevcCore core;
  core.SetDefaultParameters();
  const HevcParams& p = core.Params();
  EXPECT_EQ(p.width, 640u);
  EXPECT_EQ(p.height, 480u);
  EXPECT_EQ(p.bitDepth, 8u);
  for (uint32_t q : p.fixedQp) EXPECT_EQ(q, 26u);
  EXPECT_EQ(p.lowResMeEnable, 0u);
  EXPECT_EQ(p.secondUnit, 0u);
  EXPECT_EQ(p.largePicture, 0u);
  yomble::testing::Clear();
}

namespace {
// The frame-type query of frame n: the frame-information block (frame
// number, type 5 to decide) and the rate-control update block.
struct Query {
  uint32_t type, position;
  uint16_t a, b;
  uint32_t flag;
};
Query Ask(HevcCore& core, uint32_t n, const std::vector<uint8_t>* rcUpdate = nullptr) {
  uint8_t info[32] = {};
  Put32(info, 0, n);
  Put32(info, 4, 5);
  Query q{};
  uint32_t gop = 0;
  core.QueryFrameType(info, rcUpdate ? rcUpdate->data() : nullptr, &gop, &q.a, &q.b, &q.flag);
  q.type = Get32(info, 4);
  q.position = Get32(info, 0x1C);
  return q;
}
}  // namespace

// Frames the host leaves to the encoder (type 5): with one B frame between
// anchors the decider types them I B P B ..., the type going into the
// frame-information block where the queue reads it; a forced IDR, the
// second sequence state for pass 2, and malformed update words.
TEST(HevcInit, FramesLeftToTheEncoderAreTypedWithTheirBFrames) {
  InitRecord rec;
  Put32(rec.bytes.data(), 0x0030, 1);  // one B frame between anchors
  Put32(rec.bytes.data(), kInitIdrPeriod, 8);
  HevcCore core;
  HostMemory host;
  ASSERT_EQ(RunInit(core, rec, &host), kOk);
  std::vector<uint8_t> up(0x800, 0);
  auto types = [&](uint32_t from, uint32_t to) {
    std::string t;
    for (uint32_t n = from; n < to; ++n) t += std::to_string(Ask(core, n, &up).type) + " ";
    return t;
  };
  EXPECT_EQ(types(0, 9), "3 2 1 2 1 2 1 2 1 ");
  Put32(up.data(), 0x48, 2);  // forced IDR
  EXPECT_EQ(types(9, 10), "3 ");
  Put32(up.data(), 0x48, 0);
  EXPECT_EQ(types(10, 12), "2 1 ");
  // Pass 2 has a sequence of its own; pass 0 goes on where it was.
  Put32(up.data(), 0x70C, 2);
  EXPECT_EQ(types(0, 4), "3 2 1 2 ");
  Put32(up.data(), 0x70C, 0);
  EXPECT_EQ(types(12, 14), "2 1 ");
  const Query q = Ask(core, 14, &up);
  EXPECT_EQ(q.position, 0u);
  EXPECT_EQ(q.a, 0u);
  EXPECT_EQ(q.b, 0u);
  // Malformed words (a forced type the decider does not know, a frame
  // number that jumps back or to the end of the range, the reset byte)
  // still give a frame type the pipe codes.
  struct {
    uint32_t frame, forced;
    uint8_t reset;
  } const odd[] = {{15, 0xFFFFFFFF, 0}, {0xFFFFFFFF, 0, 1}, {3, 0, 0}, {4, 7, 1}};
  for (const auto& c : odd) {
    Put32(up.data(), 0x48, c.forced);
    up[0x6F9] = c.reset;
    const uint32_t t = Ask(core, c.frame, &up).type;
    EXPECT_TRUE(t == 1 || t == 2 || t == 3) << c.frame << " " << t;
  }
  // Without an update block.
  EXPECT_NE(Ask(core, 20, nullptr).type, 0u);
}

// The picture word the pipe takes for the PPS: its chroma offsets, the
// intra, transform-skip and QP-delta fields, and the lossless bypass in
// bit 24.
TEST(HevcInit, ThePictureWordCarriesThePpsFlags) {
  for (uint8_t bypass : {0, 1}) {
    SCOPED_TRACE(int(bypass));
    InitRecord in;
    in.r.pps->pps_cb_qp_offset = 3;
    in.r.pps->pps_cr_qp_offset = -2;
    in.r.pps->constrained_intra_pred_flag = 1;
    in.r.pps->transquant_bypass_enabled_flag = bypass;
    in.Build();
    HostMemory host;
    HevcCore core;
    ASSERT_EQ(core.InitEncodingParameters(in.bytes.data(), uint32_t(in.bytes.size()), 1, 0, 1, 0, &host), kOk);
    const uint32_t word = core.Params().pictureWord;
    EXPECT_EQ(word & 0x1F, 3u);
    EXPECT_EQ((word >> 8) & 0x1F, 0x1Eu);
    EXPECT_EQ((word >> 16) & 1, 1u);
    EXPECT_EQ((word >> 22) & 3, 0u);
    EXPECT_EQ((word >> 24) & 1, bypass);
  }
}

// Several initialisations of one controller in a row: the defaults stay
// those of the first, but rate control and the picture buffer follow each
// initialisation's own mode (mode 0 after mode 1 or 2 uses neither), and a
// refused one leaves no rate control in use.
TEST(HevcInit, EachInitialisationTakesRateControlAfresh) {
  struct Step {
    uint32_t rcFlag;
    uint32_t status;
    bool rateControl;
  } steps[] = {{2, kOk, true},  {0, kOk, false}, {1, kOk, true},           {0, kOk, false},
               {2, kOk, true},  {3, kBadParameter, false}, {1, kOk, true}, {0, kOk, false}};
  HevcCore core;
  HostMemory host;
  for (const Step& st : steps) {
    InitRecord rec;
    Put32(rec.bytes.data(), kInitRateControlMode, st.rcFlag);
    Put32(rec.bytes.data(), kInitBitRate, 1000000);
    Put32(rec.bytes.data(), kInitFrameRate, 30);
    ASSERT_EQ(RunInit(core, rec, &host), st.status) << "mode " << st.rcFlag;
    EXPECT_TRUE(core.DefaultsSet());
    EXPECT_EQ(core.Ready(), st.status == kOk) << "mode " << st.rcFlag;
    EXPECT_EQ(core.RateControlReady(), st.rateControl) << "mode " << st.rcFlag;
    if (st.status == kOk) {
      EXPECT_EQ(core.Dpb() != nullptr, st.rateControl) << "mode " << st.rcFlag;
    }
    if (st.rateControl) {
      ASSERT_NE(core.Dpb(), nullptr);
      EXPECT_EQ(core.Dpb()->Context().num_ref_frame, 2u);
    }
  }
}
