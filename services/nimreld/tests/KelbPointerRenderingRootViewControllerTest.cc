/*
 * Drives one pointer rendering controller through its public interface and reads back its views,
 * layers, log messages and source counts. A test hands the hidden controller a state or moves a
 * position property, then lets time pass with RunForSeconds so that springs can move. A layer's
 * position() gives the target at once, while presentationPosition() gives the value on the way
 * there. Tests that read the log clear it just before the step they check, because the NaN reports
 * are found there. The source tests create portal and match-move sources for clients and check
 * that dropping them takes their views away too.
 */
#include "nimreld/KelbPointerRenderingRootViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"

namespace nimreld {
namespace {

using kelvo::ui::Rect;

// Gives each test a renderer built on a freshly reset runtime. Tests that loop over cases call
// SetUp() again by hand, so that no position, animation or held state of one case reaches the
// next.
class KelbPointerRenderingRootViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset and the default settings come before make(), so the controller is built on them.
    // 1000 is the rendering context ID that the portal sources later report.
    kelvo::ResetRuntime();
    KelbPointerDomain::rootSettings()->restoreDefaultValues();
    renderer = KelbPointerRenderingRootViewController::make(1000, Rect::make(0, 0, 1024, 768));
  }
  KelbPointerClientRef Client(int32_t pid) {
    // A new identifier on each call gives two clients different identities even if they share a
    // pid and a name.
    return std::make_shared<const KelbPointerClient>(MakeUniqueIdentifier(),
                                                     kelvo::services::AuditToken{pid, "app", {}});
  }
  std::shared_ptr<KelbPointerRenderingRootViewController> renderer;
};

TEST_F(KelbPointerRenderingRootViewControllerTest, CreatedHiddenWithItsTree) {
  // 1 is hidden and 0 is shown: a state that shows the pointer turns the value to 0, an
  // auto-hidden one to 1.
  EXPECT_EQ(renderer->visibilityState(), 1);
  EXPECT_TRUE(renderer->previousContentTransform().isIdentity());
  EXPECT_TRUE(renderer->canShowWhileLocked());
  const auto& subviews = renderer->view()->subviews();
  // Asserted, not just expected, because the lines below index the list. The order of the three
  // roots is part of the check.
  ASSERT_EQ(subviews.size(), 3u);
  EXPECT_EQ(subviews[0], renderer->pointerRootView());
  EXPECT_EQ(subviews[1], renderer->pointerBackgroundSamplingSourceView());
  EXPECT_EQ(subviews[2], renderer->specularEffectRootView());
  ASSERT_TRUE(renderer->specularImageView());  // the "Specular" image ships with the service
  // The image starts invisible. It gets an alpha when a state brings an overlay effect style that
  // shows the highlight.
  EXPECT_EQ(renderer->specularImageView()->alpha(), 0);
  ASSERT_TRUE(renderer->specularEffectMaskPointerShapeView());
  EXPECT_EQ(renderer->specularEffectMaskPointerShapeView()->shapeMaterialReplacementColor(), kelvo::ui::Color::black());
}

