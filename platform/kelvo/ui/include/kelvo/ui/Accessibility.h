// Accessibility preferences the pointer follows, and the screens. Tests and
// tools change them; a change of the pointer size posts
// `kAccessibilityPointerSizeDidChangeNotification`.
#pragma once

namespace kelvo::ui {

inline constexpr const char* kAccessibilityPointerSizeDidChangeNotification =
    "com.kelvo.accessibility.pointer-size-changed";

struct AccessibilitySettings {
  bool pointerAutoHideEnabled = true;
  bool pointerInertiaEnabled = true;
  double pointerSizeMultiplier = 1.0;

  static AccessibilitySettings& shared();
  // Sets the multiplier and posts the size notification.
  void setPointerSizeMultiplier(double multiplier);
};

// A display: its rotation (radians) and its scale (pixels per point).
struct Screen {
  double rotation = 0;
  double scale = 2;

  static Screen& main();
};

}  // namespace kelvo::ui
