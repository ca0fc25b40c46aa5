// The newest generation's requests to the video and still flows as the
// flows receive them: the DMA identities of every enable, the register
// sections and pipe selects of the frame's request, the optional
// destinations, the format tables of the output streams, the input window
// of the set-up (dual scaler, hue map), the raw streams, the selection and
// the temporal filter's pack type. Each value is checked against the
// number the flow or the engine takes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "algo_control_wendo_world.h"

using namespace wendo_testing;

namespace {

// A channel with its request taken, ready for the flows.
struct Request {
  Rig r;
  void Make(unsigned long channels = 1) {
    ASSERT_NO_FATAL_FAILURE(r.Make(channels));
    for (unsigned long c = 0; c < channels; ++c) r.algo->GetResource(c);
  }
  sAlgoWendoCh& W(unsigned long c = 0) { return r.W(c); }
  void Done(unsigned long channels = 1) {
    for (unsigned long c = 0; c < channels; ++c) {
      r.algo->ReturnIspClientReq(c, r.W(c).ispReq[0].index);
      r.algo->Descr(c)->resourceHeld = 0;
    }
    r.Destroy();
  }
};

struct DmaId {
  unsigned k, group, index;
};

}  // namespace

// Each main enable reaches the flow under its group and index; entries
// without an identity send nothing. The statistics instances' and the
// vision block's enables have their own (group 2 and 12).
TEST_F(AlgoWendo, EveryDmaEnableReachesTheFlowUnderItsIdentity) {
  h.Run([] {
    Request q;
    ASSERT_NO_FATAL_FAILURE(q.Make());
    sAlgoWendoCh& w = q.W();
    w.destMask[0] = w.destMask[1] = 0x80FD;
    Frame f(q.r.store, 1);
    ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
    ASSERT_TRUE(q.r.algo->SendReqToStillFlow(0, f.E()));
    q.r.algo->Descr(0)->sentVideo = 1;
    q.r.algo->Descr(0)->sentStill = 1;
    static constexpr DmaId kVideo[] = {
        {0, 1, 1},   {1, 1, 2},   {2, 1, 4},   {3, 1, 3},   {4, 1, 9},   {5, 1, 10},  {6, 1, 12},
        {7, 1, 11},  {8, 3, 0},   {9, 6, 4},   {10, 6, 5},  {11, 6, 1},  {12, 8, 2},  {13, 8, 8},
        {14, 3, 1},  {15, 3, 3},  {16, 6, 3},  {17, 7, 5},  {18, 7, 4},  {19, 8, 7},  {20, 1, 5},
        {21, 1, 13}, {24, 4, 4},  {26, 6, 2},  {28, 10, 4}, {29, 7, 15}, {30, 7, 17}, {31, 7, 19},
        {32, 7, 21}, {35, 7, 16}, {36, 7, 18}, {37, 7, 20}, {38, 7, 22}};
    static constexpr DmaId kStill[] = {
        {0, 1, 1},   {1, 1, 2},   {2, 1, 4},  {3, 1, 3},  {4, 1, 9},  {5, 1, 10}, {6, 1, 12}, {7, 1, 11},
        {8, 3, 0},   {9, 6, 4},   {10, 6, 5}, {11, 6, 1}, {12, 8, 2}, {13, 8, 8}, {14, 3, 1}, {15, 3, 3},
        {16, 6, 3},  {18, 7, 4},  {19, 8, 7}, {20, 1, 5}, {21, 1, 13}, {22, 4, 0}, {23, 4, 3}, {24, 4, 4},
        {25, 5, 0},  {26, 6, 2},  {27, 6, 6}, {28, 10, 4}};
    for (bool still : {false, true}) {
      FlowRec& fl = still ? q.r.still[0] : q.r.flow[0];
      for (unsigned k = 0; k < 42; ++k) {
        SCOPED_TRACE(Fmt("%s entry %u", still ? "still" : "video", k));
        DmaId const* id = nullptr;
        DmaId const* const first = still ? std::begin(kStill) : std::begin(kVideo);
        DmaId const* const last = still ? std::end(kStill) : std::end(kVideo);
        for (DmaId const* d = first; d != last; ++d)
          if (d->k == k) id = d;
        w.dmaEnable[k] = 1;
        fl.log.clear();
        ASSERT_TRUE(still ? q.r.algo->SendReqToStillFlow(0, f.E()) : q.r.algo->SendReqToFlow(0, f.E()));
        if (id) {
          EXPECT_EQ(fl.Count("EnableDma("), 1u);
          EXPECT_EQ(fl.Count(Fmt("EnableDma(%u,%u,1)", id->group, id->index)), 1u);
        } else {
          EXPECT_EQ(fl.Count("EnableDma("), 0u);
        }
        w.dmaEnable[k] = 0;
        ASSERT_TRUE(still ? q.r.algo->SendReqToStillFlow(0, f.E()) : q.r.algo->SendReqToFlow(0, f.E()));
      }
    }
    // The statistics instances and the vision block.
    struct Set {
      uint8_t* want;
      unsigned group;
      unsigned index[7];
    } const sets[] = {{w.stats0DmaEnable, 2, {2, 9, 10, 12, 13, 4, 11}},
                      {w.stats1DmaEnable, 2, {17, 24, 25, 27, 28, 19, 26}},
                      {w.visDmaEnable, 12, {3, 4, 5, 6, 7, 8, 9}}};
    FlowRec& fl = q.r.flow[0];
    for (Set const& s : sets)
      for (unsigned k = 0; k < 7; ++k) {
        SCOPED_TRACE(Fmt("group %u entry %u", s.group, k));
        s.want[k] = 1;
        fl.log.clear();
        ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
        EXPECT_EQ(fl.Count("EnableDma("), 1u);
        EXPECT_EQ(fl.Count(Fmt("EnableDma(%u,%u,1)", s.group, s.index[k])), 1u);
        s.want[k] = 0;
        ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
      }
    q.Done();
  });
}

