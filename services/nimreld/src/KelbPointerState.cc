#include "nimreld/KelbPointerState.h"

#include <cstdio>
#include <sstream>

namespace nimreld {
namespace {


std::string floatText(double v) {
  char text[48];
  std::snprintf(text, sizeof text, "%f", v);
  return text;
}

std::string transformText(const kelvo::ui::Transform3D& t) {
  std::string out;
  char line[64];
  for (int r = 1; r <= 4; ++r) {
    for (int c = 1; c <= 4; ++c) {
      std::snprintf(line, sizeof line, " m%d%d: %f \n", r, c, t.at(r, c));
      out += line;
    }
  }
  return out;
}

template <typename T>
std::string objectText(const std::optional<T>& v) {
  return v ? v->description() : "<nil>";
}

std::string pointText(const std::optional<kelvo::ui::Point>& p) {
  return p ? kelvo::ui::PointText(*p) : "<nil>";
}

}  // namespace

std::shared_ptr<KelbPointerState> KelbPointerState::make() {
  struct Access : KelbPointerState {};
  return std::make_shared<Access>();
}

std::shared_ptr<KelbMutablePointerState> KelbMutablePointerState::make() {
  return std::shared_ptr<KelbMutablePointerState>(new KelbMutablePointerState());
}

template <typename T>
std::shared_ptr<T> KelbPointerState::pointerStateCopyWithClass() const {
  std::shared_ptr<T> out = T::make();
  KelbPointerState& to = *out;
  to.contentBounds_ = contentBounds_;
  to.transformToDisplay_ = transformToDisplay_;
  to.contentHoverInverseScale_ = contentHoverInverseScale_;
  to.contentMatchMoveSource_ = contentMatchMoveSource_;
  to.contentSlipValue_ = contentSlipValue_;
  to.modelPointerReferencePosition_ = modelPointerReferencePosition_;
  to.overlayEffectStyle_ = overlayEffectStyle_;
  to.pointerMaterialLuminance_ = pointerMaterialLuminance_;
  to.pointerPortalSourceCollection_ = pointerPortalSourceCollection_;
  to.pointerShape_ = pointerShape_;
  to.pointerSlipValue_ = pointerSlipValue_;
  to.debugRequestingClientString_ = debugRequestingClientString_;
  to.pointerVisualIntensity_ = pointerVisualIntensity_;
  to.pointerAutoHidden_ = pointerAutoHidden_;
  to.pointerUnderlayingContent_ = pointerUnderlayingContent_;
  to.pressed_ = pressed_;
  return out;
}

std::shared_ptr<const KelbPointerState> KelbPointerState::copy() const { return shared_from_this(); }

std::shared_ptr<KelbMutablePointerState> KelbPointerState::mutableCopy() const {
  return pointerStateCopyWithClass<KelbMutablePointerState>();
}

std::string KelbPointerState::description() const {
  char text[64];
  std::snprintf(text, sizeof text, "<KelbPointerState: %p>", static_cast<const void*>(this));
  return text;
}

std::shared_ptr<const KelbPointerState> KelbMutablePointerState::copy() const {
  return pointerStateCopyWithClass<KelbPointerState>();
}

std::shared_ptr<KelbMutablePointerState> KelbMutablePointerState::mutableCopy() const {
  return pointerStateCopyWithClass<KelbMutablePointerState>();
}

std::string KelbMutablePointerState::description() const {
  std::ostringstream out;
  char head[64];
  std::snprintf(head, sizeof head, "<KelbMutablePointerState: %p> {\n", static_cast<const void*>(this));
  out << head << "    KelbPointerState:\n";
  auto entry = [&](const char* name, const std::string& value) { out << "        " << name << " = " << value << ";\n"; };
  entry("_contentBounds", kelvo::ui::RectText(contentBounds_));
  entry("_clientCoordinateSpaceTransformToDisplay", transformText(transformToDisplay_));
  entry("_contentHoverInverseScale", floatText(contentHoverInverseScale_));
  entry("_contentMatchMoveSource", objectText(contentMatchMoveSource_));
  entry("_contentSlipValue", pointText(contentSlipValue_));
  entry("_modelPointerReferencePosition", kelvo::ui::PointText(modelPointerReferencePosition_));
  entry("_overlayEffectStyle", std::to_string(overlayEffectStyle_));
  entry("_pointerMaterialLuminance", std::to_string(pointerMaterialLuminance_));
  entry("_pointerPortalSourceCollection", objectText(pointerPortalSourceCollection_));
  entry("_pointerShape", objectText(pointerShape_));
  entry("_pointerSlipValue", pointText(pointerSlipValue_));
  entry("_debugRequestingClientString", debugRequestingClientString_.value_or("<nil>"));
  entry("_pointerVisualIntensity", floatText(pointerVisualIntensity_));
  entry("_pointerAutoHidden", pointerAutoHidden_ ? "YES" : "NO");
  entry("_pointerUnderlayingContent", pointerUnderlayingContent_ ? "YES" : "NO");
  entry("_pressed", pressed_ ? "YES" : "NO");
  out << "}";
  return out.str();
}

}  // namespace nimreld
