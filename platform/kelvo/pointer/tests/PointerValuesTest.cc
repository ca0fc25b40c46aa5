#include <gtest/gtest.h>

#include "kelvo/foundation/TextForm.h"
#include "kelvo/pointer/PointerEventAttributes.h"
#include "kelvo/pointer/PointerValueCoding.h"

namespace kelvo::pointer {
namespace {

PointerHoverRegion SampleRegion() {
  PointerHoverRegion r;
  r.hitTestBounds = ui::Rect::make(1, 2, 30, 40);
  r.contentBounds = ui::Rect::make(-10, -5, 20, 10);
  r.contentHoverInverseScale = 0.5;
  r.pointerPortalSourceCollection =
      PointerPortalSourceCollection{PortalSource{3, 10}, std::nullopt, MatchMoveSource{3, 12}};
  r.contentMatchMoveSource = MatchMoveSource{3, 99};
  r.shouldPointerUnderlayContent = true;
  r.pointerVisualIntensity = 0.8;
  r.preferredPointerMaterialLuminance = 2;
  ui::BezierPath path = ui::BezierPath::roundedRect(ui::Rect::make(0, 0, 26, 20), 4);
  path.setUsesEvenOddFillRule(true);
  r.pointerShape = PointerShape::customPath(path, 4);
  r.pointerSlipValue = ui::Point{0.3, 1};
  r.overlayEffectStyle = 2;
  r.coordinateSpaceSourceContextID = 0xfffffffe;
  r.coordinateSpaceSourceLayerRenderID = 1ull << 60;
  r.pointerRecenteringAxes = 3;
  return r;
}

bool SameRegion(const PointerHoverRegion& a, const PointerHoverRegion& b) {
  return a.hitTestBounds == b.hitTestBounds && a.contentBounds == b.contentBounds &&
         a.contentHoverInverseScale == b.contentHoverInverseScale &&
         a.pointerPortalSourceCollection == b.pointerPortalSourceCollection &&
         a.contentMatchMoveSource == b.contentMatchMoveSource &&
         a.shouldPointerUnderlayContent == b.shouldPointerUnderlayContent &&
         a.pointerVisualIntensity == b.pointerVisualIntensity &&
         a.preferredPointerMaterialLuminance == b.preferredPointerMaterialLuminance && a.pointerShape == b.pointerShape &&
         a.pointerSlipValue == b.pointerSlipValue && a.overlayEffectStyle == b.overlayEffectStyle &&
         a.contentSlipValue == b.contentSlipValue &&
         a.coordinateSpaceSourceContextID == b.coordinateSpaceSourceContextID &&
         a.coordinateSpaceSourceLayerRenderID == b.coordinateSpaceSourceLayerRenderID &&
         a.pointerRecenteringAxes == b.pointerRecenteringAxes;
}

TEST(PointerValueCodingTest, RegionsSurviveTheTextForm) {
  PointerHoverRegion region = SampleRegion();
  std::optional<Value> wire = parseText(toText(encodeHoverRegion(region)));
  ASSERT_TRUE(wire);
  std::optional<PointerHoverRegion> back = decodeHoverRegion(*wire);
  ASSERT_TRUE(back);
  EXPECT_TRUE(SameRegion(*back, region));
  EXPECT_TRUE(back->pointerShape->usesEvenOddFillRule());
  EXPECT_TRUE(back->hasValidNumbers());
}

TEST(PointerValueCodingTest, MalformedValuesDoNotDecode) {
  Value good = encodeHoverRegion(SampleRegion());
  auto with = [&](const char* key, Value v) {
    Dict d = *good.dict();
    d[key] = std::move(v);
    return Value::dict(std::move(d));
  };
  const std::pair<const char*, Value> cases[] = {
      {"not a dictionary", Value::i64(3)},
      {"bounds as a number", with("contentBounds", Value::i64(0))},
      {"luminance negative", with("preferredPointerMaterialLuminance", Value::i64(-1))},
      {"context id above 32 bits", with("coordinateSpaceSourceContextID", Value::u64(1ull << 32))},
      {"underlay as a number", with("shouldPointerUnderlayContent", Value::i64(1))},
      {"scale as a boolean", with("contentHoverInverseScale", Value::boolean(true))},
      {"shape curve unknown", with("pointerShape", Value::dict({{"shapeType", Value::i64(3)},
                                                                 {"bounds", encodeRect({})},
                                                                 {"cornerRadius", Value::f64(1)},
                                                                 {"cornerCurve", Value::str("squircle")}}))},
      {"source id fractional", with("contentMatchMoveSource", Value::dict({{"contextID", Value::f64(1.5)},
                                                                            {"layerRenderID", Value::u64(2)}}))},
  };
  for (const auto& [name, value] : cases) EXPECT_FALSE(decodeHoverRegion(value)) << name;
  EXPECT_FALSE(decodeReasonSet(Value::array({Value::i64(1), Value::i64(1)})));
  EXPECT_FALSE(decodeReasonSet(Value::array({Value::str("1")})));
  EXPECT_EQ(decodeReasonSet(Value::array({Value::i64(3), Value::i8(1)})), (std::set<int64_t>{1, 3}));
  EXPECT_FALSE(decodeMatchMoveSources(Value::array({Value::null()})));
}

TEST(PointerHoverRegionTest, ValidNumbers) {
  EXPECT_TRUE(PointerHoverRegion{}.hasValidNumbers());
  PointerHoverRegion r = SampleRegion();
  r.pointerShape->cornerRadius = -1;
  EXPECT_FALSE(r.hasValidNumbers());
  r = SampleRegion();
  r.pointerVisualIntensity = NAN;
  EXPECT_FALSE(r.hasValidNumbers());
  r = SampleRegion();
  r.contentSlipValue = ui::Point{INFINITY, 0};
  EXPECT_FALSE(r.hasValidNumbers());
  r = SampleRegion();
  r.pointerShape = PointerShape::roundedRect(ui::Rect::make(0, 0, 0, 0), 0);  // empty bounds are fine here
  EXPECT_TRUE(r.hasValidNumbers());
}

TEST(PointerEventAttributesTest, AttributesLiveWithTheirEvent) {
  auto event = hid::HIDEvent::pointerEvent(1, 10, 20, 0, 0, 0);
  PointerEventAttributes attributes;
  attributes.source = kPointerEventSourceTrackpad;
  attributes.hitTestContexts = {{501, 7}};
  SetPointerEventAttributes(event, attributes);
  EXPECT_EQ(PointerEventAttributesForEvent(event).source, kPointerEventSourceTrackpad);
  EXPECT_EQ(PointerEventAttributesForEvent(event).hitTestContexts, attributes.hitTestContexts);
  auto other = hid::HIDEvent::pointerEvent(1, 10, 20, 0, 0, 0);
  EXPECT_EQ(PointerEventAttributesForEvent(other).source, kPointerEventSourceMouse);
  EXPECT_EQ(PointerEventAttributesForEvent(nullptr).fingerDownCount, 0);
}

}  // namespace
}  // namespace kelvo::pointer