// The register sections of the video request by the channel's blocks and
// destinations, with the pipe selects of the statistics and vision inputs;
// section 27 is copied with its first flag set, every other without.
TEST_F(AlgoWendo, TheVideoRequestsSectionsAndPipeSelectsFollowTheBlocks) {
  h.Run([] {
    struct Case {
      char const* what;
      void (*set)(sAlgoWendoCh&);
      char const* sections;
      char const* selects;
    } const cases[] = {
        {"statistics 1", [](sAlgoWendoCh& w) { w.stats1En = 1; }, "19,40,17,15,20,21,22,25,28,26,27,",
         "pipeSel[17]=4,pipeSel[27]=42,"},
        {"statistics 0", [](sAlgoWendoCh& w) { w.stats0En = 1; }, "18,39,17,15,20,21,22,25,28,26,27,",
         "pipeSel[16]=4,pipeSel[26]=41,"},
        {"vision", [](sAlgoWendoCh& w) { w.visionActive = 1; }, "29,31,17,15,20,21,22,25,28,26,27,",
         "pipeSel[18]=18,pipeSel[20]=19,"},
        {"vision from the back end", [](sAlgoWendoCh& w) { w.visionActive = 1, w.visionFromBES = 1; },
         "29,31,17,15,20,21,22,25,28,26,27,", "pipeSel[18]=16,pipeSel[20]=19,"},
        {"vision on the resized raw", [](sAlgoWendoCh& w) { w.visionActive = 1, w.rawResize = 1; },
         "29,31,17,15,20,21,22,25,28,26,27,", "pipeSel[18]=4,pipeSel[20]=19,"},
        {"phase-detect extraction only", [](sAlgoWendoCh& w) { w.pdeActive = 1; },
         "29,17,15,20,21,22,25,28,26,27,", "pipeSel[18]=18,"},
        {"destinations 11 and 12", [](sAlgoWendoCh& w) { w.destMask[0] = 0x80FD | 0x1800; },
         "17,15,20,21,23,24,22,25,28,26,27,", ""},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Request q;
      ASSERT_NO_FATAL_FAILURE(q.Make());
      sAlgoWendoCh& w = q.W();
      w.destMask[0] = 0x80FD;
      c.set(w);
      Frame f(q.r.store, 1);
      ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
      EXPECT_EQ(q.r.engine[0].Sections(), c.sections);
      std::string selects;
      for (std::string const& l : q.r.engine[0].log)
        if (l.compare(0, 8, "pipeSel[") == 0) selects += l + ",";
      EXPECT_EQ(selects, c.selects);
      EXPECT_EQ(q.r.engine[0].sectionFlags[27], "101");
      EXPECT_EQ(q.r.engine[0].sectionFlags[26], "001");
      q.Done();
    }
  });
}

