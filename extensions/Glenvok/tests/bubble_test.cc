/*
 * Checks the bubble's layout, look and taps without the app's main controller around it. A helper
 * builds the bubble controller from the shared message, sets inset and frame, and forces a layout,
 * so tests can read frames and labels at once. Taps go in through the view and come out at a
 * recording delegate, or are dropped. The layout direction is global, which is one reason the
 * runtime is reset before each test.
 */
#include <gtest/gtest.h>

#include "ZQSubcredentialInvitationMessageBubbleViewController.h"
#include "ZQSubcredentialInvitationTheme.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/wallet/constants.h"
#include "kelvo/wallet/log.h"

namespace {

using namespace glenvok;
using namespace kelvo::messaging;
using kelvo::wallet::InvitationMessage;
using kelvo::wallet::SharingInvitation;

// Keeps the pointers it was given, so a test can tell the very same message object from an equal
// copy.
struct TapRecorder : ZQSubcredentialInvitationMessageBubbleViewControllerDelegate {
  std::vector<std::shared_ptr<InvitationMessage>> taps;
  void subcredentialInvitationMessageBubbleViewControllerDidTapMessage(
      ZQSubcredentialInvitationMessageBubbleViewController&, const std::shared_ptr<InvitationMessage>& message) override {
    taps.push_back(message);
  }
};

class GlenvokBubble : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvo::ResetRuntime();
    // Set after the reset and on the phone invitation, which is where the bubble takes both titles
    // from.
    message->setPhoneInvitation(SharingInvitation{"Issuer Co", "Model X", false});
  }

  std::shared_ptr<ZQSubcredentialInvitationMessageBubbleViewController> show(bool isFromMe, double inset, Size size) {
    auto controller = ZQSubcredentialInvitationMessageBubbleViewController::create(message, delegate, isFromMe);
    // The inset must be in place before the layout below, because the card's position and width
    // depend on it.
    controller->bubbleView->contentInset = {0, inset, 0, inset};
    controller->view()->setFrame({{0, 0}, size});
    controller->view()->layoutIfNeeded();
    return controller;
  }

  std::shared_ptr<InvitationMessage> message = std::make_shared<InvitationMessage>();
  std::shared_ptr<TapRecorder> delegate = std::make_shared<TapRecorder>();
};

TEST_F(GlenvokBubble, CardTitlesAndCaptionsArePlacedByTheBubblesSize) {
  // Caption and subcaption are one 12-point line each, 15 points high.
  struct Case {
    bool isFromMe; double inset; Size size;
    Rect card; double titleWidth; double leftX; double rightX; double captionY;
  };
  // The card leaves 18 points on either side plus the inset once: 300 - 36 - 6 = 258. The inset
  // moves the card's left edge only for a received message, from 18 to 24. Titles sit 10 points
  // inside the card with 20 between them, so (258 - 40) / 2 = 109. In the last row (259 - 40) / 2
  // = 109.5 becomes 110, and the right title starts at 24 + 259 - 10 - 110 = 163.
  const Case cases[] = {
      {true, 6, {300, 190}, Rect::make(18, 18, 258, 114), 109, 28, 157, 146},
      {false, 6, {300, 190}, Rect::make(24, 18, 258, 114), 109, 34, 163, 146},
      {true, 0, {230, 189}, Rect::make(18, 18, 194, 113), 77, 28, 125, 145},
      {false, 6, {301, 236}, Rect::make(24, 18, 259, 160), 110, 34, 163, 192},  // 109.5 rounds away from zero
  };
  for (const auto& c : cases) {
    auto controller = show(c.isFromMe, c.inset, c.size);
    const auto& bubble = *controller->bubbleView;
    SCOPED_TRACE(testing::Message() << "fromMe=" << c.isFromMe << " W=" << c.size.width << " H=" << c.size.height);
    EXPECT_EQ(bubble.frame(), (Rect{{0, 0}, c.size}));
    EXPECT_EQ(bubble.cardView->frame(), c.card);
    EXPECT_EQ(bubble.leftTitleLabel->frame().origin.x, c.leftX);
    EXPECT_EQ(bubble.rightTitleLabel->frame().origin.x, c.rightX);
    EXPECT_EQ(bubble.leftTitleLabel->frame().origin.y, 28);
    EXPECT_EQ(bubble.leftTitleLabel->frame().size.width, c.titleWidth);
    EXPECT_EQ(bubble.rightTitleLabel->frame().size.width, c.titleWidth);
    EXPECT_EQ(bubble.leftTitleLabel->frame().size.height, 15);
    EXPECT_EQ(bubble.captionLabel->frame(), Rect::make(c.card.origin.x, c.captionY, c.card.size.width, 15));
    // The subcaption starts where the caption's single 15-point line ends, with no gap between the
    // two.
    EXPECT_EQ(bubble.subcaptionLabel->frame(), Rect::make(c.card.origin.x, c.captionY + 15, c.card.size.width, 15));
    const Rect art = bubble.cardArtImageView->frame();
    EXPECT_EQ(art.midX(), c.card.midX());
    EXPECT_EQ(art.midY(), c.card.midY());
  }
}

