/*
 * Builds and lays out the bubble in two steps. The constructor makes the subviews once from the
 * view model, and layoutSubviews then places them by plain arithmetic on the current bounds and
 * contentInset. Card, symbol and labels are siblings in the bubble, so symbol, titles and captions
 * are positioned from the card's frame. Label heights are measured when the text is set and reused
 * at layout.
 */
#include "ZQSubcredentialInvitationMessageBubbleView.h"

#include <cmath>

#include "ZQSubcredentialInvitationTheme.h"
#include "kelvo/wallet/log.h"

namespace glenvok {

using namespace kelvo::messaging;

namespace {

constexpr const char* kClassName = "ZQSubcredentialInvitationMessageBubbleView";

// The card sits 18 points inside the bubble; the caption block under it is
// 58 points high; the titles sit 10 points inside the card and 28 from the top.
constexpr double kMargin = 18;
// Together with kMargin this makes the 76 that layoutSubviews takes off the height, so the three
// must change together.
constexpr double kCaptionBlockHeight = 58;
constexpr double kTitleInset = 10;
// Counted from the top of the bubble, not of the card: 28 - 18 puts the titles 10 points below the
// card's edge.
constexpr double kTitleY = 28;

// sizeToFit comes last because it needs the font and text in place; layoutSubviews keeps the
// height it finds and replaces position and width.
std::shared_ptr<Label> makeLabel(TextAlignment alignment, const Color& color, const std::string& text) {
  auto label = std::make_shared<Label>();
  label->font = ZQSubcredentialInvitationTheme::messageDefaultFont();
  label->numberOfLines = 0;
  label->minimumScaleFactor = 0.5;
  label->baselineAdjustment = BaselineAdjustment::AlignCenters;
  label->textAlignment = alignment;
  label->textColor = color;
  label->text = text;
  label->sizeToFit();
  return label;
}

void setFrameKeepingHeight(View& view, double x, double y, double width) {
  view.setFrame(Rect::make(x, y, width, view.frame().size.height));
}

}  // namespace

// The model must not be null, and it is stored before setupBubbleView, which reads it.
ZQSubcredentialInvitationMessageBubbleView::ZQSubcredentialInvitationMessageBubbleView(
    const kelvo::wallet::InvitationMessage& /*message*/,
    std::shared_ptr<const ZQSubcredentialInvitationMessageBubbleViewModel> model)
    : viewModel(std::move(model)) {
  setupBubbleView();
}

void ZQSubcredentialInvitationMessageBubbleView::setupBubbleView() {
  kelvo::wallet::log(kelvo::wallet::credentialLog(), "%{public}@: Setup bubble view", kClassName);
  preservesSuperviewLayoutMargins = true;
  autoresizingMask = autoresizing::kFlexibleWidth | autoresizing::kFlexibleHeight;
  backgroundColor = ZQSubcredentialInvitationTheme::messageBubbleBackgroundColor();

  cardView = std::make_shared<View>();
  cardView->backgroundColor = ZQSubcredentialInvitationTheme::zirEruImageBackgroundColor();
  cardView->cornerRadius = 5;
  addSubview(cardView);

  cardArtImageView = std::make_shared<ImageView>(viewModel->cardArtImage());
  addSubview(cardArtImageView);

  // The two title labels are named by their side, not their content: in a right-to-left layout the
  // texts swap, so the issuer stands on the right.
  const bool rightToLeft = userInterfaceLayoutDirection() == LayoutDirection::RightToLeft;
  const Color primary = ZQSubcredentialInvitationTheme::primaryTextColor();
  leftTitleLabel = makeLabel(TextAlignment::Left, primary, rightToLeft ? viewModel->deviceModel() : viewModel->issuer());
  addSubview(leftTitleLabel);
  rightTitleLabel = makeLabel(TextAlignment::Right, primary, rightToLeft ? viewModel->issuer() : viewModel->deviceModel());
  addSubview(rightTitleLabel);
  captionLabel = makeLabel(TextAlignment::Left, ZQSubcredentialInvitationTheme::captionTextColor(), viewModel->caption());
  addSubview(captionLabel);
  subcaptionLabel =
      makeLabel(TextAlignment::Left, ZQSubcredentialInvitationTheme::subcaptionTextColor(), viewModel->subcaption());
  addSubview(subcaptionLabel);
}

void ZQSubcredentialInvitationMessageBubbleView::layoutSubviews() {
  View::layoutSubviews();
  const double width = bounds().size.width;
  const double height = bounds().size.height;
  const double inset = contentInset.left;

  // The inset is left free on the right of an own message and on the left of a received one. In a
  // bubble of 230 by 189 with an inset of 6, the card is 188 by 113, at x 18 or 24.
  const double cardX = viewModel->isFromMe() ? kMargin : kMargin + inset;
  const Rect card = Rect::make(cardX, kMargin, width - 2 * kMargin - inset, height - 76);
  cardView->setFrame(card);

  const Size art = cardArtImageView->frame().size;
  cardArtImageView->setFrame(Rect::make(card.midX() - art.width / 2, card.midY() - art.height / 2, art.width, art.height));

  // Leaves 10 points at both card edges and about 20 between the titles: a card 188 wide gives 74,
  // and 10 + 74 + 20 + 74 + 10 = 188.
  const double titleWidth = std::round(card.size.width * 0.5 - 20);
  setFrameKeepingHeight(*leftTitleLabel, card.origin.x + kTitleInset, kTitleY, titleWidth);
  setFrameKeepingHeight(*rightTitleLabel, card.origin.x + card.size.width - kTitleInset - titleWidth, kTitleY, titleWidth);

  const TextAlignment alignment =
      userInterfaceLayoutDirection() == LayoutDirection::RightToLeft ? TextAlignment::Right : TextAlignment::Left;
  captionLabel->textAlignment = alignment;
  subcaptionLabel->textAlignment = alignment;

  const double captionHeight = captionLabel->frame().size.height;
  const double subcaptionHeight = subcaptionLabel->frame().size.height;
  // Centres both captions as one block under the card. With a card 113 high and captions of 20 and
  // 16, the block starts at 18 + 113 + 11 = 142 and ends at 178, 11 points above the bottom of a
  // bubble 189 high.
  const double captionY =
      kMargin + card.size.height + std::round((kCaptionBlockHeight - captionHeight - subcaptionHeight) * 0.5);
  captionLabel->setFrame(Rect::make(card.origin.x, captionY, card.size.width, captionHeight));
  subcaptionLabel->setFrame(Rect::make(card.origin.x, captionY + captionHeight, card.size.width, subcaptionHeight));
}

}  // namespace glenvok
