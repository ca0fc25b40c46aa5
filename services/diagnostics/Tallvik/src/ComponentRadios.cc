#include "ComponentRadios.h"

#include "DAComponentUtil.h"
#include "DASoftLinking.h"
#include "DeviceTree.h"
#include "Log.h"
#include "ProcessState.h"
#include "ValueFunctions.h"
#include "kelvo/facts/DeviceFacts.h"
#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/TextForm.h"
#include "kelvo/registry/Registry.h"
#include "kelvo/services/Services.h"

namespace tallvik {

using kelvo::Value;
namespace facts = kelvo::facts;
namespace services = kelvo::services;

int64_t ComponentWiFi::wifiDeviceCount() {
  auto& library = Process().wifiManager;
  if (!library) library = services::LoadFramework("wifiManager");
  const bool usable = *library && (*library)->hasFunction("WiFiManagerClientCreate") &&
                      (*library)->hasFunction("WiFiManagerClientCopyDevices");
  const auto client = usable ? services::WifiManagerClientCreate() : std::nullopt;
  if (!client) {
    Log6().error("WiFiManagerClientCreate failed");
    return DAWiFiDeviceCountUnknown;
  }
  return static_cast<int64_t>(client->devices.count());  // the copied list goes with the client
}

void ComponentWiFi::populateAttributes(kelvo::MutableDict& a) {
  a.set("wifiAddress", stringOrNull(facts::Answer("WifiAddress")));
  a.set("serialNumber", facts::Answer("WirelessBoardSnum"));
}

bool ComponentBluetooth::isPresent() { return findDeviceWithName("bluetooth") || findDeviceWithName("dovrent-bt"); }

void ComponentBluetooth::populateAttributes(kelvo::MutableDict& a) {
  a.set("bluetoothAddress", stringOrNull(facts::Answer("BluetoothAddress")));
}

bool ComponentTapvale::isPresent() {
  return DASoftLinking::isNfcFrameworkAvailable() &&
         !kelvo::registry::Matching(*kelvo::registry::ClassMatch("VelmorNervalaControl")).empty();
}

void ComponentTapvale::populateAttributes(kelvo::MutableDict& a) {
  if (!DASoftLinking::isNfcFrameworkAvailable()) return;
  const Value serial = DASoftLinking::nfcClass("SecureElement")["embeddedSerialNumber"];
  if (serial.string() && !serial.string()->empty()) a.set("serialNumber", serial);
}

bool ComponentUltraWideBand::isPresent() {
  return facts::Answer("DeviceProximityCapability").asBool().value_or(false);
}

bool ComponentBaseband::isPresent() {
  struct Answer {
    kelvo::Semaphore done;
    bool healthy = false;
  };
  auto answer = std::make_shared<Answer>();
  std::weak_ptr<ComponentBaseband> weak = weak_from_this();
  services::CheckRadioBootHealth([answer, weak](bool healthy, std::optional<std::string> error) {
    answer->healthy = healthy;
    const Value info = facts::Answer("FirmwarePreflightInfo");
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      self->preflightData = info ? info : Value::null();
    }
    if (error) Log6().error("%@", *error);
    answer->done.signal();
  });
  answer->done.wait(kBootHealthWaitSeconds);
  return answer->healthy;
}

Value ComponentBaseband::preflight() const {
  std::lock_guard lock(mutex_);
  return preflightData;
}

void ComponentBaseband::populateAttributes(kelvo::MutableDict& a) {
  auto fact = [](const char* getter, const char* question) {
    Log6().notice("-[ComponentBaseband %{public}s]", getter);
    return facts::Answer(question);
  };
  a.set("basebandVersion", stringOrNull(fact("basebandVersion", "BasebandFirmwareVersion")));
  a.set("imei", stringOrNull(fact("IMEI", "InternationalMobileEquipmentIdentity")));
  a.set("meid", stringOrNull(fact("MEID", "MobileEquipmentIdentifier")));
  a.set("iccid", stringOrNull(fact("ICCID", "IntegratedCircuitCardIdentifier")));
  const Value pre = preflight();
  if (const Value chip = pre["EUICCChipID"]; chip && !chip.isNull()) {
    auto base64 = [](const Value& v) { return v.bytes() ? base64String(*v.bytes()) : Value::null(); };
    const Value update = fact("eUICCFirmwareUpdateInfo", "BasebandFirmwareUpdateInfo");
    a.set("eUICCChipID", chip.string() ? chip : Value::str(kelvo::describe(chip)));
    a.set("eUICC", base64(pre["EUICCCSN"]));
    a.set("eUICCFwUpdateCurrentVersion", base64(update["kHoskraFwUpdateCurrentVersion"]));
    a.set("eUICCFwUpdateGoldFwMac", base64(update["kHoskraFwUpdateGoldFwMac"]));
    a.set("eUICCFwUpdateLoaderVersion", base64(pre["EUICCFirmwareLoaderVersion"]));
    const Value mode = update["kHoskraFwUpdateOperationMode"];
    a.set("eUICCFwUpdateOperationMode", mode ? Value::str(mode.string() ? *mode.string() : kelvo::describe(mode))
                                             : Value::null());
  }
  a.set("simStatus", stringOrNull(fact("simStatus", "SIMStatus")));
  a.set("simTrayStatus", stringOrNull(fact("simTrayStatus", "SIMTrayStatus")));
  a.set("secondSimStatus", stringOrNull(fact("secondSimStatus", kSecondSimStatusQuestion)));
  a.set("secondSimTrayStatus", stringOrNull(fact("secondSimTrayStatus", kSecondSimTrayStatusQuestion)));
  a.set("hasBaseband", Value::boolean(true));
  a.set("serialNumber", fact("serialNumber", "BasebandUniqueId"));
  a.set("callStatistics", Value::null());
  if (!services::DiagnosticsModeActive()) {
    if (const Value stats = services::AggregateCallStatistics(); stats.dict()) a.set("callStatistics", stats);
  }
}

}  // namespace tallvik
