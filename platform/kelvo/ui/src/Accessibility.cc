/*
 * Holds the process-wide accessibility settings and the main screen, each a single object built on
 * first use. Most setters store a value and then post a notification, so an observer that reads
 * the setting back finds the new value. Zoom level and standby changes go to registered handlers
 * instead, and the preferred lens mode to its own callbacks.
 */
#include "kelvo/ui/Accessibility.h"

#include "kelvo/foundation/Notification.h"
#include "kelvo/foundation/Runtime.h"

namespace kelvo::ui {

AccessibilitySettings& AccessibilitySettings::shared() {
  static AccessibilitySettings* settings = [] {
    auto* s = new AccessibilitySettings();
    // A reset assigns a fresh value into the same object, so references obtained from shared()
    // stay valid.
    OnRuntimeReset([s] { *s = AccessibilitySettings(); });
    return s;
  }();
  return *settings;
}

void AccessibilitySettings::setPointerIncreasedContrast(bool on) {
  // The post is unconditional: setting the same value again still notifies.
  pointerIncreasedContrast = on;
  NotificationCenter::defaultCenter().post(kAccessibilityPointerIncreasedContrastDidChangeNotification);
}

void AccessibilitySettings::setPointerSizeMultiplier(double multiplier) {
  pointerSizeMultiplier = multiplier;
  NotificationCenter::defaultCenter().post(kAccessibilityPointerSizeDidChangeNotification);
}

void AccessibilitySettings::setPointerStrokeColor(std::optional<Color> color) {
  pointerStrokeColor = color;
  NotificationCenter::defaultCenter().post(kAccessibilityPointerStrokeColorDidChangeNotification);
}

void AccessibilitySettings::setPointerScalesWithZoomLevel(bool on) {
  pointerScalesWithZoomLevel = on;
  NotificationCenter::defaultCenter().post(kAccessibilityPointerScalesWithZoomLevelDidChangeNotification);
}

void AccessibilitySettings::setZoomEnabled(bool on) {
  zoomEnabled = on;
  NotificationCenter::defaultCenter().post(kAccessibilityZoomEnabledDidChangeNotification);
}

void AccessibilitySettings::setInvertColorsEnabled(bool enabled) {
  invertColorsEnabled = enabled;
  NotificationCenter::defaultCenter().post(kAccessibilityInvertColorsStatusDidChangeNotification);
}

void AccessibilitySettings::setDarkInterfaceStyle(bool dark) {
  darkInterfaceStyle = dark;
  NotificationCenter::defaultCenter().post(kInterfaceStyleDidChangeNotification);
}

// The handler runs once at registration, so it picks up the current zoom state without waiting for
// a change; that call comes before the caller has the identifier. An empty handler still gets an
// identifier but is never called.
std::string AccessibilitySettings::addZoomAttributesHandler(std::function<void()> handler) {
  std::string identifier = "zoom-attributes-" + std::to_string(nextZoomHandler_++);
  zoomHandlers_[identifier] = handler;
  if (handler) handler();
  return identifier;
}

void AccessibilitySettings::removeZoomAttributesHandler(const std::string& identifier) {
  zoomHandlers_.erase(identifier);
}

bool AccessibilitySettings::hasZoomAttributesHandler(const std::string& identifier) const {
  return zoomHandlers_.count(identifier) != 0;
}

void AccessibilitySettings::setZoomLevel(double level) {
  zoomLevel = level;
  zoomAttributesChanged();
}

void AccessibilitySettings::setZoomInStandby(bool standby) {
  zoomInStandby = standby;
  zoomAttributesChanged();
}

void AccessibilitySettings::zoomAttributesChanged() {
  // A handler may add or remove handlers: the calls go to a copy.
  const auto handlers = zoomHandlers_;
  // A handler removed during this pass still gets its call from the copy.
  for (const auto& [identifier, handler] : handlers)
    if (handler) handler();
}

// Unlike a zoom attributes handler, the callback is not run at registration. The listener pointer
// serves only as the key for removal.
void AccessibilitySettings::addZoomLensModeCallback(const void* listener, std::function<void()> callback) {
  lensModeCallbacks_.emplace(listener, std::move(callback));
}

void AccessibilitySettings::removeZoomLensModeCallbacks(const void* listener) { lensModeCallbacks_.erase(listener); }

void AccessibilitySettings::setZoomPreferredLensMode(std::string mode) {
  zoomPreferredLensMode = std::move(mode);
  const auto callbacks = lensModeCallbacks_;
  for (const auto& [listener, callback] : callbacks)
    if (callback) callback();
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
