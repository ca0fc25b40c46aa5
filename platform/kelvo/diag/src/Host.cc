#include "kelvo/diag/Host.h"

#include <dlfcn.h>

#include "kelvo/foundation/ServiceState.h"
#include "kelvo/registry/Registry.h"

namespace kelvo::diag {

std::unique_ptr<ExtensionHost> ExtensionHost::load(const std::string& path, std::string* error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    if (error) *error = dlerror();
    return nullptr;
  }
  auto factory = reinterpret_cast<Factory>(dlsym(library, "KelvoDiagCreatePrincipal"));
  if (!factory) {
    if (error) *error = "no KelvoDiagCreatePrincipal in " + path;
    dlclose(library);
    return nullptr;
  }
  return std::unique_ptr<ExtensionHost>(new ExtensionHost(library, factory));
}

ExtensionHost::~ExtensionHost() { dlclose(library_); }

Report ExtensionHost::run(const ComponentIdentity& identity) {
  std::unique_ptr<ReporterController> principal(factory_());
  return RunRequest(*principal, identity);
}

Report RunRequest(ReporterController& principal, const ComponentIdentity& identity) {
  principal.setComponentIdentity(identity);
  principal.setupWithContext(Context{"request-1"});
  Report report;
  report.present = principal.isPresent();
  MutableDict attributes;
  principal.populateAttributes(attributes);
  if (principal.implementsTeardown()) principal.teardown();
  report.attributes = attributes.value();
  return report;
}

bool LoadWorld(const Value& world, std::string* error) {
  ServiceState::clear();
  if (const Value services = world["services"]; services && !ServiceState::load(services)) {
    if (error) *error = "the world's services part is not a service-state fixture";
    return false;
  }
  registry::SetRegistryFixture(world["registry"]);
  return true;
}

}  // namespace kelvo::diag
