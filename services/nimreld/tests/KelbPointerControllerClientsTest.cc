// Scripted clients on both domains against the pointer controller: every
// request in protocol order, the controller's own errors, entitlements and
// what a client's going away releases.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/pointer/PointerClientService.h"
#include "kelvo/pointer/PointerFramework.h"
#include "kelvo/pointer/PointerValueCoding.h"
#include "kelvo/services/ServiceClient.h"
#include "kelvo/ui/LayerTransforms.h"
#include "nimreld/KelbBundle.h"
#include "nimreld/KelbPointerClient.h"
#include "nimreld/KelbPointerController.h"
#include "nimreld/testing/DaemonSetUp.h"
#include "nimreld/testing/PointerControllerTest.h"

namespace nimreld {
namespace {

using kelvo::Array;
using kelvo::Value;
using kelvo::services::AuditToken;
using kelvo::services::ServiceClient;
namespace pointer = kelvo::pointer;
using kelvo::ui::Transform3D;

using testing::kDaemonPid;

// Builds a reply's error value with the same encoding the service uses, so that a whole argument
// list can be compared with ==.
Value Error(const char* domain, int64_t code) {
  return kelvo::services::encodeError(kelvo::services::ServiceError{domain, code});
}

// The helpers that connect or deliver an event run the queues until idle, so a test sees settled
// state after them. Requests sent directly on a client still need a RunUntilIdle of their own.
class KelbPointerControllerClientsTest : public testing::PointerControllerTest {
 protected:
  // The connection has been dealt with by the time this returns, so a test's first request meets a
  // controller that had its chance to take in the client.
  std::shared_ptr<ServiceClient> Connect(const AuditToken& token, bool launching = false) {
    auto client = testing::ConnectPointerClient(token, launching);
    kelvo::RunUntilIdle();
    return client;
  }
  // A mouse event at (x, y) delivered to the system pointer window.
  void MouseEvent(double x, double y, std::vector<pointer::HitTestClientContext> contexts = {}, uint32_t buttons = 0) {
    pointer::PointerEventAttributes attributes;
    attributes.hitTestContexts = std::move(contexts);
    // Each event carries a nonzero relative movement, whatever its absolute position is.
    attributes.acceleratedRelativePositionX = 1;
    testing::DeliverPointerEvent(*stream, x, y, attributes, buttons);
    kelvo::RunUntilIdle();
  }
  std::vector<std::string> Logs(const char* category) {
    return kelvo::LogSink::messages("com.velmor.Nimrel", category);
  }
  // For logs in which other lines may stand before or after the expected one; tests that care
  // about the position use back() instead.
  static bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(KelbPointerControllerClientsTest, ConstructionGivesTheSystemPointerItsSources) {
  ASSERT_TRUE(portal->collection);
  auto state = controller->clientStateForClient(controller->systemPointerClient());
  ASSERT_TRUE(state && state->activeHoverRegion());
  EXPECT_EQ(state->activeHoverRegion()->pointerShape->shapeType, pointer::kPointerShapeTypeSystemPointer);
  EXPECT_EQ(state->activeHoverRegion()->pointerPortalSourceCollection, portal->collection);
  EXPECT_EQ(state->transformFromClientContextToDisplay().at(1, 1), 2.0);  // the screen's scale
  EXPECT_TRUE(renderer->updates.empty());  // nothing before the first pointer event
}

TEST_F(KelbPointerControllerClientsTest, TheMeasuredLuminanceRestylesTheSystemPointer) {
  MouseEvent(10, 10);
  ASSERT_TRUE(portal->lumaHandler);
  // Looked up afresh on each call: a region held from before the luminance change would not show a
  // replacement.
  auto region = [&] { return controller->clientStateForClient(controller->systemPointerClient())->activeHoverRegion(); };
  // The pairs are the measured level and the luminance the region ends up with. Levels 2, 1 and 0
  // come through unchanged, while 3 and -1, outside that range, both end at 0. They still cause an
  // update each, although the value was 0 before them.
  for (auto [level, kept] : {std::pair<int64_t, uint64_t>{2, 2}, {1, 1}, {0, 0}, {3, 0}, {-1, 0}}) {
    SCOPED_TRACE(level);
    const size_t updates = renderer->updates.size();
    portal->lumaHandler(level);
    EXPECT_EQ(region()->preferredPointerMaterialLuminance, kept);
    EXPECT_EQ(region()->pointerVisualIntensity, pointer::PointerVisualIntensityForLuminance(kept, 1));
    EXPECT_EQ(renderer->updates.size(), updates + 1);  // the system pointer is shown: it is updated
  }
  // Over a client's region the system pointer is not shown: no update.
  auto a = Connect(testing::ClientToken(501));
  pointer::PointerHoverRegion own;
  // The same context ID appears in the hit-test entry {501, 9} below. That match puts this
  // client's region, not the system pointer, under the pointer.
  own.coordinateSpaceSourceContextID = 9;
  a->request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(own)});
  kelvo::RunUntilIdle();
  MouseEvent(12, 10, {{501, 9}});
  const size_t updates = renderer->updates.size();
  // The new luminance is still stored in the system pointer's region, ready for when it is shown
  // again; just the rendering update is left out.
  portal->lumaHandler(2);
  EXPECT_EQ(region()->preferredPointerMaterialLuminance, 2u);
  EXPECT_EQ(renderer->updates.size(), updates);
}

TEST_F(KelbPointerControllerClientsTest, EveryRequestInProtocolOrderThroughTheController) {
  auto a = Connect(testing::ClientToken(501));
  a->request(pointer::kCreatePointerPortalSourceCollection, {});
  a->request(pointer::kCreateContentMatchMoveSources, {Value::i64(2)});
  kelvo::RunUntilIdle();
  ASSERT_EQ(a->replies().size(), 2u);
  // Replies keep the order of the requests: the first carries the collection, the second an array
  // with one entry for each of the 2 sources asked for.
  Value collection = a->replies()[0].arguments.at(0);
  Value sources = a->replies()[1].arguments.at(0);
  ASSERT_EQ(sources.count(), 2u);

  pointer::PointerHoverRegion region;
  // The region refers to the collection and the source that the controller has just handed out,
  // decoded from its own replies, so the later invalidations concern objects it knows.
  region.pointerPortalSourceCollection = pointer::decodePortalSourceCollection(collection);
  region.contentMatchMoveSource = pointer::decodeMatchMoveSource(sources.at(0));
  region.shouldPointerUnderlayContent = true;
  region.pointerShape = pointer::PointerShape::roundedRect(kelvo::ui::Rect::make(-10, -5, 20, 10), 4);
  region.pointerVisualIntensity = 1;
  a->request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(region)});
  // A null region clears the one set just before. Both requests are queued together and each must
  // still get its own success reply.
  a->request(pointer::kSetActiveHoverRegion, {Value::null()});
  // These three go out with send, not request, so they add nothing to the replies counted below.
  a->send(pointer::kAutohidePointerForReason, {Value::i64(2)});
  a->send(pointer::kSetPointerPersistentlyHiddenForReasons, {Value::array({Value::i64(1)})});
  a->send(pointer::kSetSystemCursorInteractionContextID, {Value::u32(12)});
  a->request(pointer::kInvalidateContentMatchMoveSources, {sources});
  a->request(pointer::kInvalidatePointerPortalSourceCollection, {collection});
  kelvo::RunUntilIdle();
  std::vector<Array> replies;
  // Skips the two creation replies. The four left belong to setting the region, clearing it,
  // invalidating the sources and invalidating the collection, each with a null error.
  for (size_t i = 2; i < a->replies().size(); ++i) replies.push_back(a->replies()[i].arguments);
  EXPECT_EQ(replies, (std::vector<Array>{{Value::null()}, {Value::null()}, {Value::null()}, {Value::null()}}));
  // Unentitled: neither hidden nor the system cursor context.
  EXPECT_FALSE(controller->isPointerHiddenByEntitledClient());
  EXPECT_FALSE(controller->systemCursorInteractionContext());
  // The renderer hears of both sources before the collection, in the order the client invalidated
  // them.
  EXPECT_EQ(renderer->invalidations, (std::vector<std::string>{"source 5003", "source 5004", "collection 20"}));
}

