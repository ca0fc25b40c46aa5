#pragma once

// The application shell of a UI process: the application object, its
// delegate, and the application main that makes both by class name and
// launches them. The process's run loop is the main queue.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kelvo/messaging/view.h"

namespace kelvo::messaging {

class Responder {
 public:
  virtual ~Responder() = default;
};

class Window : public View {};

class Application;

using LaunchOptions = std::map<std::string, std::string>;

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool applicationWillFinishLaunchingWithOptions(Application&, const LaunchOptions&) { return true; }
  virtual bool applicationDidFinishLaunchingWithOptions(Application&, const LaunchOptions&) { return true; }

  std::shared_ptr<Window> window;
};

class Application : public Responder {
 public:
  // The height of the status bar that the system draws.
  virtual double statusBarHeight() const { return 20; }
  // Whether a launch into the suspended state backgrounds the main thread.
  virtual bool shouldBackgroundMainThreadOnSuspendedLaunch() const { return true; }

  ApplicationDelegate* delegate() const { return delegate_.get(); }

  // The launched application of this process, if any.
  static Application* shared();

 private:
  friend int applicationMain(int, char**, const std::string&, const std::string&);
  std::shared_ptr<ApplicationDelegate> delegate_;
};

// Classes that the application main can make by name.
void registerApplicationClass(const std::string& name, std::function<std::unique_ptr<Application>()> make);
void registerApplicationDelegateClass(const std::string& name, std::function<std::shared_ptr<ApplicationDelegate>()> make);

// Makes the application and its delegate, launches them ("will finish"
// then "did finish launching") and returns 0, or 1 when a class is unknown
// or the delegate refuses to launch. The process then runs on the main queue;
// the application lives as long as the process.
int applicationMain(int argc, char** argv, const std::string& applicationClassName,
                    const std::string& delegateClassName);

// The look of the system's settings-list screens in this process.
struct SettingsListAppearance {
  static void setTextColor(Color color);
  static std::optional<Color> textColor();
};

}  // namespace kelvo::messaging
