#include "kelvo/ui/Accessibility.h"

#include "kelvo/foundation/Notification.h"
#include "kelvo/foundation/Runtime.h"

namespace kelvo::ui {

AccessibilitySettings& AccessibilitySettings::shared() {
  static AccessibilitySettings* settings = [] {
    auto* s = new AccessibilitySettings();
    OnRuntimeReset([s] { *s = AccessibilitySettings(); });
    return s;
  }();
  return *settings;
}

void AccessibilitySettings::setPointerSizeMultiplier(double multiplier) {
  pointerSizeMultiplier = multiplier;
  NotificationCenter::defaultCenter().post(kAccessibilityPointerSizeDidChangeNotification);
}

void AccessibilitySettings::postPointerPreferencesDidChange() {
  NotificationCenter::defaultCenter().post(kAccessibilityPointerPreferencesDidChangeNotification);
}

void AccessibilitySettings::setInvertColorsEnabled(bool enabled) {
  invertColorsEnabled = enabled;
  NotificationCenter::defaultCenter().post(kAccessibilityInvertColorsStatusDidChangeNotification);
}

Screen& Screen::main() {
  static Screen* screen = [] {
    auto* s = new Screen();
    OnRuntimeReset([s] { *s = Screen(); });
    return s;
  }();
  return *screen;
}

}  // namespace kelvo::ui
