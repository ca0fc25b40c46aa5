#include "nimreld/KelbPointerShapeView.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/pointer/PointerFramework.h"
#include "kelvo/ui/Accessibility.h"
#include "kelvo/ui/RenderServer.h"

namespace nimreld {
namespace {

using kelvo::pointer::PointerShape;
using kelvo::ui::AccessibilitySettings;
using kelvo::ui::Color;
using kelvo::ui::Rect;

class KelbPointerShapeViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvo::ResetRuntime();
    KelbPointerDomain::rootSettings()->restoreDefaultValues();
    view = KelbPointerShapeView::make();
  }
  std::shared_ptr<KelbPointerShapeView> view;
};

TEST_F(KelbPointerShapeViewTest, TheSameShapeCompletesAtOnceUnlessAccessibilityChanged) {
  PointerShape circle = PointerShape::circle(Rect::make(-10, -10, 20, 20));
  view->setPointerShape(circle);
  std::vector<std::pair<bool, bool>> calls;
  view->setPointerShape(circle, true, [&](bool f, bool r) { calls.push_back({f, r}); });
  EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>>{{true, false}}));
  AccessibilitySettings::shared().setPointerStrokeColor(Color{1, 0, 0, 1});
  view->setPointerShape(circle, false, [&](bool f, bool r) { calls.push_back({f, r}); });
  ASSERT_TRUE(view->axColorStroke());  // applied again, now with a ring
}

TEST_F(KelbPointerShapeViewTest, ExpectedBoundsAndZoom) {
  PointerShape system = PointerShape::systemShape();
  EXPECT_EQ(view->expectedShapeBoundsForPointerShape(system), Rect::make(-9.5, -9.5, 19, 19));
  auto& ax = AccessibilitySettings::shared();
  ax.pointerSizeMultiplier = 2;
  ax.zoomEnabled = true;
  ax.zoomLevel = 2;
  EXPECT_EQ(view->axPointerZoomScaleFactor(), 0.5);
  EXPECT_EQ(view->expectedShapeBoundsForPointerShape(system), Rect::make(-9.5, -9.5, 19, 19));
  for (bool* off : {&ax.zoomInStandby, &ax.pointerScalesWithZoomLevel}) {
    *off = true;
    EXPECT_EQ(view->axPointerZoomScaleFactor(), 1);
    *off = false;
  }
  // The docked (window-anchored) lens, as the lens-mode callback reports it.
  ax.setZoomPreferredLensMode(kelvo::ui::kZoomLensModeWindowAnchored);
  EXPECT_EQ(view->axPointerZoomScaleFactor(), 1);
  ax.setZoomPreferredLensMode(kelvo::ui::kZoomLensModeFullScreen);
  EXPECT_EQ(view->axPointerZoomScaleFactor(), 0.5);
  EXPECT_EQ(view->expectedShapeBoundsForPointerShape(PointerShape::circle(Rect::make(1, 2, 3, 4))),
            Rect::make(1, 2, 3, 4));
}

TEST_F(KelbPointerShapeViewTest, RingAndDotByShapeType) {
  auto& ax = AccessibilitySettings::shared();
  ax.pointerShowsCenterPoint = true;
  // No colour chosen: no ring, a white dot.
  view->setPointerShape(PointerShape::systemShape());
  EXPECT_FALSE(view->axColorStroke());
  ASSERT_TRUE(view->axCenterDot());
  EXPECT_EQ(view->axCenterDotShapeLayer()->fillColor(), Color::white());
  EXPECT_EQ(view->axCenterDot()->frame(), Rect::make(-4.75, -4.75, 9.5, 9.5));

  ax.pointerStrokeWidth = 3;
  ax.setPointerStrokeColor(Color{0, 0.5, 1, 1});
  struct Case {
    PointerShape shape;
    bool ring, dot;
  } cases[] = {
      {PointerShape::systemShape(), true, true},
      {PointerShape::circle(Rect::make(-10, -10, 20, 20)), true, true},
      {PointerShape::roundedRect(Rect::make(-20, -10, 40, 20), 4), true, false},
      {PointerShape::customPath(kelvo::ui::BezierPath::ellipse(Rect::make(0, 0, 20, 20))), false, false},
  };
  for (const Case& c : cases) {
    view->setPointerShape(c.shape);
    EXPECT_EQ(view->axColorStroke() != nullptr, c.ring) << c.shape.shapeType;
    EXPECT_EQ(view->axCenterDot() != nullptr, c.dot) << c.shape.shapeType;
  }
  view->setPointerShape(PointerShape::roundedRect(Rect::make(-20, -10, 40, 20), 4));
  EXPECT_EQ(view->axColorStroke()->frame(), Rect::make(-23, -13, 46, 26));
  EXPECT_EQ(view->axColorStroke()->layer()->cornerRadius(), 3 + 4);
  EXPECT_EQ(view->axColorStroke()->layer()->borderColor(), ax.pointerStrokeColor);
  view->setIntensity(0);
  EXPECT_EQ(view->axColorStroke()->alpha(), 0);
  EXPECT_EQ(view->materialContainerView()->alpha(), 0);
}

