/*
 * Holds the layer tree and each layer's keyed values, in a model form and a presentation form.
 * setValue stores the new model value at once and, inside an animation block, asks the animation
 * engine to carry the presentation from where it stands to that value. Typed accessors such as
 * bounds and position go through the same keys, so they animate too. Parents own their sublayers,
 * and the link back up is a raw pointer that must be cleared when either side goes.
 */
#include "kelvo/ui/Layer.h"

#include <algorithm>

namespace kelvo::ui {
namespace {

uint64_t nextRenderID() {
  static uint64_t next = 1;
  return next++;
}

bool isAnimatable(const std::string& keyPath) {
  return keyPath == "opacity" || keyPath == "transform" || keyPath == "cornerRadius" || keyPath == "bounds" ||
         keyPath == "position" ||
         (keyPath.rfind("filters.", 0) == 0 && keyPath.size() > 12 &&
          (keyPath.compare(keyPath.size() - 12, 12, ".inputRadius") == 0 ||
           keyPath.compare(keyPath.size() - 12, 12, ".inputAmount") == 0));
}

// "filters.<name>.<field>" -> (name, field).
bool splitFilterKey(const std::string& keyPath, std::string& name, std::string& field) {
  if (keyPath.rfind("filters.", 0) != 0) return false;
  // The name starts after the 8 characters of "filters." and ends at the next dot, so
  // "filters.blur.inputRadius" gives "blur" and "inputRadius".
  size_t dot = keyPath.find('.', 8);
  if (dot == std::string::npos) return false;
  name = keyPath.substr(8, dot - 8);
  field = keyPath.substr(dot + 1);
  return true;
}

}  // namespace

ColorMatrix IdentityColorMatrix() {
  // Four rows of five: the weights of r, g, b and a, then a constant.
  return {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
}

std::shared_ptr<Layer> Layer::make(Kind kind) { return std::shared_ptr<Layer>(new Layer(kind)); }

Layer::Layer(Kind kind) : kind_(kind), renderID_(nextRenderID()) {
  // These keys must exist from the start, since bounds() and position() index their values without
  // checking for an empty one.
  model_["opacity"] = {1};
  model_["transform"] = ToAnimValue(Transform3D::identity());
  model_["cornerRadius"] = {0};
  model_["bounds"] = {0, 0, 0, 0};
  model_["position"] = {0, 0};
  if (kind == Kind::Shape) fillColor_ = Color::black();
}

Layer::~Layer() {
  // Sublayers held elsewhere outlive this layer and must not keep a pointer to it.
  for (auto& sublayer : sublayers_) sublayer->superlayer_ = nullptr;
}

Filter* Layer::filterNamed(const std::string& name) {
  for (Filter& f : filters_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const Filter* Layer::filterNamed(const std::string& name) const {
  return const_cast<Layer*>(this)->filterNamed(name);
}

AnimValue Layer::value(const std::string& keyPath) const {
  std::string name, field;
  if (splitFilterKey(keyPath, name, field)) {
    const Filter* f = filterNamed(name);
    if (!f) return {};
    if (field == "inputRadius") return {f->inputRadius};
    if (field == "inputAmount") return {f->inputAmount};
    if (field == "enabled") return {f->enabled ? 1.0 : 0.0};
    return {};
  }
  auto it = model_.find(keyPath);
  return it == model_.end() ? AnimValue{} : it->second;
}

void Layer::setValue(const std::string& keyPath, const AnimValue& newValue) {
  AnimValue old = value(keyPath);
  // An unknown field of a known filter reads as empty as well, so past this line the filter lookup
  // below finds its filter.
  if (old.empty() && keyPath.rfind("filters.", 0) == 0) return;  // no such filter
  // Dropped before presentationValue is read, so an animation starts from the animated or model
  // value and not from the override.
  overrides_.erase(keyPath);
  bool changed = old != newValue;
  // Values of different lengths cannot be blended, so such a change is applied without animation.
  if (IsInsideAnimationBlock() && changed && isAnimatable(keyPath) && old.size() == newValue.size()) {
    AnimValue from = presentationValue(keyPath);
    // Carrying over the running animation's velocity avoids a jerk when the target changes midway.
    // A seed of matching length wins over it and is used up here; with neither, the start is at
    // rest.
    std::optional<AnimValue> velocity = AnimationEngine::shared().layerVelocity(this, keyPath);
    if (auto seed = velocitySeeds_.find(keyPath); seed != velocitySeeds_.end()) {
      if (seed->second.size() == from.size()) velocity = seed->second;
      velocitySeeds_.erase(seed);
    }
    AnimationEngine::shared().animateLayerValue(shared_from_this(), keyPath, from, newValue,
                                                velocity.value_or(AnimValue(from.size(), 0)));
  } else {
    velocitySeeds_.erase(keyPath);
    // A set outside an animation cuts that key's animation.
    if (changed) AnimationEngine::shared().cancelLayerAnimation(this, keyPath, false);
  }
  std::string name, field;
  if (splitFilterKey(keyPath, name, field)) {
    Filter* f = filterNamed(name);
    if (field == "inputRadius") f->inputRadius = newValue.at(0);
    if (field == "inputAmount") f->inputAmount = newValue.at(0);
    if (field == "enabled") f->enabled = newValue.at(0) != 0;
    return;
  }
  model_[keyPath] = newValue;
}

AnimValue Layer::presentationValue(const std::string& keyPath) const {
  // An override hides an animated value, which in turn hides the model value.
  if (auto it = overrides_.find(keyPath); it != overrides_.end()) return it->second;
  if (auto it = animated_.find(keyPath); it != animated_.end()) return it->second;
  return value(keyPath);
}

AnimValue Layer::animationVelocity(const std::string& keyPath) const {
  return AnimationEngine::shared().layerVelocity(this, keyPath).value_or(AnimValue{});
}

void Layer::setPresentationValue(const std::string& keyPath, const AnimValue& v) {
  overrides_[keyPath] = v;
  AnimationEngine::shared().noteOverride(shared_from_this());
}

Rect Layer::bounds() const {
  AnimValue v = value("bounds");
  return Rect::make(v[0], v[1], v[2], v[3]);
}
void Layer::setBounds(const Rect& r) { setValue("bounds", {r.origin.x, r.origin.y, r.size.width, r.size.height}); }
Point Layer::position() const {
  AnimValue v = value("position");
  return {v[0], v[1]};
}
void Layer::setPosition(Point p) { setValue("position", {p.x, p.y}); }
Rect Layer::presentationBounds() const {
  AnimValue v = presentationValue("bounds");
  return Rect::make(v[0], v[1], v[2], v[3]);
}
Point Layer::presentationPosition() const {
  AnimValue v = presentationValue("position");
  return {v[0], v[1]};
}

// Derived from position, anchor and size without the transform: position (50, 50), anchor (0.5,
// 0.5) and size 20 by 10 put the origin at (40, 45).
Rect Layer::frame() const {
  Rect b = bounds();
  Point p = position();
  return Rect::make(p.x - anchorPoint_.x * b.size.width, p.y - anchorPoint_.y * b.size.height, b.size.width,
                    b.size.height);
}

void Layer::setFrame(const Rect& frame) {
  Rect b = bounds();
  // The bounds origin is kept, so setting a frame does not shift the layer's inner coordinates.
  setBounds(Rect::make(b.origin.x, b.origin.y, frame.size.width, frame.size.height));
  setPosition({frame.origin.x + anchorPoint_.x * frame.size.width, frame.origin.y + anchorPoint_.y * frame.size.height});
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
  // Leaving the old parent first keeps the layer in one list only; adding it again to the same
  // parent moves it to the end.
  layer->removeFromSuperlayer();
  sublayers_.push_back(layer);
  layer->superlayer_ = this;
}

void Layer::removeFromSuperlayer() {
  if (!superlayer_) return;
  auto& siblings = superlayer_->sublayers_;
  // Erasing may drop the last reference and destroy this layer, so superlayer_ is cleared
  // beforehand and no member is touched afterwards.
  Layer* self = this;
  superlayer_ = nullptr;
  std::erase_if(siblings, [self](const std::shared_ptr<Layer>& l) { return l.get() == self; });
}

double ContinuousCornerCurveExpansionFactor() { return 1.5; }

}  // namespace kelvo::ui
