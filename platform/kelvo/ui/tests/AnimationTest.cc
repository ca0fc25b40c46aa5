/*
 * Checks springs, timing curves and keyframe tracks as plain functions of time, then animations
 * running on layers and animatable properties. A value set inside an Animate block changes the
 * model at once, while the presentation value moves as RunForSeconds advances the runtime.
 * Completions receive two flags, finished and retargeted, which tell a settled animation from a
 * replaced or invalidated one. The fixture resets the runtime before each test because the
 * animation engine is shared.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/ui/Animation.h"
#include "kelvo/ui/Layer.h"

namespace kelvo::ui {
namespace {

class AnimationTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRuntime(); }
};

TEST_F(AnimationTest, SpringsSettleOnTheirTarget) {
  const Spring springs[] = {{1.0, 0.24}, {0.5, 0.3}, {1.5, 0.2}};
  for (const Spring& s : springs) {
    SpringSample start = EvaluateSpring(s, 10, 0, 0);
    EXPECT_NEAR(start.displacement, 10, 1e-9);
    SpringSample late = EvaluateSpring(s, 10, 0, 3.0);
    EXPECT_NEAR(late.displacement, 0, 1e-3) << s.dampingRatio;
  }
  // A critically damped spring never overshoots; an underdamped one does.
  bool crossed = false;
  // The margin of 1e-9 keeps rounding near the target from counting as an overshoot.
  for (double t = 0; t < 1; t += 0.01) crossed |= EvaluateSpring({1.0, 0.24}, 1, 0, t).displacement < -1e-9;
  EXPECT_FALSE(crossed);
  // crossed is not reset, so this loop proves something only while the check above holds.
  for (double t = 0; t < 1; t += 0.01) crossed |= EvaluateSpring({0.3, 0.24}, 1, 0, t).displacement < -1e-9;
  EXPECT_TRUE(crossed);
  EXPECT_EQ(EvaluateSpring({1, 0}, 5, 1, 0).displacement, 0);  // response 0 jumps
}

TEST_F(AnimationTest, TimingCurves) {
  EXPECT_NEAR(TimingFunction::linear().evaluate(0.3), 0.3, 1e-6);
  EXPECT_NEAR(TimingFunction::easeInEaseOut().evaluate(0.5), 0.5, 1e-6);
  EXPECT_LT(TimingFunction::easeIn().evaluate(0.3), 0.3);
  EXPECT_GT(TimingFunction::easeOut().evaluate(0.3), 0.3);
}

TEST_F(AnimationTest, KeyframeTracks) {
  KeyframeTrack opacity{"opacity", {{0}, {0}, {0.4}, {0}, {0}}, {0, 0.1, 0.5, 0.9, 1}, {}, true};
  EXPECT_NEAR(opacity.evaluate(0.5)[0], 0.4, 1e-9);
  // 0.3 lies halfway between the key times 0.1 and 0.5, so the value is halfway from 0 to 0.4.
  EXPECT_NEAR(opacity.evaluate(0.3)[0], 0.2, 1e-9);
  EXPECT_EQ(opacity.evaluate(-1)[0], 0);
  KeyframeTrack shape{"opacity", {{0}, {1}}, {0.1, 0.8}, {TimingFunction::easeInEaseOut()}, true};
  EXPECT_EQ(shape.evaluate(0.05)[0], 0);
  EXPECT_EQ(shape.evaluate(0.95)[0], 1);
  // (0.45 - 0.1) / (0.8 - 0.1) is 0.5, which the symmetric curve leaves at 0.5.
  EXPECT_NEAR(shape.evaluate(0.45)[0], 0.5, 1e-6);
  // With no key times the values spread evenly over 0, 0.5 and 1. At 1.25 the last segment has run
  // 1.5 of its length: 4 - 1.5 * 4 = -2.
  KeyframeTrack blur{"filters.gaussianBlur.inputRadius", {{0}, {4}, {0}}, {}, {}, false};
  EXPECT_NEAR(blur.evaluate(0.5)[0], 4, 1e-9);
  EXPECT_NEAR(blur.evaluate(1.25)[0], -2, 1e-9);  // not held: the end segment extends
}

TEST_F(AnimationTest, LayerValuesSpringFromWhatIsShown) {
  auto layer = Layer::make();
  // Set outside Animate, so the shown value becomes 0 without a spring.
  layer->setOpacity(0);
  std::vector<std::pair<bool, bool>> done;
  Animate({1.0, 0.2}, [&] { layer->setOpacity(1); }, [&](bool f, bool r) { done.push_back({f, r}); });
  EXPECT_EQ(layer->opacity(), 1);
  EXPECT_EQ(layer->presentationOpacity(), 0);
  RunForSeconds(0.05);
  double midway = layer->presentationOpacity();
  EXPECT_GT(midway, 0);
  EXPECT_LT(midway, 1);
  // Retargeting: the first animation ends (false, true); the second starts where the screen is.
  Animate({1.0, 0.2}, [&] { layer->setOpacity(0.5); }, [&](bool f, bool r) { done.push_back({f, r}); });
  // The model is already 0.5, but no time has passed, so the screen value must not jump.
  EXPECT_NEAR(layer->presentationOpacity(), midway, 1e-9);
  RunForSeconds(2);
  EXPECT_NEAR(layer->presentationOpacity(), 0.5, 1e-9);
  EXPECT_EQ(done, (std::vector<std::pair<bool, bool>>{{false, true}, {true, false}}));
  EXPECT_EQ(AnimationEngine::shared().runningAnimationCount(), 0u);
}

TEST_F(AnimationTest, ASeededVelocityStartsTheNextAnimation) {
  // Two layers on the same spring from the same value: the one seeded with
  // the other's velocity moves with it frame by frame.
  auto leader = Layer::make(), follower = Layer::make();
  leader->setOpacity(0);
  Animate({1.0, 0.3}, [&] { leader->setOpacity(1); });
  RunForSeconds(0.05);
  AnimValue velocity = leader->animationVelocity("opacity");
  ASSERT_EQ(velocity.size(), 1u);
  EXPECT_GT(velocity[0], 0);
  Animate({1.0, 0.3}, [&] { leader->setOpacity(0.2); });
  // The value goes in before the velocity, because a plain set afterwards would drop the seed.
  follower->setOpacity(leader->presentationOpacity());
  follower->setAnimationVelocity("opacity", velocity);
  Animate({1.0, 0.3}, [&] { follower->setOpacity(0.2); });
  EXPECT_EQ(follower->animationVelocity("opacity"), velocity);
  for (int frame = 0; frame < 12; ++frame) {
    RunForSeconds(1.0 / 120);
    EXPECT_NEAR(follower->presentationOpacity(), leader->presentationOpacity(), 1e-9) << frame;
  }
  // A set outside an animation drops the seed.
  RunForSeconds(2);
  follower->setAnimationVelocity("opacity", {3});
  follower->setOpacity(0.5);
  Animate({1.0, 0.3}, [&] { follower->setOpacity(1); });
  EXPECT_EQ(follower->animationVelocity("opacity"), (AnimValue{0}));
  // An idle layer reports an empty velocity, unlike one whose animation has just started from
  // rest.
  EXPECT_TRUE(leader->animationVelocity("opacity").empty());
}

TEST_F(AnimationTest, NothingToAnimateCompletesAtOnce) {
  auto layer = Layer::make();
  int calls = 0;
  Animate({1.0, 0.2}, [&] { layer->setOpacity(1); }, [&](bool f, bool r) {
    ++calls;
    EXPECT_TRUE(f);
    EXPECT_FALSE(r);
  });
  // No time is run, so the completion must have been called before Animate returned.
  EXPECT_EQ(calls, 1);
}

TEST_F(AnimationTest, APropertyCallsItsTransformerEveryFrame) {
  auto property = FloatAnimatableProperty::make();
  int modelCalls = 0, frames = 0;
  // Starting below 0 lets a first frame at 0 pass; after that a critically damped spring may never
  // step back.
  double last = -1;
  AddTransformer({property}, [&] { ++modelCalls; }, [&] {
    ++frames;
    EXPECT_GE(property->presentationValue(), last);
    last = property->presentationValue();
  });
  bool finished = false;
  Animate({1.0, 0.24}, [&] { property->setValue(1); }, [&](bool f, bool) { finished = f; });
  EXPECT_EQ(modelCalls, 1);
  RunForSeconds(0.1);
  EXPECT_NEAR(frames, 12, 1);  // 120 frames a second
  RunForSeconds(3);
  EXPECT_TRUE(finished);
  EXPECT_EQ(property->presentationValue(), 1);
}

TEST_F(AnimationTest, InvalidationEndsTheAnimation) {
  auto property = FloatAnimatableProperty::make();
  // An optional tells a completion that never ran from one that ran with false.
  std::optional<bool> finished;
  Animate({1.0, 0.24}, [&] { property->setValue(1); }, [&](bool f, bool) { finished = f; });
  RunForSeconds(0.05);
  property->invalidate();
  EXPECT_EQ(finished, std::optional<bool>(false));
  EXPECT_FALSE(property->isAnimating());
}

TEST_F(AnimationTest, OverridesLastOneFrame) {
  auto layer = Layer::make();
  auto property = FloatAnimatableProperty::make();
  layer->setPresentationValue("opacity", {0.25});
  EXPECT_EQ(layer->presentationOpacity(), 0.25);
  // Only the property animates, so the layer's return to its own opacity of 1 comes from the
  // override expiring.
  Animate({1.0, 0.24}, [&] { property->setValue(1); });
  RunForSeconds(1.0 / 120);
  EXPECT_EQ(layer->presentationOpacity(), 1);
}

}  // namespace
}  // namespace kelvo::ui
