// The per-block proxies over two started algorithm controls: the channel
// and component mapping, both controls called with their statuses ORed, an
// empty pair, and channels and indices past the pairs refused.
#include <gtest/gtest.h>

#include "algo_control_wendo_world.h"
#include "camera/algo_control_proc.h"

namespace {

using namespace wendo_testing;

TEST_F(AlgoWendo, TheProxiesMapChannelsAndComponentsAndCallBothControls) {
  h.Run([] {
    Rig a, b;
    ASSERT_NO_FATAL_FAILURE(a.Make(3));
    ASSERT_NO_FATAL_FAILURE(b.Make(3));
    // Mapping 0: a pair per host channel, algorithm channel 0.
    CAlgoControlBayerProc bayer("Bayer", nullptr, 3, 0);
    unsigned long index = 9, ch = 9;
    ASSERT_TRUE(bayer.MapChannel(2, &index, &ch));
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(ch, 0u);
    // Any other mapping: one pair, the host channel inside it.
    CAlgoControlNoiClrProc noiClr("NoiClr", nullptr, 1, 1);
    ASSERT_TRUE(noiClr.MapChannel(2, &index, &ch));
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(ch, 2u);
    // The component tables and their defaults.
    struct Case {
      CAlgoControlProcBase const* proxy;
      int in, out;
    } const cases[] = {
        {&bayer, 1, 1},  {&bayer, 7, 4},    {&bayer, 10, 4},   {&bayer, 20, 4},  {&bayer, 0, 4},
        {&bayer, 19, 19}, {&bayer, -3, 4},  {&noiClr, 1, 21},  {&noiClr, 17, 43}, {&noiClr, 23, 42},
        {&noiClr, 24, 20}, {&noiClr, 0, 20},
    };
    for (Case const& c : cases) EXPECT_EQ(c.proxy->MapComponent(c.in), c.out) << c.in;
    CAlgoControlBESProc bes("BES", nullptr, 1, 1);
    EXPECT_EQ(bes.MapComponent(7), 0);
    // Both controls get the mapped component, primary first.
    ASSERT_EQ(noiClr.InitHandle(0, a.algo, b.algo), 0u);
    EXPECT_EQ(noiClr.ComponentEnable(2, 17, true, true), 0u);
    EXPECT_EQ(a.algo->components, "E2:43:1 ");
    EXPECT_EQ(b.algo->components, "E2:43:1 ");
    sBTRect region;
    region.width = 640;
    EXPECT_EQ(noiClr.ComponentRegionSet(1, 24, &region, true), 0u);
    EXPECT_EQ(a.algo->components, "E2:43:1 R1:20:640 ");
    // The controls' refusals stay in the result: algorithm channel 5 lies
    // past both controls' three channels.
    EXPECT_EQ(noiClr.ComponentEnable(5, 1, true, true), kAlgoControlRefused);
    // The HITH statistics buffer: a 128-byte header and sections of 9,216,
    // 6,144 and 4,096 bytes on 64-byte boundaries (offsets 128, 9,344 and
    // 15,488), 19,584 bytes in all, laid out in the channel's descriptor.
    uint32_t hith = 7;
    EXPECT_EQ(noiClr.HITHBufferSizeGet(2, &hith), 0u);
    EXPECT_EQ(hith, 19584u);
    sAlgoHITHLayout const& layout = a.algo->Descr(2)->hith;
    EXPECT_EQ(layout.offset[0], 128u);
    EXPECT_EQ(layout.offset[1], 9344u);
    EXPECT_EQ(layout.offset[2], 15488u);
    EXPECT_EQ(layout.size[1], 6144u);
    // The colour block's thumbnails reach both controls' channel: on with
    // their selections, a thumbnail past the sixth refused and nothing
    // changed, a channel past the controls' refused.
    EXPECT_EQ(noiClr.ThumbnailConfigSet(1, 3, 1, 1, 6), 0u);
    for (auto* algo : {a.algo, b.algo}) {
      sAlgoNoiClrSettings const& clr = algo->Descr(1)->clr;
      EXPECT_EQ(clr.thumbEnable[3], 1);
      EXPECT_EQ(clr.thumbCount, 1);
      EXPECT_EQ(clr.thumbGenerator[3], 1u);
      EXPECT_EQ(clr.thumbInput[3], 6u);
    }
    EXPECT_EQ(noiClr.ThumbnailConfigSet(1, 6, 1, 1, 6), kAlgoControlRefused);
    EXPECT_EQ(noiClr.ThumbnailConfigSet(5, 0, 1, 1, 6), kAlgoControlRefused);
    EXPECT_EQ(a.algo->Descr(1)->clr.thumbCount, 1);
    EXPECT_EQ(noiClr.ThumbnailConfigSet(1, 3, 0, 1, 2), 0u);
    EXPECT_EQ(a.algo->Descr(1)->clr.thumbCount, 0);
    hith = 7;
    EXPECT_EQ(noiClr.HITHBufferSizeGet(5, &hith), kAlgoControlRefused);
    EXPECT_EQ(noiClr.HITHBufferSizeGet(2, nullptr), kAlgoControlRefused);
    // Only a secondary: its status alone.
    ASSERT_EQ(bayer.InitHandle(1, nullptr, b.algo), 0u);
    b.algo->components.clear();
    EXPECT_EQ(bayer.ComponentEnable(1, 7, false, true), 0u);
    EXPECT_EQ(b.algo->components, "E0:4:0 ");
    // An empty pair answers 0 and calls nothing; the back-end proxy sets no region.
    EXPECT_EQ(bayer.ComponentEnable(0, 7, true, true), 0u);
    CAlgoControlNoiClrProc unbound("Unbound", nullptr, 1, 1);
    hith = 7;
    EXPECT_EQ(unbound.HITHBufferSizeGet(0, &hith), 0u);
    EXPECT_EQ(hith, 7u);
    EXPECT_EQ(bes.ComponentRegionSet(0, 1, &region, true), 0u);
    // A host channel past the pairs and an index past them are refused.
    EXPECT_EQ(bayer.ComponentEnable(3, 7, true, true), kAlgoControlRefused);
    EXPECT_EQ(bayer.InitHandle(3, a.algo, b.algo), kAlgoControlRefused);
    EXPECT_TRUE(Has("Bayer: ch=3 maps past the 3 pairs, refused"));
    a.Destroy();
    b.Destroy();
  });
}

// Properties reach both controls and are read from the primary alone; the
// noise/colour sub-block lock maps its component, the back-end's
// interleaving reaches both, and a primary-only getter asks no secondary.
TEST_F(AlgoWendo, TheProxiesPropertiesLocksAndInterleaving) {
  h.Run([] {
    Rig a, b;
    ASSERT_NO_FATAL_FAILURE(a.Make(3));
    ASSERT_NO_FATAL_FAILURE(b.Make(3));
    CAlgoControlBESProc bes("BES", nullptr, 3, 0);
    ASSERT_EQ(bes.InitHandle(1, a.algo, b.algo), 0u);
    EXPECT_EQ(bes.PropertyWrite(1, kAlgoPropScalerWord, 0x55), 0u);
    EXPECT_EQ(a.algo->Descr(0)->general.scalerWord, 0x55u);
    EXPECT_EQ(b.algo->Descr(0)->general.scalerWord, 0x55u);
    b.algo->Descr(0)->general.scalerWord = 0x66;
    uint32_t value = 0;
    EXPECT_EQ(bes.PropertyRead(1, kAlgoPropScalerWord, &value), 0u);
    EXPECT_EQ(value, 0x55u) << "the primary's value";
    EXPECT_EQ(bes.PropertyRead(1, kAlgoPropScalerWord, nullptr), kAlgoControlRefused);
    // Without a primary: all ones, the value untouched; an empty pair's
    // write is 0 and changes nothing.
    ASSERT_EQ(bes.InitHandle(2, nullptr, b.algo), 0u);
    value = 9;
    EXPECT_EQ(bes.PropertyRead(2, kAlgoPropScalerWord, &value), 0xFFFFFFFFu);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(bes.PropertyWrite(0, kAlgoPropScalerWord, 0x77), 0u);
    EXPECT_EQ(bes.PropertyRead(0, kAlgoPropScalerWord, &value), 0xFFFFFFFFu);
    EXPECT_EQ(bes.PropertyRead(3, kAlgoPropScalerWord, &value), kAlgoControlRefused) << "past the pairs";
    // A primary-only call on a pair with only a secondary: 0, nothing called.
    int calls = 0;
    EXPECT_EQ(bes.Primary(2, [&](CAlgoControl*, unsigned long) { return ++calls, 5u; }), 0u);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(bes.Primary(1, [&](CAlgoControl* g, unsigned long ch) { return ++calls, g == a.algo && ch == 0 ? 5u : 6u; }),
              5u);
    EXPECT_EQ(calls, 1);
    // Interleaving, value first, on both controls' algorithm channel.
    EXPECT_EQ(bes.InterleaveSet(1, 1), 0u);
    EXPECT_EQ(a.algo->Descr(0)->bes.interleave, 1);
    EXPECT_EQ(b.algo->Descr(0)->bes.interleave, 1);
    EXPECT_EQ(bes.InterleaveSet(0, 1), 0u);
    EXPECT_EQ(a.algo->Descr(0)->bes.interleave, 0);
    // The noise/colour lock: component 8 is the control's block 28, which
    // holds the temporal filter's updates (bit 3); block 8 itself holds none.
    CAlgoControlNoiClrProc noiClr("NoiClr", nullptr, 1, 1);
    ASSERT_EQ(noiClr.InitHandle(0, a.algo, b.algo), 0u);
    EXPECT_EQ(noiClr.SubBlockLock(2, 8, true, true), 0u);
    EXPECT_EQ(a.algo->Descr(2)->clr.ctfCtrl & 8u, 8u);
    EXPECT_EQ(b.algo->Descr(2)->clr.ctfCtrl & 8u, 8u);
    EXPECT_EQ(noiClr.SubBlockLock(2, 28, false, true), 0u);
    EXPECT_EQ(a.algo->Descr(2)->clr.ctfCtrl & 8u, 8u) << "28 maps to the default 20";
    EXPECT_EQ(noiClr.SubBlockLock(2, 8, false, true), 0u);
    EXPECT_EQ(a.algo->Descr(2)->clr.ctfCtrl & 8u, 0u);
    EXPECT_EQ(noiClr.SubBlockLock(5, 8, true, true), kAlgoControlRefused) << "past the controls' channels";
    a.Destroy();
    b.Destroy();
  });
}

}  // namespace

