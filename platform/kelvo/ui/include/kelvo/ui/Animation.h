// Animation on the virtual clock: springs and timing curves, keyframe
// tracks, float animatable properties with transformers, and the frame
// clock that advances every running animation at 120 Hz.
//
// A value that animates is a short vector of doubles (a number, a point, a
// rectangle or a 4x4 transform); a spring moves every component from where
// the screen shows it now, with the velocity it has, to the new model value.
// Spring model: mass 1, stiffness (2 pi / response)^2, damping
// 4 pi dampingRatio / response; a response of 0 jumps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/ui/Geometry.h"
#include "kelvo/ui/GroupCompletion.h"

namespace kelvo::ui {

using AnimValue = std::vector<double>;
AnimValue ToAnimValue(double v);
AnimValue ToAnimValue(const Transform3D& t);
Transform3D TransformFromAnimValue(const AnimValue& v);

struct Spring {
  double dampingRatio = 1.0;
  double response = 0.5;
};

// The frame rate of the frame clock.
inline constexpr double kFramesPerSecond = 120.0;

// Displacement and velocity of a spring released with displacement x0 and
// velocity v0, t seconds later.
struct SpringSample {
  double displacement;
  double velocity;
};
SpringSample EvaluateSpring(const Spring& spring, double x0, double v0, double t);

// A cubic timing curve through (0, 0) and (1, 1).
struct TimingFunction {
  double x1, y1, x2, y2;
  static TimingFunction linear() { return {0, 0, 1, 1}; }
  static TimingFunction easeIn() { return {0.42, 0, 1, 1}; }
  static TimingFunction easeOut() { return {0, 0, 0.58, 1}; }
  static TimingFunction easeInEaseOut() { return {0.42, 0, 0.58, 1}; }
  double evaluate(double x) const;
};

// A keyframe animation used only to compute values: duration 1, so time is
// progress.
struct KeyframeTrack {
  std::string keyPath;
  std::vector<AnimValue> values;
  std::vector<double> keyTimes;              // empty: evenly spaced from 0 to 1
  std::vector<TimingFunction> timingFunctions;  // one per segment; empty: linear
  bool holdEnds = true;

  // Outside the key times a held track gives its end values; one that is
  // not held extends its end segments.
  AnimValue evaluate(double t) const;
};

class FloatAnimatableProperty;
class Layer;

// Runs `changes` as an animation with `spring`: each animatable value they
// change animates to its new value. The completion runs once every one of
// those animations has ended: at once (true, false) when nothing animated.
void Animate(const Spring& spring, const std::function<void()>& changes, AnimationCompletion completion = nullptr);
// Runs `changes` with no animation, leaving running animations of other
// values alone.
void PerformWithoutAnimation(const std::function<void()>& changes);
bool IsInsideAnimationBlock();

class FloatAnimatableProperty : public std::enable_shared_from_this<FloatAnimatableProperty> {
 public:
  static std::shared_ptr<FloatAnimatableProperty> make();
  ~FloatAnimatableProperty();

  double value() const { return value_; }
  // Inside `Animate` the presentation value springs to the new value.
  void setValue(double value);
  double presentationValue() const { return presentation_; }
  double velocity() const { return velocity_; }
  // Seeds the next animation of the value.
  void setVelocity(double velocity) { velocity_ = velocity; }
  bool isAnimating() const;
  // Ends the animation (its completion reports false) and detaches callbacks.
  void invalidate();
  bool isInvalidated() const { return invalidated_; }

 private:
  friend class AnimationEngine;
  friend void AddTransformer(const std::vector<std::shared_ptr<FloatAnimatableProperty>>&, std::function<void()>,
                             std::function<void()>);
  double value_ = 0;
  double presentation_ = 0;
  double velocity_ = 0;
  bool invalidated_ = false;
  std::vector<std::function<void()>> modelCallbacks_;
  std::vector<std::function<void()>> presentationCallbacks_;
};

// Runs `onModel` whenever a model value of the properties changes and
// `onPresentation` whenever a presentation value changes (every frame while
// one animates).
void AddTransformer(const std::vector<std::shared_ptr<FloatAnimatableProperty>>& properties,
                    std::function<void()> onModel, std::function<void()> onPresentation);

// The frame clock. Frames run on the main queue every 1/120 s of virtual
// time while something animates.
class AnimationEngine {
 public:
  static AnimationEngine& shared();
  size_t runningAnimationCount() const;
  // Frames run so far.
  uint64_t frameCount() const { return frames_; }

  // Internal: animations of layers and properties.
  struct Running;
  void animateLayerValue(const std::shared_ptr<Layer>& layer, const std::string& keyPath, AnimValue from,
                         AnimValue to, AnimValue velocity);
  void animateProperty(const std::shared_ptr<FloatAnimatableProperty>& property, double from, double to,
                       double velocity);
  // The velocity of a running animation of that key, or none.
  std::optional<AnimValue> layerVelocity(const Layer* layer, const std::string& keyPath) const;
  // Ends a running animation of that key: its completion reports
  // (false, retargeted).
  void cancelLayerAnimation(const Layer* layer, const std::string& keyPath, bool retargeted);
  void cancelPropertyAnimation(const FloatAnimatableProperty* property, bool retargeted);
  bool propertyIsAnimating(const FloatAnimatableProperty* property) const;
  // The layer holds presentation overrides to clear at the next frame.
  void noteOverride(const std::shared_ptr<Layer>& layer);
  void reset();

 private:
  void ensureFrames();
  void frame();

  std::vector<std::shared_ptr<Running>> running_;
  std::vector<std::weak_ptr<Layer>> overridden_;
  std::shared_ptr<void> timer_;
  uint64_t frames_ = 0;
};

}  // namespace kelvo::ui
