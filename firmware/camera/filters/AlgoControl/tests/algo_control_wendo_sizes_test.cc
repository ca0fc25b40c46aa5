// The newest generation's back end as the commands set it: the scaler
// set-up's fields follow the channel's back-end settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "algo_control_wendo_world.h"

namespace {

using namespace wendo_testing;

TEST_F(AlgoWendo, BackEndCommandsReachTheScalerSetupsFields) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    sAlgoWendoCh& w = r.W(1);
    EXPECT_EQ(r.algo->OutputSizeSet(1, 1920, 1080, 8, 0, 0, 0), 0u);
    EXPECT_EQ(r.algo->OutputFormatSet(1, 5, 2, 0, true), 0u);
    sBTRect const crop{16, 8, 3840, 2160};
    EXPECT_EQ(r.algo->ScalerCropSet(1, &crop, 0), 0u);
    EXPECT_EQ(r.algo->ChromaSampleOffsetSet(1, 1, 2, 0), 0u);
    EXPECT_EQ(r.algo->OutputStreamEnable(1, 0, true, 0), 0u);
    EXPECT_EQ(r.algo->ScalerSharpnessKnobSet(1, 99), 0u);
    EXPECT_EQ(r.algo->AuxSclCascadeEnable(1, false), 0u);
    EXPECT_EQ(r.algo->TileGDCStrengthSet(1, 0.5f, 0.25f), 0u);
    EXPECT_EQ(r.algo->TileGDCEnable(1, false, true, false, false), 0u);
    EXPECT_EQ(r.algo->YUVReplayEnable(1, true), 0u);
    EXPECT_EQ(w.besOutWidth[0], 1920);
    EXPECT_EQ(w.besOutHeight[0], 1080);
    EXPECT_EQ(w.besOutExtraLines[0], 8);
    // The fourth and fifth sizes: the buffer an output is centred in.
    EXPECT_EQ(w.besOutBufWidth[0], 0);
    EXPECT_EQ(r.algo->OutputSizeSet(1, 1280, 720, 0, 1296, 736, 1), 0u);
    EXPECT_EQ(w.besOutBufWidth[1], 1296);
    EXPECT_EQ(w.besOutBufHeight[1], 736);
    EXPECT_EQ(w.besOutWidth[1], 1280);
    EXPECT_EQ(w.besOutFormat[0], 5u);
    EXPECT_EQ(w.besOutLayout[0], 2u);
    EXPECT_EQ(w.besOutTileFlag[0], 1);
    EXPECT_EQ(w.besCrop[0].x, 16);
    EXPECT_EQ(w.besScalerCrop[0].width, 3840u);
    EXPECT_EQ(w.besChromaV[0], 2);
    EXPECT_EQ(w.outputEnable[0], 1);
    EXPECT_EQ(w.besSharpness, 10);
    EXPECT_EQ(w.auxCascade, 0u);
    EXPECT_FLOAT_EQ(w.tileGDCStrength[1], 0.25f);
    EXPECT_EQ(r.algo->Descr(1)->gdcEnable[1], 1);
    EXPECT_EQ(w.vioReplay, 1);
    EXPECT_EQ(w.vioReplayChanged, 1);
    // The other channel's fields are its own.
    EXPECT_EQ(r.W(0).besOutWidth[0], 0);
    r.Destroy();
  });
}

