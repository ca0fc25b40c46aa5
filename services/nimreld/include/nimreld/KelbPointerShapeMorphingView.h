// Draws a custom pointer outline as a filled region and changes it from one
// path to another, at once or with a liquid morph: every outline and
// bridging shape is added (plus-lighter) into one filtered view that blurs
// and then thresholds, so that during a morph close shapes melt into one
// blob with a crisp edge. At rest the blur is 0, the threshold off, and the
// view shows exactly the current path.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kelvo/ui/Animation.h"
#include "kelvo/ui/View.h"
#include "nimreld/KelbPointerSettings.h"
#include "nimreld/KelbShapeView.h"

namespace nimreld {

// The largest snapshot of an interrupted morph, in pixels a side.
inline constexpr int64_t kMaximumMorphSnapshotSide = 4096;

// The geometry of a morph from rectangle o to rectangle n: the middle
// rectangle, the blur peak and the nine keyframe tracks (outgoing container
// transform, incoming container transform, circle transform, circle
// opacity, incoming outline opacity, outgoing outline opacity, the two
// containers' opacities, the blur radius).
struct KelbMorphGeometry {
  kelvo::ui::Rect middle;
  double blurPeak;
  std::vector<kelvo::ui::KeyframeTrack> tracks;
};
KelbMorphGeometry MakeMorphGeometry(const kelvo::ui::Rect& o, const kelvo::ui::Rect& n);
// Evaluates one of those tracks; the blur track (which does not hold its
// ends) is read with its progress clamped to [0, 1].
kelvo::ui::AnimValue EvaluateMorphTrack(const kelvo::ui::KeyframeTrack& track, double t);

// The object a morph's tracks are evaluated into, one track at a time: a
// flat store of values by key, where a key path is one key (its dots are
// not followed).
class KelbPointerShapeMorphingAnimationProxy {
 public:
  // Stores `value` under `key`; none removes the key.
  void setValueForKey(const std::optional<kelvo::ui::AnimValue>& value, const std::string& key);
  void setValueForKeyPath(const std::optional<kelvo::ui::AnimValue>& value, const std::string& keyPath) {
    setValueForKey(value, keyPath);
  }
  // The stored value, or none.
  std::optional<kelvo::ui::AnimValue> valueForKey(const std::string& key) const;
  std::optional<kelvo::ui::AnimValue> valueForKeyPath(const std::string& keyPath) const { return valueForKey(keyPath); }
  // Removes every stored value.
  void reset() { storage_.clear(); }

 private:
  std::map<std::string, kelvo::ui::AnimValue> storage_;
};

class KelbPointerShapeMorphingView : public kelvo::ui::View {
 public:
  using Completion = std::function<void(bool finished)>;

  static std::shared_ptr<KelbPointerShapeMorphingView> make();
  ~KelbPointerShapeMorphingView() override;

  // Makes `path` the shown outline; see the completion's meaning above the
  // definition.
  void setPath(const kelvo::ui::BezierPath& path, bool animated, Completion completion);
  const std::optional<kelvo::ui::BezierPath>& path() const { return path_; }

  // For tests and tools: the views of the tree.
  const std::shared_ptr<View>& filteredView() const { return filteredView_; }
  const std::shared_ptr<KelbShapeView>& shapeView() const { return shapeView_; }
  const std::shared_ptr<KelbShapeView>& animationShapeView() const { return animationShapeView_; }
  const std::shared_ptr<View>& animationSnapshotView() const { return animationSnapshotView_; }
  const std::shared_ptr<View>& animationCircleView() const { return animationCircleView_; }
  const std::shared_ptr<View>& containerView() const { return containerView_; }
  const std::shared_ptr<View>& animationContainerView() const { return animationContainerView_; }
  const std::shared_ptr<kelvo::ui::FloatAnimatableProperty>& animatableProperty() const { return animatableProperty_; }
  uint64_t animationGenerationID() const;

 private:
  KelbPointerShapeMorphingView();
  void build();
  void resetToStableStateWithPath(const kelvo::ui::BezierPath& path);
  void morphToPath(const kelvo::ui::BezierPath& path, uint64_t generation, Completion completion);

  std::shared_ptr<kelvo::ui::FloatAnimatableProperty> animatableProperty_;
  std::shared_ptr<View> animationCircleView_;
  std::shared_ptr<View> animationContainerView_;
  uint64_t animationGenerationID_ = 0;
  std::shared_ptr<KelbShapeView> animationShapeView_;
  std::shared_ptr<View> animationSnapshotView_;
  std::shared_ptr<View> containerView_;
  std::shared_ptr<View> filteredView_;
  mutable std::mutex lock_;
  std::shared_ptr<KelbPointerSettings> settings_;
  std::shared_ptr<KelbShapeView> shapeView_;
  std::optional<kelvo::ui::BezierPath> path_;
};

}  // namespace nimreld
