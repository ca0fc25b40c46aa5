// From controller state to pointer state: when nothing is rendered, the
// renderer's options, the pressed lock, leaving a region, the underlay
// veto, hidden states, the high-speed rule and deferred material changes.
#include <gtest/gtest.h>

#include <algorithm>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/pointer/PointerClientService.h"
#include "kelvo/pointer/PointerValueCoding.h"
#include "nimreld/KelbPointerController.h"
#include "nimreld/testing/DaemonSetUp.h"
#include "nimreld/testing/PointerControllerTest.h"

namespace nimreld {
namespace {

using kelvo::Array;
using kelvo::Value;
using kelvo::services::ServiceClient;
namespace pointer = kelvo::pointer;

// Drives the controller with simulated clients and pointer events and checks the states that reach
// the recording renderer. A test connects a client by pid, gives it a hover region, then sends an
// event whose context list names that pid and context 9. The result is read back from
// renderer->updates and from the messages the client received. Requests take effect when the queue
// runs, so the helpers run it to idle before they return, and a test that sends directly must do
// so itself.
class KelbPointerControllerUpdateTest : public testing::PointerControllerTest {
 protected:
  // The pid given here is the one an event's contexts must name, and it shows up in the owner
  // string: 501 is expected as com.example.app501.
  std::shared_ptr<ServiceClient> Connect(int32_t pid, std::vector<const char*> entitlements = {}) {
    auto client = testing::ConnectPointerClient(testing::ClientToken(pid, std::move(entitlements)));
    kelvo::RunUntilIdle();
    return client;
  }
  // A region of client space (0, 0, 100, 100) in context 9: (0, 0, 50, 50)
  // of the renderer's window.
  static pointer::PointerHoverRegion Region() {
    // Since 100 client units are 50 in the renderer's window, an event at (10, 10) is inside while
    // (80, 80) is outside, although 80 is less than 100. The source context 9 has to match the
    // context id in the event.
    pointer::PointerHoverRegion region;
    region.hitTestBounds = kelvo::ui::Rect::make(0, 0, 100, 100);
    region.contentBounds = region.hitTestBounds;
    region.coordinateSpaceSourceContextID = 9;
    region.pointerVisualIntensity = 1;
    return region;
  }
  static void SetRegion(ServiceClient& client, const pointer::PointerHoverRegion& region) {
    // Sent as a request rather than a plain message, so the completion of the region arrives as a
    // reply that a test can count.
    client.request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(region)});
    kelvo::RunUntilIdle();
  }
  // A region of `client` that shows the pointer beneath its content.
  static pointer::PointerHoverRegion UnderlayingRegion(ServiceClient& client) {
    client.request(pointer::kCreatePointerPortalSourceCollection, {});
    kelvo::RunUntilIdle();
    pointer::PointerHoverRegion region = Region();
    // Takes the newest reply, so the queue must have run and no other request may come in between.
    // The collection's reply stays in replies(), which matters to a test that counts them.
    region.pointerPortalSourceCollection = pointer::decodePortalSourceCollection(client.replies().back().arguments.at(0));
    region.shouldPointerUnderlayContent = true;
    return region;
  }
  // Needs at least one update: back() on an empty list is undefined. Tests that expect no
  // rendering look at renderer->updates directly.
  const KelbPointerState& Last() const { return *renderer->updates.back().state; }
  // A state without a client string gives "", which matches neither a client nor the system
  // pointer in the comparisons below.
  std::string Owner() const { return Last().debugRequestingClientString().value_or(""); }
  // Keeps the order of arrival and any repeats, so an exact comparison also proves that no extra
  // message was sent, and back() is the latest state. The tests expect 1 for normal, 0 for
  // autohidden and 2 at high speed.
  static std::vector<int64_t> InteractionStates(const ServiceClient& client) {
    std::vector<int64_t> states;
    for (const auto& m : client.received()) {
      if (m.selector == pointer::kClientInteractionStateDidChange) states.push_back(*m.arguments.at(0).asInt());
    }
    return states;
  }
};

TEST_F(KelbPointerControllerUpdateTest, NothingIsRenderedBeforeAnEventOrOutsideTheWindows) {
  auto a = Connect(501);
  SetRegion(*a, Region());  // no pointer event yet: the region completes at once
  ASSERT_EQ(a->replies().size(), 1u);
  EXPECT_EQ(a->replies()[0].arguments, (Array{Value::null()}));
  Send({.moved = 1, .token = 4242});  // delivered to no window of the daemon
  // The event above belongs to no window, so this second region must also be answered at once with
  // null. Had it been left waiting for a render, the reply count would stay at 1.
  SetRegion(*a, Region());
  ASSERT_EQ(a->replies().size(), 2u);
  EXPECT_EQ(a->replies()[1].arguments, (Array{Value::null()}));
  EXPECT_TRUE(renderer->updates.empty());
}