TEST_F(KelbPointerControllerClientsTest, ASupersededRegionUpdateGetsMinus5003) {
  // With both a context and a layer, the region must wait for its transform on the
  // transform-update queue. That wait gives the second request time to overtake the first.
  kelvo::ui::SetLayerTransformToDisplay(33, 44, kelvo::ui::Transform3D::translation(5, 5));
  auto a = Connect(testing::ClientToken(501));
  pointer::PointerHoverRegion first;
  first.coordinateSpaceSourceContextID = 33;
  first.coordinateSpaceSourceLayerRenderID = 44;
  pointer::PointerHoverRegion second = first;
  second.contentBounds = kelvo::ui::Rect::make(0, 0, 10, 10);
  a->request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(first)});
  // Sent before the queues run, so the first update is still waiting when this one arrives. The
  // first then ends with the error and the second succeeds, and the replies still come in request
  // order.
  a->request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(second)});
  kelvo::RunUntilIdle();
  ASSERT_EQ(a->replies().size(), 2u);
  EXPECT_EQ(a->replies()[0].arguments, (Array{Error("KelbPointerControllerErrorDomain", -5003)}));
  EXPECT_EQ(a->replies()[1].arguments, (Array{Value::null()}));
}

// A region's transform comes from its layer through the transform-update
// queue; without a context or a layer it is the identity, taken at once,
// and an all-zero answer is reported and still used.
TEST_F(KelbPointerControllerClientsTest, TheRegionsTransformComesFromItsLayer) {
  struct Case {
    const char* name;
    uint32_t context;
    uint64_t layer;
    Transform3D expected;
    bool queried;  // through the transform-update queue
  } const cases[] = {
      {"context and layer", 33, 44, Transform3D::translation(5, 5), true},
      {"no context", 0, 44, Transform3D::identity(), false},
      {"no layer", 33, 0, Transform3D::identity(), false},
      {"an all-zero answer", 33, 45, Transform3D::zero(), true},
  };
  const std::string zeroReport = "invalid transform (all 0s) from: LayerTransformToDisplay(contextID, layerRenderID)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Run again for each case to get a fresh controller. Without it the generation would not be 1
    // and the transform queue of an earlier case would still exist where none is expected.
    SetUp();
    kelvo::ui::SetLayerTransformToDisplay(33, 44, Transform3D::translation(5, 5));
    // Decoys: these answers for a zero context and a zero layer would show up as (6, 6) or (7, 7)
    // if the controller asked for them, instead of taking the identity.
    kelvo::ui::SetLayerTransformToDisplay(0, 44, Transform3D::translation(6, 6));
    kelvo::ui::SetLayerTransformToDisplay(33, 0, Transform3D::translation(7, 7));
    // The client is made by hand and passed straight to the controller's callback, without a
    // connection, so the test can look at the state between the call and the queued work.
    auto client = std::make_shared<KelbPointerClient>(kelvo::UuidBytes{1}, testing::ClientToken(501));
    auto region = std::make_shared<pointer::PointerHoverRegion>();
    region->coordinateSpaceSourceContextID = c.context;
    region->coordinateSpaceSourceLayerRenderID = c.layer;
    std::vector<std::optional<kelvo::services::ServiceError>> done;
    controller->ryxClientContextControllerDidUpdateHoverRegion(
        *controller->clientController(), region, client,
        [&](std::optional<kelvo::services::ServiceError> e) { done.push_back(e); });
    auto state = controller->clientStateForClient(client);
    ASSERT_NE(state, nullptr);
    // The generation rises during the call itself, before any transform has arrived; the region
    // may follow later.
    EXPECT_EQ(state->hoverRegionGenerationID(), 1u);
    EXPECT_EQ(state->activeHoverRegion() == region, !c.queried);  // taken at once without a query
    kelvo::RunUntilIdle();
    EXPECT_EQ(state->activeHoverRegion(), region);
    EXPECT_EQ(state->transformFromClientContextToDisplay(), c.expected);
    ASSERT_EQ(done.size(), 1u);
    // The all-zero transform also completes without an error: it is logged and used, not refused.
    EXPECT_FALSE(done[0].has_value());
    // The queue is created on the first region that needs a query, so in the two identity cases it
    // must still be null.
    const kelvo::DispatchQueueRef& queue = controller->transformUpdateQueue();
    ASSERT_EQ(queue != nullptr, c.queried);
    if (queue) {
      EXPECT_EQ(queue->label(), "com.velmor.nimreld.KelbPointerController.transformUpdateQueue");
      EXPECT_EQ(queue->priority(), 47);
    }
    EXPECT_EQ(Contains(Logs("common"), zeroReport), c.expected == Transform3D::zero());
  }
}

