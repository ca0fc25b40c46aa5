/*
 * Tests how a pointer outline changes from one path to another, from the pure geometry up to
 * rendered pixels. The geometry tests check the rectangle halfway between two outlines and the
 * tracks that turn a progress value into transforms, opacities and blur. The view tests call
 * setPath, advance simulated time frame by frame and look at model values, on-screen values and
 * completion callbacks. A change can be immediate, animated, repeated or interrupted, and after
 * each of these the view must come back to one resting state, which ExpectResting spells out. The
 * last part renders the view and measures the solid area, so it does not depend on how the view
 * tree is built.
 */
#include "nimreld/KelbPointerShapeMorphingView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <queue>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/ui/RenderServer.h"

namespace nimreld {
namespace {

using kelvo::ui::BezierPath;
using kelvo::ui::Rect;

// Calls with the same numbers give paths that compare equal, which the test that repeats a path
// during a morph relies on.
BezierPath RoundedRect(double x, double y, double w, double h, double r) {
  return BezierPath::roundedRect(Rect::make(x, y, w, h), r);
}

// Gives each test a new view on a reset runtime. The view is a fixture member and outlives the
// locals of the test body, so a test whose callback captures locals by reference must let the
// morph finish, or destroy the view, before it returns.
class KelbPointerShapeMorphingViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first so that neither simulated time nor work queued by an earlier test carries over
    // into the new view.
    kelvo::ResetRuntime();
    // The root settings are shared by the whole process, so they are put back to their defaults
    // before the view is made. Otherwise a value changed elsewhere could alter the motion expected
    // here.
    KelbPointerDomain::rootSettings()->restoreDefaultValues();
    view = KelbPointerShapeMorphingView::make();
  }
  // Describes the state in which the ordinary shape view alone shows the outline. The helper views
  // are hidden and also emptied, with identity transforms, so nothing of an old morph can show
  // through in the next one. Both filters are neutral and no progress property exists, which is
  // how the tests tell that no morph is running.
  void ExpectResting(const BezierPath& path) {
    EXPECT_EQ(view->shapeView()->path(), path);
    EXPECT_EQ(view->shapeView()->alpha(), 1);
    EXPECT_EQ(view->containerView()->alpha(), 1);
    EXPECT_TRUE(view->containerView()->transform().isIdentity());
    EXPECT_EQ(view->animationContainerView()->alpha(), 0);
    EXPECT_TRUE(view->animationContainerView()->transform().isIdentity());
    EXPECT_EQ(view->animationShapeView()->alpha(), 0);
    EXPECT_FALSE(view->animationShapeView()->path());
    EXPECT_EQ(view->animationSnapshotView()->alpha(), 0);
    EXPECT_FALSE(view->animationSnapshotView()->layer()->contents());
    EXPECT_EQ(view->animationCircleView()->alpha(), 0);
    EXPECT_TRUE(view->animationCircleView()->transform().isIdentity());
    EXPECT_EQ(view->filteredView()->layer()->value("filters.alphaThreshold.enabled")[0], 0);
    EXPECT_EQ(view->filteredView()->layer()->value("filters.gaussianBlur.inputRadius")[0], 0);
    EXPECT_FALSE(view->animatableProperty());
  }
  // Runs frames until the morph's on-screen progress reaches `p`.
  void RunToProgress(double p) {
    // Gives up after 240 frames of 1/120 s, which is 2 seconds, and also stops when the morph ends
    // and its property goes away. Progress moves in whole frames, so it may stop a little beyond
    // the requested value; tests that need the exact number read it afterwards.
    for (int i = 0; i < 240 && view->animatableProperty() && view->animatableProperty()->presentationValue() < p; ++i) {
      kelvo::RunForSeconds(1.0 / 120);
    }
  }
  std::shared_ptr<KelbPointerShapeMorphingView> view;
};

