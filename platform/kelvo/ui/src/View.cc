/*
 * Keeps the view tree and the layer tree in step, and turns luma readings into one of two levels.
 */
#include "kelvo/ui/View.h"

#include <algorithm>

namespace kelvo::ui {

void View::addSubview(const std::shared_ptr<View>& view) {
  view->removeFromSuperview();
  subviews_.push_back(view);
  view->superview_ = this;
  layer_->addSublayer(view->layer());
}

void View::removeFromSuperview() {
  if (!superview_) return;
  View* parent = superview_;
  superview_ = nullptr;
  layer_->removeFromSuperlayer();
  // Erasing comes last because the parent's entry may be the final owner of this view.
  std::erase_if(parent->subviews_, [this](const std::shared_ptr<View>& v) { return v.get() == this; });
}

void LumaTrackingBackdropView::didMeasureLuma(double luma) {
  if (paused_) return;
  int64_t level = level_;
  if (luma > upper_) {
    level = 2;
  } else if (luma < lower_) {
    level = 1;
  } else if (level == 0) {
    // At level 0 the midpoint decides: bounds 0.45 and 0.55 give 2 for 0.52.
    level = luma >= (lower_ + upper_) / 2 ? 2 : 1;
  }
  if (level == level_) return;
  level_ = level;
  if (auto delegate = delegate_.lock()) delegate->backgroundLumaViewDidTransitionToLevel(*this, level);
}

}  // namespace kelvo::ui