// Clearing a client's region takes the identity at once, forgets where the
// last pointer event was and stops the region's exit timer.
TEST_F(KelbPointerControllerClientsTest, ClearingARegionTakesTheIdentityAtOnce) {
  kelvo::ui::SetLayerTransformToDisplay(33, 44, Transform3D::translation(5, 5));
  auto client = std::make_shared<KelbPointerClient>(kelvo::UuidBytes{2}, testing::ClientToken(501));
  auto region = std::make_shared<pointer::PointerHoverRegion>();
  region->coordinateSpaceSourceContextID = 33;
  region->coordinateSpaceSourceLayerRenderID = 44;
  auto& clients = *controller->clientController();
  // The completion may be null, here and in the clearing call below.
  controller->ryxClientContextControllerDidUpdateHoverRegion(clients, region, client, nullptr);
  kelvo::RunUntilIdle();
  auto state = controller->clientStateForClient(client);
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(state->transformFromClientContextToDisplay(), Transform3D::translation(5, 5));
  state->setPreviousPointerEventActiveHoverRegionHitTestState(kKelbRegionHitTestStateInside);
  // Ten seconds is far longer than the test runs the clock, so a missing timer at the end means it
  // was stopped, not that it fired.
  state->startAutomaticRegionExitTimerWithDelayInterval(10, [](KelbPointerControllerClientState&) {});
  // Nothing runs the queues after this call, so what is checked below must have happened inside
  // it. Clearing counts as a change too, which takes the generation from 1 to 2.
  controller->ryxClientContextControllerDidUpdateHoverRegion(clients, nullptr, client, nullptr);
  EXPECT_EQ(state->hoverRegionGenerationID(), 2u);
  EXPECT_EQ(state->activeHoverRegion(), nullptr);
  EXPECT_EQ(state->transformFromClientContextToDisplay(), Transform3D::identity());
  EXPECT_EQ(state->previousPointerEventActiveHoverRegionHitTestState(), kKelbRegionHitTestStateNoRegion);
  EXPECT_FALSE(state->hasAutomaticRegionExitTimer());
}

