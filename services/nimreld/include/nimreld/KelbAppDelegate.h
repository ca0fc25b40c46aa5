// The daemon's application shell: a system UI service with two scenes (its
// own pointer rendering scene, and the system pointer scene it requests from
// the shell), one secure pass-through window in each, the global mouse event
// stream, and the pointer controller once both windows exist.
#pragma once

#include <memory>
#include <string>

#include "kelvo/pointer/MousePointerService.h"
#include "kelvo/ui/Application.h"
#include "kelvo/ui/Event.h"
#include "nimreld/KelbPointerController.h"
#include "nimreld/KelbPointerEventStreamController.h"
#include "nimreld/KelbPointerRenderingRootViewController.h"
#include "nimreld/KelbSystemPointerRootViewController.h"

namespace nimreld {

inline constexpr const char* kPointerRenderingSceneIdentifier = "com.velmor.Nimrel.nimreld.pointerRenderingScene";
inline constexpr const char* kSystemPointerSceneIdentifier = "com.velmor.Nimrel.nimreld.systemPointerScene";
inline constexpr int kNimreldThreadPriority = 47;

// A secure system window that touches and clicks pass through.
class KelbSecurePassthroughWindow : public kelvo::ui::Window {
 public:
  explicit KelbSecurePassthroughWindow(std::shared_ptr<kelvo::ui::WindowScene> scene)
      : Window(std::move(scene), true, true) {
    setBindingHitTests(false);
  }
  static bool isSecure() { return true; }
  static bool isSystemWindow() { return true; }
  bool supportsFocus() const { return false; }
  bool canBecomeFocused() const { return false; }
  bool canBecomeKeyWindow() const { return false; }
};

class KelbAppDelegate : public std::enable_shared_from_this<KelbAppDelegate> {
 public:
  static std::shared_ptr<KelbAppDelegate> make();

  bool applicationDidFinishLaunching();
  void sceneCreated(const std::shared_ptr<kelvo::ui::Scene>& scene);
  // A scene update is answered, when the shell asks for an answer, with an
  // empty response on the main queue.
  void sceneDidUpdate(const std::shared_ptr<kelvo::ui::Scene>& scene, kelvo::ui::SceneUpdateCompletion completion);
  void handleEvent(const kelvo::ui::Event& event);

  const std::shared_ptr<KelbPointerController>& pointerController() const { return pointerController_; }
  const std::shared_ptr<KelbPointerEventStreamController>& pointerEventStreamController() const {
    return pointerEventStreamController_;
  }
  const std::shared_ptr<KelbSecurePassthroughWindow>& pointerRenderingWindow() const { return pointerRenderingWindow_; }
  const std::shared_ptr<KelbSecurePassthroughWindow>& systemPointerWindow() const { return systemPointerWindow_; }
  const std::shared_ptr<KelbPointerRenderingRootViewController>& renderingRootViewController() const {
    return renderingRootViewController_;
  }
  const std::shared_ptr<KelbSystemPointerRootViewController>& systemPointerRootViewController() const {
    return systemPointerRootViewController_;
  }
  const std::optional<kelvo::ui::TouchStream>& touchStream() const { return touchStream_; }

 private:
  KelbAppDelegate() = default;
  void setEventFetchThreadPriorityWhenPossible();
  void sceneCreationFinished();

  bool didFinishSceneCreation_ = false;
  std::shared_ptr<KelbPointerController> pointerController_;
  std::shared_ptr<KelbPointerEventStreamController> pointerEventStreamController_;
  kelvo::pointer::InvalidatableRef pointerEventStream_;
  std::optional<kelvo::ui::TouchStream> touchStream_;
  std::shared_ptr<KelbSecurePassthroughWindow> pointerRenderingWindow_;
  std::shared_ptr<kelvo::ui::WindowScene> portalWindowScene_;
  std::shared_ptr<kelvo::ui::WindowScene> renderingWindowScene_;
  std::shared_ptr<KelbSecurePassthroughWindow> systemPointerWindow_;
  std::shared_ptr<KelbPointerRenderingRootViewController> renderingRootViewController_;
  std::shared_ptr<KelbSystemPointerRootViewController> systemPointerRootViewController_;
};

// The application: every event goes to the delegate, none to windows.
class KelbApplication {
 public:
  explicit KelbApplication(std::shared_ptr<KelbAppDelegate> delegate) : delegate_(std::move(delegate)) {}
  static bool isSystemUIService() { return true; }
  static std::string systemUIServiceIdentifier() { return kPointerRenderingSceneIdentifier; }
  static kelvo::ui::SceneClientSettings systemUIServiceClientSettings() { return {-1000.0}; }
  void sendEvent(const kelvo::ui::Event& event) { delegate_->handleEvent(event); }
  const std::shared_ptr<KelbAppDelegate>& delegate() const { return delegate_; }

 private:
  std::shared_ptr<KelbAppDelegate> delegate_;
};

// Program entry: main thread priority, the application with its delegate,
// launching, and the shell's scene callbacks. The caller runs the run loop.
std::shared_ptr<KelbApplication> KelbApplicationMain();

}  // namespace nimreld
