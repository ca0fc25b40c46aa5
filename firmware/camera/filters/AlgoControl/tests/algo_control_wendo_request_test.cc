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

// A steady-state frame's data as the flow receives it: every block output
// in its place, each buffer only with its DMA enable, the extra output's
// data whether enabled or not; the tone-map buffer chosen by the capture
// type and the buffer select, the distortion output by its buffers.
TEST_F(AlgoWendo, TheFrameDataRecordCarriesTheBlocksOutputs) {
  h.Run([] {
    Request q;
    ASSERT_NO_FATAL_FAILURE(q.Make());
    sAlgoWendoCh& w = q.W();
    FlowRec& fl = q.r.flow[0];
    w.destMask[0] = 0x80FD;
    Frame f(q.r.store, 1);
    ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
    q.r.algo->Descr(0)->sentVideo = 1;
    CBuffer* b[7];
    for (CBuffer*& x : b) {
      x = Store::Take(q.r.store.stats);
      ASSERT_NE(x, nullptr);
    }
    f.box->e.ref.count = 4;
    f.box->e.ref.buffers[3] = b[6];
    w.lscBuffer = b[0];
    w.lscTableAddr = 0x123456789AULL;
    w.lscTableCapacity = 0x9000;
    w.lscTableSize = 0x12345;
    w.lscDma[0] = 0x11, w.lscDma[1] = 0x22, w.lscDma[2] = 0x33, w.lscDma[3] = 0x44;
    w.ltmData = b[1];
    w.ltmGridBuf = b[2];
    w.ltmGrid = 0xABCDEF0123ULL;
    w.ltmGridBlockBytes = 0x55, w.ltmGridStride = 0x66, w.ltmGridRows = 0x77;
    w.ltmGridStartCol = 0x88, w.ltmGridStartRow = 0x99;
    w.ltmGridSize = 0xAAAA;
    for (unsigned k = 0; k < 7; ++k) w.pdcOut[k] = 0x100 + k;
    w.hrOut.half0 = 0x1234, w.hrOut.word0 = 0xDEAD, w.hrOut.dim[0] = 0x21, w.hrOut.dim[1] = 0x43;
    w.hrOut.word1 = 0xBEEF;
    w.hppGridBuf = b[3];
    w.hppGridStride = 0x31, w.hppGridRows = 0x32, w.hppGridStart = 0x3333;
    w.staticDPCBuf = b[4];
    w.hithDma.buffer = b[5];
    w.hithDma.word[0] = 0x51, w.hithDma.word[1] = 0x52;
    w.hithSize = 0x10061, w.hithGlobalSize = 0x20062;
    w.fpcFallback = 1;
    for (unsigned k : {0u, 4u, 8u, 11u, 14u, 16u}) w.dmaEnable[k] = 1;
    ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
    ASSERT_EQ(fl.Count("UpdateAlgData"), 1u);
    auto handle = [](void const* x) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(x)); };
    sFlowBaseAlgDataInfo const& d = fl.data;
    EXPECT_EQ(d.reqIndex, static_cast<uint16_t>(w.ispReq[0].index));
    EXPECT_EQ(d.passIndex, 0u);
    EXPECT_EQ(d.stepIndex, 0u);
    EXPECT_EQ(d.lscBuffer, handle(b[0]));
    EXPECT_EQ(d.lscAddr, 0x123456789AULL);
    EXPECT_EQ(d.lscDmaWord, 0x9000u);
    EXPECT_EQ(d.lscDma1, 0x22u);
    EXPECT_EQ(d.lscDma0, 0x11u);
    EXPECT_EQ(d.lscDma23, 0x440033u);
    EXPECT_EQ(d.ltmBuffer, handle(b[1]));
    EXPECT_EQ(d.ltmDim1, 0x77u);
    EXPECT_EQ(d.ltmDim0, 0x66u);
    EXPECT_EQ(d.ltmWord1, 0x990088u);
    EXPECT_EQ(d.ltmAddr, 0xABCDEF0123ULL);
    EXPECT_EQ(d.ltmWord0, 0xAAAAu);
    for (unsigned k = 0; k < 7; ++k) EXPECT_EQ(d.pdcParam[k], 0x100 + k) << k;
    EXPECT_EQ(d.extraBuffer, handle(b[6]));
    EXPECT_EQ(d.extraData, handle(b[6]->Data(0)));
    EXPECT_EQ(d.hrWord0, 0xDEADu);
    EXPECT_EQ(d.hrDim1, 0x43u);
    EXPECT_EQ(d.hrDim0, 0x21u);
    EXPECT_EQ(d.hrWord1, 0xBEEFu);
    EXPECT_EQ(d.sbmBuffer, handle(b[3]));
    EXPECT_EQ(d.sbmWord[0], 0x320031u);
    EXPECT_EQ(d.sbmWord[1], 0x3333u);
    EXPECT_EQ(d.dpcBuffer, handle(b[4]));
    EXPECT_EQ(d.hithBuffer, handle(b[5]));
    EXPECT_EQ(d.hithWord[0], 0x51u);
    EXPECT_EQ(d.hithWord[1], 0x52u);
    EXPECT_EQ(d.hithSize0, 0x61u);
    EXPECT_EQ(d.hithSize1, 0x62u);
    EXPECT_EQ(d.lscParam, 0x2345u);
    EXPECT_EQ(d.ltmHalf, 0x55u);
    EXPECT_EQ(d.hrHalf, 0x1234u);
    EXPECT_EQ(d.gdcBuffer, 0u);
    EXPECT_EQ(d.gdcWord, 0u);
    EXPECT_EQ(d.miscFlag, 1u);
    EXPECT_EQ(d.result, 0u);
    // The enables off: no buffer, but the extra output's data still.
    for (unsigned k : {0u, 4u, 8u, 11u, 14u, 16u}) w.dmaEnable[k] = 0;
    ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
    for (uint64_t v : {d.lscBuffer, d.ltmBuffer, d.extraBuffer, d.sbmBuffer, d.dpcBuffer, d.hithBuffer})
      EXPECT_EQ(v, 0u);
    EXPECT_EQ(d.extraData, handle(b[6]->Data(0)));
    EXPECT_EQ(d.lscAddr, 0x123456789AULL);
    // No extra output: neither.
    f.box->e.ref.count = 3;
    w.dmaEnable[14] = 1;
    ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
    EXPECT_EQ(d.extraBuffer, 0u);
    EXPECT_EQ(d.extraData, 0u);
    // The step index of a multi-step frame.
    w.multiStep = 1, w.stepIndex = 2;
    ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
    EXPECT_EQ(d.stepIndex, 2u);
    w.multiStep = 0, w.stepIndex = 0;
    // The distortion output: the mesh, else the tile mesh of a tiled frame.
    struct Gdc {
      CBuffer* buffer;
      CBuffer* tile;
      uint8_t tiled;
      CBuffer* want;
      uint32_t word;
    } const gdcs[] = {{b[0], b[1], 1, b[0], 0x71}, {nullptr, b[1], 1, b[1], 0x72}, {nullptr, b[1], 0, nullptr, 0}};
    for (Gdc const& c : gdcs) {
      w.gdcOut.buffer = c.buffer, w.gdcOut.word = 0x71;
      w.gdcOut.tileBuffer = c.tile, w.gdcOut.tileWord = 0x72;
      w.frameTileGDC = c.tiled;
      ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
      EXPECT_EQ(d.gdcBuffer, handle(c.want)) << c.word;
      EXPECT_EQ(d.gdcWord, c.word);
    }
    w.gdcOut = {};
    w.frameTileGDC = 0;
    // The tone-map buffer: the data unless the select is 2, or a special
    // capture has no data; the grid otherwise (a special capture's grid
    // goes back to its pool after the frame: each such frame takes one).
    w.dmaEnable[11] = 1;
    enum Want { kNone, kData, kGrid };
    struct Ltm {
      uint8_t special;
      bool data;
      uint32_t sel;
      Want want;
    } const ltms[] = {{0, true, 0, kData}, {0, false, 0, kNone}, {0, true, 2, kGrid},
                      {1, true, 0, kData}, {1, true, 2, kGrid},  {1, false, 0, kGrid}};
    for (Ltm const& c : ltms) {
      SCOPED_TRACE(Fmt("special %u data %d select %u", c.special, c.data, c.sel));
      if (!w.ltmGridBuf) w.ltmGridBuf = Store::Take(q.r.store.stats);
      ASSERT_NE(w.ltmGridBuf, nullptr);
      CBuffer* const grid = w.ltmGridBuf;
      w.captureTypeSpecial = c.special;
      w.ltmData = c.data ? b[1] : nullptr;
      w.ltmBufSel = c.sel;
      ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
      EXPECT_EQ(d.ltmBuffer, c.want == kData ? handle(b[1]) : c.want == kGrid ? handle(grid) : 0u);
    }
    w.captureTypeSpecial = 0;
    if (w.ltmGridBuf) w.ltmGridBuf->Release(false, false);
    w.lscBuffer = w.ltmData = w.ltmGridBuf = w.hppGridBuf = w.staticDPCBuf = w.hithDma.buffer = nullptr;
    for (CBuffer* x : b)
      if (x != b[2]) x->Release(false, false);
    q.Done();
  });
}