// A still's valid part of output 2 is the image sizes' window of output 2
// that shows the still crop (centred in the output's buffer); a preview
// leaves it as the last still set it.
TEST_F(AlgoWendo, AStillsValidPartOfOutputTwoIsItsWindowOfTheStillCrop) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    ASSERT_EQ(r.algo->OutputSizeSet(0, 2000, 1500, 4, 2100, 1600, 2), 0u);
    EXPECT_EQ(w.besOutBufWidth[2], 2100);
    EXPECT_EQ(w.besOutBufHeight[2], 1600);
    auto frame = [&](bool still, sBTRect const& crop) {
      r.algo->Descr(0)->isStill = still;
      Frame f(r.store, 3);
      f.m->mdSizes.rawSize[0] = 4000, f.m->mdSizes.rawSize[1] = 3000;
      f.m->mdSizes.outputCrop[2] = {100, 100, 4000, 3000};
      f.m->mdSizes.cropRect = crop;
      r.algo->ImageSizeSetup(0, f.E());
    };
    using V = std::vector<int64_t>;
    auto valid = [&] { return V{w.stillValid.x, w.stillValid.y, w.stillValid.width, w.stillValid.height}; };
    // 400 x 2000 / 4000 across; (1600 - 1500) / 2 + 201 x 1500 / 3000 made
    // even down; 2000 x 2000 / 4000 wide; 4 extra rows + 1000 x 1500 / 3000.
    frame(true, {500, 301, 2000, 1000});
    EXPECT_EQ(valid(), (V{200, 150, 1000, 504}));
    frame(false, {0, 0, 1000, 1000});
    EXPECT_EQ(valid(), (V{200, 150, 1000, 504}));
    // A crop starting before the scaler's: clipped, centred in the buffer.
    frame(true, {0, 0, 1000, 1000});
    EXPECT_EQ(valid(), (V{50, 50, 450, 454}));
    r.Destroy();
  });
}

TEST_F(AlgoWendo, AFramesImageSizesComeFromItsMetadataAndTheChannel) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoImageSizes const& s = r.algo->Descr(0)->sizes;
    // Dual raw scaling of a 4032-wide sensor frame: black-level units 2080
    // wide, a split of 2016, raw processing on one half.
    r.W(0).dualRscl = 1;
    {
      Frame f(r.store, 1);
      f.m->mdSelect = 1;
      f.m->mdFrameFormat = 36;
      f.m->mdSizes.rawSize[0] = 4032, f.m->mdSizes.rawSize[1] = 3024;
      f.m->mdSizes.frame = 1;
      r.algo->ChannelProcess(0, f.E());
    }
    EXPECT_EQ(s.sizesValid, 1);
    EXPECT_EQ(s.blcSize.width, 2080);
    EXPECT_EQ(s.splitSize.width, 2016);
    EXPECT_EQ(s.rawProcSize.width, 2016);
    EXPECT_EQ(s.rawProcSize.height, 3024);
    EXPECT_EQ(s.noiSize.width, 2016);
    EXPECT_EQ(s.procFrameId, 1u);
    // A memory input of another format takes the whole raw size.
    r.W(0).dualRscl = 0;
    {
      Frame f(r.store, 2);
      f.m->mdFrameFormat = 36;
      f.m->mdSizes.rawSize[0] = 1920, f.m->mdSizes.rawSize[1] = 1080;
      f.m->mdSizes.frame = 2;
      r.algo->ChannelProcess(0, f.E());
    }
    EXPECT_EQ(s.blcSize.width, 1920);
    EXPECT_EQ(s.histRegion.height, 972u);
    EXPECT_EQ(s.noiSizeChanged, 1);
    r.Destroy();
  });
}

// The front scaler's output size follows the raw processing's size every
// frame until a size is commanded; from then on a preview frame's size
// after the front scaler (and the noise and colour sizes behind it) is the
// commanded one, while a still, which does not pass the front scaler, keeps
// the raw processing's.
TEST_F(AlgoWendo, ACommandedFrontScalerSizeIsThePreviewsSizeAfterIt) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoImageSizes const& s = r.algo->Descr(0)->sizes;
    struct Case {
      char const* what;
      bool command, still;
      uint16_t fsclW, fsclH, noiW, noiH;
    } const cases[] = {
        {"preview, none commanded", false, false, 1920, 1080, 1920, 1080},
        {"preview, commanded", true, false, 1280, 720, 1280, 720},
        {"still, commanded", true, true, 1280, 720, 1920, 1080},
    };
    uint32_t frame = 1;
    for (Case const& c : cases) {
      if (c.command) {
        ASSERT_EQ(r.algo->FSCLOutputSizeSet(0, 1280, 720), 0u) << c.what;
      }
      r.algo->Descr(0)->isStill = c.still;
      Frame f(r.store, frame);
      f.m->mdSizes.rawSize[0] = 1920, f.m->mdSizes.rawSize[1] = 1080;
      f.m->mdSizes.frame = frame++;
      r.algo->ImageSizeSetup(0, f.E());
      EXPECT_EQ(s.sizesValid, 1) << c.what;
      EXPECT_EQ(s.fsclOutSize.width, c.fsclW) << c.what;
      EXPECT_EQ(s.fsclOutSize.height, c.fsclH) << c.what;
      EXPECT_EQ(s.noiSize.width, c.noiW) << c.what;
      EXPECT_EQ(s.noiSize.height, c.noiH) << c.what;
      EXPECT_EQ(s.besInSize.width, c.noiW) << c.what;
    }
    r.Destroy();
  });
}

