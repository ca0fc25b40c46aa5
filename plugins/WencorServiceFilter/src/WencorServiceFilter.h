// The trackpad service filter: declares its service a multi-touch trackpad
// with gestures, hands each contact frame to the gesture pipeline and
// answers the frame with the pipeline's pointer event; the events the
// pipeline makes on its own go back through the event dispatcher. It also
// relays the host's screen and cover state to the service.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "HIDParser.h"
#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Value.h"
#include "kelvo/hid/HIDServiceFilter.h"

namespace wencor {

class WencorServiceFilter : public kelvo::hid::HIDServiceFilter,
                            public std::enable_shared_from_this<WencorServiceFilter> {
 public:
  // Usage pairs (page, usage) the filter matches on, then adds at set-up.
  static constexpr uint32_t kDigitizerPage = 0x0D, kTouchPadUsage = 0x05, kFingerUsage = 0x22,
                            kMultipleDigitizerUsage = 0x0C;
  static constexpr uint32_t kGenericDesktopPage = 0x01, kKeyboardUsage = 0x06, kMouseUsage = 0x02;
  static constexpr int64_t kMatchScore = 500;

  // The class operation: true, with *score set to 500, for a service that
  // is a touch pad with fingers and a keyboard.
  static bool matchService(const kelvo::hid::HIDService& service, const kelvo::Value& options, int64_t* score);
  // A filter for the service, or null when the service does not report
  // finite, positive surface dimensions. `bundleInfo` is the plug-in's
  // information dictionary.
  static std::shared_ptr<WencorServiceFilter> initWithService(const kelvo::hid::HIDServiceRef& service,
                                                              const kelvo::Value& bundleInfo);

  ~WencorServiceFilter() override;

  kelvo::Value propertyForKey(const std::string& key, const kelvo::hid::HIDConnectionRef& client) override;
  bool setProperty(const kelvo::Value& value, const std::string& key,
                   const kelvo::hid::HIDConnectionRef& client) override;
  kelvo::hid::HIDEventRef filterEvent(const kelvo::hid::HIDEventRef& event) override;
  kelvo::hid::HIDEventRef filterEventMatching(const kelvo::Value& options, const kelvo::hid::HIDEventRef& event,
                                              const kelvo::hid::HIDConnectionRef& client) override;
  void setCancelHandler(std::function<void()> handler) override;
  void activate() override;
  void cancel() override;
  void setDispatchQueue(const kelvo::DispatchQueueRef& queue) override;
  void setEventDispatcher(const std::weak_ptr<kelvo::hid::HIDEventDispatcher>& dispatcher) override;
  void clientNotification(const kelvo::hid::HIDConnectionRef& client, bool added) override;

  void configureService();
  std::string description() const { return "WencorServiceFilter"; }

  std::shared_ptr<kelvo::hid::HIDService> service() const { return service_.lock(); }
  HIDParser* parser() const { return parser_.get(); }
  kelvo::hid::HIDConnectionRef client() const { return client_.lock(); }
  std::shared_ptr<kelvo::hid::HIDEventDispatcher> dispatcher() const { return dispatcher_.lock(); }
  const kelvo::Value& accelSettings() const { return accelSettings_; }

  // Surface width and height in millimetres from a "SurfaceDimensions"
  // dictionary; a length the service does not know is not a number.
  struct Dimensions {
    float width;
    float height;
  };
  static std::optional<Dimensions> surfaceDimensions(const kelvo::Value& dictionary);

 private:
  explicit WencorServiceFilter(const kelvo::hid::HIDServiceRef& service);
  void dispatch(const kelvo::hid::HIDEventRef& event);

  std::function<void()> cancelHandler_;
  kelvo::DispatchQueueRef queue_;
  bool activated_ = false;
  bool clientAdded_ = false;
  std::weak_ptr<kelvo::hid::HIDService> service_;
  std::unique_ptr<HIDParser> parser_;
  std::weak_ptr<kelvo::hid::HIDConnection> client_;
  std::weak_ptr<kelvo::hid::HIDEventDispatcher> dispatcher_;
  kelvo::Value accelSettings_;
};

}  // namespace wencor
