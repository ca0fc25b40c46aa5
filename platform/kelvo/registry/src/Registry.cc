#include "kelvo/registry/Registry.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "drivers/BuiltInDrivers.h"

namespace kelvo::registry {
namespace {

struct Entry {
  uint64_t id = 0;
  std::vector<std::string> classes;  // own class first
  std::string name;
  std::vector<std::string> compatible;
  Dict properties;
  bool propertiesFail = false;
  std::map<std::string, uint64_t, std::less<>> parents;  // plane -> parent id (0 = root)
  Value driver;
};

struct State {
  std::mutex mutex;
  std::vector<Entry> entries;
  std::map<std::string, DriverFactory, std::less<>> kinds = {
      {"touchEEPROM", MakeTouchEeprom}, {"storageExporter", MakeStorageExporter}, {"scripted", MakeScripted}};
};

State& S() {
  static State s;
  return s;
}

std::atomic<uint64_t> g_generation{0};
std::atomic<size_t> g_liveHandles{0};

std::string Text(const Value& v) { return v.string() ? *v.string() : std::string(); }

std::vector<std::string> Texts(const Value& v) {
  std::vector<std::string> out;
  if (const Array* a = v.array()) {
    for (const auto& item : *a) {
      if (item.string()) out.push_back(*item.string());
    }
  }
  return out;
}

Entry Parse(const Value& e) {
  Entry entry;
  entry.id = e["id"].asUInt().value_or(0);
  entry.classes.push_back(Text(e["class"]));
  for (auto& s : Texts(e["superclasses"])) entry.classes.push_back(std::move(s));
  entry.classes.push_back(kBaseServiceClass);
  entry.name = Text(e["name"]);
  entry.compatible = Texts(e["compatible"]);
  if (const Dict* p = e["properties"].dict()) entry.properties = *p;
  entry.propertiesFail = e["propertiesFail"].asBool().value_or(false);
  entry.parents[kServicePlane] = 0;
  if (const Dict* planes = e["planes"].dict()) {
    for (const auto& [plane, parent] : *planes) entry.parents[plane] = parent.asUInt().value_or(0);
  }
  entry.driver = e["driver"];
  return entry;
}

const Entry* Find(const State& s, uint64_t id) {
  for (const auto& e : s.entries) {
    if (e.id == id && id != 0) return &e;
  }
  return nullptr;
}

bool HasName(const Entry& e, std::string_view name) {
  return e.name == name || std::find(e.compatible.begin(), e.compatible.end(), name) != e.compatible.end();
}

// Numbers match by value whatever their width; everything else exactly.
bool SameValue(const Value& a, const Value& b) {
  if (a.isNumber() && b.isNumber()) {
    if (a.asInt() && b.asInt()) return *a.asInt() == *b.asInt();
    return a.asDouble() == b.asDouble();
  }
  return a == b;
}

bool Matches(const Entry& e, const Match& m) {
  if (m.className && std::find(e.classes.begin(), e.classes.end(), *m.className) == e.classes.end()) return false;
  if (m.name && !HasName(e, *m.name)) return false;
  if (!m.nameMatch.empty()) {
    bool any = false;
    for (const auto& [key, wanted] : m.nameMatch) any = any || (wanted.asBool().value_or(false) && HasName(e, key));
    if (!any) return false;
  }
  for (const auto& [key, wanted] : m.properties) {
    auto it = e.properties.find(key);
    if (it == e.properties.end() || !SameValue(it->second, wanted)) return false;
  }
  return true;
}

void Walk(const State& s, std::string_view plane, uint64_t parent, std::vector<Handle>& out, int depth) {
  if (depth > 64) return;
  for (const auto& e : s.entries) {
    auto it = e.parents.find(plane);
    if (it == e.parents.end() || it->second != parent) continue;
    out.emplace_back(e.id);
    Walk(s, plane, e.id, out, depth + 1);
  }
}

}  // namespace

void SetRegistryFixture(const Value& fixture) {
  std::vector<Entry> entries;
  if (const Array* list = fixture["entries"].array()) {
    for (const auto& e : *list) entries.push_back(Parse(e));
  }
  {
    std::lock_guard lock(S().mutex);
    S().entries = std::move(entries);
  }
  BumpRegistryGeneration();
}

void BumpRegistryGeneration() { ++g_generation; }
uint64_t RegistryGeneration() { return g_generation; }

Handle::Handle(uint64_t id) : id_(id) {
  if (id_) ++g_liveHandles;
}
Handle::Handle(const Handle& other) : Handle(other.id_) {}
Handle& Handle::operator=(const Handle& other) {
  if (this != &other) {
    reset();
    id_ = other.id_;
    if (id_) ++g_liveHandles;
  }
  return *this;
}
Handle::Handle(Handle&& other) noexcept : id_(other.id_) { other.id_ = 0; }
Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    reset();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}
Handle::~Handle() { reset(); }
void Handle::reset() {
  if (id_) --g_liveHandles;
  id_ = 0;
}
size_t LiveHandleCount() { return g_liveHandles; }