// A frame's sizes reach the blocks behind the front scaler: the noise
// stage's size is its filters' region and source and the colour block's
// input, the colour output (twice it with side-by-side) the colour block's
// output; a side-by-side frame also gives the multi-scale block its source
// and MBNR centre. A frame whose sizes are refused programs nothing.
TEST_F(AlgoWendo, AFramesSizesReachTheMultiScaleNoiseAndColourBlocks) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    NoiRec& noi = r.engine[0].noi;
    ClrRec& clr = r.engine[0].clr;
    MsRec& ms = r.engine[0].ms;
    struct Case {
      char const* what;
      bool sbs;
      uint32_t rawW, rawH;
      std::string ms, noi, clr;
    } const cases[] = {
        {"preview", false, 1920, 1080, "",
         Fmt("Region(%u,0,0,1920,1080) Region(%u,0,0,1920,1080) SrcSize(1920,1080) ", kUnitNoiCTF, kUnitNoiNF),
         "IOConfigSBM(1920,1080,1920,1080) "},
        {"side by side", true, 1920, 1080, "MsSrcFrame(960,540) MsMBNRCentre(480,270) ",
         Fmt("Region(%u,0,0,960,540) Region(%u,0,0,960,540) SrcSize(960,540) ", kUnitNoiCTF, kUnitNoiNF),
         "IOConfigSBM(960,540,1920,1080) "},
        {"raw window past 16 bits", false, 70000, 1080, "", "", ""},
    };
    uint32_t frame = 1;
    for (Case const& c : cases) {
      noi.log.clear(), clr.log.clear(), ms.log.clear();
      r.W(0).sbsFrame = c.sbs;
      Frame f(r.store, frame);
      f.m->mdSizes.rawSize[0] = c.rawW, f.m->mdSizes.rawSize[1] = c.rawH;
      f.m->mdSizes.frame = frame++;
      r.algo->ImageSizeSetup(0, f.E());
      EXPECT_EQ(ms.Only("Ms"), c.ms) << c.what;
      EXPECT_EQ(noi.Only("Region") + noi.Only("SrcSize"), c.noi) << c.what;
      EXPECT_EQ(clr.Only("IOConfigSBM"), c.clr) << c.what;
    }
    r.Destroy();
  });
}

// The front scaler's set-up and the MBNR's decimation take what the frame's
// sizes worked out: without a command the scaler is off and the picture is
// the raw processing's size (decimation 63); at a commanded size a preview
// takes the frame's crop and that size (1920 -> 960 and 1080 -> 540:
// decimation 127); a still or keep-sizes frame takes its own raw
// processing's size (binned), which a later preview leaves to it.
TEST_F(AlgoWendo, TheFrontScalersSetUpTakesTheFramesCropAndSizes) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    RawRec& raw = r.engine[0].raw;
    sAlgoWendoCh& w = r.W(0);
    w.mbnrEnable = 1;
    struct Case {
      char const* what;
      bool command;
      uint8_t kind;
      char const* picture;
      char const* decimation;
    } const cases[] = {
        {"preview, none commanded", false, 1, "Picture(0,0,1920x1080,1920x1080,", ",63,63) "},
        {"preview, commanded", true, 1, "Picture(32,16,1920x1080,960x540,", ",127,127) "},
        {"still", true, kAlgoFlowStill, "Picture(0,0,1008x756,1008x756,", ",63,63) "},
        {"keep-sizes frame", true, kAlgoFlowGeneral, "Picture(0,0,1008x756,1008x756,", ",63,63) "},
        {"preview after them", true, 1, "Picture(32,16,1920x1080,960x540,", ",127,127) "},
    };
    for (Case const& c : cases) {
      if (c.command) {
        ASSERT_EQ(r.algo->FSCLOutputSizeSet(0, 960, 540), 0u) << c.what;
      }
      sFrameExtraInfo x{};
      x.flowType = c.kind;
      r.algo->Descr(0)->isStill = c.kind != 1;
      Frame f(r.store, 0, x);
      f.m->mdSelect = 1;  // the raw path: stills take the binned size
      f.m->mdSizes.rawSize[0] = 1920, f.m->mdSizes.rawSize[1] = 1080;
      f.m->mdSizes.rawSizeBinned = {1008, 756};
      f.m->mdSizes.fsclCrop = {32, 16, 1920, 1080};
      r.algo->ImageSizeSetup(0, f.E());
      raw.log.clear();
      r.algo->FSCLSetup(0, f.meta, f.host, &x);
      r.algo->MBNRSetup(0, f.meta, f.host, &x);
      EXPECT_EQ(raw.Only("Picture").rfind(c.picture, 0), 0u) << c.what << ": " << raw.Only("Picture");
      std::string const mbnr = raw.Only("MBNRConfig");
      EXPECT_NE(mbnr.find(c.decimation), std::string::npos) << c.what << ": " << mbnr;
    }
    EXPECT_EQ(w.fsclSize[0][0] * 10000 + w.fsclSize[0][1], 19201080);
    EXPECT_EQ(w.fsclSize[1][0] * 10000 + w.fsclSize[1][1], 10080756);
    r.Destroy();
  });
}

