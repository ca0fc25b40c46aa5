#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/foundation/Runtime.h"
#include "kelvo/ui/RenderServer.h"

namespace kelvo::ui {
namespace {

double CoveredArea(const Image& image) {
  double sum = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) sum += PixelAt(image, x, y).a / 255.0;
  }
  return sum;
}

LayerRef Shape(const BezierPath& path) {
  auto layer = Layer::make(Layer::Kind::Shape);
  layer->setPath(path);
  layer->setAnchorPoint({0, 0});
  return layer;
}

class RenderServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRuntime(); }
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
  for (const auto& e : inner.elements()) {
    if (e.op == BezierPath::Op::Move) ring.moveTo(e.points[0]);
    if (e.op == BezierPath::Op::Line) ring.lineTo(e.points[0]);
  }
  ring.close();
  ring.setUsesEvenOddFillRule(true);
  auto image = RenderServer::render(*Shape(ring), options);
  EXPECT_NEAR(CoveredArea(*image), 48 * 48 - 16 * 16, 20);
  EXPECT_EQ(PixelAt(*image, 32, 32).a, 0);
}

TEST_F(RenderServerTest, PlusLighterAddsAndThresholdSnaps) {
  auto root = Layer::make();
  root->setAnchorPoint({0, 0});
  root->setBounds(Rect::make(0, 0, 64, 64));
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

TEST_F(RenderServerTest, PngRoundTrip) {
  auto image = RenderServer::render(*Shape(BezierPath::ellipse(Rect::make(12, 12, 40, 40))), options);
  std::string path = ::testing::TempDir() + "/circle.png";
  ASSERT_TRUE(RenderServer::writePNG(*image, path));
  auto back = RenderServer::readPNG(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 64);
  EXPECT_NEAR(CoveredArea(*back), CoveredArea(*image), 1);
  auto sheet = RenderServer::contactSheet({image, back}, 2, 32, 32);
  EXPECT_EQ(sheet->width, 64);
  EXPECT_EQ(sheet->height, 32);
}

}  // namespace
}  // namespace kelvo::ui
