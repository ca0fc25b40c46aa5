// Accessibility preferences the pointer follows, and the screens. Tests and
// tools change them; a change of the pointer size posts
// `kAccessibilityPointerSizeDidChangeNotification`.
#pragma once

#include <optional>

#include "kelvo/ui/Layer.h"

namespace kelvo::ui {

inline constexpr const char* kAccessibilityPointerSizeDidChangeNotification =
    "com.kelvo.accessibility.pointer-size-changed";
// Posted after any other change of the pointer's accessibility preferences
// or of the zoom (stroke, centre point, scaling with zoom, zoom level).
inline constexpr const char* kAccessibilityPointerPreferencesDidChangeNotification =
    "com.kelvo.accessibility.pointer-preferences-changed";
inline constexpr const char* kAccessibilityInvertColorsStatusDidChangeNotification =
    "com.kelvo.accessibility.invert-colors-changed";

struct AccessibilitySettings {
  bool pointerAutoHideEnabled = true;
  bool pointerInertiaEnabled = true;
  double pointerSizeMultiplier = 1.0;
  std::optional<Color> pointerStrokeColor;  // none: no colour chosen
  double pointerStrokeWidth = 3.0;
  bool pointerShowsCenterPoint = false;
  bool pointerScalesWithZoomLevel = false;
  bool zoomEnabled = false;
  double zoomLevel = 1.0;
  bool zoomInStandby = false;
  bool zoomLensWindowAnchored = false;
  bool invertColorsEnabled = false;
  bool darkInterfaceStyle = false;

  static AccessibilitySettings& shared();
  // Sets the multiplier and posts the size notification.
  void setPointerSizeMultiplier(double multiplier);
  // Posts the preferences notification (after a test or tool changed them).
  static void postPointerPreferencesDidChange();
  void setInvertColorsEnabled(bool enabled);
};

// A display: its rotation (radians) and its scale (pixels per point).
struct Screen {
  double rotation = 0;
  double scale = 2;
  Size referenceBounds{1024, 768};  // in points

  static Screen& main();
};

}  // namespace kelvo::ui
