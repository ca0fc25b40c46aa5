/*
 * Renders small layer trees, mostly into 64 by 64 images, and checks pixels or summed alpha
 * against areas worked out by hand. The luma test renders one tree repeatedly, since a render is
 * what feeds the backdrop view its measurement. The portal tests keep a source tree registered
 * under a context number and a separate viewer tree, so a layer in one can show or follow a layer
 * in the other by render ID. Moving a layer between renders shows that its position is looked up
 * anew.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <unistd.h>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/ui/LayerContexts.h"
#include "kelvo/ui/RenderServer.h"
#include "kelvo/ui/View.h"

namespace kelvo::ui {
namespace {

// Sums alpha as a fraction of a pixel, so a half-covered edge pixel counts 0.5 and the result is
// an area in image pixels.
double CoveredArea(const Image& image) {
  double sum = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) sum += PixelAt(image, x, y).a / 255.0;
  }
  return sum;
}

// The anchor at (0, 0) keeps the path's own coordinates as image coordinates when the layer is the
// root at scale 1, so tests can probe pixels by the numbers in the path.
LayerRef Shape(const BezierPath& path) {
  auto layer = Layer::make(Layer::Kind::Shape);
  layer->setPath(path);
  layer->setAnchorPoint({0, 0});
  return layer;
}

class RenderServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRuntime(); }
  // GoogleTest builds a new fixture for each test, so a test may change scale or background
  // without affecting the next.
  RenderOptions options{{64, 64}, 1, std::nullopt, Transform3D::identity()};
};

TEST_F(RenderServerTest, AFilledPathCoversItsArea) {
  auto circle = Shape(BezierPath::ellipse(Rect::make(12, 12, 40, 40)));
  auto image = RenderServer::render(*circle, options);
  EXPECT_NEAR(CoveredArea(*image), M_PI * 20 * 20, M_PI * 20 * 20 * 0.01);
  EXPECT_EQ(PixelAt(*image, 32, 32).a, 255);
  EXPECT_EQ(PixelAt(*image, 2, 2).a, 0);
  options.scale = 2;
  EXPECT_NEAR(CoveredArea(*RenderServer::render(*circle, options)), 4 * M_PI * 400, 4 * M_PI * 400 * 0.01);
}

TEST_F(RenderServerTest, EvenOddLeavesTheInnerHole) {
  BezierPath ring = BezierPath::rect(Rect::make(8, 8, 48, 48));
  BezierPath inner = BezierPath::rect(Rect::make(24, 24, 16, 16));
  // Only moves and lines are copied, so the inner outline has to be closed by the call below.
  for (const auto& e : inner.elements()) {
    if (e.op == BezierPath::Op::Move) ring.moveTo(e.points[0]);
    if (e.op == BezierPath::Op::Line) ring.lineTo(e.points[0]);
  }
  ring.close();
  // Both outlines run the same way round, so a nonzero winding rule would fill the hole. Even-odd
  // leaves 2304 - 256 = 2048 pixels.
  ring.setUsesEvenOddFillRule(true);
  auto image = RenderServer::render(*Shape(ring), options);
  EXPECT_NEAR(CoveredArea(*image), 48 * 48 - 16 * 16, 20);
  EXPECT_EQ(PixelAt(*image, 32, 32).a, 0);
}

TEST_F(RenderServerTest, PlusLighterAddsAndThresholdSnaps) {
  auto root = Layer::make();
  root->setAnchorPoint({0, 0});
  root->setBounds(Rect::make(0, 0, 64, 64));
  // The squares span x 10 to 30 and 20 to 40, so x = 15 lies in one and x = 25 in both. At opacity
  // 0.4 each adds 0.4 * 255 = 102.
  for (double x : {10.0, 20.0}) {
    auto square = Shape(BezierPath::rect(Rect::make(x, 10, 20, 20)));
    square->setOpacity(0.4);
    square->setCompositing(Compositing::PlusLighter);
    root->addSublayer(square);
  }
  root->setAllowsGroupBlending(true);
  auto image = RenderServer::render(*root, options);
  EXPECT_NEAR(PixelAt(*image, 15, 15).a, 102, 2);  // one square
  EXPECT_NEAR(PixelAt(*image, 25, 15).a, 204, 2);  // both, added
  // One layer of 102 falls to 0 and the overlap of 204 rises to 255, so the cut lies between them.
  root->setFilters({Filter{"alphaThreshold", "alphaThreshold", 0, true, IdentityColorMatrix()}});
  image = RenderServer::render(*root, options);
  EXPECT_EQ(PixelAt(*image, 15, 15).a, 0);
  EXPECT_EQ(PixelAt(*image, 25, 15).a, 255);
}

TEST_F(RenderServerTest, BlurSpreadsButKeepsCoverage) {
  auto root = Layer::make();
  root->setAnchorPoint({0, 0});
  root->addSublayer(Shape(BezierPath::rect(Rect::make(22, 22, 20, 20))));
  root->setFilters({Filter{"gaussianBlur", "gaussianBlur", 3, true, IdentityColorMatrix()}});
  auto image = RenderServer::render(*root, options);
  EXPECT_NEAR(CoveredArea(*image), 400, 12);
  EXPECT_GT(PixelAt(*image, 20, 32).a, 0);  // beyond the square's edge
  EXPECT_LT(PixelAt(*image, 22, 32).a, 200);
}

TEST_F(RenderServerTest, AMaskKeepsOnlyWhatItCovers) {
  auto content = Layer::make();
  content->setAnchorPoint({0, 0});
  content->setBounds(Rect::make(0, 0, 64, 64));
  content->setBackgroundColor(Color{1, 0, 0, 1});
  content->setMask(Shape(BezierPath::ellipse(Rect::make(12, 12, 40, 40))));
  auto image = RenderServer::render(*content, options);
  EXPECT_NEAR(CoveredArea(*image), M_PI * 400, M_PI * 400 * 0.01);
  Pixel centre = PixelAt(*image, 32, 32);
  EXPECT_EQ(centre.r, 255);
  EXPECT_EQ(centre.g, 0);
}

TEST_F(RenderServerTest, ALayerOfNoAreaLeavesTheRestOfTheFrame) {
  auto root = Layer::make();
  root->setAnchorPoint({0, 0});
  root->setBounds(Rect::make(0, 0, 64, 64));
  // Neither transform can be inverted to usable numbers: one flattens the shape to a point and the
  // other holds NaN.
  const Transform3D collapsed[] = {Transform3D::scale(0, 0), Transform3D::scale(NAN, 1)};
  for (const Transform3D& t : collapsed) {
    auto nothing = Shape(BezierPath::rect(Rect::make(0, 0, 64, 64)));
    nothing->setTransform(t);
    nothing->setAllowsGroupBlending(false);  // drawn straight into the root's group
    root->addSublayer(nothing);
  }
  root->addSublayer(Shape(BezierPath::rect(Rect::make(8, 8, 16, 16))));
  EXPECT_NEAR(CoveredArea(*RenderServer::render(*root, options)), 256, 1);
}

TEST_F(RenderServerTest, PngRoundTrip) {
  auto image = RenderServer::render(*Shape(BezierPath::ellipse(Rect::make(12, 12, 40, 40))), options);
  // The process ID keeps test processes running side by side from writing the same file.
  std::string path = ::testing::TempDir() + "/circle-" + std::to_string(getpid()) + ".png";
  ASSERT_TRUE(RenderServer::writePNG(*image, path));
  auto back = RenderServer::readPNG(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 64);
  EXPECT_NEAR(CoveredArea(*back), CoveredArea(*image), 1);
  auto sheet = RenderServer::contactSheet({image, back}, 2, 32, 32);
  EXPECT_EQ(sheet->width, 64);
  EXPECT_EQ(sheet->height, 32);
}


class LumaLevels : public LumaTrackingBackdropViewDelegate {
 public:
  void backgroundLumaViewDidTransitionToLevel(LumaTrackingBackdropView&, int64_t level) override {
    levels.push_back(level);
  }
  std::vector<int64_t> levels;
};

TEST_F(RenderServerTest, ALumaTrackingBackdropIsToldWhatLiesBehindIt) {
  auto root = Layer::make();
  root->setAnchorPoint({0, 0});
  root->setBounds(Rect::make(0, 0, 64, 64));
  auto dark = Layer::make();
  dark->setAnchorPoint({0, 0});
  dark->setFrame(Rect::make(0, 0, 32, 64));
  dark->setBackgroundColor(Color{0.1, 0.1, 0.1, 1});
  root->addSublayer(dark);
  // The view reaches its delegate through a weak pointer, so this shared pointer must stay alive
  // for the levels to be recorded.
  auto levels = std::make_shared<LumaLevels>();
  auto sampler = std::make_shared<LumaTrackingBackdropView>(0.45, 0.55, levels);
  sampler->setFrame(Rect::make(4, 20, 16, 16));
  root->addSublayer(sampler->layer());
  options.background = Color::white();
  RenderServer::render(*root, options);                   // over the dark half
  sampler->setFrame(Rect::make(40, 20, 16, 16));
  RenderServer::render(*root, options);                   // over the light half
  sampler->setFrame(Rect::make(24, 20, 16, 16));
  RenderServer::render(*root, options);                   // half and half: inside the hysteresis
  sampler->pause();
  sampler->setFrame(Rect::make(4, 20, 16, 16));
  RenderServer::render(*root, options);                   // paused: not told
  sampler->setHidden(true);
  sampler->unpause();
  RenderServer::render(*root, options);                   // not drawn: not measured
  // Dark gives 1 and light gives 2; the mixed reading does not fall below 0.45, so nothing is
  // sent. The last two renders are over the dark half again, where a delivered reading would have
  // added another 1.
  EXPECT_EQ(levels->levels, (std::vector<int64_t>{1, 2}));
}

// Portals and match-move: a source context (a window's tree) and a second
// tree that shows or follows a layer of it.
class PortalTest : public RenderServerTest {
 protected:
  static constexpr uint32_t kSourceContext = 7;
  void SetUp() override {
    // The base resets the runtime, so it has to run before the layers and the context are set up.
    RenderServerTest::SetUp();
    sourceRoot = Plain(Rect::make(0, 0, 64, 64));
    square = Plain(Rect::make(10, 10, 12, 12));
    square->setBackgroundColor(Color{1, 0, 0, 1});
    sourceRoot->addSublayer(square);
    SetContextRootLayer(kSourceContext, sourceRoot);
    viewer = Plain(Rect::make(0, 0, 64, 64));
  }
  static LayerRef Plain(const Rect& frame) {
    auto layer = Layer::make();
    // With the anchor at the top left, a layer's position is its frame's origin, so
    // setPosition({40, 40}) puts the corner there.
    layer->setAnchorPoint({0, 0});
    layer->setFrame(frame);
    return layer;
  }
  // Red coverage of a rectangle of the image, 0 to 1.
  static double Red(const Image& image, const Rect& r) {
    double sum = 0, n = 0;
    for (int y = int(r.minY()); y < int(r.maxY()); ++y) {
      for (int x = int(r.minX()); x < int(r.maxX()); ++x, ++n) {
        Pixel p = PixelAt(image, x, y);
        // Green and blue must both be 0, so white or grey adds nothing. Red is read with alpha
        // already multiplied in: a source at opacity 0.5 averages 0.5.
        sum += p.g == 0 && p.b == 0 ? p.r / 255.0 : 0;
      }
    }
    return n > 0 ? sum / n : 0;
  }
  LayerRef Portal(const Rect& frame, bool matchesPosition, bool hidesSource) {
    auto portal = Plain(frame);
    portal->setPortal(LayerPortal{{}, kSourceContext, square->renderID(), true, true, matchesPosition, hidesSource});
    return portal;
  }
  LayerRef sourceRoot, square, viewer;
};

TEST_F(PortalTest, APortalShowsItsSourceAtThePortalsPlace) {
  // The portal is 20 by 20 but the square only 12 by 12, so red should fill x 30 to 42 and stop
  // there.
  viewer->addSublayer(Portal(Rect::make(30, 36, 20, 20), false, false));
  auto image = RenderServer::render(*viewer, options);
  EXPECT_NEAR(Red(*image, Rect::make(30, 36, 12, 12)), 1, 1e-9);
  EXPECT_EQ(Red(*image, Rect::make(10, 10, 12, 12)), 0);  // the source's window is not drawn here
  EXPECT_EQ(Red(*image, Rect::make(43, 49, 6, 6)), 0);    // only the source's size
}

TEST_F(PortalTest, MatchingThePositionDrawsTheSourceWhereItStands) {
  viewer->addSublayer(Portal(Rect::make(30, 36, 20, 20), true, false));
  square->setOpacity(0.5);
  auto image = RenderServer::render(*viewer, options);
  EXPECT_NEAR(Red(*image, Rect::make(10, 10, 12, 12)), 0.5, 0.01);  // its place and its alpha
  EXPECT_EQ(Red(*image, Rect::make(30, 36, 12, 12)), 0);
  // The portal shows the source live: where the source moves, it follows.
  square->setPosition({40, 40});
  image = RenderServer::render(*viewer, options);
  EXPECT_NEAR(Red(*image, Rect::make(40, 40, 12, 12)), 0.5, 0.01);
}

TEST_F(PortalTest, AHiddenSourceStillDrawsThroughItsPortal) {
  // The portal lives in the source's own tree and hides the source there.
  sourceRoot->addSublayer(Portal(Rect::make(30, 36, 20, 20), false, true));
  auto image = RenderServer::render(*sourceRoot, options);
  EXPECT_EQ(Red(*image, Rect::make(10, 10, 12, 12)), 0);
  EXPECT_NEAR(Red(*image, Rect::make(30, 36, 12, 12)), 1, 1e-9);
  // Without hiding, both show.
  sourceRoot->sublayers().back()->portal()->hidesSourceLayer = false;
  image = RenderServer::render(*sourceRoot, options);
  EXPECT_NEAR(Red(*image, Rect::make(10, 10, 12, 12)), 1, 1e-9);
  EXPECT_NEAR(Red(*image, Rect::make(30, 36, 12, 12)), 1, 1e-9);
}

TEST_F(PortalTest, PortalsOfPortalsEndAndUnknownSourcesDrawNothing) {
  // A portal of the source's root, which holds a portal of that portal: the
  // chain stops at its depth limit instead of recursing for ever.
  auto inner = Plain(Rect::make(0, 0, 64, 64));
  sourceRoot->addSublayer(inner);
  auto outer = Plain(Rect::make(0, 0, 64, 64));
  outer->setPortal(LayerPortal{{}, kSourceContext, sourceRoot->renderID(), true, true, true, false});
  // This closes the loop: outer shows the source root, the root holds inner, and inner shows
  // outer, here by direct reference instead of by ID.
  inner->setPortal(LayerPortal{outer, 0, 0, true, true, true, false});
  viewer->addSublayer(outer);
  auto image = RenderServer::render(*viewer, options);
  EXPECT_NEAR(Red(*image, Rect::make(10, 10, 12, 12)), 1, 1e-9);
  auto unknown = Plain(Rect::make(0, 0, 64, 64));
  unknown->setPortal(LayerPortal{{}, 99, 12345, true, true, true, true});
  EXPECT_EQ(CoveredArea(*RenderServer::render(*unknown, options)), 0);
}

TEST_F(PortalTest, AMatchMovedLayerFollowsItsSource) {
  auto follower = Plain(Rect::make(0, 0, 19, 19));
  follower->setBackgroundColor(Color{1, 0, 0, 1});
  // The points are the source's corners as fractions from its centre. The square is centred on
  // (16, 16) and 12 wide, so the 19 by 19 follower shrinks to x 10 to 22.
  follower->addMatchMoveAnimation("key", MatchMoveAnimation{kSourceContext, square->renderID(),
                                                            {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}}});
  viewer->addSublayer(follower);
  // Without its own colour the square draws nothing, so any red comes from the follower.
  square->setBackgroundColor(std::nullopt);
  auto image = RenderServer::render(*viewer, options);
  EXPECT_NEAR(Red(*image, Rect::make(10, 10, 12, 12)), 1, 1e-9);  // laid on the source's bounds
  EXPECT_EQ(Red(*image, Rect::make(0, 0, 10, 10)), 0);
  // As the source springs to a new place, every frame shows the follower on it.
  Animate({1.0, 0.3}, [&] { square->setPosition({40, 30}); });
  RunForSeconds(0.05);
  Point p = square->presentationPosition();
  // The spring has to be strictly under way, or the check would prove only a start or end place.
  ASSERT_GT(p.x, 10);
  ASSERT_LT(p.x, 40);
  image = RenderServer::render(*viewer, options);
  // At a fractional place a 12-wide square fully covers just 11 pixels: from 17.3 to 29.3 that is
  // 18 to 28.
  EXPECT_NEAR(Red(*image, Rect::make(std::ceil(p.x), std::ceil(p.y), 11, 11)), 1, 1e-9);
  RunForSeconds(2);
  image = RenderServer::render(*viewer, options);
  EXPECT_NEAR(Red(*image, Rect::make(40, 30, 12, 12)), 1, 1e-9);
  // Its source gone, the layer stays in its own place.
  follower->removeMatchMoveAnimation("key");
  // ID 424242 matches no layer, so the follower falls back to its own 19 by 19 frame.
  follower->addMatchMoveAnimation("key", MatchMoveAnimation{kSourceContext, 424242, {}});
  EXPECT_NEAR(Red(*RenderServer::render(*viewer, options), Rect::make(0, 0, 19, 19)), 1, 1e-9);
}

TEST_F(PortalTest, WithoutSourcePointsTheLayerTakesTheSourcesTransform) {
  auto content = Layer::make();  // anchored at its centre
  content->setFrame(Rect::make(20, 20, 10, 10));
  content->setBackgroundColor(Color{1, 0, 0, 1});
  content->addMatchMoveAnimation("key", MatchMoveAnimation{kSourceContext, square->renderID(), {}});
  viewer->addSublayer(content);
  // Moved by (6, -4), then doubled about the content's own centre.
  square->setTransform(Transform3D::translation(6, -4).concat(Transform3D::scale(2, 2)));
  auto image = RenderServer::render(*viewer, options);
  // Centre (25, 25) -> (25 + 12, 25 - 8); 20 wide.
  EXPECT_NEAR(Red(*image, Rect::make(27, 7, 20, 20)), 1, 1e-9);
  // This strip is inside the content's old frame but outside its new one, which starts at x 27 and
  // ends at y 27.
  EXPECT_EQ(Red(*image, Rect::make(20, 28, 6, 2)), 0);
}

}  // namespace
}  // namespace kelvo::ui