#include "camera/algo_control_festat.h"

namespace {

// A facade target: every call one line, a scripted status, an answer.
struct StatTarget : IStatConfigTarget {
  std::string name, *log;
  uint32_t status = 0, answer = 0;
  StatTarget(char const* n, std::string* l) : name(n), log(l) {}
  uint32_t StatConfig(uint32_t op, uint32_t ch, uint8_t fe, void const*, uint32_t length, void* out) override {
    *log += Fmt("%s(%u,%u,%u,%u) ", name.c_str(), op, ch, fe, length);
    if (out) *static_cast<uint32_t*>(out) = answer;
    return status;
  }
};

TEST(AlgoControlFEStat, EachShapeReachesItsTargetsInOrder) {
  std::string log;
  StatTarget primary("P", &log), secondary("S", &log), filter("F", &log);
  primary.answer = 1, secondary.answer = 2, filter.answer = 3;
  CAlgoControlFEStat facade("AlgoCtrlFEStat00", nullptr);
  uint32_t out = 0;
  uint8_t block[8] = {};
  auto call = [&](uint32_t op) {
    log.clear();
    out = 0;
    return facade.Call(op, block, sizeof block, &out);
  };
  // Nothing bound: a setter 0, a getter all ones, the filter's own 0.
  EXPECT_EQ(call(kStatAEWindowSet), 0u);
  EXPECT_EQ(call(kStatAEWindowGet), 0xFFFFFFFFu);
  EXPECT_EQ(call(kStatModeSet), 0u);
  EXPECT_EQ(log, "");
  // Both algorithm controls: a setter reaches both, primary first, with the
  // channel and index; a getter asks the primary only.
  facade.InitHandle(&primary, &secondary, nullptr, 2, 1);
  EXPECT_EQ(call(kStatComponentEnable), 0u);
  EXPECT_EQ(log, "P(10,2,1,8) S(10,2,1,8) ");
  EXPECT_EQ(call(kStatConfigGet), 0u);
  EXPECT_EQ(log, "P(104,2,1,8) ");
  EXPECT_EQ(out, 1u);
  // The filter's own operations with algorithm controls only: nothing, 0.
  EXPECT_EQ(call(kStatModeSet), 0u);
  EXPECT_EQ(log, "");
  // A failure stays in the result after a later success.
  primary.status = 4;
  EXPECT_EQ(call(kStatTileSetup), 4u);
  primary.status = 0;
  // The statistics filter and a control: a getter answers from the filter.
  facade.InitHandle(&primary, nullptr, &filter, 0, 0);
  EXPECT_EQ(call(kStatAFWindowGet), 0u);
  EXPECT_EQ(log, "F(101,0,0,8) ");
  EXPECT_EQ(out, 3u);
  EXPECT_EQ(call(kStatAF4FDSourceGet), 0u);  // every target fills it in turn
  EXPECT_EQ(log, "P(63,0,0,8) F(63,0,0,8) ");
  EXPECT_EQ(out, 3u);
  filter.status = 8;
  EXPECT_EQ(call(kStatPreScaleSet), 8u);
  EXPECT_EQ(log, "F(204,0,0,8) ");
  // Unknown operations are refused and reach nobody.
  for (uint32_t op : {64u, 99u, 111u, 205u, 0xFFFFFFFFu}) {
    EXPECT_EQ(call(op), kAlgoControlRefused) << op;
    EXPECT_EQ(log, "") << op;
  }
  EXPECT_EQ(CAlgoControlFEStat::ShapeOf(kStatAF4FDSourceGet), CAlgoControlFEStat::kSetter);
}

// The last getter (110, the focus filter's coefficients) answers from the
// statistics filter like every getter, and a failing control's status
// stays when the statistics filter after it succeeds.
TEST(AlgoControlFEStat, TheLastGetterAndAControlsFailureBeforeTheFilter) {
  std::string log;
  StatTarget primary("P", &log), filter("F", &log);
  filter.answer = 3;
  CAlgoControlFEStat facade("AlgoCtrlFEStat00", nullptr);
  uint32_t out = 0;
  uint8_t block[8] = {};
  facade.InitHandle(&primary, nullptr, &filter, 0, 0);
  EXPECT_EQ(facade.Call(110, block, sizeof block, &out), 0u);
  EXPECT_EQ(log, "F(110,0,0,8) ");
  EXPECT_EQ(out, 3u);
  log.clear();
  primary.status = 4;
  EXPECT_EQ(facade.Call(kStatTileSetup, block, sizeof block, &out), 4u);
  EXPECT_EQ(log, "P(61,0,0,8) F(61,0,0,8) ");
}

// The algorithm control as the facade's primary: the window operations and
// the input size reach its window commands with the facade's channel and
// statistics index (here 1 and 1) and land in that set; a block of the
// wrong length, none, a read without an answer or an out-of-range window
// is refused, and an operation it has no command for is refused, each
// leaving the set as it was.
TEST_F(AlgoWendo, TheAlgorithmControlTakesTheFacadesWindowOperationsIntoTheFacadesSet) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    CAlgoControlStatTarget target;
    target.algo = r.algo;
    CAlgoControlFEStat facade("AlgoCtrlFEStat01", nullptr);
    facade.InitHandle(&target, nullptr, nullptr, 1, 1);
    sAlgoStatSet const& set = r.algo->Descr(1)->stat[1];
    sAlgoStatSet const& other = r.algo->Descr(1)->stat[0];
    sStatInputSizeArgs const size{640, 480};
    ASSERT_EQ(facade.Call(kStatInputSizeConfig, &size, sizeof size, nullptr), 0u);
    EXPECT_EQ(set.inputW, 640u);
    EXPECT_EQ(set.inputH, 480u);
    EXPECT_EQ(other.inputW, 0u);
    struct Set {
      uint32_t op;
      sBTRect const* kept;
    } const sets[] = {{kStatAEWindowSet, &set.aeAwbWindows[3]},
                      {kStatAWBWindowSet, &set.aeAwbWindows[3]},
                      {kStatAFWindowSet, &set.afWindows[3]}};
    uint32_t x = 0;
    for (Set const& c : sets) {
      x += 32;
      sStatWindowSetArgs const a{3, {x, 40, 64, 32}, 1};
      ASSERT_EQ(facade.Call(c.op, &a, sizeof a, nullptr), 0u) << c.op;
      EXPECT_EQ(c.kept->x, x) << c.op;
      EXPECT_EQ(c.kept->width, 64u) << c.op;
    }
    sStatWindowEnableArgs const on{3, 1, 1};
    for (uint32_t op : {kStatAEWindowEnable, kStatAWBWindowEnable, kStatAFWindowEnable})
      EXPECT_EQ(facade.Call(op, &on, sizeof on, nullptr), 0u) << op;
    EXPECT_EQ(set.header[0x084 + 3], 1) << "AE switch in the set's header";
    EXPECT_EQ(set.header[0x094 + 3], 1) << "AF switch in the set's header";
    sStatAFWindowsSetArgs windows{};
    for (unsigned i = 0; i < 16; ++i) windows.windows.window[i] = {16 * i, 16, 16, 16};
    windows.windows.enable[7] = 1;
    windows.apply = 1;
    ASSERT_EQ(facade.Call(kStatAFWindowsSet, &windows, sizeof windows, nullptr), 0u);
    EXPECT_EQ(set.afWindows[9].x, 144u);
    EXPECT_EQ(set.header[0x094 + 7], 1);
    EXPECT_EQ(set.header[0x094 + 3], 0);
    sStatWindowGetArgs const get{3};
    sBTRect back{9, 9, 9, 9};
    EXPECT_EQ(facade.Call(kStatAFWindowGet, &get, sizeof get, &back), 0u);