// Sets the same outline with the even-odd rule on and then off. The second half matters because a
// view that just switched the rule on when asked would keep it for later paths.
TEST(KelbShapeViewTest, PathAndFillRule) {
  KelbShapeView shape;
  EXPECT_FALSE(shape.path());
  EXPECT_EQ(shape.fillColor(), kelvo::ui::Color::black());
  BezierPath path = RoundedRect(0, 0, 10, 10, 2);
  path.setUsesEvenOddFillRule(true);
  shape.setPath(path);
  EXPECT_TRUE(shape.path()->usesEvenOddFillRule());
  EXPECT_EQ(shape.shapeLayer()->path(), path);
  path.setUsesEvenOddFillRule(false);
  shape.setPath(path);
  EXPECT_FALSE(shape.path()->usesEvenOddFillRule());
  EXPECT_EQ(shape.path(), path);
}

// Follows one pair of rectangles through the calculation. The middle width is 20 + 0.3 * (40 - 20)
// = 26. The centres lie at x 10 and 30, so the middle is centred at 20 and starts at 20 - 13 = 7.
// The height is 20 on both sides and does not change.
TEST(KelbMorphGeometryTest, TheWorkedExample) {
  KelbMorphGeometry g = MakeMorphGeometry(Rect::make(0, 0, 20, 20), Rect::make(10, 0, 40, 20));
  EXPECT_EQ(g.middle, Rect::make(7, 0, 26, 20));
  // A fifth of the shorter side of the middle rectangle: 20 / 5 = 4. The cases further down follow
  // the same rule, with 16 giving 3.2 and 19 giving 3.8.
  EXPECT_EQ(g.blurPeak, 4);
  // The end of the outgoing track stretches the old rectangle onto the middle one: 26 / 20 = 1.3
  // in width. Its left edge is at 0, so the shift is simply 7.
  kelvo::ui::Transform3D outgoing = kelvo::ui::TransformFromAnimValue(g.tracks[0].values[1]);
  EXPECT_NEAR(outgoing.at(1, 1), 1.3, 1e-12);
  EXPECT_NEAR(outgoing.at(4, 1), 7, 1e-12);
  // The start of the incoming track squeezes the new rectangle onto the same middle: 26 / 40 =
  // 0.65. The new left edge at 10 must land on 7, so the shift is 7 - 6.5 = 0.5.
  kelvo::ui::Transform3D incoming = kelvo::ui::TransformFromAnimValue(g.tracks[1].values[0]);
  EXPECT_NEAR(incoming.at(1, 1), 0.65, 1e-12);
  EXPECT_NEAR(incoming.apply(kelvo::ui::Point{10, 0}).x, 7, 1e-12);
  // At half way the circle opacity and the blur are at their highest, while the two containers are
  // equally strong.
  EXPECT_NEAR(EvaluateMorphTrack(g.tracks[3], 0.5)[0], 0.4, 1e-9);
  EXPECT_NEAR(EvaluateMorphTrack(g.tracks[8], 0.5)[0], 4, 1e-9);
  EXPECT_NEAR(EvaluateMorphTrack(g.tracks[6], 0.5)[0], 0.5, 1e-9);
  EXPECT_NEAR(EvaluateMorphTrack(g.tracks[7], 0.5)[0], 0.5, 1e-9);
  // Outside [0, 1] the blur stays at its end value rather than going negative.
  EXPECT_EQ(EvaluateMorphTrack(g.tracks[8], 1.2)[0], 0);
  // A spring can carry progress past its ends, so values outside 0 to 1 must be accepted. A blur
  // radius below zero would have no meaning.
  EXPECT_EQ(EvaluateMorphTrack(g.tracks[8], -0.2)[0], 0);
}

// With equal sides there is nothing to scale, and the factor must be exactly 1, hence the exact
// comparison. The centres (10, 5) and (40, 15) meet at (25, 10), which puts the middle at (15, 5).
TEST(KelbMorphGeometryTest, EqualSizesOnlyTranslate) {
  KelbMorphGeometry g = MakeMorphGeometry(Rect::make(0, 0, 20, 10), Rect::make(30, 10, 20, 10));
  EXPECT_EQ(g.middle, Rect::make(15, 5, 20, 10));
  kelvo::ui::Transform3D outgoing = kelvo::ui::TransformFromAnimValue(g.tracks[0].values[1]);
  EXPECT_EQ(outgoing.at(1, 1), 1);
  EXPECT_EQ(outgoing.at(2, 2), 1);
}