// Without the highlight image (no resources, or none named "Specular" in
// them) the tree ends with the highlight's empty root, and an update still
// completes its shape and highlight transitions.
TEST_F(KelbPointerRenderingRootViewControllerTest, WithoutTheSpecularImageTheHighlightNeverShows) {
  const std::optional<std::string> missing[] = {std::nullopt, std::string("/nonexistent")};
  for (const auto& resources : missing) {
    SCOPED_TRACE(resources.value_or("none"));
    // Resets the runtime for each row. The renderer it builds is replaced at once by one that
    // looks for its image in the row's resources.
    SetUp();
    renderer = KelbPointerRenderingRootViewController::make(1000, Rect::make(0, 0, 1024, 768), resources);
    EXPECT_EQ(renderer->view()->subviews().size(), 3u);
    EXPECT_TRUE(renderer->specularEffectRootView()->subviews().empty());
    EXPECT_FALSE(renderer->specularImageView());
    EXPECT_FALSE(renderer->specularEffectMaskPointerShapeView());
    auto state = KelbMutablePointerState::make();
    state->setModelPointerReferencePosition({40, 30});
    state->setPointerShape(kelvo::pointer::PointerShape::systemShape());
    state->setPointerVisualIntensity(1);
    std::vector<std::string> calls;
    auto handlers = KelbPointerStateUpdateHandlerCollection::make();
    // Records the plain name if the first flag is true and the second false, so wrong flags show
    // up in the comparison as a name with a question mark.
    handlers->setShapeTransitionCompletion([&](bool f, bool r) { calls.push_back(f && !r ? "shape" : "shape?"); });
    handlers->setOverlayEffectTransitionCompletion(
        [&](bool f, bool r) { calls.push_back(f && !r ? "overlay" : "overlay?"); });
    renderer->setPointerState(state, 1, handlers);
    // Moves the shape while the animated update is still under way; both completions must come all
    // the same, and the position set here must stand.
    renderer->pointerShapePositionXProperty()->setValue(120);
    kelvo::RunForSeconds(2);
    // The order in which the two transitions end is left open here. Sorted, the list still shows a
    // handler that is missing or called twice.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"overlay", "shape"}));
    EXPECT_EQ(renderer->pointerShapeView()->layer()->position().x, 120);
  }
}

TEST_F(KelbPointerRenderingRootViewControllerTest, PositionPropertiesMoveThreeViews) {
  renderer->pointerShapePositionXProperty()->setValue(120);
  for (const auto& layer : {renderer->pointerShapeView()->layer(), renderer->pointerBackgroundSamplingSourceView()->layer(),
                            renderer->specularEffectMaskPointerShapeView()->layer()}) {
    EXPECT_EQ(layer->position().x, 120);
    // Setting x must leave y where it was, at 0.
    EXPECT_EQ(layer->position().y, 0);
  }
  kelvo::ui::Animate({1.0, 0.2}, [&] { renderer->pointerShapePositionYProperty()->setValue(50); });
  // A quarter of the spring's response of 0.2 seconds, so the views are caught somewhere between 0
  // and 50.
  kelvo::RunForSeconds(0.05);
  double y = renderer->pointerBackgroundSamplingSourceView()->layer()->presentationPosition().y;
  EXPECT_GT(y, 0);
  EXPECT_LT(y, 50);
  // Compared exactly, since one property drives all three views and they must not drift apart,
  // even in the middle of an animation.
  EXPECT_EQ(renderer->pointerShapeView()->layer()->presentationPosition().y, y);
  EXPECT_EQ(renderer->specularEffectMaskPointerShapeView()->layer()->presentationPosition().y, y);
}

TEST_F(KelbPointerRenderingRootViewControllerTest, ANaNPositionIsReportedWithTheStateShown) {
  auto state = KelbMutablePointerState::make();
  state->setModelPointerReferencePosition({10, 10});
  // The state has to be set first, because the report ends with the description of the state held.
  // The log is cleared after it, so reports[0] belongs to the NaN.
  renderer->setPointerState(state, 0, nullptr);
  kelvo::LogSink::clear();
  renderer->pointerShapePositionYProperty()->setValue(std::numeric_limits<double>::quiet_NaN());
  const auto reports = kelvo::LogSink::messages("com.velmor.Nimrel", "common");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0], "Got NaN from: positionY value \n" + state->description());
}