    // The configuration query lays the set's statistics out anew and answers
    // its total size and the alignment 64.
    sStatConfigAnswer answer{1, 2};
    ASSERT_EQ(facade.Call(kStatConfigGet, nullptr, 0, &answer), 0u);
    auto const* header = reinterpret_cast<_FE_3A_Stats_Wendo const*>(set.header);
    EXPECT_EQ(answer.alignment, 64u);
    EXPECT_EQ(answer.totalSize, header->totalSize);
    EXPECT_GE(answer.totalSize, 16448u) << "the tiles' place behind the header at least";
    EXPECT_EQ(r.algo->StatConfigGet(1, 2, &answer.totalSize, &answer.alignment), kAlgoControlRefused) << "unit 2";

    // Malformed: refused, nothing changed.
    sBTRect const ae = set.aeAwbWindows[3], af = set.afWindows[3];
    sStatWindowSetArgs const good{3, {8, 8, 16, 16}, 1}, past{8, {8, 8, 16, 16}, 1}, negative{-1, {8, 8, 16, 16}, 1},
        outside{3, {640, 8, 16, 16}, 1}, afPast{16, {8, 8, 16, 16}, 1};
    sStatWindowEnableArgs const enablePast{8, 1, 1};
    uint8_t raw[64] = {};
    struct Bad {
      char const* what;
      uint32_t op;
      void const* args;
      uint32_t length;
      void* out;
      uint32_t status;
    } const bad[] = {
        {"AE window 8", kStatAEWindowSet, &past, sizeof past, nullptr, kAlgoControlRefused},
        {"AE window -1", kStatAEWindowSet, &negative, sizeof negative, nullptr, kAlgoControlRefused},
        {"AWB window outside the input", kStatAWBWindowSet, &outside, sizeof outside, nullptr, kAlgoControlRefused},
        {"AF window 16", kStatAFWindowSet, &afPast, sizeof afPast, nullptr, kAlgoControlRefused},
        {"AE switch 8", kStatAEWindowEnable, &enablePast, sizeof enablePast, nullptr, kAlgoControlRefused},
        {"short block", kStatAEWindowSet, &good, sizeof good - 1, nullptr, kAlgoControlRefused},
        {"long block", kStatAFWindowSet, raw, sizeof raw, nullptr, kAlgoControlRefused},
        {"no block", kStatAFWindowSet, nullptr, sizeof good, nullptr, kAlgoControlRefused},
        {"short window set", kStatAFWindowsSet, &windows, sizeof windows - 1, nullptr, kAlgoControlRefused},
        {"short input size", kStatInputSizeConfig, &size, 4, nullptr, kAlgoControlRefused},
        {"read without an answer", kStatAEWindowGet, &get, sizeof get, nullptr, kAlgoControlRefused},
        {"read of a short block", kStatAEWindowGet, &get, 2, &back, kAlgoControlRefused},
        {"a setter with no command here", kStatColorHistCapture, raw, sizeof raw, nullptr, kAlgoControlRefused},
        {"a configuration setter with a short record", kStatCSCConfigSet, raw, sizeof raw, nullptr,
         kAlgoControlRefused},
        {"a configuration getter without its block", kStatCSCConfigGet, nullptr, 0, raw, kAlgoControlRefused},
        {"a configuration getter without an answer", kStatHist0ConfigGet, raw, sizeof(sStatConfigArgs), nullptr,
         kAlgoControlRefused},
        {"configuration without an answer", kStatConfigGet, nullptr, 0, nullptr, kAlgoControlRefused},
    };
    for (Bad const& c : bad) EXPECT_EQ(facade.Call(c.op, c.args, c.length, c.out), c.status) << c.what;
    EXPECT_EQ(set.aeAwbWindows[3].x, ae.x);
    EXPECT_EQ(set.afWindows[3].x, af.x);
    EXPECT_EQ(set.inputW, 640u);
    for (uint8_t b : raw) EXPECT_EQ(b, 0) << "nothing written into an unanswered getter's output";
    // Without a control every operation is refused.
    CAlgoControlStatTarget none;
    EXPECT_EQ(none.StatConfig(kStatAEWindowSet, 1, 1, &good, sizeof good, nullptr), kAlgoControlRefused);
    r.Destroy();
  });
}

