#include "nimreld/KelbRYXClientController.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "kelvo/pointer/PointerClientService.h"
#include "kelvo/pointer/PointerFramework.h"
#include "kelvo/pointer/PointerValueCoding.h"

namespace nimreld {

using kelvo::Array;
using kelvo::Value;
using kelvo::pointer::PointerLogCommon;
using kelvo::services::ServiceConnection;
using kelvo::services::ServiceConnectionRef;
using kelvo::services::ServiceError;
namespace pointer = kelvo::pointer;

namespace {

ServiceError clientError(int64_t code) { return ServiceError{kKelbRYXClientControllerErrorDomain, code}; }

}  // namespace

// What every connection delivers its requests to: it names its connection,
// and while it forwards a request it is the calling thread's current target,
// through which the controller finds the connection being served.
class KelbRYXClientControllerTarget final : public kelvo::services::ServiceTarget {
 public:
  KelbRYXClientControllerTarget(std::weak_ptr<ServiceConnection> connection,
                                std::weak_ptr<KelbRYXClientController> proxyInterface)
      : connection_(std::move(connection)), proxyInterface_(std::move(proxyInterface)) {}

  static KelbRYXClientControllerTarget* currentTarget() { return current_; }
  ServiceConnectionRef connection() const { return connection_.lock(); }

  void performRequest(const std::string& selector, const Array& arguments,
                      kelvo::services::ReplyHandler reply) override {
    auto proxy = proxyInterface_.lock();
    if (!proxy) return;
    performBlock([&] { forward(*proxy, selector, arguments, std::move(reply)); });
  }

 private:
  template <typename Block>
  void performBlock(const Block& block) {
    current_ = this;
    block();
    current_ = nullptr;
  }

  // The connection has checked every argument against the interface, so each
  // decodes; a value that somehow does not is dropped like a mistyped one.
  static void forward(KelbRYXClientController& proxy, const std::string& selector, const Array& args,
                      kelvo::services::ReplyHandler reply) {
    if (selector == pointer::kCreatePointerPortalSourceCollection) {
      proxy.createPointerPortalSourceCollectionWithCompletion(std::move(reply));
    } else if (selector == pointer::kInvalidatePointerPortalSourceCollection) {
      if (auto collection = pointer::decodePortalSourceCollection(args.at(0))) {
        proxy.invalidatePointerPortalSourceCollection(*collection, std::move(reply));
      }
    } else if (selector == pointer::kCreateContentMatchMoveSources) {
      if (auto count = args.at(0).asInt()) proxy.createContentMatchMoveSourcesWithCountValue(*count, std::move(reply));
    } else if (selector == pointer::kInvalidateContentMatchMoveSources) {
      if (auto sources = pointer::decodeMatchMoveSources(args.at(0))) {
        proxy.invalidateContentMatchMoveSources(*sources, std::move(reply));
      }
    } else if (selector == pointer::kSetActiveHoverRegion) {
      if (args.at(0).isNull()) {
        proxy.setActiveHoverRegion(std::nullopt, std::move(reply));
      } else if (auto region = pointer::decodeHoverRegion(args.at(0))) {
        proxy.setActiveHoverRegion(*region, std::move(reply));
      }
    } else if (selector == pointer::kAutohidePointerForReason) {
      if (auto reason = args.at(0).asInt()) proxy.autohidePointerForReason(*reason);
    } else if (selector == pointer::kSetPointerPersistentlyHiddenForReasons) {
      if (auto reasons = pointer::decodeReasonSet(args.at(0))) proxy.setPointerPersistentlyHiddenForReasons(*reasons);
    } else if (selector == pointer::kSetSystemCursorInteractionContextID) {
      if (auto context = args.at(0).asUInt()) proxy.setSystemCursorInteractionContextID(static_cast<uint32_t>(*context));
    } else if (selector == pointer::kSetWantsServiceKeepAlive) {
      if (auto wants = args.at(0).asBool()) proxy.setWantsServiceKeepAlive(*wants);
    }
  }

