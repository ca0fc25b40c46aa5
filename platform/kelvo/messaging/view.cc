/*
 * Implements a small view tree with frames, taps, on-demand layout, label sizing and view
 * controller presentation. Size changes and added subviews mark a view as needing layout, and
 * layoutIfNeeded later does that work from the top of the tree down. Parents own their children
 * through shared pointers, while children point back with plain pointers. Text scale and layout
 * direction are shared by the whole process and return to their defaults when the runtime resets.
 */
#include "kelvo/messaging/view.h"

#include "kelvo/foundation/Runtime.h"

#include <algorithm>
#include <cmath>

namespace kelvo::messaging {

namespace {

double& contentSizeScale() {
  static double scale = 1;
  return scale;
}

LayoutDirection& layoutDirection() {
  static LayoutDirection direction = LayoutDirection::LeftToRight;
  return direction;
}

// A new test starts with the default text size and a left-to-right language.
const bool kResetsWithRuntime = (OnRuntimeReset([] {
                                   contentSizeScale() = 1;
                                   layoutDirection() = LayoutDirection::LeftToRight;
                                 }),
                                 true);

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so the two bytes C3 A9 count
// as one character.
size_t codePoints(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                           [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// The scale is read when the font is made, so a font obtained earlier keeps its size. At scale
// 1.5, Caption1 gives 18 and other styles 25.5.
Font Font::preferredFontForTextStyle(TextStyle style) {
  const double base = style == TextStyle::Caption1 ? 12 : 17;
  return {style, base * contentSizeScale()};
}

void Font::setContentSizeScale(double scale) { contentSizeScale() = scale; }

LayoutDirection View::userInterfaceLayoutDirection() { return layoutDirection(); }

void View::setUserInterfaceLayoutDirection(LayoutDirection direction) { layoutDirection() = direction; }

void View::setFrame(const Rect& frame) {
  const double dw = frame.size.width - frame_.size.width;
  const double dh = frame.size.height - frame_.size.height;
  frame_ = frame;
  // Subview frames are relative to this view, so a pure move leaves them valid.
  if (dw == 0 && dh == 0) return;
  for (auto& subview : subviews_) {
    Rect sub = subview->frame();
    // A flexible subview takes the whole change: when the parent grows from 100 to 130, a width of
    // 80 becomes 110.
    if (subview->autoresizingMask & autoresizing::kFlexibleWidth) sub.size.width += dw;
    if (subview->autoresizingMask & autoresizing::kFlexibleHeight) sub.size.height += dh;
    subview->setFrame(sub);
  }
  setNeedsLayout();
}

void View::addSubview(std::shared_ptr<View> view) {
  view->superview_ = this;
  subviews_.push_back(std::move(view));
  setNeedsLayout();
}

void View::addGestureRecognizer(std::shared_ptr<TapGestureRecognizer> recognizer) {
  recognizers_.push_back(std::move(recognizer));
}

bool View::tapAt(Point point) {
  // Later subviews are asked first, so the last one added wins where they overlap. A tap at (50,
  // 40) reaches a subview with origin (30, 10) as (20, 30).
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    const Rect sub = (*it)->frame();
    if (sub.contains(point) && (*it)->tapAt({point.x - sub.origin.x, point.y - sub.origin.y})) return true;
  }
  // Without recognizers the tap is not consumed, and the caller goes on to the next sibling or to
  // itself.
  if (recognizers_.empty() || !bounds().contains(point)) return false;
  for (auto& recognizer : recognizers_) recognizer->recognize();
  return true;
}

void View::layoutIfNeeded() {
  if (needsLayout_) {
    // Cleared before the call, so a layout request made inside layoutSubviews is not wiped out.
    needsLayout_ = false;
    layoutSubviews();
  }
  for (auto& subview : subviews_) subview->layoutIfNeeded();
}

void Label::sizeToFit() {
  const size_t lines = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  size_t widest = 0;
  size_t start = 0;
  // The <= gives empty text one pass. At point size 17, "ab\ncde" has two lines and a widest of 3,
  // giving 25.5 by 42.
  while (start <= text.size()) {
    size_t end = std::min(text.find('\n', start), text.size());
    widest = std::max(widest, codePoints(text.substr(start, end - start)));
    start = end + 1;
  }
  Rect frame = this->frame();
  frame.size = {static_cast<double>(widest) * font.pointSize / 2,
                static_cast<double>(lines) * std::ceil(font.pointSize * 1.2)};
  setFrame(frame);
}

ImageView::ImageView(std::optional<Image> image) : image(std::move(image)) {
  // Plain `image` would name the constructor parameter, which has already been moved from.
  if (this->image) setFrame({{0, 0}, this->image->size()});
}

std::shared_ptr<View> ViewController::view() {
  // Loading waits for the first request; viewDidLoad runs only after loadView has returned.
  if (!view_) {
    loadView();
    viewDidLoad();
  }
  return view_;
}

void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
}

void ViewController::presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                                           std::function<void()> completion) {
  controller->presenter_ = this;
  presented_ = std::move(controller);
  lastAnimated_ = animated;
  presented_->viewWillAppear();
  if (completion) completion();
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  // A presented controller asks its presenter, as the toolkit does.
  ViewController* owner = presented_ ? this : presenter_;
  if (owner && owner->presented_) {
    // The local reference keeps the controller alive through viewDidDisappear, after its presenter
    // has let go of it.
    std::shared_ptr<ViewController> dismissed = std::move(owner->presented_);
    dismissed->presenter_ = nullptr;
    owner->lastAnimated_ = animated;
    dismissed->viewDidDisappear();
  }
  if (completion) completion();
}

}  // namespace kelvo::messaging
