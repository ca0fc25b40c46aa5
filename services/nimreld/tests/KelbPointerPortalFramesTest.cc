// The frames of the rendering window, the system pointer window and a
// client's window, drawn by the render server through the portals and the
// match-move sources the renderer made: where the pointer shows, how the
// cross-fade shares it between the two windows, and how the client's
// content follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "nimreld/testing/PointerPortalScene.h"

namespace nimreld {
namespace {

using kelvo::ui::Image;
using kelvo::ui::Point;
using kelvo::ui::Rect;
using testing::PointerPortalScene;

constexpr double kScale = 2;  // pixels per point in these frames

// The pixels (in points) where two frames differ.
struct Difference {
  size_t pixels = 0;
  Rect bounds;  // in points
  Point center() const { return {bounds.midX(), bounds.midY()}; }
};

Difference Compare(const Image& a, const Image& b) {
  Difference d;
  int x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      kelvo::ui::Pixel p = kelvo::ui::PixelAt(a, x, y), q = kelvo::ui::PixelAt(b, x, y);
      if (std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)}) <= 8) continue;
      ++d.pixels;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  if (d.pixels) d.bounds = Rect::make(x0 / kScale, y0 / kScale, (x1 + 1 - x0) / kScale, (y1 + 1 - y0) / kScale);
  return d;
}

// Bounds (in points) of the pixels of one opaque colour.
Rect ColourBounds(const Image& image, kelvo::ui::Color c) {
  auto near = [](uint8_t v, double want) { return std::abs(v - want * 255) <= 3; };
  int x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      kelvo::ui::Pixel p = kelvo::ui::PixelAt(image, x, y);
      if (!near(p.r, c.r) || !near(p.g, c.g) || !near(p.b, c.b)) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  return x1 < 0 ? Rect() : Rect::make(x0 / kScale, y0 / kScale, (x1 + 1 - x0) / kScale, (y1 + 1 - y0) / kScale);
}

class KelbPointerPortalFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvo::ResetRuntime();
    KelbPointerDomain::rootSettings()->restoreDefaultValues();
    scene = std::make_unique<PointerPortalScene>();
  }
  // What one layer adds to a frame: the frame against the frame without it.
  template <typename Render>
  Difference Contribution(const kelvo::ui::LayerRef& layer, Render render) {
    auto with = render();
    layer->setHidden(true);
    auto without = render();
    layer->setHidden(false);
    return Compare(*with, *without);
  }
  // The system pointer window's share of the display.
  Difference SystemWindowShare() {
    return Contribution(scene->systemPointer->view()->layer(), [&] { return scene->renderDisplay(kScale); });
  }
  // The pointer portal's share of the client's window.
  Difference ClientPortalShare() {
    return Contribution(scene->clientPointerPortal, [&] { return scene->renderClientWindow(kScale); });
  }
  std::unique_ptr<PointerPortalScene> scene;
};

TEST_F(KelbPointerPortalFramesTest, TheSystemPointerShowsThroughTheSystemPointerWindowAtItsPosition) {
  scene->showSystemPointer({40, 50});
  Difference system = SystemWindowShare();
  ASSERT_GT(system.pixels, 0u);  // the collection arrived after the window loaded, and still shows
  EXPECT_NEAR(system.center().x, 40, 0.5);
  EXPECT_NEAR(system.center().y, 50, 0.5);
  EXPECT_LT(system.bounds.size.width, 24);  // the system pointer's size, not the window's
  EXPECT_EQ(ClientPortalShare().pixels, 0u);  // the client's portal is faded out
  // The rendering window draws it at the same place.
  Difference rendering = Contribution(scene->renderer->pointerShapeView()->layer(),
                                      [&] { return scene->renderRenderingWindow(kScale); });
  EXPECT_NEAR(rendering.center().x, 40, 0.5);
  // It moves with the next states.
  scene->showSystemPointer({60, 30});
  kelvo::RunForSeconds(2);
  EXPECT_NEAR(SystemWindowShare().center().x, 60, 0.5);
  EXPECT_NEAR(SystemWindowShare().center().y, 30, 0.5);
}

