// Glides after a trackpad flick with their target lookup, and recentering.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/pointer/PointerClientService.h"
#include "kelvo/pointer/PointerValueCoding.h"
#include "kelvo/services/ServiceClient.h"
#include "kelvo/ui/LayerTransforms.h"
#include "nimreld/KelbBundle.h"
#include "nimreld/KelbPointerController.h"
#include "nimreld/testing/DaemonSetUp.h"
#include "nimreld/testing/PointerControllerTest.h"

namespace nimreld {
namespace {

using kelvo::Array;
using kelvo::Value;
namespace pointer = kelvo::pointer;

// A flick is played event by event on a simulated clock, and its outcome is read from the calls
// recorded by the shared mouse service: "glide" for a glide or its redirection, "move" for
// recentering, "assertion" for the reposition held on a target.
class KelbPointerControllerMotionTest : public testing::PointerControllerTest {
 protected:
  void SetUp() override {
    // The base class comes first: it sets up what the client connects to. This client, called A
    // below, is process 501 and has no entitlements.
    PointerControllerTest::SetUp();
    client = testing::ConnectPointerClient({501, "com.example.a", {}});
    kelvo::RunUntilIdle();
  }
  // A pointer event at (x, y) after `dt` seconds.
  void Event(double x, double y, int64_t fingers, pointer::PointerEventSource source, double dt = 0.01,
             std::vector<pointer::HitTestClientContext> contexts = {}) {
    // The clock moves before the event is made, so a default event is 10 ms after the one before
    // it, and a step of 10 points means 1000 points a second.
    kelvo::RunForSeconds(dt);
    pointer::PointerEventAttributes attributes;
    attributes.source = source;
    attributes.fingerDownCount = fingers;
    attributes.hitTestContexts = std::move(contexts);
    attributes.acceleratedRelativePositionX = 1;
    testing::DeliverPointerEvent(*stream, x, y, attributes);
    kelvo::RunUntilIdle();
  }
  // Fingers down, a move at 1000 points a second for `steps` events, lift.
  void Flick(double speed, int steps = 5) {
    // For a speed of 1000 the finger lands at x = 100, moves to 110, 120 and on to 150, and the
    // event without fingers comes at 160. The lift keeps the same step, so it doesn't slow the
    // pointer down.
    Event(100, 100, 1, pointer::kPointerEventSourceTrackpad);
    for (int i = 1; i <= steps; ++i) Event(100 + speed * 0.01 * i, 100, 1, pointer::kPointerEventSourceTrackpad);
    Event(100 + speed * 0.01 * (steps + 1), 100, 0, pointer::kPointerEventSourceTrackpad);
  }
  void SetRegion(const pointer::PointerHoverRegion& region) {
    // The reply isn't checked here; running until idle is what makes the region take effect before
    // the next event.
    client->request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(region)});
    kelvo::RunUntilIdle();
  }
  // A (the fixture's client) and B, which holds the system cursor context
  // (502, 4), both with a region.
  std::shared_ptr<kelvo::services::ServiceClient> SystemCursorClient() {
    SetRegion(pointer::PointerHoverRegion{});
    auto b = testing::ConnectPointerClient(testing::ClientToken(502, {kSetSystemCursorInteractionContextEntitlement}));
    kelvo::RunUntilIdle();
    // Needs the entitlement given to B's token above. Tests assert that the context was taken
    // before they rely on it.
    b->send(pointer::kSetSystemCursorInteractionContextID, {Value::u32(4)});
    b->request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(pointer::PointerHoverRegion{})});
    kelvo::RunUntilIdle();
    return b;
  }
  // How many times a client was asked for a deceleration target.
  static long AskedForTargets(const kelvo::services::ServiceClient& c) {
    // Counts since the client connected, so tests with several flicks compare the count before and
    // after.
    return std::count_if(c.received().begin(), c.received().end(),
                         [](const auto& m) { return m.selector == pointer::kAdjustedDecelerationTarget; });
  }
  std::vector<std::string> Calls(const char* prefix) {
    std::vector<std::string> out;
    for (const auto& call : pointer::MousePointerService::shared().calls()) {
      // rfind with position 0 can match at the start alone, which makes this a test for a prefix.
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    }
    return out;
  }

  std::shared_ptr<kelvo::services::ServiceClient> client;
};