// The view follows the zoom service: a report that moves the zoom factor
// by more than 2^-23 re-applies the material and tells the delegate, one
// that moves it less changes nothing, nor does any while the pointer grows
// with the zoom; each of the five preference notifications is an
// accessibility change too. A view that is gone leaves no handler behind.
TEST_F(KelbPointerShapeViewTest, ZoomReportsAndPreferenceNotifications) {
  struct Delegate : KelbPointerShapeViewDelegate {
    int changes = 0;
    void pointerShapeViewExpectedSizeParametersDidChange(KelbPointerShapeView&) override { ++changes; }
  };
  auto delegate = std::make_shared<Delegate>();
  view->setDelegate(delegate);
  auto& ax = AccessibilitySettings::shared();
  ax.setZoomEnabled(true);
  EXPECT_EQ(delegate->changes, 1);
  ax.setZoomLevel(2);
  EXPECT_EQ(delegate->changes, 2);
  ax.setZoomLevel(2 + 1e-9);  // the factor moves by about 2.5e-10
  EXPECT_EQ(delegate->changes, 2);
  ax.setZoomInStandby(true);  // factor 1 again
  EXPECT_EQ(delegate->changes, 3);
  ax.setZoomInStandby(false);
  EXPECT_EQ(delegate->changes, 4);
  ax.setPointerScalesWithZoomLevel(true);  // a notification: a change
  EXPECT_EQ(delegate->changes, 5);
  ax.setZoomLevel(4);  // the pointer grows with the zoom: no change
  EXPECT_EQ(delegate->changes, 5);
  ax.setPointerIncreasedContrast(true);
  ax.setPointerSizeMultiplier(1.5);
  ax.setPointerStrokeColor(Color{0, 1, 0, 1});
  EXPECT_EQ(delegate->changes, 8);
  // While the pointer is invisible a change only marks the view.
  view->setIntensity(0);
  ax.setPointerIncreasedContrast(false);
  EXPECT_EQ(delegate->changes, 8);
  const std::string identifier = view->zoomRegistrationIdentifier();
  EXPECT_TRUE(ax.hasZoomAttributesHandler(identifier));
  view.reset();
  EXPECT_FALSE(ax.hasZoomAttributesHandler(identifier));
  ax.setZoomLevel(3);
  ax.setZoomPreferredLensMode(kelvo::ui::kZoomLensModeWindowAnchored);
}

TEST_F(KelbPointerShapeViewTest, ColorMatrices) {
  AccessibilitySettings::shared().darkInterfaceStyle = true;
  EXPECT_EQ(view->currentColorMatrix(), kelvo::pointer::PointerVibrantColorMatrix(2));
  AccessibilitySettings::shared().darkInterfaceStyle = false;
  EXPECT_EQ(view->currentColorMatrix(), kelvo::pointer::PointerVibrantColorMatrix(1));
  view->setMaterialStyle(2);
  EXPECT_EQ(view->currentColorMatrix(), kelvo::pointer::PointerVibrantColorMatrix(2));
  view->setShapeMaterialReplacementColor(Color{1, 0, 0, 1});
  kelvo::ui::ColorMatrix red{};
  red[0] = 1;
  red[18] = 1;
  EXPECT_EQ(view->currentColorMatrix(), red);
  EXPECT_EQ(view->pointerView()->layer()->filterNamed("colorMatrix")->colorMatrix, red);
}