// A capture's frame gives the front scaler no crop of its own: at a size
// the host commanded, the scaler takes the whole image the raw processing
// gives it (1920 x 1080, or the half a dual raw scaling leaves), never a
// zero crop, and the MBNR's decimation follows (halving: 127). A record
// whose crop has no area is taken the same way.
TEST_F(AlgoWendo, ACommandedFrontScalerSizeScalesTheCapturesWholeFrame) {
  struct Case {
    char const* what;
    uint8_t dualRscl;
    uint16_t outW, outH;
    sBTRect recordCrop;
    char const* picture;
  } const cases[] = {
      {"a capture's frame", 0, 960, 540, {}, "Picture(0,0,1920x1080,960x540,"},
      {"with dual raw scaling", 1, 480, 540, {}, "Picture(0,0,960x1080,480x540,"},
      {"a record's crop without a height", 0, 960, 540, {32, 16, 1920, 0}, "Picture(0,0,1920x1080,960x540,"},
  };
  h.Run([&] {
    for (Case const& c : cases) {
      Rig r;
      ASSERT_NO_FATAL_FAILURE(r.Make(1));
      RawRec& raw = r.engine[0].raw;
      r.W(0).mbnrEnable = 1;
      r.W(0).dualRscl = c.dualRscl;
      ASSERT_EQ(r.algo->FSCLOutputSizeSet(0, c.outW, c.outH), 0u) << c.what;
      sFrameExtraInfo x{};
      x.flowType = 1;
      Frame f(r.store, 0, x);
      sMetaData* record = MetaDataOf(f.meta);
      ASSERT_NE(record, nullptr);
      record->capture.valid = 1;
      record->capture.guard = sICFrameMeta::kGuard;
      record->capture.rawWindow = {0, 0, 1920, 1080};
      record->capture.sensorWindow = {0, 0, 1920, 1080};
      f.m->mdSelect = 1;
      f.m->mdFrameFormat = 36;
      f.m->mdSizes.fsclCrop = c.recordCrop;
      raw.log.clear();
      r.algo->ChannelProcess(0, f.E());
      EXPECT_EQ(raw.Only("Picture").rfind(c.picture, 0), 0u) << c.what << ": " << raw.Only("Picture");
      std::string const mbnr = raw.Only("MBNRConfig");
      EXPECT_NE(mbnr.find(",127,127) "), std::string::npos) << c.what << ": " << mbnr;
      r.Destroy();
    }
  });
}

