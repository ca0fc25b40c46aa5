#include "ComponentTouch.h"

#include <atomic>

#include "DeviceTree.h"
#include "Log.h"
#include "OSDTaverl.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/services/Services.h"

namespace tallvik {

using kelvo::Value;

bool ComponentPressa::isPresent() {
  const auto device = kelvo::mt::MTDevice::createDefault();
  return device && device->supportsForce();
}

void ComponentPressa::populateAttributes(kelvo::MutableDict& a) {
  const auto taverl = OSDTaverl::create();
  if (!taverl) return;
  const auto errors = taverl->criticalErrorSet();
  if (!errors || errors->empty()) return;
  kelvo::Array messages;
  for (const auto& m : *errors) messages.push_back(Value::str(m));
  a.set("Errors", Value::array(std::move(messages)));
}

Value ComponentMultiTouch::resetCount() {
  const auto device = kelvo::mt::MTDevice::createDefault();
  if (!device) {
    Log6().error("Error: Could not create default MTDevice.");
    return Value::null();
  }
  const auto service = device->service();
  const auto properties = service ? kelvo::registry::AllProperties(service) : std::nullopt;
  if (!properties) {
    Log6().error("Could not read the properties of the VelmorMultitouchSPI service.");
    return Value::null();
  }
  auto it = properties->find("ResetCount");
  return it != properties->end() && it->second.isNumber() ? it->second : Value::null();
}

bool ComponentMultiTouch::isPresent() { return !resetCount().isNull(); }

void ComponentMultiTouch::populateAttributes(kelvo::MutableDict& a) { a.set("multitouchResetCount", resetCount()); }

namespace {

void MTProximityChangedCallbackFunc(kelvo::mt::MTDevice*, int32_t value) {
  DAProximityManager::sharedInstance().handleNewProximityValue(value);
}

}  // namespace

DAProximityManager& DAProximityManager::sharedInstance() {
  static std::atomic<bool> stale{false};
  static DAProximityManager* instance = [] {
    // A runtime reset starts a new world, as a new process would: the next
    // use makes the manager anew, from that world's device.
    kelvo::OnRuntimeReset([] { stale = true; });
    return new DAProximityManager();
  }();
  if (stale.exchange(false)) instance->reset();
  return *instance;
}

void DAProximityManager::reset() {
  std::lock_guard transition(transition_);
  std::lock_guard lock(mutex_);
  updating_ = false;
  handler = nullptr;
  sensorRegion_.clear();
  deviceRef = kelvo::mt::MTDevice::createDefault();
  if (!deviceRef) return;
  if (const auto r = deviceRef->sensorRegion(3)) {
    sensorRegion_ = {{"sensorType", Value::u8(r->sensorType)}, {"startRow", Value::u8(r->startRow)},
                     {"rows", Value::u8(r->rows)},             {"rowSkip", Value::u8(r->rowSkip)},
                     {"startCol", Value::u8(r->startCol)},     {"cols", Value::u8(r->cols)},
                     {"hardwareColoffset", Value::u8(r->hardwareColoffset)}};
  }
}

bool DAProximityManager::updating() const {
  std::lock_guard lock(mutex_);
  return updating_;
}

void DAProximityManager::deviceSetDataStream(uint8_t mode) {
  if (deviceRef) deviceRef->setReport(172, &mode, 1);
}

void DAProximityManager::deviceStart() {
  if (!deviceRef) return;
  deviceRef->start(0x10000000);
  deviceSetDataStream(1);
}

void DAProximityManager::deviceStop() {
  if (!deviceRef) return;
  deviceRef->stop();
  deviceSetDataStream(2);
}

bool DAProximityManager::startProximitySensorUpdatesWithHandler(Handler h) {
  std::lock_guard transition(transition_);
  {
    std::lock_guard lock(mutex_);
    if (updating_) return false;
  }
  deviceStart();
  if (deviceRef) deviceRef->registerProximityChangedCallback(MTProximityChangedCallbackFunc);
  std::lock_guard lock(mutex_);
  handler = std::move(h);
  updating_ = true;
  return true;
}

bool DAProximityManager::stopProximitySensorUpdates() {
  std::lock_guard transition(transition_);
  {
    std::lock_guard lock(mutex_);
    if (!updating_) return false;
  }
  deviceStop();
  if (deviceRef) deviceRef->unregisterProximityChangedCallback(MTProximityChangedCallbackFunc);
  std::lock_guard lock(mutex_);
  updating_ = false;
  handler = nullptr;
  return true;
}

void DAProximityManager::handleNewProximityValue(int32_t value) {
  Handler copy;
  {
    std::lock_guard lock(mutex_);
    copy = handler;
  }
  if (copy) copy(value, kelvo::services::CurrentDate().value_or(0));
}

bool ComponentProximitySensor::isPresent() {
  return findDeviceWithName("prox") || !DAProximityManager::sharedInstance().sensorRegion().empty();
}

}  // namespace tallvik