TEST_F(KelbPointerControllerMotionTest, TheDecelerationRate) {
  EXPECT_NEAR(controller->decelerationRate(), 0.98007351, 1e-8);
  // Factors that make a rate of 1 or more (the pointer would speed up, or
  // the projection divide by zero) or no number: no glide starts.
  for (float factor : {5.0f, 4.1f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(factor);
    // Cleared for each factor, so an empty list of glides speaks for the flick just made.
    pointer::MousePointerService::shared().clearCalls();
    pointer::MousePointerService::shared().setGlobalDevicePreferences(pointer::MousePointerDevicePreferences{factor});
    kelvo::RunUntilIdle();
    const double r = controller->decelerationRate();
    // Written as a negated range so that it holds for NaN as well: both comparisons with NaN are
    // false.
    EXPECT_FALSE(r > 0 && r < 1) << r;
    Flick(1000);
    EXPECT_TRUE(Calls("glide").empty());
  }
}

TEST_F(KelbPointerControllerMotionTest, PositionsThatAreNoNumbersNeverReachTheVelocity) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Event(100, 100, 1, pointer::kPointerEventSourceTrackpad);
  for (int i = 1; i <= 5; ++i) Event(100 + 10 * i, 100, 1, pointer::kPointerEventSourceTrackpad);
  const kelvo::ui::Point before = controller->pointerVelocity();
  // A bad x, a bad y and both at once. The comparison with the earlier velocity shows that such an
  // event is passed over, not counted as a stop.
  for (auto [x, y] : {std::pair{nan, 100.0}, {150.0, inf}, {-inf, nan}}) {
    Event(x, y, 1, pointer::kPointerEventSourceTrackpad);
    EXPECT_EQ(controller->pointerVelocity(), before);
  }
  // The next good event is measured against the bad one, so it moves
  // nothing either; the one after it is measured as usual.
  Event(160, 100, 1, pointer::kPointerEventSourceTrackpad);
  Event(170, 100, 1, pointer::kPointerEventSourceTrackpad);
  EXPECT_TRUE(kelvo::ui::AllFinite(controller->pointerVelocity()));
  EXPECT_NEAR(controller->pointerVelocity().x, 1000, 1e-6);
  // Lift-off at 180 is extrapolated by one 10 ms interval to 190. At 1000 points a second the
  // glide covers 49.18 points, which gives the 239.18 below; a bad position left in the history
  // would spoil this sum.
  Event(180, 100, 0, pointer::kPointerEventSourceTrackpad);
  auto glides = Calls("glide");
  ASSERT_EQ(glides.size(), 1u);
  EXPECT_EQ(glides[0].rfind("glide to (239.18, 100.00) in 1000, velocity (1000.00, 0.00)", 0), 0u) << glides[0];
}

