/*
 * Runs spring animations of layer values and float properties, and evaluates timing curves and
 * keyframe tracks. Animate pushes a spring and a completion group on a stack; value changes made
 * inside the block start animations that take both from the top entry. One repeating timer then
 * drives frame(), which moves every running animation, calls presentation callbacks, removes what
 * has settled and reports completions. Starting an animation on a target that already has one
 * cancels the old one first, as retargeted.
 */
#include "kelvo/ui/Animation.h"

#include <algorithm>
#include <cmath>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/ui/Layer.h"

namespace kelvo::ui {

AnimValue ToAnimValue(double v) { return {v}; }
AnimValue ToAnimValue(const Transform3D& t) { return AnimValue(t.m.begin(), t.m.end()); }
// Anything but exactly 16 numbers gives a default Transform3D.
Transform3D TransformFromAnimValue(const AnimValue& v) {
  Transform3D t;
  if (v.size() == 16) std::copy(v.begin(), v.end(), t.m.begin());
  return t;
}

// Solves the damped spring in closed form, so a late frame loses no accuracy. x0 is the distance
// from the target, start minus end. With response 0.5, damping 1 and no initial velocity, going
// from 0 to 100 starts at x0 = -100; at t = 0.1 the displacement is about -64.2, so the value
// shown is about 35.8.
SpringSample EvaluateSpring(const Spring& spring, double x0, double v0, double t) {
  if (spring.response <= 0) return {0, 0};
  double omega = 2 * M_PI / spring.response;
  double zeta = std::max(0.0, spring.dampingRatio);
  auto position = [&](double time) {
    if (zeta < 1) {
      double wd = omega * std::sqrt(1 - zeta * zeta);
      return std::exp(-zeta * omega * time) *
             (x0 * std::cos(wd * time) + (v0 + zeta * omega * x0) / wd * std::sin(wd * time));
    }
    // Critical damping needs its own formula: the other two divide by a term that is zero here.
    if (zeta == 1) return std::exp(-omega * time) * (x0 + (v0 + omega * x0) * time);
    double root = omega * std::sqrt(zeta * zeta - 1);
    double r1 = -zeta * omega + root, r2 = -zeta * omega - root;
    // c1 and c2 are chosen so that the position at time 0 is x0 and the velocity is v0.
    double c2 = (v0 - r1 * x0) / (r2 - r1);
    double c1 = x0 - c2;
    return c1 * std::exp(r1 * time) + c2 * std::exp(r2 * time);
  };
  // Velocity is a numeric slope over a tiny step, one-sided at t = 0 because no time lies before
  // the start.
  const double h = 1e-6;
  return {position(t), (position(t + h) - position(std::max(0.0, t - h))) / (t > h ? 2 * h : h)};
}

double TimingFunction::evaluate(double x) const {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  auto bezier = [](double a, double b, double s) { return 3 * a * s * (1 - s) * (1 - s) + 3 * b * s * s * (1 - s) + s * s * s; };
  // Bisects for the curve parameter whose x matches the input, then reads y there. This relies on
  // x rising along the curve, which holds while x1 and x2 lie between 0 and 1.
  double lo = 0, hi = 1, s = x;
  for (int i = 0; i < 60; ++i) {
    s = (lo + hi) / 2;
    if (bezier(x1, x2, s) < x) lo = s; else hi = s;
  }
  return bezier(y1, y2, s);
}

AnimValue KeyframeTrack::evaluate(double t) const {
  if (values.empty()) return {};
  if (values.size() == 1) return values[0];
  std::vector<double> times = keyTimes;
  // Key times that do not match the values in number are replaced by even spacing: three values
  // get 0, 0.5 and 1.
  if (times.size() != values.size()) {
    times.clear();
    for (size_t i = 0; i < values.size(); ++i) times.push_back(static_cast<double>(i) / (values.size() - 1));
  }
  if (holdEnds) {
    if (t <= times.front()) return values.front();
    if (t >= times.back()) return values.back();
  }
  // The search stops at the last segment, so times past the end use it too. With times 0, 0.5 and
  // 1, t = 0.75 falls halfway through segment 1.
  size_t segment = 0;
  while (segment + 2 < times.size() && t > times[segment + 1]) ++segment;
  double span = times[segment + 1] - times[segment];
  // Two keys at the same time make a jump straight to the later value.
  double local = span > 0 ? (t - times[segment]) / span : 1;
  // Without holdEnds, a time outside the track skips the curve, which would clamp it, and
  // extrapolates in a straight line: t = 1.5 over a last segment from 0.5 to 1 gives local = 2.
  if (holdEnds || (local >= 0 && local <= 1)) {
    TimingFunction curve = segment < timingFunctions.size() ? timingFunctions[segment] : TimingFunction::linear();
    local = curve.evaluate(std::clamp(local, 0.0, 1.0));
  }
  const AnimValue& a = values[segment];
  const AnimValue& b = values[segment + 1];
  AnimValue out(a.size());
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) out[i] = a[i] + (b[i] - a[i]) * local;
  return out;
}