TEST_F(KelbPointerControllerUpdateTest, OnlyTheFirstStateIsUnanimated) {
  Send({.x = 10, .moved = 1});
  Send({.x = 20, .moved = 1});
  Send({.x = 30, .moved = 1, .options = pointer::kPointerEventOptionHighFrequency});
  std::vector<uint64_t> options;
  for (const auto& update : renderer->updates) options.push_back(update.options);
  // The first state has nothing to animate from and gets 0, the second gets 1, and the
  // high-frequency event adds 2 to that, giving 3.
  EXPECT_EQ(options, (std::vector<uint64_t>{0, 1, 3}));
}

TEST_F(KelbPointerControllerUpdateTest, AQuickReleaseShowsWhenThePressLockEnds) {
  Send({.moved = 1});
  // Drops whatever the first move logged, because the messages are compared as a whole list.
  kelvo::LogSink::clear();
  Send({.buttons = 1});
  EXPECT_TRUE(Last().isPressed());
  EXPECT_EQ(kelvo::LogSink::messages("com.velmor.Nimrel", "common"),
            std::vector<std::string>{"Resetting pointer velocity on button press"});
  Send({.buttons = 0}, 0.02);  // within 0.073 s: still shown pressed
  EXPECT_TRUE(Last().isPressed());
  const size_t updates = renderer->updates.size();
  // The release came 0.02 s after the press, so this reaches 0.08 s, past the 0.073 s lock. No
  // event is sent here: the one extra update has to come from the end of the lock.
  kelvo::RunForSeconds(0.06);
  ASSERT_EQ(renderer->updates.size(), updates + 1);
  EXPECT_FALSE(Last().isPressed());
}

