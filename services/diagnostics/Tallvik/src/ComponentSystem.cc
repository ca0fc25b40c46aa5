#include "ComponentSystem.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "Log.h"
#include "ProcessState.h"
#include "Text.h"
#include "ValueFunctions.h"
#include "kelvo/facts/DeviceFacts.h"
#include "kelvo/services/Services.h"

namespace tallvik {

using kelvo::MutableDict;
using kelvo::Value;
namespace facts = kelvo::facts;
namespace services = kelvo::services;

namespace {

constexpr const char* kBase = "ComponentSystemBase";
constexpr const char* kSystem = "ComponentSystem";
constexpr const char* kSetupAssistantDomain = "com.velmor.setupassistant";
constexpr const char* kDemoSettingsSuite = "com.velmor.demo-settings";
constexpr const char* kDiagnosticsDomain = "com.velmor.Diagnostics";
constexpr const char* kCarrierBundlePath = "/var/user/Library/Carrier Bundle.bundle";
constexpr double kMediaIdLifetime = 1209600;  // 14 days
// The platform's distant past: 0001-01-01 00:00:00 UTC.
constexpr double kDistantPast = -62135596800.0;

double Microseconds(double seconds) { return std::round(seconds * 1e6) / 1e6; }

// A date as the diagnostics date formatter writes it, or the null marker.
Value DateText(const Value& date) {
  const auto seconds = date.dateSeconds();
  if (!seconds) return Value::null();
  const std::string text = kelvo::diag::FormatDiagnosticsDate(*seconds);
  return text.empty() ? Value::null() : Value::str(text);
}

bool Truthy(const Value& v) {
  if (auto b = v.asBool()) return *b;
  if (auto n = v.asDouble()) return *n != 0;
  return false;
}

Value Fact(const char* cls, const char* getter, const char* question) {
  Log6().notice("-[%{public}s %{public}s]", cls, getter);
  return facts::Answer(question);
}

Value Carrier(size_t index) {
  return stringOrNull(services::CellularSubscriptions().at(index)["carrierName"]);
}

Value MediaIdentifier(int kind) {
  if (auto now = services::CurrentDate()) {
    services::SetPreference(kDiagnosticsDomain, "MediaIDsExpirationDate", Value::date(*now + kMediaIdLifetime));
    services::SynchronizePreferences(kDiagnosticsDomain);
  }
  return stringOrNull(services::PersistentIdentifier(kind));
}

}  // namespace

void ComponentSystemBase::LogGetter(const char* cls, const char* getter) {
  Log6().notice("-[%{public}s %{public}s]", cls, getter);
}

Value ComponentSystemBase::marketingName() { return Fact(kBase, "marketingName", "marketing-name"); }
Value ComponentSystemBase::productClass() { return Fact(kBase, "productClass", "DeviceName"); }

Value ComponentSystemBase::setupCompletedDate() {
  LogGetter(kBase, "setupCompletedDate");
  return DateText(services::Preference(kSetupAssistantDomain, "SetupLastExit"));
}

bool ComponentSystemBase::isSetupAssistantCompleted() {
  LogGetter(kBase, "isSetupAssistantCompleted");
  const Value date = setupCompletedDate();
  return date && !date.isNull();
}

void ComponentSystemBase::populateAttributes(MutableDict& a) {
  LogGetter(kBase, "systemUptime");
  const auto boot = services::KernelBootTime();
  const auto now = services::CurrentDate();
  a.set("systemUptime", Value::str(boot && now ? DecimalText(Microseconds(*now) - Microseconds(*boot)) : "0"));

  const Value ecid = Fact(kBase, "ecid", "UniqueChipID");
  char hex[24] = "0";
  if (auto id = ecid.asUInt()) std::snprintf(hex, sizeof hex, "%" PRIx64, *id);
  a.set("ecid", Value::str(hex));

  a.set("deviceName", stringOrNull(Fact(kBase, "deviceName", "UserAssignedDeviceName")));
  const Value color = Fact(kBase, "deviceColor", "DeviceColor");
  if (const std::string* c = color.string(); c && !c->empty() && *c != "unknown") a.set("deviceColor", color);
  a.set("deviceType", stringOrNull(Fact(kBase, "deviceType", "ProductType")));
  a.set("deviceVersion", stringOrNull(Fact(kBase, "deviceVersion", "ProductVersion")));
  a.set("cpuArchitecture", stringOrNull(Fact(kBase, "cpuArchitecture", "CPUArchitecture")));
  a.set("udid", stringOrNull(Fact(kBase, "udid", "UniqueDeviceID")));
  a.set("modelNumber", stringOrNull(Fact(kBase, "modelNumber", "ModelNumber")));
  a.set("regulatoryModelNumber", stringOrNull(Fact(kBase, "regulatoryModelNumber", "RegulatoryModelNumber")));
  a.set("systemBuild", stringOrNull(Fact(kBase, "systemBuild", "BuildVersion")));
  LogGetter(kBase, "diagnosticsBuild");
  a.set("diagnosticsBuild", stringOrNull(services::OwnBundleInfo("BundleVersion")));
  LogGetter(kBase, "systemVersion");
  a.set("systemVersion", stringOrNull(services::ToolkitSystemVersion()));
  const Value serial = stringOrNull(Fact(kBase, "serialNumber", "SerialNumber"));
  a.set("deviceSerialNumber", serial);
  a.set("serialNumber", serial);
  LogGetter(kBase, "diagnosticsVersion");
  a.set("diagnosticsVersion", stringOrNull(services::OwnBundleInfo("BundleShortVersionString")));

  LogGetter(kBase, "lastRestoreDate");
  const Value userLog = services::LatestUserLogDates();
  a.set("lastRestoreDate", DateText(userLog["restoreDate"]));
  LogGetter(kBase, "lastUpdateDate");
  a.set("lastUpdateDate", DateText(userLog["updateDate"]));
  LogGetter(kBase, "lastEraseDate");
  a.set("lastEraseDate", DateText(services::FileCreationDate("/var/root/")));
  a.set("setupCompletedDate", setupCompletedDate());

  LogGetter(kBase, "localTimeZone");
  if (auto zone = services::LocalTimeZoneName()) a.set("localTimeZone", Value::str(*zone));
  LogGetter(kBase, "localTime");
  double localTime = kDistantPast;
  if (now) {
    localTime = *now;
  } else {
    Log6().error("Current date is nil.");
  }
  a.set("localTime", DateText(Value::date(localTime)));

  LogGetter(kBase, "marketingVersion");
  a.set("marketingVersion", stringOrNull(services::SystemVersionDictionary()["ProductVersion"]));
  a.set("chipID", numberOrNull(Fact(kBase, "chipID", "ChipID")));

  ProcessState& process = Process();
  if (!process.isBetaBuild) {
    const Value release = Fact(kBase, "isBetaBuild", "ReleaseType");
    process.isBetaBuild = release.string() && *release.string() == "Beta";
  }
  a.set("isBetaBuild", Value::boolean(*process.isBetaBuild));
  if (!process.isInternalInstall) {
    process.isInternalInstall = Truthy(Fact(kBase, "isInternalInstall", "velmor-internal-install"));
  }
  a.set("isInternalInstall", Value::boolean(*process.isInternalInstall));
  a.set("rumBelDevice", Value::boolean(Truthy(Fact(kBase, "rumBelDevice", "rum-bel"))));

  LogGetter(kBase, "analyticsEnabled");
  a.set("analyticsEnabled", Value::boolean(services::DiagnosticSubmissionAllowed()));
  LogGetter(kBase, "storeDemoModeEnabled");
  const Value demo = services::Preference(kDemoSettingsSuite, "StoreDemoMode");
  a.set("storeDemoModeEnabled", demo.isNumber() ? demo : Value::boolean(false));

  LogGetter(kBase, "activationFlags");
  const services::ActivationAnswer activation = services::ActivationRecord();
  if (activation.error) {
    Log6().error("Could not get activation record with error: %@", *activation.error);
  } else if (!activation.record) {
    Log6().error("Error: activation record is NULL");
  } else {
    const int64_t flags = activation.record["DeviceConfigurationFlags"].asInt().value_or(0);
    a.set("demoActivated", Value::boolean((flags & 2) != 0));
    a.set("pointOfSaleActivated", Value::boolean((flags & 4) != 0));
  }
}

void ComponentSystem::populateAttributes(MutableDict& a) {
  ComponentSystemBase::populateAttributes(a);
  LogGetter(kSystem, "carrierName");
  a.set("carrierName", Carrier(0));
  LogGetter(kSystem, "carrierName2");
  a.set("carrierName2", Carrier(1));
  LogGetter(kSystem, "carrierBundleVersion");
  a.set("carrierBundleVersion", stringOrNull(services::BundleInfoAt(kCarrierBundlePath, "BundleVersion")));
  LogGetter(kSystem, "lobrakID");
  a.set("lobrakID", MediaIdentifier(0));
  LogGetter(kSystem, "mediaID");
  a.set("mediaID", MediaIdentifier(1));
  LogGetter(kSystem, "inDiagnosticsMode");
  const bool diagnosticsMode = services::DiagnosticsModeActive();
  a.set("inDiagnosticsMode", Value::boolean(diagnosticsMode));
  LogGetter(kSystem, "voiceOverEnabled");
  a.set("voiceOverEnabled", Value::boolean(services::ScreenReaderEnabled()));
  if (diagnosticsMode) return;

  LogGetter(kSystem, "usageTimes");
  double usage = -1.0;
  double standby = -1.0;
  services::ShellBatteryUsageTimes(usage, standby);
  a.set("currentStandbyTime", Value::str(DecimalText(static_cast<float>(standby))));
  a.set("currentUsageTime", Value::str(DecimalText(static_cast<float>(usage))));
  a.set("isPasscodeLocked", Value::boolean(Truthy(Fact(kSystem, "isPasscodeLocked", "PasswordProtected"))));
  a.set("isPasscodeSet", Value::boolean(Truthy(Fact(kSystem, "isPasscodeSet", "PasswordConfigured"))));
}

bool ComponentMLB::isPresent() { return isValidSerialNumber(facts::Answer("MLBSerialNumber")); }

void ComponentMLB::populateAttributes(MutableDict& a) {
  a.set("serialNumber", stringOrNull(facts::Answer("MLBSerialNumber")));
}

void ComponentSoftwareExtendedLoggingState::populateAttributes(MutableDict& a) {
  using namespace kelvo::services;
  const Value snapshot = EnhancedLoggingSnapshot();
  if (!snapshot) return;
  auto unsignedNumber = [](const Value& v) { return v.asUInt() ? Value::u64(*v.asUInt()) : Value(); };
  a.set(kElsStatusKey, unsignedNumber(snapshot["status"]));
  a.set(kElsConsentKey, unsignedNumber(snapshot["consent"]));
  if (const Value start = DateText(snapshot["startDate"]); !start.isNull()) a.set(kElsStartDateKey, start);
  if (const Value end = DateText(snapshot["endDate"]); !end.isNull()) a.set(kElsEndDateKey, end);
  if (const kelvo::Array* queue = snapshot["queue"].array()) {
    kelvo::Array entries;
    for (const auto& entry : *queue) {
      const std::string* type = entry["type"].string();
      const Value parameter = type ? EnhancedLoggingAllowedParameter(*type) : Value();
      if (!parameter) continue;  // not on the allow-list
      entries.push_back(Value::dict({{kElsQueueEntryTypeKey, parameter},
                                     {kElsExecuteAfterKey, Value::f64(entry["executeAfter"].asDouble().value_or(0))}}));
    }
    a.set(kElsQueueKey, Value::array(std::move(entries)));
  }
  const Value metadata = snapshot["metadata"];
  a.set(kElsTicketNumberKey, metadata["ticketNumber"]);
  a.set(kElsUploadTokenKey, metadata["uploadToken"]);
}

}  // namespace tallvik