TEST_F(GlenvokBubble, ShowsTheInvitationWithTheThemesLook) {
  auto controller = show(true, 6, {300, 190});
  const auto& bubble = *controller->bubbleView;
  EXPECT_EQ(bubble.leftTitleLabel->text, "Issuer Co");
  EXPECT_EQ(bubble.rightTitleLabel->text, "Model X");
  EXPECT_EQ(bubble.captionLabel->text, "View Key Invitation");
  EXPECT_EQ(bubble.subcaptionLabel->text, "Wallet");
  EXPECT_EQ(bubble.leftTitleLabel->textAlignment, TextAlignment::Left);
  EXPECT_EQ(bubble.rightTitleLabel->textAlignment, TextAlignment::Right);
  EXPECT_EQ(bubble.captionLabel->textAlignment, TextAlignment::Left);
  for (const auto* label : {bubble.leftTitleLabel.get(), bubble.rightTitleLabel.get(), bubble.captionLabel.get(),
                            bubble.subcaptionLabel.get()}) {
    EXPECT_EQ(label->font, ZQSubcredentialInvitationTheme::messageDefaultFont());
    EXPECT_EQ(label->font.textStyle, TextStyle::Caption1);
    EXPECT_EQ(label->numberOfLines, 0);
    EXPECT_EQ(label->minimumScaleFactor, 0.5);
    EXPECT_EQ(label->baselineAdjustment, BaselineAdjustment::AlignCenters);
  }
  // The colours are spelled out in numbers instead of being taken from the theme, so a changed
  // theme value fails here.
  EXPECT_EQ(bubble.leftTitleLabel->textColor, (Color{228 / 255.0, 228 / 255.0, 237 / 255.0, 1}));
  EXPECT_EQ(bubble.captionLabel->textColor, Color::black());
  EXPECT_EQ(bubble.subcaptionLabel->textColor, (Color{142 / 255.0, 142 / 255.0, 147 / 255.0, 1}));
  EXPECT_EQ(bubble.cardView->backgroundColor, (Color{154 / 255.0, 154 / 255.0, 168 / 255.0, 1}));
  EXPECT_EQ(bubble.cardView->cornerRadius, 5);
  EXPECT_EQ(bubble.backgroundColor, (Color{233 / 255.0, 233 / 255.0, 234 / 255.0, 1}));
  EXPECT_TRUE(bubble.preservesSuperviewLayoutMargins);
  EXPECT_EQ(bubble.autoresizingMask, autoresizing::kFlexibleWidth | autoresizing::kFlexibleHeight);
  ASSERT_TRUE(bubble.cardArtImageView->image.has_value());
  EXPECT_EQ(bubble.cardArtImageView->image->systemName, kelvo::wallet::kInvitationImageName);
  EXPECT_EQ(bubble.cardArtImageView->image->configuration,
            (SymbolConfiguration{56, SymbolWeight::Regular, SymbolScale::Medium}));
  // The card, its image and the four labels are all direct children of the bubble, which is why
  // their frames can be compared in one coordinate system.
  EXPECT_EQ(bubble.subviews().size(), 6u);

  const auto lines = kelvo::LogSink::messages(kelvo::wallet::kWalletLogSubsystem, "credential");
  // Exactly two lines, so creating the controller and laying it out set the view up only once.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ZQSubcredentialInvitationMessageBubbleViewController: "
                      "ZQSubcredentialInvitationMessageBubbleViewModel created: <private>");
  EXPECT_EQ(lines[1], "ZQSubcredentialInvitationMessageBubbleView: Setup bubble view");
}

