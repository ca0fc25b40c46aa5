#include "OSDTaverl.h"

#include <cmath>
#include <cstdio>

#include "Log.h"
#include "kelvo/foundation/Dispatch.h"
#include "nand/bytes.h"

namespace tallvik {

using kelvo::Value;
using kelvo::mt::MTDevice;
using kelvo::mt::MTDeviceRef;

namespace {

constexpr uint32_t kRunMode = 0x10000001;
constexpr size_t kReportRoom = 128;

struct CriticalError {
  const char* message;
  uint32_t mask;
};
constexpr CriticalError kCriticalErrors[] = {
    {"EEPROM header invalid.", 0x00000001},
    {"EEPROM calibration invalid.", 0x00000002},
    {"EEPROM baseline invalid.", 0x00000004},
    {"EEPROM version unsupported.", 0x00000008},
    {"EEPROM calibration checksum error.", 0x00000010},
    {"MARNOT revert defaults.", 0x00000800},
    {"Host refclk not detected.", 0x00004000},
    {"Dulvek critical error.", 0x00020000},
    {"Prox critical error.", 0x00080000},
    {"Dulvek offset calibration checksum error.", 0x00100000},
    {"Dulvek offset calibration missing.", 0x00200000},
    {"Dulvek force calibration checksum error.", 0x00400000},
    {"Dulvek force calibration missing.", 0x00800000},
    {"Unknown Error", 0x80000000},
};

// Report-44 commands: the report number, then the 8 command bytes.
constexpr uint8_t kDulvekChipId[9] = {44, 0x60, 0xB1, 0x02, 0, 0, 0, 0, 0};
constexpr uint8_t kHeskerRevision[9] = {44, 0x58, 0xC1, 0x01, 0, 0, 0x01, 0, 0};
constexpr uint8_t kHeskerErrorA0[9] = {44, 0x58, 0xC1, 0x01, 0, 0, 0x94, 0, 0};
constexpr uint8_t kHeskerErrorTC[9] = {44, 0x58, 0xC1, 0x01, 0, 0x02, 0x80, 0, 0};

void Sleep1s() { kelvo::RunFor(kelvo::Seconds(1)); }

}  // namespace

MTDeviceRef OSDTaverl::_createMTDevice(uint32_t runMode) {
  MTDeviceRef device = MTDevice::createDefault();
  if (!device) {
    Log6().error("Could not create default MTDevice.");
    return nullptr;
  }
  if (const int status = device->start(runMode); status != kelvo::mt::kSuccess) {
    Log6().error("Unable to start MTDevice with code: %d", status);
    return nullptr;
  }
  return device;
}

std::unique_ptr<OSDTaverl> OSDTaverl::create() {
  MTDeviceRef device = _createMTDevice(kRunMode);
  if (!device) return nullptr;
  return std::unique_ptr<OSDTaverl>(new OSDTaverl(std::move(device)));
}

void OSDTaverl::refreshProperties() {
  const auto service = taverlDevice->service();
  const auto properties = service ? kelvo::registry::AllProperties(service) : std::nullopt;
  if (!properties) {
    Log6().error("Could not read the properties of the VelmorMultitouchSPI service.");
    return;
  }
  const Value p = Value::dict(*properties);
  if (const std::string* s = p["Constructed Firmware Version"].string()) constructedFirmwareVersion_ = *s;
  if (const std::string* s = p["bcdVersion"].string()) bcdVersion_ = *s;
  if (p["ResetCount"].isNumber()) resetCount_ = p["ResetCount"];
}

std::string OSDTaverl::constructedFirmwareVersion() {
  refreshProperties();
  return constructedFirmwareVersion_;
}

std::string OSDTaverl::bcdVersion() {
  refreshProperties();
  return bcdVersion_;
}

Value OSDTaverl::resetCount() {
  refreshProperties();
  return resetCount_;
}

bool OSDTaverl::_getMTReport(uint8_t report, uint8_t* buffer, size_t* size) {
  if (!size) return false;
  const size_t room = *size;
  const int status = taverlDevice->getReport(report, buffer, *size);
  if (status != kelvo::mt::kSuccess) {
    Log6().error("Getting multitouch report %u failed with %d (0x%x)", report, status, static_cast<unsigned>(status));
    return false;
  }
  // The device says how much it wrote; never read past the buffer on its word.
  if (*size > room) {
    Log6().error("Multitouch report %u claims %zu bytes for a buffer of %zu", report, *size, room);
    return false;
  }
  return true;
}

bool OSDTaverl::_setMTReport(uint8_t report, const uint8_t* buffer, size_t size) {
  const int status = taverlDevice->setReport(report, buffer, size);
  if (status != kelvo::mt::kSuccess) {
    Log6().error("Setting multitouch report %u failed with %d (0x%x)", report, status, static_cast<unsigned>(status));
    return false;
  }
  return true;
}

std::optional<std::vector<std::string>> OSDTaverl::criticalErrorSet(uint32_t* errorWord) {
  uint8_t buffer[4] = {};
  size_t size = sizeof buffer;
  if (!_getMTReport(127, buffer, &size)) {
    Log6().error("getMTReport failed");
    return std::nullopt;
  }
  if (size != 4) {
    Log6().error("Unexpected number of bytes returned from MTReport");
    return std::nullopt;
  }
  const uint32_t word = nand::Le32(buffer, 0);
  if (errorWord) *errorWord = word;
  Log6().notice("Processing \"0x%x\" for taverl critical errors.", word);
  std::vector<std::string> messages;
  for (const auto& e : kCriticalErrors) {
    if (word & e.mask) {
      messages.emplace_back(e.message);
      Log6().error("Found Taverl critical error: %{public}@", std::string(e.message));
    }
  }
  return messages;
}

bool OSDTaverl::_taverlCriticalErrorDetected(const std::vector<std::string>& wanted) {
  const auto set = criticalErrorSet();
  if (!set) {
    Log6().error("Unable to read critical errors. Please check taverl is powered on");
    return true;
  }
  for (const auto& m : *set) {
    for (const auto& w : wanted) {
      if (m == w) return true;
    }
  }
  return false;
}

std::optional<kelvo::Bytes> OSDTaverl::dulvekChipID() {
  const auto bytes = _getMTReportErrorFromCommandBuffer(kDulvekChipId);
  if (!bytes || bytes->size() < 2) return std::nullopt;  // a shorter answer has no identifier
  return kelvo::Bytes(bytes->begin(), bytes->begin() + 2);
}

bool OSDTaverl::scheduleSystemWake(double seconds) {
  if (!(seconds >= 0) || seconds > kMaxSystemWakeSeconds) return false;
  const auto ms = static_cast<uint16_t>(std::lround(seconds * 1000));
  const uint8_t payload[3] = {0x40, static_cast<uint8_t>(ms), static_cast<uint8_t>(ms >> 8)};
  return _setMTReport(244, payload, sizeof payload);
}

void OSDTaverl::resetTaverl() {
  if (const int s = taverlDevice->powerOff()) Log6().notice("Power off : %u", static_cast<unsigned>(s));
  if (const int s = taverlDevice->powerOn()) Log6().notice("Power on : %u", static_cast<unsigned>(s));
}

bool OSDTaverl::_isProxEnabled() {
  uint8_t value = 0;
  size_t size = 1;
  if (!_getMTReport(169, &value, &size)) return false;
  Log6().notice("Reading Prox enabled status %u bytes value is %d", static_cast<unsigned>(size), value);
  return size >= 1 && value != 0;
}

bool OSDTaverl::_enableProx(bool on) {
  if (on && _isProxEnabled()) return true;
  Log6().notice("Enabling prox: %d", on ? 1 : 0);
  const uint8_t value = on ? 1 : 0;
  if (!_setMTReport(169, &value, 1)) return false;
  Sleep1s();
  return true;
}

bool OSDTaverl::_registerForProx(kelvo::mt::ImageCallback callback) {
  return taverlDevice->registerImageCallback(std::move(callback), 0x7FFFFFFE, 2) == kelvo::mt::kSuccess;
}

void OSDTaverl::_unregisterForProx() { taverlDevice->unregisterImageCallback(); }

void OSDTaverl::startStreaming(kelvo::mt::ImageCallback callback) {
  MTDeviceRef replacement = _createMTDevice(0);
  if (!replacement) return;  // the running device stays
  taverlDevice = std::move(replacement);  // releases the old one
  if (!_enableProx(true)) Log6().error("Enabling prox failed");
  if (!_registerForProx(std::move(callback))) Log6().error("Registering for prox failed");
  taverlDevice->setInputDetectionMode(1);
  Sleep1s();
  taverlDevice->setParameter(0, 172, 1);
}

void OSDTaverl::cleanupStreaming() {
  taverlDevice->setParameter(0, 172, 0);
  _unregisterForProx();
  _enableProx(false);
  Log6().notice("Power off status: %u", static_cast<unsigned>(taverlDevice->powerOff()));
  Log6().notice("Power on status: %u", static_cast<unsigned>(taverlDevice->powerOn()));
}

bool OSDTaverl::isHesker() {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", taverlDevice->versionNumber());
  Log6().notice(" FW version %{public}@", std::string(hex));
  return std::string(hex).find('d') != std::string::npos;
}

bool OSDTaverl::didHeskerErrorOccur() {
  uint8_t buffer[kReportRoom] = {};
  size_t size = sizeof buffer;
  if (!_getMTReport(127, buffer, &size)) {
    Log6().error("Unable to get MTReport 0x%x", 127u);
    return false;
  }
  if (size < 3 || !(buffer[2] & 8)) return false;  // no third byte: no flag
  Log6().error("Hesker error detected");
  return true;
}

std::optional<kelvo::Bytes> OSDTaverl::_getMTReportErrorFromCommandBuffer(const uint8_t (&command)[9]) {
  if (!_setMTReport(command[0], command + 1, 8)) {
    Log6().error("Unable to set MTReport 0x%x", static_cast<unsigned>(command[0]));
    return std::nullopt;
  }
  uint8_t buffer[kReportRoom] = {};
  size_t size = sizeof buffer;
  if (!_getMTReport(45, buffer, &size)) {
    Log6().error("Unable to get MTReport 0x%x", 45u);
    return std::nullopt;
  }
  if (size == 0) {
    Log6().error("MTReportGet read 0 bytes");
    return std::nullopt;
  }
  Log6().notice("MTReportGet read %u bytes", static_cast<unsigned>(size));
  return kelvo::Bytes(buffer, buffer + size);
}

std::optional<std::string> OSDTaverl::getHeskerSiliconVersion() {
  const auto bytes = _getMTReportErrorFromCommandBuffer(kHeskerRevision);
  if (!bytes) return std::nullopt;
  if ((*bytes)[0] == 16) return "A0";
  if ((*bytes)[0] == 0) return "TC";
  Log6().error("Hesker register 0 first byte = 0x%x", static_cast<unsigned>((*bytes)[0]));
  return std::nullopt;
}

std::optional<kelvo::Bytes> OSDTaverl::getHeskerError() {
  const auto revision = getHeskerSiliconVersion();
  if (revision == "A0") return _getMTReportErrorFromCommandBuffer(kHeskerErrorA0);
  if (revision == "TC") return _getMTReportErrorFromCommandBuffer(kHeskerErrorTC);
  Log6().error("Invalid hesker silicon rev");
  return std::nullopt;
}

std::optional<kelvo::Bytes> OSDTaverl::getHeskerDataRegister() {
  uint8_t buffer[kReportRoom] = {};
  size_t size = sizeof buffer;
  if (!_getMTReport(196, buffer, &size)) return std::nullopt;
  return kelvo::Bytes(buffer, buffer + size);
}

uint32_t OSDTaverl::getHeskerReferenceSignalEvents() {
  const auto data = getHeskerDataRegister();
  if (!data || data->size() <= 32) {
    Log6().error("Hesker Data Dump Register invalid length");
    return 0;
  }
  const auto& d = *data;
  return nand::Le32(d, 28);
}

bool OSDTaverl::setDulvekImageGapMode() {
  const uint8_t mode = 165;
  return _setMTReport(59, &mode, 1);
}

bool OSDTaverl::setDulvekImageCapacitanceMode() {
  const uint8_t mode = 0;
  return _setMTReport(59, &mode, 1);
}

}  // namespace tallvik