TEST_F(KelbPointerControllerUpdateTest, WhoOwnsThePointer) {
  auto a = Connect(501);
  SetRegion(*a, Region());
  // Both the pid and the context id must match, and in the first entry of the list. The rows share
  // one controller: the first makes A the owner, so the next one also shows that ownership is
  // taken away again.
  struct Case {
    const char* name;
    std::vector<pointer::HitTestClientContext> contexts;
    const char* owner;
  } cases[] = {
      {"the first context is A's", {{501, 9}}, "com.example.app501"},
      {"A's context is not the first", {{503, 9}, {501, 9}}, "System Pointer Client"},
      {"A's process in another context", {{501, 8}}, "System Pointer Client"},
      {"context 0", {{501, 0}}, "System Pointer Client"},
      {"no process", {{-1, 9}}, "System Pointer Client"},
      {"no context at all", {}, "System Pointer Client"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The position stays inside A's region for every row, which leaves the context list as the one
    // thing that can change the owner.
    Send({.x = 10, .y = 10, .moved = 1, .contexts = c.contexts});
    EXPECT_EQ(Owner(), c.owner);
  }
  // The system cursor context's process wins wherever the pointer is, once
  // it has a region.
  auto b = Connect(502, {kSetSystemCursorInteractionContextEntitlement});
  // B has named its context but has no region yet, so the next event still goes to A.
  b->send(pointer::kSetSystemCursorInteractionContextID, {Value::u32(4)});
  kelvo::RunUntilIdle();
  Send({.x = 10, .y = 10, .moved = 1, .contexts = {{501, 9}}});
  EXPECT_EQ(Owner(), "com.example.app501");
  SetRegion(*b, Region());
  // (400, 300) is outside the 50 by 50 area and the event names A's process, so B can own the
  // pointer here just through the system cursor context.
  Send({.x = 400, .y = 300, .moved = 1, .contexts = {{501, 9}}});
  EXPECT_EQ(Owner(), "com.example.app502");
}

TEST_F(KelbPointerControllerUpdateTest, LeavingTheRegionClearsItAfterTheExitDelay) {
  auto a = Connect(501);
  SetRegion(*a, Region());
  const std::vector<pointer::HitTestClientContext> overA{{501, 9}};
  Send({.x = 10, .y = 10, .moved = 1, .contexts = overA});
  EXPECT_EQ(Owner(), "com.example.app501");
  // Out and back within 0.2 s, resting inside: the region stays.
  Send({.x = 80, .y = 80, .moved = 1, .contexts = overA});
  // Back inside 0.1 s after leaving, half of the exit delay.
  Send({.x = 10, .y = 10, .moved = 1, .contexts = overA}, 0.1);
  // Runs well past 0.2 s from the moment of leaving, so an exit timer that was still pending would
  // have fired and taken the region away.
  kelvo::RunForSeconds(0.3);
  EXPECT_EQ(Owner(), "com.example.app501");
  // Out for longer: the region ends and the system pointer shows.
  Send({.x = 80, .y = 80, .moved = 1, .contexts = overA});
  Send({.x = 90, .y = 80, .moved = 1, .contexts = overA}, 0.1);  // staying out keeps the timer
  // 0.25 s since leaving but 0.15 s since the last event. Had that event restarted the 0.2 s
  // timer, A would still own the pointer.
  kelvo::RunForSeconds(0.15);
  EXPECT_EQ(Owner(), "System Pointer Client");
}

TEST_F(KelbPointerControllerUpdateTest, WithoutUnderlappingAnUnderlayingRegionIsPassedOver) {
  auto a = Connect(501);
  SetRegion(*a, UnderlayingRegion(*a));
  const std::vector<pointer::HitTestClientContext> overA{{501, 9}};
  Send({.x = 10, .y = 10, .moved = 1, .contexts = overA});
  EXPECT_EQ(Owner(), "com.example.app501");
  EXPECT_TRUE(Last().isPointerUnderlayingContent());
  controller->settings()->underlappingContentAllowed.set(false);
  // Still inside the region and over A's context, so the changed owner comes from the setting and
  // not from leaving.
  Send({.x = 12, .y = 10, .moved = 1, .contexts = overA});
  EXPECT_EQ(Owner(), "System Pointer Client");
  EXPECT_FALSE(Last().isPointerUnderlayingContent());
}

TEST_F(KelbPointerControllerUpdateTest, HiddenStatesAndWhatClientsHear) {
  auto a = Connect(501, {kPersistentlyHidePointerEntitlement, kAutohidePointerEntitlement});
  pointer::PointerHoverRegion region = Region();
  // A non-zero style makes hiding visible in the state: it has to drop from 1 to 0.
  region.overlayEffectStyle = 1;
  SetRegion(*a, region);
  const std::vector<pointer::HitTestClientContext> overA{{501, 9}};
  Send({.x = 10, .y = 10, .moved = 1, .contexts = overA});
  EXPECT_EQ(Last().overlayEffectStyle(), 1);
  // Persistent hiding hides the pointer, yet clients still hear "normal".
  a->send(pointer::kSetPointerPersistentlyHiddenForReasons, {Value::array({Value::i64(1)})});
  kelvo::RunUntilIdle();
  EXPECT_TRUE(Last().isPointerAutoHidden());
  EXPECT_EQ(Last().overlayEffectStyle(), 0);
  // The whole list is compared: the single 1 shows that persistent hiding sent the client no
  // further state.
  EXPECT_EQ(InteractionStates(*a), std::vector<int64_t>{1});
  // Autohiding is what clients hear as hidden.
  a->send(pointer::kAutohidePointerForReason, {Value::i64(1)});
  kelvo::RunUntilIdle();
  EXPECT_EQ(InteractionStates(*a), (std::vector<int64_t>{1, 0}));
}

TEST_F(KelbPointerControllerUpdateTest, AtHighSpeedOnlyTheClientUnderThePointerKeepsItsRegion) {
  // Lowered to a known value so that the speeds below lie clearly on one side of it.
  controller->settings()->velocityThresholdForClientInteraction.set(1000);
  auto a = Connect(501), b = Connect(502);
  SetRegion(*a, Region());
  SetRegion(*b, Region());
  const std::vector<pointer::HitTestClientContext> overA{{501, 9}};
  Send({.x = 10, .y = 10, .moved = 1, .contexts = overA});
  EXPECT_EQ(Owner(), "com.example.app501");
  // 5000 points a second: faster than clients should follow.
  for (int i = 1; i <= 4; ++i) Send({.x = 10 + 50.0 * i, .y = 10, .moved = 1, .contexts = overA});
  // B is not under the pointer and is told of the high speed all the same.
  EXPECT_EQ(InteractionStates(*b).back(), 2);
  EXPECT_EQ(Owner(), "com.example.app501");  // the client under the pointer keeps its region
  // Over B now, still fast: B's region is cleared and the system pointer shows.
  Send({.x = 260, .y = 10, .moved = 1, .contexts = {{502, 9}}});
  EXPECT_EQ(Owner(), "System Pointer Client");
  // The first event jumps back 250 points in 0.05 s, still 5000 a second; the next four move 1
  // point each, 20 a second, which brings the speed under the threshold. They end inside B's area,
  // so a region that had survived would make B the owner again.
  for (int i = 0; i < 5; ++i) Send({.x = 10.0 + i, .y = 10, .moved = 1, .contexts = {{502, 9}}}, 0.05);  // slow again
  EXPECT_EQ(InteractionStates(*b).back(), 1);
  EXPECT_EQ(Owner(), "System Pointer Client");  // B's region stays gone
}

TEST_F(KelbPointerControllerUpdateTest, TheMaterialLuminanceItsSamplingAndTheSeed) {
  auto a = Connect(501);
  Send({.x = 10, .y = 10, .moved = 1, .contexts = {{501, 9}}});  // A has no region yet: the system pointer
  ASSERT_EQ(Owner(), "System Pointer Client");
  // The starting luminance is not assumed; it is kept to be compared as the seed of the next
  // sampling.
  const uint64_t first = Last().pointerMaterialLuminance();
  EXPECT_EQ(portal->sampling.back(), (std::pair<bool, uint64_t>{true, 0}));  // no state before: seed 0
  portal->lumaHandler(2);  // the system pointer's region now prefers 2
  kelvo::RunUntilIdle();
  EXPECT_EQ(Last().pointerMaterialLuminance(), 2u);
  EXPECT_EQ(portal->sampling.back(), (std::pair<bool, uint64_t>{true, first}));
  // The rows depend on their order, since each seed is the luminance the row before left. Starting
  // from 2, the luminances run 1, 1, 2, 2 and the seeds therefore 2, 1, 1, 2. In the second row
  // the preferred 2 is ignored because the intensity is 0, and the 1 already shown stays.
  struct Case {
    const char* name;
    bool underlay;
    double intensity;
    uint64_t preferred;
    uint64_t luminance;
    bool sampling;
    uint64_t seed;  // the luminance shown before
  } cases[] = {
      {"underlaying: its own luminance, not sampled", true, 1, 1, 1, false, 2},
      {"no intensity: the luminance shown before", true, 0, 2, 1, true, 1},
      {"underlaying without a luminance: the system pointer's", true, 1, 0, 2, true, 1},
      {"not underlaying: the system pointer's", false, 1, 1, 2, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pointer::PointerHoverRegion region = UnderlayingRegion(*a);
    // The last row keeps its portal collection and clears just this flag, so the flag alone
    // decides that the region's own luminance is not used.
    region.shouldPointerUnderlayContent = c.underlay;
    region.pointerVisualIntensity = c.intensity;
    region.preferredPointerMaterialLuminance = c.preferred;
    // No event follows: the pointer already rests at (10, 10) over A's context, so the new region
    // by itself must bring a new state.
    SetRegion(*a, region);
    EXPECT_EQ(Owner(), "com.example.app501");
    EXPECT_EQ(Last().pointerMaterialLuminance(), c.luminance);
    EXPECT_EQ(portal->sampling.back(), (std::pair<bool, uint64_t>{c.sampling, c.seed}));
  }
}

TEST_F(KelbPointerControllerUpdateTest, LeavingAZeroIntensityRegionDefersTheMaterialChange) {
  kelvo::LogSink::setDebugEnabled("com.velmor.Nimrel", true);
  auto a = Connect(501);
  pointer::PointerHoverRegion region = UnderlayingRegion(*a);
  region.pointerVisualIntensity = 0;
  region.preferredPointerMaterialLuminance = 2;
  SetRegion(*a, region);
  Send({.x = 10, .y = 10, .moved = 1, .contexts = {{501, 9}}});
  ASSERT_TRUE(Last().isPointerUnderlayingContent());
  const uint64_t luminance = Last().pointerMaterialLuminance();

  // Holds the handler of the next update, so the shape transition stays unfinished until the test
  // completes it.
  renderer->holdHandlers = true;
  kelvo::LogSink::clear();
  Send({.x = 300, .y = 300, .moved = 1});  // onto nothing: the system pointer
  EXPECT_EQ(Owner(), "System Pointer Client");
  EXPECT_EQ(Last().pointerMaterialLuminance(), luminance);  // kept while the shape changes
  EXPECT_EQ(kelvo::LogSink::messages("com.velmor.Nimrel", "material"),
            std::vector<std::string>{"Deferring material changes"});
  ASSERT_EQ(renderer->heldHandlers.size(), 1u);
  // Counted before the completion runs, so the one further update can be put down to it; no
  // pointer event is sent in between.
  const size_t updates = renderer->updates.size();
  // Switched off first, so that the update caused by the completion is not held as well.
  renderer->holdHandlers = false;
  renderer->heldHandlers[0]->shapeTransitionCompletion()(true, false);
  kelvo::RunUntilIdle();
  EXPECT_EQ(kelvo::LogSink::messages("com.velmor.Nimrel", "material"),
            (std::vector<std::string>{"Deferring material changes", "Resuming material changes"}));
  EXPECT_EQ(renderer->updates.size(), updates + 1);  // the material settles
}

}  // namespace
}  // namespace nimreld
