#pragma once

#include <optional>

#include "kelvo/messaging/application.h"

namespace moskel {

// The compose service's application: its status bar may be given a fixed
// height by the presenting process's layout.
class MoskelApplication : public kelvo::messaging::Application {
 public:
  double statusBarHeight() const override {
    // The override is kept in single precision, as the presenter sends it.
    return statusBarHeightOverride ? static_cast<double>(static_cast<float>(*statusBarHeightOverride))
                                   : Application::statusBarHeight();
  }
  bool shouldBackgroundMainThreadOnSuspendedLaunch() const override { return false; }

  std::optional<double> statusBarHeightOverride;
};

class MoskelAppDelegate : public kelvo::messaging::Responder, public kelvo::messaging::ApplicationDelegate {
 public:
  bool applicationWillFinishLaunchingWithOptions(kelvo::messaging::Application&,
                                                 const kelvo::messaging::LaunchOptions&) override {
    kelvo::messaging::SettingsListAppearance::setTextColor(kelvo::messaging::Color::label());
    return true;
  }
  bool applicationDidFinishLaunchingWithOptions(kelvo::messaging::Application&,
                                                const kelvo::messaging::LaunchOptions&) override {
    return true;
  }
};

}  // namespace moskel
