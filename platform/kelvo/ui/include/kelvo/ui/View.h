// A view: an object that owns one layer and its place in a view tree. The
// view's alpha, transform and frame are its layer's opacity, transform and
// frame.
#pragma once

#include <memory>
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

// A view whose layer shows the live content of another view's layer.
class PortalView : public View {
 public:
  const std::weak_ptr<View>& sourceView() const { return sourceView_; }
  void setSourceView(std::weak_ptr<View> view) { sourceView_ = std::move(view); }
  bool matchesAlpha = true, matchesTransform = true, matchesPosition = true, hidesSourceView = true;

 private:
  std::weak_ptr<View> sourceView_;
};

}  // namespace kelvo::ui