TEST_F(KelbPointerShapeViewTest, InvertColorsAddsOneDoubleInvertFilter) {
  AccessibilitySettings::shared().pointerShowsCenterPoint = true;
  view->setPointerShape(PointerShape::systemShape());
  AccessibilitySettings::shared().setInvertColorsEnabled(true);
  AccessibilitySettings::shared().setInvertColorsEnabled(true);
  ASSERT_EQ(view->axCenterDot()->layer()->filters().size(), 1u);
  EXPECT_EQ(view->axCenterDot()->layer()->filters()[0].name, "InvertColorsDoubleInvert");
  AccessibilitySettings::shared().setInvertColorsEnabled(false);
  EXPECT_TRUE(view->axCenterDot()->layer()->filters().empty());
}

TEST_F(KelbPointerShapeViewTest, CustomToCircleMorphsThenShowsThePointerView) {
  view->setPointerShape(PointerShape::roundedRect(Rect::make(-20, -10, 40, 20), 4));
  view->setPointerShape(PointerShape::customPath(kelvo::ui::BezierPath::ellipse(Rect::make(-15, -15, 30, 30))), true,
                        nullptr);
  ASSERT_TRUE(view->shapeMorphingView());
  EXPECT_TRUE(view->pointerView()->isHidden());
  kelvo::RunForSeconds(2);
  ASSERT_TRUE(view->shapeMorphingView());  // a custom outline keeps it
  std::optional<std::pair<bool, bool>> done;
  PointerShape circle = PointerShape::circle(Rect::make(-8, -8, 16, 16));
  view->setPointerShape(circle, true, [&](bool f, bool r) { done = {f, r}; });
  EXPECT_TRUE(view->shapeMorphingView());  // until its morph is over
  kelvo::RunForSeconds(2);
  EXPECT_EQ(done, (std::optional<std::pair<bool, bool>>{{true, false}}));
  EXPECT_FALSE(view->shapeMorphingView());
  EXPECT_FALSE(view->pointerView()->isHidden());
  EXPECT_EQ(view->pointerView()->frame(), Rect::make(-8, -8, 16, 16));
  EXPECT_EQ(view->pointerView()->layer()->cornerRadius(), 8);
}

TEST_F(KelbPointerShapeViewTest, AnAnimatedRoundedRectSprings) {
  view->setPointerShape(PointerShape::roundedRect(Rect::make(-20, -10, 40, 20), 4));
  std::optional<bool> finished;
  view->setPointerShape(PointerShape::roundedRect(Rect::make(-30, -10, 60, 20), 8), true,
                        [&](bool f, bool) { finished = f; });
  kelvo::RunForSeconds(0.05);
  double width = view->pointerView()->layer()->presentationBounds().size.width;
  EXPECT_GT(width, 40);
  EXPECT_LT(width, 60);
  kelvo::RunForSeconds(2);
  EXPECT_EQ(finished, std::optional<bool>(true));
}

TEST_F(KelbPointerShapeViewTest, TheRingCarriesItsColour) {
  AccessibilitySettings::shared().pointerStrokeColor = Color{1, 0, 0, 1};
  AccessibilitySettings::shared().pointerStrokeWidth = 4;
  view->setPointerShape(PointerShape::circle(Rect::make(20, 20, 40, 40)));
  auto page = kelvo::ui::Layer::make();
  page->setAnchorPoint({0, 0});
  page->setBounds(Rect::make(0, 0, 80, 80));
  page->setBackgroundColor(Color{1, 1, 1, 1});
  page->addSublayer(view->layer());
  auto image = kelvo::ui::RenderServer::render(*page, {{80, 80}, 1, std::nullopt, {}});
  kelvo::ui::Pixel ring = kelvo::ui::PixelAt(*image, 40, 18);  // inside the 4-point ring above the circle
  EXPECT_GT(ring.r, 200);
  EXPECT_LT(ring.g, 60);
  // The backdrop of white, tinted by the dark matrix: 0.3 x luma + 0.55.
  kelvo::ui::Pixel material = kelvo::ui::PixelAt(*image, 40, 40);
  EXPECT_NEAR(material.r, 0.85 * 255, 3) << int(material.r) << " " << int(material.g) << " " << int(material.b);
  EXPECT_NEAR(material.g, 0.85 * 255, 3);
}