// The proxy acts as a flat store in which both pairs of accessors reach the same entries, so a
// value set through one can be read through the other.
TEST(KelbPointerShapeMorphingAnimationProxyTest, StoresFlatKeysAndForgetsOnReset) {
  KelbPointerShapeMorphingAnimationProxy proxy;
  EXPECT_FALSE(proxy.valueForKey("opacity"));
  proxy.setValueForKeyPath(kelvo::ui::AnimValue{4}, "filters.gaussianBlur.inputRadius");
  // A key path is one key: its dots are not followed.
  EXPECT_EQ(proxy.valueForKey("filters.gaussianBlur.inputRadius"), kelvo::ui::AnimValue{4});
  EXPECT_FALSE(proxy.valueForKeyPath("filters"));
  proxy.setValueForKey(kelvo::ui::AnimValue{0.5}, "opacity");
  EXPECT_EQ(proxy.valueForKeyPath("opacity"), kelvo::ui::AnimValue{0.5});
  proxy.setValueForKey(std::nullopt, "opacity");  // none removes the key
  EXPECT_FALSE(proxy.valueForKey("opacity"));
  // Removing one key must leave the others alone; the reset that follows is what clears the rest.
  EXPECT_TRUE(proxy.valueForKey("filters.gaussianBlur.inputRadius"));
  proxy.reset();
  EXPECT_FALSE(proxy.valueForKeyPath("filters.gaussianBlur.inputRadius"));
}

// The middle rectangle's sides lie three tenths of the way from the smaller
// side to the larger one, centred between the two rectangles.
TEST(KelbMorphGeometryTest, TheMiddleOfDifferentSides) {
  // The first case grows in height: 10 + 0.3 * 20 = 16, centred at y 10, so it starts at 2. The
  // second shrinks in width and still counts from the smaller side: 10 + 0.3 * 30 = 19, centred at
  // x 22.5, so it starts at 13. Counting from the old side would give 31 instead.
  struct Case {
    Rect o, n, middle;
    double blurPeak;
  } cases[] = {
      {Rect::make(0, 0, 20, 10), Rect::make(0, 0, 20, 30), Rect::make(0, 2, 20, 16), 3.2},
      {Rect::make(0, 0, 40, 20), Rect::make(20, 20, 10, 20), Rect::make(13, 10, 19, 20), 3.8},
  };
  for (const Case& c : cases) {
    KelbMorphGeometry g = MakeMorphGeometry(c.o, c.n);
    // A tolerance is used because a factor such as 0.3 has no exact binary form.
    EXPECT_NEAR(g.middle.minX(), c.middle.minX(), 1e-9);
    EXPECT_NEAR(g.middle.minY(), c.middle.minY(), 1e-9);
    EXPECT_NEAR(g.middle.size.width, c.middle.size.width, 1e-9);
    EXPECT_NEAR(g.middle.size.height, c.middle.size.height, 1e-9);
    EXPECT_NEAR(g.blurPeak, c.blurPeak, 1e-9);
  }
}

