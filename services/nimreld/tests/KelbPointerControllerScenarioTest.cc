// One run of the pointer service on the virtual clock, from the first mouse
// event to a trackpad glide redirected by a client: the controller with the
// client service, the mouse pointer service and recording renderers.
#include <gtest/gtest.h>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/hid/HIDTimebase.h"
#include "kelvo/pointer/PointerClientService.h"
#include "kelvo/pointer/PointerValueCoding.h"
#include "kelvo/services/KeepAliveTransaction.h"
#include "kelvo/services/ServiceClient.h"
#include "nimreld/KelbBundle.h"
#include "nimreld/KelbPointerController.h"
#include "nimreld/testing/RecordingRendering.h"

namespace nimreld {
namespace {

using kelvo::Array;
using kelvo::Value;
namespace pointer = kelvo::pointer;

// Holds the parts that the scenario drives by hand: events go in through the stream, and results
// are read from the recording renderer. The helpers run the queue until idle before they return,
// so an expectation right after Event or Connect sees settled state.
class KelbPointerControllerScenarioTest : public ::testing::Test {
 protected:
  // The controller is built last because it takes the stream and the renderer. A failed ASSERT
  // here ends SetUp before that, and gtest then skips the test body, so the body never runs with a
  // null controller.
  void SetUp() override {
    kelvo::ResetRuntime();
    KelbPointerDomain::rootSettings()->restoreDefaultValues();
    kelvo::services::SetCurrentProcessAuditToken({77, kNimreldBundleIdentifier, {}});
    ASSERT_TRUE(KelbRegisterBundleServiceDomains());
    stream = std::make_shared<KelbPointerEventStreamController>();
    renderer = std::make_shared<testing::FakeRendering>();
    controller = KelbPointerController::make(kelvo::ui::Screen::main(), stream, renderer,
                                             std::make_shared<testing::FakePortalRendering>());
  }
  // The pid also forms the bundle identifier, so pid 501 becomes "com.example.app501", the string
  // later expected as the requesting client. With launching set, the launching service is used
  // instead of the default one.
  std::shared_ptr<kelvo::services::ServiceClient> Connect(int32_t pid, kelvo::Dict entitlements, bool launching = false) {
    const auto& clientService = launching ? pointer::DefaultLaunchingPointerClientServiceSpecification()
                                 : pointer::DefaultPointerClientServiceSpecification();
    auto c = kelvo::services::ServiceClient::connect(clientService.domain, clientService.service,
                                                     {pid, "com.example.app" + std::to_string(pid), entitlements},
                                                     clientService.clientInterface);
    kelvo::RunUntilIdle();
    return c;
  }
  // The event is stamped with the current virtual time, so two calls with no clock advance between
  // them are not spaced in time. The relative x is 1 in each event, whatever x is; it is not the
  // distance from the previous event.
  void Event(double x, double y, pointer::PointerEventSource source, int64_t fingers = 0, uint32_t buttons = 0,
             std::vector<pointer::HitTestClientContext> contexts = {}) {
    auto event = kelvo::hid::HIDEvent::pointerEvent(kelvo::hid::HIDTimebaseNow(), x, y, 0, buttons, 0);
    pointer::PointerEventAttributes attributes;
    attributes.source = source;
    attributes.fingerDownCount = fingers;
    attributes.token = testing::kSystemPointerWindowContextID;
    attributes.hitTestContexts = std::move(contexts);
    attributes.acceleratedRelativePositionX = 1;
    pointer::SetPointerEventAttributes(event, attributes);
    stream->handleEvent({event});
    kelvo::RunUntilIdle();
  }
  // Needs at least one recorded update, since back() on an empty container is undefined. It gives
  // the newest state at the time of the call, so call it again after each step instead of keeping
  // the reference.
  const KelbPointerState& Last() const { return *renderer->updates.back().state; }
  std::vector<std::string> Logs(const char* category) { return kelvo::LogSink::messages("com.velmor.Nimrel", category); }