// A change of the shape view's expected sizes redraws the state held, on
// springs and with no handlers to call; before any state it draws nothing
// and the pointer stays hidden.
TEST_F(KelbPointerRenderingRootViewControllerTest, ASizeParameterChangeRedrawsTheStateAnimated) {
  renderer->pointerShapeViewExpectedSizeParametersDidChange(*renderer->pointerShapeView());
  EXPECT_EQ(renderer->visibilityState(), 1);
  EXPECT_EQ(renderer->pointerShapePositionXProperty()->value(), 0);
  auto state = KelbMutablePointerState::make();
  state->setModelPointerReferencePosition({40, 30});
  state->setPointerShape(kelvo::pointer::PointerShape::systemShape());
  state->setPointerVisualIntensity(1);
  renderer->setPointerState(state, 0, nullptr);
  const auto& layer = renderer->pointerBackgroundSamplingSourceView()->layer();
  EXPECT_EQ(layer->position().x, 40);
  // The state held has moved by the time the sizes change.
  state->setModelPointerReferencePosition({100, 30});
  // The test changed the object it had handed over and doesn't pass it again. Reaching 100 shows
  // that the controller holds that same object and reads it anew.
  renderer->pointerShapeViewExpectedSizeParametersDidChange(*renderer->pointerShapeView());
  EXPECT_EQ(renderer->visibilityState(), 0);
  // The target is taken over at once; what is presented still has to travel from 40.
  EXPECT_EQ(layer->position().x, 100);
  kelvo::RunForSeconds(1.0 / 120);  // one frame of the pointer's quick spring
  EXPECT_GT(layer->presentationPosition().x, 40);
  EXPECT_LT(layer->presentationPosition().x, 100);
  kelvo::RunForSeconds(3);
  EXPECT_NEAR(layer->presentationPosition().x, 100, 1e-6);
  EXPECT_EQ(renderer->positionAnimationCount(), 0u);
}

