/*
 * Morphs one outline into another by driving a single progress value from 0 to 1 on a spring and
 * sampling nine keyframe tracks from it. setPath records the target and raises a generation
 * number, then either jumps to the resting state or hands over to morphToPath. The old look and
 * the new one sit in separate containers that cross-fade around a circle, under one blur and
 * threshold. A morph that interrupts another starts from a rendered picture of the current look.
 * Callbacks compare generations, so a superseded morph stops touching the views and only the
 * latest one restores the resting state.
 */
#include "nimreld/KelbPointerShapeMorphingView.h"

#include <algorithm>
#include <cmath>

#include "kelvo/ui/RenderServer.h"

namespace nimreld {

using kelvo::ui::AnimValue;
using kelvo::ui::BezierPath;
using kelvo::ui::Filter;
using kelvo::ui::KeyframeTrack;
using kelvo::ui::Rect;
using kelvo::ui::TimingFunction;
using kelvo::ui::Transform3D;
using kelvo::ui::View;

namespace {

constexpr const char* kBlurKeyPath = "filters.gaussianBlur.inputRadius";
constexpr const char* kThresholdKeyPath = "filters.alphaThreshold.enabled";

// Maps rectangle r onto rectangle s.
Transform3D Map(const Rect& r, const Rect& s) {
  // The steps apply in the order written. With r at (10, 10) sized 20 x 20 and s at (0, 0) sized
  // 10 x 40, the point (30, 30) becomes (20, 20) and then (10, 40), the far corner of s. The scale
  // divides by r's sizes, so r must have area; setPath and morphToPath check this before any
  // geometry is made.
  return Transform3D::translation(-r.origin.x, -r.origin.y)
      .concat(Transform3D::scale(s.size.width / r.size.width, s.size.height / r.size.height))
      .concat(Transform3D::translation(s.origin.x, s.origin.y));
}

// Places the unit circle view over r (its transform acts about its centre).
Transform3D Circ(const Rect& r) {
  // About its centre the unit view spans -0.5 to 0.5. The half-unit shift turns that into 0 to 1,
  // so the scale that follows stretches away from a corner and the last step can use r's origin
  // directly.
  return Transform3D::translation(0.5, 0.5)
      .concat(Transform3D::scale(r.size.width, r.size.height))
      .concat(Transform3D::translation(r.origin.x, r.origin.y));
}

// The union of two rectangles; an empty one still includes its origin.
Rect Union(const Rect& a, const Rect& b) {
  // An empty rectangle at (0, 0) joined with one at (10, 10) sized 5 x 5 gives (0, 0) sized 15 x
  // 15, so a side without area can still enlarge the result.
  double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
  double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
  return Rect::make(x0, y0, x1 - x0, y1 - y0);
}

// NaN sizes fail the comparisons, but an infinite size would pass them, hence the separate
// finiteness test.
bool HasArea(const Rect& r) { return r.size.width > 0 && r.size.height > 0 && kelvo::ui::AllFinite(r); }

// The frame a layer shows on screen, its presentation transform included.
Rect OnScreenFrame(const kelvo::ui::Layer& layer) {
  Rect b = layer.presentationBounds();
  kelvo::ui::Point p = layer.presentationPosition();
  kelvo::ui::Point a = layer.anchorPoint();
  // Coordinates are first taken relative to the anchor point, because the layer's transform acts
  // about it, and the position is added last. For bounds of 1 x 1, anchor (0.5, 0.5), position
  // (0.5, 0.5) and no transform, the corner goes 0, -0.5, 0.
  Transform3D t = Transform3D::translation(-a.x * b.size.width - b.origin.x, -a.y * b.size.height - b.origin.y)
                      .concat(layer.presentationTransform())
                      .concat(Transform3D::translation(p.x, p.y));
  return t.apply(b);
}

// The morph's snapshot surface: one pixel per point, rows of 4 x W bytes
// rounded up to 1,024. None for an empty or too large rectangle; sizes are
// computed in 64 bits so that no client path can wrap them.
std::optional<kelvo::ui::RenderOptions> SnapshotOptions(const Rect& u) {
  if (!kelvo::ui::AllFinite(u)) return std::nullopt;
  double w = std::ceil(u.size.width), h = std::ceil(u.size.height);
  // The condition is written as a negated "all hold", so a value that compares false with
  // everything is refused as well.
  if (!(w >= 1 && h >= 1 && w <= kMaximumMorphSnapshotSide && h <= kMaximumMorphSnapshotSide)) return std::nullopt;
  // A width of 300 needs 1,200 bytes; (1,200 + 1,023) / 1,024 is 2 in integer division, so the row
  // takes 2,048. The 1,024 passed in the options below has to stay the same as the rounding used
  // here.
  int64_t rowBytes = (4 * static_cast<int64_t>(w) + 1023) / 1024 * 1024;
  if (rowBytes * static_cast<int64_t>(h) > 4 * kMaximumMorphSnapshotSide * kMaximumMorphSnapshotSide) {
    return std::nullopt;
  }
  // The translation brings u's origin to the corner of the surface, so content at negative
  // coordinates is captured too.
  return kelvo::ui::RenderOptions{{w, h}, 1, std::nullopt, Transform3D::translation(-u.origin.x, -u.origin.y), 1024};
}

// Holds its target strongly, so the child views stay alive for as long as an animation callback
// still holds the tracks.
struct Track {
  KeyframeTrack keyframes;
  std::shared_ptr<View> target;
  bool onLayerKeyPath;  // track 9: a key path of the target's layer
};

}  // namespace

// Computes the meeting shape m, the peak blur and the tracks. For o at (0, 0) sized 20 x 20 and n
// at (100, 0) sized 60 x 40, m is 20 + 0.3 x 40 = 32 wide and 20 + 0.3 x 20 = 26 high. The halfway
// rectangle is (50, 0) sized 40 x 30, so m sits centred in it at (54, 2), and the blur peaks at
// 0.2 x 26 = 5.2.
KelbMorphGeometry MakeMorphGeometry(const Rect& o, const Rect& n) {
  double mw = std::min(o.size.width, n.size.width) + 0.3 * std::fabs(o.size.width - n.size.width);
  double mh = std::min(o.size.height, n.size.height) + 0.3 * std::fabs(o.size.height - n.size.height);
  Rect a = Rect::make(o.origin.x + 0.5 * (n.origin.x - o.origin.x), o.origin.y + 0.5 * (n.origin.y - o.origin.y),
                      o.size.width + 0.5 * (n.size.width - o.size.width),
                      o.size.height + 0.5 * (n.size.height - o.size.height));
  Rect m = Rect::make(a.origin.x + (a.size.width - mw) / 2, a.origin.y + (a.size.height - mh) / 2, mw, mh);
  double r = 0.2 * std::min(mw, mh);
  using kelvo::ui::ToAnimValue;
  auto easeInOut = TimingFunction::easeInEaseOut();
  // The order of the tracks is a contract with the targets array in morphToPath, which pairs them
  // by index. The old content shrinks onto m while the new content starts on m and grows to its
  // own size, so the two overlap during the cross-fade. The last flag is holdEnds, which only the
  // blur track turns off.
  return {m,
          r,
          {
              {"transform", {ToAnimValue(Transform3D::identity()), ToAnimValue(Map(o, m))}, {0.1, 0.7}, {easeInOut}, true},
              {"transform", {ToAnimValue(Map(n, m)), ToAnimValue(Transform3D::identity())}, {0.3, 0.9}, {easeInOut}, true},
              {"transform", {ToAnimValue(Circ(o)), ToAnimValue(Circ(m)), ToAnimValue(Circ(n))}, {0.1, 0.5, 0.9},
               {TimingFunction::easeIn(), TimingFunction::easeOut()}, true},
              {"opacity", {{0}, {0}, {0.4}, {0}, {0}}, {0, 0.1, 0.5, 0.9, 1}, {}, true},
              {"opacity", {{0}, {1}}, {0.1, 0.8}, {easeInOut}, true},
              {"opacity", {{1}, {0}}, {0.2, 0.9}, {easeInOut}, true},
              {"opacity", {{1}, {0}}, {}, {}, true},
              {"opacity", {{0}, {1}}, {}, {}, true},
              {kBlurKeyPath, {{0}, {r}, {0}}, {}, {TimingFunction::easeIn(), TimingFunction::easeOut()}, false},
          }};
}

void KelbPointerShapeMorphingAnimationProxy::setValueForKey(const std::optional<AnimValue>& value,
                                                            const std::string& key) {
  // No value means removal, so a later read reports the key as absent instead of returning an old
  // value.
  if (value) {
    storage_[key] = *value;
  } else {
    storage_.erase(key);
  }
}

std::optional<AnimValue> KelbPointerShapeMorphingAnimationProxy::valueForKey(const std::string& key) const {
  auto it = storage_.find(key);
  if (it == storage_.end()) return std::nullopt;
  return it->second;
}

AnimValue EvaluateMorphTrack(const KeyframeTrack& track, double t) {
  // The blur track does not hold its ends; a spring that overshoots would
  // read it outside its range.
  return track.evaluate(track.holdEnds ? t : std::clamp(t, 0.0, 1.0));
}

// The view has to be owned by a shared_ptr, because morphToPath calls shared_from_this.
std::shared_ptr<KelbPointerShapeMorphingView> KelbPointerShapeMorphingView::make() {
  std::shared_ptr<KelbPointerShapeMorphingView> view(new KelbPointerShapeMorphingView());
  view->build();
  return view;
}

KelbPointerShapeMorphingView::KelbPointerShapeMorphingView() : settings_(KelbPointerDomain::rootSettings()) {}

KelbPointerShapeMorphingView::~KelbPointerShapeMorphingView() {
  // The animation callbacks hold the view weakly. If a morph's completion runs after this, it
  // finds no view and reports false.
  if (animatableProperty_) animatableProperty_->invalidate();
}

uint64_t KelbPointerShapeMorphingView::animationGenerationID() const {
  // In these methods the lock covers the generation counter alone; path_, animatableProperty_ and
  // the views are used without it.
  std::lock_guard guard(lock_);
  return animationGenerationID_;
}

void KelbPointerShapeMorphingView::build() {
  filteredView_ = std::make_shared<View>();
  // The filter names are part of the key paths at the top, so renaming one means changing the
  // other. Blur starts at radius 0 and the threshold starts disabled, which is also the resting
  // state.
  filteredView_->layer()->setFilters({Filter{"gaussianBlur", "gaussianBlur", 0, true, kelvo::ui::IdentityColorMatrix()},
                                      Filter{"alphaThreshold", "alphaThreshold", 0, false,
                                             kelvo::ui::IdentityColorMatrix()}});
  containerView_ = std::make_shared<View>();
  containerView_->layer()->setAllowsGroupBlending(false);
  shapeView_ = std::make_shared<KelbShapeView>();
  // PlusLighter adds overlapping layers. Shapes at 0.4 and 0.6 opacity sum to 1, where ordinary
  // blending would give 0.4 + 0.6 x 0.6 = 0.76 and a visible dip in the cross-fade.
  shapeView_->layer()->setCompositing(kelvo::ui::Compositing::PlusLighter);
  containerView_->addSubview(shapeView_);

  animationContainerView_ = std::make_shared<View>();
  animationContainerView_->layer()->setAllowsGroupBlending(false);
  animationShapeView_ = std::make_shared<KelbShapeView>();
  animationShapeView_->layer()->setCompositing(kelvo::ui::Compositing::PlusLighter);
  animationSnapshotView_ = std::make_shared<View>();
  animationSnapshotView_->layer()->setCompositing(kelvo::ui::Compositing::PlusLighter);
  animationContainerView_->addSubview(animationShapeView_);
  animationContainerView_->addSubview(animationSnapshotView_);

  animationCircleView_ = std::make_shared<View>();
  // Circ assumes this unit frame, and the corner radius of 0.5 makes it a circle. Only the
  // transform sizes it, so the frame must not be changed.
  animationCircleView_->setFrame(Rect::make(0, 0, 1, 1));
  animationCircleView_->layer()->setCornerRadius(0.5);
  animationCircleView_->setBackgroundColor(animationShapeView_->fillColor());
  animationCircleView_->setAlpha(0);
  animationCircleView_->layer()->setCompositing(kelvo::ui::Compositing::PlusLighter);

  filteredView_->addSubview(containerView_);
  filteredView_->addSubview(animationContainerView_);
  filteredView_->addSubview(animationCircleView_);
  addSubview(filteredView_);
}

void KelbPointerShapeMorphingView::setPath(const BezierPath& path, bool animated, Completion completion) {
  // path_ is the target, not what is on screen. Asking again for the path of a morph still under
  // way reports success at once and lets that morph run on.
  if (path_ && *path_ == path) {
    if (completion) completion(true);
    return;
  }
  path_ = path;
  uint64_t generation;
  {
    // Raised before the earlier morph is stopped, so that its callbacks already count as
    // superseded whenever they run.
    std::lock_guard guard(lock_);
    generation = ++animationGenerationID_;
  }
  // A morph needs area on both sides (it divides by the sizes): without it
  // the change is made at once.
  Rect from = shapeView_->path() ? shapeView_->path()->bounds() : Rect();
  // While a morph runs, shapeView_ already holds that morph's target, so its bounds say nothing
  // about the visible start. morphToPath measures the screen instead, and from is not required to
  // have area.
  bool morphable = HasArea(path.bounds()) && (animatableProperty_ || HasArea(from));
  if (!animated || !morphable) {
    if (animatableProperty_) animatableProperty_->invalidate();
    animatableProperty_ = nullptr;
    resetToStableStateWithPath(path);
    if (completion) completion(true);
    return;
  }
  morphToPath(path, generation, std::move(completion));
}

// The single definition of the resting state: the new path alone, untransformed and unfiltered,
// with the snapshot released. A property that a morph changes has to be put back here too, or it
// would leak into the next one.
void KelbPointerShapeMorphingView::resetToStableStateWithPath(const BezierPath& path) {
  kelvo::ui::PerformWithoutAnimation([&] {
    shapeView_->setPath(path);
    shapeView_->setAlpha(1);
    animationCircleView_->setAlpha(0);
    animationCircleView_->setTransform(Transform3D::identity());
    animationContainerView_->setAlpha(0);
    animationContainerView_->setTransform(Transform3D::identity());
    containerView_->setTransform(Transform3D::identity());
    containerView_->setAlpha(1);
    animationShapeView_->setAlpha(0);
    animationShapeView_->setPath(std::nullopt);
    animationSnapshotView_->layer()->setContents(nullptr);
    animationSnapshotView_->setAlpha(0);
    filteredView_->layer()->setValue(kThresholdKeyPath, {0});
    filteredView_->layer()->setValue(kBlurKeyPath, {0});
  });
}

// Expects path to have area and to be stored in path_ already. Without a running morph, shapeView_
// must hold a path with area, which setPath has checked.
void KelbPointerShapeMorphingView::morphToPath(const BezierPath& path, uint64_t generation, Completion completion) {
  Rect n = path.bounds();
  Rect o;
  std::shared_ptr<const kelvo::ui::Image> snapshot;
  double interruptedProgress = 0;
  bool interrupted = animatableProperty_ != nullptr;
  if (interrupted) {
    // Progress, frames and picture are all read before the old property is invalidated and the
    // views are changed; afterwards the interrupted look could not be recovered.
    interruptedProgress = animatableProperty_->presentationValue();
    auto pathFrame = [](const KelbShapeView& v) {
      return v.path() ? v.layer()->presentationTransform().apply(v.path()->bounds()) : Rect();
    };
    Rect u = Union(Union(pathFrame(*shapeView_), pathFrame(*animationShapeView_)),
                   OnScreenFrame(*animationCircleView_->layer()));
    // If the area is empty or too large, the snapshot stays null. The morph can still run from u,
    // with no picture of the old look.
    if (auto options = SnapshotOptions(u)) {
      snapshot = kelvo::ui::RenderServer::render(*filteredView_->layer(), *options);
    }
    animatableProperty_->invalidate();
    animatableProperty_ = nullptr;
    o = u;
  } else {
    o = shapeView_->path()->bounds();
  }
  if (!HasArea(o)) {
    // An interruption that left nothing on screen: nothing to morph from.
    resetToStableStateWithPath(path);
    if (completion) completion(true);
    return;
  }

  auto progress = kelvo::ui::FloatAnimatableProperty::make();
  progress->setValue(0);
  animatableProperty_ = progress;
  if (interrupted) {
    // The starting speed follows the distance left. Stopped at 0.25, the new morph gets 0.75 times
    // the multiplier; stopped in an overshoot at 1.05, it gets a slightly negative speed.
    progress->setVelocity((1 - interruptedProgress) * settings_->customMorphInitialVelocityProgressMultiplier());
  }

  kelvo::ui::PerformWithoutAnimation([&] {
    if (interrupted) {
      animationShapeView_->setPath(std::nullopt);
      animationSnapshotView_->layer()->setContents(snapshot);
      animationSnapshotView_->setFrame(o);
      animationSnapshotView_->setAlpha(1);
    } else {
      animationSnapshotView_->layer()->setContents(nullptr);
      animationShapeView_->setPath(shapeView_->path());
      animationSnapshotView_->setAlpha(0);
      filteredView_->layer()->setValue(kThresholdKeyPath, {1});
    }
    // Has to come after the old path was copied to animationShapeView_ above, since this
    // overwrites it.
    shapeView_->setPath(path);
  });

  KelbMorphGeometry geometry = MakeMorphGeometry(o, n);
  // Index for index with the tracks of MakeMorphGeometry: entries 2 and 3, for example, are the
  // circle's transform and its opacity, and entry 8 is the blur.
  const std::shared_ptr<View> targets[] = {animationContainerView_, containerView_,      animationCircleView_,
                                           animationCircleView_,    shapeView_,          animationShapeView_,
                                           animationContainerView_, containerView_,      filteredView_};
  auto tracks = std::make_shared<std::vector<Track>>();
  for (size_t i = 0; i < geometry.tracks.size(); ++i) {
    tracks->push_back({geometry.tracks[i], targets[i], i == 8});
  }
  // Each track is evaluated into the proxy and its value read back under
  // the track's key path; the proxy is emptied before the next track.
  auto evaluate = [](KelbPointerShapeMorphingAnimationProxy& proxy, const Track& track, double t) {
    const std::string& key = track.keyframes.keyPath;
    proxy.setValueForKeyPath(EvaluateMorphTrack(track.keyframes, t), key);
    AnimValue value = proxy.valueForKeyPath(key).value_or(AnimValue());
    proxy.reset();
    return value;
  };

  std::weak_ptr<KelbPointerShapeMorphingView> weakView =
      std::static_pointer_cast<KelbPointerShapeMorphingView>(shared_from_this());
  auto applyTracksAtProgress = [weakView, tracks, evaluate](double t, bool force) {
    auto view = weakView.lock();
    if (!view) return;
    KelbPointerShapeMorphingAnimationProxy proxy;
    for (const Track& track : *tracks) {
      AnimValue value = evaluate(proxy, track, t);
      const auto& layer = track.target->layer();
      const std::string& key = track.keyframes.keyPath;
      // With force, a layer that already has the wanted value is first given a different one, so
      // the write that follows is a real change. Opacity 1 goes through 0, a blur of 0 goes
      // through 1,000, and an identity transform goes through a shift of (-1, -1).
      if (force) {
        AnimValue current = layer->value(key);
        if (key == "transform" && current == value) {
          layer->setValue(key, kelvo::ui::ToAnimValue(Transform3D::translation(-1, -1)));
        } else if (key == "opacity" && kelvo::ui::FloatEqual(current.at(0), value.at(0))) {
          layer->setValue(key, {1 - value.at(0)});
        } else if (track.onLayerKeyPath && current == value) {
          layer->setValue(key, {1000});
        }
      }
      layer->setValue(key, value);
    }
  };
  // Puts the layers at the first keyframes before the spring starts, so the new path is not shown
  // at full strength for a moment.
  kelvo::ui::PerformWithoutAnimation([&] { applyTracksAtProgress(0, false); });

  std::weak_ptr<kelvo::ui::FloatAnimatableProperty> weakProgress = progress;
  auto current = [weakView, generation] {
    auto view = weakView.lock();
    return view && view->animationGenerationID() == generation ? view : nullptr;
  };
  // The first callback writes the values for the property's model value, the second those for its
  // on-screen value. Setting progress to 1 therefore moves the layers' own values to the end,
  // while the presentation values follow the spring.
  kelvo::ui::AddTransformer(
      {progress},
      [current, weakProgress, applyTracksAtProgress] {
        auto p = weakProgress.lock();
        if (current() && p) applyTracksAtProgress(p->value(), true);
      },
      [current, weakProgress, tracks, evaluate] {
        auto p = weakProgress.lock();
        if (!current() || !p) return;
        double t = p->presentationValue();
        KelbPointerShapeMorphingAnimationProxy proxy;
        for (const Track& track : *tracks) {
          track.target->layer()->setPresentationValue(track.keyframes.keyPath, evaluate(proxy, track, t));
        }
      });

  const auto& spring = *settings_->customShapeMorphAnimationSettings;
  kelvo::ui::Animate(
      {spring.dampingRatio(), spring.response()}, [&] { progress->setValue(1); },
      [weakView, progress, generation, completion](bool, bool) {
        progress->invalidate();
        auto view = weakView.lock();
        if (!view) {
          if (completion) completion(false);
          return;
        }
        // A newer morph may have installed its own property by now, and that one must stay.
        if (view->animatableProperty_ == progress) view->animatableProperty_ = nullptr;
        bool latest = view->animationGenerationID() == generation;
        // path_ is this morph's target here, because setPath changes the path and the generation
        // together. A superseded morph skips the reset and reports false.
        if (latest) view->resetToStableStateWithPath(*view->path_);
        if (completion) completion(latest);
      });
}

}  // namespace nimreld