// Animation blocks.

namespace {

// One entry per open block. A block without animation has a null group, so nothing started under
// it takes a completion.
struct AnimationContext {
  Spring spring;
  std::shared_ptr<GroupCompletion> group;
  bool animated;
};

std::vector<AnimationContext>& contexts() {
  static std::vector<AnimationContext> stack;
  return stack;
}

}  // namespace

// Only the innermost block counts, so PerformWithoutAnimation inside Animate switches animation
// off for its own changes.
bool IsInsideAnimationBlock() { return !contexts().empty() && contexts().back().animated; }

void Animate(const Spring& spring, const std::function<void()>& changes, AnimationCompletion completion) {
  auto group = GroupCompletion::make(std::move(completion));
  contexts().push_back({spring, group, true});
  changes();
  contexts().pop_back();
  // Sealed after the block returns, once the animations it started have taken their
  // sub-completions.
  group->seal();
}

void PerformWithoutAnimation(const std::function<void()>& changes) {
  contexts().push_back({Spring{}, nullptr, false});
  changes();
  contexts().pop_back();
}

// One animation, of either a layer's key path or a property. The weak pointers do not keep the
// target alive; the raw keys are for comparison only. The value vectors share one length, since
// frame() indexes them together.
struct AnimationEngine::Running {
  std::weak_ptr<Layer> layer;
  const Layer* layerKey = nullptr;
  std::string keyPath;
  std::weak_ptr<FloatAnimatableProperty> property;
  const FloatAnimatableProperty* propertyKey = nullptr;
  AnimValue from, to, v0, current, velocity;
  Spring spring;
  double start = 0;
  AnimationCompletion completion;
  bool done = false;
};

AnimationEngine& AnimationEngine::shared() {
  static AnimationEngine* engine = [] {
    auto* e = new AnimationEngine();
    OnRuntimeReset([e] { e->reset(); });
    return e;
  }();
  return *engine;
}

void AnimationEngine::reset() {
  running_.clear();
  timer_ = nullptr;
  frames_ = 0;
}

size_t AnimationEngine::runningAnimationCount() const { return running_.size(); }

void AnimationEngine::ensureFrames() {
  if (timer_) return;
  TimerRef timer = Timer::scheduled(1.0 / kFramesPerSecond, true, [this](Timer&) { frame(); });
  timer_ = timer;
}

namespace {

AnimationCompletion takeSubCompletion(const std::string& name) {
  if (contexts().empty() || !contexts().back().group) return nullptr;
  return contexts().back().group->subCompletion(name);
}

}  // namespace