// The still request's sections follow the bits of its destination mask.
TEST_F(AlgoWendo, TheStillRequestsSectionsFollowItsDestinations) {
  h.Run([] {
    struct Case {
      uint32_t mask;
      bool fromBES;
      char const* sections;
      char const* selects;
    } const cases[] = {
        {0, false, "17,28,27,", ""},
        {1u << 8, false, "29,17,28,27,", "pipeSel[18]=18,"},
        {1u << 8, true, "29,17,28,27,", "pipeSel[18]=16,"},
        {1u << 9, false, "31,17,28,27,", "pipeSel[20]=19,"},
        {1u << 0, false, "15,17,28,27,", ""},
        {1u << 2, false, "17,20,28,27,", ""},
        {1u << 3, false, "17,21,28,27,", ""},
        {1u << 11, false, "17,23,28,27,", ""},
        {1u << 12, false, "17,24,28,27,", ""},
        {1u << 4, false, "17,22,28,27,", ""},
        {1u << 5, false, "17,25,28,27,", ""},
        {1u << 6, false, "17,25,28,27,", ""},
        {1u << 7, false, "17,28,26,27,", ""},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(Fmt("mask %#x", c.mask));
      Request q;
      ASSERT_NO_FATAL_FAILURE(q.Make());
      sAlgoWendoCh& w = q.W();
      w.destMask[1] = c.mask;
      w.visionFromBES = c.fromBES;
      Frame f(q.r.store, 1);
      ASSERT_TRUE(q.r.algo->SendReqToStillFlow(0, f.E()));
      EXPECT_EQ(q.r.engine[0].Sections(), c.sections);
      std::string selects;
      for (std::string const& l : q.r.engine[0].log)
        if (l.compare(0, 8, "pipeSel[") == 0) selects += l + ",";
      EXPECT_EQ(selects, c.selects);
      q.Done();
    }
  });
}

// The optional destinations the set-up sends: the mask's bits moved to the
// flow's, the statistics instances on bits 8 and 9 and the back-end
// interface on bit 10 with a face or pyramid destination (bits 5, 6).
TEST_F(AlgoWendo, TheOptionalDestinationsMapTheMasksBits) {
  h.Run([] {
    struct Case {
      uint32_t mask;
      uint8_t stats0, stats1, beif;
      uint32_t flow;
    } const cases[] = {
        {0x1, 0, 0, 0, 0x1},        {0x20, 0, 0, 0, 0x20},      {0x40, 0, 0, 0, 0x20},
        {0x80, 0, 0, 0, 0x80},      {0x100, 0, 0, 0, 0x800},    {0x200, 0, 0, 0, 0x2000},
        {0x400, 0, 0, 0, 0x8000},   {0x800, 0, 0, 0, 0x10000},  {0x1000, 0, 0, 0, 0x20000},
        {0x1, 1, 0, 0, 0x101},      {0x1, 0, 1, 0, 0x201},      {0x20, 0, 0, 1, 0x420},
        {0x1, 0, 0, 1, 0x1},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(Fmt("mask %#x stats %u %u beif %u", c.mask, c.stats0, c.stats1, c.beif));
      Request q;
      ASSERT_NO_FATAL_FAILURE(q.Make());
      sAlgoWendoCh& w = q.W();
      w.destMask[0] = w.destMask[1] = c.mask;
      w.stats0En = c.stats0, w.stats1En = c.stats1, w.beifEn = c.beif;
      Frame f(q.r.store, 1);
      ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
      EXPECT_EQ(q.r.flow[0].setup.dstEn, c.flow);
      // The still flow has no statistics or back-end interface bits.
      ASSERT_TRUE(q.r.algo->SendReqToStillFlow(0, f.E()));
      EXPECT_EQ(q.r.still[0].setup.dstEn, c.flow & ~0x700u);
      q.Done();
    }
  });
}

