#include "nimreld/KelbBundle.h"

#include "kelvo/pointer/PointerClientService.h"
#include "kelvo/services/ServiceListener.h"

namespace nimreld {

using kelvo::Value;

namespace {

Value domain(const char* machName, const std::string& service) {
  return Value::dict({{"MachName", Value::str(machName)},
                      {"Services", Value::dict({{service, Value::dict({{"LaunchWhitelisted", Value::boolean(true)}})}})}});
}

}  // namespace

Value KelbBundleInfoDictionary() {
  const auto& defaultService = kelvo::pointer::DefaultPointerClientServiceDescription();
  const auto& launchingService = kelvo::pointer::DefaultLaunchingPointerClientServiceDescription();
  return Value::dict({
      {"BundleIdentifier", Value::str(kNimreldBundleIdentifier)},
      {"BundleExecutable", Value::str("nimreld")},
      {"ShowsViewsWhileLocked", Value::boolean(true)},
      {"SystemWindowsSecureKey", Value::boolean(true)},
      {"ServiceDomains",
       Value::dict({{defaultService.domain, domain("com.velmor.Nimrel.nimreld.service", defaultService.service)},
                    {launchingService.domain,
                     domain("com.velmor.Nimrel.nimreld.service-launching", launchingService.service)}})},
  });
}

bool KelbRegisterBundleServiceDomains() {
  return kelvo::services::ServiceSystem::shared().registerServiceDomains(KelbBundleInfoDictionary());
}

}  // namespace nimreld