// Needs an open animation block, whose spring it reads. A velocity of the wrong length counts as
// zero.
void AnimationEngine::animateLayerValue(const std::shared_ptr<Layer>& layer, const std::string& keyPath,
                                        AnimValue from, AnimValue to, AnimValue velocity) {
  cancelLayerAnimation(layer.get(), keyPath, true);
  auto r = std::make_shared<Running>();
  r->layer = layer;
  r->layerKey = layer.get();
  r->keyPath = keyPath;
  r->from = from;
  r->current = from;
  r->to = std::move(to);
  r->v0 = velocity.size() == from.size() ? velocity : AnimValue(from.size(), 0);
  r->velocity = r->v0;
  r->spring = contexts().back().spring;
  r->start = NowSeconds();
  r->completion = takeSubCompletion(keyPath);
  // Cancelling cleared the old animated value, so the start value is set at once rather than on
  // the first frame.
  layer->setAnimatedValue(keyPath, r->current);
  running_.push_back(r);
  ensureFrames();
}

void AnimationEngine::animateProperty(const std::shared_ptr<FloatAnimatableProperty>& property, double from,
                                      double to, double velocity) {
  cancelPropertyAnimation(property.get(), true);
  auto r = std::make_shared<Running>();
  r->property = property;
  r->propertyKey = property.get();
  r->from = {from};
  r->current = {from};
  r->to = {to};
  r->v0 = {velocity};
  r->velocity = {velocity};
  r->spring = contexts().back().spring;
  r->start = NowSeconds();
  r->completion = takeSubCompletion("property");
  running_.push_back(r);
  ensureFrames();
}

// To carry speed into a new animation, read this before animateLayerValue, which removes the old
// entry.
std::optional<AnimValue> AnimationEngine::layerVelocity(const Layer* layer, const std::string& keyPath) const {
  for (const auto& r : running_) {
    if (!r->done && r->layerKey == layer && r->keyPath == keyPath) return r->velocity;
  }
  return std::nullopt;
}

void AnimationEngine::cancelLayerAnimation(const Layer* layer, const std::string& keyPath, bool retargeted) {
  std::vector<std::shared_ptr<Running>> cancelled;
  std::erase_if(running_, [&](const std::shared_ptr<Running>& r) {
    if (r->layerKey != layer || r->keyPath != keyPath) return false;
    cancelled.push_back(r);
    return true;
  });
  // Completions run after the entries have left running_, so they may start or cancel animations
  // themselves.
  for (const auto& r : cancelled) {
    if (auto l = r->layer.lock()) l->clearAnimatedValue(keyPath);
    if (r->completion) r->completion(false, retargeted);
  }
}

void AnimationEngine::cancelPropertyAnimation(const FloatAnimatableProperty* property, bool retargeted) {
  std::vector<std::shared_ptr<Running>> cancelled;
  std::erase_if(running_, [&](const std::shared_ptr<Running>& r) {
    if (r->propertyKey != property) return false;
    cancelled.push_back(r);
    return true;
  });
  for (const auto& r : cancelled) {
    if (r->completion) r->completion(false, retargeted);
  }
}

void AnimationEngine::noteOverride(const std::shared_ptr<Layer>& layer) { overridden_.push_back(layer); }

bool AnimationEngine::propertyIsAnimating(const FloatAnimatableProperty* property) const {
  return std::any_of(running_.begin(), running_.end(),
                     [&](const auto& r) { return r->propertyKey == property && !r->done; });
}

