#include "kelvo/diag/Host.h"

#include "kelvo/foundation/Module.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/registry/Registry.h"

namespace kelvo::diag {

std::unique_ptr<ExtensionHost> ExtensionHost::load(const std::string& bundlePath, std::string* error) {
  const auto bundle = Bundle::open(bundlePath, error);
  if (!bundle) return nullptr;
  auto* extension =
      LoadPrincipal<ReporterExtension>(*bundle, std::string("offers no ") + ReporterExtension::kModuleInterface, error);
  if (!extension) return nullptr;
  return std::unique_ptr<ExtensionHost>(new ExtensionHost(*extension));
}

Report ExtensionHost::run(const ComponentIdentity& identity) {
  const auto principal = extension_.makePrincipal();
  if (!principal) return Report{};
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

// A world is an object of "registry" (an object: the registry fixture) and
// "services" (the service-state fixture), both optional; anything else is
// refused by name, so that a misspelt key is not read as an empty device.
// No world at all (an absent or null value) clears the fixtures.
bool LoadWorld(const Value& world, std::string* error) {
  const auto refuse = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (world && !world.isNull()) {
    if (!world.is(Kind::Dict)) return refuse("the world is not an object");
    for (const auto& [key, value] : *world.dict()) {
      if (key != "registry" && key != "services") return refuse("the world has an unknown key \"" + key + "\"");
    }
    if (const Value registry = world["registry"]; registry && !registry.is(Kind::Dict))
      return refuse("the world's \"registry\" is not an object");
  }
  ServiceState::clear();
  if (const Value services = world["services"]; services && !ServiceState::load(services)) {
    if (error) *error = "the world's services part is not a service-state fixture";
    return false;
  }
  registry::SetRegistryFixture(world["registry"]);
  return true;
}

}  // namespace kelvo::diag
