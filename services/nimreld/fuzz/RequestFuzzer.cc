// Feeds arbitrary requests from a client process to the pointer service:
// the input is the text form of [request index, arguments...] (or anything
// else, which the connection must drop), sent on the default service to the
// client service and the pointer controller.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/TextForm.h"
#include "kelvo/pointer/PointerClientService.h"
#include "kelvo/services/ServiceClient.h"
#include "nimreld/KelbBundle.h"
#include "nimreld/KelbPointerController.h"
#include "nimreld/testing/DaemonSetUp.h"
#include "nimreld/testing/RecordingRendering.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelvo::ResetRuntime();
  nimreld::testing::StartDaemonServices();
  auto stream = std::make_shared<nimreld::KelbPointerEventStreamController>();
  auto controller = nimreld::testing::MakePointerController(stream, std::make_shared<nimreld::testing::FakeRendering>(),
                                                            std::make_shared<nimreld::testing::FakePortalRendering>());
  const auto& clientService = kelvo::pointer::DefaultPointerClientServiceDescription();
  kelvo::Dict entitlements{{nimreld::kPersistentlyHidePointerEntitlement, kelvo::Value::boolean(true)},
                           {nimreld::kSetSystemCursorInteractionContextEntitlement, kelvo::Value::boolean(true)},
                           {nimreld::kAutohidePointerEntitlement, kelvo::Value::boolean(true)}};
  auto client = nimreld::testing::ConnectPointerClient({501, "fuzz", entitlements});
  kelvo::RunUntilIdle();
  std::optional<kelvo::Value> message =
      kelvo::parseText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (client && message && message->array() && message->count() >= 1) {
    const kelvo::Array& items = *message->array();
    uint64_t index = items[0].asUInt().value_or(0) % clientService.interface->methods().size();
    const auto& method = clientService.interface->methods()[index];
    kelvo::Array arguments(items.begin() + 1, items.end());
    // Twice: once as sent, once as a request with a reply.
    client->send(method.selector, arguments);
    client->request(method.selector, arguments);
    kelvo::RunFor(kelvo::Seconds(1));
  }
  client.reset();
  controller.reset();
  kelvo::ResetRuntime();
  return 0;
}
