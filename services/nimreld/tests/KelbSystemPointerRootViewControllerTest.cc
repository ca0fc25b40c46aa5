/*
 * Exercises a root view controller whose pointer portal and luma sampler can be configured before
 * or after its view loads. The fixture gives each test a fresh runtime and a new controller, and
 * the tests vary the order of loadView, the source collection setter and setSamplingLuma. Results
 * are read back from the two subviews and from the match-move animation on the sampler's layer.
 * Luma is fed in by hand through didMeasureLuma, so the level changes follow from the listed
 * numbers.
 */
#include "nimreld/KelbSystemPointerRootViewController.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/Runtime.h"

namespace nimreld {
namespace {

using kelvo::pointer::MatchMoveSource;
using kelvo::pointer::PointerPortalSourceCollection;
using kelvo::pointer::PortalSource;
using kelvo::ui::Rect;

class KelbSystemPointerRootViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the controller is made, so the controller starts on fresh runtime
    // state.
    kelvo::ResetRuntime();
    controller = KelbSystemPointerRootViewController::make(1001);
  }
  std::shared_ptr<KelbSystemPointerRootViewController> controller;
  // The layer ids differ so that a mix-up would show: the tests expect 20 in the portal and 5 in
  // the sampler's animation, and never 21.
  PointerPortalSourceCollection collection{PortalSource{1000, 20}, PortalSource{1000, 21}, MatchMoveSource{1000, 5}};
};

TEST_F(KelbSystemPointerRootViewControllerTest, LoadsWithTheCollectionSetBefore) {
  controller->setSystemPointerPortalSourceCollection(collection);
  controller->loadView(Rect::make(0, 0, 1024, 768));
  const auto& sampler = controller->pointerLumaMeasurementView();
  EXPECT_TRUE(sampler->isPaused());
  EXPECT_TRUE(sampler->isHidden());
  EXPECT_EQ(sampler->frame(), Rect::make(0, 0, 19, 19));
  const auto* move = sampler->layer()->matchMoveAnimation("KelbSamplingMatchMoveAnimationKey");
  // An assertion that ends the test, because the next lines dereference the pointer.
  ASSERT_TRUE(move);
  EXPECT_EQ(move->sourceLayerRenderID, 5u);
  EXPECT_EQ(move->sourcePoints.size(), 4u);
  EXPECT_EQ(controller->systemPointerPortalView()->portal().sourceLayerRenderID, 20u);
  EXPECT_FALSE(controller->systemPointerPortalView()->portal().hidesSourceLayer);
}

TEST_F(KelbSystemPointerRootViewControllerTest, ACollectionAfterLoadingStillArrives) {
  controller->loadView(Rect::make(0, 0, 1024, 768));
  // A layer id of 0 is how a portal without a source reads.
  EXPECT_EQ(controller->systemPointerPortalView()->portal().sourceLayerRenderID, 0u);
  controller->setSystemPointerPortalSourceCollection(collection);
  EXPECT_EQ(controller->systemPointerPortalView()->portal().sourceContextID, 1000u);
  EXPECT_EQ(controller->pointerLumaMeasurementView()->layer()->matchMoveAnimation()->sourceLayerRenderID, 5u);
  // Without a pointer portal source the portal has no source, and stays.
  controller->setSystemPointerPortalSourceCollection(
      PointerPortalSourceCollection{std::nullopt, std::nullopt, MatchMoveSource{1000, 5}});
  EXPECT_EQ(controller->systemPointerPortalView()->portal().sourceLayerRenderID, 0u);
  EXPECT_EQ(controller->view()->subviews().size(), 2u);
}

TEST_F(KelbSystemPointerRootViewControllerTest, SamplingAndLevelTransitions) {
  controller->loadView(Rect::make(0, 0, 1024, 768));
  const auto& sampler = controller->pointerLumaMeasurementView();
  sampler->didMeasureLuma(0.9);  // paused: nothing, and no handler anyway
  std::vector<int64_t> levels;
  controller->setLumaChangedHandlerBlock([&](int64_t level) { levels.push_back(level); });
  controller->setSamplingLuma(true, 0);
  EXPECT_FALSE(sampler->isPaused());
  EXPECT_EQ(sampler->level(), 0);  // level 0: unpaused without seeding
  // Starting from level 0, 0.9 gives 2; 0.5 and 0.46 stay above 0.45 and change nothing; 0.44
  // gives 1; 0.54 is still under 0.55; 0.56 gives 2 again. Six measurements, three handler calls.
  for (double luma : {0.9, 0.5, 0.46, 0.44, 0.54, 0.56}) sampler->didMeasureLuma(luma);
  EXPECT_EQ(levels, (std::vector<int64_t>{2, 1, 2}));  // 0.45 / 0.55 hysteresis
  controller->setSamplingLuma(false, 0);
  EXPECT_TRUE(sampler->isPaused());
  EXPECT_TRUE(sampler->isHidden());
  // The measurements left the level at 2, so reading 1 afterwards shows that the seed replaced it.
  controller->setSamplingLuma(true, 1);
  EXPECT_EQ(sampler->level(), 1);  // seeded
  controller->setSamplingLuma(true, 2);  // the same flag: nothing
  EXPECT_EQ(sampler->level(), 1);
}

// Sampling the pointer controller turns on before the window loads starts
// with the view, seeded with the level it asked; turned on and off again
// before, the sampler stays paused.
TEST_F(KelbSystemPointerRootViewControllerTest, SamplingTurnedOnBeforeLoadingStartsWithTheView) {
  controller->setSamplingLuma(true, 2);
  controller->loadView(Rect::make(0, 0, 1024, 768));
  const auto& sampler = controller->pointerLumaMeasurementView();
  EXPECT_FALSE(sampler->isPaused());
  EXPECT_FALSE(sampler->isHidden());
  EXPECT_EQ(sampler->level(), 2);

  auto other = KelbSystemPointerRootViewController::make(1002);
  other->setSamplingLuma(true, 2);
  // Turning sampling off must also drop the request remembered from the line before, or loadView
  // would start the sampler.
  other->setSamplingLuma(false, 0);
  other->loadView(Rect::make(0, 0, 1024, 768));
  EXPECT_TRUE(other->pointerLumaMeasurementView()->isPaused());
  EXPECT_TRUE(other->pointerLumaMeasurementView()->isHidden());
}

}  // namespace
}  // namespace nimreld