TEST_F(KelbPointerControllerClientsTest, TheTransformOfTheRegionUnderThePointerIsRefreshed) {
  // The interval and the layer's movement decide together: a moved layer with a 0.25 s interval
  // gives an update, an unmoved layer gives none, and an interval of 0 means no refresh at all
  // even though the layer moved.
  struct Case {
    const char* name;
    double interval;
    bool moves;  // the client's layer moves
    bool updated;
  } cases[] = {
      {"the layer moves", 0.25, true, true},
      {"the layer stays", 0.25, false, false},
      {"no interval", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    controller->settings()->shouldPeriodicallyRefreshClientTransform.set(true);
    controller->settings()->periodicClientTransformRefreshInterval.set(c.interval);
    kelvo::ui::SetLayerTransformToDisplay(33, 44, Transform3D::translation(5, 5));
    auto a = Connect(testing::ClientToken(501));
    pointer::PointerHoverRegion region;
    region.contentBounds = kelvo::ui::Rect::make(0, 0, 100, 100);
    region.coordinateSpaceSourceContextID = 33;
    region.coordinateSpaceSourceLayerRenderID = 44;
    a->request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(region)});
    kelvo::RunUntilIdle();
    MouseEvent(10, 10, {{501, 33}});
    // Makes sure the client's region is the one under the pointer; without that, a missing update
    // would prove nothing about the refresh.
    ASSERT_EQ(*renderer->updates.back().state->debugRequestingClientString(), "com.example.app501");
    const size_t updates = renderer->updates.size();
    // Moved only after the region has taken (5, 5), so that (7, 5) can come from nothing but a
    // refresh.
    if (c.moves) kelvo::ui::SetLayerTransformToDisplay(33, 44, Transform3D::translation(7, 5));
    // Long enough for two refreshes at 0.25 s. The second finds the transform the first one
    // stored, so the count of updates must grow by one and not by two.
    kelvo::RunForSeconds(0.6);
    EXPECT_EQ(renderer->updates.size() > updates, c.updated);
    if (c.updated) {
      EXPECT_EQ(renderer->updates.back().state->clientCoordinateSpaceTransformToDisplay(), Transform3D::translation(7, 5));
      EXPECT_EQ(renderer->updates.size(), updates + 1);  // once: later refreshes find it unchanged
    }
  }
}

