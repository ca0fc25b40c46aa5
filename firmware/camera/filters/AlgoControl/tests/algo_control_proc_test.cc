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
    // Only a secondary: its status alone.
    ASSERT_EQ(bayer.InitHandle(1, nullptr, b.algo), 0u);
    b.algo->components.clear();
    EXPECT_EQ(bayer.ComponentEnable(1, 7, false, true), 0u);
    EXPECT_EQ(b.algo->components, "E0:4:0 ");
    // An empty pair answers 0 and calls nothing; the back-end proxy sets no region.
    EXPECT_EQ(bayer.ComponentEnable(0, 7, true, true), 0u);
    EXPECT_EQ(bes.ComponentRegionSet(0, 1, &region, true), 0u);
    // A host channel past the pairs and an index past them are refused.
    EXPECT_EQ(bayer.ComponentEnable(3, 7, true, true), kAlgoControlRefused);
    EXPECT_EQ(bayer.InitHandle(3, a.algo, b.algo), kAlgoControlRefused);
    EXPECT_TRUE(Has("Bayer: ch=3 maps past the 3 pairs, refused"));
    a.Destroy();
    b.Destroy();
  });
}

}  // namespace
