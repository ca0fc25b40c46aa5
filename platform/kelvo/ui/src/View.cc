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
  std::erase_if(parent->subviews_, [this](const std::shared_ptr<View>& v) { return v.get() == this; });
}

}  // namespace kelvo::ui
