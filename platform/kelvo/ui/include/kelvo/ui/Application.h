// The application and scene machinery of the system shell, as a system UI
// service uses it: scenes (its own system UI service scene, and scenes it
// requests from the shell), window scenes, secure windows with their layer
// contexts, touch streams, the event-fetch thread and the process exit.
// Tests and tools script the shell: whether a request is granted, when
// scenes are created and when the event-fetch run loop appears.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/ui/Event.h"
#include "kelvo/ui/View.h"

namespace kelvo::ui {

struct SceneClientSettings {
  double preferredLevel = 0;
};

class WindowScene {
 public:
  explicit WindowScene(std::string identifier) : identifier_(std::move(identifier)) {}
  const std::string& identifier() const { return identifier_; }
  bool keepsContextAssociationInBackground() const { return keepsContextAssociation_; }
  void setKeepsContextAssociationInBackground(bool keeps) { keepsContextAssociation_ = keeps; }

 private:
  std::string identifier_;
  bool keepsContextAssociation_ = false;
};

// A platform scene; it may have no window scene (the toolkit could not make one).
struct Scene {
  std::string identifier;
  SceneClientSettings settings;
  std::shared_ptr<WindowScene> windowScene;
};

// What the application answers a scene update with: nothing more than that
// it has taken it.
struct SceneUpdateResponse {};
using SceneUpdateCompletion = std::function<void(const SceneUpdateResponse&)>;

class Window {
 public:
  Window(std::shared_ptr<WindowScene> scene, bool secure, bool systemWindow);
  const std::shared_ptr<WindowScene>& windowScene() const { return scene_; }
  uint32_t contextID() const { return contextID_; }
  bool isSecure() const { return secure_; }
  bool isSystemWindow() const { return system_; }
  bool bindingHitTests() const { return bindingHitTests_; }
  void setBindingHitTests(bool hitTests) { bindingHitTests_ = hitTests; }
  bool isVisible() const { return visible_; }
  void makeVisible() { visible_ = true; }

 private:
  std::shared_ptr<WindowScene> scene_;
  uint32_t contextID_;
  bool secure_, system_;
  bool bindingHitTests_ = true;
  bool visible_ = false;
};

struct TouchStream {
  uint32_t contextID = 0;
  std::optional<std::string> display;
  int64_t identifier = 0;
  int64_t eventDispatchMode = 0;
  uint64_t lastTouchTimestamp = 0;
};

// The system shell of this process (one per process; reset with the runtime).
class Workspace {
 public:
  static Workspace& shared();

  // Asks the default shell endpoint for a scene; the completion (on the main
  // queue) gets it, or null when the shell refuses.
  void requestScene(const std::string& identifier, const SceneClientSettings& settings,
                    std::function<void(std::shared_ptr<Scene>)> completion);
  // The scene-creation callback of the application.
  void setSceneCreatedHandler(std::function<void(const std::shared_ptr<Scene>&)> handler) {
    sceneCreated_ = std::move(handler);
  }
  // The scene delegate's update callback: the shell tells it that a scene
  // changed, with a completion to answer or none.
  void setSceneUpdateHandler(std::function<void(const std::shared_ptr<Scene>&, SceneUpdateCompletion)> handler) {
    sceneUpdated_ = std::move(handler);
  }
  void updateScene(const std::shared_ptr<Scene>& scene, SceneUpdateCompletion completion) const {
    if (sceneUpdated_) sceneUpdated_(scene, std::move(completion));
  }
  // The application's event entry; the platform hands it every event for
  // the process (none before it is set).
  void setEventHandler(std::function<void(const Event&)> handler) { eventHandler_ = std::move(handler); }
  void sendEvent(const Event& event) const {
    if (eventHandler_) eventHandler_(event);
  }

  // The shell's side.
  void setRefusesSceneRequests(bool refuses) { refuses_ = refuses; }
  // Creates a scene for the application (a system UI service scene, or a
  // granted request) and tells the application.
  void createScene(const std::string& identifier, const SceneClientSettings& settings, bool withWindowScene = true);
  const std::vector<std::pair<std::string, SceneClientSettings>>& requests() const { return requests_; }

  // The application's event-fetch run loop: absent until the shell makes it.
  bool eventFetchRunLoopExists() const { return eventFetchRunLoop_; }
  void setEventFetchRunLoopExists(bool exists) { eventFetchRunLoop_ = exists; }
  int eventFetchThreadPriority() const { return eventFetchPriority_; }
  void setEventFetchThreadPriority(int priority) { eventFetchPriority_ = priority; }
  int mainThreadPriority() const { return mainPriority_; }
  void setMainThreadPriority(int priority) { mainPriority_ = priority; }
  // The per-user temporary directory suffix of the process.
  const std::string& temporaryDirectorySuffix() const { return temporaryDirectorySuffix_; }
  void setTemporaryDirectorySuffix(std::string suffix) { temporaryDirectorySuffix_ = std::move(suffix); }

  // The process's end: recorded rather than taken, so a test can see it.
  void exitProcess(int status) { exitStatus_ = status; }
  std::optional<int> exitStatus() const { return exitStatus_; }

  void reset();

 private:
  std::function<void(const std::shared_ptr<Scene>&)> sceneCreated_;
  std::function<void(const std::shared_ptr<Scene>&, SceneUpdateCompletion)> sceneUpdated_;
  std::function<void(const Event&)> eventHandler_;
  bool refuses_ = false;
  std::vector<std::pair<std::string, SceneClientSettings>> requests_;
  bool eventFetchRunLoop_ = false;
  int eventFetchPriority_ = 0;
  int mainPriority_ = 0;
  std::string temporaryDirectorySuffix_;
  std::optional<int> exitStatus_;
};

}  // namespace kelvo::ui
