// The newest generation's back end as the commands set it: the scaler
// set-up's fields follow the channel's back-end settings.
#include <gtest/gtest.h>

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

}  // namespace