// The statistics records of both instances (their lens-shading DMA and
// six pairs of the header's closing block), sent once the front-end
// statistics ran; the face detector's buffers with the back-end interface;
// the vision record by the raw resize and the back-end scaler's output.
TEST_F(AlgoWendo, TheStatisticsFaceAndVisionRecordsOfASteadyFrame) {
  h.Run([] {
    Request q;
    ASSERT_NO_FATAL_FAILURE(q.Make());
    sAlgoWendoCh& w = q.W();
    FlowRec& fl = q.r.flow[0];
    w.destMask[0] = 0x80FD;
    Frame f(q.r.store, 1);
    ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
    q.r.algo->Descr(0)->sentVideo = 1;
    CBuffer* lsc[2] = {Store::Take(q.r.store.stats), Store::Take(q.r.store.stats)};
    for (unsigned i = 0; i < 2; ++i) {
      ASSERT_NE(lsc[i], nullptr);
      auto& s = w.statLSC[i];
      s.buffer = lsc[i];
      s.param = 0x10 + i;
      s.ref = 0x7700000000ULL + i;
      s.size = 0x9000 + i;
      for (unsigned k = 0; k < 4; ++k) s.dma[k] = static_cast<uint16_t>(0x20 * (i + 1) + k);
      uint8_t* h = q.r.algo->Descr(0)->stat[i].header;
      ASSERT_NE(h, nullptr);
      for (uint32_t k = 0; k < 23; ++k) {
        uint32_t const v = (i + 1) << 16 | k;
        std::memcpy(h + 0x3F90 + 4 * k, &v, 4);
      }
    }
    w.stats0En = w.stats1En = 1;
    // Without the front-end set-up of the frame neither record goes.
    fl.log.clear();
    ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
    EXPECT_EQ(fl.Count("StatsBufferConfig"), 0u);
    w.feStatDone = 1;
    fl.log.clear();
    ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
    EXPECT_EQ(fl.Count("StatsBufferConfig(0)"), 1u);
    EXPECT_EQ(fl.Count("StatsBufferConfig(1)"), 1u);
    uint32_t const order[12] = {0, 22, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21};
    for (unsigned i = 0; i < 2; ++i) {
      SCOPED_TRACE(Fmt("instance %u", i));
      sFlowBaseStatsBufferInfo const& r = fl.statsRec[i];
      EXPECT_EQ(r.buffer, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(lsc[i])));
      EXPECT_EQ(r.stride, 0x10 + i);
      EXPECT_EQ(r.address, 0x7700000000ULL + i);
      EXPECT_EQ(r.size, 0x9000 + i);
      uint16_t const base = static_cast<uint16_t>(0x20 * (i + 1));
      EXPECT_EQ(r.height, base + 1);
      EXPECT_EQ(r.width, base + 0);
      EXPECT_EQ(r.x, base + 2);
      EXPECT_EQ(r.y, base + 3);
      uint32_t words[12];
      std::memcpy(words, r.pairs, sizeof words);
      for (unsigned k = 0; k < 12; ++k) EXPECT_EQ(words[k], (i + 1) << 16 | order[k]) << k;
    }
    // Instance 1 alone.
    w.stats0En = 0;
    fl.log.clear();
    ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
    EXPECT_EQ(fl.Count("StatsBufferConfig(0)"), 0u);
    EXPECT_EQ(fl.Count("StatsBufferConfig(1)"), 1u);
    // The face detector's buffers: seven pairs, then seven halves.
    for (unsigned k = 0; k < 7; ++k) {
      w.fdProcBufInfo.pairs[k][0] = 0x100 + k;
      w.fdProcBufInfo.pairs[k][1] = 0x200 + k;
      w.fdProcBufInfo.third[k] = static_cast<uint16_t>(0x300 + k);
    }
    ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
    EXPECT_EQ(fl.fdRecs, 0u);
    w.beifEn = 1;
    ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
    ASSERT_EQ(fl.fdRecs, 1u);
    EXPECT_EQ(std::memcmp(&fl.fdRec, &w.fdProcBufInfo, sizeof fl.fdRec), 0);
    w.beifEn = 0;
    // The vision record goes with a change of the scaler's DMAs.
    w.rawResizeFormat = 5, w.besVisFormat = 6, w.visFormat = 7;
    w.visPipe0W = 640, w.visPipe0H = 480, w.visSDetW = 320, w.visSDetH = 240;
    w.visDmaParam = 0x99;
    struct Vis {
      uint8_t raw, bes;
      uint32_t format;
    } const vis[] = {{1, 1, 5}, {0, 1, 6}, {0, 0, 7}};
    for (Vis const& c : vis) {
      SCOPED_TRACE(Fmt("raw %u bes %u", c.raw, c.bes));
      w.rawResize = c.raw, w.besVisOut = c.bes;
      w.dmaEnable[12] ^= 1;
      fl.log.clear();
      ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
      ASSERT_EQ(fl.Count("VisDst"), 1u);
      sFlowBaseVisProcDmaDstConfigInfo const& v = fl.visRec;
      EXPECT_EQ(v.format, c.format);
      EXPECT_EQ(v.pipe0Width, 640u);
      EXPECT_EQ(v.pipe0Height, 480u);
      EXPECT_EQ(v.rawResize, c.raw);
      EXPECT_EQ(v.zero[0] | v.zero[1], 0u);
      EXPECT_EQ(v.visParam, 0x99u);
      EXPECT_EQ(v.sdetWidth, 320u);
      EXPECT_EQ(v.sdetHeight, 240u);
      EXPECT_EQ(v.besVisOut, c.bes);
    }
    w.rawResize = w.besVisOut = 0;
    for (unsigned i = 0; i < 2; ++i) {
      w.statLSC[i].buffer = nullptr;
      lsc[i]->Release(false, false);
    }
    q.Done();
  });
}

