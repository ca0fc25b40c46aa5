// Service domains and listeners. A bundle declares its domains in its
// property list under "ServiceDomains":
//
//   "ServiceDomains": {
//     "<domain>": { "MachName": "<port name>",
//                   "Services": { "<service>": { "LaunchWhitelisted": true } } } }
//
// A listener of a declared (domain, service) receives each new connection
// from a client process; a client connects by domain and service name. A
// service marked "LaunchWhitelisted" may start its owner on demand: when no
// listener is active, the domain's launch handler runs first.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Value.h"
#include "kelvo/services/AuditToken.h"
#include "kelvo/services/ServiceConnection.h"

namespace kelvo::services {

class ServiceListener;

class ServiceListenerDelegate {
 public:
  virtual ~ServiceListenerDelegate() = default;
  virtual void listenerDidReceiveConnection(ServiceListener& listener, const ServiceConnectionRef& connection,
                                            const Value& context) = 0;
};

class ServiceListener {
 public:
  // Connections are announced to the delegate (held weakly) on `queue`.
  ServiceListener(std::string domain, std::string service, std::weak_ptr<ServiceListenerDelegate> delegate,
                  DispatchQueueRef queue);
  ~ServiceListener();
  ServiceListener(const ServiceListener&) = delete;
  ServiceListener& operator=(const ServiceListener&) = delete;

  const std::string& domain() const { return domain_; }
  const std::string& service() const { return service_; }
  // False when the bundle declares no such service, or another listener has it.
  bool activate();
  void invalidate();

 private:
  friend class ServiceSystem;
  void announce(const ServiceConnectionRef& connection);

  std::string domain_;
  std::string service_;
  std::weak_ptr<ServiceListenerDelegate> delegate_;
  DispatchQueueRef queue_;
  bool active_ = false;
  // Announcements still queued when the listener goes away are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

struct ServiceDomainDescription {
  std::string machName;
  std::map<std::string, bool> servicesLaunchWhitelisted;  // service -> may launch
};

// The system's registry of domains and active listeners.
class ServiceSystem {
 public:
  static ServiceSystem& shared();
  // Forgets every domain, listener and launch handler.
  void reset();

  // Reads the domains of a bundle's property list; false (and nothing
  // registered) when the "ServiceDomains" entry is malformed.
  bool registerServiceDomains(const Value& infoDictionary);
  std::optional<ServiceDomainDescription> domain(const std::string& name) const;
  void setLaunchHandler(const std::string& domain, std::function<void()> handler);

  // Connects the process of `client` to a service; returns the client's end,
  // not yet configured. Null when the service is not declared or nobody
  // listens (after trying to launch it, where it may be launched).
  ServiceConnectionRef connect(const std::string& domain, const std::string& service, const AuditToken& client);

 private:
  friend class ServiceListener;
  struct Key {
    std::string domain, service;
    friend auto operator<=>(const Key&, const Key&) = default;
  };

  std::map<std::string, ServiceDomainDescription> domains_;
  std::map<Key, ServiceListener*> listeners_;
  std::map<std::string, std::function<void()>> launchHandlers_;
};

}  // namespace kelvo::services