// The tracks of the worked example at chosen progresses: each track's key
// times and end values (scale x for transforms, the number otherwise).
TEST(KelbMorphGeometryTest, TracksAtTheirKeyTimes) {
  KelbMorphGeometry g = MakeMorphGeometry(Rect::make(0, 0, 20, 20), Rect::make(10, 0, 40, 20));
  // The samples lie at the ends of a ramp and at points between them. Track 1, for example, runs
  // from 0.65 at 0.3 to 1 at 0.9, so at 0.6 it is half way: 0.65 + 0.35 / 2 = 0.825. The index is
  // the position in the tracks array, so reordering the tracks breaks this table as well as the
  // worked example.
  struct Case {
    size_t track;
    double t, expected;
  } cases[] = {
      {0, 0.1, 1},  {0, 0.4, 1.15},  {0, 0.7, 1.3},          // outgoing container, O -> M
      {1, 0.3, 0.65}, {1, 0.6, 0.825}, {1, 0.9, 1},         // incoming container, M -> N
      {2, 0.1, 20}, {2, 0.5, 26},    {2, 0.9, 40},          // circle, O -> M -> N
      {3, 0.1, 0},  {3, 0.3, 0.2},   {3, 0.5, 0.4}, {3, 0.7, 0.2}, {3, 0.9, 0},  // circle opacity
      {4, 0.1, 0},  {4, 0.45, 0.5},  {4, 0.8, 1},           // incoming outline fades in
      {5, 0.2, 1},  {5, 0.55, 0.5},  {5, 0.9, 0},           // outgoing outline fades out
      {6, 0.25, 0.75}, {7, 0.25, 0.25},                      // the containers cross-fade
      {8, 0, 0},    {8, 1, 0},
  };
  for (const Case& c : cases) {
    kelvo::ui::AnimValue v = EvaluateMorphTrack(g.tracks[c.track], c.t);
    // A transform track yields a whole matrix, of which the horizontal scale is compared; the
    // other tracks yield a single number.
    double actual = g.tracks[c.track].keyPath == "transform" ? kelvo::ui::TransformFromAnimValue(v).at(1, 1) : v[0];
    EXPECT_NEAR(actual, c.expected, 1e-9) << "track " << c.track << " at " << c.t;
  }
}

// No frame is run here, so these are the values the view holds as soon as setPath returns. They
// are already those of the end of the morph, while the movement shows up in the presentation
// values alone. When the animations are gone, the view is therefore in the right place and does
// not jump back.
TEST_F(KelbPointerShapeMorphingViewTest, AMorphSetsTheEndValuesAsModelValues) {
  BezierPath a = RoundedRect(0, 0, 20, 20, 4), b = RoundedRect(10, 0, 40, 20, 4);
  view->setPath(a, false, nullptr);
  view->setPath(b, true, nullptr);
  // The outgoing container is left shrunk into the middle rectangle.
  Rect shrunk = view->animationContainerView()->transform().apply(Rect::make(0, 0, 20, 20));
  EXPECT_NEAR(shrunk.minX(), 7, 1e-9);
  EXPECT_NEAR(shrunk.maxX(), 33, 1e-9);
  EXPECT_NEAR(shrunk.size.height, 20, 1e-9);
  EXPECT_TRUE(view->containerView()->transform().isIdentity());
  // The circle is 1 point wide before scaling, so a scale of 40 is the width of the new outline.
  // The shift of 30 is the horizontal centre of that outline, 10 + 40 / 2.
  EXPECT_NEAR(view->animationCircleView()->transform().at(1, 1), 40, 1e-9);
  EXPECT_NEAR(view->animationCircleView()->transform().at(4, 1), 30, 1e-9);
  EXPECT_EQ(view->animationCircleView()->alpha(), 0);
  EXPECT_EQ(view->shapeView()->alpha(), 1);
  EXPECT_EQ(view->animationShapeView()->alpha(), 0);
  EXPECT_EQ(view->animationContainerView()->alpha(), 0);
  EXPECT_EQ(view->containerView()->alpha(), 1);
  EXPECT_EQ(view->filteredView()->layer()->value("filters.gaussianBlur.inputRadius")[0], 0);
}

