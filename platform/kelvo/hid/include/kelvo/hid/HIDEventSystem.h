// The HID event system: loads service-filter plug-ins, matches them to
// services, and routes each service's events through its filter to the
// applications.
//
// Each service has its own serial queue, and its filter is called only on
// it; nothing runs until the runtime's queues are drained. What reaches the
// applications, the filters' answers and the events they dispatch, is
// recorded in order as deep copies: the copy is what crosses the process
// boundary, so later changes by a filter never reach a receiver.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/foundation/Value.h"
#include "kelvo/hid/HIDServiceFilter.h"

namespace kelvo::hid {

struct HIDDelivery {
  enum class Kind { Returned, Dispatched };
  Kind kind;
  uint64_t service;  // registry id
  HIDEventRef event;  // the copy that was delivered
};

class HIDEventSystem {
 public:
  HIDEventSystem();
  ~HIDEventSystem();
  HIDEventSystem(const HIDEventSystem&) = delete;
  HIDEventSystem& operator=(const HIDEventSystem&) = delete;

  // Loads a plug-in bundle (a folder with Info.json and the module) and
  // registers its principal class; false, with the reason in `error`, when
  // the bundle cannot be read or loaded or offers no service-filter class.
  bool loadPlugin(const std::string& bundlePath, std::string* error = nullptr);
  // Registers a plug-in class directly, with its bundle's information dictionary.
  void registerFilterClass(HIDServiceFilterClassRef filterClass, kelvo::Value bundleInfo = {});

  // Adds a service. Every class is asked to match it; the highest score wins
  // (the first registered among equals). The winner's filter gets its queue,
  // dispatcher and cancel handler, then is activated. A service no class
  // filters, or whose filter could not be made, passes its events through.
  HIDServiceRef addService(kelvo::Dict properties, kelvo::Value matchOptions = kelvo::Value::dict({}));
  // Cancels the service's filter, lets its queue finish, then drops the
  // filter and the service; later dispatches of the filter are dropped.
  void removeService(const HIDServiceRef& service);

  // Posts an event of a service (its sender id is set to the service's
  // registry id); it is filtered on the service's queue.
  void post(const HIDServiceRef& service, const HIDEventRef& event);

  // Filter properties, on behalf of a client. Writes need the client to hold
  // kHIDServicePropertyEntitlement; others are refused (false).
  kelvo::Value copyProperty(const HIDServiceRef& service, const std::string& key, const HIDConnectionRef& client);
  bool setProperty(const HIDServiceRef& service, const kelvo::Value& value, const std::string& key,
                   const HIDConnectionRef& client);
  void addClient(const HIDConnectionRef& client);
  void removeClient(const HIDConnectionRef& client);

  // The filter of a service, or null.
  HIDServiceFilterRef filterFor(const HIDServiceRef& service) const;
  // How often the cancel handler given to the service's filter ran (also
  // after the service was removed).
  size_t cancelHandlerCalls(const HIDServiceRef& service) const;

  // Everything delivered to the applications, in order.
  const std::vector<HIDDelivery>& deliveries() const { return deliveries_; }
  void clearDeliveries() { deliveries_.clear(); }
  // Also hands every delivery to `sink` as it happens (an application's
  // event stream, such as the pointer service's).
  void setSink(std::function<void(const HIDDelivery&)> sink) { sink_ = std::move(sink); }

 private:
  struct Registration;
  struct Entry;
  class Dispatcher;
  void deliver(HIDDelivery::Kind kind, uint64_t service, const HIDEventRef& event);
  Entry* entryFor(const HIDServiceRef& service) const;

  std::vector<Registration> classes_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<HIDConnectionRef> clients_;
  std::vector<HIDDelivery> deliveries_;
  std::function<void(const HIDDelivery&)> sink_;
  std::map<uint64_t, size_t> cancelCalls_;
  uint64_t nextRegistryID_ = 0x100000001;
};

}  // namespace kelvo::hid
