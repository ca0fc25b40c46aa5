// Accessibility preferences the pointer follows, the zoom service, and the
// screens. Tests and tools change them through the setters, each of which
// posts its own notification, or calls the zoom service's handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "kelvo/ui/Layer.h"

namespace kelvo::ui {

inline constexpr const char* kAccessibilityPointerIncreasedContrastDidChangeNotification =
    "com.kelvo.accessibility.pointer-increased-contrast-changed";
inline constexpr const char* kAccessibilityPointerSizeDidChangeNotification =
    "com.kelvo.accessibility.pointer-size-changed";
inline constexpr const char* kAccessibilityPointerStrokeColorDidChangeNotification =
    "com.kelvo.accessibility.pointer-stroke-color-changed";
inline constexpr const char* kAccessibilityPointerScalesWithZoomLevelDidChangeNotification =
    "com.kelvo.accessibility.pointer-scales-with-zoom-changed";
inline constexpr const char* kAccessibilityZoomEnabledDidChangeNotification =
    "com.kelvo.accessibility.zoom-enabled-changed";
inline constexpr const char* kAccessibilityInvertColorsStatusDidChangeNotification =
    "com.kelvo.accessibility.invert-colors-changed";
// The interface style (light or dark) of the views' traits changed.
inline constexpr const char* kInterfaceStyleDidChangeNotification = "com.kelvo.ui.interface-style-changed";

// The zoom lens anchored to a window: the docked mode.
inline constexpr const char* kZoomLensModeWindowAnchored = "window-anchored";
inline constexpr const char* kZoomLensModeFullScreen = "full-screen";

struct AccessibilitySettings {
  bool pointerAutoHideEnabled = true;
  bool pointerInertiaEnabled = true;
  bool pointerIncreasedContrast = false;
  double pointerSizeMultiplier = 1.0;
  std::optional<Color> pointerStrokeColor;  // none: no colour chosen
  double pointerStrokeWidth = 3.0;
  bool pointerShowsCenterPoint = false;
  bool pointerScalesWithZoomLevel = false;
  bool zoomEnabled = false;
  double zoomLevel = 1.0;
  bool zoomInStandby = false;
  std::string zoomPreferredLensMode = kZoomLensModeFullScreen;
  bool invertColorsEnabled = false;
  bool darkInterfaceStyle = false;

  static AccessibilitySettings& shared();
  // Each sets its value and posts its notification.
  void setPointerIncreasedContrast(bool on);
  void setPointerSizeMultiplier(double multiplier);
  void setPointerStrokeColor(std::optional<Color> color);
  void setPointerScalesWithZoomLevel(bool on);
  void setZoomEnabled(bool on);
  void setInvertColorsEnabled(bool enabled);
  void setDarkInterfaceStyle(bool dark);

  // The zoom service's attribute reports (zoom level and standby): a handler
  // is called once at once and then after each change; the identifier
  // removes it.
  std::string addZoomAttributesHandler(std::function<void()> handler);
  void removeZoomAttributesHandler(const std::string& identifier);
  bool hasZoomAttributesHandler(const std::string& identifier) const;
  void setZoomLevel(double level);
  void setZoomInStandby(bool standby);

  // Callbacks of a listener for changes of the preferred lens mode.
  void addZoomLensModeCallback(const void* listener, std::function<void()> callback);
  void removeZoomLensModeCallbacks(const void* listener);
  void setZoomPreferredLensMode(std::string mode);

 private:
  void zoomAttributesChanged();
  uint64_t nextZoomHandler_ = 1;
  std::map<std::string, std::function<void()>> zoomHandlers_;
  std::multimap<const void*, std::function<void()>> lensModeCallbacks_;
};

// A display: its rotation (radians) and its scale (pixels per point).
struct Screen {
  double rotation = 0;
  double scale = 2;
  Size referenceBounds{1024, 768};  // in points

  static Screen& main();
};

}  // namespace kelvo::ui
