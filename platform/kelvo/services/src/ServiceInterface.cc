/*
 * Describes argument types as predicates and matches messages against a method table. check()
 * returns the first fault it finds, and failedReply() builds a reply of the length the sender
 * expects.
 */
#include "kelvo/services/ServiceInterface.h"

#include <limits>

namespace kelvo::services {

ArgumentType ArgumentType::boolean() {
  return {"boolean", [](const Value& v) { return v.isBool(); }};
}

ArgumentType ArgumentType::integer() {
  // The final asInt() tests that a value is present, not that it is nonzero, so 0 passes.
  return {"integer", [](const Value& v) { return v.isNumber() && !v.isBool() && !isFloating(v.num()) && v.asInt(); }};
}

ArgumentType ArgumentType::unsigned32() {
  return {"unsigned 32-bit integer", [](const Value& v) {
            if (!v.isNumber() || v.isBool() || isFloating(v.num())) return false;
            std::optional<uint64_t> u = v.asUInt();
            // 4294967295 passes and 4294967296 does not.
            return u && *u <= std::numeric_limits<uint32_t>::max();
          }};
}

ArgumentType ArgumentType::real() {
  return {"number", [](const Value& v) { return v.isNumber() && !v.isBool(); }};
}

ArgumentType ArgumentType::orNull(ArgumentType type) {
  return {type.name + " or null", [inner = type.accepts](const Value& v) { return v.isNull() || inner(v); }};
}

const MethodDescription* ServiceInterface::method(std::string_view selector) const {
  // The first match wins if a selector is listed twice; the pointer is valid only while this
  // interface lives.
  for (const MethodDescription& m : methods_) {
    if (m.selector == selector) return &m;
  }
  return nullptr;
}

std::string ServiceInterface::check(std::string_view selector, const Array& arguments, bool hasReply) const {
  const MethodDescription* m = method(selector);
  if (!m) return "unknown request";
  if (m->hasReply != hasReply) return hasReply ? "request takes no reply" : "request needs a reply";
  // The counts must agree before the loop, which indexes the declared types by the message's
  // positions.
  if (arguments.size() != m->arguments.size()) {
    return "takes " + std::to_string(m->arguments.size()) + " arguments, got " + std::to_string(arguments.size());
  }
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (!m->arguments[i].accepts(arguments[i])) {
      return "argument " + std::to_string(i) + " is of the wrong type (wants " + m->arguments[i].name + ")";
    }
  }
  return {};
}

Array ServiceInterface::failedReply(std::string_view selector, const ServiceError& error) const {
  const MethodDescription* m = method(selector);
  // With replyValues 2 the reply is [null, null, error]; an unknown selector gives [error].
  Array reply(m ? m->replyValues : 0, Value::null());
  reply.push_back(encodeError(error));
  return reply;
}

}  // namespace kelvo::services
