// The daemon's part of a run without its shell, for tests and tools: the
// process identity and service domains the daemon has, a pointer controller
// made on given renderers, pointer clients connecting to it, and pointer
// events as the platform hands them to the system pointer window.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/hid/HIDTimebase.h"
#include "kelvo/pointer/PointerClientService.h"
#include "kelvo/pointer/PointerEventAttributes.h"
#include "kelvo/services/AuditToken.h"
#include "kelvo/services/ServiceClient.h"
#include "kelvo/ui/Accessibility.h"
#include "nimreld/KelbBundle.h"
#include "nimreld/KelbPointerController.h"
#include "nimreld/testing/RecordingRendering.h"

namespace nimreld::testing {

inline constexpr int32_t kDaemonPid = 77;

// The process takes the daemon's identity: its pid and bundle identifier.
inline void TakeDaemonIdentity() {
  kelvo::services::SetCurrentProcessAuditToken({kDaemonPid, kNimreldBundleIdentifier, {}});
}

// The daemon's identity and the bundle's service domains declared; false
// when they cannot be.
inline bool StartDaemonServices() {
  TakeDaemonIdentity();
  return KelbRegisterBundleServiceDomains();
}

// A pointer controller of the main screen with the pointer settings at
// their defaults.
inline std::shared_ptr<KelbPointerController> MakePointerController(
    std::shared_ptr<KelbPointerEventStreamProviding> stream, std::shared_ptr<KelbPointerRendering> renderer,
    std::shared_ptr<KelbSystemPointerPortalRendering> portal) {
  KelbPointerDomain::rootSettings()->restoreDefaultValues();
  return KelbPointerController::make(kelvo::ui::Screen::main(), std::move(stream), std::move(renderer),
                                     std::move(portal));
}

// A client process's identity: pid, a bundle identifier made from it, and
// the named entitlements granted.
inline kelvo::services::AuditToken ClientToken(int32_t pid, std::vector<const char*> entitlements = {}) {
  kelvo::Dict granted;
  for (const char* name : entitlements) granted[name] = kelvo::Value::boolean(true);
  return {pid, "com.example.app" + std::to_string(pid), granted};
}

// A client of the default pointer client service, or of the launching one.
inline std::shared_ptr<kelvo::services::ServiceClient> ConnectPointerClient(const kelvo::services::AuditToken& token,
                                                                           bool launching = false) {
  const auto& service = launching ? kelvo::pointer::DefaultLaunchingPointerClientServiceDescription()
                                  : kelvo::pointer::DefaultPointerClientServiceDescription();
  return kelvo::services::ServiceClient::connect(service.domain, service.service, token, service.clientInterface);
}

// A pointer event at (x, y) with the given attributes, delivered to the
// system pointer window (the attributes' token) and handed to `stream`.
inline void DeliverPointerEvent(KelbPointerEventStreamController& stream, double x, double y,
                                kelvo::pointer::PointerEventAttributes attributes, uint32_t buttons = 0) {
  auto event = kelvo::hid::HIDEvent::pointerEvent(kelvo::hid::HIDTimebaseNow(), x, y, 0, buttons, 0);
  attributes.token = kSystemPointerWindowContextID;
  kelvo::pointer::SetPointerEventAttributes(event, attributes);
  stream.handleEvent({event});
}

}  // namespace nimreld::testing
