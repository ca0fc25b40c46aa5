// The pointer service end to end, as the daemon runs it on the stand-ins:
// the mouse and the trackpad plug-in's events through the HID event system
// and the global mouse event stream, clients on both service domains, the
// real renderer. One run, checked at each of its checkpoints.
#include "nimreld/testing/PointerScenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "kelvo/ui/RenderServer.h"

namespace nimreld::testing {
namespace {

// Rows are brace-initialised by position, so the field order here has to match every row of
// kCheckpoints. The three bools sit side by side: swapping two of them in a row still compiles and
// only shows up as a wrong expectation.
struct Expected {
  const char* label;
  const char* owner;
  int64_t shapeType;
  bool hidden, pressed, underlaying;
  // Each names something that happened since the previous checkpoint.
  std::vector<const char*> happenings;
};

constexpr const char* kA = "com.example.A";
constexpr const char* kSystem = "System Pointer Client";

// Row i is compared with checkpoint i of the run, so the rows stay in the order in which the
// scenario reaches them. The labels also serve as keys for At() in the tests below, so renaming
// one means changing both. Each happening is a fragment that some line of the checkpoint must
// contain; extra lines and their order are not checked, and an empty list checks nothing about the
// lines. At "quick release" pressed is still expected to be true; it turns false only at "release
// shown".
const Expected kCheckpoints[] = {
    {"start-up", "", 0, false, false, false,
     {"daemon: bundle \"com.velmor.Nimrel.nimreld\", ShowsViewsWhileLocked true, SystemWindowsSecureKey true",
      "daemon: asked the shell for com.velmor.Nimrel.nimreld.systemPointerScene at level 10000016.5",
      "daemon: temporary directory suffix com.velmor.Nimrel.nimreld, main thread priority 47, event-fetch thread "
      "priority 47",
      "daemon: window of com.velmor.Nimrel.nimreld.pointerRenderingScene in context",
      "daemon: window of com.velmor.Nimrel.nimreld.systemPointerScene in context", "secure, clicks pass through, visible",
      "daemon: touch stream 3 for context", "dispatch mode 2", "hid: WencorServiceFilter filters the trackpad",
      "mouse service: global mouse events for context"}},
    {"first mouse event", kSystem, 1, false, false, false, {"A received clientInteractionStateDidChange: [1]"}},
    {"idle", kSystem, 1, true, false, false,
     {"log [autohide]: Hiding pointer: autohide after delay for mouse",
      "A received clientInteractionStateDidChange: [0]"}},
    {"onto A's card", kSystem, 1, false, false, false,
     {"log [autohide]: Unhiding pointer: mouse interaction", "A received clientInteractionStateDidChange: [1]"}},
    {"A takes the pointer", kA, 3, false, false, true,
     {"A got the reply to createPointerPortalSourceCollectionWithCompletion: [{",
      "A got the reply to createContentMatchMoveSourcesWithCountValue:completion: [[{"}},
    {"press", kA, 3, false, true, true,
     {"mouse service: assertion com.velmor.nimreld.KelbPointerController at (170.00, 100.00) in",
      "mouse service: assertion com.velmor.nimreld.KelbPointerController at (180.00, 100.00) in",
      "log [common]: Resetting pointer velocity on button press",
      "A got the reply to setActiveHoverRegion:transitionCompletion: [null]"}},
    {"quick release", kA, 3, false, true, true, {}},
    {"release shown", kA, 3, false, false, true, {}},
    {"recentering on A's button", kA, 3, false, false, true,
     {"log [common]: Performing pointer recentering", "mouse service: move to (185.00, 100.00) in",
      "spring 218/28, pid 501"}},
    {"A not entitled", kA, 3, false, false, true,
     {"log [common]: Ignoring persistent hide request because missing entitlement "
      "(com.velmor.nimrel.persistentlyHidePointer)"}},
    {"B hides the pointer", kA, 3, true, false, true, {"B -> setPointerPersistentlyHiddenForReasons: [[1]]"}},
    {"B shows it again", kA, 3, false, false, true, {"B -> setPointerPersistentlyHiddenForReasons: [[]]"}},
    {"keep-alive", kA, 3, false, false, true, {"log [common]: Asserting nimreld active."}},
    {"no keep-alive", kA, 3, true, false, true,
     {"log [autohide]: Hiding pointer: no service keep-alives", "A received clientInteractionStateDidChange: [0]"}},
    // Hiding ended A's region; the glide's target lookup still finds A.
    {"trackpad flick", kSystem, 1, false, false, false,
     {"no animation, pid -1", "rate 0.98007351, pid -1", "mouse service: hit test at",
      "log [autohide]: Unhiding pointer: definitive trackpad interaction",
      "A received adjustedDecelerationTargetPointerPosition:",
      "mouse service: glide to (225.00, 100.00) in 9, velocity none, rate 0.98007351, pid 501"}},
    {"glide ends", kSystem, 1, false, false, false, {}},
    {"morph interrupted", kA, 4, false, false, false,
     {"A got the reply to setActiveHoverRegion:transitionCompletion: [null]"}},
    {"morph settles", kA, 4, false, false, false, {}},
    {"A gone", kSystem, 1, false, false, false, {"A goes away"}},
};

// Holds one scenario run that all the tests of this suite share. The tests only read the result,
// so they can run in any order or singly.
class KelbPointerScenarioTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, not before each test. A failed run is not reported
  // here: EveryCheckpoint asserts on ok and prints the error.
  static void SetUpTestSuite() {
    PointerScenarioOptions options;
    options.pluginBundle = WENCOR_BUNDLE;
    result_ = new PointerScenarioResult(RunPointerScenario(options));
  }
  static void TearDownTestSuite() {
    delete result_;
    result_ = nullptr;
  }
  // Looks a checkpoint up by its label; if a label occurred twice, the first one would be
  // returned.
  static const PointerScenarioCheckpoint& At(const std::string& label) {
    auto it = std::find_if(result_->checkpoints.begin(), result_->checkpoints.end(),
                           [&](const auto& c) { return c.label == label; });
    // A function that returns a value can't use the ASSERT macros, so an unknown label is recorded
    // as a failure and the first checkpoint is returned in its place. Further failures after this
    // one in the same test may just follow from that.
    EXPECT_NE(it, result_->checkpoints.end()) << label;
    return it == result_->checkpoints.end() ? result_->checkpoints.front() : *it;
  }
  // The first number after `prefix` in a line that contains it.
  static double NumberAfter(const PointerScenarioCheckpoint& c, const std::string& prefix) {
    for (const auto& line : c.happenings) {
      auto at = line.find(prefix);
      // strtod stops at the first character that can't belong to the number, so "glide to (225.00,
      // 100.00)" with the prefix "glide to (" gives 225, the x coordinate alone.
      if (at != std::string::npos) return std::strtod(line.c_str() + at + prefix.size(), nullptr);
    }
    ADD_FAILURE() << "no line with " << prefix;
    // NaN compares false with everything, so an EXPECT_NEAR on the returned value fails too and
    // can't pass by accident.
    return NAN;
  }
  static PointerScenarioResult* result_;
};

PointerScenarioResult* KelbPointerScenarioTest::result_ = nullptr;

TEST_F(KelbPointerScenarioTest, EveryCheckpoint) {
  ASSERT_TRUE(result_->ok) << result_->error;
  // Must be fatal: the loop indexes both lists with the same i. It also catches a checkpoint added
  // to the scenario without a row here.
  ASSERT_EQ(result_->checkpoints.size(), std::size(kCheckpoints));
  for (size_t i = 0; i < std::size(kCheckpoints); ++i) {
    const Expected& e = kCheckpoints[i];
    const PointerScenarioCheckpoint& c = result_->checkpoints[i];
    // Adds the checkpoint's description to each failure in this pass of the loop. The checks are
    // EXPECTs, so one run reports the mismatches of all checkpoints.
    SCOPED_TRACE(DescribeCheckpoint(c));
    EXPECT_EQ(c.label, e.label);
    EXPECT_EQ(c.owner, e.owner);
    EXPECT_EQ(c.shapeType, e.shapeType);
    EXPECT_EQ(c.hidden, e.hidden);
    EXPECT_EQ(c.pressed, e.pressed);
    EXPECT_EQ(c.underlaying, e.underlaying);
    for (const char* happening : e.happenings) {
      EXPECT_TRUE(std::any_of(c.happenings.begin(), c.happenings.end(),
                              [&](const std::string& line) { return line.find(happening) != std::string::npos; }))
          << "missing: " << happening;
    }
  }
}

TEST_F(KelbPointerScenarioTest, TheMouseMovesThePointerAndHidesAfterEightSeconds) {
  const auto& first = At("first mouse event");
  EXPECT_EQ(first.position, (kelvo::ui::Point{100, 100}));
  EXPECT_EQ(first.values.at("layerX"), 100) << "the first state is shown where it is, without animation";
  const auto& idle = At("idle");
  // Only a lower bound: hiding sooner than eight seconds after the first mouse event fails, hiding
  // later does not.
  EXPECT_GE(idle.time - first.time, 8.0);
  // The three visibility values go with the table's flags: 1 where hidden is true, 2 where pressed
  // is true, 0 where both are false.
  EXPECT_EQ(idle.values.at("rendererVisibility"), 1);
  EXPECT_EQ(At("press").values.at("rendererVisibility"), 2);
  EXPECT_EQ(At("release shown").values.at("rendererVisibility"), 0);
  // The assertion holds while the mouse moves off the button's middle; the
  // press puts the pointer on the middle line, and the assertion goes.
  EXPECT_EQ(At("press").values.at("heldRepositionAssertionsBeforePress"), 1);
  EXPECT_EQ(At("press").values.at("pressX"), 180);
  EXPECT_EQ(At("press").values.at("pressY"), 100);
  EXPECT_EQ(At("press").values.at("heldRepositionAssertions"), 0);
  EXPECT_EQ(At("recentering on A's button").values.at("heldRepositionAssertions"), 0);
  EXPECT_EQ(At("A not entitled").values.at("systemCursorContextSet"), 0);
}

TEST_F(KelbPointerScenarioTest, TheFlickGlidesOnAtTheDecelerationRateThenToTheClientsPoint) {
  const auto& flick = At("trackpad flick");
  const double v = flick.values.at("velocityX");
  EXPECT_GT(v, 250) << "fast enough to glide";
  EXPECT_GT(flick.values.at("fingerTravel"), 0);
  // The glide projects the lift-off velocity at 0.98007351 per millisecond:
  // v / 1000 * r / (1 - r) past the lift-off point.
  const double r = 0.98007351;
  // Both numbers are x coordinates from the first matching line of the checkpoint. The table's
  // check for the glide to 225.00 accepts any line, so it need not be the line measured here.
  const double liftOff = NumberAfter(flick, "move to (");
  // r / (1 - r) is about 49.18, so a lift-off velocity of 250 would carry the pointer about 12.3
  // points. The logged coordinates have two decimals, and rounding both can shift the difference
  // by up to 0.01, hence the tolerance.
  EXPECT_NEAR(NumberAfter(flick, "glide to (") - liftOff, v / 1000 * r / (1 - r), 0.01);
  const auto& end = At("glide ends");
  EXPECT_EQ(end.values.at("pointerX"), 225);
  EXPECT_EQ(end.position, (kelvo::ui::Point{225, 100}));
}

TEST_F(KelbPointerScenarioTest, AnInterruptedMorphKeepsASnapshotAndWhatVelocityIsLeft) {
  const auto& morph = At("morph interrupted");
  const double p = morph.values.at("progressWhenInterrupted");
  // The interruption has to fall well inside the morph; at either end there would be little left
  // to tell a kept velocity from a fresh start or a finished morph.
  EXPECT_GT(p, 0.2);
  EXPECT_LT(p, 0.6);
  EXPECT_EQ(morph.values.at("snapshotOfInterruptedMorph"), 1);
  // The new velocity is the unfinished share of the morph times 20: interrupted at 0.4, it is 0.6
  // * 20 = 12. With the bounds above it lies between 8 and 16.
  EXPECT_NEAR(morph.values.at("newMorphVelocity"), (1 - p) * 20, 1e-6);
  EXPECT_EQ(At("morph settles").values.at("morphProgress"), 1);
}

// Belongs to a suite without the fixture, so it makes its own run and leaves the shared result
// alone.
TEST(KelbPointerScenarioFramesTest, AMissingPlugInStopsTheRun) {
  PointerScenarioOptions options;
  options.pluginBundle = "/nonexistent/WencorServiceFilter.bundle";
  const auto result = RunPointerScenario(options);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("cannot load /nonexistent/WencorServiceFilter.bundle"), std::string::npos);
}

