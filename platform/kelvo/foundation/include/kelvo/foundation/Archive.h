// Keyed object archives ("KVA1"; layout in docs/kelvo-archive.md).
//
// An archive holds one root object: a class name and keyed fields, each a
// Value, a nested object, or a list of objects. Decoding is bounded and
// secure: every length and count is checked against the bytes present and
// against the limits, the root must be of the class the caller expects and
// every nested object of a class the caller allows; anything else is an
// error, never an over-read.
//
//   ArchiveObject request("SharingRequest");
//   request.encode("passIdentifier", Value::str("P1"));
//   ArchiveObject credential("Credential");
//   credential.encode("kind", Value::i64(2));
//   request.encodeObject("credential", std::move(credential));
//   Bytes bytes = *archive(request);
//
//   ArchiveError error;
//   auto root = unarchive(bytes, {"SharingRequest", {"Credential"}}, &error);
//   if (root) root->string("passIdentifier");   // typed: nothing if missing or of another type
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/foundation/Strings.h"
#include "kelvo/foundation/Value.h"

namespace kelvo {

class ArchiveObject {
 public:
  explicit ArchiveObject(std::string className) : className_(std::move(className)) {}

  const std::string& className() const { return className_; }

  // Encoding; a key set again replaces its field. An absent value erases.
  void encode(std::string key, Value value);
  void encodeObject(std::string key, ArchiveObject object);
  void encodeObjects(std::string key, std::vector<ArchiveObject> objects);

  // Decoding. `value` is absent when the key is missing or holds objects.
  bool contains(std::string_view key) const { return fields_.find(key) != fields_.end(); }
  std::vector<std::string> keys() const;
  Value value(std::string_view key) const;
  // Type-exact accessors: nothing when missing or of another type (an i64
  // accessor does not take an i32; `real` takes only a double).
  std::optional<std::string> string(std::string_view key) const;
  std::optional<int64_t> int64(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<double> real(std::string_view key) const;
  std::optional<Bytes> data(std::string_view key) const;
  std::optional<UuidBytes> uuid(std::string_view key) const;
  // The nested object, or null when missing, not an object, or (when a
  // class is given) of another class.
  const ArchiveObject* object(std::string_view key, std::string_view className = {}) const;
  // The list of objects, or null when missing or not a list.
  const std::vector<ArchiveObject>* objects(std::string_view key) const;

  friend bool operator==(const ArchiveObject& a, const ArchiveObject& b);

 private:
  friend class ArchiveCodec;
  using Field = std::variant<Value, std::shared_ptr<const ArchiveObject>, std::vector<ArchiveObject>>;
  std::string className_;
  std::map<std::string, Field, std::less<>> fields_;
};

struct ArchiveLimits {
  size_t maxBytes = 64 * 1024;  // the whole archive, header included
  int maxDepth = 8;             // nesting of objects and containers; the root is depth 1
  size_t maxCount = 256;        // fields of an object, items of a list, array or dictionary
};

// What a decoder accepts: the root's class, and the classes nested objects
// may have (the root's class is not allowed below the root unless listed).
struct ArchiveClasses {
  std::string root;
  std::vector<std::string> nested;
};

struct ArchiveError {
  size_t offset = 0;
  std::string message;
};

// The bytes of an archive; nothing when it would exceed the limits (so no
// archive is written that a decoder with the same limits refuses).
std::optional<Bytes> archive(const ArchiveObject& root, const ArchiveLimits& limits = {});

std::optional<ArchiveObject> unarchive(std::span<const uint8_t> bytes, const ArchiveClasses& classes,
                                       ArchiveError* error = nullptr, const ArchiveLimits& limits = {});

}  // namespace kelvo