// A restart request or a replay change while the flow runs stops its
// temporal filter once (unless stopped already), stops, exits and sets it
// up again with every DMA enable resent; before the flow runs only the
// set-up follows. The request is cleared here, the replay change by the
// set-up.
TEST_F(AlgoWendo, ARestartRequestOrReplayChangeSetsTheFlowUpAgain) {
  h.Run([] {
    struct Case {
      char const* what;
      uint8_t restart, replay, running, ctfStopped;
      char const* head;
    } const cases[] = {
        {"restart, running", 1, 0, 1, 0, "StopCTF(0);StopFlow(0);ExitFlow(0);SetupFlow("},
        {"restart, running, filter stopped", 1, 0, 1, 1, "StopFlow(0);ExitFlow(0);SetupFlow("},
        {"restart, not running", 1, 0, 0, 0, "SetupFlow("},
        {"replay change, running", 0, 1, 1, 0, "StopCTF(0);StopFlow(0);ExitFlow(0);SetupFlow("},
        {"replay change, not running", 0, 1, 0, 0, "SetupFlow("},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Request q;
      ASSERT_NO_FATAL_FAILURE(q.Make());
      sAlgoWendoCh& w = q.W();
      FlowRec& fl = q.r.flow[0];
      w.destMask[0] = 0x80FD;
      w.dmaEnable[8] = 1;
      Frame f(q.r.store, 1);
      ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
      q.r.algo->Descr(0)->sentVideo = 1;
      ASSERT_EQ(w.dmaEnableSent[8], 1u);
      w.videoFlowRunning = c.running;
      w.ctfStopped = c.ctfStopped;
      w.flowRestart = c.restart;
      w.vioReplayChanged = c.replay;
      fl.log.clear();
      ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
      std::string const log = fl.Joined();
      EXPECT_EQ(log.compare(0, std::strlen(c.head), c.head), 0) << log;
      EXPECT_EQ(fl.Count("UpdateAlgData"), 0u);
      EXPECT_EQ(fl.Count("EnableDma(3,0,1)"), c.running ? 1u : 0u);
      EXPECT_EQ(w.flowRestart, 0u);
      EXPECT_EQ(w.vioReplayChanged, 0u);
      EXPECT_EQ(w.videoFlowRunning, 1u);
      q.Done();
    }
  });
}

