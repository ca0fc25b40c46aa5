// The controllers' ports for tests: every call recorded in the fakes'
// recorder as "Component::Operation(args)", results scripted there by the
// same name; records handed over are kept by operation, queries answered
// from records the test leaves; components present unless named absent.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "camera/ds_ports.h"
#include "camera/fakes/recorder.h"
#include "yomble/rtxc/fsm.h"

class RecordingPorts : public CDSPorts {
 public:
  uint64_t Call(char const* component, char const* operation, std::initializer_list<uint64_t> args) override {
    std::string const name = std::string(component) + "::" + operation;
    std::vector<std::string> text;
    for (uint64_t a : args) text.push_back(camera::fakes::Arg(a));
    camera::fakes::Recorder::Instance().Call(name, text);
    return camera::fakes::Recorder::Instance().Result(name);
  }
  uint64_t Send(char const* component, char const* operation, std::initializer_list<uint64_t> args, void const* data,
                uint32_t size) override {
    std::string const name = std::string(component) + "::" + operation;
    auto const* bytes = static_cast<uint8_t const*>(data);
    sent[name].assign(bytes, bytes + size);
    return Call(component, operation, args);
  }
  uint64_t Receive(char const* component, char const* operation, std::initializer_list<uint64_t> args, void* out,
                   uint32_t size) override {
    std::string const name = std::string(component) + "::" + operation;
    std::memset(out, 0, size);
    auto const it = answers.find(name);
    if (it != answers.end()) std::memcpy(out, it->second.data(), it->second.size() < size ? it->second.size() : size);
    return Call(component, operation, args);
  }
  bool Has(char const* component, unsigned long) override { return !absent.count(component); }

  template <typename T>
  T Sent(std::string const& name) const {
    T value{};
    auto const it = sent.find(name);
    if (it != sent.end()) std::memcpy(&value, it->second.data(), it->second.size() < sizeof value ? it->second.size() : sizeof value);
    return value;
  }
  template <typename T>
  void Answer(std::string const& name, T const& value) {
    auto const* bytes = reinterpret_cast<uint8_t const*>(&value);
    answers[name].assign(bytes, bytes + sizeof value);
  }

  std::set<std::string> absent;
  std::map<std::string, std::vector<uint8_t>> sent, answers;
};

// Whether `call` (name and arguments) was recorded since the last reset.
inline bool Called(std::string const& call) {
  for (std::string const& c : camera::fakes::Recorder::Instance().Calls())
    if (c == call) return true;
  return false;
}

// The calls recorded since the last reset whose names start with one of
// `prefixes` (all of them when none is given).
inline std::vector<std::string> CallsOf(std::initializer_list<char const*> prefixes = {}) {
  std::vector<std::string> out;
  for (std::string const& c : camera::fakes::Recorder::Instance().Calls()) {
    bool keep = prefixes.size() == 0;
    for (char const* p : prefixes) keep = keep || c.rfind(p, 0) == 0;
    if (keep) out.push_back(c);
  }
  return out;
}

// What every controller test stands on: the framework's state-machine
// registry, recording ports and a recorder emptied before the controller
// is made (a member of the deriving rig, built after this base).
struct PortsRig {
  CFSM registry{"FSMMan", nullptr};
  RecordingPorts ports;
  PortsRig() { camera::fakes::Recorder::Instance().Reset(); }
};