// The back-end scaler outputs' DMA formats by their format code, and the
// colour block's YCC stream by its format (format and parameter), with the
// flags the flow keeps: an output entry keeps bit 7 of the old flags, the
// YCC stream bits 2-5 and 7, and each marks compression in bit 6.
TEST_F(AlgoWendo, TheOutputStreamsTakeTheirFormatsFromTheTables) {
  h.Run([] {
    struct Scaler {
      uint32_t code, format;
    } const scalers[] = {{0, 16}, {1, 18}, {2, 17}, {3, 19}, {4, 20}, {5, 21}, {6, 5}, {7, 0xFFFFFFFF}};
    for (Scaler const& c : scalers) {
      SCOPED_TRACE(Fmt("scaler format %u", c.code));
      Request q;
      ASSERT_NO_FATAL_FAILURE(q.Make());
      sAlgoWendoCh& w = q.W();
      w.destMask[0] = 0x80FD;
      w.outputEnable[0] = 1;
      w.besOutFormat[0] = c.code;
      w.besOutWidth[0] = 1920, w.besOutHeight[0] = 1080;
      w.strmFlags[0] = 0xFF;
      w.BES[0].bCmp = 1;
      Frame f(q.r.store, 1);
      ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
      EXPECT_EQ(q.r.flow[0].setup.streams[0].dmaFmt, c.format);
      EXPECT_EQ(q.r.flow[0].setup.streams[0].flags, 0xC2u);
      EXPECT_EQ(q.r.flow[0].setup.selection, 0u);
      q.Done();
    }
    struct Colour {
      uint32_t code, format, param;
    } const colours[] = {{0, 20, 1},  {1, 16, 1},  {18, 21, 1}, {19, 21, 0},
                         {25, 19, 1}, {26, 17, 0}, {27, 18, 1}, {5, 0xFFFFFFFF, 1}};
    for (Colour const& c : colours) {
      SCOPED_TRACE(Fmt("colour format %u", c.code));
      Request q;
      ASSERT_NO_FATAL_FAILURE(q.Make());
      sAlgoWendoCh& w = q.W();
      w.destMask[0] = 0x80FD;
      w.clrFormat = c.code;
      w.clrCmp = 1;
      w.strmFlags[2] = 0xFF;
      Frame f(q.r.store, 1);
      f.m->mdOutputMode = 2;
      ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
      sFlowBaseOutStrmConfig const& s = q.r.flow[0].setup.streams[0];
      EXPECT_EQ(s.dmaFmt, c.format);
      EXPECT_EQ(s.pType, c.param);
      EXPECT_EQ(s.flags, 0xFEu);
      EXPECT_EQ(q.r.flow[0].setup.selection, 2u);
      EXPECT_EQ(q.r.flow[0].stream[2].dmaFmt, c.format);
      q.Done();
    }
  });
}

