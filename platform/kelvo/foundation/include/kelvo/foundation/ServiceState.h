// Fixture state behind the stand-in services: a test sets, per service and
// question, either a value or "unavailable"; a service answers from it. A
// question the test never set is unavailable too, so no answer is ever
// invented inside a service.
//
//   ServiceState::set("deviceFacts", "q.SecondSIMStatus", Value::i64(2));
//   ServiceState::setUnavailable("telephony", "carriers", {5, "no SIM"});
//   Answer a = ServiceState::answer("deviceFacts", "q.SecondSIMStatus");
//   if (a.available()) use(a.value());
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/foundation/Value.h"

namespace kelvo {

struct Unavailable {
  int64_t code = 0;
  std::string text;
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};

class Answer {
 public:
  static Answer of(Value value) { return Answer(std::move(value), {}); }
  static Answer unavailable(Unavailable why = {}) { return Answer(Value(), std::move(why)); }

  bool available() const { return static_cast<bool>(value_); }
  const Value& value() const { return value_; }  // absent when unavailable
  const Unavailable& error() const { return error_; }

 private:
  Answer(Value value, Unavailable error) : value_(std::move(value)), error_(std::move(error)) {}
  Value value_;
  Unavailable error_;
};

class ServiceState {
 public:
  // Setting an absent value is the same as setUnavailable with no reason.
  static void set(std::string_view service, std::string_view question, Value value);
  static void setUnavailable(std::string_view service, std::string_view question, Unavailable why = {});
  // Loads a fixture of the form
  //   {"<service>": {"answers": {"<question>": value, ...},
  //                  "unavailable": {"<question>": {"code": n, "text": "..."}, ...}}}
  // (both parts optional; "code" and "text" optional). False, with nothing
  // loaded, when the value does not have that shape.
  static bool load(const Value& fixture);
  // Everything set for one service, as {"answers": ..., "unavailable": ...}.
  static Value snapshot(std::string_view service);

  // The answer, recorded in `queries`. Unset questions are unavailable with
  // code 0 and the text "not set".
  static Answer answer(std::string_view service, std::string_view question);
  // The value, or absent when unavailable.
  static Value value(std::string_view service, std::string_view question) {
    return answer(service, question).value();
  }
  // (service, question) of every answer given, in order.
  static const std::vector<std::pair<std::string, std::string>>& queries();
  static void clear();
};

}  // namespace kelvo