TEST_F(KelbPointerControllerClientsTest, TheRegionCompletesAfterItsTransitions) {
  auto a = Connect(testing::ClientToken(501));
  MouseEvent(100, 100);
  // The renderer now keeps its completion handlers instead of calling them, so the test can end
  // the two transitions one at a time.
  renderer->holdHandlers = true;
  pointer::PointerHoverRegion region;
  a->request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(region)});
  kelvo::RunUntilIdle();
  EXPECT_TRUE(a->replies().empty());
  ASSERT_EQ(renderer->heldHandlers.size(), 1u);
  // One finished transition is not enough: the client's reply waits for the portal source and the
  // match-move source both.
  renderer->heldHandlers[0]->portalSourceTransitionCompletion()(true, false);
  kelvo::RunUntilIdle();
  EXPECT_TRUE(a->replies().empty());
  renderer->heldHandlers[0]->contentMatchMoveSourceTransitionCompletion()(true, false);
  kelvo::RunUntilIdle();
  ASSERT_EQ(a->replies().size(), 1u);
  EXPECT_EQ(a->replies()[0].arguments, (Array{Value::null()}));
}

TEST_F(KelbPointerControllerClientsTest, AutohideReasonsAndTheirEntitlement) {
  auto plain = Connect(testing::ClientToken(501));
  auto entitled = Connect(testing::ClientToken(502, {kAutohidePointerEntitlement}));
  MouseEvent(10, 10, {{501, 9}});
  // Reasons 1 and 3 need the entitlement. Reason 2 needs none, but the sender must be the process
  // under the pointer, which is 501 here: the entitled client 502 is therefore turned down for 2,
  // and the plain one is accepted. Reason 0 is logged as unknown, while 4 and -1 are dropped
  // without a log line.
  struct Case {
    std::shared_ptr<ServiceClient> client;
    int64_t reason;
    bool hides;
    const char* log;  // the common log's last line, or null for none
  } cases[] = {
      {plain, 0, false, "Ignoring autohide pointer request for unknown reason"},
      {plain, 1, false,
       "Ignoring text input autohide pointer request because missing entitlement (com.velmor.nimrel.autohidePointer)"},
      {plain, 3, false,
       "Ignoring accessibility autohide pointer request because missing entitlement (com.velmor.nimrel.autohidePointer)"},
      {plain, 4, false, nullptr},
      {plain, -1, false, nullptr},
      {entitled, 2, false, nullptr},  // not the process under the pointer
      {entitled, 1, true, "Autohiding pointer from client request for reason: 1"},
      {entitled, 3, true, "Autohiding pointer from client request for reason: 3"},
      {plain, 2, true, "Autohiding pointer from client request for reason: 2"},
  };
  for (const Case& c : cases) {
    // A case that hides the pointer would otherwise leave it hidden for the next one. The log is
    // cleared after this event, so it holds what the request alone wrote.
    MouseEvent(20, 20, {{501, 9}});  // shows the pointer again
    ASSERT_FALSE(controller->isPointerAutohidden());
    kelvo::LogSink::clear();
    c.client->send(pointer::kAutohidePointerForReason, {Value::i64(c.reason)});
    kelvo::RunUntilIdle();
    EXPECT_EQ(controller->isPointerAutohidden(), c.hides) << c.reason;
    if (c.hides) {
      const char* text = c.reason == 1 ? "text input" : c.reason == 2 ? "client request" : "accessibility";
      EXPECT_EQ(Logs("autohide").back(), std::string("Hiding pointer: ") + text);
    }
    std::vector<std::string> common = Logs("common");
    if (c.log) {
      EXPECT_TRUE(Contains(common, c.log)) << c.reason;
    } else if (c.reason == 2) {
      // Matched up to the start of the audit token, whose own text follows in the message.
      EXPECT_NE(common.back().find("Ignoring autohide pointer request because clientContext (<HitTestClientContext "
                                   "pid=501 contextID=9>) pid (501) != auditToken ("),
                std::string::npos);
    } else {
      EXPECT_TRUE(common.empty()) << c.reason;
    }
  }
}

TEST_F(KelbPointerControllerClientsTest, AutohideForTheClientUnderThePointerNeedsAContext) {
  auto a = Connect(testing::ClientToken(501));
  // With an empty context list there is no process to compare the sender with, so reason 2 is
  // refused with a message of its own.
  MouseEvent(10, 10);  // no hit-test context at all
  a->send(pointer::kAutohidePointerForReason, {Value::i64(2)});
  kelvo::RunUntilIdle();
  EXPECT_FALSE(controller->isPointerAutohidden());
  EXPECT_EQ(Logs("common").back(), "Ignoring autohide pointer request because no clientContext is under the pointer");
}

