// Stand-ins for the platform services the diagnostics reporters query:
// system clock and bundle information, preferences, the log collector,
// telephony, activation, real-time reporting, the system shell, enhanced
// logging, framebuffers, power management, the power log, power sources,
// the thermal notification, repair status and crash reporting.
//
// Every answer comes from the runtime's fixture state (ServiceState): the
// service and question of each answer are named beside each function; an
// unset question means the service is absent or does not answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/foundation/Value.h"
#include "kelvo/hid/HIDEvent.h"

namespace kelvo::services {

// -- service "system" --
std::optional<double> KernelBootTime();  // "bootTime", seconds since 1970
std::optional<double> CurrentDate();     // "now", seconds since 1970
std::optional<std::string> LocalTimeZoneName();  // "timeZone"
Value SystemVersionDictionary();                 // "systemVersion"
Value ToolkitSystemVersion();                    // "toolkitVersion"
bool DiagnosticsModeActive();                    // "diagnosticsMode"
bool ScreenReaderEnabled();                      // "screenReader"

// -- "bundle" (the extension's own: question = key), "bundles" (question = "<path>|<key>") --
Value OwnBundleInfo(std::string_view key);
Value BundleInfoAt(std::string_view path, std::string_view key);

// -- "files" (question = path: {"creationDate": date}) --
Value FileCreationDate(std::string_view path);

// -- "preferences" (question = "<domain>|<key>"). Writes are recorded and
// read back by later reads. --
Value Preference(std::string_view domain, std::string_view key);
void SetPreference(std::string_view domain, std::string_view key, const Value& value);
void SynchronizePreferences(std::string_view domain);
struct PreferenceWrite {
  std::string domain;
  std::string key;
  Value value;  // absent for a synchronisation
};
std::vector<PreferenceWrite> PreferenceWrites();

// -- "logCollector", "latestUserLog": {"restoreDate", "updateDate"} --
Value LatestUserLogDates();

// -- "crashReport" --
bool DiagnosticSubmissionAllowed();  // "submissionAllowed"

// -- "activation", "record": a dictionary; unavailable with a text: the error --
struct ActivationAnswer {
  Value record;                      // absent: none
  std::optional<std::string> error;  // the error's description
};
ActivationAnswer ActivationRecord();

// -- "telephony", "subscriptions": [{"carrierName": ...}, ...] --
Value CellularSubscriptions();  // array in the provider dictionary's order

// -- "realTimeReporting", question = the kind ("0", "1") --
Value PersistentIdentifier(int kind);

// -- "shell", "batteryUsageTimes": {"usage", "standby"} --
// False when the shell does not answer; the out-values are then untouched.
bool ShellBatteryUsageTimes(double& usage, double& standby);

// -- "enhancedLogging", "snapshot" and "allowList" ({type: parameter name}) --
// The service's own key constants.
inline constexpr const char* kElsStatusKey = "ELSStatus";
inline constexpr const char* kElsConsentKey = "ELSConsent";
inline constexpr const char* kElsStartDateKey = "ELSStartDate";
inline constexpr const char* kElsEndDateKey = "ELSEndDate";
inline constexpr const char* kElsQueueKey = "ELSQueue";
inline constexpr const char* kElsQueueEntryTypeKey = "ELSQueueEntryType";
inline constexpr const char* kElsExecuteAfterKey = "ELSExecuteAfter";
inline constexpr const char* kElsTicketNumberKey = "ELSEnrollmentTicketNumber";
inline constexpr const char* kElsUploadTokenKey = "ELSUploadToken";
// Snapshot: {"status", "consent", "startDate", "endDate", "queue": [{"type", "executeAfter"}],
//            "metadata": {"ticketNumber", "uploadToken"}}; absent when none can be taken.
Value EnhancedLoggingSnapshot();
// The parameter name of a queue-entry type on the allow-list, or absent.
Value EnhancedLoggingAllowedParameter(std::string_view entryType);

// -- "display", "mainScreen": a device name; "framebuffers", question = device: [[w, h], ...] --
std::optional<std::string> MainScreenDeviceName();
std::optional<std::vector<std::pair<int64_t, int64_t>>> FramebufferCanvasSizes(std::string_view device);

// -- "powerLog", question = "<category>|<query name>" --
Value PowerLogQuery(int category, std::string_view name);

// -- "powerSources", "list" --
Value PowerSourceList();  // absent when the query fails

// -- "notify", question = name: {"registerStatus", "getStatus", "state"}; unset: status 1 --
int NotifyRegisterCheck(std::string_view name, int& token);
int NotifyGetState(int token, uint64_t& state);

// -- "repair": "present", "chemistryId", and one question per repair answer --
bool RepairLibraryPresent();
Value BatteryChemistryId();
Value RepairAnswer(std::string_view question);

// -- "powerManagement", questions "cycleCount" and "heatMap.<kind>". A request
// is {"requestError": code} (refused: the completion runs at once with
// nothing), or {"answer": value,
// "afterSeconds": s, "never": true}: the completion runs on the global queue
// s virtual seconds later (never, when "never" is set); unset: no answer ever. --
using PowerCompletion = std::function<void(const Value& answer)>;
int RequestCycleCountData(PowerCompletion completion);
int RequestBatteryHeatMap(int kind, PowerCompletion completion);

// -- "files", "statfs|<path>": {"blocks", "blockSize"} of the mounted volume --
struct VolumeSize {
  uint64_t blocks = 0;
  uint64_t blockSize = 0;
};
std::optional<VolumeSize> MountedVolumeSize(std::string_view path);

// -- "purgeableSpace", question = the volume: the itemized purgeable space --
// The service's own key names.
inline constexpr const char* kPurgeableTotalAvailableKey = "CACHE_DELETE_TOTAL_AVAILABLE";
inline constexpr const char* kPurgeableNonPurgeableKey = "CACHE_DELETE_NONPURGEABLE";
inline constexpr const char* kPurgeableErrorKey = "CACHE_DELETE_ERROR";
Value ItemizedPurgeableSpace(std::string_view volume);

// -- "kernel": "stackshot" (data of the snapshot item stream), "bootSessionUUID" --
Value KernelStackSnapshot(uint32_t flags);
std::optional<std::string> BootSessionIdentifier();

// -- crash reporting: "crashReport" "systemId", "hardwareModel", "osVersion",
// "incidentId", "submitResult" (false: the submission fails) --
Value CrashReportValue(std::string_view key);
struct LogSubmission {
  std::string logType;
  std::string name;
  std::string text;
};
bool SubmitLog(std::string_view logType, std::string_view name, std::string_view text);
std::vector<LogSubmission> SubmittedLogs();
// Structured-data records (kind 176 for the storage records).
void LogStructuredData(uint32_t kind, const Value& record);
std::vector<std::pair<uint32_t, Value>> StructuredRecords();

// -- "files", "exists|<path>": true when the file exists --
bool FileExists(std::string_view path);

// -- "audioRoute", "currentOutputs": [{"portType": ...}, ...] --
inline constexpr const char* kHeadphonesPortType = "Headphones";
Value CurrentAudioRouteOutputs();

// -- the HID event system's client side: "hidEventSystem", "services":
// [{"properties": {...}, "temperature": degrees}], "clientFails": true --
inline constexpr uint32_t kHidTemperatureEventType = 15;
inline constexpr uint32_t kHidTemperatureField = 0xF0000;  // degrees Celsius, double
struct HidServiceInfo {
  Dict properties;
  std::optional<double> temperature;
  // A copy of the service's current event of `type`; null when it has none.
  kelvo::hid::HIDEventRef copyEvent(uint32_t type) const;
};
class HidEventSystemClient {
 public:
  // Nothing when the client cannot be created.
  static std::optional<HidEventSystemClient> create();
  void setMatching(Dict matching) { matching_ = std::move(matching); }
  // The services whose properties hold every matching entry; nothing
  // without a matching.
  std::optional<std::vector<HidServiceInfo>> services() const;