// Each position callback names its axis and which value it read; an
// animation towards NaN shows it in its frames' presentation values.
TEST_F(KelbPointerRenderingRootViewControllerTest, ANaNPositionIsReportedByAxisAndValue) {
  struct Case {
    bool horizontal;
    bool animated;
    const char* label;
  } cases[] = {
      {true, false, "positionX value"},
      {true, true, "positionX presentationValue"},
      {false, false, "positionY value"},
      {false, true, "positionY presentationValue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    auto state = KelbMutablePointerState::make();
    state->setModelPointerReferencePosition({10, 10});
    renderer->setPointerState(state, 0, nullptr);
    // Lets callbacks left over from the first update run before the log is cleared, so that they
    // are not mixed up with the NaN's reports.
    kelvo::RunUntilIdle();
    kelvo::LogSink::clear();
    const auto& property =
        c.horizontal ? renderer->pointerShapePositionXProperty() : renderer->pointerShapePositionYProperty();
    if (c.animated) {
      kelvo::ui::Animate({1.0, 0.2}, [&] { property->setValue(std::numeric_limits<double>::quiet_NaN()); });
      kelvo::RunForSeconds(0.05);
    } else {
      property->setValue(std::numeric_limits<double>::quiet_NaN());
    }
    const auto reports = kelvo::LogSink::messages("com.velmor.Nimrel", "common");
    // Searched for anywhere in the list, because an animated change can report more than one value
    // and more than one frame.
    EXPECT_NE(std::find(reports.begin(), reports.end(),
                        std::string("Got NaN from: ") + c.label + " \n" + state->description()),
              reports.end());
    // A NaN on one axis must not be put down to the other, and one set without animation must not
    // be reported as a presentation value.
    for (const std::string& report : reports) {
      EXPECT_EQ(report.find(c.horizontal ? "positionY" : "positionX"), std::string::npos) << report;
      if (!c.animated) {
        EXPECT_EQ(report.find("presentationValue"), std::string::npos) << report;
      }
    }
  }
}

// A portal source view holds one portal view over its bounds, invisible,
// that follows its source's position only and leaves the source shown; a
// layout keeps it over the bounds.
TEST_F(KelbPointerRenderingRootViewControllerTest, APortalSourceViewShowsItsSourceByPositionOnly) {
  KelbPointerPortalSourceView view(Rect::make(5, 6, 30, 40));
  const auto& portalView = view.contentPortalView();
  ASSERT_EQ(view.subviews().size(), 1u);
  EXPECT_EQ(view.subviews()[0], portalView);
  // The frame is in the view's own coordinates, so its origin is (0, 0) although the view stands
  // at (5, 6).
  EXPECT_EQ(portalView->frame(), Rect::make(0, 0, 30, 40));
  EXPECT_EQ(portalView->alpha(), 0);
  const kelvo::ui::LayerPortal& portal = portalView->portal();
  EXPECT_FALSE(portal.matchesAlpha);
  EXPECT_FALSE(portal.matchesTransform);
  EXPECT_TRUE(portal.matchesPosition);
  EXPECT_FALSE(portal.hidesSourceLayer);
  view.setFrame(Rect::make(0, 0, 50, 20));
  // Layout is called directly, so the check does not depend on when a layout pass would run.
  view.layoutSubviews();
  EXPECT_EQ(portalView->frame(), Rect::make(0, 0, 50, 20));
}

// Follows two collections of one client from creation to removal. Each has a pointer portal source
// of its own, while both share one match-move source.
TEST_F(KelbPointerRenderingRootViewControllerTest, CollectionsPerClient) {
  auto a = Client(501), b = Client(502);
  auto first = renderer->createPointerPortalSourceCollectionForClient(a);
  auto second = renderer->createPointerPortalSourceCollectionForClient(a);
  EXPECT_NE(first->pointerPortalSource, second->pointerPortalSource);
  EXPECT_EQ(first->samplingMatchMoveSource, second->samplingMatchMoveSource);
  EXPECT_EQ(first->pointerPortalSource->renderingContextID, 1000u);
  // Two collections with two portal views each, one for the pointer and one for the overlay
  // effect. The views hang directly under the root view, hence 3 + 4 subviews.
  EXPECT_EQ(renderer->portalSourceViewCount(), 4u);
  EXPECT_EQ(renderer->view()->subviews().size(), 3u + 4u);

  // Another client's collection is not its to drop.
  EXPECT_FALSE(renderer->isValidPointerPortalSourceCollection(*first, b));
  renderer->invalidatePointerPortalSourceCollection(*first, b);
  EXPECT_TRUE(renderer->isValidPointerPortalSourceCollection(*first, a));
  EXPECT_EQ(renderer->portalSourceViewCount(), 4u);

  renderer->invalidatePointerPortalSourceCollection(*first, a);
  renderer->invalidatePointerPortalSourceCollection(*first, a);  // twice is harmless
  // Just the first collection's two views are gone; the second collection stays whole until it is
  // dropped itself.
  EXPECT_EQ(renderer->portalSourceViewCount(), 2u);
  renderer->invalidatePointerPortalSourceCollection(*second, a);
  // With the last collection the client's container goes as well, so no empty entry is left
  // behind.
  EXPECT_FALSE(renderer->hasClientSourceContainers());
  EXPECT_EQ(renderer->view()->subviews().size(), 3u);
}

// Gives one client a match-move source and a portal collection, then drops both kinds with a
// single call. Afterwards neither a view nor the client's container may be found.
TEST_F(KelbPointerRenderingRootViewControllerTest, MatchMoveSourcesAndClientRemoval) {
  auto a = Client(501);
  auto source = renderer->createContentMatchMoveSourceForClient(a);
  auto view = renderer->matchMoveSourceView(*source);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->frame(), Rect::make(0, 0, 10, 10));
  EXPECT_EQ(view->superview(), nullptr);  // in no tree until a state names it
  renderer->createPointerPortalSourceCollectionForClient(a);
  renderer->invalidateEffectSourcesForPointerClient(a);
  EXPECT_FALSE(renderer->hasClientSourceContainers());
  EXPECT_FALSE(renderer->matchMoveSourceView(*source));
  EXPECT_EQ(renderer->portalSourceViewCount(), 0u);
}

}  // namespace
}  // namespace nimreld