  std::shared_ptr<KelbPointerEventStreamController> stream;
  std::shared_ptr<testing::FakeRendering> renderer;
  std::shared_ptr<KelbPointerController> controller;
};

// The steps build on each other: clients, regions and the clock carry over, so moving or removing
// one changes what the later ones start from.
TEST_F(KelbPointerControllerScenarioTest, FromTheFirstEventToARedirectedGlide) {
  // 1. The first mouse event: the system pointer, unanimated.
  Event(100, 100, pointer::kPointerEventSourceMouse);
  // An ASSERT, because the lines below index the first update and dereference its state.
  ASSERT_EQ(renderer->updates.size(), 1u);
  EXPECT_EQ(renderer->updates[0].options, 0u);
  EXPECT_EQ(*Last().debugRequestingClientString(), "System Pointer Client");
  EXPECT_EQ(Last().pointerShape()->shapeType, pointer::kPointerShapeTypeSystemPointer);
  EXPECT_EQ(Last().modelPointerReferencePosition(), (kelvo::ui::Point{100, 100}));

  // 2. Idle 8 s: autohide for the mouse; clients hear state 0.
  auto a = Connect(501, {});
  // A connected before this wait, so it is there to receive the hide message checked below.
  kelvo::RunForSeconds(8.0);
  EXPECT_EQ(Logs("autohide").back(), "Hiding pointer: autohide after delay for mouse");
  EXPECT_TRUE(Last().isPointerAutoHidden());
  EXPECT_EQ(a->received().back().arguments, (Array{Value::i64(0)}));

  // 3. A makes its sources and an underlaying region; an event over A's
  //    context gives A the pointer.
  a->request(pointer::kCreatePointerPortalSourceCollection, {});
  // The order of these two requests fixes the reply indexes used below: 0 for the portal source
  // collection, 1 for the match move sources.
  a->request(pointer::kCreateContentMatchMoveSources, {Value::i64(2)});
  kelvo::RunUntilIdle();
  pointer::PointerHoverRegion region;
  region.pointerPortalSourceCollection = pointer::decodePortalSourceCollection(a->replies()[0].arguments.at(0));
  region.contentMatchMoveSource = pointer::decodeMatchMoveSources(a->replies()[1].arguments.at(0))->at(0);
  region.shouldPointerUnderlayContent = true;
  region.pointerVisualIntensity = 1;
  region.contentBounds = kelvo::ui::Rect::make(0, 0, 400, 400);
  // The context 9 here and A's pid 501 form the pair {501, 9} that later events carry as their
  // hit-test context.
  region.coordinateSpaceSourceContextID = 9;
  region.pointerShape = pointer::PointerShape::roundedRect(kelvo::ui::Rect::make(-10, -5, 20, 10), 4);
  a->request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(region)});
  kelvo::RunUntilIdle();
  EXPECT_EQ(a->replies().back().arguments, (Array{Value::null()}));
  Event(110, 100, pointer::kPointerEventSourceMouse, 0, 0, {{501, 9}});
  EXPECT_FALSE(Last().isPointerAutoHidden());  // a mouse move shows it again
  EXPECT_EQ(*Last().debugRequestingClientString(), "com.example.app501");
  EXPECT_TRUE(Last().isPointerUnderlayingContent());
  EXPECT_EQ(Last().pointerShape()->shapeType, pointer::kPointerShapeTypeRoundedRect);
  // Unlike the first update, whose options were 0, the change to A's shape is animated.
  EXPECT_EQ(renderer->updates.back().options, kKelbPointerRenderingOptionAnimated);

  // Press: pressed at once; a quick release shows only when the lock ends.
  Event(110, 100, pointer::kPointerEventSourceMouse, 0, 1, {{501, 9}});
  EXPECT_TRUE(Last().isPressed());
  Event(110, 100, pointer::kPointerEventSourceMouse, 0, 0, {{501, 9}});
  EXPECT_TRUE(Last().isPressed());
  // No further event is sent, so the release that follows comes from the controller's own delayed
  // handling of the earlier one.
  kelvo::RunForSeconds(0.08);
  EXPECT_FALSE(Last().isPressed());