// The components and the tile grids through the facade on the newest
// generation's statistics units: the tile set-up programs the unit's tile
// grid, so the statistics laid out next (the configuration query) carry
// its tiles (16 x 12 of 40 x 40 over 640 x 480) behind the header; the
// colour histogram's switch and region reach the unit and its header, and
// the region reads back as commanded. Malformed blocks and components are
// refused with nothing changed.
TEST_F(AlgoWendo, TheFacadesComponentAndTileOperationsProgramTheUnitsStatistics) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(2));
    CAlgoControlStatTarget target;
    target.algo = r.algo;
    CAlgoControlFEStat facade("AlgoCtrlFEStat01", nullptr);
    facade.InitHandle(&target, nullptr, nullptr, 1, 1);
    sAlgoStatSet const& set = r.algo->Descr(1)->stat[1];
    auto const* header = reinterpret_cast<_FE_3A_Stats_Wendo const*>(set.header);
    sStatInputSizeArgs const size{640, 480};
    ASSERT_EQ(facade.Call(kStatInputSizeConfig, &size, sizeof size, nullptr), 0u);
    sStatConfigAnswer answer{};
    ASSERT_EQ(facade.Call(kStatConfigGet, nullptr, 0, &answer), 0u);
    EXPECT_EQ(header->tilesX * header->tilesY, 0) << "no tile grid yet";
    uint64_t const without = answer.totalSize;

    sStatTileSetupArgs const tiles{40, 40, {0, 0, 640, 480}, 1};
    ASSERT_EQ(facade.Call(kStatTileSetup, &tiles, sizeof tiles, nullptr), 0u);
    FEStatsRec const& unit = r.engine[1].fe[1];
    EXPECT_TRUE(unit.Has("TileInterval(40,40)"));
    EXPECT_TRUE(unit.Has("Region(7,0,0,640,480)"));
    EXPECT_EQ(set.tileIntervalX, 40u);
    EXPECT_TRUE(set.componentRegions[7].width == 640 && set.componentRegions[7].height == 480);
    ASSERT_EQ(facade.Call(kStatConfigGet, nullptr, 0, &answer), 0u);
    EXPECT_EQ(header->tilesX, 16u);
    EXPECT_EQ(header->tilesY, 12u);
    EXPECT_EQ(header->tileSize, 16u * 12u * 64u);
    EXPECT_GT(answer.totalSize, without);

    sStatComponentEnableArgs const histOn{3, 1, 1};
    ASSERT_EQ(facade.Call(kStatComponentEnable, &histOn, sizeof histOn, nullptr), 0u);
    EXPECT_TRUE(unit.Has("ComponentEnable(3,1)"));
    EXPECT_EQ(header->colorHistEnabled, 1u);
    sStatComponentRegionArgs const hist{3, {64, 48, 512, 384}, 1};
    ASSERT_EQ(facade.Call(kStatComponentRegionSet, &hist, sizeof hist, nullptr), 0u);
    sStatComponentRegionGetArgs const get{3};
    sBTRect back{};
    ASSERT_EQ(facade.Call(kStatComponentRegionGet, &get, sizeof get, &back), 0u);
    EXPECT_TRUE(back.x == 64 && back.y == 48 && back.width == 512 && back.height == 384)
        << back.x << " " << back.y << " " << back.width << " " << back.height;
    sStatTileIntervalArgs const intervals{80, 60, 1};
    ASSERT_EQ(facade.Call(kStatTileIntervalSet, &intervals, sizeof intervals, nullptr), 0u);
    EXPECT_TRUE(unit.Has("TileInterval(60,80)"));
    ASSERT_EQ(facade.Call(kStatConfigGet, nullptr, 0, &answer), 0u);
    EXPECT_EQ(header->tilesX, 8u);
    EXPECT_EQ(header->tilesY, 8u);
    sStatAFTileSetupArgs const afTiles{{0, 0, 640, 480}, 1};
    ASSERT_EQ(facade.Call(kStatAFTileSetup, &afTiles, sizeof afTiles, nullptr), 0u);
    EXPECT_EQ(set.componentRegions[15].width, 640u);

    // Malformed: refused, nothing changed.
    sStatComponentRegionArgs const past{16, {0, 0, 64, 64}, 1}, outside{3, {640, 0, 64, 64}, 1};
    sStatComponentEnableArgs const enablePast{99, 1, 1};
    sStatComponentRegionGetArgs const getPast{16};
    sStatTileSetupArgs const tilesOutside{40, 40, {0, 480, 640, 480}, 1};
    uint8_t raw[64] = {};
    struct Bad {
      char const* what;
      uint32_t op;
      void const* args;
      uint32_t length;
      void* out;
    } const bad[] = {
        {"region of component 16", kStatComponentRegionSet, &past, sizeof past, nullptr},
        {"region outside the input", kStatComponentRegionSet, &outside, sizeof outside, nullptr},
        {"switch of component 99", kStatComponentEnable, &enablePast, sizeof enablePast, nullptr},
        {"read of component 16", kStatComponentRegionGet, &getPast, sizeof getPast, &back},
        {"read without an answer", kStatComponentRegionGet, &get, sizeof get, nullptr},
        {"tiles below the input", kStatTileSetup, &tilesOutside, sizeof tilesOutside, nullptr},
        {"short region block", kStatComponentRegionSet, &hist, sizeof hist - 1, nullptr},
        {"long switch block", kStatComponentEnable, raw, sizeof raw, nullptr},
        {"no tile block", kStatTileSetup, nullptr, sizeof tiles, nullptr},
        {"short focus tile block", kStatAFTileSetup, &afTiles, 4, nullptr},
        {"long interval block", kStatTileIntervalSet, &tiles, sizeof tiles, nullptr},
    };
    sBTRect const kept = set.componentRegions[3];
    size_t const calls = unit.log.size();
    for (Bad const& c : bad) EXPECT_EQ(facade.Call(c.op, c.args, c.length, c.out), kAlgoControlRefused) << c.what;
    EXPECT_TRUE(set.componentRegions[3].x == kept.x && set.componentRegions[3].width == kept.width);
    EXPECT_EQ(set.tileIntervalX, 80u);
    EXPECT_EQ(header->colorHistEnabled, 1u);
    EXPECT_TRUE(back.x == 64 && back.width == 512) << "a refused read answers nothing";
    EXPECT_EQ(unit.log.size(), calls) << "nothing reached the unit";
    r.Destroy();
  });
}

}  // namespace