TEST_F(KelbPointerControllerClientsTest, PersistentHidingEndsWithItsClient) {
  auto a = Connect(testing::ClientToken(501, {kPersistentlyHidePointerEntitlement}));
  MouseEvent(10, 10);
  a->send(pointer::kSetPointerPersistentlyHiddenForReasons, {Value::array({Value::i64(1)})});
  kelvo::RunUntilIdle();
  EXPECT_TRUE(controller->isPointerHiddenByEntitledClient());
  // The renderer's state reports the pointer as hidden in the same way for both kinds of hiding.
  // The controller keeps them apart, as the next check shows.
  EXPECT_TRUE(renderer->updates.back().state->isPointerAutoHidden());
  EXPECT_FALSE(controller->isPointerAutohidden());  // persistent hiding is not the autohide kind
  // The client never takes its reasons back; losing its connection must release them and send the
  // renderer a visible pointer.
  a->invalidate();
  kelvo::RunUntilIdle();
  EXPECT_FALSE(controller->isPointerHiddenByEntitledClient());
  EXPECT_FALSE(renderer->updates.back().state->isPointerAutoHidden());
}

TEST_F(KelbPointerControllerClientsTest, KeepAliveOpensAndEndsTheTransaction) {
  // Shows the pointer first, so that the hiding at the end is a real change.
  MouseEvent(10, 10);
  auto plain = Connect(testing::ClientToken(501), true);
  plain->send(pointer::kSetWantsServiceKeepAlive, {Value::boolean(true)});
  kelvo::RunUntilIdle();
  EXPECT_TRUE(kelvo::services::KeepAliveTransaction::openTransactions().empty());

  auto entitled = Connect(testing::ClientToken(502, {kServiceKeepAliveAssertionEntitlement}), true);
  entitled->send(pointer::kSetWantsServiceKeepAlive, {Value::boolean(true)});
  // Asking twice must not open a second transaction: the list below has exactly one entry, and a
  // single loss of the client empties it.
  entitled->send(pointer::kSetWantsServiceKeepAlive, {Value::boolean(true)});
  kelvo::RunUntilIdle();
  EXPECT_EQ(kelvo::services::KeepAliveTransaction::openTransactions(),
            std::vector<std::string>{"client requested keep alive assertion"});
  EXPECT_TRUE(Contains(Logs("common"), "Asserting nimreld active."));
  // The crash does two things: it closes the transaction and, as no keep-alive is left, autohides
  // the pointer.
  entitled->crash();
  kelvo::RunUntilIdle();
  EXPECT_TRUE(kelvo::services::KeepAliveTransaction::openTransactions().empty());
  EXPECT_TRUE(Contains(Logs("autohide"), "Hiding pointer: no service keep-alives"));
  EXPECT_TRUE(controller->isPointerAutohidden());
}

TEST_F(KelbPointerControllerClientsTest, TheSystemCursorContextEndsWithTheClientThatSetIt) {
  auto b = Connect(testing::ClientToken(600, {kSetSystemCursorInteractionContextEntitlement}));
  b->send(pointer::kSetSystemCursorInteractionContextID, {Value::u32(21)});
  kelvo::RunUntilIdle();
  ASSERT_TRUE(controller->systemCursorInteractionContext());
  EXPECT_EQ(*controller->systemCursorInteractionContext(), (pointer::HitTestClientContext{600, 21}));
  // The context {600, 21} is dropped with the connection. Keyed by process ID alone, it would pass
  // to the next process numbered 600.
  b->crash();
  kelvo::RunUntilIdle();
  EXPECT_FALSE(controller->systemCursorInteractionContext());

  // A new process that reuses the id does not inherit it: its region under
  // the pointer wins only through its hit-test context.
  auto reused = Connect(testing::ClientToken(600));
  pointer::PointerHoverRegion region;
  region.coordinateSpaceSourceContextID = 21;
  reused->request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(region)});
  kelvo::RunUntilIdle();
  // No hit-test context comes with this event, so the region with context 21 has nothing to win by
  // and the system pointer is shown.
  MouseEvent(10, 10);
  EXPECT_EQ(*renderer->updates.back().state->debugRequestingClientString(), "System Pointer Client");
}

TEST_F(KelbPointerControllerClientsTest, InteractionStateReachesClients) {
  auto a = Connect(testing::ClientToken(501));
  MouseEvent(10, 10);
  // The client has sent no request, so what it received was pushed to it.
  ASSERT_FALSE(a->received().empty());
  EXPECT_EQ(a->received().back().arguments, (Array{Value::i64(1)}));
}

}  // namespace
}  // namespace nimreld
