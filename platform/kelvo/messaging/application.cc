/*
 * Keeps factories for applications and delegates by name, and launches one application from them.
 * Both names must be registered before applicationMain runs; it builds the pair, asks the delegate
 * twice and stores the application for shared() only if both answers are true. The settings list
 * text colour is separate state that a runtime reset clears.
 */
#include "kelvo/messaging/application.h"

#include "kelvo/foundation/Runtime.h"

namespace kelvo::messaging {

namespace {

// Built on first use, so registrations made during static initialisation find a live map.
std::map<std::string, std::function<std::unique_ptr<Application>()>>& applicationClasses() {
  static std::map<std::string, std::function<std::unique_ptr<Application>()>> classes;
  return classes;
}

std::map<std::string, std::function<std::shared_ptr<ApplicationDelegate>()>>& delegateClasses() {
  static std::map<std::string, std::function<std::shared_ptr<ApplicationDelegate>()>> classes;
  return classes;
}

std::unique_ptr<Application>& launched() {
  static std::unique_ptr<Application> application;
  return application;
}

std::optional<Color>& settingsListTextColor() {
  static std::optional<Color> color;
  return color;
}

// The variable exists for its initialiser, which registers the reset callback at start-up; the
// comma expression then yields true.
const bool kResetsWithRuntime = (OnRuntimeReset([] { settingsListTextColor().reset(); }), true);

}  // namespace

Application* Application::shared() { return launched().get(); }

void registerApplicationClass(const std::string& name, std::function<std::unique_ptr<Application>()> make) {
  // Registering a name again replaces its earlier factory.
  applicationClasses()[name] = std::move(make);
}

void registerApplicationDelegateClass(const std::string& name,
                                      std::function<std::shared_ptr<ApplicationDelegate>()> make) {
  delegateClasses()[name] = std::move(make);
}

int applicationMain(int /*argc*/, char** /*argv*/, const std::string& applicationClassName,
                    const std::string& delegateClassName) {
  auto app = applicationClasses().find(applicationClassName);
  auto delegate = delegateClasses().find(delegateClassName);
  // Both names are checked before either factory runs, so an unknown name builds nothing.
  if (app == applicationClasses().end() || delegate == delegateClasses().end()) return 1;
  auto application = app->second();
  application->delegate_ = delegate->second();
  const LaunchOptions options;
  // A false from the first call skips the second, and the new application is destroyed on return.
  if (!application->delegate_->applicationWillFinishLaunchingWithOptions(*application, options) ||
      !application->delegate_->applicationDidFinishLaunchingWithOptions(*application, options)) {
    return 1;
  }
  // Stored last, so during a first launch shared() is still null inside the delegate's callbacks.
  launched() = std::move(application);
  return 0;
}

void SettingsListAppearance::setTextColor(Color color) { settingsListTextColor() = color; }
std::optional<Color> SettingsListAppearance::textColor() { return settingsListTextColor(); }

}  // namespace kelvo::messaging
