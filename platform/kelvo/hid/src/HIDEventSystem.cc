/*
 * Connects services, filters and applications. Adding a service creates an entry with a serial
 * queue and a dispatcher, picks the best-scoring class and sets up its filter. A posted event is
 * queued, passed through the filter and handed to deliver, which the filter's own dispatches reach
 * as well. Blocks and handlers that may run later hold the filter and dispatcher weakly, so
 * erasing the entry is what cuts a service off.
 */
#include "kelvo/hid/HIDEventSystem.h"

#include <algorithm>
#include <optional>

#include "kelvo/foundation/Module.h"

namespace kelvo::hid {

struct HIDEventSystem::Registration {
  HIDServiceFilterClassRef filterClass;
  kelvo::Value bundleInfo;
};

// The dispatcher a filter gets; it lives exactly as long as its service's
// entry, so a filter that outlives its service dispatches into nothing.
class HIDEventSystem::Dispatcher : public HIDEventDispatcher {
 public:
  Dispatcher(HIDEventSystem& system, uint64_t service) : system_(system), service_(service) {}
  void dispatchEvent(const HIDEventRef& event) override {
    // deliver dereferences the event, so null stops here.
    if (event) system_.deliver(HIDDelivery::Kind::Dispatched, service_, event);
  }
  HIDEventSystem& system() { return system_; }
  uint64_t service() const { return service_; }

 private:
  HIDEventSystem& system_;
  uint64_t service_;
};

// Members are destroyed in reverse order, so the dispatcher goes before the filter. The filter is
// null for a service that passes its events through.
struct HIDEventSystem::Entry {
  HIDServiceRef service;
  HIDServiceFilterRef filter;
  kelvo::DispatchQueueRef queue;
  std::shared_ptr<Dispatcher> dispatcher;
};

HIDEventSystem::HIDEventSystem() = default;

// Defined here, where Entry and Registration are complete types, as destroying the vectors
// requires.
HIDEventSystem::~HIDEventSystem() = default;

bool HIDEventSystem::loadPlugin(const std::string& bundlePath, std::string* error) {
  std::optional<kelvo::Bundle> bundle = kelvo::Bundle::open(bundlePath, error);
  if (!bundle) return false;
  HIDServiceFilterClass* filterClass = kelvo::LoadPrincipal<HIDServiceFilterClass>(*bundle, "no service-filter class", error);
  if (!filterClass) return false;
  // Modules stay loaded, and the module owns its class object.
  registerFilterClass(HIDServiceFilterClassRef(filterClass, [](HIDServiceFilterClass*) {}), bundle->info());
  return true;
}

void HIDEventSystem::registerFilterClass(HIDServiceFilterClassRef filterClass, kelvo::Value bundleInfo) {
  if (!filterClass) return;
  // The class gets its bundle information before it joins the list, hence before addService can
  // ask it to match.
  filterClass->setBundleInfo(bundleInfo);
  classes_.push_back({std::move(filterClass), std::move(bundleInfo)});
}

HIDServiceRef HIDEventSystem::addService(kelvo::Dict properties, kelvo::Value matchOptions) {
  auto entry = std::make_unique<Entry>();
  // Ids only count up, so a removed service's entry in cancelCalls_ is not taken over by a later
  // one.
  const uint64_t id = nextRegistryID_++;
  entry->service = std::make_shared<HIDService>(id, std::move(properties));
  entry->queue = kelvo::DispatchQueue::serial("com.kelvo.hid.service." + std::to_string(id));
  entry->dispatcher = std::make_shared<Dispatcher>(*this, id);

  HIDServiceFilterClass* best = nullptr;
  int64_t bestScore = 0;
  for (const Registration& r : classes_) {
    int64_t score = 0;
    // The !best test lets a first match win even with score 0 or below. With scores 100, 500 and
    // 500 the second class wins, since an equal score does not replace it.
    if (r.filterClass->matchService(*entry->service, matchOptions, &score) && (!best || score > bestScore)) {
      best = r.filterClass.get();
      bestScore = score;
    }
  }
  if (best) entry->filter = best->initWithService(entry->service);
  if (HIDServiceFilter* filter = entry->filter.get()) {
    filter->setDispatchQueue(entry->queue);
    filter->setEventDispatcher(entry->dispatcher);
    // The filter keeps this handler, so a strong capture would hold the dispatcher alive after its
    // entry is gone.
    std::weak_ptr<Dispatcher> weak = entry->dispatcher;
    filter->setCancelHandler([weak] {
      if (auto d = weak.lock()) ++d->system().cancelCalls_[d->service()];
    });
    filter->activate();
    // Announces clients that connected before this service; addClient covers later ones.
    for (const HIDConnectionRef& client : clients_) filter->clientNotification(client, true);
  }
  // Taken before the move below, which leaves entry null.
  HIDServiceRef service = entry->service;
  entries_.push_back(std::move(entry));
  return service;
}

void HIDEventSystem::removeService(const HIDServiceRef& service) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const std::unique_ptr<Entry>& e) { return e->service == service; });
  if (it == entries_.end()) return;
  // The entry must outlive both steps: cancel may queue the cancel handler, and that handler
  // counts only while the dispatcher exists. Draining also lets events posted earlier be filtered.
  if ((*it)->filter) {
    (*it)->queue->sync([filter = (*it)->filter] { filter->cancel(); });
    kelvo::RunUntilIdle();
  }
  entries_.erase(it);
}

