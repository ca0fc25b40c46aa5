/*
 * Checks the view layer through the state it leaves behind: frames after a resize, label sizes,
 * font sizes, tap counts, and controller and application state. The text-size setting and the
 * launched application are shared by the whole process, so the fixture resets the runtime before
 * each test. Expected sizes are exact numbers worked out from the layout rules.
 */
#include "kelvo/messaging/view.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/Runtime.h"
#include "kelvo/messaging/application.h"

namespace {

using namespace kelvo::messaging;

class KelvoMessagingView : public ::testing::Test {
 protected:
  void SetUp() override { kelvo::ResetRuntime(); }
};

// Counts view loads, so a test can tell a cached view from one loaded again.
class Plain : public ViewController {
 public:
  std::string className() const override { return "Plain"; }
  int loads = 0;

 protected:
  void viewDidLoad() override { ++loads; }
};

TEST_F(KelvoMessagingView, FlexibleSubviewsFollowTheirSuperviewsSize) {
  View parent;
  parent.setFrame(Rect::make(0, 0, 100, 50));
  auto both = std::make_shared<View>();
  both->autoresizingMask = autoresizing::kFlexibleWidth | autoresizing::kFlexibleHeight;
  // The frame is set before the view joins its parent, so the later resize starts from 80 by 30.
  both->setFrame(Rect::make(10, 10, 80, 30));
  auto fixed = std::make_shared<View>();
  fixed->setFrame(Rect::make(0, 0, 5, 5));
  parent.addSubview(both);
  parent.addSubview(fixed);
  parent.setFrame(Rect::make(0, 0, 300, 190));
  // The parent grows by 200 and 140, so the size goes from 80 by 30 to 280 by 170 while the origin
  // stays put.
  EXPECT_EQ(both->frame(), Rect::make(10, 10, 280, 170));
  EXPECT_EQ(fixed->frame(), Rect::make(0, 0, 5, 5));
  EXPECT_EQ(both->superview(), &parent);
}

TEST_F(KelvoMessagingView, LabelsSizeToTheirTextDeterministically) {
  struct Case { std::string text; double pointSize; Size size; };
  // Wallet at 12 points is 6 characters of 6, so 36 wide, and 14.4 rounds up to 15 high. Empty
  // text still takes one line. With two lines the longer one sets the width: 4 characters of 5
  // make 20, and two lines of 12 make 24. The last text is 3 characters in 5 bytes, giving 18.
  const Case cases[] = {
      {"Wallet", 12, {36, 15}},
      {"", 12, {0, 15}},
      {"ab\nabcd", 10, {20, 24}},
      {"\xC3\xA9t\xC3\xA9", 12, {18, 15}},  // characters, not bytes
  };
  for (const auto& c : cases) {
    Label label;
    label.text = c.text;
    label.font.pointSize = c.pointSize;
    label.sizeToFit();
    EXPECT_EQ(label.frame().size, c.size) << c.text;
  }
}

TEST_F(KelvoMessagingView, PreferredFontsFollowTheTextSizeSetting) {
  EXPECT_EQ(Font::preferredFontForTextStyle(TextStyle::Caption1).pointSize, 12);
  Font::setContentSizeScale(1.5);
  // The default of 12 times 1.5 gives 18; the reset below brings the factor back to 1.
  EXPECT_EQ(Font::preferredFontForTextStyle(TextStyle::Caption1).pointSize, 18);
  kelvo::ResetRuntime();
  EXPECT_EQ(Font::preferredFontForTextStyle(TextStyle::Caption1).pointSize, 12);
}

TEST_F(KelvoMessagingView, TapsReachTheDeepestRecogniserUnderThePoint) {
  View root;
  root.setFrame(Rect::make(0, 0, 100, 100));
  int rootTaps = 0;
  int childTaps = 0;
  root.addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&] { ++rootTaps; }));
  auto child = std::make_shared<View>();
  child->setFrame(Rect::make(50, 50, 20, 20));
  child->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&] { ++childTaps; }));
  root.addSubview(child);
  // The child covers 50 to 70 on both axes, so this point is inside it and the root's recogniser
  // must stay silent. The next point misses the child and falls to the root; the third lies
  // outside the root, so nothing fires.
  EXPECT_TRUE(root.tapAt({55, 55}));
  EXPECT_TRUE(root.tapAt({10, 10}));
  EXPECT_FALSE(root.tapAt({150, 10}));
  EXPECT_EQ(childTaps, 1);
  EXPECT_EQ(rootTaps, 1);
}

TEST_F(KelvoMessagingView, ControllersLoadOnceAndPresentModally) {
  auto presenter = std::make_shared<Plain>();
  auto presented = std::make_shared<Plain>();
  EXPECT_FALSE(presenter->isViewLoaded());
  presenter->view();
  // The second call must return the loaded view without running viewDidLoad again.
  presenter->view();
  EXPECT_EQ(presenter->loads, 1);
  bool done = false;
  presenter->presentViewController(presented, true, [&] { done = true; });
  // Completion has already run when presenting returns, so no queue needs draining.
  EXPECT_TRUE(done);
  EXPECT_EQ(presenter->presentedViewController(), presented.get());
  EXPECT_TRUE(presenter->lastPresentationAnimated());
  presenter->dismissViewControllerAnimated(false, nullptr);
  EXPECT_EQ(presenter->presentedViewController(), nullptr);
  // Dismissing records its animated flag too, replacing the true left by the presentation.
  EXPECT_FALSE(presenter->lastPresentationAnimated());
  presenter->dismissViewControllerAnimated(true, nullptr);  // nothing to dismiss
}

TEST_F(KelvoMessagingView, TheApplicationMainLaunchesOnlyKnownClassesThatAgree) {
  // Overrides just the second launch hook; the first keeps its default of true, so a refusal comes
  // from "did finish launching".
  struct Delegate : ApplicationDelegate {
    bool agrees = true;
    bool applicationDidFinishLaunchingWithOptions(Application&, const LaunchOptions&) override { return agrees; }
  };
  registerApplicationClass("App", [] { return std::make_unique<Application>(); });
  registerApplicationDelegateClass("Agrees", [] { return std::make_shared<Delegate>(); });
  registerApplicationDelegateClass("Refuses", [] {
    auto delegate = std::make_shared<Delegate>();
    delegate->agrees = false;
    return delegate;
  });
  EXPECT_EQ(applicationMain(0, nullptr, "Nope", "Agrees"), 1);
  EXPECT_EQ(applicationMain(0, nullptr, "App", "Nope"), 1);
  EXPECT_EQ(applicationMain(0, nullptr, "App", "Refuses"), 1);
  // Checked before the successful launch: neither an unknown class nor a refusal may leave an
  // application behind.
  EXPECT_EQ(Application::shared(), nullptr);
  EXPECT_EQ(applicationMain(0, nullptr, "App", "Agrees"), 0);
  ASSERT_NE(Application::shared(), nullptr);
  EXPECT_NE(Application::shared()->delegate(), nullptr);
  EXPECT_EQ(Application::shared()->statusBarHeight(), 20);
}

}  // namespace
