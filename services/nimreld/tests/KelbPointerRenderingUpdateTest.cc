/*
 * Checks what setPointerState makes of a whole state: how client coordinates map into the local
 * window, where slip puts the pointer and its content, and how visibility, portals, highlight and
 * position animate. States come from State() and recording handlers from Recording(). The options
 * are bits: 1 animates, 2 adds the high-frequency mode, 0 writes at once. Motion tests usually set
 * a first state without animation to have a known start, let a few frames pass, and compare the
 * presented value with EvaluateSpring, so damping and response are checked and not just the end.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/ui/Accessibility.h"
#include "kelvo/ui/RenderServer.h"
#include "nimreld/KelbPointerRenderingRootViewController.h"

namespace nimreld {
namespace {

using kelvo::pointer::PointerShape;
using kelvo::ui::Point;
using kelvo::ui::Rect;
using kelvo::ui::Transform3D;

// Builds a new controller for each test over a 1024 by 768 window. Loops call SetUp() again
// wherever a case must start from a new, hidden controller and not from the case before it.
class KelbPointerRenderingUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvo::ResetRuntime();
    KelbPointerDomain::rootSettings()->restoreDefaultValues();
    renderer = KelbPointerRenderingRootViewController::make(1000, Rect::make(0, 0, 1024, 768));
  }
  // A state that shows the system pointer at full intensity, with no slip, content, portal or
  // style set; a test then changes the part it is about. Each call returns a new object, which
  // matters because handing over the object already shown counts as no change.
  std::shared_ptr<KelbMutablePointerState> State(Point at) {
    auto s = KelbMutablePointerState::make();
    s->setModelPointerReferencePosition(at);
    s->setPointerShape(PointerShape::systemShape());
    s->setPointerVisualIntensity(1);
    return s;
  }
  // Handlers that record their calls.
  KelbPointerStateUpdateHandlerCollectionRef Recording(std::vector<std::string>& calls) {
    auto h = KelbPointerStateUpdateHandlerCollection::make();
    // An entry is the handler's name and its two flags: "shape f-" for true and false, "shape --"
    // for two false ones. The vector is held by reference, so it has to outlive the last
    // transition.
    auto record = [&calls](const char* name) {
      return [&calls, name](bool f, bool r) { calls.push_back(std::string(name) + (f ? " f" : " -") + (r ? "r" : "-")); };
    };
    h->setShapeTransitionCompletion(record("shape"));
    h->setVisibilityTransitionCompletion(record("visibility"));
    h->setPortalSourceTransitionCompletion(record("portal"));
    h->setOverlayEffectTransitionCompletion(record("overlay"));
    h->setContentMatchMoveSourceTransitionCompletion(record("matchMove"));
    return h;
  }
  std::shared_ptr<KelbPointerRenderingRootViewController> renderer;
};

TEST_F(KelbPointerRenderingUpdateTest, LocalWindowTransforms) {
  auto& screen = kelvo::ui::Screen::main();
  // At the screen's initial scale a display point is halved on its way into the window. The
  // rotations below are tried at scale 1, so that their translations come out in the window's own
  // units.
  Point mapped = renderer->transformToLocalWindowForCoordinateSpaceTransformToDisplay(Transform3D::identity())
                     .apply(Point{10, 20});
  EXPECT_EQ(mapped, (Point{5, 10}));
  screen.scale = 1;
  // Pairs a screen rotation with the translation expected for the 1024 by 768 window: a quarter
  // turn moves it by one side, a half turn by both, and no rotation leaves it in place.
  const std::pair<double, Point> cases[] = {
      {M_PI / 2, {-1024, 0}}, {-M_PI / 2, {0, -768}}, {-M_PI, {-1024, -768}}, {0, {0, 0}}};
  for (const auto& [rotation, translation] : cases) {
    screen.rotation = rotation;  // the transform uses its negation
    // The window is moved by the translation before it is turned: the window
    // point opposite to it lands on the display's origin.
    Transform3D toDisplay =
        renderer->transformToLocalWindowForCoordinateSpaceTransformToDisplay(Transform3D::identity()).inverted();
    // For pi / 2 the translation is (-1024, 0), so the window point (1024, 0) must come out at (0,
    // 0) on the display. The tolerance below takes up the rounding of the rotation.
    Point origin = toDisplay.apply(Point{-translation.x, -translation.y});
    EXPECT_NEAR(origin.x, 0, 1e-9) << rotation;
    EXPECT_NEAR(origin.y, 0, 1e-9) << rotation;
  }
}

TEST_F(KelbPointerRenderingUpdateTest, SlipPositions) {
  // The pointer goes the slip's share of the way from the centre to the target, axis by axis: 100
  // + 40 x 0.25 = 110 and 100 - 40 x 0.5 = 80. A slip of 1 lands on the target itself.
  EXPECT_EQ(KelbPointerRenderingRootViewController::positionForTargetWithCenter({100, 100}, {140, 60}, {0.25, 0.5}),
            (Point{110, 80}));
  EXPECT_EQ(KelbPointerRenderingRootViewController::positionForTargetWithCenter({100, 100}, {140, 60}, {1, 1}),
            (Point{140, 60}));
}

// Passing the object already shown is no transition. Even with animation asked for, the five
// handlers run inside the call, marked as finished, and no animation is started.
TEST_F(KelbPointerRenderingUpdateTest, TheSameStateRunsEveryHandlerAtOnce) {
  auto s = State({100, 100});
  renderer->setPointerState(s, 0, nullptr);
  std::vector<std::string> calls;
  renderer->setPointerState(s, 1, Recording(calls));
  // With nothing to wait for, the handlers come in this set order. In an animated update the order
  // differs, because each group reports when it ends.
  EXPECT_EQ(calls, (std::vector<std::string>{"shape f-", "visibility f-", "portal f-", "overlay f-", "matchMove f-"}));
  EXPECT_EQ(kelvo::ui::AnimationEngine::shared().runningAnimationCount(), 0u);
}

TEST_F(KelbPointerRenderingUpdateTest, APositionMovesThePointerAndEveryGroupEnds) {
  std::vector<std::string> calls;
  renderer->setPointerState(State({100, 100}), 0, Recording(calls));
  EXPECT_EQ(renderer->pointerShapeView()->layer()->position(), (Point{100, 100}));
  // Without animation the five handlers have run by the time the call returns.
  EXPECT_EQ(calls.size(), 5u);
  calls.clear();
  // Differs from the first state in its position alone. Groups with nothing to change still have
  // to report, or a caller that waits for all five would wait for ever.
  renderer->setPointerState(State({200, 150}), 1, Recording(calls));
  kelvo::RunForSeconds(2);
  // Compared exactly, since a spring that has ended leaves the layer on its target.
  EXPECT_EQ(renderer->pointerBackgroundSamplingSourceView()->layer()->presentationPosition(), (Point{200, 150}));
  EXPECT_EQ(calls, (std::vector<std::string>{"portal f-", "shape f-", "visibility f-", "matchMove f-", "overlay f-"}));
}

// A position that is not a number can't be placed. The update is given up, and each handler hears
// so at once through two false flags, although animation was asked for.
TEST_F(KelbPointerRenderingUpdateTest, ANonFinitePositionStillEndsEveryHandler) {
  kelvo::LogSink::clear();
  std::vector<std::string> calls;
  renderer->setPointerState(State({NAN, NAN}), 1, Recording(calls));
  EXPECT_EQ(calls, (std::vector<std::string>{"shape --", "visibility --", "portal --", "overlay --", "matchMove --"}));
  auto logs = kelvo::LogSink::messages("com.velmor.Nimrel", "common");
  // Two labels with two axes each make at least four messages. They come label by label with x
  // before y, which puts the second label's x at index 2.
  ASSERT_GE(logs.size(), 4u);
  // rfind with position 0 tests for a prefix; the description of the state follows the newline and
  // is not compared here.
  EXPECT_EQ(logs[0].rfind("Got NaN from: pointerStateModelReferencePosition.x \n", 0), 0u);
  EXPECT_EQ(logs[2].rfind("Got NaN from: relativeModelPosition.x \n", 0), 0u);
}

TEST_F(KelbPointerRenderingUpdateTest, ShapesMapIntoTheWindow) {
  kelvo::ui::Screen::main().scale = 1;
  // Doubles lengths and adds a quarter turn. A free pointer must take the turn but keep its size,
  // while a pointer under content takes the scale as well.
  Transform3D client = Transform3D::scale(2, 2).concat(kelvo::ui::IntegralRotation(M_PI / 2));
  for (bool underlaying : {false, true}) {
    auto s = State({50, 50});
    s->setClientCoordinateSpaceTransformToDisplay(client);
    s->setPointerShape(PointerShape::roundedRect(Rect::make(-10, -5, 20, 10), 3));
    s->setPointerUnderlayingContent(underlaying);
    renderer->setPointerState(s, 0, nullptr);
    // The 20 by 10 rectangle turns into 10 by 20 for the free pointer. Under content the factor 2
    // stays in, which gives 20 by 40 with the origin at (-10, -20).
    Rect expected = underlaying ? Rect::make(-10, -20, 20, 40) : Rect::make(-5, -10, 10, 20);
    Rect bounds = renderer->pointerShapeView()->pointerShape()->bounds;
    EXPECT_NEAR(bounds.origin.x, expected.origin.x, 1e-9);
    EXPECT_NEAR(bounds.size.height, expected.size.height, 1e-9);
  }
  // A zero or non-finite scale leaves the shape as given rather than
  // dividing by it.
  for (double scale : {0.0, double(NAN), double(INFINITY)}) {
    auto s = State({50, 50});
    s->setClientCoordinateSpaceTransformToDisplay(scale == 0 ? Transform3D::zero() : Transform3D::scale(scale, scale));
    s->setPointerShape(PointerShape::roundedRect(Rect::make(-10, -5, 20, 10), 3));
    renderer->setPointerState(s, 0, nullptr);
    EXPECT_EQ(renderer->pointerShapeView()->pointerShape()->bounds, Rect::make(-10, -5, 20, 10)) << scale;
  }
}

// Takes one controller through hiding, showing and pressing, so each step starts from where the
// one before it has settled.
TEST_F(KelbPointerRenderingUpdateTest, HideAndShow) {
  renderer->setPointerState(State({100, 100}), 0, nullptr);
  auto hidden = State({100, 100});
  hidden->setPointerAutoHidden(true);
  renderer->setPointerState(hidden, 1, nullptr);
  // The visibility state switches within the call. Intensity, blur and scale need the seconds that
  // follow to reach their hidden values.
  EXPECT_EQ(renderer->visibilityState(), 1);
  kelvo::RunForSeconds(3);
  EXPECT_EQ(renderer->pointerShapeView()->presentationIntensity(), 0);
  EXPECT_EQ(renderer->pointerShapeView()->blurRadius(), 1.5);
  // at(1, 1) is the vertical scale and stands for the pointer's size here: 0.96 when hidden, 1
  // when shown and 0.9 when pressed.
  EXPECT_NEAR(renderer->pointerShapeView()->transform().at(1, 1), 0.96, 1e-12);
  renderer->setPointerState(State({100, 100}), 1, nullptr);
  // Shown again from fully hidden: it starts large and blurred.
  kelvo::RunForSeconds(1.0 / 120);
  // One frame in, the scale has not gone far from its start of 1.75. A pointer that grew from the
  // hidden 0.96 instead would fail this check.
  EXPECT_GT(renderer->pointerShapeView()->layer()->presentationTransform().at(1, 1), 1.5);
  kelvo::RunForSeconds(3);
  EXPECT_NEAR(renderer->pointerShapeView()->layer()->presentationTransform().at(1, 1), 1, 1e-6);
  EXPECT_EQ(renderer->pointerShapeView()->intensity(), 1);
  auto pressed = State({100, 100});
  pressed->setPressed(true);
  renderer->setPointerState(pressed, 1, nullptr);
  kelvo::RunForSeconds(3);
  EXPECT_NEAR(renderer->pointerShapeView()->transform().at(1, 1), 0.9, 1e-12);
}

// Each change of visibility moves the blur, the intensity and the scale on
// its own springs, from where the pointer stands (a pointer shown from fully
// hidden starts large and blurred).
TEST_F(KelbPointerRenderingUpdateTest, VisibilityChangesRideTheirSprings) {
  // The path of one quantity: where it starts, where it goes and the response of its spring in
  // seconds. The damping ratio is 1 throughout.
  struct Motion {
    double from, to, response;
  };
  // The intensities follow from the 0.5 that both states ask for: it goes to 0 when hidden and to
  // 0.5 + 0.15 = 0.65 when pressed. The scale may have a shorter response than the blur, as in
  // showing, where it is 0.15 against 0.2.
  struct Case {
    const char* name;
    bool hiddenBefore, hidden, pressed;
    Motion blur, intensity, scale;
  } cases[] = {
      {"hiding", false, true, false, {0, 1.5, 0.5}, {0.5, 0, 0.5}, {1, 0.96, 0.5}},
      {"showing from fully hidden", true, false, false, {10, 0, 0.2}, {0, 0.5, 0.2}, {1.75, 1, 0.15}},
      {"pressing", false, false, true, {0, 0, 0.15}, {0.5, 0.65, 0.15}, {1, 0.9, 0.11}},
  };
  constexpr double kElapsed = 4 / kelvo::ui::kFramesPerSecond;
  auto at = [](const Motion& m) {
    // EvaluateSpring gives the distance still left to the target, starting from m.from - m.to at
    // rest. When hiding, the scale starts 0.04 above its target, and what is left of that after
    // four frames is added to 0.96.
    return m.to + kelvo::ui::EvaluateSpring({1, m.response}, m.from - m.to, 0, kElapsed).displacement;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto before = State({100, 100});
    before->setPointerAutoHidden(c.hiddenBefore);
    before->setPointerVisualIntensity(0.5);
    // Set without animation, so the springs of the next update start at rest, as the velocity of 0
    // in at() assumes.
    renderer->setPointerState(before, 0, nullptr);
    auto after = State({100, 100});
    after->setPointerAutoHidden(c.hidden);
    after->setPressed(c.pressed);
    after->setPointerVisualIntensity(0.5);
    renderer->setPointerState(after, 1, nullptr);
    kelvo::RunForSeconds(kElapsed);
    const auto& view = renderer->pointerShapeView();
    // The three quantities are read as presented. Reading the values set would give the targets
    // and say nothing about the springs.
    EXPECT_NEAR(view->layer()->presentationValue("filters.gaussianBlur.inputRadius")[0], at(c.blur), 1e-6);
    EXPECT_NEAR(view->presentationIntensity(), at(c.intensity), 1e-6);
    EXPECT_NEAR(view->layer()->presentationTransform().at(1, 1), at(c.scale), 1e-6);
    EXPECT_EQ(renderer->specularEffectMaskPointerShapeView()->intensity(), 1) << "the mask keeps its intensity";
  }
}

// An update that keeps the visibility still puts back a blur that either
// shape view lost.
TEST_F(KelbPointerRenderingUpdateTest, TheSameVisibilityRestoresEitherShapeViewsBlur) {
  for (bool mask : {false, true}) {
    SCOPED_TRACE(mask ? "the mask" : "the pointer");
    SetUp();
    renderer->setPointerState(State({100, 100}), 0, nullptr);
    const auto& view = mask ? renderer->specularEffectMaskPointerShapeView() : renderer->pointerShapeView();
    view->setBlurRadius(4);
    // Has the same values but is a new object, so the update goes through its steps; the object
    // already shown would count as no change.
    renderer->setPointerState(State({100, 100}), 0, nullptr);
    EXPECT_EQ(view->blurRadius(), 0);
  }
}

// A press scales a free pointer by 0.9. Under content the factor is 1.02 times the content's
// inverse hover scale, 1.02 x 0.8 = 0.816. An inverse scale of 0 is left out of the product, which
// would otherwise shrink the pointer to nothing.
TEST_F(KelbPointerRenderingUpdateTest, APressScalesByWhatThePointerIsOver) {
  struct Case {
    const char* name;
    bool underlaying;
    double inverseScale, intensity;
    double pressedIntensity, scale;
  } cases[] = {
      {"the system pointer", false, 1, 0.5, 0.65, 0.9},
      {"under content", true, 0.8, 1, 1.15, 1.02 * 0.8},
      {"under content with no inverse scale", true, 0, 1, 1.15, 1.02},
      {"invisible", false, 1, 0, 0, 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // from the shown pointer: the same visibility twice changes nothing
    auto s = State({100, 100});
    s->setPointerUnderlayingContent(c.underlaying);
    s->setContentHoverInverseScale(c.inverseScale);
    s->setPointerVisualIntensity(c.intensity);
    s->setPressed(true);
    renderer->setPointerState(s, 0, nullptr);
    // A press adds 0.15 to the intensity and may take it above 1, as from 1 to 1.15. An intensity
    // of 0 stays 0, so pressing does not bring an invisible pointer into view.
    EXPECT_NEAR(renderer->pointerShapeView()->intensity(), c.pressedIntensity, 1e-12);
    EXPECT_NEAR(renderer->pointerShapeView()->transform().at(1, 1), c.scale, 1e-12);
    EXPECT_NEAR(renderer->specularEffectMaskPointerShapeView()->transform().at(1, 1), c.scale, 1e-12);
  }
}

// Makes a client with a new identifier on each call. A test calls it once and reuses the result,
// because sources belong to the client they were created for.
KelbPointerClientRef TestClient() {
  return std::make_shared<const KelbPointerClient>(MakeUniqueIdentifier(), kelvo::services::AuditToken{501, "app", {}});
}

// Follows one fade from its start to its clean-up. While it runs, the outgoing view's layer
// carries the opacityPair filter and a generation ID, and both must be gone once it has ended.
TEST_F(KelbPointerRenderingUpdateTest, ACrossFadeBetweenPortals) {
  auto client = TestClient();
  auto first = *renderer->createPointerPortalSourceCollectionForClient(client);
  auto second = *renderer->createPointerPortalSourceCollectionForClient(client);
  auto a = State({100, 100});
  a->setPointerPortalSourceCollection(first);
  renderer->setPointerState(a, 0, nullptr);
  auto b = State({100, 100});
  b->setPointerPortalSourceCollection(second);
  // Empty until the handler runs, which tells a handler not yet called from one called with two
  // false flags.
  std::optional<std::pair<bool, bool>> portal;
  auto handlers = KelbPointerStateUpdateHandlerCollection::make();
  handlers->setPortalSourceTransitionCompletion([&](bool f, bool r) { portal = {f, r}; });
  renderer->setPointerState(b, 1, handlers);
  auto oldView = renderer->portalSourceView(*first.pointerPortalSource)->contentPortalView();
  auto newView = renderer->portalSourceView(*second.pointerPortalSource)->contentPortalView();
  EXPECT_TRUE(oldView->layer()->filterNamed("opacityPair"));
  EXPECT_FALSE(oldView->layer()->userValue("_KelbPointerLayerKeyOpacityPairGenerationID").empty());
  EXPECT_FALSE(portal);
  kelvo::RunForSeconds(2);
  EXPECT_EQ(portal, (std::optional<std::pair<bool, bool>>{{true, false}}));
  EXPECT_EQ(oldView->alpha(), 0);
  EXPECT_EQ(newView->alpha(), 1);
  EXPECT_FALSE(oldView->layer()->filterNamed("opacityPair"));
  EXPECT_TRUE(oldView->layer()->userValue("_KelbPointerLayerKeyOpacityPairGenerationID").empty());

  // The same portal again fades nothing: its handler runs at once.
  portal.reset();
  renderer->setPointerState(b, 1, handlers);
  EXPECT_EQ(portal, (std::optional<std::pair<bool, bool>>{{true, false}}));
  EXPECT_FALSE(newView->layer()->filterNamed("opacityPair"));
  EXPECT_TRUE(newView->layer()->userValue("_KelbPointerLayerKeyOpacityPairGenerationID").empty());
}

TEST_F(KelbPointerRenderingUpdateTest, ACrossFadeBackMidFadeStaysPairedWithTheIncomingPortal) {
  auto client = TestClient();
  auto first = *renderer->createPointerPortalSourceCollectionForClient(client);
  auto second = *renderer->createPointerPortalSourceCollectionForClient(client);
  // Builds a new state on each call that differs from the last in its portal alone, so the fade
  // between portals is what moves.
  auto showing = [&](const kelvo::pointer::PointerPortalSourceCollection& collection, uint64_t options) {
    auto s = State({100, 100});
    s->setPointerPortalSourceCollection(collection);
    renderer->setPointerState(s, options, nullptr);
  };
  showing(first, 0);
  showing(second, 1);
  kelvo::RunForSeconds(0.05);
  auto firstLayer = renderer->portalSourceView(*first.pointerPortalSource)->contentPortalView()->layer();
  auto secondLayer = renderer->portalSourceView(*second.pointerPortalSource)->contentPortalView()->layer();
  // Kept before the next update, because that update turns the first portal's animation round and
  // the velocity could not be read afterwards.
  kelvo::ui::AnimValue fading = firstLayer->animationVelocity("opacity");
  // Opacity is a single number, so its velocity has one component; the check also guards the index
  // below.
  ASSERT_EQ(fading.size(), 1u);
  ASSERT_LT(fading[0], 0);  // the first portal is still fading out
  // Back to the first: the second's filter starts at the first's visible
  // opacity and with its velocity, so the two sum to one in every frame.
  showing(first, 1);
  // The filter belongs on the outgoing layer. The first portal is incoming again, so the filter it
  // got in the first fade has to be gone already.
  EXPECT_FALSE(firstLayer->filterNamed("opacityPair"));
  EXPECT_EQ(secondLayer->animationVelocity("filters.opacityPair.inputAmount"), fading);
  // 24 frames of 1/120 second cover 0.2 seconds of the fade. Comparing frame by frame catches two
  // springs that drift apart on the way and still meet at the end.
  for (int frame = 0; frame < 24; ++frame) {
    kelvo::RunForSeconds(1.0 / 120);
    EXPECT_NEAR(secondLayer->presentationValue("filters.opacityPair.inputAmount")[0], firstLayer->presentationOpacity(),
                1e-9)
        << frame;
  }
}

TEST_F(KelbPointerRenderingUpdateTest, CrossFadesTurnedBackAndForthEndClean) {
  auto client = TestClient();
  auto first = *renderer->createPointerPortalSourceCollectionForClient(client);
  auto second = *renderer->createPointerPortalSourceCollectionForClient(client);
  auto third = *renderer->createPointerPortalSourceCollectionForClient(client);
  // Counts the ends whatever their flags. Four updates must give four ends, so a fade that is cut
  // short still reports once.
  int ends = 0;
  auto showing = [&](const kelvo::pointer::PointerPortalSourceCollection& collection, uint64_t options) {
    auto s = State({100, 100});
    s->setPointerPortalSourceCollection(collection);
    auto handlers = KelbPointerStateUpdateHandlerCollection::make();
    handlers->setPortalSourceTransitionCompletion([&ends](bool, bool) { ++ends; });
    renderer->setPointerState(s, options, handlers);
  };
  auto view = [&](const kelvo::pointer::PointerPortalSourceCollection& collection) {
    return renderer->portalSourceView(*collection.pointerPortalSource)->contentPortalView();
  };
  showing(first, 0);
  showing(second, 1);
  kelvo::RunForSeconds(0.02);
  // This update and the next come with no frame between them, so the first portal is incoming and
  // then outgoing again within the same instant.
  showing(first, 1);  // back, while the first fade runs
  showing(third, 1);  // and out of the first portal again
  kelvo::RunForSeconds(1.0 / 120);
  EXPECT_TRUE(view(first)->layer()->filterNamed("opacityPair"));  // the latest fade's
  EXPECT_FALSE(view(third)->layer()->filterNamed("opacityPair"));
  kelvo::RunForSeconds(2);
  EXPECT_EQ(ends, 4);
  // Fades that were overtaken must neither leave a filter behind nor bring back an old alpha. Of
  // the three portals the third alone stays visible, as the last one asked for.
  for (const auto* collection : {&first, &second, &third}) {
    EXPECT_FALSE(view(*collection)->layer()->filterNamed("opacityPair"));
  }
  EXPECT_EQ(view(first)->alpha(), 0);
  EXPECT_EQ(view(second)->alpha(), 0);
  EXPECT_EQ(view(third)->alpha(), 1);
}

TEST_F(KelbPointerRenderingUpdateTest, PressedContentFollowsThroughItsMatchMoveView) {
  kelvo::ui::Screen::main().scale = 1;
  auto client = TestClient();
  auto source = *renderer->createContentMatchMoveSourceForClient(client);
  // The cursor is (4, -2) away from the content's centre at (100, 100). With slips of 1 the
  // content takes over the whole distance, and the press scales it by the inverse hover scale: 4 x
  // 0.9 = 3.6 and -2 x 0.9 = -1.8.
  auto s = State({104, 98});
  s->setContentBounds(Rect::make(90, 90, 20, 20));
  s->setPointerSlipValue(Point{1, 1});
  s->setContentSlipValue(Point{1, 1});
  s->setContentMatchMoveSource(source);
  s->setContentHoverInverseScale(0.9);
  s->setPressed(true);
  renderer->setPointerState(s, 0, nullptr);
  auto view = renderer->matchMoveSourceView(source);
  ASSERT_TRUE(view->superview());  // named by a state: now in the tree
  // Applied to the origin, the transform leaves just its translation; the scale has no effect
  // there except through the offset.
  Point mapped = view->transform().apply(Point{0, 0});
  EXPECT_NEAR(mapped.x, 3.6, 1e-12);
  EXPECT_NEAR(mapped.y, -1.8, 1e-12);
}

// Pressed content moving to another match-move view: the new view takes the
// transform on the content spring, the old one goes back to the identity and
// leaves the tree once the animation ends; without animation it stays.
TEST_F(KelbPointerRenderingUpdateTest, PressedContentMovesToAnotherMatchMoveView) {
  kelvo::ui::Screen::main().scale = 1;
  auto client = TestClient();
  auto first = *renderer->createContentMatchMoveSourceForClient(client);
  auto second = *renderer->createContentMatchMoveSourceForClient(client);
  // The position, content and press are the same for both sources, so the transforms of the two
  // views can be compared exactly.
  auto pressedOver = [](const kelvo::pointer::MatchMoveSource& source) {
    auto s = KelbMutablePointerState::make();
    s->setModelPointerReferencePosition({104, 98});
    s->setPointerShape(PointerShape::systemShape());
    s->setPointerVisualIntensity(1);
    s->setContentBounds(Rect::make(90, 90, 20, 20));
    s->setPointerSlipValue(Point{1, 1});
    s->setContentSlipValue(Point{1, 1});
    s->setContentMatchMoveSource(source);
    s->setContentHoverInverseScale(0.9);
    s->setPressed(true);
    return s;
  };
  renderer->setPointerState(pressedOver(first), 0, nullptr);
  auto firstView = renderer->matchMoveSourceView(first);
  const Transform3D pressed = firstView->transform();
  std::vector<std::string> calls;
  renderer->setPointerState(pressedOver(second), 1, Recording(calls));
  auto secondView = renderer->matchMoveSourceView(second);
  // The transforms set change over within the call, the old view to the identity and the new one
  // to the pressed transform. What is presented follows on springs.
  EXPECT_EQ(firstView->transform(), Transform3D::identity());
  EXPECT_EQ(secondView->transform(), pressed);
  constexpr double kElapsed = 4 / kelvo::ui::kFramesPerSecond;
  kelvo::RunForSeconds(kElapsed);
  // The second view starts at scale 1 and goes to 0.9, so 0.1 is the distance at the start. The
  // content spring has a damping ratio of 1 and a response of 0.25.
  const double scale = 0.9 + kelvo::ui::EvaluateSpring({1, 0.25}, 0.1, 0, kElapsed).displacement;
  EXPECT_NEAR(secondView->layer()->presentationTransform().at(1, 1), scale, 1e-6);
  EXPECT_TRUE(firstView->superview()) << "still fading";
  kelvo::RunForSeconds(2);
  // The old view has to stay in the tree until its way back to the identity is done; two seconds
  // are enough for that.
  EXPECT_FALSE(firstView->superview());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "matchMove f-"), calls.end());

  // Goes back without animation. The first view, which had left the tree, is put in again and gets
  // the same transform as before, not one built on top of the identity reset.
  renderer->setPointerState(pressedOver(first), 0, nullptr);
  EXPECT_TRUE(firstView->superview());
  EXPECT_EQ(firstView->transform(), pressed);
  EXPECT_TRUE(secondView->superview()) << "kept until its source goes";
  EXPECT_EQ(secondView->transform(), Transform3D::identity());
}

TEST_F(KelbPointerRenderingUpdateTest, TheSpecularHighlightBySideAndStyle) {
  // The rows follow from a fraction that is 0.5 at side 10 and stops at 1 for side 40. The scale
  // is 1 plus the fraction. The alpha is the fraction of 0.0475 for style 1 and of 0.08 for style
  // 2, so 0.5 x 0.0475 = 0.02375 and 0.5 x 0.08 = 0.04. Styles 0 and 3 show nothing and leave the
  // scale at 1.
  struct Case {
    int64_t style;
    double side;
    double alpha, scale;
  } cases[] = {{1, 10, 0.02375, 1.5}, {2, 10, 0.04, 1.5}, {1, 40, 0.0475, 2}, {0, 10, 0, 1}, {3, 10, 0, 1}};
  // One controller serves all rows, and the highlight is worked out anew when the style changes.
  // Two neighbouring rows of the same visible style would therefore not test the second side.
  for (const Case& c : cases) {
    auto s = State({100, 100});
    s->setPointerShape(PointerShape::circle(Rect::make(0, 0, c.side, c.side)));
    s->setOverlayEffectStyle(c.style);
    renderer->setPointerState(s, 0, nullptr);
    EXPECT_NEAR(renderer->specularImageView()->alpha(), c.alpha, 1e-12) << c.style << " " << c.side;
    EXPECT_NEAR(renderer->specularImageView()->transform().at(1, 1), c.scale, 1e-12);
  }
}

// Each style reads its own side multiplier; the same style again keeps the
// highlight as it is, even over a larger shape; a change rides the
// highlight's spring.
TEST_F(KelbPointerRenderingUpdateTest, TheSpecularHighlightChangesOnlyWithItsStyle) {
  // Changes the multiplier of style 2. Side 10 now gives 10 x 0.025 = 0.25, hence an alpha of 0.25
  // x 0.08 = 0.02 and a scale of 1.25. Style 1 has its own multiplier, so its alpha below is still
  // 0.02375.
  KelbPointerDomain::rootSettings()->specularProminentLongestSideBaseMultiplier.set(0.025);
  auto styled = [this](int64_t style, double side, uint64_t options) {
    auto s = State({100, 100});
    s->setPointerShape(PointerShape::circle(Rect::make(0, 0, side, side)));
    s->setOverlayEffectStyle(style);
    renderer->setPointerState(s, options, nullptr);
  };
  styled(2, 10, 0);
  EXPECT_NEAR(renderer->specularImageView()->alpha(), 0.02, 1e-12);
  EXPECT_NEAR(renderer->specularImageView()->transform().at(1, 1), 1.25, 1e-12);
  // Twice the side would double the alpha to 0.04 if the highlight were worked out again.
  styled(2, 20, 0);
  EXPECT_NEAR(renderer->specularImageView()->alpha(), 0.02, 1e-12) << "the same style";
  styled(1, 10, 1);
  constexpr double kElapsed = 4 / kelvo::ui::kFramesPerSecond;
  kelvo::RunForSeconds(kElapsed);
  // The spring runs upwards from 0.02 to 0.02375, so the distance at the start is negative. Its
  // response is 0.17.
  const double alpha =
      0.02375 + kelvo::ui::EvaluateSpring({1, 0.17}, 0.02 - 0.02375, 0, kElapsed).displacement;
  EXPECT_NEAR(renderer->specularImageView()->layer()->presentationOpacity(), alpha, 1e-9);
}

TEST_F(KelbPointerRenderingUpdateTest, PositionGroupAtOnceAndDirectInHighFrequencyMode) {
  // At scale 1 whole coordinates already lie on the pixel grid, so the positions below can be
  // compared exactly.
  kelvo::ui::Screen::main().scale = 1;
  auto s = State({40, 30});
  s->setPointerMaterialLuminance(2);
  renderer->setPointerState(s, 0, nullptr);
  EXPECT_EQ(renderer->pointerShapeView()->layer()->position(), (Point{40, 30}));
  EXPECT_EQ(renderer->specularImageView()->layer()->position(), (Point{40, 30}));
  // The luminance of 2 arrives as material style 2 in the same update that writes the positions.
  EXPECT_EQ(renderer->pointerShapeView()->materialStyle(), 2u);
  EXPECT_EQ(renderer->positionAnimationCount(), 0u);
  // Animated and high-frequency, nothing in flight, ramps at 0: the response
  // is 0, so the positions are written directly.
  renderer->setPointerState(State({50, 35}), 3, nullptr);
  EXPECT_EQ(renderer->pointerShapeView()->layer()->presentationPosition(), (Point{50, 35}));
  // Animated at the normal rate: three counted springs.
  renderer->setPointerState(State({80, 60}), 1, nullptr);
  // Two springs for the shape's axes and one for the specular image, which follows the cursor on
  // its own.
  EXPECT_EQ(renderer->positionAnimationCount(), 3u);
  kelvo::RunForSeconds(2);
  EXPECT_EQ(renderer->positionAnimationCount(), 0u);
}

TEST_F(KelbPointerRenderingUpdateTest, ThinShapesMoveOnTheTextSpring) {
  // Animated and high-frequency with nothing in flight: the free spring has
  // response 0 and writes the positions directly, the text spring animates.
  struct Case {
    // A shape counts as text when one side is more than 7.9 times the other, whichever is longer:
    // 100 / 10 = 10 passes, 79 / 10 does not. A side of 0 beside a longer one counts as well, two
    // sides of 0 do not, and a pointer under content is left out whatever its proportions.
    double width, height;
    bool underlaying, text;
  } cases[] = {
      {100, 10, false, true}, {10, 100, false, true}, {79, 10, false, false},  // exactly 7.9 is not text
      {10, 0, false, true},   {0, 10, false, true},   {0, 0, false, false},
      {100, 10, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << (c.underlaying ? " underlaying" : ""));
    SetUp();
    renderer->setPointerState(State({10, 10}), 0, nullptr);
    auto s = State({50, 40});
    // Centred on the pointer's position and without a corner radius, so the proportions and the
    // underlaying flag decide alone.
    s->setPointerShape(PointerShape::roundedRect(Rect::make(-c.width / 2, -c.height / 2, c.width, c.height), 0));
    s->setPointerUnderlayingContent(c.underlaying);
    renderer->setPointerState(s, 3, nullptr);
    // The two are the shape's x and y on the text spring. The specular image keeps to the free
    // spring, whose response is 0 here, and adds nothing to the count.
    EXPECT_EQ(renderer->positionAnimationCount(), c.text ? 2u : 0u);
  }
}

TEST_F(KelbPointerRenderingUpdateTest, RampsFollowTheSlip) {
  // The content is centred on the cursor, so the pointer stands at (100, 100) whatever the slip,
  // and the ramps are what changes.
  auto slipping = [&](Point slip, bool animated) {
    auto s = State({100, 100});
    s->setContentBounds(Rect::make(90, 90, 20, 20));
    s->setPointerSlipValue(slip);
    renderer->setPointerState(s, animated ? 1 : 0, nullptr);
  };
  // A slip below 1 holds an axis and puts its ramp at 1; a slip of 1 frees the axis and sends its
  // ramp to 0. Each axis is judged by its own component.
  slipping({0.3, 0.3}, false);
  EXPECT_EQ(renderer->rampingXProperty()->presentationValue(), 1);
  EXPECT_EQ(renderer->rampingYProperty()->presentationValue(), 1);
  slipping({0.3, 1}, true);
  EXPECT_EQ(renderer->rampingXProperty()->presentationValue(), 1);
  // The target is 0 as soon as the call returns, while the presented value is still on its way
  // down from 1.
  EXPECT_EQ(renderer->rampingYProperty()->value(), 0);
  kelvo::RunForSeconds(0.05);
  double y = renderer->rampingYProperty()->presentationValue();
  EXPECT_GT(y, 0);
  EXPECT_LT(y, 1);
  slipping({1, 1}, false);
  EXPECT_EQ(renderer->rampingXProperty()->presentationValue(), 0);
}

TEST_F(KelbPointerRenderingUpdateTest, EachAxisRidesTheSpringItsRampBlends) {
  // From a pointer resting at (100, 100) over content centred there, to the
  // cursor at (140, 120): each axis of the shape springs with its blended
  // damping ratio and response, the specular image follows the cursor on the
  // position spring.
  struct Axis {
    double damping, response;
  };
  // A ramp of 0 gives the free spring with response 0.017, a ramp of 1 the focused one with 0.14,
  // and a ramp of 0.5 their mean, (0.017 + 0.14) / 2 = 0.0785. The damping ratio blends in the
  // same way, (1 + 0.5) / 2 = 0.75. A text beam rides a response of 0.075 on both axes, held or
  // free.
  struct Case {
    const char* name;
    Point slip;       // of both states; (1, 1) is no slip
    double ramps;     // set before the change, when not negative
    uint64_t options;
    double width;     // of the rounded rectangle, 10 high
    double focusedDamping;
    Axis x, y;
    double cursorResponse;  // 0: written directly
  } cases[] = {
      {"free", {1, 1}, -1, 1, 10, 1.0, {1.0, 0.017}, {1.0, 0.017}, 0.017},
      {"held on x", {0.5, 1}, -1, 1, 10, 1.0, {1.0, 0.14}, {1.0, 0.017}, 0.017},
      {"held on both, high frequency", {0.5, 0.5}, -1, 3, 10, 1.0, {1.0, 0.14}, {1.0, 0.14}, 0},
      {"ramps half way", {1, 1}, 0.5, 1, 10, 1.0, {1.0, 0.0785}, {1.0, 0.0785}, 0.017},
      {"ramps half way, a softer focused spring", {1, 1}, 0.5, 1, 10, 0.5, {0.75, 0.0785}, {0.75, 0.0785}, 0.017},
      {"a text beam", {0.5, 1}, -1, 1, 100, 1.0, {1.0, 0.075}, {1.0, 0.075}, 0.017},
  };
  // Two frames are about as long as the free spring's response of 0.017 seconds. Much later there
  // would be nothing left of its motion to compare.
  constexpr double kElapsed = 2 / kelvo::ui::kFramesPerSecond;
  auto at = [](double from, double to, double damping, double response) {
    return to + kelvo::ui::EvaluateSpring({damping, response}, from - to, 0, kElapsed).displacement;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    kelvo::ui::Screen::main().scale = 1;
    // Comes after SetUp(), which puts the default settings back, and so applies to this row alone.
    KelbPointerDomain::rootSettings()->focusedPointerPositionAnimationSettings->dampingRatio.set(c.focusedDamping);
    auto state = [&](Point at) {
      auto s = State(at);
      s->setPointerShape(PointerShape::roundedRect(Rect::make(-c.width / 2, -5, c.width, 10), 0));
      // Without slip no content is set at all, so these rows stand for a pointer that moves
      // freely.
      if (c.slip != Point{1, 1}) {
        s->setContentBounds(Rect::make(90, 90, 20, 20));
        s->setPointerSlipValue(c.slip);
      }
      return s;
    };
    renderer->setPointerState(state({100, 100}), 0, nullptr);
    // Written after the first state, which sets the ramps for its own slip. The springs are
    // blended from the ramps as they stand when the next update comes, not from the 0 that the
    // update sends them to.
    if (c.ramps >= 0) {
      renderer->rampingXProperty()->setValue(c.ramps);
      renderer->rampingYProperty()->setValue(c.ramps);
    }
    renderer->setPointerState(state({140, 120}), c.options, nullptr);
    // The shape goes the slip's share of the way from (100, 100): with 0.5 on both axes it heads
    // for (120, 110), not for the cursor at (140, 120).
    Point to{100 + 40 * c.slip.x, 100 + 20 * c.slip.y};
    kelvo::RunForSeconds(kElapsed);
    Point shape = renderer->pointerShapeView()->layer()->presentationPosition();
    EXPECT_NEAR(shape.x, at(100, to.x, c.x.damping, c.x.response), 1e-6);
    EXPECT_NEAR(shape.y, at(100, to.y, c.y.damping, c.y.response), 1e-6);
    Point cursor = renderer->specularImageView()->layer()->presentationPosition();
    // With a response of 0 there is no motion to put into the formula, so the image must already
    // stand at the cursor.
    if (c.cursorResponse == 0) {
      EXPECT_EQ(cursor, (Point{140, 120}));
    } else {
      EXPECT_NEAR(cursor.x, at(100, 140, 1.0, c.cursorResponse), 1e-6);
      EXPECT_NEAR(cursor.y, at(100, 120, 1.0, c.cursorResponse), 1e-6);
    }
  }
}

TEST_F(KelbPointerRenderingUpdateTest, ARampFallsOnTheRampingExitSpringOnlyWhenAnimated) {
  constexpr double kElapsed = 3 / kelvo::ui::kFramesPerSecond;
  for (bool animated : {true, false}) {
    SCOPED_TRACE(animated ? "animated" : "not animated");
    SetUp();
    auto slipping = [&](Point slip, uint64_t options) {
      auto s = State({100, 100});
      s->setContentBounds(Rect::make(90, 90, 20, 20));
      s->setPointerSlipValue(slip);
      renderer->setPointerState(s, options, nullptr);
    };
    slipping({0.3, 0.3}, 0);
    // Kept to compare the objects later, not their values: a ramp that jumps becomes a new
    // property, while one that falls on a spring is the same property with a new target.
    auto x = renderer->rampingXProperty(), y = renderer->rampingYProperty();
    slipping({0.3, 1}, animated ? 1 : 0);
    EXPECT_EQ(renderer->rampingXProperty(), x) << "a ramp already at its target is kept";
    EXPECT_EQ(renderer->rampingYProperty() == y, animated) << "a jump replaces the ramp";
    kelvo::RunForSeconds(kElapsed);
    // The ramp falls from 1 to 0, so the distance left to the target is the ramp's value itself.
    // The exit spring has a response of 0.125.
    double expected = animated ? kelvo::ui::EvaluateSpring({1.0, 0.125}, 1, 0, kElapsed).displacement : 0;
    EXPECT_NEAR(renderer->rampingYProperty()->presentationValue(), expected, 1e-6);
    EXPECT_EQ(renderer->rampingXProperty()->presentationValue(), 1);
    // Slipping again rises at once, animated or not; a slip that differs
    // from 1 only by rounding is no slip.
    y = renderer->rampingYProperty();
    slipping({1 - 1e-12, 0.3}, animated ? 1 : 0);
    EXPECT_NE(renderer->rampingYProperty(), y);
    EXPECT_EQ(renderer->rampingYProperty()->presentationValue(), 1);
    // The slip on x went from 0.3 to 1 - 1e-12 and has to free the axis. An exact comparison with
    // 1 would have kept it held.
    EXPECT_EQ(renderer->rampingXProperty()->value(), 0);
  }
}

TEST_F(KelbPointerRenderingUpdateTest, InTheHighFrequencyModeSpringsInFlightAreRetargetedNotCut) {
  // Starts at rest and then sets three springs going, so that the last update meets motion in
  // flight. From rest, the high-frequency mode would write the positions directly and count
  // nothing.
  renderer->setPointerState(State({100, 100}), 0, nullptr);
  renderer->setPointerState(State({140, 120}), 1, nullptr);
  ASSERT_EQ(renderer->positionAnimationCount(), 3u);
  // The three springs in flight are retargeted by three new ones, which the
  // count holds until they end.
  renderer->setPointerState(State({160, 130}), 3, nullptr);
  EXPECT_EQ(renderer->positionAnimationCount(), 3u);
  kelvo::RunForSeconds(1);
  EXPECT_EQ(renderer->positionAnimationCount(), 0u);
  // The last target wins, and nothing is left of the way to (140, 120).
  EXPECT_EQ(renderer->pointerShapeView()->layer()->presentationPosition(), (Point{160, 130}));
}

// Changes position and material in one animated update. The count stays at the position's three,
// so whatever waits for it to reach 0 does not wait for the material.
TEST_F(KelbPointerRenderingUpdateTest, TheMaterialChangesOnItsOwnUncountedSpring) {
  auto dark = State({100, 100});
  dark->setPointerMaterialLuminance(1);
  renderer->setPointerState(dark, 0, nullptr);
  auto light = State({140, 120});
  light->setPointerMaterialLuminance(2);
  renderer->setPointerState(light, 1, nullptr);
  EXPECT_EQ(renderer->pointerShapeView()->materialStyle(), 2u);
  EXPECT_EQ(renderer->positionAnimationCount(), 3u);
}

TEST_F(KelbPointerRenderingUpdateTest, ALargerPointerSizeUpdatesTheStateShown) {
  renderer->setPointerState(State({40, 30}), 0, nullptr);
  EXPECT_EQ(renderer->pointerBackgroundSamplingSourceView()->layer()->bounds().size.width, 19);
  // Nothing is passed to the controller itself; the change has to arrive by way of the shape view
  // once the queue has run. Twice the system pointer's width of 19 gives 38.
  kelvo::ui::AccessibilitySettings::shared().setPointerSizeMultiplier(2);
  kelvo::RunUntilIdle();
  // The shape view's new sizes reach the sampling view, by an animated update.
  EXPECT_EQ(renderer->pointerBackgroundSamplingSourceView()->layer()->bounds().size.width, 38);
  EXPECT_GT(renderer->positionAnimationCount(), 0u);
}

TEST_F(KelbPointerRenderingUpdateTest, SamplingBoundsAreNeverSmallerThanTheSystemPointer) {
  // The bar is 4 wide and is widened about its centre at x = 0 to the system pointer's 19, which
  // runs from -9.5 to 9.5. Its height of 40 is large enough and stays.
  EXPECT_EQ(renderer->samplingBoundsForPointerShape(PointerShape::roundedRect(Rect::make(-2, -20, 4, 40), 2)),
            Rect::make(-9.5, -20, 19, 40));
}

// Each message's first line: the label and the axis, without the state.
std::vector<std::string> FirstLines(const std::vector<std::string>& logs) {
  std::vector<std::string> lines;
  // Cuts each message before the space and newline that follow the label. A message without them
  // would be kept whole, since substr takes npos as the rest of the string.
  for (const std::string& line : logs) lines.push_back(line.substr(0, line.find(" \n")));
  return lines;
}

TEST_F(KelbPointerRenderingUpdateTest, NonFiniteNumbersAreLoggedByLabelAndEndOnlyAnUnplaceableState) {
  // The labels are listed in the order in which they are logged: the state's own numbers first,
  // then the values derived from them. A NaN in origin.x or size.width spoils the centre's x, one
  // in origin.y or size.height its y, so both content rows lose both axes although different
  // fields are at fault.
  struct Case {
    const char* name;
    Point at;
    std::optional<Point> slip;
    Rect bounds;
    std::vector<std::string> lines;
    bool placed;
  } cases[] = {
      {"infinite cursor x", {INFINITY, 5}, std::nullopt, Rect::make(90, 90, 20, 20),
       {"Got Inf from: pointerStateModelReferencePosition.x", "Got Inf from: relativeModelPosition.x",
        "Got Inf from: relativeEffectedPosition.x"},
       false},
      {"infinite cursor y", {5, -INFINITY}, std::nullopt, Rect::make(90, 90, 20, 20),
       {"Got Inf from: pointerStateModelReferencePosition.y", "Got Inf from: relativeModelPosition.y",
        "Got Inf from: relativeEffectedPosition.y"},
       false},
      {"NaN content bounds", {100, 100}, Point{0.5, 0.5}, Rect::make(NAN, 90, 20, NAN),
       {"Got NaN from: pointerStateContentBounds.origin.x", "Got NaN from: pointerStateContentBounds.size.height",
        "Got NaN from: contentBoundsCenterInLocalWindowCoordinates.x",
        "Got NaN from: contentBoundsCenterInLocalWindowCoordinates.y", "Got NaN from: relativeEffectedPosition.x",
        "Got NaN from: relativeEffectedPosition.y"},
       false},
      {"NaN width and y", {100, 100}, Point{0.5, 0.5}, Rect::make(90, NAN, NAN, 20),
       {"Got NaN from: pointerStateContentBounds.origin.y", "Got NaN from: pointerStateContentBounds.size.width",
        "Got NaN from: contentBoundsCenterInLocalWindowCoordinates.x",
        "Got NaN from: contentBoundsCenterInLocalWindowCoordinates.y", "Got NaN from: relativeEffectedPosition.x",
        "Got NaN from: relativeEffectedPosition.y"},
       false},
      // The slip is logged before and after its transform.
      {"infinite slip", {100, 100}, Point{1, INFINITY}, Rect::make(90, 90, 20, 20),
       {"Got Inf from: pointerSlipValue.y", "Got Inf from: pointerSlipValue post transform.y",
        "Got Inf from: relativeEffectedPosition.y"},
       false},
      {"finite", {100, 100}, Point{0.5, 0.5}, Rect::make(90, 90, 20, 20), {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Cleared after SetUp(), because the list must match in full and in order. The finite row
    // expects no message at all.
    kelvo::LogSink::clear();
    auto s = State(c.at);
    s->setContentBounds(c.bounds);
    // Without a slip the pointer stands at the cursor itself, so in the two infinite cursor rows
    // the content bounds play no part in the position.
    if (c.slip) s->setPointerSlipValue(*c.slip);
    std::vector<std::string> calls;
    renderer->setPointerState(s, 0, Recording(calls));
    auto logs = kelvo::LogSink::messages("com.velmor.Nimrel", "common");
    EXPECT_EQ(FirstLines(logs), c.lines);
    for (const std::string& line : logs) EXPECT_NE(line.find(s->description()), std::string::npos) << line;
    // Never placed: every handler still hears that its transition did not finish.
    EXPECT_EQ(calls.size(), 5u);
    // The last two characters are the flags: "f-" for a state that was placed, "--" for one that
    // was given up.
    for (const std::string& call : calls) EXPECT_EQ(call.substr(call.size() - 2), c.placed ? "f-" : "--") << call;
  }
}

TEST_F(KelbPointerRenderingUpdateTest, TheSlipIsSwappedUnderAQuarterTurn) {
  kelvo::ui::Screen::main().scale = 1;
  // The content's centre maps to c = (100, 100) under both transforms.
  struct Case {
    // The quarter turn takes (x, y) to (-y, x), so the bounds centred on (100, -100) are centred
    // on (100, 100) in the window.
    Transform3D client;
    Rect bounds;
    Point expected;
  } cases[] = {
      // c - (c - p) x (0.25, 0.5)
      {Transform3D::identity(), Rect::make(90, 90, 20, 20), {110, 80}},
      // A quarter turn: the slip applied is (0.5, 0.25).
      {kelvo::ui::IntegralRotation(M_PI / 2), Rect::make(90, -110, 20, 20), {120, 90}},
  };
  for (const Case& c : cases) {
    auto s = State({140, 60});
    s->setClientCoordinateSpaceTransformToDisplay(c.client);
    s->setContentBounds(c.bounds);
    // The cursor is (40, -40) away from the centre. Unturned, the pointer stands at (100 + 10, 100
    // - 20); with the slip swapped, at (100 + 20, 100 - 10). Without the swap the second row would
    // give (110, 80) again.
    s->setPointerSlipValue(Point{0.25, 0.5});
    renderer->setPointerState(s, 0, nullptr);
    EXPECT_EQ(renderer->pointerShapeView()->layer()->position(), c.expected) << c.expected.x;
  }
}

// The content offset under a quarter turn: the content slip is swapped
// like the pointer slip, and the offset from the centre is turned back by
// the rotation, so the content moves in its own (client) axes.
TEST_F(KelbPointerRenderingUpdateTest, TheContentOffsetIsSwappedAndTurnedBackUnderAQuarterTurn) {
  kelvo::ui::Screen::main().scale = 1;
  auto client = TestClient();
  auto source = *renderer->createContentMatchMoveSourceForClient(client);
  // c = (100, 100) under both transforms, p = (140, 60), slip (0.25, 0.5).
  struct Case {
    Transform3D client;
    Rect bounds;
    Point offset;
  } cases[] = {
      // pc = (110, 80): d = pc - c.
      {Transform3D::identity(), Rect::make(90, 90, 20, 20), {10, -20}},
      // The slip applied is (0.5, 0.25): pc - c = (20, -10), turned back a
      // quarter turn.
      {kelvo::ui::IntegralRotation(M_PI / 2), Rect::make(90, -110, 20, 20), {-10, -20}},
  };
  for (const Case& c : cases) {
    auto s = State({140, 60});
    s->setClientCoordinateSpaceTransformToDisplay(c.client);
    s->setContentBounds(c.bounds);
    // A pointer slip of 1 leaves the pointer at the cursor, so the offset seen here comes from the
    // content slip alone.
    s->setPointerSlipValue(Point{1, 1});
    s->setContentSlipValue(Point{0.25, 0.5});
    s->setContentMatchMoveSource(source);
    renderer->setPointerState(s, 0, nullptr);
    // The translation is the offset in client axes. Turning back takes (x, y) to (y, -x), which
    // makes (-10, -20) of (20, -10).
    Point d = renderer->matchMoveSourceView(source)->transform().apply(Point{0, 0});
    EXPECT_NEAR(d.x, c.offset.x, 1e-9) << c.offset.x;
    EXPECT_NEAR(d.y, c.offset.y, 1e-9) << c.offset.y;
  }
}

TEST_F(KelbPointerRenderingUpdateTest, WithoutSlipThePointerStandsAtTheCursorOnThePixelGrid) {
  // The cursor is rounded to whole pixels and divided back. At scale 2, 10.3 is 20.6 pixels and
  // gives 21 / 2 = 10.5, while 20.8 is 41.6 and gives 42 / 2 = 21. At scale 3 the pixels are 30.9
  // and 62.4, hence 31 / 3 and 62 / 3.
  const struct {
    double scale;
    Point expected;
  } cases[] = {{2, {10.5, 21}}, {1, {10, 21}}, {3, {31.0 / 3, 62.0 / 3}}};
  for (const auto& c : cases) {
    kelvo::ui::Screen::main().scale = c.scale;
    auto s = State({10.3, 20.8});
    renderer->setPointerState(s, 0, nullptr);
    Point at = renderer->pointerShapeView()->layer()->position();
    // Thirds have no exact value as a double, hence the small tolerance.
    EXPECT_NEAR(at.x, c.expected.x, 1e-12) << c.scale;
    EXPECT_NEAR(at.y, c.expected.y, 1e-12) << c.scale;
  }
}

TEST_F(KelbPointerRenderingUpdateTest, EachShapeKindIsMappedItsOwnWay) {
  kelvo::ui::Screen::main().scale = 1;
  // Scale 2, a quarter turn, then a move: with the scale taken out and the
  // origin put back, what is left is the quarter turn, (x, y) -> (-y, x).
  Transform3D client = Transform3D::scale(2, 2)
                           .concat(kelvo::ui::IntegralRotation(M_PI / 2))
                           .concat(Transform3D::translation(30, 40));
  // What a single point should become: (1, 2) goes to (-2, 1).
  auto turned = [](Point p) { return Point{-p.y, p.x}; };
  // Has one element of each kind and a different number for each coordinate, so a point that is
  // skipped, swapped or left unturned shows up. The even-odd fill rule has to survive the mapping
  // too.
  kelvo::ui::BezierPath path;
  path.moveTo({1, 2});
  path.lineTo({3, 4});
  path.quadTo({5, 6}, {7, 8});
  path.cubicTo({9, 10}, {11, 12}, {13, 14});
  path.close();
  path.setUsesEvenOddFillRule(true);
  kelvo::ui::BezierPath expectedPath;
  expectedPath.moveTo(turned({1, 2}));
  expectedPath.lineTo(turned({3, 4}));
  expectedPath.quadTo(turned({5, 6}), turned({7, 8}));
  expectedPath.cubicTo(turned({9, 10}), turned({11, 12}), turned({13, 14}));
  expectedPath.close();
  expectedPath.setUsesEvenOddFillRule(true);
  const struct {
    // The sides trade places: x from 0 to 20 and y from 0 to 10 become x from -10 to 0 and y from
    // 0 to 20. The corner radius stays 3, because the scale of 2 is taken out, and the system
    // pointer is passed on as it is.
    const char* name;
    PointerShape given, shown;
  } cases[] = {
      {"system pointer", PointerShape::systemShape(), PointerShape::systemShape()},
      {"circle", PointerShape::circle(Rect::make(-10, -5, 20, 10)), PointerShape::circle(Rect::make(-5, -10, 10, 20))},
      {"rounded rectangle", PointerShape::roundedRect(Rect::make(0, 0, 20, 10), 3, "continuous"),
       PointerShape::roundedRect(Rect::make(-10, 0, 10, 20), 3, "continuous")},
      {"custom path", PointerShape::customPath(path, 2), PointerShape::customPath(expectedPath, 2)},
  };
  for (const auto& c : cases) {
    auto s = State({50, 50});
    s->setClientCoordinateSpaceTransformToDisplay(client);
    s->setPointerShape(c.given);
    renderer->setPointerState(s, 0, nullptr);
    const auto& shown = renderer->pointerShapeView()->pointerShape();
    ASSERT_TRUE(shown) << c.name;
    EXPECT_EQ(shown->shapeType, c.shown.shapeType) << c.name;
    EXPECT_EQ(shown->cornerRadius, c.shown.cornerRadius) << c.name;
    EXPECT_EQ(shown->cornerCurve, c.shown.cornerCurve) << c.name;
    EXPECT_EQ(shown->usesEvenOddFillRule(), c.shown.usesEvenOddFillRule()) << c.name;
    if (c.shown.shapeType == kelvo::pointer::kPointerShapeTypeCustomPath) {
      ASSERT_TRUE(shown->path);
      // Asserted before the loop, which uses one index for both lists.
      ASSERT_EQ(shown->path->elements().size(), expectedPath.elements().size());
      for (size_t i = 0; i < expectedPath.elements().size(); ++i) {
        const auto& got = shown->path->elements()[i];
        const auto& want = expectedPath.elements()[i];
        EXPECT_EQ(got.op, want.op) << i;
        // All three point slots are compared, so for an element that needs fewer the unused ones
        // have to agree as well.
        for (int k = 0; k < 3; ++k) {
          EXPECT_NEAR(got.points[k].x, want.points[k].x, 1e-9) << i << " " << k;
          EXPECT_NEAR(got.points[k].y, want.points[k].y, 1e-9) << i << " " << k;
        }
      }
    } else {
      EXPECT_NEAR(shown->bounds.origin.x, c.shown.bounds.origin.x, 1e-9) << c.name;
      EXPECT_NEAR(shown->bounds.origin.y, c.shown.bounds.origin.y, 1e-9) << c.name;
      EXPECT_NEAR(shown->bounds.size.width, c.shown.bounds.size.width, 1e-9) << c.name;
      EXPECT_NEAR(shown->bounds.size.height, c.shown.bounds.size.height, 1e-9) << c.name;
    }
  }
}

TEST_F(KelbPointerRenderingUpdateTest, TheOverlayPortalSwitchesAtOnce) {
  auto client = TestClient();
  auto first = *renderer->createPointerPortalSourceCollectionForClient(client);
  auto second = *renderer->createPointerPortalSourceCollectionForClient(client);
  // Both sources are optional and overlay() dereferences them without a check, so the test stops
  // here if either is missing.
  ASSERT_TRUE(first.overlayEffectPortalSource && second.overlayEffectPortalSource);
  auto overlay = [&](const kelvo::pointer::PointerPortalSourceCollection& collection) {
    return renderer->portalSourceView(*collection.overlayEffectPortalSource)->contentPortalView();
  };
  auto showing = [&](const std::optional<kelvo::pointer::PointerPortalSourceCollection>& collection) {
    auto s = State({100, 100});
    if (collection) s->setPointerPortalSourceCollection(*collection);
    // Animation is asked for on each call, which would let a fade show if the overlays had one as
    // the pointer's portals do.
    renderer->setPointerState(s, 1, nullptr);
  };
  showing(first);
  EXPECT_EQ(overlay(first)->alpha(), 1);
  showing(second);
  // Animated update, yet the overlays change without animating.
  EXPECT_EQ(overlay(first)->layer()->presentationOpacity(), 0);
  EXPECT_EQ(overlay(second)->layer()->presentationOpacity(), 1);
  // A state without a collection names no portal, and that has to turn off the overlay shown last.
  showing(std::nullopt);
  EXPECT_EQ(overlay(second)->alpha(), 0);
}

}  // namespace
}  // namespace nimreld
