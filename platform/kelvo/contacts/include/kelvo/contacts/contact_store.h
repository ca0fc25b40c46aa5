#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvo::contacts {

// Keys a caller asks a contact store to fill.
inline constexpr const char* kGivenNameKey = "givenName";
inline constexpr const char* kFamilyNameKey = "familyName";
inline constexpr const char* kNicknameKey = "nickname";

struct Contact {
  std::string identifier;
  std::string givenName;
  std::string familyName;
  std::string nickname;
  std::vector<std::string> addresses;  // phone numbers and e-mail addresses
};

// A view of the device's contacts. Every store reads the fixture state of the
// service "contacts":
//   "contacts": [{"identifier": s, "givenName"?: s, "familyName"?: s,
//                 "nickname"?: s, "addresses": [s, ...]}, ...]
// Unset, the device has no contacts.
class ContactStore {
 public:
  static constexpr const char* kService = "contacts";

  // The contact that holds `address`, with only the asked keys filled in
  // (the identifier and addresses always come along).
  std::optional<Contact> contactForAddress(const std::string& address, const std::vector<std::string>& keys) const;
};

}  // namespace kelvo::contacts