// Fixes the structure that lets separate shapes flow into one outline. They are added up inside
// one view, and that view blurs and then thresholds the sum.
TEST_F(KelbPointerShapeMorphingViewTest, TheTreeAddsEveryShapeIntoOneFilteredView) {
  using kelvo::ui::Compositing;
  using kelvo::ui::View;
  ASSERT_EQ(view->subviews(), (std::vector<std::shared_ptr<View>>{view->filteredView()}));
  EXPECT_EQ(view->filteredView()->subviews(),
            (std::vector<std::shared_ptr<View>>{view->containerView(), view->animationContainerView(),
                                                view->animationCircleView()}));
  EXPECT_EQ(view->containerView()->subviews(), (std::vector<std::shared_ptr<View>>{view->shapeView()}));
  EXPECT_EQ(view->animationContainerView()->subviews(),
            (std::vector<std::shared_ptr<View>>{view->animationShapeView(), view->animationSnapshotView()}));

  // Blur first, then threshold: the blur radius 0 and the threshold off.
  const auto& filters = view->filteredView()->layer()->filters();
  // Order matters: the blur makes nearby shapes run into each other, and the threshold then cuts a
  // firm edge from the result. The other way round, the final outline would stay soft.
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].type, "gaussianBlur");
  EXPECT_EQ(filters[1].type, "alphaThreshold");
  EXPECT_EQ(view->filteredView()->layer()->value("filters.gaussianBlur.inputRadius")[0], 0);
  EXPECT_EQ(view->filteredView()->layer()->value("filters.alphaThreshold.enabled")[0], 0);

  // With group blending off, the drawn views can add to what is already in the filtered view and
  // not merely to their neighbours in the same container.
  for (const auto& container : {view->containerView(), view->animationContainerView()}) {
    EXPECT_FALSE(container->layer()->allowsGroupBlending());
    EXPECT_EQ(container->frame(), Rect());
  }
  // Adding keeps a cross-fade solid: where both outlines overlap at half strength, 0.5 + 0.5 gives
  // 1. Ordinary blending would give 0.5 + 0.5 * 0.5 = 0.75 and the shape would look thinner in the
  // middle of the morph.
  for (const auto& drawn : {std::static_pointer_cast<View>(view->shapeView()),
                            std::static_pointer_cast<View>(view->animationShapeView()), view->animationSnapshotView(),
                            view->animationCircleView()}) {
    EXPECT_EQ(drawn->layer()->compositing(), Compositing::PlusLighter);
  }
  EXPECT_EQ(view->filteredView()->layer()->compositing(), Compositing::Normal);

  // The bridging circle: diameter 1 at the origin, in the outlines' colour
  // (opaque black), hidden.
  const auto& circle = view->animationCircleView();
  // With a size of 1 the scale of the circle's transform is its diameter in points, and the corner
  // radius of 0.5 is what makes the square a circle.
  EXPECT_EQ(circle->frame(), Rect::make(0, 0, 1, 1));
  EXPECT_EQ(circle->layer()->cornerRadius(), 0.5);
  EXPECT_EQ(circle->layer()->backgroundColor(), std::optional<kelvo::ui::Color>(kelvo::ui::Color::black()));
  EXPECT_EQ(view->animationShapeView()->fillColor(), std::optional<kelvo::ui::Color>(kelvo::ui::Color::black()));
  EXPECT_EQ(circle->alpha(), 0);
  EXPECT_FALSE(view->path());
  EXPECT_EQ(view->animationGenerationID(), 0u);
}

// Setting the path that is already shown counts as done: the callback gets true before setPath
// returns, and the generation number stays the same even though animation was asked for.
TEST_F(KelbPointerShapeMorphingViewTest, TheSamePathCompletesAtOnce) {
  BezierPath a = RoundedRect(0, 0, 20, 20, 4);
  view->setPath(a, false, nullptr);
  uint64_t generation = view->animationGenerationID();
  // An empty optional means that the callback has not run, which a plain bool could not tell apart
  // from a result of false.
  std::optional<bool> finished;
  view->setPath(a, true, [&](bool f) { finished = f; });
  EXPECT_EQ(finished, std::optional<bool>(true));
  EXPECT_EQ(view->animationGenerationID(), generation);
  ExpectResting(a);
}

// Repeating the target of a running morph must not cut it short, even when the repeat asks for no
// animation. The repeat reports at once and the morph reports later, when it has really ended.
TEST_F(KelbPointerShapeMorphingViewTest, TheSamePathDuringAMorphLeavesItRunning) {
  BezierPath a = RoundedRect(0, 0, 20, 20, 4), b = RoundedRect(10, 0, 40, 20, 4);
  view->setPath(a, false, nullptr);
  std::vector<std::string> done;
  view->setPath(b, true, [&](bool f) { done.push_back(std::string("morph ") + (f ? "true" : "false")); });
  kelvo::RunForSeconds(0.05);
  // Kept to compare identity afterwards: the same property object and the same generation show
  // that the morph went on and was not replaced by a similar one.
  const auto progress = view->animatableProperty();
  const uint64_t generation = view->animationGenerationID();
  view->setPath(RoundedRect(10, 0, 40, 20, 4), false,
                [&](bool f) { done.push_back(std::string("same ") + (f ? "true" : "false")); });
  EXPECT_EQ(done, (std::vector<std::string>{"same true"}));
  EXPECT_EQ(view->animatableProperty(), progress);
  EXPECT_EQ(view->animationGenerationID(), generation);
  kelvo::RunForSeconds(3);
  EXPECT_EQ(done, (std::vector<std::string>{"same true", "morph true"}));
  ExpectResting(b);
}

