// The multitouch library: the touch controller's device, its feature
// reports, power, parameters, image and proximity callbacks.
//
// The device answers from the fixture state of service "multitouch",
// question "device":
//   {"createFails": true, "startStatus": n, "version": n, "supportsForce": true,
//    "serviceEntry": registry id, "powered": true,
//    "reports": {"<report>": data},                  // what a get returns
//    "commandResults": {"<hex of the 8 command bytes>": data},  // report 45
//    "failReports": [report, ...], "powerStatus": n,
//    "sensorRegions": {"<type>": {"sensorType": n, ...}}}
// A missing "device" means no multitouch device can be created.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/foundation/Value.h"
#include "kelvo/registry/Registry.h"

namespace kelvo::mt {

inline constexpr int kSuccess = 0;
inline constexpr int kErrorFailed = static_cast<int>(0xE00002BC);

class MTDevice;
using MTDeviceRef = std::shared_ptr<MTDevice>;
using ImageCallback = std::function<void(const MTDevice&, const Bytes& image)>;
using ProximityCallback = void (*)(MTDevice* device, int32_t value);

struct SensorRegion {
  uint8_t sensorType, startRow, rows, rowSkip, startCol, cols, hardwareColoffset;
};

class MTDevice {
 public:
  static MTDeviceRef createDefault();
  ~MTDevice();

  int start(uint32_t runMode);
  int stop();
  int getReport(uint8_t report, uint8_t* buffer, size_t& size);
  int setReport(uint8_t report, const uint8_t* buffer, size_t size);
  uint32_t versionNumber() const;
  bool supportsForce() const;
  kelvo::registry::Handle service() const;
  bool isPowered() const { return powered_; }
  int powerOff();
  int powerOn();
  int setInputDetectionMode(int mode);
  int setParameter(int set, int index, int64_t value);
  int registerImageCallback(ImageCallback callback, uint32_t eventMask, int mode);
  int unregisterImageCallback();
  std::optional<SensorRegion> sensorRegion(int type) const;
  int registerProximityChangedCallback(ProximityCallback callback);
  int unregisterProximityChangedCallback(ProximityCallback callback);

  // The test side: what the device was asked, and a proximity change sent
  // from the library's own thread.
  struct Record {
    std::string what;  // "start", "stop", "set", "param", "power", "mode", "image", "unimage"
    int64_t a = 0;
    Bytes bytes;
  };
  std::vector<Record> records() const;
  void deliverProximity(int32_t value);
  // Devices not yet released.
  static size_t LiveCount();

  explicit MTDevice(Value config);

 private:
  void record(Record r);
  Value config_;
  bool powered_ = true;
  Bytes lastCommand_;
  ImageCallback image_;
  ProximityCallback proximity_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace kelvo::mt