 private:
  HidEventSystemClient() = default;
  Dict matching_;
};

// -- optional frameworks: "frameworks", question = the framework ("biometric",
// "nfc", "wifiManager"): {"loads": bool, "functions": [names], "classes":
// {name: {...}}}. Loading records a count (a framework is loaded once). --
struct FrameworkLibrary {
  Value description;
  bool hasFunction(std::string_view name) const;
  Value classNamed(std::string_view name) const;  // absent when none
};
std::optional<FrameworkLibrary> LoadFramework(std::string_view name);
size_t FrameworkLoadCount(std::string_view name);

// -- the Wi-Fi manager client: "wifi", "client": {"createFails": bool,
// "devices": [...]} --
struct WifiManagerClient {
  Value devices;  // copied list
};
std::optional<WifiManagerClient> WifiManagerClientCreate();

// -- telephony boot health: "telephony", "bootHealth": {"healthy": bool,
// "error": "text", "afterSeconds": s} or {"never": true}; unset: never --
using BootHealthCompletion = std::function<void(bool healthy, std::optional<std::string> error)>;
void CheckRadioBootHealth(BootHealthCompletion completion);

// -- the call-statistics aggregator: "callStatistics", "result" --
Value AggregateCallStatistics();

// -- accessories: "accessoryManager", "connected": [{"modelNumber": ...}, ...] --
Value ConnectedAccessories();

// -- the diagnostics support library's device look-ups, service
// "supportLibrary": "hid|<id>" {"serialNumber", "reports": {"<n>": text}},
// "powerSource|<id>" {"information": {...}}, "accessoryModel|<model>" and
// "accessorySerial|<serial>" {"serialNumber", "information": {...}} --
Value SupportHidDevice(std::string_view identifier);
Value SupportPowerSourceDevice(std::string_view identifier);
Value SupportAccessoryByModel(std::string_view model);
Value SupportAccessoryBySerial(std::string_view serial);

// -- analytics: "analytics", "available": bool, "declines": [event names].
// The payload is built only when the service wants the event. --
bool AnalyticsAvailable();
bool SendAnalyticsEventLazy(std::string_view name, const std::function<Value()>& payload);
struct AnalyticsEvent {
  std::string name;
  Value payload;
};
std::vector<AnalyticsEvent> SentAnalyticsEvents();

}  // namespace kelvo::services
