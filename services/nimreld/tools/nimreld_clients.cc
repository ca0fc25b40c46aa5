// nimreld-clients: scripted pointer clients on both service domains against
// the client service and the pointer controller, on the virtual clock, with
// a transcript of every request, reply, push and log line.
//
//   nimreld-clients
#include <cstdio>
#include <string>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/TextForm.h"
#include "kelvo/pointer/PointerClientService.h"
#include "kelvo/pointer/PointerValueCoding.h"
#include "kelvo/services/KeepAliveTransaction.h"
#include "kelvo/services/ServiceClient.h"
#include "kelvo/ui/LayerTransforms.h"
#include "nimreld/KelbBundle.h"
#include "nimreld/KelbPointerController.h"
#include "nimreld/testing/DaemonSetUp.h"
#include "nimreld/testing/RecordingRendering.h"
#include "nimreld/testing/StableIds.h"

namespace {

using kelvo::Array;
using kelvo::Value;
using kelvo::services::ServiceClient;
namespace pointer = kelvo::pointer;

// Index of the first log entry Flush has not looked at yet. It counts entries of every subsystem,
// printed or not.
size_t logged = 0;
// One object for the whole run, so an address keeps its number from one flush to the next.
nimreld::testing::StableIds stableIds;

// Prints what happened since the last call: log lines of the pointer
// service and the service framework.
void Flush() {
  // Pending work runs first, so that the log lines and replies caused by the last call exist
  // before anything is printed.
  kelvo::RunUntilIdle();
  const auto& entries = kelvo::LogSink::entries();
  for (; logged < entries.size(); ++logged) {
    const auto& e = entries[logged];
    if (e.subsystem == "com.velmor.Nimrel" || e.subsystem == "com.kelvo.services") {
      std::printf("    log %s\n", stableIds(kelvo::formatLogEntry(e)).c_str());
    }
  }
}

// The launching flag picks the description that is printed and is also passed on to the
// connection, so the two must be changed together.
std::shared_ptr<ServiceClient> Connect(const char* name, int32_t pid, bool launching, kelvo::Dict entitlements) {
  const auto& clientService = launching ? pointer::DefaultLaunchingPointerClientServiceDescription()
                               : pointer::DefaultPointerClientServiceDescription();
  std::printf("%s (pid %d) connects to %s / %s\n", name, pid, clientService.domain.c_str(), clientService.service.c_str());
  auto client = nimreld::testing::ConnectPointerClient({pid, std::string("com.example.") + name, entitlements}, launching);
  Flush();
  return client;
}

// Prints the replies that arrive during this call, found by comparing the reply count before and
// after the flush. A reply to an earlier request that was still open is printed here too.
void Request(const char* name, ServiceClient& client, const char* selector, const Array& args) {
  size_t before = client.replies().size();
  std::printf("%s -> %s %s\n", name, selector, kelvo::describe(Value::array(args)).c_str());
  client.request(selector, args);
  Flush();
  for (size_t i = before; i < client.replies().size(); ++i) {
    std::printf("    reply %s\n", kelvo::describe(Value::array(client.replies()[i].arguments)).c_str());
  }
}

// For messages sent without looking for a reply: their effect shows in the log lines, in later
// pushes or in the controller's state.
void Send(const char* name, ServiceClient& client, const char* selector, const Array& args) {
  std::printf("%s -> %s %s\n", name, selector, kelvo::describe(Value::array(args)).c_str());
  client.send(selector, args);
  Flush();
}

// The caller owns the position in `seen`, so a second call prints only what came since the first.
// It does not run pending work itself; flush before calling.
void Pushes(const char* name, const ServiceClient& client, size_t& seen) {
  for (; seen < client.received().size(); ++seen) {
    std::printf("    %s received %s %s\n", name, client.received()[seen].selector.c_str(),
                kelvo::describe(Value::array(client.received()[seen].arguments)).c_str());
  }
}

}  // namespace