std::optional<Match> ClassMatch(std::string_view className) {
  if (className.empty()) return std::nullopt;
  Match m;
  m.className = std::string(className);
  return m;
}

std::optional<Match> NameMatch(std::string_view name) {
  if (name.empty()) return std::nullopt;
  Match m;
  m.name = std::string(name);
  return m;
}

std::vector<Handle> Matching(const Match& match) {
  std::lock_guard lock(S().mutex);
  std::vector<Handle> out;
  for (const auto& e : S().entries) {
    if (Matches(e, match)) out.emplace_back(e.id);
  }
  return out;
}

std::string EntryClass(const Handle& h) {
  std::lock_guard lock(S().mutex);
  const Entry* e = Find(S(), h.id());
  return e ? e->classes.front() : std::string();
}

std::string EntryName(const Handle& h) {
  std::lock_guard lock(S().mutex);
  const Entry* e = Find(S(), h.id());
  return e ? e->name : std::string();
}

Value Property(const Handle& h, std::string_view key) {
  std::lock_guard lock(S().mutex);
  const Entry* e = Find(S(), h.id());
  if (!e) return {};
  auto it = e->properties.find(key);
  return it == e->properties.end() ? Value() : it->second;
}

std::optional<Dict> AllProperties(const Handle& h) {
  std::lock_guard lock(S().mutex);
  const Entry* e = Find(S(), h.id());
  if (!e || e->propertiesFail) return std::nullopt;
  return e->properties;
}

Value SearchProperty(const Handle& h, std::string_view plane, std::string_view key, Search direction) {
  std::lock_guard lock(S().mutex);
  const State& s = S();
  const Entry* start = Find(s, h.id());
  if (!start || start->parents.find(plane) == start->parents.end()) return {};
  auto own = [&](const Entry& e) -> Value {
    auto it = e.properties.find(key);
    return it == e.properties.end() ? Value() : it->second;
  };
  if (direction == Search::Parents) {
    const Entry* e = start;
    for (int depth = 0; e && depth < 64; ++depth) {
      if (Value v = own(*e)) return v;
      auto it = e->parents.find(plane);
      e = it == e->parents.end() ? nullptr : Find(s, it->second);
    }
    return {};
  }
  if (Value v = own(*start)) return v;
  std::vector<Handle> below;
  Walk(s, plane, start->id, below, 0);
  for (const auto& b : below) {
    if (Value v = own(*Find(s, b.id()))) return v;
  }
  return {};
}

std::optional<std::vector<Handle>> PlaneEntries(std::string_view plane) {
  std::lock_guard lock(S().mutex);
  const bool known = std::any_of(S().entries.begin(), S().entries.end(),
                                 [&](const Entry& e) { return e.parents.count(plane) != 0; });
  if (!known && plane != kServicePlane && plane != kDeviceTreePlane) return std::nullopt;
  std::vector<Handle> out;
  Walk(S(), plane, 0, out, 0);
  return out;
}

void RegisterDriverKind(std::string kind, DriverFactory factory) {
  std::lock_guard lock(S().mutex);
  S().kinds[std::move(kind)] = std::move(factory);
}

int Connection::call(uint32_t method, std::span<const uint64_t> scalarsIn, std::span<const uint8_t> structIn,
                     std::vector<uint64_t>& scalarsOut, std::vector<uint8_t>& structOut) const {
  if (!driver_) return kErrorNoDevice;
  const size_t room = structOut.size();
  const int status = driver_->call(method, scalarsIn, structIn, scalarsOut, structOut);
  if (structOut.size() > room) structOut.resize(room);
  return status;
}

int Connection::close() {
  if (!driver_) return kErrorNoDevice;
  driver_.reset();
  return closeError_;
}

Connection OpenConnection(const Handle& h, uint32_t type, int* error) {
  Value config;
  DriverFactory factory;
  {
    std::lock_guard lock(S().mutex);
    const Entry* e = Find(S(), h.id());
    if (e) config = e->driver;
    if (const std::string* kind = config["kind"].string()) {
      auto it = S().kinds.find(*kind);
      if (it != S().kinds.end()) factory = it->second;
    }
  }
  auto fail = [&](int code) {
    if (error) *error = code;
    return Connection();
  };
  if (!factory) return fail(kErrorUnsupported);
  if (auto code = config["openError"].asInt()) return fail(static_cast<int>(*code));
  if (config["type"].asUInt().value_or(0) != type) return fail(kErrorBadArgument);
  Connection c(std::shared_ptr<Driver>(factory(config)));
  c.closeError_ = static_cast<int>(config["closeError"].asInt().value_or(kSuccess));
  if (error) *error = kSuccess;
  return c;
}

}  // namespace kelvo::registry
