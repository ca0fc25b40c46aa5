#include "camera/fakes/recorder.h"

#include <cstdio>

namespace camera::fakes {

namespace {
std::map<uint64_t, void*>& Objects() {
  static std::map<uint64_t, void*> objects;
  return objects;
}
}  // namespace

Recorder& Recorder::Instance() {
  static Recorder recorder;
  return recorder;
}

void Recorder::Call(std::string const& operation, std::vector<std::string> const& arguments) {
  std::string line = operation + "(";
  for (size_t k = 0; k < arguments.size(); ++k) line += (k ? ", " : "") + arguments[k];
  line += ")";
  calls_.push_back(std::move(line));
}

uint64_t Recorder::Result(std::string const& operation) {
  auto s = scripts_.find(operation);
  if (s != scripts_.end() && !s->second.empty()) {
    uint64_t const r = s->second.front();
    s->second.pop_front();
    return r;
  }
  auto d = defaults_.find(operation);
  return d == defaults_.end() ? 0 : d->second;
}

void Recorder::Script(std::string const& operation, std::vector<uint64_t> results) {
  auto& q = scripts_[operation];
  q.insert(q.end(), results.begin(), results.end());
}

void Recorder::Default(std::string const& operation, uint64_t result) {
  defaults_[operation] = result;
}

std::vector<std::string> Recorder::Calls() const {
  return calls_;
}

size_t Recorder::Count(std::string const& operation) const {
  size_t n = 0;
  for (std::string const& c : calls_)
    if (c.compare(0, operation.size() + 1, operation + "(") == 0) ++n;
  return n;
}

void Recorder::Reset() {
  calls_.clear();
  scripts_.clear();
  defaults_.clear();
  Objects().clear();
}

std::string Arg(uint64_t value) {
  char b[24];
  std::snprintf(b, sizeof b, value < 0x10000 ? "%llu" : "%#llx", static_cast<unsigned long long>(value));
  return b;
}

std::string Arg(char const* text, size_t length) {
  if (!text) return "null";
  std::string quoted = "\"";
  quoted.append(text, length);
  quoted += '"';
  return quoted;
}

std::string Ptr(void const* pointer) { return pointer ? "ptr" : "null"; }

void* Object(uint64_t number) {
  auto it = Objects().find(number);
  return it == Objects().end() ? nullptr : it->second;
}

void RegisterObject(uint64_t number, void* object) { Objects()[number] = object; }

}  // namespace camera::fakes
