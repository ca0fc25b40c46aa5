/*
 * Launches the daemon in process through KelbApplicationMain and checks what it leaves behind in
 * the workspace, the delegate and the log. Launching only queues part of the work, so a test must
 * run the queues with RunUntilIdle or RunForSeconds before it looks at results that come later,
 * such as the pointer controller. The workspace plays the system's side: it records the scene
 * requests, creates scenes, delivers events and notes the exit status. It is shared by the whole
 * process, so the fixture resets the runtime before each test, and settings such as a refusal of
 * scenes must be made before the launch.
 */
#include "nimreld/KelbAppDelegate.h"
#include "nimreld/KelbBundle.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/hid/HIDTimebase.h"
#include "nimreld/testing/DaemonSetUp.h"

namespace nimreld {
namespace {

class KelbAppDelegateTest : public ::testing::Test {
 protected:
  // The runtime, the root settings and the daemon's identity belong to the process rather than to
  // one test, so they are put back before each launch; otherwise one test's values would reach the
  // next.
  void SetUp() override {
    kelvo::ResetRuntime();
    KelbPointerDomain::rootSettings()->restoreDefaultValues();
    testing::TakeDaemonIdentity();
  }
  // Bound while the fixture is constructed, which is before SetUp runs, so the shared workspace
  // has to remain the same object across ResetRuntime.
  kelvo::ui::Workspace& workspace = kelvo::ui::Workspace::shared();
};

TEST_F(KelbAppDelegateTest, StartsBothScenesAndThenTheController) {
  auto app = KelbApplicationMain();
  EXPECT_EQ(workspace.mainThreadPriority(), 47);
  EXPECT_EQ(workspace.temporaryDirectorySuffix(), "com.velmor.Nimrel.nimreld");
  ASSERT_EQ(workspace.requests().size(), 1u);
  EXPECT_EQ(workspace.requests()[0].first, "com.velmor.Nimrel.nimreld.systemPointerScene");
  EXPECT_EQ(workspace.requests()[0].second.preferredLevel, 10000016.5);
  EXPECT_EQ(KelbApplication::systemUIServiceClientSettings().preferredLevel, -1000.0);

  // The event-fetch run loop appears later: its priority is set at the next
  // look, every 1 ms (here 0.8 ms after it appeared).
  kelvo::RunForSeconds(0.0062);
  // The clock stands at 6.2 ms and no look so far has found a run loop. Moving on by 1.1 ms to 7.3
  // ms takes in the look at 7 ms and no later one.
  EXPECT_EQ(workspace.eventFetchThreadPriority(), 0);
  workspace.setEventFetchRunLoopExists(true);
  kelvo::RunForSeconds(0.0011);
  EXPECT_EQ(workspace.eventFetchThreadPriority(), 47);

  const auto& delegate = app->delegate();
  EXPECT_FALSE(delegate->pointerController());  // only the requested scene so far
  workspace.createScene(KelbApplication::systemUIServiceIdentifier(), KelbApplication::systemUIServiceClientSettings());
  ASSERT_TRUE(delegate->systemPointerWindow());
  // Both window scenes keep their context association in the background.
  EXPECT_TRUE(delegate->systemPointerWindow()->windowScene()->keepsContextAssociationInBackground());
  EXPECT_TRUE(delegate->pointerRenderingWindow()->windowScene()->keepsContextAssociationInBackground());
  EXPECT_TRUE(delegate->systemPointerWindow()->isSecure());
  EXPECT_FALSE(delegate->systemPointerWindow()->bindingHitTests());
  EXPECT_TRUE(delegate->pointerRenderingWindow()->isVisible());
  EXPECT_TRUE(kelvo::pointer::MousePointerService::shared().globalMouseEventsRequested());
  ASSERT_TRUE(delegate->touchStream());
  EXPECT_EQ(delegate->touchStream()->identifier, 3);
  EXPECT_EQ(delegate->touchStream()->eventDispatchMode, 2);
  EXPECT_FALSE(delegate->pointerController());  // after the layer commit
  kelvo::RunUntilIdle();
  ASSERT_TRUE(delegate->pointerController());

  // A pointer event reaches the rendering window.
  auto event = kelvo::hid::HIDEvent::pointerEvent(kelvo::hid::HIDTimebaseNow(), 100, 100, 0, 0, 0);
  kelvo::pointer::PointerEventAttributes attributes;
  // The event is tied to the system pointer window by that window's context ID; its effect is then
  // read from the other window, the rendering one.
  attributes.token = delegate->systemPointerWindow()->contextID();
  kelvo::pointer::SetPointerEventAttributes(event, attributes);
  app->sendEvent({event});
  kelvo::RunUntilIdle();
  EXPECT_EQ(delegate->renderingRootViewController()->pointerShapeView()->layer()->position(),
            (kelvo::ui::Point{100, 100}));
  // What the platform delivers to the process reaches the application.
  auto next = kelvo::hid::HIDEvent::pointerEvent(kelvo::hid::HIDTimebaseNow() + 1, 120, 100, 0, 0, 0);
  kelvo::pointer::SetPointerEventAttributes(next, attributes);
  workspace.sendEvent({next});
  kelvo::RunUntilIdle();
  EXPECT_EQ(delegate->pointerController()->pointerState()->modelPointerReferencePosition(), (kelvo::ui::Point{120, 100}));

  // A second rendering scene is reported; an unknown one changes nothing.
  kelvo::LogSink::clear();
  workspace.createScene("com.example.other", {});
  workspace.createScene(KelbApplication::systemUIServiceIdentifier(), {});
  // The three scenes give two log lines: the unknown identifier adds none, and the pointer scene
  // counts as a second one because the launch has already brought up the first.
  workspace.createScene(kSystemPointerSceneIdentifier, {});
  EXPECT_EQ(kelvo::LogSink::messages("com.velmor.Nimrel", "common"),
            (std::vector<std::string>{"Rendering window scene created twice.", "Portal window scene created twice."}));
}

TEST_F(KelbAppDelegateTest, SceneUpdatesAreAnsweredWhenTheShellAsks) {
  auto app = KelbApplicationMain();
  kelvo::RunUntilIdle();
  auto scene = std::make_shared<kelvo::ui::Scene>(kelvo::ui::Scene{kSystemPointerSceneIdentifier, {}, nullptr});
  int answers = 0;
  workspace.updateScene(scene, [&answers](const kelvo::ui::SceneUpdateResponse&) { ++answers; });
  EXPECT_EQ(answers, 0);  // on the main queue, after the update
  kelvo::RunUntilIdle();
  EXPECT_EQ(answers, 1);
  workspace.updateScene(scene, nullptr);  // no completion: nothing to answer
  kelvo::RunUntilIdle();
  EXPECT_EQ(answers, 1);
}

TEST_F(KelbAppDelegateTest, ARefusedSceneEndsTheProcess) {
  // Must come before the launch, which makes the scene request itself.
  workspace.setRefusesSceneRequests(true);
  auto app = KelbApplicationMain();
  kelvo::RunUntilIdle();
  // The workspace records the exit status, so the test process survives to read it.
  EXPECT_EQ(workspace.exitStatus(), std::optional<int>(0));
  EXPECT_EQ(kelvo::LogSink::messages("com.velmor.Nimrel", "common").back(),
            "Request for portal scene scene from defaultShell failed - exiting");
}

TEST_F(KelbAppDelegateTest, ASceneWithoutWindowSceneBuildsNoWindows) {
  auto app = KelbApplicationMain();
  kelvo::RunUntilIdle();
  kelvo::LogSink::clear();
  // The last argument leaves the scene without a window scene. The log was cleared just before, so
  // the exact comparison sees what this call reports and nothing from the launch.
  workspace.createScene(KelbApplication::systemUIServiceIdentifier(), {}, false);
  EXPECT_EQ(kelvo::LogSink::messages("com.velmor.Nimrel", "common"),
            std::vector<std::string>{"Rendering window scene could not be found."});
  EXPECT_FALSE(app->delegate()->pointerRenderingWindow());
}

}  // namespace
}  // namespace nimreld
