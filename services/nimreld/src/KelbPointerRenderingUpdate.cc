// A new pointer state: the client's coordinates mapped into the rendering
// window, where the pointer and the hovered content are to stand, the
// outline to show, and the transition groups whose ends run the handlers.
#include <algorithm>
#include <cmath>

#include "kelvo/foundation/TextForm.h"

#include "kelvo/pointer/PointerFramework.h"
#include "kelvo/ui/Accessibility.h"
#include "nimreld/KelbInternalConsistency.h"
#include "nimreld/KelbPointerRenderingRootViewController.h"
#include "nimreld/KelbPointerUtilities.h"

namespace nimreld {

namespace pointer = kelvo::pointer;
using kelvo::ui::GroupCompletion;
using kelvo::ui::Point;
using kelvo::ui::Rect;
using kelvo::ui::Transform3D;

namespace {

// Logs each non-finite coordinate at fault level; true when all are finite.
bool CheckPoint(const char* label, const KelbPointerState* state, Point p) {
  // Built before the tests run, so a null state still gives the log lines a readable text in place
  // of a dereference.
  std::string description = state ? state->description() : "(null)";
  const struct {
    bool failed;
    const char* format;
  } tests[] = {{std::isnan(p.x), "Got NaN from: %@.x \n%@"},
               {std::isinf(p.x), "Got Inf from: %@.x \n%@"},
               {std::isnan(p.y), "Got NaN from: %@.y \n%@"},
               {std::isinf(p.y), "Got Inf from: %@.y \n%@"}};
  // The loop goes on after a failure, so a point with NaN in x and Inf in y logs two messages and
  // returns false once.
  bool ok = true;
  for (const auto& test : tests) {
    if (!test.failed) continue;
    ok = false;
    pointer::PointerLogCommon().fault(test.format, std::string(label), description);
  }
  return ok;
}

// Exchanges two per-axis factors for content turned by a quarter: what the client calls x then
// runs along the window's y.
Point Swap(Point p) { return {p.y, p.x}; }

kelvo::ui::Spring SpringOf(const kelvo::settings::SpringAnimationSettings& s) {
  return {s.dampingRatio(), s.response()};
}

}  // namespace

// Moves from the center toward the cursor by the slip, axis by axis: slip 0 stays on the center,
// slip 1 stands at the cursor. With center.x 100, cursor.x 110 and slip.x 0.2 the result is 100 -
// (100 - 110) * 0.2 = 102.
Point KelbPointerRenderingRootViewController::positionForTargetWithCenter(Point center, Point cursor, Point slip) {
  return {center.x - (center.x - cursor.x) * slip.x, center.y - (center.y - cursor.y) * slip.y};
}

// Takes a client-to-display transform and gives client-to-window. It first builds the
// window-to-display transform from the screen's scale and rotation, then appends its inverse to t.
// All three positions it helps compute, for the pointer, the content and the outline, depend on
// this order of concatenation.
Transform3D KelbPointerRenderingRootViewController::transformToLocalWindowForCoordinateSpaceTransformToDisplay(
    const Transform3D& t) const {
  const kelvo::ui::Screen& screen = kelvo::ui::Screen::main();
  double k = screen.scale, w = screen.referenceBounds.width, h = screen.referenceBounds.height;
  double theta = -screen.rotation;
  Transform3D a = kelvo::ui::IntegralRotation(theta).concat(Transform3D::scale(k, k));
  using kelvo::ui::FloatEqual;
  // The offsets are in the units of the reference bounds, not in scaled ones, because the
  // translation is applied before the rotation and scale in a.
  double tx = 0, ty = 0;
  if (FloatEqual(theta, M_PI / 2)) {
    ty = -h;
  } else if (FloatEqual(theta, -M_PI / 2)) {
    tx = -w;
  } else if (FloatEqual(theta, M_PI)) {
    tx = -w;
    ty = -h;
  }
  // "A is translated": the translation comes first, in A's own space.
  a = Transform3D::translation(tx, ty).concat(a);
  // concat applies its left side first: t leads from the client to the display, and the inverse
  // leads from there back into the window. At scale 2 without rotation, a display coordinate of
  // 200 becomes 100.
  return t.concat(a.inverted());
}

// Entry point for a new state. Handing in the state already held changes nothing on screen, yet
// its handlers still run as finished, so a caller waiting for a transition is not left hanging.
void KelbPointerRenderingRootViewController::setPointerState(const KelbPointerStateRef& state, uint64_t options,
                                                             const KelbPointerStateUpdateHandlerCollectionRef& handlers) {
  if (state == pointerState_) {
    if (handlers) handlers->performAllHandlersWithFinished(true, false);
    return;
  }
  // Stored before the update, because updatePointerWithOptions and the group methods it calls read
  // pointerState_ and take no state as an argument.
  pointerState_ = state;
  updatePointerWithOptions(options, handlers);
}

// The size a shape is expected to take enters the sampling bounds, so the current state is run
// through the update again. No caller waits on this pass, hence no handlers; without a state there
// is nothing to redo.
void KelbPointerRenderingRootViewController::pointerShapeViewExpectedSizeParametersDidChange(KelbPointerShapeView&) {
  if (pointerState_) updatePointerWithOptions(kKelbPointerRenderingOptionAnimated, nullptr);
}

// Runs in two halves. The first resolves views and computes plain values: the cursor p, the
// effected position e, the content offset d and the mapped shape. The second starts the
// transitions from them. A position that is not finite ends the method between the halves, and a
// null state passes through with no shape, full slip and visibility 0.
void KelbPointerRenderingRootViewController::updatePointerWithOptions(
    uint64_t options, const KelbPointerStateUpdateHandlerCollectionRef& handlers) {
  KelbPointerStateRef state = pointerState_;
  const KelbPointerState* s = state.get();
  // Without a state the transform is all zeros. No point is mapped through it in that case, since
  // both slips and the shape come from the state.
  Transform3D t = s ? s->clientCoordinateSpaceTransformToDisplay() : Transform3D::zero();
  Transform3D l = transformToLocalWindowForCoordinateSpaceTransformToDisplay(t);
  double sx = l.scaleX(), sy = l.scaleY(), rz = l.rotationAngleZ();
  bool q = IsRightAngle(rz);

  // Portal views of the pointer and the overlay.
  auto viewFor = [this](const std::optional<pointer::PointerPortalSourceCollection>& c, bool overlay)
      -> std::shared_ptr<KelbPointerPortalSourceView> {
    // A missing collection, map, source or map entry all give nullptr. Two unresolved sources
    // therefore compare equal and start no transition.
    if (!c || !portalSourceToView_) return nullptr;
    const auto& source = overlay ? c->overlayEffectPortalSource : c->pointerPortalSource;
    if (!source) return nullptr;
    auto it = portalSourceToView_->find(*source);
    return it == portalSourceToView_->end() ? nullptr : it->second;
  };
  std::optional<pointer::PointerPortalSourceCollection> k = s ? s->pointerPortalSourceCollection() : std::nullopt;
  auto newP = viewFor(k, false), oldP = viewFor(previousPointerPortalSourceCollection_, false);
  auto matchMoveViewFor = [this](const std::optional<pointer::MatchMoveSource>& source) {
    return source ? matchMoveSourceView(*source) : nullptr;
  };
  auto newM = matchMoveViewFor(s ? s->contentMatchMoveSource() : std::nullopt);
  auto oldM = matchMoveViewFor(previousContentMatchMoveSource_);
  auto newO = viewFor(k, true), oldO = viewFor(previousPointerPortalSourceCollection_, true);
  // The overlay changes hands at once even in an animated update; only the pointer's own portal is
  // faded, further down.
  if (newO != oldO) {
    kelvo::ui::PerformWithoutAnimation([&] {
      if (oldO) oldO->contentPortalView()->setAlpha(0);
      if (newO) newO->contentPortalView()->setAlpha(1);
    });
  }
  // The old views above were looked up through these two fields, so they may be overwritten only
  // after those lookups.
  previousPointerPortalSourceCollection_ = k;
  previousContentMatchMoveSource_ = s ? s->contentMatchMoveSource() : std::nullopt;

  Point m = s ? s->modelPointerReferencePosition() : Point{};
  // The result is ignored here and in the checks up to the effected position: these calls only
  // leave a trail in the log that shows at which step a bad number came in.
  CheckPoint("pointerStateModelReferencePosition", s, m);
  Point p = m;  // the window's and the root view's coordinates coincide
  CheckPoint("relativeModelPosition", s, p);

  // Defaults for a state without pointer slip: a slip of 1 on both axes lets the pointer stand at
  // the cursor, and it also sends both ramps to 0 later on.
  Point c{0, 0}, slip{1, 1}, e = p;
  if (s && s->pointerSlipValue()) {
    const Rect& b = s->contentBounds();
    const std::pair<double, const char*> numbers[] = {{b.origin.x, "Got NaN from: %@.origin.x \n%@"},
                                                      {b.origin.y, "Got NaN from: %@.origin.y \n%@"},
                                                      {b.size.width, "Got NaN from: %@.size.width \n%@"},
                                                      {b.size.height, "Got NaN from: %@.size.height \n%@"}};
    // Only NaN is tested here; an infinite side or origin shows up in the check of the mapped
    // center below.
    for (const auto& [value, format] : numbers) {
      if (std::isnan(value)) {
        ReportInternalInconsistency(kelvo::format(format, std::string("pointerStateContentBounds"), s->description()));
      }
    }
    // The center is mapped into the window because the cursor p is already there, and the slip
    // formula needs both in one space.
    c = l.apply(Point{b.midX(), b.midY()});
    CheckPoint("contentBoundsCenterInLocalWindowCoordinates", s, c);
    slip = *s->pointerSlipValue();
    CheckPoint("pointerSlipValue", s, slip);
    // The slip is given along the client's axes but used along the window's. At a quarter turn
    // {0.2, 1} becomes {1, 0.2}, so the axis that holds the pointer back stays the same one as
    // seen by the client.
    if (q) slip = Swap(slip);
    CheckPoint("pointerSlipValue post transform", s, slip);
    e = positionForTargetWithCenter(c, p, slip);
  }
  if (!CheckPoint("relativeEffectedPosition", s, e)) {
    // Nothing can be shown for this state, but every caller waiting on one
    // of its transitions hears that it ended without finishing.
    if (handlers) handlers->performAllHandlersWithFinished(false, false);
    return;
  }
  double scale = kelvo::ui::Screen::main().scale;
  // Rounded to whole device pixels: at scale 2, 10.3 becomes round(20.6) / 2 = 10.5. Only the
  // shape's position uses r; the sampling source and the highlight follow the unrounded cursor p.
  Point r{std::round(e.x * scale) / scale, std::round(e.y * scale) / scale};
  bool animated = (options & kKelbPointerRenderingOptionAnimated) != 0;

  // How far the hovered content leans toward the cursor. With the center at 100, the cursor at 110
  // and a content slip of 0.1, the target is 101 and the offset 1. The offset is found in window
  // axes and then turned back by rz, because it becomes part of a transform in the content's own
  // axes.
  Point d{0, 0};
  if (s && s->contentSlipValue()) {
    Point cs = q ? Swap(*s->contentSlipValue()) : *s->contentSlipValue();
    Point pc = positionForTargetWithCenter(c, p, cs);
    d = kelvo::ui::Transform3D::rotationZ(rz).inverted().apply(Point{pc.x - c.x, pc.y - c.y});
  }

  std::optional<pointer::PointerShape> shape = s ? s->pointerShape() : std::nullopt;
  // The range test relies on the circle, rounded rectangle and custom path types being ordered
  // with the circle first and the path last; a type outside it goes on unmapped.
  if (shape && shape->shapeType >= pointer::kPointerShapeTypeCircle &&
      shape->shapeType <= pointer::kPointerShapeTypeCustomPath) {
    // A zero or non-finite scale cannot be removed: the shape stays unmapped.
    bool scalable = std::isfinite(sx) && std::isfinite(sy) && sx != 0 && sy != 0;
    if (scalable) {
      Point o = l.apply(Point{0, 0});
      // A pointer lying under the content scales with it. Any other pointer has the client's scale
      // cancelled first and keeps its size: at a client scale of 0.5 a width of 20 becomes 40 and
      // then 20 again, where the underlying kind ends at 10.
      Transform3D a = s->isPointerUnderlayingContent() ? l : Transform3D::scale(1 / sx, 1 / sy).concat(l);
      // Subtracting the mapped origin leaves only scale and rotation in the outline. Its place
      // comes from the position properties, and a translation left in would be counted twice.
      // Scaling keeps the origin fixed, so o is right for both forms of a.
      Transform3D mapped = a.concat(Transform3D::translation(-o.x, -o.y));
      if (shape->shapeType == pointer::kPointerShapeTypeCircle) {
        shape = pointer::PointerShape::circle(mapped.apply(shape->bounds));
      } else if (shape->shapeType == pointer::kPointerShapeTypeRoundedRect) {
        shape = pointer::PointerShape::roundedRect(mapped.apply(shape->bounds), shape->cornerRadius, shape->cornerCurve);
      } else if (shape->path) {
        kelvo::ui::BezierPath path = shape->path->applying(mapped);
        // The fill rule is read from the old shape, so this has to come before the assignment that
        // replaces it.
        path.setUsesEvenOddFillRule(shape->usesEvenOddFillRule());
        shape = pointer::PointerShape::customPath(path, shape->cornerRadius);
      }
    }
  }

  // Must precede positionGroup, which reads the ramps to choose the spring for each axis.
  updateRampingPropertiesForPointerSlip(slip, animated);
  // The position group has no handler: its sub-completions are only handed to the animations, and
  // no caller is told when they end.
  auto position = GroupCompletion::make(nullptr);
  positionGroup(shape, p, r, options, animated, position);
  position->seal();

  // Auto-hidden is 1, pressed is 2 and anything else 0. Hidden is tested first, so a state that is
  // both hidden and pressed counts as hidden.
  int64_t visibility = s && s->isPointerAutoHidden() ? 1 : s && s->isPressed() ? 2 : 0;
  // visibilityGroup needs both ends of the change to pick its springs, so the old value is kept
  // before the field is overwritten.
  int64_t oldVisibility = visibilityState_;
  visibilityState_ = visibility;

  // Ties one transition to one handler, which the member pointer selects. The sub-completions are
  // taken inside perform and the group is sealed afterwards. The callback holds its own copy of
  // the handlers reference, since an animation may end after this method has returned.
  auto run = [&handlers](const TransitionCompletion& (KelbPointerStateUpdateHandlerCollection::*handler)() const,
                         const std::function<void(const std::shared_ptr<GroupCompletion>&)>& perform) {
    auto group = GroupCompletion::make([handlers, handler](bool, bool) {
      if (handlers && ((*handlers).*handler)()) ((*handlers).*handler)()(true, false);
    });
    perform(group);
    group->seal();
  };
  run(&KelbPointerStateUpdateHandlerCollection::portalSourceTransitionCompletion,
      [&](const std::shared_ptr<GroupCompletion>& group) {
        // With the portal unchanged no sub-completion is taken, so the group has no animation to
        // wait for.
        if (newP == oldP) return;
        transitionFromPointerPortalSourceView(oldP, newP, animated, group->subCompletion("portalTransitionAnimations"));
      });
  run(&KelbPointerStateUpdateHandlerCollection::shapeTransitionCompletion,
      [&](const std::shared_ptr<GroupCompletion>& group) {
        if (!shape) return;
        // Both views get the same mapped shape, so the highlight's mask keeps the pointer's
        // outline.
        pointerShapeView_->setPointerShape(*shape, animated, group->subCompletion("pointerShape"));
        // The specular mask exists only with its image.
        if (specularEffectMaskPointerShapeView_) {
          specularEffectMaskPointerShapeView_->setPointerShape(*shape, animated,
                                                               group->subCompletion("specularEffectPointerShape"));
        }
      });
  run(&KelbPointerStateUpdateHandlerCollection::visibilityTransitionCompletion,
      [&](const std::shared_ptr<GroupCompletion>& group) { visibilityGroup(oldVisibility, visibility, animated, group); });
  run(&KelbPointerStateUpdateHandlerCollection::contentMatchMoveSourceTransitionCompletion,
      [&](const std::shared_ptr<GroupCompletion>& group) { contentMatchMoveGroup(newM, oldM, d, animated, group); });
  run(&KelbPointerStateUpdateHandlerCollection::overlayEffectTransitionCompletion,
      [&](const std::shared_ptr<GroupCompletion>& group) { overlayEffectGroup(shape, animated, group); });
}

// The union of the shape's expected bounds and a square of the system pointer's size around the
// same center, so the sampled area does not shrink below the plain pointer. A 10 by 40 shape with
// a size of 20 gives 20 by 40.
Rect KelbPointerRenderingRootViewController::samplingBoundsForPointerShape(const pointer::PointerShape& shape) const {
  Rect e = pointerShapeView_->expectedShapeBoundsForPointerShape(shape);
  double side = settings_->systemPointerSize();
  Rect q = Rect::make(e.midX() - side / 2, e.midY() - side / 2, side, side);
  double x0 = std::min(e.minX(), q.minX()), y0 = std::min(e.minY(), q.minY());
  return Rect::make(x0, y0, std::max(e.maxX(), q.maxX()) - x0, std::max(e.maxY(), q.maxY()) - y0);
}

void KelbPointerRenderingRootViewController::updateRampingPropertiesForPointerSlip(Point slip, bool animated) {
  // The pairs hold the addresses of the members, so replacing a property below changes the
  // controller's own field.
  for (const auto& entry : {std::pair{&rampingXProperty_, slip.x}, std::pair{&rampingYProperty_, slip.y}}) {
    std::shared_ptr<kelvo::ui::FloatAnimatableProperty>* ramp = entry.first;
    double component = entry.second;
    // A ramp is 1 while its axis holds the pointer back and 0 at full slip; the tolerance keeps a
    // slip that misses 1 by rounding from counting as held.
    double target = component < 1 && !kelvo::ui::FloatEqual(component, 1) ? 1 : 0;
    if ((*ramp)->value() == target) continue;
    // Letting go is eased, taking hold is immediate. For the latter the old property is
    // invalidated and a fresh one put in its place, so an exit animation still running on the old
    // one cannot pull the new value down.
    if (animated && target != 1) {
      kelvo::ui::Animate(SpringOf(*settings_->rampingExitAnimationSettings), [&] { (*ramp)->setValue(target); });
    } else {
      (*ramp)->invalidate();
      *ramp = kelvo::ui::FloatAnimatableProperty::make();
      (*ramp)->setValue(target);
    }
  }
}

// Gives each axis its own spring. Text content uses one fixed spring for both axes; otherwise each
// axis is mixed from the given spring and the focused one by its ramp.
KelbPointerRenderingRootViewController::PositionSprings
KelbPointerRenderingRootViewController::relativePositionAnimationParameters(
    const kelvo::settings::SpringAnimationSettings& spring, bool forTextContent) const {
  if (forTextContent) {
    const auto& text = *settings_->textContentPointerPositionAnimationSettings;
    return {text.dampingRatio(), text.response(), text.dampingRatio(), text.response()};
  }
  const auto& focused = *settings_->focusedPointerPositionAnimationSettings;
  auto blend = [&](double k, double& damping, double& response) {
    double d0 = spring.dampingRatio(), r0 = spring.response();
    double d1 = focused.dampingRatio(), r1 = focused.response();
    // Near 0 and near 1 the settings' own values are returned without arithmetic, so a response of
    // 0 reaches the zero test in positionGroup unchanged. In between the mix is linear: responses
    // of 0.017 and 0.14 at k = 0.5 give 0.0785.
    if (kelvo::ui::FloatIsZero(k)) {
      damping = d0, response = r0;
    } else if (kelvo::ui::FloatEqual(k, 1)) {
      damping = d1, response = r1;
    } else {
      damping = d0 + k * (d1 - d0), response = r0 + k * (r1 - r0);
    }
  };
  PositionSprings out{};
  // The presentation value is read because, during an eased exit, the set value is already 0 while
  // the spring should still be passing from focused to free.
  blend(rampingXProperty_->presentationValue(), out.xDamping, out.xResponse);
  blend(rampingYProperty_->presentationValue(), out.yDamping, out.yResponse);
  return out;
}

// Counts the animation as running from this call on, not from its start, and takes it off when the
// returned completion runs. Each result must go to one animation that ends once, or
// positionAnimationCount_ drifts and the direct path for high-frequency updates stops matching
// what is in flight.
kelvo::ui::AnimationCompletion KelbPointerRenderingRootViewController::positionAnimationCountIncrementingCompletionWrapper(
    kelvo::ui::AnimationCompletion completion) {
  ++positionAnimationCount_;
  std::weak_ptr<KelbPointerRenderingRootViewController> weak = weak_from_this();
  return [weak, completion](bool finished, bool retargeted) {
    // The weak reference keeps a pending animation from holding the controller alive; if the
    // controller is gone the count is skipped and the wrapped completion still runs.
    if (auto self = weak.lock()) --self->positionAnimationCount_;
    if (completion) completion(finished, retargeted);
  };
}

// Moves the sampling source and highlight to the cursor, and the shape to its rounded position.
// Horizontal and vertical are separate blocks so that each can run on its own spring.
void KelbPointerRenderingRootViewController::positionGroup(const std::optional<pointer::PointerShape>& shape,
                                                           Point cursor, Point position, uint64_t options,
                                                           bool animated, const std::shared_ptr<GroupCompletion>& group) {
  const KelbPointerState* s = pointerState_.get();
  auto cursorAction = [&] {
    if (shape) {
      Rect sampling = samplingBoundsForPointerShape(*shape);
      pointerBackgroundSamplingSourceView_->layer()->setBounds(sampling);
    }
    if (specularImageView_) specularImageView_->layer()->setPosition(cursor);
  };
  auto horizontal = [&] { pointerShapePositionXProperty_->setValue(position.x); };
  auto vertical = [&] { pointerShapePositionYProperty_->setValue(position.y); };
  uint64_t luminance = s ? s->pointerMaterialLuminance() : 0;
  auto material = [&] { pointerShapeView_->setMaterialStyle(luminance); };
  if (!animated) {
    kelvo::ui::PerformWithoutAnimation([&] {
      cursorAction();
      horizontal();
      vertical();
      material();
    });
    return;
  }
  bool highFrequency = (options & kKelbPointerRenderingOptionHighFrequency) != 0;
  const auto& spring = highFrequency ? *settings_->systemPointerPositionHighQualityFrequencyAnimationSettings
                                     : *settings_->systemPointerPositionAnimationSettings;
  // A high-frequency update is placed directly only while no position animation is in flight;
  // otherwise it joins the animated path, so a running movement is not cut off by a jump.
  if (highFrequency && positionAnimationCount_ == 0) {
    kelvo::ui::PerformWithoutAnimation(cursorAction);
  } else {
    kelvo::ui::Animate(SpringOf(spring), cursorAction,
                       positionAnimationCountIncrementingCompletionWrapper(group->subCompletion("modelPositionAnimations")));
  }
  bool text = false;
  // Decides whether the shape is a beam: more than 7.9 times as long as wide, in either direction.
  // A 2 by 20 shape has a ratio of 10 and counts, a 4 by 20 one has 5 and does not. Shapes under
  // the content and shapes with no extent are left out.
  if (shape && !(s && s->isPointerUnderlayingContent()) &&
      !(shape->bounds.size.width == 0 && shape->bounds.size.height == 0)) {
    // A side of zero makes the ratio to it unbounded: a line is a beam.
    double w = shape->bounds.size.width, h = shape->bounds.size.height;
    text = (h == 0 ? w > 0 : w / h > 7.9) || (w == 0 ? h > 0 : h / w > 7.9);
  }
  PositionSprings springs = relativePositionAnimationParameters(spring, text);
  // If the cursor part above was animated in this pass, the wrapper has already raised the count,
  // so the shape is normally animated too and the two do not part ways.
  if (kelvo::ui::FloatIsZero(springs.xResponse) && highFrequency && kelvo::ui::FloatIsZero(springs.yResponse) &&
      positionAnimationCount_ == 0) {
    kelvo::ui::PerformWithoutAnimation([&] {
      horizontal();
      vertical();
    });
  } else {
    kelvo::ui::Animate({springs.xDamping, springs.xResponse}, horizontal,
                       positionAnimationCountIncrementingCompletionWrapper(group->subCompletion("relativePositionXAnimations")));
    kelvo::ui::Animate({springs.yDamping, springs.yResponse}, vertical,
                       positionAnimationCountIncrementingCompletionWrapper(group->subCompletion("relativePositionYAnimations")));
  }
  // The style is animated only when it differs, so an ordinary move does not start a material
  // transition.
  if (pointerShapeView_->materialStyle() != luminance) {
    kelvo::ui::Animate(SpringOf(*settings_->materialTransitionAnimationSettings), material,
                       group->subCompletion("pointerMaterialTransitionAnimations"));
  }
}

// Fades one portal out and the other in. Either view may be null, but completion must be callable,
// since both paths invoke it unchecked.
void KelbPointerRenderingRootViewController::transitionFromPointerPortalSourceView(
    const std::shared_ptr<KelbPointerPortalSourceView>& from, const std::shared_ptr<KelbPointerPortalSourceView>& to,
    bool animated, kelvo::ui::AnimationCompletion completion) {
  auto f = from ? from->contentPortalView() : nullptr;
  auto n = to ? to->contentPortalView() : nullptr;
  auto swap = [f, n] {
    if (f) f->setAlpha(0);
    if (n) n->setAlpha(1);
  };
  if (!animated) {
    kelvo::ui::PerformWithoutAnimation(swap);
    // The caller took a sub-completion before the call, so the path without animation has to
    // finish it itself.
    completion(true, false);
    return;
  }
  constexpr const char* kGenerationKey = "_KelbPointerLayerKeyOpacityPairGenerationID";
  constexpr const char* kAmountKey = "filters.opacityPair.inputAmount";
  kelvo::ui::LayerRef fl = f ? f->layer() : nullptr;
  // The incoming portal may still be fading: the outgoing one's filter
  // starts where it stands and moves as fast, so the two fades stay paired.
  kelvo::ui::AnimValue velocity = n ? n->layer()->animationVelocity("opacity") : kelvo::ui::AnimValue{};
  // A filter left by an interrupted fade of the same view is reused, so a layer does not collect
  // two of them.
  if (fl && !fl->filterNamed("opacityPair")) {
    auto filters = fl->filters();
    filters.push_back(kelvo::ui::Filter{"opacityPair", "opacityPair", 0, true, kelvo::ui::IdentityColorMatrix(), 0});
    fl->setFilters(std::move(filters));
  }
  // The incoming view may have been the outgoing one of a fade not yet over; its filter belongs to
  // that role and is taken off. The test before it ensures that the search finds an element to
  // erase.
  if (n && n->layer()->filterNamed("opacityPair")) {
    auto filters = n->layer()->filters();
    filters.erase(std::find_if(filters.begin(), filters.end(),
                               [](const kelvo::ui::Filter& x) { return x.name == "opacityPair"; }));
    n->layer()->setFilters(std::move(filters));
  }
  // Marks the outgoing layer as belonging to this fade. If A fades out, returns and fades out
  // again before the first completion runs, that completion finds a different mark and leaves the
  // newer fade's filter alone.
  std::string generation = kelvo::formatUuid(MakeUniqueIdentifier());
  if (fl) {
    kelvo::ui::PerformWithoutAnimation([&] {
      fl->setUserValue(kGenerationKey, generation);
      fl->setValue(kAmountKey, {n ? n->layer()->presentationOpacity() : 0.0});
    });
    if (!velocity.empty()) fl->setAnimationVelocity(kAmountKey, velocity);
  }
  kelvo::ui::Animate(
      SpringOf(*settings_->zTransitionOpacityAnimationSettings),
      [&] {
        // The swap comes first, so the amount read on the next line is the incoming view's final
        // alpha: 1, or 0 without such a view.
        swap();
        if (fl) fl->setValue(kAmountKey, {n ? n->alpha() : 0.0});
      },
      [fl, generation, completion](bool finished, bool retargeted) {
        if (fl && fl->userValue(kGenerationKey) == generation) {
          auto filters = fl->filters();
          std::erase_if(filters, [](const kelvo::ui::Filter& x) { return x.name == "opacityPair"; });
          fl->setFilters(std::move(filters));
          fl->setUserValue(kGenerationKey, "");
        }
        completion(finished, retargeted);
      });
}

// Offsets the hovered content by d and, while pressed, scales it. The translation is applied
// before the scale, so the offset is scaled as well: 10 at a scale of 0.9 shows as 9.
void KelbPointerRenderingRootViewController::contentMatchMoveGroup(const std::shared_ptr<kelvo::ui::View>& newM,
                                                                   const std::shared_ptr<kelvo::ui::View>& oldM,
                                                                   Point d, bool animated,
                                                                   const std::shared_ptr<GroupCompletion>& group) {
  const KelbPointerState* s = pointerState_.get();
  double scale = s && s->isPressed() ? s->contentHoverInverseScale() : 1;
  Transform3D x = Transform3D::translation(d.x, d.y).concat(Transform3D::scale(scale, scale, 1));
  // Done before the early return and outside any animation, so the view is in the hierarchy by the
  // time its transform is set.
  if (newM && newM != oldM && !newM->superview()) view_->addSubview(newM);
  if (x == previousContentTransform_ && newM == oldM) return;
  previousContentTransform_ = x;
  auto apply = [&] {
    if (oldM && newM != oldM) oldM->setTransform(Transform3D::identity());
    if (newM) newM->setTransform(x);
  };
  if (!animated) {
    kelvo::ui::PerformWithoutAnimation(apply);
    return;
  }
  auto sub = group->subCompletion("contentMatchMoveAnimations");
  std::shared_ptr<kelvo::ui::View> outgoing = newM != oldM ? oldM : nullptr;
  kelvo::ui::Animate(SpringOf(*settings_->focusedContentPositionAnimationSettings), apply,
                     [outgoing, sub](bool finished, bool retargeted) {
                       // The outgoing view leaves the hierarchy only once its return to identity
                       // has ended; an end caused by retargeting leaves it in place.
                       if (!retargeted && outgoing) outgoing->removeFromSuperview();
                       sub(finished, retargeted);
                     });
}

void KelbPointerRenderingRootViewController::overlayEffectGroup(const std::optional<pointer::PointerShape>& shape,
                                                                bool animated,
                                                                const std::shared_ptr<GroupCompletion>& group) {
  int64_t style = pointerState_ ? pointerState_->overlayEffectStyle() : 0;
  if (style == overlayEffectStyle_) return;
  overlayEffectStyle_ = style;
  // These values hide the highlight at its normal size; they hold for styles other than 1 and 2,
  // and when there is no shape.
  double alpha = 0, scale = 1;
  if ((style == 1 || style == 2) && shape) {
    Rect expected = pointerShapeView_->expectedShapeBoundsForPointerShape(*shape);
    double longest = std::max(0.0, std::max(expected.size.width, expected.size.height));
    double m = style == 1 ? settings_->specularStandardLongestSideBaseMultiplier()
                          : settings_->specularProminentLongestSideBaseMultiplier();
    double k = style == 1 ? settings_->specularStandardOpacityMultiplier()
                          : settings_->specularProminentOpacityMultiplier();
    // The factor grows with the longest side and stops at 1, so alpha cannot exceed k nor the
    // scale 2. A side of 100 with m = 0.005 gives 0.5; with k = 0.1 that makes alpha 0.05 and the
    // scale 1.5.
    double f = std::clamp(longest * m, 0.0, 1.0);
    alpha = k * f;
    scale = 1 + f;
  }
  if (!specularImageView_) return;
  auto action = [&] {
    specularImageView_->setAlpha(alpha);
    specularImageView_->setTransform(Transform3D::scale(scale, scale));
  };
  if (!animated) {
    kelvo::ui::PerformWithoutAnimation(action);
    return;
  }
  kelvo::ui::Animate(SpringOf(*settings_->specularOpacityAnimationSettings), action,
                     group->subCompletion("specularAnimations"));
}

// Carries the pointer from visibility o to v through blur, intensity and scale. Blur and scale go
// to both shape views, intensity only to the pointer's own.
void KelbPointerRenderingRootViewController::visibilityGroup(int64_t o, int64_t v, bool animated,
                                                             const std::shared_ptr<GroupCompletion>& group) {
  const KelbPointerState* s = pointerState_.get();
  double blur = v == 1 ? settings_->visibleToHiddenPointerBlurRadius() : 0;
  double intensity = s ? s->pointerVisualIntensity() : 0;
  if (v == 1) intensity = 0;
  // Pressing strengthens a visible pointer, 0.5 becoming 0.65, while one with intensity 0 stays
  // invisible.
  if (v == 2 && intensity > 0) intensity += 0.15;
  std::vector<KelbPointerShapeView*> views{pointerShapeView_.get()};
  if (specularEffectMaskPointerShapeView_) views.push_back(specularEffectMaskPointerShapeView_.get());
  // Nothing to do only when both shape views already show this blur: the
  // mask's blur shapes the highlight as the pointer's shapes the pointer.
  const bool blurShown = std::all_of(views.begin(), views.end(), [blur](KelbPointerShapeView* view) {
    return kelvo::ui::FloatEqual(view->blurRadius(), blur);
  });
  if (v == o && blurShown && kelvo::ui::FloatEqual(pointerShapeView_->intensity(), intensity)) return;
  double g = 1;
  if (v == 1) {
    g = settings_->visibleToHiddenPointerScale();
  } else if (v == 2) {
    double factor = settings_->underlayingPointerPressedScaleFactor();
    double inverse = s ? s->contentHoverInverseScale() : 0;
    // An inverse scale of 0 is taken as not given, since multiplying by it would shrink the
    // pointer to nothing. A factor of 0.9 with an inverse of 0.95 gives 0.855.
    g = s && s->isPointerUnderlayingContent() ? (inverse == 0 ? factor : factor * inverse)
                                              : settings_->systemPointerPressedScale();
  }
  auto blurAction = [&] {
    for (auto* view : views) view->setBlurRadius(blur);
    pointerShapeView_->setIntensity(intensity);
  };
  auto scaleAction = [&] {
    for (auto* view : views) view->setTransform(Transform3D::scale(g, g));
  };
  if (!animated) {
    kelvo::ui::PerformWithoutAnimation([&] {
      blurAction();
      scaleAction();
    });
    return;
  }
  // Both flags describe a change of state. Moves between normal and pressed set neither and use
  // the intensity and pressed springs.
  bool hiding = v == 1 && o != 1, showing = o == 1 && v != 1;
  const auto& blurSpring = hiding    ? *settings_->visibleToHiddenAnimationSettings
                           : showing ? *settings_->hiddenToVisibleAnimationSettings
                                     : *settings_->visibleIntensityAnimationSettings;
  const auto& scaleSpring = hiding    ? *settings_->visibleToHiddenScaleAnimationSettings
                            : showing ? *settings_->hiddenToVisibleScaleAnimationSettings
                                      : *settings_->pressedScaleAnimationSettings;
  // Only a pointer that has fully vanished is put at the entrance's starting blur and scale. One
  // caught halfway through hiding goes on from where it stands, without a visible jump.
  if (showing && pointerShapeView_->presentationIntensity() == 0) {
    kelvo::ui::PerformWithoutAnimation([&] {
      for (auto* view : views) {
        view->setBlurRadius(settings_->hiddenToVisiblePointerBlurRadius());
        view->setTransform(Transform3D::scale(settings_->hiddenToVisiblePointerScale(),
                                              settings_->hiddenToVisiblePointerScale()));
      }
    });
  }
  kelvo::ui::Animate(SpringOf(blurSpring), blurAction, group->subCompletion("visibilityAnimations"));
  kelvo::ui::Animate(SpringOf(scaleSpring), scaleAction, group->subCompletion("visibilityScaleAnimations"));
}

}  // namespace nimreld
