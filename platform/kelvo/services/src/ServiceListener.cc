/*
 * Matches clients to listeners by domain and service. Domains must be registered before a listener
 * can activate, and an active listener stands in the registry as a plain pointer until it is
 * invalidated or the registry is reset. connect() finds or launches the listener, makes a
 * connection pair, queues the server end for the listener's delegate and returns the client end.
 */
#include "kelvo/services/ServiceListener.h"

#include "kelvo/foundation/Runtime.h"

namespace kelvo::services {

ServiceListener::ServiceListener(std::string domain, std::string service,
                                 std::weak_ptr<ServiceListenerDelegate> delegate, DispatchQueueRef queue)
    : domain_(std::move(domain)), service_(std::move(service)), delegate_(std::move(delegate)), queue_(std::move(queue)) {}

ServiceListener::~ServiceListener() {
  *alive_ = false;
  // The registry does not own its listeners, so the entry must go before the object does.
  invalidate();
}

bool ServiceListener::activate() {
  if (active_) return true;
  ServiceSystem& system = ServiceSystem::shared();
  auto domain = system.domains_.find(domain_);
  if (domain == system.domains_.end() || !domain->second.servicesLaunchWhitelisted.count(service_)) return false;
  // emplace() leaves an existing entry alone. The refused listener stays inactive, so its own
  // invalidate() cannot remove the entry of the one that holds the service.
  auto [it, inserted] = system.listeners_.emplace(ServiceSystem::Key{domain_, service_}, this);
  if (!inserted) return false;
  active_ = true;
  return true;
}

void ServiceListener::invalidate() {
  if (!active_) return;
  active_ = false;
  ServiceSystem::shared().listeners_.erase(ServiceSystem::Key{domain_, service_});
}

void ServiceListener::announce(const ServiceConnectionRef& connection) {
  queue_->async([this, alive = alive_, weakDelegate = delegate_, connection] {
    auto delegate = weakDelegate.lock();
    // The block shares the flag, so it can tell whether `this` still exists before using it.
    // Without a listener or delegate the connection is ended, and the client sees an invalidation
    // instead of waiting.
    if (!*alive || !delegate) {
      connection->invalidate();
      return;
    }
    delegate->listenerDidReceiveConnection(*this, connection, Value());
  });
}

ServiceSystem& ServiceSystem::shared() {
  // Created on first use and never destroyed, so listeners torn down at exit can still reach it;
  // the reset hook is registered once, with the instance.
  static ServiceSystem* system = [] {
    auto* s = new ServiceSystem();
    OnRuntimeReset([s] { s->reset(); });
    return s;
  }();
  return *system;
}

void ServiceSystem::reset() {
  // Each listener is told it is inactive, or its later invalidate() could erase an entry that
  // another listener has registered since.
  for (auto& [key, listener] : listeners_) listener->active_ = false;
  listeners_.clear();
  domains_.clear();
  launchHandlers_.clear();
}

bool ServiceSystem::registerServiceDomains(const Value& infoDictionary) {
  const Dict* domains = infoDictionary.get("ServiceDomains").dict();
  if (!domains) return false;
  // Domains collect here first, so a malformed one returns false with the registry untouched.
  std::map<std::string, ServiceDomainDescription> parsed;
  for (const auto& [name, entry] : *domains) {
    const std::string* machName = entry.get("MachName").string();
    const Dict* services = entry.get("Services").dict();
    if (!machName || !services) return false;
    ServiceDomainDescription description{*machName, {}};
    for (const auto& [service, options] : *services) {
      if (!options.dict()) return false;
      // A missing flag or one that is not true still declares the service, but it cannot be
      // launched on demand.
      description.servicesLaunchWhitelisted[service] =
          options.get("LaunchWhitelisted").asBool() == std::optional<bool>(true);
    }
    parsed[name] = std::move(description);
  }
  // merge() keeps the description already registered when a domain name occurs again.
  domains_.merge(parsed);
  return true;
}

std::optional<ServiceDomainDescription> ServiceSystem::domain(const std::string& name) const {
  auto it = domains_.find(name);
  if (it == domains_.end()) return std::nullopt;
  return it->second;
}

void ServiceSystem::setLaunchHandler(const std::string& domain, std::function<void()> handler) {
  launchHandlers_[domain] = std::move(handler);
}

ServiceConnectionRef ServiceSystem::connect(const std::string& domain, const std::string& service,
                                            const AuditToken& client) {
  auto declared = domains_.find(domain);
  if (declared == domains_.end()) return nullptr;
  auto options = declared->second.servicesLaunchWhitelisted.find(service);
  if (options == declared->second.servicesLaunchWhitelisted.end()) return nullptr;
  auto listener = listeners_.find(Key{domain, service});
  if (listener == listeners_.end() && options->second) {
    if (auto launch = launchHandlers_.find(domain); launch != launchHandlers_.end() && launch->second) {
      launch->second();
      // The handler must activate the listener before it returns, since the lookup is repeated
      // only once, right here.
      listener = listeners_.find(Key{domain, service});
    }
  }
  if (listener == listeners_.end()) return nullptr;
  // The daemon's end carries the daemon's own identity.
  auto [clientEnd, serverEnd] = ServiceConnection::makePair(client, CurrentProcessAuditToken());
  // The delegate hears of the connection later, on its queue; what the client sends before the
  // server end is activated is held there.
  listener->second->announce(serverEnd);
  return clientEnd;
}

}  // namespace kelvo::services