  static thread_local KelbRYXClientControllerTarget* current_;
  std::weak_ptr<ServiceConnection> connection_;
  std::weak_ptr<KelbRYXClientController> proxyInterface_;
};

thread_local KelbRYXClientControllerTarget* KelbRYXClientControllerTarget::current_ = nullptr;

KelbRYXClientController::KelbRYXClientController()
    : connectionQueue_(kelvo::DispatchQueue::serial("com.velmor.Nimrel.nimreld.KelbRYXClientController.connectionQueue")) {}

KelbRYXClientController::~KelbRYXClientController() = default;

std::shared_ptr<KelbRYXClientController> KelbRYXClientController::make() {
  std::shared_ptr<KelbRYXClientController> controller(new KelbRYXClientController());
  controller->activateListeners();
  return controller;
}

void KelbRYXClientController::activateListeners() {
  const auto& defaultDescription = pointer::DefaultPointerClientServiceDescription();
  const auto& launchingDescription = pointer::DefaultLaunchingPointerClientServiceDescription();
  nonLaunchingConnectionListener_ = std::make_unique<kelvo::services::ServiceListener>(
      defaultDescription.domain, defaultDescription.service, weak_from_this(), connectionQueue_);
  launchingConnectionListener_ = std::make_unique<kelvo::services::ServiceListener>(
      launchingDescription.domain, launchingDescription.service, weak_from_this(), connectionQueue_);
  nonLaunchingConnectionListener_->activate();
  launchingConnectionListener_->activate();
}

std::string KelbRYXClientController::description() const {
  char text[64];
  std::snprintf(text, sizeof text, "<KelbRYXClientController: %p>", static_cast<const void*>(this));
  return text;
}

void KelbRYXClientController::onMain(std::function<void()> block) {
  kelvo::DispatchQueue::main()->async(std::move(block));
}

// Map maintenance: each operation holds the lock for its whole work.

void KelbRYXClientController::addLaunchingMapBetweenServiceConnection(const ServiceConnectionRef& c,
                                                                      const KelbPointerClientRef& client) {
  std::lock_guard lock(clientServiceCollectionMapLock_);
  if (!launchingConnectionToPointerClientMap_) launchingConnectionToPointerClientMap_.emplace();
  (*launchingConnectionToPointerClientMap_)[c.get()] = {c, client};
}

KelbPointerClientRef KelbRYXClientController::launchingPointerClientForServiceConnection(const ServiceConnection* c) {
  std::lock_guard lock(clientServiceCollectionMapLock_);
  if (!launchingConnectionToPointerClientMap_) return nullptr;
  auto it = launchingConnectionToPointerClientMap_->find(const_cast<ServiceConnection*>(c));
  return it == launchingConnectionToPointerClientMap_->end() ? nullptr : it->second.second;
}

void KelbRYXClientController::removeLaunchingMapBetweenServiceConnection(const ServiceConnection* c) {
  std::lock_guard lock(clientServiceCollectionMapLock_);
  if (launchingConnectionToPointerClientMap_) {
    launchingConnectionToPointerClientMap_->erase(const_cast<ServiceConnection*>(c));
  }
}

void KelbRYXClientController::addNonLaunchingMapBetweenServiceConnection(const ServiceConnectionRef& c,
                                                                         const KelbPointerClientRef& client) {
  std::lock_guard lock(clientServiceCollectionMapLock_);
  if (!nonLaunchingConnectionToPointerClientMap_) nonLaunchingConnectionToPointerClientMap_.emplace();
  if (!pointerClientToNonLaunchingConnectionMap_) pointerClientToNonLaunchingConnectionMap_.emplace();
  (*nonLaunchingConnectionToPointerClientMap_)[c.get()] = {c, client};
  (*pointerClientToNonLaunchingConnectionMap_)[client.get()] = c;
}

ServiceConnectionRef KelbRYXClientController::nonLaunchingServiceConnectionForPointerClient(
    const KelbPointerClientRef& client) {
  std::lock_guard lock(clientServiceCollectionMapLock_);
  if (!pointerClientToNonLaunchingConnectionMap_) return nullptr;
  auto it = pointerClientToNonLaunchingConnectionMap_->find(client.get());
  return it == pointerClientToNonLaunchingConnectionMap_->end() ? nullptr : it->second;
}

KelbPointerClientRef KelbRYXClientController::pointerClientForNonLaunchingServiceConnection(
    const ServiceConnection* c) {
  std::lock_guard lock(clientServiceCollectionMapLock_);
  if (!nonLaunchingConnectionToPointerClientMap_) return nullptr;
  auto it = nonLaunchingConnectionToPointerClientMap_->find(const_cast<ServiceConnection*>(c));
  return it == nonLaunchingConnectionToPointerClientMap_->end() ? nullptr : it->second.second;
}

void KelbRYXClientController::removeNonLaunchingMapBetweenServiceConnection(const ServiceConnection* c,
                                                                            const KelbPointerClientRef& client) {
  std::lock_guard lock(clientServiceCollectionMapLock_);
  if (nonLaunchingConnectionToPointerClientMap_) {
    nonLaunchingConnectionToPointerClientMap_->erase(const_cast<ServiceConnection*>(c));
  }
  if (pointerClientToNonLaunchingConnectionMap_) pointerClientToNonLaunchingConnectionMap_->erase(client.get());
}

// Accepting connections.

void KelbRYXClientController::listenerDidReceiveConnection(kelvo::services::ServiceListener& listener,
                                                           const ServiceConnectionRef& connection,
                                                           const Value&) {
  if (connection->remoteProcessIdentifier() == kelvo::services::CurrentProcessAuditToken().pid) {
    connection->invalidate();
    return;
  }
  auto client = std::make_shared<const KelbPointerClient>(MakeUniqueIdentifier(), connection->remoteAuditToken());
  std::weak_ptr<KelbRYXClientController> weakSelf = weak_from_this();
  std::weak_ptr<ServiceConnection> weakConnection = connection;
  auto self = shared_from_this();

  bool isDefault = &listener == nonLaunchingConnectionListener_.get();
  if (!isDefault && &listener != launchingConnectionListener_.get()) {
    connection->invalidate();
    return;
  }
  const auto& clientService = isDefault ? pointer::DefaultPointerClientServiceDescription()
                                        : pointer::DefaultLaunchingPointerClientServiceDescription();
  std::function<void()> disconnect = [weakSelf, weakConnection, isDefault] {
    auto controller = weakSelf.lock();
    if (!controller) return;
    if (isDefault) {
      controller->handleDisconnectForNonLaunchingConnection(weakConnection);
    } else {
      controller->handleDisconnectForLaunchingConnection(weakConnection);
    }
  };
  connection->configure({clientService.interface,
                         std::make_shared<KelbRYXClientControllerTarget>(connection, weakSelf), connectionQueue_,
                         clientService.quality, disconnect, disconnect});
  if (isDefault) {
    addNonLaunchingMapBetweenServiceConnection(connection, client);
  } else {
    addLaunchingMapBetweenServiceConnection(connection, client);
  }
  onMain([self, client, isDefault] {
    if (isDefault) self->clientSources_[client.get()];
    if (auto delegate = self->delegate()) delegate->ryxClientContextControllerDidAddPointerClient(*self, client);
  });
  connection->activate();
  if (isDefault && clientInteractionState_ != 0) {
    connection->sendMessage(pointer::kClientInteractionStateDidChange, {Value::i64(clientInteractionState_)});
  }
}

void KelbRYXClientController::handleDisconnectForNonLaunchingConnection(
    const std::weak_ptr<ServiceConnection>& weakConnection) {
  assert(kelvo::DispatchQueue::current() == connectionQueue_.get());
  auto connection = weakConnection.lock();
  if (!connection) return;
  KelbPointerClientRef client = pointerClientForNonLaunchingServiceConnection(connection.get());
  if (!client) return;
  removeNonLaunchingMapBetweenServiceConnection(connection.get(), client);
  onMain([self = shared_from_this(), client] {
    if (auto delegate = self->delegate()) delegate->ryxClientContextControllerDidRemovePointerClient(*self, client);
    self->clientSources_.erase(client.get());
  });
}

void KelbRYXClientController::handleDisconnectForLaunchingConnection(
    const std::weak_ptr<ServiceConnection>& weakConnection) {
  assert(kelvo::DispatchQueue::current() == connectionQueue_.get());
  auto connection = weakConnection.lock();
  if (!connection) return;
  KelbPointerClientRef client = launchingPointerClientForServiceConnection(connection.get());
  if (!client) return;
  removeLaunchingMapBetweenServiceConnection(connection.get());
  onMain([self = shared_from_this(), client] {
    if (auto delegate = self->delegate()) delegate->ryxClientContextControllerDidRemovePointerClient(*self, client);
  });
}

// Finding the requesting client.

KelbPointerClientRef KelbRYXClientController::currentDefaultClient(ServiceConnectionRef* connectionOut) {
  KelbRYXClientControllerTarget* target = KelbRYXClientControllerTarget::currentTarget();
  ServiceConnectionRef connection = target ? target->connection() : nullptr;
  if (connectionOut) *connectionOut = connection;
  return connection ? pointerClientForNonLaunchingServiceConnection(connection.get()) : nullptr;
}

KelbPointerClientRef KelbRYXClientController::currentLaunchingClient() {
  KelbRYXClientControllerTarget* target = KelbRYXClientControllerTarget::currentTarget();
  ServiceConnectionRef connection = target ? target->connection() : nullptr;
  return connection ? launchingPointerClientForServiceConnection(connection.get()) : nullptr;
}

bool KelbRYXClientController::ownsSources(const KelbPointerClientRef& client,
                                          const pointer::PointerHoverRegion& region) const {
  auto it = clientSources_.find(client.get());
  if (it == clientSources_.end()) return false;
  const ClientSources& sources = it->second;
  if (region.pointerPortalSourceCollection &&
      std::find(sources.collections.begin(), sources.collections.end(), *region.pointerPortalSourceCollection) ==
          sources.collections.end()) {
    return false;
  }
  if (region.contentMatchMoveSource &&
      std::find(sources.matchMoveSources.begin(), sources.matchMoveSources.end(), *region.contentMatchMoveSource) ==
          sources.matchMoveSources.end()) {
    return false;
  }
  return true;
}

// Requests of the default service.

void KelbRYXClientController::createPointerPortalSourceCollectionWithCompletion(Reply completion) {
  KelbPointerClientRef client = currentDefaultClient();
  if (!client) {
    completion({Value::null(), encodeError(clientError(kKelbRYXClientControllerErrorNoClient))});
    return;
  }
  onMain([self = shared_from_this(), client, completion = std::move(completion)] {
    auto sources = self->clientSources_.find(client.get());
    auto delegate = self->delegate();
    std::optional<pointer::PointerPortalSourceCollection> collection;
    // A client that already holds its share gets none, as if no more could be made.
    if (delegate && sources != self->clientSources_.end() &&
        sources->second.collections.size() < kMaximumPointerPortalSourceCollectionsPerClient) {
      collection = delegate->ryxClientContextControllerCreatePointerPortalSourceCollection(*self, client);
      if (collection) sources->second.collections.push_back(*collection);
    }
    completion({collection ? pointer::encodePortalSourceCollection(*collection) : Value::null(), Value::null()});
  });
}

void KelbRYXClientController::invalidatePointerPortalSourceCollection(
    const pointer::PointerPortalSourceCollection& collection, Reply completion) {
  KelbPointerClientRef client = currentDefaultClient();
  if (!client) {
    completion({encodeError(clientError(kKelbRYXClientControllerErrorNoClient))});
    return;
  }
  onMain([self = shared_from_this(), client, collection, completion = std::move(completion)] {
    // Only a collection made for this client reaches the renderer.
    auto sources = self->clientSources_.find(client.get());
    if (sources != self->clientSources_.end()) {
      auto& list = sources->second.collections;
      auto it = std::find(list.begin(), list.end(), collection);
      if (it != list.end()) {
        list.erase(it);
        if (auto delegate = self->delegate()) {
          delegate->ryxClientContextControllerInvalidatePointerPortalSourceCollection(*self, collection, client);
        }
      }
    }
    completion({Value::null()});
  });
}

void KelbRYXClientController::createContentMatchMoveSourcesWithCountValue(int64_t count, Reply completion) {
  KelbPointerClientRef client = currentDefaultClient();
  if (!client) {
    completion({Value::null(), encodeError(clientError(kKelbRYXClientControllerErrorNoClient))});
    return;
  }
  onMain([self = shared_from_this(), client, count, completion = std::move(completion)] {
    std::optional<std::vector<pointer::MatchMoveSource>> list;
    auto sources = self->clientSources_.find(client.get());
    auto delegate = self->delegate();
    if (count >= 1 && delegate && sources != self->clientSources_.end()) {
      size_t wanted = std::min<size_t>(static_cast<uint64_t>(count), kMaximumContentMatchMoveSourcesPerRequest);
      auto& held = sources->second.matchMoveSources;
      for (size_t i = 0; i < wanted && held.size() < kMaximumContentMatchMoveSourcesPerClient; ++i) {
        std::optional<pointer::MatchMoveSource> source =
            delegate->ryxClientContextControllerCreateContentMatchMoveSource(*self, client);
        if (!source) break;
        if (!list) {
          list.emplace();
          list->reserve(wanted);
        }
        list->push_back(*source);
        held.push_back(*source);
      }
    }
    completion({list ? pointer::encodeMatchMoveSources(*list) : Value::null(), Value::null()});
  });
}

void KelbRYXClientController::invalidateContentMatchMoveSources(const std::vector<pointer::MatchMoveSource>& sources,
                                                                Reply completion) {
  KelbPointerClientRef client = currentDefaultClient();
  if (!client) {
    completion({encodeError(clientError(kKelbRYXClientControllerErrorNoClient))});
    return;
  }
  onMain([self = shared_from_this(), client, sources, completion = std::move(completion)] {
    auto held = self->clientSources_.find(client.get());
    auto delegate = self->delegate();
    for (const pointer::MatchMoveSource& source : sources) {
      if (held == self->clientSources_.end()) break;
      auto& list = held->second.matchMoveSources;
      auto it = std::find(list.begin(), list.end(), source);
      if (it == list.end()) continue;  // not made for this client
      list.erase(it);
      if (delegate) delegate->ryxClientContextControllerInvalidateContentMatchMoveSource(*self, source, client);
    }
    completion({Value::null()});
  });
}

void KelbRYXClientController::setActiveHoverRegion(const std::optional<pointer::PointerHoverRegion>& region,
                                                   Reply completion) {
  KelbPointerClientRef client = currentDefaultClient();
  if (!client) {
    completion({encodeError(clientError(kKelbRYXClientControllerErrorNoClient))});
    return;
  }
  onMain([self = shared_from_this(), client, region, completion = std::move(completion)] {
    if (region && !region->hasValidNumbers()) {
      PointerLogCommon().error("Region contains invalid numeric values, rejecting region.");
      completion({encodeError(clientError(kKelbRYXClientControllerErrorInvalidRegion))});
      return;
    }
    if (region && !self->ownsSources(client, *region)) {
      PointerLogCommon().error("Region names pointer sources not made for this client, rejecting region.");
      completion({encodeError(clientError(kKelbRYXClientControllerErrorInvalidRegion))});
      return;
    }
    auto delegate = self->delegate();
    if (!delegate) {
      completion({Value::null()});
      return;
    }
    pointer::PointerHoverRegionRef shared = region ? std::make_shared<const pointer::PointerHoverRegion>(*region)
                                                   : nullptr;
    delegate->ryxClientContextControllerDidUpdateHoverRegion(
        *self, shared, client,
        [completion](std::optional<ServiceError> error) { completion({kelvo::services::encodeError(error)}); });
  });
}

void KelbRYXClientController::autohidePointerForReason(int64_t reason) {
  ServiceConnectionRef connection;
  KelbPointerClientRef client = currentDefaultClient(&connection);
  if (!client) {
    PointerLogCommon().debug("Ignoring autohide request because missing pointerClient from connection (%@)",
                             connection ? connection->description() : std::string("(null)"));
    return;
  }
  onMain([self = shared_from_this(), client, reason] {
    if (auto delegate = self->delegate()) delegate->ryxClientContextControllerAutohidePointerForReason(*self, reason, client);
  });
}

void KelbRYXClientController::setPointerPersistentlyHiddenForReasons(const std::set<int64_t>& reasons) {
  ServiceConnectionRef connection;
  KelbPointerClientRef client = currentDefaultClient(&connection);
  if (!client) {
    PointerLogCommon().debug("Ignoring persistent hide request because missing pointerClient from connection (%@)",
                             connection ? connection->description() : std::string("(null)"));
    return;
  }
  if (!client->auditToken().hasEntitlement(kPersistentlyHidePointerEntitlement)) {
    PointerLogCommon().info("Ignoring persistent hide request because missing entitlement (%@)",
                            kPersistentlyHidePointerEntitlement);
    return;
  }
  onMain([self = shared_from_this(), client, reasons] {
    if (auto delegate = self->delegate()) {
      delegate->ryxClientContextControllerSetPointerPersistentlyHiddenForReasons(*self, reasons, client);
    }
  });
}

void KelbRYXClientController::setSystemCursorInteractionContextID(uint32_t contextID) {
  KelbPointerClientRef client = currentDefaultClient();
  if (!client || !client->auditToken().hasEntitlement(kSetSystemCursorInteractionContextEntitlement)) return;
  onMain([self = shared_from_this(), client, contextID] {
    if (auto delegate = self->delegate()) {
      delegate->ryxClientContextControllerDidSetSystemCursorInteractionContextID(*self, contextID, client->pid(), client);
    }
  });
}

void KelbRYXClientController::setWantsServiceKeepAlive(bool wantsKeepAlive) {
  KelbPointerClientRef client = currentLaunchingClient();
  if (!client || !client->auditToken().hasEntitlement(kServiceKeepAliveAssertionEntitlement)) return;
  onMain([self = shared_from_this(), client, wantsKeepAlive] {
    if (auto delegate = self->delegate()) {
      delegate->ryxClientContextControllerSetWantsServiceKeepAlive(*self, wantsKeepAlive, client);
    }
  });
}

// Operations for the pointer controller.

void KelbRYXClientController::setClientInteractionState(int64_t state) {
  connectionQueue_->async([self = shared_from_this(), state] {
    if (self->clientInteractionState_ == state) return;
    PointerLogCommon().notice("%{public}@: Client interaction state changing from %{public}@ to %{public}@",
                              self->description(), pointer::PointerClientInteractionStateName(self->clientInteractionState_),
                              pointer::PointerClientInteractionStateName(state));
    self->clientInteractionState_ = state;
    std::vector<ServiceConnectionRef> connections;
    {
      std::lock_guard lock(self->clientServiceCollectionMapLock_);
      if (self->nonLaunchingConnectionToPointerClientMap_) {
        for (const auto& [key, entry] : *self->nonLaunchingConnectionToPointerClientMap_) {
          connections.push_back(entry.first);
        }
      }
    }
    for (const ServiceConnectionRef& connection : connections) {
      connection->sendMessage(pointer::kClientInteractionStateDidChange, {Value::i64(state)});
    }
  });
}

void KelbRYXClientController::adjustedDecelerationTargetForPointerClient(
    const KelbPointerClientRef& client, kelvo::ui::Point target, kelvo::ui::Point velocity, uint32_t contextID,
    double radius, double resolution, double coneAngle, DecelerationTargetCompletion completion) {
  connectionQueue_->async([self = shared_from_this(), client, target, velocity, contextID, radius, resolution,
                           coneAngle, completion = std::move(completion)] {
    ServiceConnectionRef connection = self->nonLaunchingServiceConnectionForPointerClient(client);
    if (!connection) {
      if (completion) {
        kelvo::DispatchQueue::main()->async([completion, target] {
          completion(target, clientError(kKelbRYXClientControllerErrorNoConnection));
        });
      }
      return;
    }
    connection->sendMessage(
        pointer::kAdjustedDecelerationTarget,
        {pointer::encodePoint(target), pointer::encodePoint(velocity), Value::u32(contextID), Value::f64(radius),
         Value::f64(resolution), Value::f64(coneAngle)},
        [completion](Array reply) {
          // The answer comes from another process: take only what has the
          // reply's form, (point or null, error or null).
          std::optional<kelvo::ui::Point> point;
          std::optional<ServiceError> error;
          if (reply.size() == 2 && (reply[0].isNull() || pointer::decodePoint(reply[0])) &&
              kelvo::services::isErrorOrNull(reply[1])) {
            point = pointer::decodePoint(reply[0]);
            error = kelvo::services::decodeError(reply[1]);
          }
          if (completion) kelvo::DispatchQueue::main()->async([completion, point, error] { completion(point, error); });
        });
  });
}

}  // namespace nimreld
