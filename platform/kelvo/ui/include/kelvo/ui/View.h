// A view: an object that owns one layer and its place in a view tree. The
// view's alpha, transform and frame are its layer's opacity, transform and
// frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kelvo/ui/Layer.h"

namespace kelvo::ui {

class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(Layer::Kind kind = Layer::Kind::Plain) : layer_(Layer::make(kind)) {}
  virtual ~View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  const LayerRef& layer() const { return layer_; }

  double alpha() const { return layer_->opacity(); }
  void setAlpha(double alpha) { layer_->setOpacity(alpha); }
  Transform3D transform() const { return layer_->transform(); }
  void setTransform(const Transform3D& t) { layer_->setTransform(t); }
  Rect frame() const { return layer_->frame(); }
  void setFrame(const Rect& frame) { layer_->setFrame(frame); }
  bool isHidden() const { return layer_->isHidden(); }
  void setHidden(bool hidden) { layer_->setHidden(hidden); }
  void setBackgroundColor(std::optional<Color> c) { layer_->setBackgroundColor(c); }

  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  View* superview() const { return superview_; }
  void addSubview(const std::shared_ptr<View>& view);
  void removeFromSuperview();

 private:
  LayerRef layer_;
  std::vector<std::shared_ptr<View>> subviews_;
  View* superview_ = nullptr;
};

}  // namespace kelvo::ui

namespace kelvo::ui {

// A view showing an image as its layer's contents, framed to the image.
class ImageView : public View {
 public:
  explicit ImageView(std::shared_ptr<const Image> image) {
    if (image) setFrame(Rect::make(0, 0, image->width, image->height));
    layer()->setContents(std::move(image));
  }
};

// A view whose layer shows the live content of another layer: a view of
// this process, or a layer of another context named by its ids
// (`LayerPortal` says what each setting does).
class PortalView : public View {
 public:
  PortalView() { layer()->setPortal(LayerPortal{}); }
  LayerPortal& portal() { return *layer()->portal(); }
  const LayerPortal& portal() const { return *layer()->portal(); }
  std::shared_ptr<View> sourceView() const { return sourceView_.lock(); }
  void setSourceView(const std::shared_ptr<View>& view) {
    sourceView_ = view;
    portal().sourceLayer = view ? view->layer() : nullptr;
  }

 private:
  std::weak_ptr<View> sourceView_;
};

class LumaTrackingBackdropView;

class LumaTrackingBackdropViewDelegate {
 public:
  virtual ~LumaTrackingBackdropViewDelegate() = default;
  virtual void backgroundLumaViewDidTransitionToLevel(LumaTrackingBackdropView& view, int64_t level) = 0;
};

// Samples the luminance behind it and reports transitions between level 1
// (dark) and level 2 (light), with two boundaries for hysteresis: light once
// the luma rises above the upper one, dark once it falls below the lower.
class LumaTrackingBackdropView : public View {
 public:
  // The render server measures what lies behind the view in every frame it
  // draws it.
  LumaTrackingBackdropView(double lower, double upper, std::weak_ptr<LumaTrackingBackdropViewDelegate> delegate)
      : View(Layer::Kind::Backdrop), lower_(lower), upper_(upper), delegate_(std::move(delegate)) {
    layer()->setLumaObserver([this](double luma) { didMeasureLuma(luma); });
  }
  ~LumaTrackingBackdropView() override { layer()->setLumaObserver(nullptr); }

  bool isPaused() const { return paused_; }
  void pause() { paused_ = true; }
  void unpause() { paused_ = false; }
  void unpauseSeededWithLevel(int64_t level) {
    level_ = level;
    paused_ = false;
  }
  int64_t level() const { return level_; }
  // The render server's measurement of what lies behind (0 to 1); reports a
  // transition to the delegate while not paused.
  void didMeasureLuma(double luma);

 private:
  double lower_, upper_;
  std::weak_ptr<LumaTrackingBackdropViewDelegate> delegate_;
  bool paused_ = false;
  int64_t level_ = 0;
};

}  // namespace kelvo::ui