// The set-up's input window: the dual scaler's second half 64 pixels left
// of the middle, the hue map's first step on the decimated frame (format
// 4, pack 1, source 42, its record 12 bytes a pixel pair), the raw
// streams' formats and parameters, and a steady-state window change sent
// with source 18.
TEST_F(AlgoWendo, TheSetUpsInputWindowHueMapAndRawStreams) {
  h.Run([] {
    Request q;
    ASSERT_NO_FATAL_FAILURE(q.Make());
    sAlgoWendoCh& w = q.W();
    w.destMask[0] = 0x80FF;
    w.inputWidth = 4000, w.inputHeight = 3000;
    w.dualRscl = 1;
    w.rsclSplitW = 2064, w.rsclSplitH = 3000;
    w.stream4En = 1;
    w.rawWidth = 4000, w.rawHeight = 3000;
    Frame f(q.r.store, 1);
    f.m->mdSelect = 1;
    f.m->mdRawParam = 0x1F;
    ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
    FlowRec& fl = q.r.flow[0];
    EXPECT_EQ(fl.setup.input.src1Rect.x, 2000u - 64u);
    EXPECT_EQ(fl.stream[3].pType, 15u) << "the raw parameter's low four bits";
    EXPECT_EQ(fl.Count("ConfigOutStream(4,4000x3000,f3,0x2)"), 1u);
    EXPECT_EQ(fl.stream[4].pType, 1u);
    // A changed window in the steady state.
    q.r.algo->Descr(0)->sentVideo = 1;
    w.cropRect = {8, 8, 3984, 2984};
    fl.log.clear();
    ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
    EXPECT_EQ(fl.Count("UpdateInputConfig(8,8,3984,2984,src=18)"), 1u);
    q.Done();

    // The hue map's step on the video and the still flow.
    for (bool still : {false, true}) {
      SCOPED_TRACE(still ? "still" : "video");
      Request p;
      ASSERT_NO_FATAL_FAILURE(p.Make());
      sAlgoWendoCh& v = p.W();
      v.destMask[0] = v.destMask[1] = 0x80FD;
      v.inputWidth = 4000, v.inputHeight = 3000;
      v.cropRect = {0, 0, 4000, 3000};
      v.stepMode = 2, v.stepIndex = 0;
      Frame g(p.r.store, 1);
      g.m->mdDecimationX = 2, g.m->mdDecimationY = 2;
      ASSERT_TRUE(still ? p.r.algo->SendReqToStillFlow(0, g.E()) : p.r.algo->SendReqToFlow(0, g.E()));
      FlowRec& h2 = still ? p.r.still[0] : p.r.flow[0];
      EXPECT_EQ(h2.setup.input.dataSrcOverride, 42u);
      EXPECT_EQ(h2.setup.input.dmaFmt, 4u);
      EXPECT_EQ(h2.setup.input.packType, 1u);
      EXPECT_EQ(h2.setup.input.width, 2000u);
      EXPECT_EQ(h2.Count("HueMapDst(4,1,12000,750)"), 1u);
      p.Done();
    }
  });
}

// The temporal filter's start takes pack type 1 for pack code 0 and 0 for
// any other.
TEST_F(AlgoWendo, TheTemporalFiltersStartTakesItsPackType) {
  h.Run([] {
    for (uint8_t code : {0, 1}) {
      SCOPED_TRACE(code);
      Request q;
      ASSERT_NO_FATAL_FAILURE(q.Make());
      sAlgoWendoCh& w = q.W();
      w.destMask[0] = 0x80FD;
      w.ctfStopped = 1;
      w.ctfConfig = 0;
      w.ctfPackType = code;
      w.ctfWidth = 1920, w.ctfHeight = 1080;
      Frame f(q.r.store, 1);
      ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
      ASSERT_EQ(q.r.flow[0].Count("StartCTF(1920x1080)"), 1u);
      EXPECT_EQ(q.r.flow[0].ctfPack, code == 0 ? 1u : 0u);
      q.Done();
    }
  });
}