TEST_F(KelbPointerPortalFramesTest, TheCrossFadeSharesThePointerBetweenTheWindows) {
  scene->showSystemPointer({100, 50});
  scene->enterClientContent({100, 50});
  kelvo::RunForSeconds(0.03);
  double outgoing = scene->systemPortal()->layer()->presentationOpacity();
  double incoming = scene->clientPortal()->layer()->presentationOpacity();
  EXPECT_GT(outgoing, 0.05);
  EXPECT_LT(outgoing, 0.95);
  EXPECT_GT(incoming, 0.05);
  EXPECT_LT(incoming, 0.95);
  // The outgoing portal's pair filter takes away what the incoming one shows.
  EXPECT_NEAR(scene->systemPortal()->layer()->presentationValue("filters.opacityPair.inputAmount")[0], incoming, 1e-9);
  EXPECT_GT(SystemWindowShare().pixels, 0u);
  scene->clientContent->setHidden(true);  // the pointer is still small, beneath the content
  EXPECT_GT(ClientPortalShare().pixels, 0u);
  scene->clientContent->setHidden(false);
  kelvo::RunForSeconds(2);
  EXPECT_EQ(scene->systemPortal()->layer()->presentationOpacity(), 0);
  EXPECT_EQ(scene->clientPortal()->layer()->presentationOpacity(), 1);
  EXPECT_FALSE(scene->systemPortal()->layer()->filterNamed("opacityPair"));
  EXPECT_EQ(SystemWindowShare().pixels, 0u);
  // Leaving, the pointer fades back to the system pointer window.
  scene->showSystemPointer({60, 80});
  kelvo::RunForSeconds(2);
  EXPECT_EQ(ClientPortalShare().pixels, 0u);
  EXPECT_NEAR(SystemWindowShare().center().y, 80, 0.5);
}

TEST_F(KelbPointerPortalFramesTest, OverTheClientsContentThePointerShowsBeneathItInTheClientsWindow) {
  scene->showSystemPointer({100, 50});
  scene->enterClientContent({100, 50});
  kelvo::RunForSeconds(2);
  // Slipped a quarter of the way from the content's centre (115, 50) to the
  // cursor: at x = 111.25, on the pixel grid 111; the outline 58 x 38
  // around it, the content covering its middle.
  Difference portal = ClientPortalShare();
  ASSERT_GT(portal.pixels, 0u);
  EXPECT_NEAR(portal.center().x, 111, 0.5);
  EXPECT_NEAR(portal.center().y, 50, 0.5);
  EXPECT_NEAR(portal.bounds.size.width, 58, 1);
  EXPECT_NEAR(portal.bounds.size.height, 38, 1);
  auto client = scene->renderClientWindow(kScale);
  kelvo::ui::Pixel middle = kelvo::ui::PixelAt(*client, int(113 * kScale), int(50 * kScale));
  EXPECT_NEAR(middle.b, PointerPortalScene::kContent.b * 255, 3);  // the content lies over the pointer
  // The content follows its match-move source a tenth of the way: 1.5 to the left.
  Rect content = ColourBounds(*client, PointerPortalScene::kContent);
  EXPECT_NEAR(content.midX(), 113.5, 0.5);
  EXPECT_NEAR(content.size.width, 50, 1);
}

TEST_F(KelbPointerPortalFramesTest, TheLumaSamplerFollowsTheSamplingViewOntoThePointer) {
  scene->showSystemPointer({100, 50});
  scene->enterClientContent({100, 50});
  kelvo::RunForSeconds(2);
  scene->systemPointer->setSamplingLuma(true, 0);
  // Coloured for the test: the sampler itself shows only what lies behind it.
  const kelvo::ui::Color marker{1, 0, 0, 1};
  scene->systemPointer->pointerLumaMeasurementView()->setBackgroundColor(marker);
  Rect sampled = scene->renderer->samplingBoundsForPointerShape(*scene->renderer->pointerShapeView()->pointerShape());
  Rect red = ColourBounds(*scene->renderDisplay(kScale), marker);
  EXPECT_NEAR(red.midX(), 111 + sampled.midX(), 0.5);
  EXPECT_NEAR(red.midY(), 50 + sampled.midY(), 0.5);
  EXPECT_NEAR(red.size.width, sampled.size.width, 1);
  EXPECT_NEAR(red.size.height, sampled.size.height, 1);
  EXPECT_GT(red.size.width, 19);  // the outline's size, not the sampler's own 19 points
}

TEST_F(KelbPointerPortalFramesTest, APressShrinksTheContentThroughItsMatchMoveSource) {
  scene->showSystemPointer({100, 50});
  scene->enterClientContent({100, 50});
  kelvo::RunForSeconds(2);
  scene->pressClientContent({100, 50}, true);
  kelvo::RunForSeconds(2);
  // Offset (-1.5, 0) then the inverse hover scale 0.9 about the centre.
  Rect content = ColourBounds(*scene->renderClientWindow(kScale), PointerPortalScene::kContent);
  EXPECT_NEAR(content.midX(), 115 - 0.9 * 1.5, 0.5);
  EXPECT_NEAR(content.size.width, 45, 1);
  EXPECT_NEAR(content.size.height, 27, 1);
  scene->pressClientContent({100, 50}, false);
  kelvo::RunForSeconds(2);
  EXPECT_NEAR(ColourBounds(*scene->renderClientWindow(kScale), PointerPortalScene::kContent).size.width, 50, 1);
}

}  // namespace
}  // namespace nimreld
