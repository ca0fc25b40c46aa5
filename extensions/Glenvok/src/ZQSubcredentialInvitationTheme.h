/*
 * Supplies the bubble's fixed look through static functions, so no instance is needed.
 */
#pragma once

#include "kelvo/messaging/view.h"

namespace glenvok {

// Colours and fonts of the invitation bubble.
class ZQSubcredentialInvitationTheme {
 public:
  static kelvo::messaging::Color primaryTextColor() { return rgb(228, 228, 237); }
  static kelvo::messaging::Color captionTextColor() { return kelvo::messaging::Color::black(); }
  static kelvo::messaging::Color subcaptionTextColor() { return rgb(142, 142, 147); }
  static kelvo::messaging::Color zirEruImageBackgroundColor() { return rgb(154, 154, 168); }
  static kelvo::messaging::Color messageBubbleBackgroundColor() { return rgb(233, 233, 234); }
  static kelvo::messaging::Font messageDefaultFont() {
    return kelvo::messaging::Font::preferredFontForTextStyle(kelvo::messaging::TextStyle::Caption1);
  }

 private:
  // Scales channels from 0 to 255 down to 0 to 1, so 228 becomes about 0.894, with full opacity.
  // The divisor is a double because integer division would turn every channel below 255 into 0.
  static kelvo::messaging::Color rgb(int red, int green, int blue) {
    return {red / 255.0, green / 255.0, blue / 255.0, 1};
  }
};

}  // namespace glenvok
