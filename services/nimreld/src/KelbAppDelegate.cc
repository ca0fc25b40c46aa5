#include "nimreld/KelbAppDelegate.h"

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/pointer/PointerFramework.h"
#include "kelvo/ui/Accessibility.h"
#include "nimreld/KelbBundle.h"
#include "nimreld/KelbInternalConsistency.h"

namespace nimreld {

using kelvo::ui::Rect;

std::shared_ptr<KelbAppDelegate> KelbAppDelegate::make() {
  std::shared_ptr<KelbAppDelegate> delegate(new KelbAppDelegate());
  delegate->pointerEventStreamController_ = std::make_shared<KelbPointerEventStreamController>();
  delegate->setEventFetchThreadPriorityWhenPossible();
  return delegate;
}

void KelbAppDelegate::setEventFetchThreadPriorityWhenPossible() {
  auto& workspace = kelvo::ui::Workspace::shared();
  if (workspace.eventFetchRunLoopExists()) {
    workspace.setEventFetchThreadPriority(kNimreldThreadPriority);
    return;
  }
  std::weak_ptr<KelbAppDelegate> weak = weak_from_this();
  kelvo::DispatchQueue::main()->asyncAfter(kelvo::Seconds(0.001), [weak] {
    if (auto self = weak.lock()) self->setEventFetchThreadPriorityWhenPossible();
  });
}

bool KelbAppDelegate::applicationDidFinishLaunching() {
  kelvo::ui::Workspace::shared().requestScene(kSystemPointerSceneIdentifier, {10000016.5},
                                              [](std::shared_ptr<kelvo::ui::Scene> scene) {
                                                if (scene) return;
                                                kelvo::pointer::PointerLogCommon().error(
                                                    "Request for portal scene scene from defaultShell failed - exiting");
                                                kelvo::ui::Workspace::shared().exitProcess(0);
                                              });
  return true;
}

void KelbAppDelegate::sceneCreated(const std::shared_ptr<kelvo::ui::Scene>& scene) {
  if (scene->identifier == kSystemPointerSceneIdentifier) {
    if (portalWindowScene_) ReportInternalInconsistency("Portal window scene created twice.");
    portalWindowScene_ = scene->windowScene;
    if (!portalWindowScene_) ReportInternalInconsistency("Portal window scene could not be found.");
  } else if (scene->identifier == kPointerRenderingSceneIdentifier) {
    if (renderingWindowScene_) ReportInternalInconsistency("Rendering window scene created twice.");
    renderingWindowScene_ = scene->windowScene;
    if (!renderingWindowScene_) ReportInternalInconsistency("Rendering window scene could not be found.");
  } else {
    return;
  }
  if (scene->windowScene) scene->windowScene->setKeepsContextAssociationInBackground(true);
  if (!didFinishSceneCreation_ && portalWindowScene_ && renderingWindowScene_) {
    didFinishSceneCreation_ = true;
    sceneCreationFinished();
  }
}

void KelbAppDelegate::sceneDidUpdate(const std::shared_ptr<kelvo::ui::Scene>&,
                                     kelvo::ui::SceneUpdateCompletion completion) {
  if (!completion) return;
  kelvo::DispatchQueue::main()->async([completion] { completion(kelvo::ui::SceneUpdateResponse{}); });
}

void KelbAppDelegate::sceneCreationFinished() {
  const kelvo::ui::Size bounds = kelvo::ui::Screen::main().referenceBounds;
  pointerRenderingWindow_ = std::make_shared<KelbSecurePassthroughWindow>(renderingWindowScene_);
  renderingRootViewController_ = KelbPointerRenderingRootViewController::make(
      pointerRenderingWindow_->contextID(), Rect::make(0, 0, bounds.width, bounds.height));
  pointerRenderingWindow_->makeVisible();

  systemPointerWindow_ = std::make_shared<KelbSecurePassthroughWindow>(portalWindowScene_);
  systemPointerRootViewController_ = KelbSystemPointerRootViewController::make(systemPointerWindow_->contextID());
  systemPointerWindow_->makeVisible();
  systemPointerRootViewController_->loadView(Rect::make(0, 0, bounds.width, bounds.height));

  pointerEventStream_ = kelvo::pointer::MousePointerService::shared().requestGlobalMouseEventsForDisplay(
      std::nullopt, systemPointerWindow_->contextID());
  touchStream_ = kelvo::ui::TouchStream{systemPointerWindow_->contextID(), std::nullopt, 3, 2, 0};

  // After the current layer transaction has been committed.
  std::weak_ptr<KelbAppDelegate> weak = weak_from_this();
  kelvo::DispatchQueue::main()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->pointerController_ =
        KelbPointerController::make(kelvo::ui::Screen::main(), self->pointerEventStreamController_,
                                    self->renderingRootViewController_, self->systemPointerRootViewController_);
  });
}

void KelbAppDelegate::handleEvent(const kelvo::ui::Event& event) { pointerEventStreamController_->handleEvent(event); }

std::shared_ptr<KelbApplication> KelbApplicationMain() {
  auto& workspace = kelvo::ui::Workspace::shared();
  workspace.setTemporaryDirectorySuffix(kNimreldBundleIdentifier);
  workspace.setMainThreadPriority(kNimreldThreadPriority);
  KelbRegisterBundleServiceDomains();
  auto application = std::make_shared<KelbApplication>(KelbAppDelegate::make());
  std::weak_ptr<KelbAppDelegate> weak = application->delegate();
  workspace.setSceneCreatedHandler([weak](const std::shared_ptr<kelvo::ui::Scene>& scene) {
    if (auto delegate = weak.lock()) delegate->sceneCreated(scene);
  });
  workspace.setSceneUpdateHandler(
      [weak](const std::shared_ptr<kelvo::ui::Scene>& scene, kelvo::ui::SceneUpdateCompletion completion) {
        if (auto delegate = weak.lock()) delegate->sceneDidUpdate(scene, std::move(completion));
      });
  std::weak_ptr<KelbApplication> weakApplication = application;
  workspace.setEventHandler([weakApplication](const kelvo::ui::Event& event) {
    if (auto app = weakApplication.lock()) app->sendEvent(event);
  });
  application->delegate()->applicationDidFinishLaunching();
  return application;
}

}  // namespace nimreld
