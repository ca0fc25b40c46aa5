// The touch controller's reporters (pressure touch and multitouch) and the
// proximity sensor read through it.
#pragma once

#include <functional>
#include <mutex>

#include "ComponentBase.h"
#include "kelvo/multitouch/MultitouchDevice.h"

namespace tallvik {

class ComponentPressa : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(kelvo::MutableDict& attributes) override;
};

class ComponentMultiTouch : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(kelvo::MutableDict& attributes) override;
  kelvo::Value resetCount();
};

// Owns a multitouch device for proximity and hands each change to one
// handler. The handler runs on the multitouch library's thread, so it is
// set, cleared and copied under a lock. A start or a stop runs whole under
// a second lock, so that two callers never both find updates stopped (or
// running) and both start (or stop) the device.
class DAProximityManager {
 public:
  using Handler = std::function<void(int32_t value, double date)>;

  static DAProximityManager& sharedInstance();

  bool startProximitySensorUpdatesWithHandler(Handler handler);
  bool stopProximitySensorUpdates();
  const kelvo::Dict& sensorRegion() const { return sensorRegion_; }
  bool updating() const;
  void handleNewProximityValue(int32_t value);
  const kelvo::mt::MTDeviceRef& device() const { return deviceRef; }

  DAProximityManager() { reset(); }
  // Back to a new manager's state, with a new device (the runtime's reset).
  void reset();

 private:
  void deviceStart();
  void deviceStop();
  void deviceSetDataStream(uint8_t mode);

  kelvo::mt::MTDeviceRef deviceRef;
  std::mutex transition_;  // held across a whole start or stop, before mutex_; the callback never takes it
  mutable std::mutex mutex_;
  bool updating_ = false;
  Handler handler;
  kelvo::Dict sensorRegion_;
};

class ComponentProximitySensor : public ComponentBase {
 public:
  bool isPresent() override;
};

}  // namespace tallvik
