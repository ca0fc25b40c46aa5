/*
 * Keeps the process-wide workspace that hands out scenes, and numbers the windows. A scene request
 * is recorded at once but answered later on the main queue, while createScene builds and announces
 * its scene before returning. Both paths end in the sceneCreated_ handler if one is set, and a
 * runtime reset returns the shared workspace to its defaults.
 */
#include "kelvo/ui/Application.h"

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"

namespace kelvo::ui {
namespace {

uint32_t nextContextID() {
  // Workspace::reset leaves this counter alone, so numbers keep rising across resets.
  static uint32_t next = 2000;
  return next++;
}

}  // namespace

Window::Window(std::shared_ptr<WindowScene> scene, bool secure, bool systemWindow)
    : scene_(std::move(scene)), contextID_(nextContextID()), secure_(secure), system_(systemWindow) {}

Workspace& Workspace::shared() {
  static Workspace* workspace = [] {
    auto* w = new Workspace();
    OnRuntimeReset([w] { w->reset(); });
    return w;
  }();
  return *workspace;
}

void Workspace::reset() {
  sceneCreated_ = nullptr;
  sceneUpdated_ = nullptr;
  eventHandler_ = nullptr;
  refuses_ = false;
  requests_.clear();
  eventFetchRunLoop_ = false;
  eventFetchPriority_ = 0;
  mainPriority_ = 0;
  temporaryDirectorySuffix_.clear();
  exitStatus_.reset();
}

void Workspace::requestScene(const std::string& identifier, const SceneClientSettings& settings,
                             std::function<void(std::shared_ptr<Scene>)> completion) {
  requests_.push_back({identifier, settings});
  // Read now rather than in the block, so a later change of refuses_ does not alter this answer.
  bool refused = refuses_;
  DispatchQueue::main()->async([this, identifier, settings, refused, completion] {
    if (refused) {
      completion(nullptr);
      return;
    }
    auto scene = std::make_shared<Scene>(Scene{identifier, settings, std::make_shared<WindowScene>(identifier)});
    completion(scene);
    // Looked up when the block runs, after the requester has its scene.
    if (sceneCreated_) sceneCreated_(scene);
  });
}

void Workspace::createScene(const std::string& identifier, const SceneClientSettings& settings, bool withWindowScene) {
  auto scene = std::make_shared<Scene>(
      Scene{identifier, settings, withWindowScene ? std::make_shared<WindowScene>(identifier) : nullptr});
  if (sceneCreated_) sceneCreated_(scene);
}

}  // namespace kelvo::ui