TEST_F(GlenvokBubble, RightToLeftSwapsTheTitlesAndRightAlignsTheCaptions) {
  // Set before the controller is created, so that the titles and alignments are chosen for this
  // direction.
  View::setUserInterfaceLayoutDirection(LayoutDirection::RightToLeft);
  auto controller = show(false, 6, {300, 190});
  const auto& bubble = *controller->bubbleView;
  EXPECT_EQ(bubble.leftTitleLabel->text, "Model X");
  EXPECT_EQ(bubble.rightTitleLabel->text, "Issuer Co");
  EXPECT_EQ(bubble.captionLabel->textAlignment, TextAlignment::Right);
  EXPECT_EQ(bubble.subcaptionLabel->textAlignment, TextAlignment::Right);
  // The card stays at 24 as in the left-to-right case: its place depends on who sent the message,
  // not on the reading direction.
  EXPECT_EQ(bubble.cardView->frame().origin.x, 24);
}

TEST_F(GlenvokBubble, AnInvitationWithoutIssuerShowsEmptyTitles) {
  // An invitation with no names and, further down, no invitation at all must both end in empty
  // titles. A new controller is built for the second state.
  message->setPhoneInvitation(SharingInvitation{});
  auto controller = show(false, 6, {300, 190});
  EXPECT_EQ(controller->bubbleView->leftTitleLabel->text, "");
  message->setPhoneInvitation(std::nullopt);
  auto without = show(false, 6, {300, 190});
  EXPECT_EQ(without->bubbleView->rightTitleLabel->text, "");
}

TEST_F(GlenvokBubble, OnlyATapOnSomeoneElsesInvitationReachesTheDelegate) {
  auto mine = show(true, 6, {300, 190});
  // The view takes the tap on my own invitation too and returns true; the controller then drops
  // it, so only the delegate's list shows the difference.
  EXPECT_TRUE(mine->view()->tapAt({150, 95}));
  EXPECT_TRUE(delegate->taps.empty());
  auto theirs = show(false, 6, {300, 190});
  EXPECT_TRUE(theirs->view()->tapAt({150, 95}));
  ASSERT_EQ(delegate->taps.size(), 1u);
  // Compares pointers: the delegate receives the object the controller was created with.
  EXPECT_EQ(delegate->taps[0], message);
  const auto lines = kelvo::LogSink::messages(kelvo::wallet::kWalletLogSubsystem, "credential");
  EXPECT_EQ(lines.back(), "ZQSubcredentialInvitationMessageBubbleViewController: did tap message: <private>, isFromMe: 0");
}

TEST_F(GlenvokBubble, ATapAfterTheControllerIsGoneDoesNothing) {
  auto controller = show(false, 6, {300, 190});
  // Keeps the view alive beyond its controller. The view still accepts the tap, so its tap action
  // must cope with a controller that no longer exists.
  auto view = controller->view();
  controller.reset();
  EXPECT_TRUE(view->tapAt({150, 95}));
  EXPECT_TRUE(delegate->taps.empty());
}

}  // namespace
