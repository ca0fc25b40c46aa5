/*
 * Plays a touch device from a configuration value: reads are answered from it, and most control
 * calls are logged as records for tests to inspect. Configured statuses and failing report numbers
 * let a test steer the error paths. Commands take two steps, a write to report 44 and then a read
 * of report 45. One mutex guards the records and the proximity callback.
 */
#include "kelvo/multitouch/MultitouchDevice.h"

#include <atomic>
#include <thread>

#include "kelvo/foundation/ServiceState.h"
#include "kelvo/foundation/Strings.h"

namespace kelvo::mt {
namespace {

std::atomic<size_t> g_live{0};

// On entry size is the buffer's capacity, on return the bytes copied: 10 bytes of data with a size
// of 4 copy 4. When the value holds no bytes, size and buffer stay untouched.
int Copy(const Value& data, uint8_t* buffer, size_t& size) {
  const Bytes* b = data.bytes();
  if (!b) return kErrorFailed;
  size = std::min(size, b->size());
  std::copy_n(b->begin(), size, buffer);
  return kSuccess;
}

}  // namespace

MTDevice::MTDevice(Value config) : config_(std::move(config)) {
  powered_ = config_["powered"].asBool().value_or(true);
  ++g_live;
}

MTDevice::~MTDevice() { --g_live; }

size_t MTDevice::LiveCount() { return g_live; }

MTDeviceRef MTDevice::createDefault() {
  const Value config = ServiceState::value("multitouch", "device");
  // An absent configuration and an explicit createFails look the same to the caller: a null
  // device.
  if (!config || config["createFails"].asBool().value_or(false)) return nullptr;
  return std::make_shared<MTDevice>(config);
}

void MTDevice::record(Record r) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(r));
}

std::vector<MTDevice::Record> MTDevice::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

int MTDevice::start(uint32_t runMode) {
  record({"start", runMode, {}});
  return static_cast<int>(config_["startStatus"].asInt().value_or(kSuccess));
}

int MTDevice::stop() {
  record({"stop", 0, {}});
  return kSuccess;
}

int MTDevice::getReport(uint8_t report, uint8_t* buffer, size_t& size) {
  if (const Array* fail = config_["failReports"].array()) {
    for (const auto& f : *fail) {
      // An entry that is not a number yields an empty optional, which equals no report.
      if (f.asUInt() == report) return kErrorFailed;
    }
  }
  // The answer depends on the last command written to report 44, so that write must come first.
  // Without an entry for those bytes the read fails.
  if (report == 45) return Copy(config_["commandResults"][hexString(lastCommand_)], buffer, size);
  return Copy(config_["reports"][std::to_string(report)], buffer, size);
}

int MTDevice::setReport(uint8_t report, const uint8_t* buffer, size_t size) {
  // A refused write is not recorded and leaves the previous command in place.
  if (const Array* fail = config_["failReports"].array()) {
    for (const auto& f : *fail) {
      if (f.asUInt() == report) return kErrorFailed;
    }
  }
  Bytes bytes(buffer, buffer + size);
  if (report == 44) lastCommand_ = bytes;
  record({"set", report, bytes});
  return kSuccess;
}

uint32_t MTDevice::versionNumber() const { return static_cast<uint32_t>(config_["version"].asUInt().value_or(0)); }
bool MTDevice::supportsForce() const { return config_["supportsForce"].asBool().value_or(false); }

kelvo::registry::Handle MTDevice::service() const {
  const uint64_t id = config_["serviceEntry"].asUInt().value_or(0);
  // Looks through the registry for the configured id; when nothing matches, the caller gets a
  // default handle.
  for (auto& h : kelvo::registry::Matching(*kelvo::registry::ClassMatch(kelvo::registry::kBaseServiceClass))) {
    if (h.id() == id) return std::move(h);
  }
  return {};
}

int MTDevice::powerOff() {
  powered_ = false;
  record({"power", 0, {}});
  return static_cast<int>(config_["powerStatus"].asInt().value_or(kSuccess));
}

int MTDevice::powerOn() {
  powered_ = true;
  record({"power", 1, {}});
  return static_cast<int>(config_["powerStatus"].asInt().value_or(kSuccess));
}

int MTDevice::setInputDetectionMode(int mode) {
  record({"mode", mode, {}});
  return kSuccess;
}

int MTDevice::setParameter(int set, int index, int64_t value) {
  // The index goes in the record's number, the set and value in its bytes. Only the low byte of
  // each is kept, so a value of 258 is recorded as 2.
  record({"param", index, {static_cast<uint8_t>(set), static_cast<uint8_t>(value)}});
  return kSuccess;
}

int MTDevice::registerImageCallback(ImageCallback callback, uint32_t eventMask, int mode) {
  image_ = std::move(callback);
  record({"image", eventMask, {static_cast<uint8_t>(mode)}});
  return kSuccess;
}

int MTDevice::unregisterImageCallback() {
  image_ = nullptr;
  record({"unimage", 0, {}});
  return kSuccess;
}

std::optional<SensorRegion> MTDevice::sensorRegion(int type) const {
  const Value r = config_["sensorRegions"][std::to_string(type)];
  if (!r) return std::nullopt;
  // Fields missing from a configured region read as 0; only a missing region gives nullopt.
  auto f = [&](const char* k) { return static_cast<uint8_t>(r[k].asUInt().value_or(0)); };
  return SensorRegion{f("sensorType"), f("startRow"), f("rows"), f("rowSkip"), f("startCol"), f("cols"),
                      f("hardwareColoffset")};
}

int MTDevice::registerProximityChangedCallback(ProximityCallback callback) {
  std::lock_guard lock(mutex_);
  proximity_ = callback;
  return kSuccess;
}

int MTDevice::unregisterProximityChangedCallback(ProximityCallback callback) {
  std::lock_guard lock(mutex_);
  // Unregistering a callback that has since been replaced leaves the newer one in place.
  if (proximity_ == callback) proximity_ = nullptr;
  return kSuccess;
}

void MTDevice::deliverProximity(int32_t value) {
  // The callback is copied under the lock and called without it, so it may unregister itself or
  // call recording methods without deadlocking. The join makes delivery synchronous: the callback
  // has finished when this returns.
  ProximityCallback callback;
  {
    std::lock_guard lock(mutex_);
    callback = proximity_;
  }
  if (!callback) return;
  std::thread([this, callback, value] { callback(this, value); }).join();
}

}  // namespace kelvo::mt
