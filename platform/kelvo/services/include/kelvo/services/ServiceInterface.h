// The requests one side of a connection accepts, in protocol order, with the
// type of every argument. A connection checks each incoming message against
// its interface, argument by argument, before anything of the receiver runs:
// a message of unknown selector, wrong argument count or a mistyped argument
// is dropped (one that waits for a reply gets the failed reply).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/foundation/Value.h"
#include "kelvo/services/ServiceError.h"

namespace kelvo::services {

struct ArgumentType {
  std::string name;                            // for logs: "integer", "hover region or null"
  std::function<bool(const Value&)> accepts;   // true when the value is of this type

  static ArgumentType boolean();
  static ArgumentType integer();               // any integer width, not a boolean
  static ArgumentType unsigned32();            // an integer in 0 to 2^32 - 1
  static ArgumentType real();                  // any number but a boolean
  // `type`, or the null marker.
  static ArgumentType orNull(ArgumentType type);
};

struct MethodDescription {
  std::string selector;
  std::vector<ArgumentType> arguments;
  bool hasReply = false;  // the sender waits for one reply (its completion)
  // The values a reply carries before its error (or null).
  size_t replyValues = 0;
};

class ServiceInterface {
 public:
  ServiceInterface(std::string name, std::vector<MethodDescription> methods)
      : name_(std::move(name)), methods_(std::move(methods)) {}

  const std::string& name() const { return name_; }
  const std::vector<MethodDescription>& methods() const { return methods_; }
  const MethodDescription* method(std::string_view selector) const;
  // Empty when the message fits the interface, else why it does not.
  std::string check(std::string_view selector, const Array& arguments, bool hasReply) const;
  // The reply of a failed call to `selector`: a null for every value its
  // reply carries, then the error; the error alone for a selector it lacks.
  Array failedReply(std::string_view selector, const ServiceError& error) const;

 private:
  std::string name_;
  std::vector<MethodDescription> methods_;
};

using ServiceInterfaceRef = std::shared_ptr<const ServiceInterface>;

}  // namespace kelvo::services