int main() {
  kelvo::ResetRuntime();
  nimreld::testing::StartDaemonServices();
  auto stream = std::make_shared<nimreld::KelbPointerEventStreamController>();
  auto renderer = std::make_shared<nimreld::testing::FakeRendering>();
  auto controller = nimreld::testing::MakePointerController(stream, renderer,
                                                            std::make_shared<nimreld::testing::FakePortalRendering>());
  std::printf("== nimreld client service: both domains declared, listeners active\n");

  auto a = Connect("A", 501, false, {});
  // B holds three entitlements where A holds none, and both send the same three selectors below,
  // so the transcript shows each call with and without them.
  auto b = Connect("B", 502, false,
                   {{nimreld::kPersistentlyHidePointerEntitlement, Value::boolean(true)},
                    {nimreld::kSetSystemCursorInteractionContextEntitlement, Value::boolean(true)},
                    {nimreld::kAutohidePointerEntitlement, Value::boolean(true)}});
  auto self = Connect("nimreld itself", 77, false, {});
  std::printf("    the daemon's own connection is %s\n", self && self->isInvalidated() ? "refused" : "accepted");

  std::printf("\n== A calls every default request in protocol order\n");
  Request("A", *a, pointer::kCreatePointerPortalSourceCollection, {});
  // Reads the newest reply, so the request must have been answered by now; the flush inside
  // Request gives it the chance.
  Value collection = a->replies().back().arguments.at(0);
  Request("A", *a, pointer::kInvalidatePointerPortalSourceCollection, {collection});
  // The first collection was just invalidated, so the hover region needs a second one.
  Request("A", *a, pointer::kCreatePointerPortalSourceCollection, {});
  collection = a->replies().back().arguments.at(0);
  Request("A", *a, pointer::kCreateContentMatchMoveSources, {Value::i64(2)});
  Value sources = a->replies().back().arguments.at(0);
  // Gives up only the second of the two sources; the first goes into the region below.
  Request("A", *a, pointer::kInvalidateContentMatchMoveSources, {Value::array({sources.at(1)})});
  pointer::PointerHoverRegion region;
  region.pointerPortalSourceCollection = pointer::decodePortalSourceCollection(collection);
  region.contentMatchMoveSource = pointer::decodeMatchMoveSource(sources.at(0));
  region.pointerShape = pointer::PointerShape::roundedRect(kelvo::ui::Rect::make(-10, -5, 20, 10), 4);
  region.shouldPointerUnderlayContent = true;
  region.pointerVisualIntensity = 1;
  Request("A", *a, pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(region)});
  Send("A", *a, pointer::kAutohidePointerForReason, {Value::i64(1)});
  Send("A", *a, pointer::kSetPointerPersistentlyHiddenForReasons, {Value::array({Value::i64(1)})});
  Send("A", *a, pointer::kSetSystemCursorInteractionContextID, {Value::u32(7)});

  std::printf("\n== errors\n");
  pointer::PointerHoverRegion bad;
  // The NaN goes through the encoding like any other number, so it is the service that gets to
  // judge it.
  bad.contentBounds = kelvo::ui::Rect::make(0, 0, NAN, 10);
  Request("A", *a, pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(bad)});
  Request("B", *b, pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(region)});  // A's sources
  // Gives layer 44 in context 33 a transform to the display before the moving regions name that
  // pair as their coordinate space.
  kelvo::ui::SetLayerTransformToDisplay(33, 44, kelvo::ui::Transform3D::identity());
  pointer::PointerHoverRegion moving;
  moving.coordinateSpaceSourceContextID = 33;
  moving.coordinateSpaceSourceLayerRenderID = 44;
  std::printf("A sends two region updates at once:\n");
  // Sent without a flush, so the second update goes out before pending work is run. Replies to
  // either one are printed by the Request that follows.
  a->request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(moving)});
  Request("A", *a, pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(moving)});
  // A string where the same request took an integer above.
  Request("A", *a, pointer::kCreateContentMatchMoveSources, {Value::str("lots")});
  auto clientless = a->connection();
  clientless->interruptPeer();
  // Drained here so that the interruption is handled before the next request is sent.
  Flush();
  Request("A (after its client was removed)", *a, pointer::kCreatePointerPortalSourceCollection, {});
  a->invalidate();
  Flush();

  std::printf("\n== entitled requests from B\n");
  size_t bSeen = 0;
  pointer::PointerEventAttributes attributes;
  // 502 is B's pid, and 9 is the context id that B sets for the system cursor below.
  attributes.hitTestContexts = {{502, 9}};
  attributes.acceleratedRelativePositionX = 1;
  nimreld::testing::DeliverPointerEvent(*stream, 100, 100, attributes);
  Flush();
  Pushes("B", *b, bSeen);
  Send("B", *b, pointer::kSetSystemCursorInteractionContextID, {Value::u32(9)});
  Send("B", *b, pointer::kSetPointerPersistentlyHiddenForReasons, {Value::array({Value::i64(3)})});
  // Asked of the controller directly, since Send shows no reply.
  std::printf("    pointer hidden by an entitled client: %s\n", controller->isPointerHiddenByEntitledClient() ? "yes" : "no");
  Send("B", *b, pointer::kSetPointerPersistentlyHiddenForReasons, {Value::array({})});
  Send("B", *b, pointer::kAutohidePointerForReason, {Value::i64(2)});
  Pushes("B", *b, bSeen);

  std::printf("\n== the launching service\n");
  auto l = Connect("L", 503, true, {{nimreld::kServiceKeepAliveAssertionEntitlement, Value::boolean(true)}});
  Send("L", *l, pointer::kSetWantsServiceKeepAlive, {Value::boolean(true)});
  // Counted while L is connected and again after its crash, to show whether its transaction
  // outlives it.
  std::printf("    open transactions: %zu\n", kelvo::services::KeepAliveTransaction::openTransactions().size());
  std::printf("L goes away\n");
  l->crash();
  Flush();
  std::printf("    open transactions: %zu\n", kelvo::services::KeepAliveTransaction::openTransactions().size());
  std::printf("B goes away\n");
  b->invalidate();
  Flush();
  // B set context 9 earlier; this reads what remains of it once B's invalidation has been worked
  // through.
  std::printf("    system cursor context: %s\n", controller->systemCursorInteractionContext() ? "kept" : "cleared");

  std::printf("\n== settings domain \"%s\" (group \"%s\"), first rows of its module\n",
              nimreld::KelbPointerDomain::domainName().c_str(), nimreld::KelbPointerDomain::domainGroupName().c_str());
  std::string dump = nimreld::KelbPointerSettings::settingsControllerModule().dump(*nimreld::KelbPointerDomain::rootSettings());
  size_t end = 0;
  // Each pass moves `end` to the next newline, so twelve passes cut the dump just before the
  // twelfth. If the newlines run out first, `end` becomes npos, the loop stops and substr keeps
  // the whole dump.
  for (int lines = 0; lines < 12 && end != std::string::npos; ++lines) end = dump.find('\n', end + 1);
  std::printf("%s\n", dump.substr(0, end).c_str());
  return 0;
}
