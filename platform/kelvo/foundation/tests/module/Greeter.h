// The interface the test module implements and the tests' host speaks.
#pragma once

#include <string>

#include "kelvo/foundation/Value.h"

namespace kelvo::test {

struct Greeter {
  static constexpr const char* kModuleInterface = "kelvo.test.Greeter/1";
  virtual ~Greeter() = default;
  // Answers at once, logs what it was asked, and queues a reply on the main
  // queue that posts the notification "GreeterReplied".
  virtual Value greet(const Value& request) = 0;
};

}  // namespace kelvo::test
