// The daemon's part of a run without its shell, for tests and tools: the
// process identity and service domains the daemon has, a pointer controller
// made on given renderers, and pointer clients connecting to it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/pointer/PointerClientService.h"
#include "kelvo/services/AuditToken.h"
#include "kelvo/services/ServiceClient.h"
#include "kelvo/ui/Accessibility.h"
#include "nimreld/KelbBundle.h"
#include "nimreld/KelbPointerController.h"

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
  const auto& service = launching ? kelvo::pointer::DefaultLaunchingPointerClientServiceSpecification()
                                  : kelvo::pointer::DefaultPointerClientServiceSpecification();
  return kelvo::services::ServiceClient::connect(service.domain, service.service, token, service.clientInterface);
}

}  // namespace nimreld::testing