// A frame's main output through the scaler set-up: the image entering
// the back end (the frame's size after the raw and colour stages) is both
// scalers' source and the input of an output whose crop no command set;
// a commanded crop is the output's input.
TEST_F(AlgoWendo, TheMainOutputScalesTheBackEndInputOrItsCommandedCrop) {
  struct Case {
    char const* what;
    uint32_t rawW, rawH;
    uint16_t outW, outH;
    bool crop;
    sBTRect commanded;
    std::vector<std::string> want;
  } const cases[] = {
      {"no crop: the whole 64 x 48 frame", 64, 48, 64, 48, false, {},
       {"SrcSize(64,48,0)", "SrcSize(64,48,1)", "Crop(0,0,0)", "Size(64,48->64,48,x0,f0,s0,d16,r0)"}},
      {"no crop: 1920 x 1080 made 1280 x 720", 1920, 1080, 1280, 720, false, {},
       {"SrcSize(1920,1080,0)", "SrcSize(1920,1080,1)", "Crop(0,0,0)", "Size(1920,1080->1280,720,x0,f0,s0,d16,r0)"}},
      {"a commanded crop", 64, 48, 64, 48, true, {16, 8, 32, 24},
       {"SrcSize(64,48,0)", "SrcSize(64,48,1)", "Crop(16,8,0)", "Size(32,24->64,48,x0,f0,s0,d16,r0)"}},
  };
  h.Run([&] {
    for (Case const& c : cases) {
      Rig r;
      ASSERT_NO_FATAL_FAILURE(r.Make(1));
      BESRec& bes = r.engine[0].bes;
      sAlgoWendoCh& w = r.W(0);
      EXPECT_EQ(r.algo->OutputSizeSet(0, c.outW, c.outH, 0, 0, 0, 0), 0u);
      EXPECT_EQ(r.algo->OutputStreamEnable(0, 0, true, 0), 0u);
      if (c.crop) {
        EXPECT_EQ(r.algo->ScalerCropSet(0, &c.commanded, 0), 0u);
      }
      bes.log.clear();
      {
        Frame f(r.store, 1);
        f.m->mdSelect = 1;
        f.m->mdFrameFormat = 36;
        f.m->mdSizes.rawSize[0] = c.rawW, f.m->mdSizes.rawSize[1] = c.rawH;
        f.m->mdSizes.frame = 1;
        r.algo->ChannelProcess(0, f.E());
      }
      EXPECT_EQ(w.besInWidth, c.rawW) << c.what;
      EXPECT_EQ(w.besInHeight, c.rawH) << c.what;
      std::vector<std::string> got;
      for (std::string const& l : bes.log)
        if (l.rfind("SrcSize", 0) == 0 || l.rfind("Crop(", 0) == 0 || l.rfind("Size(", 0) == 0) got.push_back(l);
      // The set-up's own calls in order; the auxiliary scaler's follow.
      got.resize(std::min<size_t>(got.size(), c.want.size()));
      EXPECT_EQ(got, c.want) << c.what;
      r.Destroy();
    }
  });
}

TEST_F(AlgoWendo, AFramesHostMetadataCarriesTheBlocksStatesAndItsFields) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    r.algo->Descr(0)->host.gainReport[0] = 0x1234;
    Frame f(r.store, 1);
    f.m->mdFrameFormat = 36;
    f.m->mdSelect = 1;
    f.m->mdHost.inputInfo[0] = 4032;
    f.m->mdHost.hrOn = 1;
    // Sections 0, 7 and 8 of the frame's block (0x3000 bytes).
    f.Section(AlgoHostSection(0), 0x200);
    f.Section(AlgoHostSection(7), 0x600);
    f.Section(AlgoHostSection(8), 0x800);
    f.Section(AlgoHostSection(54), 0xC00);
    r.algo->ChannelProcess(0, f.E());
    // The blocks as the frame's set-ups left them, then the block written.
    r.engine[0].noi.ctfBypass = false;
    r.engine[0].clr.ltmBypass = false;
    r.engine[0].clr.ltc = true;
    r.algo->RealUpdateHostMetaData(0, f.E());
    uint32_t word;
    std::memcpy(&word, f.Host(0x200 + 428), 4);
    EXPECT_EQ(word, 4032u);
    EXPECT_EQ(*f.Host(0x600 + 61), 1);   // the temporal filter is not bypassed
    EXPECT_EQ(*f.Host(0x800 + 552), 1);  // tone mapping on with its curve
    std::memcpy(&word, f.Host(0x800), 4);
    EXPECT_EQ(word, 0x1234u);
    EXPECT_EQ(*f.Host(0xC00 + 2), 1);    // HR
    r.Destroy();
  });
}

}  // namespace