// The plain case: the outgoing picture is the old path itself, so no snapshot is needed, and
// progress starts without speed because nothing was moving before.
TEST_F(KelbPointerShapeMorphingViewTest, AMorphFromRestEndsResting) {
  BezierPath a = RoundedRect(0, 0, 20, 20, 4), b = RoundedRect(10, 0, 40, 20, 4);
  view->setPath(a, false, nullptr);
  std::optional<bool> finished;
  view->setPath(b, true, [&](bool f) { finished = f; });
  ASSERT_TRUE(view->animatableProperty());
  EXPECT_EQ(view->animatableProperty()->velocity(), 0);
  EXPECT_EQ(view->animationShapeView()->path(), a);  // the old outline goes out
  EXPECT_FALSE(view->animationSnapshotView()->layer()->contents());
  EXPECT_EQ(view->filteredView()->layer()->value("filters.alphaThreshold.enabled")[0], 1);
  EXPECT_EQ(view->shapeView()->path(), b);
  RunToProgress(0.5);
  // The model value is already 0 during the morph, so the radius on screen has to be read instead.
  // The peak for this pair is 4 at half way, and the limit of 3 leaves room for the frame at which
  // the helper happens to stop.
  EXPECT_GT(view->filteredView()->layer()->presentationValue("filters.gaussianBlur.inputRadius")[0], 3);
  kelvo::RunForSeconds(3);
  EXPECT_EQ(finished, std::optional<bool>(true));
  ExpectResting(b);
}

// An immediate change while a morph runs wins at once. The resting state is checked before any
// further frame, and again after 3 seconds to show that nothing left over from the old morph
// disturbs it.
TEST_F(KelbPointerShapeMorphingViewTest, AnUnanimatedChangeSupersedesAMorph) {
  BezierPath a = RoundedRect(0, 0, 20, 20, 4), b = RoundedRect(10, 0, 40, 20, 4), c = RoundedRect(5, 5, 8, 8, 2);
  view->setPath(a, false, nullptr);
  std::vector<std::string> done;
  view->setPath(b, true, [&](bool f) { done.push_back(std::string("b ") + (f ? "true" : "false")); });
  kelvo::RunForSeconds(0.05);
  view->setPath(c, false, [&](bool f) { done.push_back(std::string("c ") + (f ? "true" : "false")); });
  ExpectResting(c);
  kelvo::RunForSeconds(3);
  // The new change reports first and the superseded morph afterwards with false, so a caller must
  // not expect callbacks in the order of the calls.
  EXPECT_EQ(done, (std::vector<std::string>{"c true", "b false"}));
  ExpectResting(c);
}

// In the middle of a morph the picture on screen is a blend that no single path describes, so the
// next morph fades out a snapshot of it in place of an old outline.
TEST_F(KelbPointerShapeMorphingViewTest, AnInterruptingMorphStartsFromASnapshot) {
  BezierPath a = RoundedRect(0, 0, 20, 20, 4), b = RoundedRect(10, 0, 40, 20, 4), c = RoundedRect(60, 40, 30, 30, 8);
  view->setPath(a, false, nullptr);
  std::vector<std::string> done;
  view->setPath(b, true, [&](bool f) { done.push_back(std::string("b ") + (f ? "true" : "false")); });
  RunToProgress(0.25);
  // Read before the next setPath, which starts a progress of its own. The helper may also have
  // gone slightly past 0.25, so the actual value is needed for the check below.
  double p = view->animatableProperty()->presentationValue();
  view->setPath(c, true, [&](bool f) { done.push_back(std::string("c ") + (f ? "true" : "false")); });
  // The new morph takes over speed in proportion to what was left of the old one: stopped at
  // exactly 0.25 it would start with 0.75 * 20 = 15. The factor equals the default of
  // customMorphInitialVelocityProgressMultiplier, which SetUp has restored.
  EXPECT_NEAR(view->animatableProperty()->velocity(), (1 - p) * 20, 1e-9);
  EXPECT_FALSE(view->animationShapeView()->path());
  ASSERT_TRUE(view->animationSnapshotView()->layer()->contents());
  EXPECT_EQ(view->animationSnapshotView()->alpha(), 1);
  const auto& snapshot = *view->animationSnapshotView()->layer()->contents();
  EXPECT_EQ(snapshot.stride % 1024, 0);
  kelvo::RunForSeconds(3);
  EXPECT_EQ(done, (std::vector<std::string>{"b false", "c true"}));
  ExpectResting(c);
}

