// The service-filter interface: a plug-in class that the event system asks
// to match each service, and the filter object it creates for a matched
// service, through which every event of that service passes.
//
// Calls come one at a time on the dispatch queue the system gives the
// filter. A filter answers each event with the event, a replacement, or
// null (the event is consumed); events it makes itself go back into the
// system through the dispatcher.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Value.h"
#include "kelvo/hid/HIDEvent.h"
#include "kelvo/hid/HIDService.h"

namespace kelvo::hid {

// Hands a filter's own events to the system. The system keeps the
// dispatcher; filters hold it weakly.
class HIDEventDispatcher {
 public:
  virtual ~HIDEventDispatcher() = default;
  virtual void dispatchEvent(const HIDEventRef& event) = 0;
};

class HIDServiceFilter {
 public:
  virtual ~HIDServiceFilter() = default;

  // Required, in protocol order.
  virtual kelvo::Value propertyForKey(const std::string& key, const HIDConnectionRef& client) = 0;
  virtual bool setProperty(const kelvo::Value& value, const std::string& key, const HIDConnectionRef& client) = 0;
  virtual HIDEventRef filterEvent(const HIDEventRef& event) = 0;
  virtual HIDEventRef filterEventMatching(const kelvo::Value& options, const HIDEventRef& event,
                                          const HIDConnectionRef& client) = 0;
  virtual void setCancelHandler(std::function<void()> handler) = 0;
  virtual void activate() = 0;
  virtual void cancel() = 0;

  // Optional.
  virtual void setDispatchQueue(const kelvo::DispatchQueueRef& /*queue*/) {}
  virtual void setEventDispatcher(const std::weak_ptr<HIDEventDispatcher>& /*dispatcher*/) {}
  virtual void clientNotification(const HIDConnectionRef& /*client*/, bool /*added*/) {}
};

using HIDServiceFilterRef = std::shared_ptr<HIDServiceFilter>;

// The plug-in's principal class. A plug-in module offers it as its
// principal for kModuleInterface (KELVO_MODULE_ENTRY); the module owns it.
class HIDServiceFilterClass {
 public:
  static constexpr const char* kModuleInterface = "kelvo.hid.ServiceFilterClass/1";
  virtual ~HIDServiceFilterClass() = default;
  // The plug-in bundle's information dictionary, given once when the class
  // is registered.
  virtual void setBundleInfo(const kelvo::Value& /*info*/) {}
  // True when the class filters the service; it may then raise *score.
  virtual bool matchService(const HIDService& service, const kelvo::Value& options, int64_t* score) = 0;
  // A filter for the matched service, or null when it cannot filter it.
  virtual HIDServiceFilterRef initWithService(const HIDServiceRef& service) = 0;
};

using HIDServiceFilterClassRef = std::shared_ptr<HIDServiceFilterClass>;

}  // namespace kelvo::hid