void AnimationEngine::frame() {
  ++frames_;
  // Overrides last one frame.
  for (const auto& weak : overridden_) {
    if (auto layer = weak.lock()) layer->clearPresentationOverrides();
  }
  overridden_.clear();
  double now = NowSeconds();
  // Iterating a copy keeps the loop valid if running_ changes meanwhile.
  std::vector<std::shared_ptr<Running>> snapshot = running_;
  std::vector<std::shared_ptr<FloatAnimatableProperty>> moved;
  for (const auto& r : snapshot) {
    double t = now - r->start;
    bool settled = true;
    for (size_t i = 0; i < r->from.size(); ++i) {
      double span = std::fabs(r->to[i] - r->from[i]);
      SpringSample s = EvaluateSpring(r->spring, r->from[i] - r->to[i], r->v0[i], t);
      r->current[i] = r->to[i] + s.displacement;
      r->velocity[i] = s.velocity;
      // The tolerance is a thousandth of the distance, with a floor for tiny moves: from 0 to 100,
      // every component must be within 0.1 of its target and slower than 1 per second.
      double tolerance = std::max(1e-4, span * 1e-3);
      if (std::fabs(s.displacement) > tolerance || std::fabs(s.velocity) > tolerance * 10) settled = false;
    }
    // The ten second limit ends springs that would never settle, such as one with zero damping.
    // Either way the value lands exactly on the target.
    if (settled || t > 10) {
      r->current = r->to;
      r->velocity.assign(r->to.size(), 0);
      r->done = true;
    }
    if (auto layer = r->layer.lock()) {
      if (r->done) {
        layer->clearAnimatedValue(r->keyPath);
      } else {
        layer->setAnimatedValue(r->keyPath, r->current);
      }
    } else if (auto property = r->property.lock()) {
      property->presentation_ = r->current[0];
      if (r->done) property->velocity_ = 0;
      moved.push_back(property);
    } else {
      r->done = true;
    }
  }
  // Callbacks wait until all values have moved, so one that reads several properties sees them in
  // the same frame.
  for (const auto& property : moved) {
    if (property->invalidated_) continue;
    for (const auto& callback : std::vector<std::function<void()>>(property->presentationCallbacks_)) callback();
  }
  std::vector<std::shared_ptr<Running>> finished;
  std::erase_if(running_, [&](const std::shared_ptr<Running>& r) {
    if (!r->done) return false;
    finished.push_back(r);
    return true;
  });
  // The timer stops before completions run; a completion that starts an animation then gets a new
  // timer.
  if (running_.empty() && timer_) {
    std::static_pointer_cast<Timer>(timer_)->invalidate();
    timer_ = nullptr;
  }
  for (const auto& r : finished) {
    if (r->completion) r->completion(true, false);
  }
}

// Float animatable properties.

std::shared_ptr<FloatAnimatableProperty> FloatAnimatableProperty::make() {
  return std::make_shared<FloatAnimatableProperty>();
}

FloatAnimatableProperty::~FloatAnimatableProperty() = default;

void FloatAnimatableProperty::setValue(double value) {
  if (invalidated_) return;
  bool changed = value != value_;
  value_ = value;
  // In a block the animation starts from the value on screen, not the previous model value, so an
  // interrupted move does not jump.
  if (IsInsideAnimationBlock() && changed) {
    AnimationEngine::shared().animateProperty(shared_from_this(), presentation_, value, velocity_);
  } else if (!AnimationEngine::shared().propertyIsAnimating(this)) {
    presentation_ = value;
  }
  if (changed) {
    for (const auto& callback : std::vector<std::function<void()>>(modelCallbacks_)) callback();
  }
}

bool FloatAnimatableProperty::isAnimating() const { return AnimationEngine::shared().propertyIsAnimating(this); }

void FloatAnimatableProperty::invalidate() {
  if (invalidated_) return;
  // Set before cancelling, so a completion that calls setValue or invalidate again has no effect.
  invalidated_ = true;
  modelCallbacks_.clear();
  presentationCallbacks_.clear();
  AnimationEngine::shared().cancelPropertyAnimation(this, false);
}

// Each property keeps its own copy of the callbacks, so onPresentation runs once per moved
// property: two moving together call it twice a frame.
void AddTransformer(const std::vector<std::shared_ptr<FloatAnimatableProperty>>& properties,
                    std::function<void()> onModel, std::function<void()> onPresentation) {
  for (const auto& property : properties) {
    if (onModel) property->modelCallbacks_.push_back(onModel);
    if (onPresentation) property->presentationCallbacks_.push_back(onPresentation);
  }
}

}  // namespace kelvo::ui
