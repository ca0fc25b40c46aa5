// The recording, scriptable fakes of the services camera code calls before
// the code that owns them is built. Each fake implements the service's own
// header (the declarations its callers include), so that the real
// component replaces it at link time without a change to any caller.
//
// Every fake records each call as one line, "Operation(arg, arg, ...)", in
// one log shared by all fakes, in the order the calls were made; a test
// scripts what each operation returns: a queue of results taken one per
// call, then a default that stays. Operations return 0 (or null) when
// nothing is scripted.
//
// The fakes are called from the image's tasks, which the simulated core
// runs one at a time, and from the test around them: they take no lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace camera::fakes {

class Recorder {
 public:
  // The one recorder the fakes write to.
  static Recorder& Instance();

  // Records a call: the operation's name and its arguments as text.
  void Call(std::string const& operation, std::vector<std::string> const& arguments = {});
  // What `operation` returns now: the next scripted result, or the default.
  uint64_t Result(std::string const& operation);

  // Test side.
  void Script(std::string const& operation, std::vector<uint64_t> results);
  void Default(std::string const& operation, uint64_t result);
  std::vector<std::string> Calls() const;
  // Calls of `operation` (by name, arguments aside).
  size_t Count(std::string const& operation) const;
  // Forgets calls and scripts.
  void Reset();

 private:
  std::vector<std::string> calls_;
  std::map<std::string, std::deque<uint64_t>> scripts_;
  std::map<std::string, uint64_t> defaults_;
};

// Arguments as the call log shows them.
std::string Arg(uint64_t value);  // decimal below 0x10000, hex above
std::string Arg(char const* text, size_t length);
std::string Ptr(void const* pointer);  // "null" or "ptr"

// A scripted pointer: the test registers objects by a small number and
// scripts that number as the result; 0 stays null.
void* Object(uint64_t number);
void RegisterObject(uint64_t number, void* object);

}  // namespace camera::fakes
