#pragma once

// The small view layer that extensions draw with: views with frames and
// autoresizing, labels that size to fit deterministically, symbol images,
// tap recognisers and view controllers. Nothing is rendered; tests read the
// geometry and the properties back.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/messaging/geometry.h"

namespace kelvo::messaging {

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static Color black() { return {0, 0, 0, 1}; }
  // The text colour of ordinary labels.
  static Color label() { return black(); }
  bool operator==(const Color&) const = default;
};

enum class TextStyle { Body, Caption1 };

struct Font {
  TextStyle textStyle = TextStyle::Body;
  double pointSize = 17;

  // The font the user's text-size setting gives for a text style.
  static Font preferredFontForTextStyle(TextStyle style);
  // The user's text-size setting as a factor on the default sizes (1 = default).
  static void setContentSizeScale(double scale);
  bool operator==(const Font&) const = default;
};

enum class SymbolWeight { Regular, Bold };
enum class SymbolScale { Small, Medium, Large };

struct SymbolConfiguration {
  double pointSize = 17;
  SymbolWeight weight = SymbolWeight::Regular;
  SymbolScale scale = SymbolScale::Medium;
  bool operator==(const SymbolConfiguration&) const = default;
};

// A system symbol drawn with a configuration; its size follows the point size.
struct Image {
  std::string systemName;
  SymbolConfiguration configuration;

  Size size() const { return {configuration.pointSize, configuration.pointSize}; }
  bool operator==(const Image&) const = default;
};

enum class LayoutDirection { LeftToRight, RightToLeft };
enum class TextAlignment { Left, Center, Right };
enum class BaselineAdjustment { AlignBaselines, AlignCenters, None };

namespace autoresizing {
inline constexpr unsigned kFlexibleWidth = 1u << 1;
inline constexpr unsigned kFlexibleHeight = 1u << 4;
}  // namespace autoresizing

class TapGestureRecognizer;

class View : public std::enable_shared_from_this<View> {
 public:
  virtual ~View() = default;

  // The direction of the user's language, for the whole process.
  static LayoutDirection userInterfaceLayoutDirection();
  static void setUserInterfaceLayoutDirection(LayoutDirection direction);

  Rect frame() const { return frame_; }
  Rect bounds() const { return {{0, 0}, frame_.size}; }
  // A new size resizes the flexible subviews by the same amounts and asks
  // for a layout.
  void setFrame(const Rect& frame);

  void addSubview(std::shared_ptr<View> view);
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  View* superview() const { return superview_; }

  std::optional<Color> backgroundColor;
  double cornerRadius = 0;
  unsigned autoresizingMask = 0;
  bool preservesSuperviewLayoutMargins = false;

  void addGestureRecognizer(std::shared_ptr<TapGestureRecognizer> recognizer);
  const std::vector<std::shared_ptr<TapGestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

  // The deepest view under `point` (in this view's coordinates) that has a
  // recogniser fires it; answers whether one fired.
  bool tapAt(Point point);

  void setNeedsLayout() { needsLayout_ = true; }
  // Lays this view out when asked to, then its subviews.
  void layoutIfNeeded();

 protected:
  virtual void layoutSubviews() {}

 private:
  Rect frame_;
  std::vector<std::shared_ptr<View>> subviews_;
  View* superview_ = nullptr;
  std::vector<std::shared_ptr<TapGestureRecognizer>> recognizers_;
  bool needsLayout_ = true;
};

class Label : public View {
 public:
  std::string text;
  Font font;
  TextAlignment textAlignment = TextAlignment::Left;
  Color textColor = Color::label();
  int numberOfLines = 1;  // 0 = as many as needed
  double minimumScaleFactor = 0;
  BaselineAdjustment baselineAdjustment = BaselineAdjustment::AlignBaselines;

  // Sizes the label to its text: each character is half the point size wide
  // and each line 1.2 point sizes high, rounded up.
  void sizeToFit();
};

class ImageView : public View {
 public:
  // Takes the image's size, as an image view made for an image does.
  explicit ImageView(std::optional<Image> image);
  std::optional<Image> image;
};

class TapGestureRecognizer {
 public:
  explicit TapGestureRecognizer(std::function<void()> action) : action_(std::move(action)) {}
  void recognize() { if (action_) action_(); }

 private:
  std::function<void()> action_;
};

class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  virtual ~ViewController() = default;

  // The name the object runtime gives the class, for logs.
  virtual std::string className() const = 0;

  // Loads the view on first use and then calls `viewDidLoad`.
  std::shared_ptr<View> view();
  bool isViewLoaded() const { return view_ != nullptr; }

  void addChildViewController(std::shared_ptr<ViewController> child);
  const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
  ViewController* parentViewController() const { return parent_; }
  virtual void didMoveToParentViewController(ViewController* parent) { movedToParent_ = parent; }
  ViewController* movedToParent() const { return movedToParent_; }

  // Modal presentation; nothing animates here, so completions run at once.
  // The presented controller hears `viewWillAppear`, and `viewDidDisappear`
  // once dismissed.
  void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                             std::function<void()> completion);
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion);
  ViewController* presentedViewController() const { return presented_.get(); }
  bool lastPresentationAnimated() const { return lastAnimated_; }

 protected:
  virtual void loadView() { view_ = std::make_shared<View>(); }
  virtual void viewDidLoad() {}
  virtual void viewWillAppear() {}
  virtual void viewDidDisappear() {}
  void setView(std::shared_ptr<View> view) { view_ = std::move(view); }

 private:
  std::shared_ptr<View> view_;
  std::vector<std::shared_ptr<ViewController>> children_;
  ViewController* parent_ = nullptr;
  ViewController* movedToParent_ = nullptr;
  std::shared_ptr<ViewController> presented_;
  ViewController* presenter_ = nullptr;
  bool lastAnimated_ = false;
};

}  // namespace kelvo::messaging