// A continuous corner is kept only while its reach (1.5 x the radius) fits
// in half the shorter side; a change between two circular curves stays
// circular whatever the radius.
TEST_F(KelbPointerShapeViewTest, TheCornerCurveFollowsTheOutlineOnScreen) {
  struct Case {
    PointerShape shape;
    const char* curve;
  } cases[] = {
      {PointerShape::roundedRect(Rect::make(-20, -10, 40, 20), 6, "continuous"), "continuous"},
      {PointerShape::roundedRect(Rect::make(-20, -10, 40, 20), 7, "continuous"), "circular"},
      {PointerShape::roundedRect(Rect::make(-20, -12, 40, 24), 8, "continuous"), "circular"},  // reach 12 of 12
      {PointerShape::roundedRect(Rect::make(-20, -10, 40, 20), 4, "continuous"), "continuous"},
      // Leaving a continuous curve: the reach still decides.
      {PointerShape::roundedRect(Rect::make(-20, -10, 40, 20), 2), "continuous"},
      {PointerShape::roundedRect(Rect::make(-20, -10, 40, 21), 2), "circular"},
      {PointerShape::roundedRect(Rect::make(-20, -10, 60, 20), 9, "continuous"), "circular"},
      {PointerShape::circle(Rect::make(-30, -30, 60, 60)), "circular"},
  };
  for (const Case& c : cases) {
    view->setPointerShape(c.shape);
    EXPECT_EQ(view->pointerView()->layer()->cornerCurve(), c.curve)
        << c.shape.cornerRadius << " " << c.shape.bounds.size.width;
  }
}

// While a shape change springs, each frame re-chooses the curve from the
// outline on screen: a small continuous corner growing into a circle keeps
// its continuous curve until the radius outgrows the sides.
TEST_F(KelbPointerShapeViewTest, AnAnimatedChangeReChoosesTheCurveEveryFrame) {
  view->setPointerShape(PointerShape::roundedRect(Rect::make(-20, -20, 40, 40), 2, "continuous"));
  ASSERT_EQ(view->pointerView()->layer()->cornerCurve(), "continuous");
  std::optional<bool> finished;
  view->setPointerShape(PointerShape::circle(Rect::make(-20, -20, 40, 40)), true,
                        [&](bool f, bool) { finished = f; });
  kelvo::RunForSeconds(1.0 / 120);
  ASSERT_LT(view->pointerView()->layer()->presentationCornerRadius() * 1.5, 20);
  EXPECT_EQ(view->pointerView()->layer()->cornerCurve(), "continuous");
  kelvo::RunForSeconds(2);
  EXPECT_EQ(finished, std::optional<bool>(true));
  EXPECT_EQ(view->pointerView()->layer()->cornerCurve(), "circular");
}

// The material follows the interface style of the view's traits: a change
// to dark re-applies it with the light matrix.
TEST_F(KelbPointerShapeViewTest, AnInterfaceStyleChangeReappliesTheMaterial) {
  auto matrix = [&] { return view->pointerView()->layer()->filterNamed("colorMatrix")->colorMatrix; };
  ASSERT_EQ(matrix(), kelvo::pointer::PointerVibrantColorMatrix(1));
  AccessibilitySettings::shared().setDarkInterfaceStyle(true);
  EXPECT_EQ(matrix(), kelvo::pointer::PointerVibrantColorMatrix(2));
  AccessibilitySettings::shared().setDarkInterfaceStyle(false);
  EXPECT_EQ(matrix(), kelvo::pointer::PointerVibrantColorMatrix(1));
  // A style given to the material overrides the traits.
  view->setMaterialStyle(1);
  AccessibilitySettings::shared().setDarkInterfaceStyle(true);
  EXPECT_EQ(matrix(), kelvo::pointer::PointerVibrantColorMatrix(1));
}