HIDEventSystem::Entry* HIDEventSystem::entryFor(const HIDServiceRef& service) const {
  for (const auto& e : entries_) {
    if (e->service == service) return e.get();
  }
  return nullptr;
}

void HIDEventSystem::post(const HIDServiceRef& service, const HIDEventRef& event) {
  Entry* entry = entryFor(service);
  if (!entry || !event) return;
  // Written to the caller's own event, which the queued block shares rather than copies.
  event->setSenderID(entry->service->registryID());
  std::weak_ptr<HIDServiceFilter> filter = entry->filter;
  std::weak_ptr<Dispatcher> dispatcher = entry->dispatcher;
  // Kept separately because an expired weak pointer looks the same as one that never had a filter.
  // The first case drops the event, the second passes it on.
  const bool filtered = entry->filter != nullptr;
  entry->queue->async([filter, dispatcher, filtered, event] {
    auto d = dispatcher.lock();
    if (!d) return;  // the service is gone
    HIDEventRef answer = event;
    if (filtered) {
      auto f = filter.lock();
      if (!f) return;
      answer = f->filterEvent(event);
    }
    // Null means the filter consumed the event. Anything it dispatched inside filterEvent is
    // already recorded ahead of this answer.
    if (answer) d->system().deliver(HIDDelivery::Kind::Returned, d->service(), answer);
  });
}

// Reading needs no entitlement. Without a filter the service's own property is returned.
kelvo::Value HIDEventSystem::copyProperty(const HIDServiceRef& service, const std::string& key,
                                          const HIDConnectionRef& client) {
  Entry* entry = entryFor(service);
  if (!entry) return {};
  if (!entry->filter) return entry->service->propertyForKey(key);
  kelvo::Value value;
  // The block captures locals by reference, which works because sync returns only after it has
  // run.
  entry->queue->sync([&] { value = entry->filter->propertyForKey(key, client); });
  return value;
}

bool HIDEventSystem::setProperty(const HIDServiceRef& service, const kelvo::Value& value, const std::string& key,
                                 const HIDConnectionRef& client) {
  Entry* entry = entryFor(service);
  if (!entry || !entry->filter) return false;
  // Checked before the queue is entered, so a refused write never reaches the filter.
  if (!client || !client->hasEntitlement(kHIDServicePropertyEntitlement)) return false;
  bool answer = false;
  entry->queue->sync([&] { answer = entry->filter->setProperty(value, key, client); });
  return answer;
}

void HIDEventSystem::addClient(const HIDConnectionRef& client) {
  if (!client) return;
  clients_.push_back(client);
  for (const auto& e : entries_) {
    if (e->filter) e->queue->sync([&] { e->filter->clientNotification(client, true); });
  }
}

// A client that is not in the list causes no notification.
void HIDEventSystem::removeClient(const HIDConnectionRef& client) {
  auto it = std::find(clients_.begin(), clients_.end(), client);
  if (it == clients_.end()) return;
  clients_.erase(it);
  for (const auto& e : entries_) {
    if (e->filter) e->queue->sync([&] { e->filter->clientNotification(client, false); });
  }
}

HIDServiceFilterRef HIDEventSystem::filterFor(const HIDServiceRef& service) const {
  Entry* entry = entryFor(service);
  return entry ? entry->filter : nullptr;
}

size_t HIDEventSystem::cancelHandlerCalls(const HIDServiceRef& service) const {
  auto it = service ? cancelCalls_.find(service->registryID()) : cancelCalls_.end();
  return it == cancelCalls_.end() ? 0 : it->second;
}

void HIDEventSystem::deliver(HIDDelivery::Kind kind, uint64_t service, const HIDEventRef& event) {
  deliveries_.push_back({kind, service, event->deepCopy()});
  // The sink gets a reference into deliveries_, valid only until that vector changes, so a sink
  // that keeps a delivery must copy it.
  if (sink_) sink_(deliveries_.back());
}

}  // namespace kelvo::hid