TEST(KelbPointerScenarioFramesTest, FramesOfTheRunShowWhatTheDisplayShows) {
  PointerScenarioOptions options;
  options.pluginBundle = WENCOR_BUNDLE;
  // The process id keeps test processes running at the same time out of each other's frames.
  options.framesDirectory = (std::filesystem::path(::testing::TempDir()) / ("nimreld-scenario-frames-" + std::to_string(getpid()))).string();
  options.frameScale = 0.25;  // small frames: the test checks where things are, not how they look
  // Process ids are reused, and frames left by an earlier run would satisfy the exists() checks
  // below.
  std::filesystem::remove_all(options.framesDirectory);
  const auto result = RunPointerScenario(options);
  ASSERT_TRUE(result.ok) << result.error;
  size_t frames = 0;
  for (const auto& c : result.checkpoints) {
    for (const auto& name : c.frames) {
      ++frames;
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(options.framesDirectory) / name)) << name;
    }
  }
  // Without this the loop above would pass for a run that wrote no frames at all.
  EXPECT_GT(frames, 50u);
  EXPECT_TRUE(std::filesystem::exists(result.contactSheet));
  // Pressed beneath A's button, the pointer shows around the button on A's
  // card: left of the button the card is lit up, far from it it is not.
  const auto& press = *std::find_if(result.checkpoints.begin(), result.checkpoints.end(),
                                    [](const auto& c) { return c.label == "press"; });
  ASSERT_FALSE(press.frames.empty());
  // The last frame of the checkpoint is the one nearest to the state that the checkpoint
  // describes.
  auto image = kelvo::ui::RenderServer::readPNG(
      (std::filesystem::path(options.framesDirectory) / press.frames.back()).string());
  ASSERT_TRUE(image);
  // Luma of the pixel at a display point, 0 to 255.
  auto luma = [&](double x, double y) {
    // Display points are scaled down to frame pixels, four bytes each. At scale 0.25 the point
    // (186, 100) falls on column 46, row 25, so its bytes start at 25 * stride + 184.
    const size_t at = size_t(int(y * options.frameScale)) * size_t(image->stride) + size_t(int(x * options.frameScale)) * 4;
    // The bytes are in the order blue, green, red, alpha. The weights add up to 1, which keeps the
    // result within 0 to 255; alpha is left out.
    return 0.1 * image->bgra.at(at) + 0.6 * image->bgra.at(at + 1) + 0.3 * image->bgra.at(at + 2);
  };
  // The margin of 50 asks for a clear difference in brightness, so slight variations in rendering
  // don't decide the test.
  EXPECT_GT(luma(186, 100), luma(170, 140) + 50);
}

}  // namespace
}  // namespace nimreld::testing