  // A is not entitled; B is.
  a->send(pointer::kSetPointerPersistentlyHiddenForReasons, {Value::array({Value::i64(1)})});
  // Neither message is checked through a reply; the refusal shows only in the controller's state,
  // which stays unset.
  a->send(pointer::kSetSystemCursorInteractionContextID, {Value::u32(9)});
  kelvo::RunUntilIdle();
  EXPECT_FALSE(controller->isPointerHiddenByEntitledClient());
  EXPECT_FALSE(controller->systemCursorInteractionContext());
  auto b = Connect(502, {{kPersistentlyHidePointerEntitlement, Value::boolean(true)}});
  b->send(pointer::kSetPointerPersistentlyHiddenForReasons, {Value::array({Value::i64(1)})});
  kelvo::RunUntilIdle();
  EXPECT_TRUE(Last().isPointerAutoHidden());
  // The array replaces the client's earlier reasons, so an empty one withdraws them and the
  // pointer shows again without a mouse event.
  b->send(pointer::kSetPointerPersistentlyHiddenForReasons, {Value::array({})});
  kelvo::RunUntilIdle();
  EXPECT_FALSE(Last().isPointerAutoHidden());

  // 4. An entitled launching client keeps the service alive; its going away
  //    hides the pointer.
  auto keeper = Connect(503, {{kServiceKeepAliveAssertionEntitlement, Value::boolean(true)}}, true);
  keeper->send(pointer::kSetWantsServiceKeepAlive, {Value::boolean(true)});
  kelvo::RunUntilIdle();
  EXPECT_EQ(kelvo::services::KeepAliveTransaction::openTransactions().size(), 1u);
  // The keep-alive is never switched off by message; the disconnect alone must close the
  // transaction.
  keeper->invalidate();
  kelvo::RunUntilIdle();
  EXPECT_EQ(Logs("autohide").back(), "Hiding pointer: no service keep-alives");
  EXPECT_TRUE(kelvo::services::KeepAliveTransaction::openTransactions().empty());

  // 5. A trackpad flick over A's content: a glide, a lookup, A's answer and
  //    the glide redirected there, restricted to A's process.
  pointer::MousePointerService::shared().setHitTestAnswer([](const pointer::ContextRelativePoint& p) {
    return pointer::MousePointerService::HitTestAnswer{{{501, 9}}, {p.point}};
  });
  // This must be in place before the finger lifts. The point (300, 120) and the null beside it
  // come back in the last glide call as its target and "velocity none".
  a->setAnswer(pointer::kAdjustedDecelerationTarget,
               [](const Array&) { return Array{pointer::encodePoint({300, 120}), Value::null()}; });
  // Drops calls recorded by the earlier steps, so the count below covers the flick alone.
  pointer::MousePointerService::shared().clearCalls();
  // Six samples with one finger down, x from 120 to 170, each 10 points and 0.01 s apart, or about
  // 1000 points per second. The clock must advance before each event, as without distinct
  // timestamps there is no speed to measure.
  for (int i = 0; i <= 5; ++i) {
    kelvo::RunForSeconds(0.01);
    Event(120 + 10 * i, 100, pointer::kPointerEventSourceTrackpad, 1, 0, {{501, 9}});
  }
  kelvo::RunForSeconds(0.01);
  // The finger count drops to 0 one more step along, at x 180, so the lift keeps the pace of the
  // flick.
  Event(180, 100, pointer::kPointerEventSourceTrackpad, 0, 0, {{501, 9}});
  const auto& calls = pointer::MousePointerService::shared().calls();
  ASSERT_GE(calls.size(), 4u);
  // The last glide goes to A's answer, not to the lift point (180, 100), and names A's context and
  // pid.
  EXPECT_EQ(calls.back(), "glide to (300.00, 120.00) in 9, velocity none, rate 0.98007351, pid 501");

  // 6. A goes away: the system pointer is back.
  a->invalidate();
  // No pointer event follows, so the return to the system pointer comes from the disconnect alone.
  kelvo::RunUntilIdle();
  EXPECT_EQ(*Last().debugRequestingClientString(), "System Pointer Client");
}

}  // namespace
}  // namespace nimreld
