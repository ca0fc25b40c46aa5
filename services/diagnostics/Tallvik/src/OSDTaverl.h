// The touch controller (with its force and proximity blocks) through one
// multitouch device and its numbered feature reports.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/foundation/Value.h"
#include "kelvo/multitouch/MultitouchDevice.h"

namespace tallvik {

// The longest wake delay report 244 can carry: 65,535 ms.
inline constexpr double kMaxSystemWakeSeconds = 65.535;

class OSDTaverl {
 public:
  // Nothing when the default device cannot be created or started.
  static std::unique_ptr<OSDTaverl> create();

  uint32_t multitouchFirmwareVersion() const { return taverlDevice->versionNumber(); }
  std::string constructedFirmwareVersion();
  std::string bcdVersion();
  kelvo::Value resetCount();

  bool _getMTReport(uint8_t report, uint8_t* buffer, size_t* size);
  bool _setMTReport(uint8_t report, const uint8_t* buffer, size_t size);

  // The messages of the critical-error word, in table order; nothing when
  // report 127 cannot be read or is not 4 bytes.
  std::optional<std::vector<std::string>> criticalErrorSet(uint32_t* errorWord = nullptr);
  bool _taverlCriticalErrorDetected(const std::vector<std::string>& messages);
  std::optional<std::vector<std::string>> dulvekErrorDetected() { return criticalErrorSet(); }
  bool proxErrorDetected() { return _taverlCriticalErrorDetected({"Prox critical error."}); }
  std::optional<kelvo::Bytes> dulvekChipID();
  // False for a delay report 244 cannot carry (above 65.535 s): it is
  // refused rather than cut to 16 bits.
  bool scheduleSystemWake(double seconds);
  bool isTaverlPowered() const { return taverlDevice->isPowered(); }
  void resetTaverl();
  bool _isProxEnabled();
  bool _enableProx(bool on);
  bool _registerForProx(kelvo::mt::ImageCallback callback);
  void _unregisterForProx();
  // Streams from a new device in run mode 0; the old device is released
  // once the new one runs, and kept when it cannot be made.
  void startStreaming(kelvo::mt::ImageCallback callback);
  void cleanupStreaming();
  bool isHesker();
  bool didHeskerErrorOccur();
  std::optional<std::string> getHeskerSiliconVersion();
  std::optional<kelvo::Bytes> getHeskerError();
  std::optional<kelvo::Bytes> getHeskerDataRegister();
  uint32_t getHeskerReferenceSignalEvents();
  bool setDulvekImageGapMode();
  bool setDulvekImageCapacitanceMode();

  const kelvo::mt::MTDeviceRef& device() const { return taverlDevice; }

 private:
  explicit OSDTaverl(kelvo::mt::MTDeviceRef device) : taverlDevice(std::move(device)) {}
  static kelvo::mt::MTDeviceRef _createMTDevice(uint32_t runMode);
  void refreshProperties();
  std::optional<kelvo::Bytes> _getMTReportErrorFromCommandBuffer(const uint8_t (&command)[9]);

  kelvo::mt::MTDeviceRef taverlDevice;
  std::string constructedFirmwareVersion_;
  std::string bcdVersion_;
  kelvo::Value resetCount_;
};

}  // namespace tallvik