// The steady state's optional destinations go when a scaler DMA, the mask
// or a statistics enable changed, or when forced; the vision record with
// them when a scaler or vision DMA changed.
TEST_F(AlgoWendo, TheSteadyStateSendsTheDestinationsAndVisionOnAChange) {
  h.Run([] {
    struct Case {
      char const* what;
      void (*change)(sAlgoWendoCh&);
      char const* sent;
    } const cases[] = {
        {"nothing", [](sAlgoWendoCh&) {}, ""},
        {"scaler DMA 12", [](sAlgoWendoCh& w) { w.dmaEnable[12] = 1; }, "OptionalDst(0xbd);VisDst;"},
        {"scaler DMA 13", [](sAlgoWendoCh& w) { w.dmaEnable[13] = 1; }, "OptionalDst(0xbd);VisDst;"},
        {"scaler DMA 19", [](sAlgoWendoCh& w) { w.dmaEnable[19] = 1; }, "OptionalDst(0xbd);VisDst;"},
        {"mask to another", [](sAlgoWendoCh& w) { w.destMask[0] = 0x1FD; }, "OptionalDst(0x8bd);"},
        {"statistics 0", [](sAlgoWendoCh& w) { w.stats0En = 1; }, "OptionalDst(0x1bd);"},
        {"statistics 1", [](sAlgoWendoCh& w) { w.stats1En = 1; }, "OptionalDst(0x2bd);"},
        {"forced", [](sAlgoWendoCh& w) { w.forceDestUpdate = 1; }, "OptionalDst(0xbd);"},
        {"forced, vision DMA 17", [](sAlgoWendoCh& w) { w.forceDestUpdate = 1, w.dmaEnable[17] = 1; },
         "OptionalDst(0xbd);VisDst;"},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Request q;
      ASSERT_NO_FATAL_FAILURE(q.Make());
      sAlgoWendoCh& w = q.W();
      FlowRec& fl = q.r.flow[0];
      w.destMask[0] = 0x80FD;
      Frame f(q.r.store, 1);
      ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
      q.r.algo->Descr(0)->sentVideo = 1;
      c.change(w);
      fl.log.clear();
      ASSERT_TRUE(q.r.algo->SendReqToFlow(0, f.E()));
      std::string sent;
      for (std::string const& l : fl.log)
        if (l.compare(0, 11, "OptionalDst") == 0 || l == "VisDst") sent += l + ";";
      EXPECT_EQ(sent, c.sent);
      EXPECT_EQ(w.procDestMaskSent[0], w.destMask[0]);
      EXPECT_EQ(w.statsEnSent[0], w.stats0En);
      EXPECT_EQ(w.statsEnSent[1], w.stats1En);
      q.Done();
    }
  });
}
