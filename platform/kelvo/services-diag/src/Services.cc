/*
 * Answers platform-service queries from fixture state instead of the real platform. Most functions
 * turn their arguments into a service and a question, look the pair up through Get at each call
 * and convert the answer. Preference writes and notification registrations go back into
 * ServiceState, where later reads find them. Preference writes, logs, records, framework loads and
 * analytics events are also kept in containers under one mutex, for callers to read back, until a
 * runtime reset empties them. Power and boot-health answers arrive through the global dispatch
 * queue.
 */
#include "kelvo/services/Services.h"

#include <map>
#include <mutex>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/ServiceState.h"

namespace kelvo::services {
namespace {

// Callers index straight into the result without checking it first, so they depend on an absent
// Value giving absent members.
Value Get(std::string_view service, std::string_view question) { return ServiceState::value(service, question); }

// Builds the two-part questions: Key("exists", "/a") gives "exists|/a". The order of the parts
// matters, because fixtures spell the same text.
std::string Key(std::string_view a, std::string_view b) {
  std::string k(a);
  k += '|';
  k += b;
  return k;
}

// The fixture question under which a registered notification is kept.
std::string TokenKey(int token) {
  // Token 7 gives "#7". The mark keeps token entries apart from the notification names stored
  // under the same service.
  std::string key(1, '#');
  key.append(std::to_string(token));
  return key;
}

// A value of another type counts as no answer, the same as an unset one.
std::optional<std::string> Text(const Value& v) {
  if (const std::string* s = v.string()) return *s;
  return std::nullopt;
}

// Guards all the containers below, not just the preference writes.
std::mutex g_writesMutex;
std::vector<PreferenceWrite> g_writes;
std::vector<LogSubmission> g_submissions;
std::vector<std::pair<uint32_t, Value>> g_records;
// The transparent comparison lets a string_view be looked up without building a string.
std::map<std::string, size_t, std::less<>> g_frameworkLoads;
std::vector<AnalyticsEvent> g_analytics;

// What the services recorded goes with the rest of the fixture state.
const bool g_resetHook = [] {
  // Registered during static initialisation. The containers are declared above this point, so they
  // are constructed before the hook can refer to them.
  OnRuntimeReset([] {
    std::lock_guard lock(g_writesMutex);
    g_writes.clear();
    g_submissions.clear();
    g_records.clear();
    g_frameworkLoads.clear();
    g_analytics.clear();
  });
  return true;
}();

// An unset question returns -1 and drops the completion. Otherwise the return value tells whether
// the request was accepted, and the answer itself comes only through the completion.
int Request(std::string_view question, PowerCompletion completion) {
  const Value request = Get("powerManagement", question);
  if (!request) return -1;
  // A refused request still completes, at once and with nothing.
  if (auto code = request["requestError"].asInt()) {
    // Goes through the queue instead of being called here, so the caller's completion is handed
    // over in the same way as for an accepted request.
    DispatchQueue::global()->async([completion = std::move(completion)] { completion(Value()); });
    return static_cast<int>(*code);
  }
  // Accepted, but the completion is dropped: the caller sees 0 and has to cope with an answer that
  // does not come.
  if (request["never"].asBool().value_or(false)) return 0;
  const Value answer = request["answer"];
  const double after = request["afterSeconds"].asDouble().value_or(0.0);
  // The answer is captured by value because this function has returned by the time it is
  // delivered. With {"answer": 80, "afterSeconds": 2} the caller gets 0 now and 80 two virtual
  // seconds later; without a delay it still passes through the queue.
  DispatchQueue::global()->asyncAfter(Seconds(after), [completion = std::move(completion), answer] {
    completion(answer);
  });
  return 0;
}

}  // namespace

std::optional<double> KernelBootTime() { return Get("system", "bootTime").asDouble(); }
// Read as a date value, while the boot time is read as a plain number, so fixtures write the two
// differently.
std::optional<double> CurrentDate() { return Get("system", "now").dateSeconds(); }
std::optional<std::string> LocalTimeZoneName() { return Text(Get("system", "timeZone")); }
Value SystemVersionDictionary() { return Get("system", "systemVersion"); }
Value ToolkitSystemVersion() { return Get("system", "toolkitVersion"); }
// Unset or not a boolean reads as false, as in the other yes-or-no queries that default to false.
bool DiagnosticsModeActive() { return Get("system", "diagnosticsMode").asBool().value_or(false); }
bool ScreenReaderEnabled() { return Get("system", "screenReader").asBool().value_or(false); }

Value OwnBundleInfo(std::string_view key) { return Get("bundle", key); }
Value BundleInfoAt(std::string_view path, std::string_view key) { return Get("bundles", Key(path, key)); }

Value FileCreationDate(std::string_view path) { return Get("files", path)["creationDate"]; }

Value Preference(std::string_view domain, std::string_view key) { return Get("preferences", Key(domain, key)); }

void SetPreference(std::string_view domain, std::string_view key, const Value& value) {
  // Stored first, so that Preference returns the new value; the mutex is taken afterwards and
  // covers only the record of the write.
  ServiceState::set("preferences", Key(domain, key), value);
  std::lock_guard lock(g_writesMutex);
  g_writes.push_back({std::string(domain), std::string(key), value});
}

void SynchronizePreferences(std::string_view domain) {
  std::lock_guard lock(g_writesMutex);
  // Shares the list with the real writes, so a reader can see whether the synchronisation came
  // after them.
  g_writes.push_back({std::string(domain), std::string(), Value()});
}

std::vector<PreferenceWrite> PreferenceWrites() {
  std::lock_guard lock(g_writesMutex);
  // Returns a copy made under the lock, so later writes do not disturb the caller's list.
  return g_writes;
}

Value LatestUserLogDates() { return Get("logCollector", "latestUserLog"); }

bool DiagnosticSubmissionAllowed() { return Get("crashReport", "submissionAllowed").asBool().value_or(false); }

// Gives a record, an error text or neither, but not both.
ActivationAnswer ActivationRecord() {
  const Answer a = ServiceState::answer("activation", "record");
  if (a.available()) return {a.value(), std::nullopt};
  // An empty text or exactly "not set" is no error from the service; it falls through to the
  // answer with both fields empty.
  if (!a.error().text.empty() && a.error().text != "not set") return {Value(), a.error().text};
  return {};
}

Value CellularSubscriptions() { return Get("telephony", "subscriptions"); }

Value PersistentIdentifier(int kind) { return Get("realTimeReporting", std::to_string(kind)); }

bool ShellBatteryUsageTimes(double& usage, double& standby) {
  const Value times = Get("shell", "batteryUsageTimes");
  if (!times) return false;
  // A missing entry keeps what the caller passed in. With {"usage": 120} and standby at 5
  // beforehand, usage becomes 120, standby stays 5 and the result is still true.
  usage = times["usage"].asDouble().value_or(usage);
  standby = times["standby"].asDouble().value_or(standby);
  return true;
}

Value EnhancedLoggingSnapshot() { return Get("enhancedLogging", "snapshot"); }
Value EnhancedLoggingAllowedParameter(std::string_view entryType) {
  return Get("enhancedLogging", "allowList")[entryType];
}

std::optional<std::string> MainScreenDeviceName() { return Text(Get("display", "mainScreen")); }

std::optional<std::vector<std::pair<int64_t, int64_t>>> FramebufferCanvasSizes(std::string_view device) {
  const Value sizes = Get("framebuffers", device);
  const Array* list = sizes.array();
  // No list means no answer, whereas an empty list gives an empty vector.
  if (!list) return std::nullopt;
  std::vector<std::pair<int64_t, int64_t>> out;
  // A side that is not an integer becomes 0; the pair is kept, so the result has as many sizes as
  // the fixture.
  for (const auto& size : *list) out.emplace_back(size.at(0).asInt().value_or(0), size.at(1).asInt().value_or(0));
  return out;
}

Value PowerLogQuery(int category, std::string_view name) {
  return Get("powerLog", Key(std::to_string(category), name));
}

Value PowerSourceList() { return Get("powerSources", "list"); }

// Returns 1 for an unknown name. The token is written only when the status is 0, so callers must
// check the status before using it.
int NotifyRegisterCheck(std::string_view name, int& token) {
  const Value n = Get("notify", name);
  if (!n) return 1;
  const int status = static_cast<int>(n["registerStatus"].asInt().value_or(0));
  if (status == 0) {
    static int next = 1;
    // Each successful registration gets a new number, even for the same name: 1, then 2. The
    // runtime reset hook above does not restart the count.
    token = next++;
    // The token gets its own entry, so replacing the name's entry later does not change what this
    // token reads.
    ServiceState::set("notify", TokenKey(token), n);
  }
  return status;
}

// Returns 2 for a token that was not registered. The state is written only on status 0, and a
// missing "state" then reads as 0.
int NotifyGetState(int token, uint64_t& state) {
  const Value n = Get("notify", TokenKey(token));
  if (!n) return 2;
  const int status = static_cast<int>(n["getStatus"].asInt().value_or(0));
  if (status == 0) state = n["state"].asUInt().value_or(0);
  return status;
}

bool RepairLibraryPresent() { return Get("repair", "present").asBool().value_or(false); }
Value BatteryChemistryId() { return Get("repair", "chemistryId"); }
Value RepairAnswer(std::string_view question) { return Get("repair", question); }

int RequestCycleCountData(PowerCompletion completion) { return Request("cycleCount", std::move(completion)); }

int RequestBatteryHeatMap(int kind, PowerCompletion completion) {
  // Kind 1 asks the question "heatMap.1".
  return Request("heatMap." + std::to_string(kind), std::move(completion));
}

std::optional<VolumeSize> MountedVolumeSize(std::string_view path) {
  const Value v = Get("files", Key("statfs", path));
  auto blocks = v["blocks"].asUInt();
  auto size = v["blockSize"].asUInt();
  // Both numbers must be present, but 0 is a valid number and passes.
  if (!blocks || !size) return std::nullopt;
  return VolumeSize{*blocks, *size};
}

Value ItemizedPurgeableSpace(std::string_view volume) { return Get("purgeableSpace", volume); }

Value KernelStackSnapshot(uint32_t flags) {
  const Value v = Get("kernel", "stackshot");
  // A fixture without "flags" answers any request, because the default is the caller's own value.
  // With "flags" set to 5, a call with 5 gets the data and a call with 4 gets an absent value.
  return v["flags"].asUInt().value_or(flags) == flags ? v["data"] : Value();
}

std::optional<std::string> BootSessionIdentifier() { return Text(Get("kernel", "bootSessionUUID")); }

Value CrashReportValue(std::string_view key) { return Get("crashReport", key); }

bool SubmitLog(std::string_view logType, std::string_view name, std::string_view text) {
  // Defaults to true, so submissions succeed unless the fixture refuses them. A refused log is not
  // recorded.
  if (!Get("crashReport", "submitResult").asBool().value_or(true)) return false;
  std::lock_guard lock(g_writesMutex);
  g_submissions.push_back({std::string(logType), std::string(name), std::string(text)});
  return true;
}

std::vector<LogSubmission> SubmittedLogs() {
  std::lock_guard lock(g_writesMutex);
  return g_submissions;
}

void LogStructuredData(uint32_t kind, const Value& record) {
  std::lock_guard lock(g_writesMutex);
  g_records.emplace_back(kind, record);
}

std::vector<std::pair<uint32_t, Value>> StructuredRecords() {
  std::lock_guard lock(g_writesMutex);
  return g_records;
}

bool FileExists(std::string_view path) { return Get("files", Key("exists", path)).asBool().value_or(false); }

Value CurrentAudioRouteOutputs() { return Get("audioRoute", "currentOutputs"); }

kelvo::hid::HIDEventRef HidServiceInfo::copyEvent(uint32_t type) const {
  // Only the temperature type can produce an event, and only for a service that has a reading.
  // Each call creates a new event.
  if (type != kHidTemperatureEventType || !temperature) return nullptr;
  auto event = kelvo::hid::HIDEvent::create(type, 0);
  event->setDoubleValue(kHidTemperatureField, *temperature);
  return event;
}

std::optional<HidEventSystemClient> HidEventSystemClient::create() {
  if (Get("hidEventSystem", "clientFails").asBool().value_or(false)) return std::nullopt;
  return HidEventSystemClient();
}

std::optional<std::vector<HidServiceInfo>> HidEventSystemClient::services() const {
  // No matching gives nothing, which differs from the empty vector returned when services are
  // listed but none fits.
  if (matching_.empty()) return std::nullopt;
  const Array* list = Get("hidEventSystem", "services").array();
  if (!list) return std::nullopt;
  std::vector<HidServiceInfo> out;
  for (const auto& s : *list) {
    const Dict* props = s["properties"].dict();
    // An entry without a property dictionary cannot be matched and is skipped.
    if (!props) continue;
    bool matches = true;
    for (const auto& [key, wanted] : matching_) {
      auto it = props->find(key);
      // Every wanted key has to be present. Wanting a = 1 and b = 2 accepts a service that also
      // has c = 3, and drops one that has only a = 1.
      matches = matches && it != props->end() && it->second.asInt() == wanted.asInt();
    }
    if (matches) out.push_back({*props, s["temperature"].asDouble()});
  }
  return out;
}

bool FrameworkLibrary::hasFunction(std::string_view name) const {
  if (const Array* list = description["functions"].array()) {
    for (const auto& f : *list) {
      // Entries that are not text are passed over.
      if (f.string() && *f.string() == name) return true;
    }
  }
  return false;
}

Value FrameworkLibrary::classNamed(std::string_view name) const { return description["classes"][name]; }

std::optional<FrameworkLibrary> LoadFramework(std::string_view name) {
  {
    std::lock_guard lock(g_writesMutex);
    // Counted before the fixture is asked, so a load that fails counts too. The inner block
    // releases the mutex before the look-up.
    ++g_frameworkLoads[std::string(name)];
  }
  const Value d = Get("frameworks", name);
  if (!d["loads"].asBool().value_or(false)) return std::nullopt;
  return FrameworkLibrary{d};
}

size_t FrameworkLoadCount(std::string_view name) {
  std::lock_guard lock(g_writesMutex);
  // Uses find because operator[] would add a zero entry for a name that was merely asked about.
  auto it = g_frameworkLoads.find(name);
  return it == g_frameworkLoads.end() ? 0 : it->second;
}

std::optional<WifiManagerClient> WifiManagerClientCreate() {
  const Value c = Get("wifi", "client");
  if (!c || c["createFails"].asBool().value_or(false)) return std::nullopt;
  // A client without "devices" is still created; its list is then absent.
  return WifiManagerClient{c["devices"]};
}

void CheckRadioBootHealth(BootHealthCompletion completion) {
  const Value h = Get("telephony", "bootHealth");
  // The completion is dropped here, so a caller that needs an end must bring its own timeout.
  if (!h || h["never"].asBool().value_or(false)) return;
  const bool healthy = h["healthy"].asBool().value_or(false);
  std::optional<std::string> error;
  // The text is passed on whatever "healthy" says. {"error": "x", "afterSeconds": 2} delivers
  // false and "x" after two virtual seconds.
  if (const std::string* e = h["error"].string()) error = *e;
  DispatchQueue::global()->asyncAfter(Seconds(h["afterSeconds"].asDouble().value_or(0)),
                                      [completion = std::move(completion), healthy, error] { completion(healthy, error); });
}

Value AggregateCallStatistics() { return Get("callStatistics", "result"); }

Value ConnectedAccessories() { return Get("accessoryManager", "connected"); }
Value SupportHidDevice(std::string_view identifier) { return Get("supportLibrary", Key("hid", identifier)); }
Value SupportPowerSourceDevice(std::string_view identifier) {
  return Get("supportLibrary", Key("powerSource", identifier));
}
Value SupportAccessoryByModel(std::string_view model) { return Get("supportLibrary", Key("accessoryModel", model)); }
Value SupportAccessoryBySerial(std::string_view serial) {
  return Get("supportLibrary", Key("accessorySerial", serial));
}

bool AnalyticsAvailable() { return Get("analytics", "available").asBool().value_or(false); }

bool SendAnalyticsEventLazy(std::string_view name, const std::function<Value()>& payload) {
  // False means the service is absent; a declined event below still returns true, but is neither
  // built nor recorded.
  if (!AnalyticsAvailable()) return false;
  if (const Array* declined = Get("analytics", "declines").array()) {
    for (const auto& d : *declined) {
      if (d.string() && *d.string() == name) return true;  // sent without a payload
    }
  }
  // Built before the mutex is taken. The payload is caller code, and if it used a function here
  // that locks the same non-recursive mutex, building it under the lock would deadlock.
  Value built = payload();
  std::lock_guard lock(g_writesMutex);
  g_analytics.push_back({std::string(name), std::move(built)});
  return true;
}

std::vector<AnalyticsEvent> SentAnalyticsEvents() {
  std::lock_guard lock(g_writesMutex);
  return g_analytics;
}

}  // namespace kelvo::services