// The line has a height of 0, so no finite scale can map it onto a middle rectangle. The change is
// made at once in both directions and still reports true, as a finished change would.
TEST_F(KelbPointerShapeMorphingViewTest, AnEmptySideChangesWithoutAnimating) {
  BezierPath a = RoundedRect(0, 0, 20, 20, 4);
  BezierPath flat;
  flat.moveTo({0, 0});
  flat.lineTo({30, 0});
  view->setPath(a, false, nullptr);
  std::optional<bool> finished;
  view->setPath(flat, true, [&](bool f) { finished = f; });
  EXPECT_EQ(finished, std::optional<bool>(true));
  ExpectResting(flat);
  finished.reset();
  view->setPath(a, true, [&](bool f) { finished = f; });  // from the flat one
  EXPECT_EQ(finished, std::optional<bool>(true));
  ExpectResting(a);
}

// A side of 1e7 points would mean about 1e14 pixels even at one pixel per point, so no picture is
// taken. The new morph must still run to its end without an outgoing picture.
TEST_F(KelbPointerShapeMorphingViewTest, AHugeInterruptionTakesNoSnapshot) {
  BezierPath a = RoundedRect(0, 0, 20, 20, 4), huge = RoundedRect(0, 0, 1e7, 1e7, 4);
  view->setPath(a, false, nullptr);
  view->setPath(huge, true, nullptr);
  // Near the end of the growth the shape on screen is close to full size, so the interruption
  // really meets the huge area.
  RunToProgress(0.95);
  view->setPath(a, true, nullptr);
  EXPECT_FALSE(view->animationSnapshotView()->layer()->contents());
  kelvo::RunForSeconds(3);
  ExpectResting(a);
}

// A pending callback is not dropped with the view; it runs with false. A caller can thus count on
// an answer even when the view goes away in the middle of a morph.
TEST_F(KelbPointerShapeMorphingViewTest, DestroyingTheViewEndsTheMorphUnfinished) {
  view->setPath(RoundedRect(0, 0, 20, 20, 4), false, nullptr);
  std::optional<bool> finished;
  view->setPath(RoundedRect(10, 0, 40, 20, 4), true, [&](bool f) { finished = f; });
  kelvo::RunForSeconds(0.05);
  view.reset();
  kelvo::RunForSeconds(3);
  EXPECT_EQ(finished, std::optional<bool>(false));
}

// Pixels of the mask the view draws (its alpha), on a 100 x 60 point canvas.
std::shared_ptr<kelvo::ui::Image> Render(const KelbPointerShapeMorphingView& view) {
  return kelvo::ui::RenderServer::render(*view.layer(), {{100, 60}, 1, std::nullopt, kelvo::ui::Transform3D::identity()});
}

// Two measures of the same picture: the bounds and components count pixels that are at least half
// opaque, while the area adds up alpha and so includes the soft edge.
struct Blob {
  Rect bounds;
  int components = 0;
  double area = 0;
};