// Hostile positions and time stamps, from the mouse and from the trackpad:
// the velocity stays finite through them, and good events after them are
// measured as usual.
TEST_F(KelbPointerControllerMotionTest, TheVelocityStaysFiniteWhateverThePositionsAndTimes) {
  struct Step {
    double x, y;
    double dt;         // seconds the clock moves first
    uint64_t laterNs;  // the time stamp past the present
  };
  // The first two cases overflow in the subtraction: 1e308 - (-1e308) is 2e308, beyond the largest
  // double of about 1.8e308. The third divides a huge step by one nanosecond. The next two give a
  // time difference of zero and a negative one, and the last keeps the difference finite but
  // leaves huge values for the smoothing.
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a finite position whose difference overflows", {{1e308, 100, 0.01, 0}, {-1e308, 100, 0.01, 0}}},
      {"both axes at the ends of the range", {{-1e308, 1e308, 0.01, 0}, {1e308, -1e308, 0.01, 0}}},
      {"a huge step in a nanosecond", {{1e300, 100, 0.01, 0}, {-1e300, 100, 0, 1}}},
      {"equal time stamps", {{200, 100, 0.01, 0}, {900, 100, 0, 0}}},
      {"a time stamp going backwards", {{200, 100, 0.01, 1'000'000'000}, {300, 100, 0.01, 0}}},
      {"a huge but finite speed, then smoothing on top", {{1e150, 100, 0.01, 0}, {-1e150, 100, 0.01, 0}, {1e150, 100, 0.01, 0}}},
  };
  for (pointer::PointerEventSource source : {pointer::kPointerEventSourceMouse, pointer::kPointerEventSourceTrackpad}) {
    for (const auto& c : cases) {
      // A trackpad event needs a finger down to count as a move; the mouse has none.
      const int64_t fingers = source == pointer::kPointerEventSourceTrackpad ? 1 : 0;
      Send({.x = 100, .y = 100, .fingers = fingers, .source = source});
      for (const Step& step : c.steps) {
        Send({.x = step.x, .y = step.y, .fingers = fingers, .source = source, .laterNanoseconds = step.laterNs},
             step.dt);
        EXPECT_TRUE(kelvo::ui::AllFinite(controller->pointerVelocity()))
            << c.what << " (source " << source << "): " << controller->pointerVelocity().x;
      }
      Send({.x = 100, .y = 100, .fingers = fingers, .source = source});
      // An ordinary step after the hostile ones: infinity or NaN kept in the velocity would still
      // show here.
      Send({.x = 110, .y = 100, .fingers = fingers, .source = source});
      EXPECT_TRUE(kelvo::ui::AllFinite(controller->pointerVelocity())) << c.what;
      // Lets the clock pass the time stamp set one second ahead in the backwards case, so the next
      // case doesn't start in its past.
      kelvo::RunForSeconds(1);
    }
  }
}

TEST_F(KelbPointerControllerMotionTest, HitTestListsAreReadOnlyWhereBothHaveEntries) {
  auto b = SystemCursorClient();
  ASSERT_TRUE(controller->systemCursorInteractionContext());
  struct Case {
    const char* name;
    pointer::MousePointerService::HitTestAnswer answer;
    long askedA, askedB;
  };
  // Contexts and locations belong together by index, and an entry counts where both lists reach
  // it. With two contexts and one location, index 0 (A) is usable and index 1 (B) is not.
  const Case cases[] = {
      {"both empty", {{}, {}}, 0, 0},
      {"contexts without locations", {{{501, 9}, {502, 4}}, {}}, 0, 0},
      {"locations without contexts", {{}, {{1, 1}, {2, 2}}}, 0, 0},
      // The system cursor context has no location: it is not asked, A is.
      {"the system context past the locations", {{{501, 9}, {502, 4}}, {{1, 1}}}, 1, 0},
      // B, asked first, has no answer, which declines: A is asked next.
      {"the system context with its location", {{{501, 9}, {502, 4}}, {{1, 1}, {2, 2}}}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counts run on through the whole test, so each case is judged by the difference.
    const long a0 = AskedForTargets(*client), b0 = AskedForTargets(*b);
    pointer::MousePointerService::shared().setHitTestAnswer([&c](const pointer::ContextRelativePoint&) { return c.answer; });
    // A glide must start for any lookup to happen; 1000 points a second is well above the
    // threshold of 250.
    Flick(1000);
    EXPECT_EQ(AskedForTargets(*client) - a0, c.askedA);
    EXPECT_EQ(AskedForTargets(*b) - b0, c.askedB);
  }
}

// The system cursor's client has no answer for the target: its lookup fails
// at once, which counts as declined, so the next context's client is asked
// and its answer redirects the glide; nothing is left waiting.
TEST_F(KelbPointerControllerMotionTest, AClientWithoutAnAnswerDeclinesTheTarget) {
  auto b = SystemCursorClient();
  ASSERT_TRUE(controller->systemCursorInteractionContext());
  // The answer is a point in the client's own context and a null error. The point differs from the
  // proposed one, which is what makes it a redirection.
  client->setAnswer(pointer::kAdjustedDecelerationTarget,
                    [](const Array&) { return Array{pointer::encodePoint({60, 22}), Value::null()}; });
  pointer::MousePointerService::shared().setHitTestAnswer([](const pointer::ContextRelativePoint&) {
    return pointer::MousePointerService::HitTestAnswer{{{502, 4}, {501, 9}}, {{2, 2}, {1, 1}}};
  });
  Flick(1000);
  EXPECT_EQ(AskedForTargets(*b), 1);
  EXPECT_EQ(AskedForTargets(*client), 1);
  auto glides = Calls("glide");
  // The first glide starts at lift-off without waiting for the client. The second replaces it once
  // the answer is in, with a target in context 9 that is tied to process 501.
  ASSERT_EQ(glides.size(), 2u);
  EXPECT_EQ(glides[1], "glide to (60.00, 22.00) in 9, velocity none, rate 0.98007351, pid 501");
  // With no other context, the glide keeps its own end.
  pointer::MousePointerService::shared().clearCalls();
  pointer::MousePointerService::shared().setHitTestAnswer([](const pointer::ContextRelativePoint&) {
    return pointer::MousePointerService::HitTestAnswer{{{502, 4}}, {{2, 2}}};
  });
  // B is asked again and declines again. With no further context to ask, the single glide call is
  // the one made at lift-off.
  Flick(1000);
  EXPECT_EQ(AskedForTargets(*b), 2);
  EXPECT_EQ(Calls("glide").size(), 1u);
}

TEST_F(KelbPointerControllerMotionTest, AFlickGlidesAndTheClientRedirectsIt) {
  pointer::MousePointerService::shared().setHitTestAnswer([](const pointer::ContextRelativePoint& p) {
    return pointer::MousePointerService::HitTestAnswer{{{501, 9}}, {{p.point.x - 100, 20}}};
  });
  client->setAnswer(pointer::kAdjustedDecelerationTarget, [](const Array& args) {
    // M_PI / 6 is 30 degrees.
    EXPECT_NEAR(args.at(5).asDouble().value(), M_PI / 6, 1e-12);  // the cone, in radians
    return Array{pointer::encodePoint({60, 22}), Value::null()};
  });
  SetRegion(pointer::PointerHoverRegion{});  // the client is known to the controller
  Flick(1000);
  auto glides = Calls("glide");
  // Two glides: the one begun at lift-off and the one redirected by the client's answer.
  ASSERT_EQ(glides.size(), 2u);
  // Lift-off at 160 extrapolated by one event interval to 170, +49.18 projected.
  EXPECT_EQ(glides[0].rfind("glide to (219.18, 100.00) in 1000, velocity (1000.00, 0.00) in 1000, rate 0.98007351", 0),
            0u)
      << glides[0];
  EXPECT_EQ(glides[1], "glide to (60.00, 22.00) in 9, velocity none, rate 0.98007351, pid 501");
}

TEST_F(KelbPointerControllerMotionTest, WhatTheClientIsAskedForTheTarget) {
  auto b = SystemCursorClient();
  std::vector<Array> asked;
  // Both clients write to the same list, so a single entry in it also shows that nobody else was
  // asked.
  for (auto* c : {client.get(), b.get()}) {
    c->setAnswer(pointer::kAdjustedDecelerationTarget, [&asked](const Array& args) {
      asked.push_back(args);
      return Array{args.at(0), Value::null()};  // the same point: declined
    });
  }
  // The radius depends on who is asked and how fast the pointer is: 60 for an ordinary context, 20
  // for the system cursor's, 0 for the slow lift-off. That last case needs the threshold lowered
  // to 10, since a speed of 20 would not glide at 250.
  struct Case {
    const char* name;
    pointer::HitTestClientContext context;
    double speed, lowestGlideSpeed;
    double radius;
  } cases[] = {
      {"a client context", {501, 9}, 1000, 250, 60},
      {"the system cursor context", {502, 4}, 1000, 250, 20},
      {"a slow lift-off", {501, 9}, 20, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller->settings()->minimumVelocityThresholdForDeceleration.set(c.lowestGlideSpeed);
    pointer::MousePointerService::shared().setHitTestAnswer([&c](const pointer::ContextRelativePoint& p) {
      return pointer::MousePointerService::HitTestAnswer{{c.context}, {p.point}};
    });
    asked.clear();
    Flick(c.speed);
    // The hit test names one context and the client declines by returning the same point, so there
    // is exactly one question for each flick.
    ASSERT_EQ(asked.size(), 1u);
    const Array& args = asked[0];
    EXPECT_EQ(args.at(2).asInt(), std::optional<int64_t>(c.context.contextID));
    EXPECT_EQ(args.at(3).asDouble(), std::optional<double>(c.radius));
    EXPECT_EQ(args.at(4).asDouble(), std::optional<double>(10));
    // The velocity is scaled to the distance still to glide.
    const double d = c.speed / 1000 * 0.98007351 / (1 - 0.98007351);
    // Gliding at v points per millisecond with rate r covers v * (r + r^2 + ...) = v * r / (1 -
    // r). For 1000 points a second that is 49.18 points, for 20 it is 0.98, and the velocity the
    // client receives has that length.
    auto velocity = pointer::decodePoint(args.at(1));
    ASSERT_TRUE(velocity);
    EXPECT_NEAR(velocity->x, d, 1e-4);
    EXPECT_NEAR(velocity->y, 0, 1e-9);
  }
}

// The velocity handed to a client is turned into its content's axes: a
// flick to the right on the display runs along whichever of the client's
// axes lies to the right.
TEST_F(KelbPointerControllerMotionTest, TheClientGetsTheVelocityInItsOwnAxes) {
  std::vector<Array> asked;
  client->setAnswer(pointer::kAdjustedDecelerationTarget, [&asked](const Array& args) {
    asked.push_back(args);
    return Array{args.at(0), Value::null()};
  });
  pointer::MousePointerService::shared().setHitTestAnswer([](const pointer::ContextRelativePoint& p) {
    return pointer::MousePointerService::HitTestAnswer{{{501, 9}}, {p.point}};
  });
  // A flick at (600, 800) points a second: 1000 in all, so the velocity
  // handed on is as long as the glide, d.
  const double d = 1000.0 / 1000 * 0.98007351 / (1 - 0.98007351);
  // For a turn by t the expected values are x cos t + y sin t and y cos t - x sin t: a quarter
  // turn takes (0.6, 0.8) to (0.8, -0.6). The slight tilt shows that the turn is taken to the
  // nearest quarter: an exact turn by 0.3 would give about (0.81, 0.59), but the client still gets
  // (0.6, 0.8).
  struct Case {
    const char* name;
    double angle;
    double x, y;  // the velocity the client is given, in units of d
  } const cases[] = {
      {"upright", 0, 0.6, 0.8},
      {"a quarter turn", M_PI / 2, 0.8, -0.6},
      {"a half turn", M_PI, -0.6, -0.8},
      {"three quarters", -M_PI / 2, -0.8, 0.6},
      {"a slight tilt", 0.3, 0.6, 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Context 9 and layer 3 are the IDs the region names below; setting the region again in each
    // case makes the controller fetch the new angle.
    kelvo::ui::SetLayerTransformToDisplay(9, 3, kelvo::ui::Transform3D::rotationZ(c.angle));
    pointer::PointerHoverRegion region;
    region.contentBounds = kelvo::ui::Rect::make(0, 0, 100, 40);
    region.coordinateSpaceSourceContextID = 9;
    region.coordinateSpaceSourceLayerRenderID = 3;
    SetRegion(region);
    asked.clear();
    Event(100, 100, 1, pointer::kPointerEventSourceTrackpad);
    // Steps of 6 and 8 points in 10 ms are 600 and 800 points a second, 10 points along the
    // diagonal. The lift at (136, 148) continues the same line.
    for (int i = 1; i <= 5; ++i) Event(100 + 6 * i, 100 + 8 * i, 1, pointer::kPointerEventSourceTrackpad);
    Event(136, 148, 0, pointer::kPointerEventSourceTrackpad);
    ASSERT_EQ(asked.size(), 1u);
    auto velocity = pointer::decodePoint(asked[0].at(1));
    ASSERT_TRUE(velocity);
    EXPECT_NEAR(velocity->x, c.x * d, 1e-3);
    EXPECT_NEAR(velocity->y, c.y * d, 1e-3);
  }
}

TEST_F(KelbPointerControllerMotionTest, LateAnswersAreIgnored) {
  pointer::MousePointerService::shared().setHitTestAnswer([](const pointer::ContextRelativePoint& p) {
    return pointer::MousePointerService::HitTestAnswer{{{501, 9}}, {p.point}};
  });
  SetRegion(pointer::PointerHoverRegion{});
  const auto trackpad = pointer::kPointerEventSourceTrackpad;
  // Events that arrive before any answer: a lift-off that glides, and then
  // what follows it within `t` ms, queued on the present moment.
  auto queue = [&](double x, int64_t fingers, uint64_t t) {
    // Handed to the stream without running the queues, so that several events can pile up before
    // any answer. The time stamp is set t milliseconds ahead because the clock itself stands still
    // meanwhile.
    stream->handleEvent({Make({.x = x, .fingers = fingers, .source = trackpad, .moved = 1, .laterNanoseconds = t * 1000000})});
  };
  // In the first case both lift-offs start a glide, but the client is asked once: the lookup of
  // the glide that was overtaken is dropped. In the second the finger comes down before the lookup
  // gets as far as the client, so it isn't asked at all.
  struct Case {
    const char* name;
    std::function<void()> after;  // what comes before the answers
    size_t glides, asked;
  } cases[] = {
      {"a second glide", [&] {
         queue(100, 1, 20), queue(110, 1, 30), queue(120, 1, 40), queue(130, 0, 50);
       }, 2, 1},
      {"a finger down", [&] { queue(100, 1, 20); }, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = std::count_if(client->received().begin(), client->received().end(),
                                        [](const auto& m) { return m.selector == pointer::kAdjustedDecelerationTarget; });
    Event(100, 100, 1, trackpad);
    for (int i = 1; i <= 5; ++i) Event(100 + 10 * i, 100, 1, trackpad);
    // Cleared just before the lift-off, so that the glides counted are those of the queued events.
    pointer::MousePointerService::shared().clearCalls();
    // The lift at 160, 10 ms on, continues the 10 point steps and so starts the first glide at
    // 1000 points a second.
    queue(160, 0, 10);
    c.after();
    kelvo::RunUntilIdle();
    EXPECT_EQ(Calls("glide").size(), c.glides);  // the client's points are the same: no redirection
    const size_t asked = std::count_if(client->received().begin(), client->received().end(),
                                       [](const auto& m) { return m.selector == pointer::kAdjustedDecelerationTarget; });
    EXPECT_EQ(asked - before, c.asked);
  }
}

// A finger that touches down while the client works out its target: the
// client's answer, a new point, no longer redirects the glide.
TEST_F(KelbPointerControllerMotionTest, AFingerDownBeforeTheClientAnswersKeepsTheGlide) {
  pointer::MousePointerService::shared().setHitTestAnswer([](const pointer::ContextRelativePoint& p) {
    return pointer::MousePointerService::HitTestAnswer{{{501, 9}}, {p.point}};
  });
  SetRegion(pointer::PointerHoverRegion{});
  // The run without a touch is the control: there the same answer does redirect, giving two
  // glides. With the touch just the first one remains.
  for (bool touch : {false, true}) {
    SCOPED_TRACE(touch);
    // The touch is delivered from inside the client's answer, which places it after the question
    // was sent and before the answer gets back.
    client->setAnswer(pointer::kAdjustedDecelerationTarget, [this, touch](const Array&) {
      if (touch) {
        stream->handleEvent(
            {Make({.x = 200, .fingers = 1, .source = pointer::kPointerEventSourceTrackpad, .moved = 1})});
      }
      return Array{pointer::encodePoint({60, 22}), Value::null()};
    });
    Flick(1000);
    kelvo::RunUntilIdle();
    EXPECT_EQ(Calls("glide").size(), touch ? 1u : 2u);
    Event(200, 100, 0, pointer::kPointerEventSourceTrackpad);  // lifted slowly: no glide
    pointer::MousePointerService::shared().clearCalls();
  }
}

TEST_F(KelbPointerControllerMotionTest, NoGlideAtTheThresholdOrWithoutInertia) {
  // Just below and just above the default threshold of 250 points a second.
  Flick(249.9);
  EXPECT_TRUE(Calls("glide").empty());
  Flick(250.1);
  EXPECT_EQ(Calls("glide").size(), 1u);
  pointer::MousePointerService::shared().clearCalls();
  // A lift-off velocity exactly at the threshold does not glide either.
  Event(100, 100, 1, pointer::kPointerEventSourceTrackpad);
  for (int i = 1; i <= 5; ++i) Event(100 + 3 * i, 100, 1, pointer::kPointerEventSourceTrackpad);
  // Takes the measured velocity itself as the threshold, not the nominal 300 (3 points in 10 ms),
  // because rounding could put the two on different sides. At equality no glide starts, so the
  // speed must be greater than the threshold.
  controller->settings()->minimumVelocityThresholdForDeceleration.set(std::fabs(controller->pointerVelocity().x));
  Event(118, 100, 0, pointer::kPointerEventSourceTrackpad);
  EXPECT_TRUE(Calls("glide").empty());
  kelvo::ui::AccessibilitySettings::shared().pointerInertiaEnabled = false;
  // Eight times the threshold, so it can only be the switched-off inertia that prevents the glide.
  Flick(2000);
  EXPECT_TRUE(Calls("glide").empty());
}

TEST_F(KelbPointerControllerMotionTest, AFailingClientNeverFlingsTheGlideToTheOrigin) {
  pointer::MousePointerService::shared().setHitTestAnswer([](const pointer::ContextRelativePoint& p) {
    return pointer::MousePointerService::HitTestAnswer{{{501, 9}, {502, 4}}, {p.point}};  // lists of unequal length
  });
  // Answers that must not become a target: an error without a point, an error together with a
  // usable point, neither of the two, and points with a NaN or an infinite coordinate. A missing
  // point read as (0, 0) would show up as a second glide.
  for (auto answer : {Array{Value::null(), kelvo::services::encodeError({"Client", 1})},
                      Array{pointer::encodePoint({10, 10}), kelvo::services::encodeError({"Client", 1})},
                      Array{Value::null(), Value::null()},
                      Array{pointer::encodePoint({std::numeric_limits<double>::quiet_NaN(), 10}), Value::null()},
                      Array{pointer::encodePoint({10, std::numeric_limits<double>::infinity()}), Value::null()}}) {
    pointer::MousePointerService::shared().clearCalls();
    // Captured by value, since the client keeps the handler beyond this line while the loop
    // variable changes.
    client->setAnswer(pointer::kAdjustedDecelerationTarget, [answer](const Array&) { return answer; });
    SetRegion(pointer::PointerHoverRegion{});
    Flick(1000);
    EXPECT_EQ(Calls("glide").size(), 1u);  // the glide only, no redirection
  }
}

TEST_F(KelbPointerControllerMotionTest, MouseRecenteringOnAHorizontalRegion) {
  pointer::PointerHoverRegion region;
  region.contentBounds = kelvo::ui::Rect::make(0, 0, 100, 40);
  region.hitTestBounds = region.contentBounds;
  region.coordinateSpaceSourceContextID = 9;
  region.pointerRecenteringAxes = pointer::kPointerRecenteringAxisHorizontal;
  SetRegion(region);
  // The renderer's local window is half the display: the centre is at x = 25.
  // A pointer within 0.1 of it is left where it is.
  const std::vector<std::string> moved{"move to (25.00, 10.00) in 1000, spring 218/28, pid 501"};
  // The centre is at 25, so 24.85 is 0.15 away and is moved, while 24.95 is 0.05 away and stays.
  struct Case {
    double x;
    std::vector<std::string> moves;
  } const cases[] = {{12, moved}, {24.85, moved}, {24.95, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    pointer::MousePointerService::shared().clearCalls();
    Event(10, 10, 0, pointer::kPointerEventSourceMouse, 0.01, {{501, 9}});
    Event(c.x, 10, 0, pointer::kPointerEventSourceMouse, 0.01, {{501, 9}});
    // Mouse recentering waits 0.04 s after the last movement. Nothing may have moved yet; 0.05 s
    // later the wait is over.
    EXPECT_TRUE(Calls("move").empty());
    kelvo::RunForSeconds(0.05);
    EXPECT_EQ(Calls("move"), c.moves);
  }
}

TEST_F(KelbPointerControllerMotionTest, TheRegionsAxesAndTheEventsSourceChooseTheMove) {
  // Only the two low bits of the axes count; a lift-off from the trackpad
  // moves with the trackpad's animation, a resting mouse with the mouse's. The region's
  // centre is (25, 10) of the renderer's window.
  const std::string horizontal = "move to (25.00, 4.00) in 1000, spring ";
  // Bit 0 is the horizontal axis and bit 1 the vertical one. So 5, which is 4 + 1, counts as
  // horizontal, and 4 and 8 count as no axis. A horizontal move goes to x = 25 and keeps the
  // pointer's y of 4; a vertical one goes to y = 10 and keeps its x of 12.
  struct Case {
    uint64_t axes;
    bool trackpad;
    std::vector<std::string> moves;
  } const cases[] = {
      {0, false, {}},
      {4, false, {}},
      {8, true, {}},
      {5, false, {horizontal + "218/28, pid 501"}},
      {1, true, {horizontal + "3262/114, pid 501"}},
      {2, true, {"move to (12.00, 10.00) in 1000, spring 3262/114, pid 501"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.axes);
    pointer::PointerHoverRegion region;
    region.contentBounds = kelvo::ui::Rect::make(0, 0, 100, 40);
    region.hitTestBounds = region.contentBounds;
    region.coordinateSpaceSourceContextID = 9;
    region.pointerRecenteringAxes = c.axes;
    SetRegion(region);
    if (c.trackpad) {
      Event(10, 4, 1, pointer::kPointerEventSourceTrackpad, 1, {{501, 9}});
      // Two points in half a second is 4 points a second, far below the glide threshold, so the
      // lift-off recenters instead of gliding.
      Event(12, 4, 1, pointer::kPointerEventSourceTrackpad, 0.5, {{501, 9}});
      pointer::MousePointerService::shared().clearCalls();
      Event(12, 4, 0, pointer::kPointerEventSourceTrackpad, 0.5, {{501, 9}});  // lifted at rest: no glide
    } else {
      Event(10, 4, 0, pointer::kPointerEventSourceMouse, 1, {{501, 9}});
      pointer::MousePointerService::shared().clearCalls();
      Event(12, 4, 0, pointer::kPointerEventSourceMouse, 0.01, {{501, 9}});
      // The mouse's move comes after its delay of 0.04 s. The trackpad branch needs no such wait,
      // because its move is made by the lift-off event.
      kelvo::RunForSeconds(0.05);
    }
    EXPECT_EQ(Calls("move"), c.moves);
    EXPECT_TRUE(Calls("glide").empty());
  }
}

TEST_F(KelbPointerControllerMotionTest, TheSystemCursorContextsOwnerMovesThePointerUnrestricted) {
  auto b = SystemCursorClient();
  pointer::PointerHoverRegion region;
  region.contentBounds = kelvo::ui::Rect::make(0, 0, 100, 40);
  region.hitTestBounds = region.contentBounds;
  region.coordinateSpaceSourceContextID = 4;
  region.pointerRecenteringAxes = pointer::kPointerRecenteringAxisHorizontal;
  // Replaces the empty region that SystemCursorClient set for B.
  b->request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(region)});
  kelvo::RunUntilIdle();
  Event(10, 4, 0, pointer::kPointerEventSourceMouse, 1, {{502, 4}});
  pointer::MousePointerService::shared().clearCalls();
  Event(12, 4, 0, pointer::kPointerEventSourceMouse, 0.01, {{502, 4}});
  kelvo::RunForSeconds(0.05);
  // The move carries pid -1 where a region of an ordinary client gives its own process, such as
  // 501 in the tests above. The rest, target and spring, is the same.
  EXPECT_EQ(Calls("move"), (std::vector<std::string>{"move to (25.00, 4.00) in 1000, spring 218/28, pid -1"}));
}

TEST_F(KelbPointerControllerMotionTest, MouseRecenteringIsSkipped) {
  pointer::PointerHoverRegion region;
  region.contentBounds = kelvo::ui::Rect::make(0, 0, 100, 40);
  region.coordinateSpaceSourceContextID = 9;
  region.pointerRecenteringAxes = 3;
  // Each case puts one event into the 0.04 s between the mouse's last move and the recentering,
  // and that event must call it off.
  struct Case {
    const char* name;
    std::function<void()> meanwhile;  // within the 0.04 s after the last move
  } cases[] = {
      {"the pointer hid", [&] {
         renderer->holdHandlers = true;  // the hide's end would end the region too
         Deliver(kelvo::hid::HIDEvent::create(kelvo::hid::kHIDEventTypeScroll, 0));
       }},
      {"a trackpad event came", [&] { Event(12, 10, 1, pointer::kPointerEventSourceTrackpad, 0.01, {{501, 9}}); }},
      {"the mouse stayed put", [&] { Event(12, 10, 0, pointer::kPointerEventSourceMouse, 0.01, {{501, 9}}); }},
      {"a button is down", [&] {
         kelvo::RunForSeconds(0.01);
         Deliver(Make({.x = 14, .y = 10, .moved = 1, .buttons = 1, .contexts = {{501, 9}}}));  // moving, pressed
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Event(10, 10, 0, pointer::kPointerEventSourceMouse, 1, {{501, 9}});  // shows the pointer again
    SetRegion(region);  // hiding ended it
    pointer::MousePointerService::shared().clearCalls();
    // This move starts the wait that the case then disturbs.
    Event(12, 10, 0, pointer::kPointerEventSourceMouse, 0.01, {{501, 9}});
    c.meanwhile();
    // More than twice the delay, so a recentering that was merely put off by the event would be
    // caught too.
    kelvo::RunForSeconds(0.1);
    EXPECT_TRUE(Calls("move").empty());
    // Handlers held back by the first case must not affect the ones after it.
    renderer->holdHandlers = false;
  }
}

TEST_F(KelbPointerControllerMotionTest, WhenTheSystemCursorContextDeclinesTheNextContextIsAsked) {
  auto b = SystemCursorClient();
  pointer::MousePointerService::shared().setHitTestAnswer([](const pointer::ContextRelativePoint&) {
    return pointer::MousePointerService::HitTestAnswer{{{501, 9}, {502, 4}}, {{1, 1}, {2, 2}}};
  });
  // B sends back the point it was offered, which counts as declining. This is an actual reply,
  // unlike the failed lookup of a client that has no answer set.
  b->setAnswer(pointer::kAdjustedDecelerationTarget, [](const Array& args) { return Array{args.at(0), Value::null()}; });
  client->setAnswer(pointer::kAdjustedDecelerationTarget,
                    [](const Array&) { return Array{pointer::encodePoint({30, 40}), Value::null()}; });
  Flick(1000);
  auto glides = Calls("glide");
  ASSERT_EQ(glides.size(), 2u);
  // The target is A's point in A's context 9, so B's refusal leaves no trace in the glide.
  EXPECT_EQ(glides[1], "glide to (30.00, 40.00) in 9, velocity none, rate 0.98007351, pid 501");
}

TEST_F(KelbPointerControllerMotionTest, ARotatedClientTurnsTheRecenteringAxes) {
  // The client's layer is turned a quarter: its horizontal axis runs down
  // the display. Its content (0, 0, 100, 40) lies at (-20, 0, 20, 50) of
  // the renderer's window, centred at (-10, 25).
  kelvo::ui::SetLayerTransformToDisplay(9, 3, kelvo::ui::Transform3D::rotationZ(M_PI / 2));
  pointer::PointerHoverRegion region;
  region.contentBounds = kelvo::ui::Rect::make(0, 0, 100, 40);
  region.coordinateSpaceSourceContextID = 9;
  region.coordinateSpaceSourceLayerRenderID = 3;
  // Horizontal is meant in the client's own axes, which here run down the display. So the pointer
  // keeps x = 12 and its y goes from 10 to the centre's 25.
  region.pointerRecenteringAxes = pointer::kPointerRecenteringAxisHorizontal;
  SetRegion(region);
  Event(10, 10, 0, pointer::kPointerEventSourceMouse, 0.01, {{501, 9}});
  Event(12, 10, 0, pointer::kPointerEventSourceMouse, 0.01, {{501, 9}});
  kelvo::RunForSeconds(0.05);
  EXPECT_EQ(Calls("move"), (std::vector<std::string>{"move to (12.00, 25.00) in 1000, spring 218/28, pid 501"}));
}

TEST_F(KelbPointerControllerMotionTest, TheButtonDownAssertionFollowsTheTarget) {
  client->request(pointer::kCreatePointerPortalSourceCollection, {});
  kelvo::RunUntilIdle();
  pointer::PointerHoverRegion region;
  // The collection has to be one the controller created for this client, hence the request and its
  // reply before the region is built.
  region.pointerPortalSourceCollection = pointer::decodePortalSourceCollection(client->replies().back().arguments.at(0));
  region.shouldPointerUnderlayContent = true;
  region.contentBounds = kelvo::ui::Rect::make(0, 0, 100, 40);  // (0, 0, 50, 20) of the window
  region.hitTestBounds = region.contentBounds;
  region.coordinateSpaceSourceContextID = 9;
  region.pointerRecenteringAxes = 3;
  SetRegion(region);
  auto& mouse = pointer::MousePointerService::shared();
  Event(10, 5, 0, pointer::kPointerEventSourceMouse, 0.01, {{501, 9}});
  EXPECT_EQ(Calls("assertion"),
            std::vector<std::string>{"assertion com.velmor.nimreld.KelbPointerController at (25.00, 10.00) in 1000, pid 501"});
  // The pointer moved by one point, but the target is still the region's centre at (25, 10), so
  // the assertion held already is kept and no new one is taken.
  Event(11, 5, 0, pointer::kPointerEventSourceMouse, 0.01, {{501, 9}});
  EXPECT_EQ(Calls("assertion").size(), 1u);  // the same target keeps it
  EXPECT_EQ(mouse.heldRepositionAssertionCount(), 1u);
  // The content now covers y = 40 to 80, which is 20 to 40 in the window, with its centre at (25,
  // 30). The hit-test bounds reach up to y = 0, so the pointer at (12, 5) is still inside the
  // region although it is above the content.
  region.contentBounds = kelvo::ui::Rect::make(0, 40, 100, 40);
  region.hitTestBounds = kelvo::ui::Rect::make(0, 0, 100, 80);
  SetRegion(region);
  Event(12, 5, 0, pointer::kPointerEventSourceMouse, 0.01, {{501, 9}});
  EXPECT_EQ(Calls("assertion").back(), "assertion com.velmor.nimreld.KelbPointerController at (25.00, 30.00) in 1000, pid 501");
  // Still one: the old assertion is let go when the new target takes over, or the count would grow
  // with each change of target.
  EXPECT_EQ(mouse.heldRepositionAssertionCount(), 1u);  // replaced
  // No context comes with this event and the position is outside the region, so there is no target
  // left and the assertion is released.
  Event(300, 300, 0, pointer::kPointerEventSourceMouse);  // off every region
  EXPECT_EQ(mouse.heldRepositionAssertionCount(), 0u);
}

TEST_F(KelbPointerControllerMotionTest, AnAllZeroTransformMakesNoTarget) {
  // An all-zero transform would collapse the region onto a single point, and a centre worked out
  // from it would be meaningless. The controller must neither move the pointer nor hold an
  // assertion for it.
  kelvo::ui::SetLayerTransformToDisplay(9, 3, kelvo::ui::Transform3D::zero());
  pointer::PointerHoverRegion region;
  region.contentBounds = kelvo::ui::Rect::make(0, 0, 100, 40);
  region.coordinateSpaceSourceContextID = 9;
  region.coordinateSpaceSourceLayerRenderID = 3;
  region.pointerRecenteringAxes = 3;
  SetRegion(region);
  Event(10, 10, 0, pointer::kPointerEventSourceMouse, 0.01, {{501, 9}});
  Event(12, 10, 0, pointer::kPointerEventSourceMouse, 0.01, {{501, 9}});
  kelvo::RunForSeconds(0.05);
  EXPECT_TRUE(Calls("move").empty());
  EXPECT_EQ(pointer::MousePointerService::shared().heldRepositionAssertionCount(), 0u);
  const auto reports = kelvo::LogSink::messages("com.velmor.Nimrel", "common");
  // Looks for the line anywhere, because the same transform is also reported when it is first
  // fetched from the layer.
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const std::string& m) {
    return m == "invalid transform (all 0s) from: transformFromClientContextToDisplay; just pulled out of clientState";
  })) << "the transform is reported";
}

TEST_F(KelbPointerControllerMotionTest, AnAllZeroLocalWindowTransformMakesNoTarget) {
  pointer::PointerHoverRegion region;
  region.contentBounds = kelvo::ui::Rect::make(0, 0, 100, 40);
  // No layer is named, so the client's own transform is the identity and the renderer's answer is
  // the one thing that can be all zeros.
  region.coordinateSpaceSourceContextID = 9;
  region.pointerRecenteringAxes = 3;
  SetRegion(region);
  Event(10, 10, 0, pointer::kPointerEventSourceMouse, 0.01, {{501, 9}});
  // Switched on after the first event, which still saw a good transform. With the log cleared as
  // well, the report must stem from the second event or from the recentering after it.
  renderer->answersAllZeroTransforms = true;
  kelvo::LogSink::clear();
  Event(12, 10, 0, pointer::kPointerEventSourceMouse, 0.01, {{501, 9}});
  kelvo::RunForSeconds(0.05);
  EXPECT_TRUE(Calls("move").empty());
  const auto reports = kelvo::LogSink::messages("com.velmor.Nimrel", "common");
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const std::string& m) {
    return m ==
           "invalid transform (all 0s) from: transformToReferenceSpace; result from "
           "-transformToLocalWindowForCoordinateSpaceTransformToDisplay:, _pointerRenderingController (<renderer of "
           "context 1000>)";
  })) << "the transform is reported";
}

}  // namespace
}  // namespace nimreld