// Each intensity or style request is logged on the material log at debug
// level with the style's name and the intensity, changed or not.
TEST_F(KelbPointerShapeViewTest, MaterialRequestsAreLogged) {
  kelvo::LogSink::setDebugEnabled("com.velmor.Nimrel", true);
  kelvo::LogSink::clear();
  view->setIntensity(0.5);
  view->setMaterialStyle(1);
  view->setMaterialStyle(2);
  view->setMaterialStyle(7);
  view->setIntensity(0.5);
  EXPECT_EQ(kelvo::LogSink::messages("com.velmor.Nimrel", "material"),
            (std::vector<std::string>{"Changed material Alpha: (Undefined    @ 0.500000)",
                                      "Changed material Style: (Dark Matrix  @ 0.500000)",
                                      "Changed material Style: (Light Matrix @ 0.500000)",
                                      "Changed material Style: (Undefined @ 0.500000)",
                                      "Changed material Alpha: (Undefined @ 0.500000)"}));
  for (const auto& entry : kelvo::LogSink::matching("com.velmor.Nimrel", "material"))
    EXPECT_EQ(entry.level, kelvo::LogLevel::Debug);
}

// The blur radius goes to the shape view's own gaussian blur filter; the
// centre dot shows at half alpha while the material shows.
// The shape view and both of its backdrops capture what lies behind them.
TEST_F(KelbPointerShapeViewTest, TheShapeViewAndItsBackdropsAreBackdropLayers) {
  view->setPointerShape(PointerShape::customPath(kelvo::ui::BezierPath::ellipse(Rect::make(-15, -15, 30, 30))));
  ASSERT_TRUE(view->shapeMorphingBackdropView());
  for (const auto& layer :
       {view->layer(), view->pointerView()->layer(), view->shapeMorphingBackdropView()->layer()}) {
    EXPECT_EQ(layer->kind(), kelvo::ui::Layer::Kind::Backdrop);
  }
}

TEST_F(KelbPointerShapeViewTest, BlurRadiusAndCentreDotAlpha) {
  EXPECT_EQ(view->layer()->value("filters.gaussianBlur.inputRadius")[0], 0);
  view->setBlurRadius(4);
  EXPECT_EQ(view->blurRadius(), 4);
  EXPECT_EQ(view->layer()->value("filters.gaussianBlur.inputRadius")[0], 4);
  AccessibilitySettings::shared().pointerShowsCenterPoint = true;
  view->setPointerShape(PointerShape::systemShape());
  ASSERT_TRUE(view->axCenterDot());
  EXPECT_EQ(view->axCenterDot()->alpha(), 0.5);
  view->setIntensity(0);
  EXPECT_EQ(view->axCenterDot()->alpha(), 0);
  view->setIntensity(0.8);
  EXPECT_EQ(view->axCenterDot()->alpha(), 0.5);
  EXPECT_EQ(view->materialContainerView()->alpha(), 0.8);
}

// The morphing backdrop covers the custom outline with 1 point to spare,
// and while the morphing view stays, a second custom shape only grows it.
TEST_F(KelbPointerShapeViewTest, TheMorphingBackdropOnlyGrows) {
  view->setPointerShape(PointerShape::customPath(kelvo::ui::BezierPath::ellipse(Rect::make(-15, -15, 30, 30))));
  ASSERT_TRUE(view->shapeMorphingBackdropView());
  EXPECT_EQ(view->shapeMorphingBackdropView()->frame(), Rect::make(-16, -16, 32, 32));
  auto morphing = view->shapeMorphingView();
  view->setPointerShape(PointerShape::customPath(kelvo::ui::BezierPath::ellipse(Rect::make(0, -5, 40, 10))));
  EXPECT_EQ(view->shapeMorphingView(), morphing);
  EXPECT_EQ(view->shapeMorphingBackdropView()->frame(), Rect::make(-16, -16, 57, 32));
}

// A change of any pointer setting re-applies the material, which then
// reads the interface style as it is now.
TEST_F(KelbPointerShapeViewTest, ASettingsChangeReappliesTheMaterial) {
  auto matrix = [&] { return view->pointerView()->layer()->filterNamed("colorMatrix")->colorMatrix; };
  AccessibilitySettings::shared().darkInterfaceStyle = true;  // no notification
  ASSERT_EQ(matrix(), kelvo::pointer::PointerVibrantColorMatrix(1));
  KelbPointerDomain::rootSettings()->systemPointerSize.set(21);
  EXPECT_EQ(matrix(), kelvo::pointer::PointerVibrantColorMatrix(2));
}

}  // namespace
}  // namespace nimreld