// The opaque region (alpha at least half): bounds and 4-connected components.
Blob Threshold(const kelvo::ui::Image& image) {
  Blob blob;
  // One mark per pixel, stored row by row: in an image 100 wide, pixel (3, 2) has index 203.
  std::vector<int> seen(static_cast<size_t>(image.width) * image.height, 0);
  double x0 = 1e9, y0 = 1e9, x1 = -1, y1 = -1;
  auto solid = [&](int x, int y) { return kelvo::ui::PixelAt(image, x, y).a >= 128; };
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Added before the solid test on purpose, so that a pixel with alpha 64 still counts for
      // about a quarter. This lets the area be compared with the exact area of a curved path.
      blob.area += kelvo::ui::PixelAt(image, x, y).a / 255.0;
      if (!solid(x, y)) continue;
      x0 = std::min<double>(x0, x), y0 = std::min<double>(y0, y);
      // The far edges are one past the last pixel: solid columns 10 to 29 give 10 and 30, a width
      // of 20, which matches the rectangles used by the tests.
      x1 = std::max<double>(x1, x + 1), y1 = std::max<double>(y1, y + 1);
      if (seen[y * image.width + x]) continue;
      // A solid pixel that no earlier fill has reached starts a new component, and the fill below
      // then marks the rest of it.
      ++blob.components;
      std::queue<std::pair<int, int>> todo;
      todo.push({x, y});
      seen[y * image.width + x] = 1;
      while (!todo.empty()) {
        auto [cx, cy] = todo.front();
        todo.pop();
        // Neighbours are the four that share a side, so two regions that touch at a corner alone
        // count as two components.
        const int d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const auto& step : d) {
          int nx = cx + step[0], ny = cy + step[1];
          if (nx < 0 || ny < 0 || nx >= image.width || ny >= image.height) continue;
          if (seen[ny * image.width + nx] || !solid(nx, ny)) continue;
          // Marked when queued and not when taken out, so a pixel next to several others does not
          // enter the queue more than once.
          seen[ny * image.width + nx] = 1;
          todo.push({nx, ny});
        }
      }
    }
  }
  // For a picture with no solid pixel these are just the starting limits, so the bounds mean
  // something only when components is above 0.
  blob.bounds = Rect::make(x0, y0, x1 - x0, y1 - y0);
  return blob;
}

// Compares the four edges, not origin and size, so the tolerance applies to each edge by itself.
// With a tolerance of 1 the width may differ by up to 2.
void ExpectNear(const Rect& actual, const Rect& expected, double tolerance) {
  EXPECT_NEAR(actual.minX(), expected.minX(), tolerance);
  EXPECT_NEAR(actual.minY(), expected.minY(), tolerance);
  EXPECT_NEAR(actual.maxX(), expected.maxX(), tolerance);
  EXPECT_NEAR(actual.maxY(), expected.maxY(), tolerance);
}

// Judges the morph by its picture alone: the old outline at the start, one joined shape half way,
// the new outline at the end.
TEST_F(KelbPointerShapeMorphingViewTest, PixelsAtRestAndThroughAMorph) {
  Rect o = Rect::make(10, 20, 20, 20), n = Rect::make(50, 10, 40, 30);
  BezierPath from = BezierPath::roundedRect(o, 4), to = BezierPath::roundedRect(n, 6);
  view->setPath(from, false, nullptr);
  Blob rest = Threshold(*Render(*view));
  // The corners take away the part of a square that lies outside a circle: 400 - (4 - pi) * 4 * 4
  // is about 386.3. The allowance of 3 covers rounding in the soft edge.
  EXPECT_NEAR(rest.area, 20 * 20 - (4 - M_PI) * 16, 3);  // the path's area
  ExpectNear(rest.bounds, o, 1);

  view->setPath(to, true, nullptr);
  // The model values already belong to the new outline here, so this also shows that rendering
  // uses what is on screen and not the model.
  ExpectNear(Threshold(*Render(*view)).bounds, o, 1);  // progress 0: the old outline
  RunToProgress(0.5);
  Blob middle = Threshold(*Render(*view));
  // The two outlines are 20 points apart, from x 30 to x 50. A plain cross-fade could show two
  // pieces; a single component means that the circle and the blur have bridged the gap.
  EXPECT_EQ(middle.components, 1);
  EXPECT_GT(middle.bounds.size.width, 0);
  kelvo::RunForSeconds(3);
  Blob end = Threshold(*Render(*view));
  ExpectNear(end.bounds, n, 1);
  EXPECT_EQ(end.components, 1);
}

}  // namespace
}  // namespace nimreld
