/*
 * Looks up a contact by address in the service state, reading the list afresh on each call and
 * keeping nothing itself.
 */
#include "kelvo/contacts/contact_store.h"

#include <algorithm>

#include "kelvo/foundation/ServiceState.h"

namespace kelvo::contacts {

namespace {

bool wants(const std::vector<std::string>& keys, const char* key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A missing or non-text value becomes an empty string, so a caller cannot tell it from a key that
// was not asked for.
std::string text(const Value& dict, const char* key) {
  const std::string* value = dict.get(key).string();
  return value ? *value : std::string();
}

}  // namespace

std::optional<Contact> ContactStore::contactForAddress(const std::string& address,
                                                       const std::vector<std::string>& keys) const {
  const Value contacts = ServiceState::value(kService, "contacts");
  for (size_t i = 0; i < contacts.count(); ++i) {
    const Value entry = contacts.at(i);
    const Value addresses = entry.get("addresses");
    Contact contact;
    for (size_t j = 0; j < addresses.count(); ++j) {
      // Entries that are not text are skipped rather than ending the search.
      if (const std::string* one = addresses.at(j).string()) contact.addresses.push_back(*one);
    }
    // The comparison is exact, so differently written forms of one number do not match. The first
    // contact that holds the address wins.
    if (std::find(contact.addresses.begin(), contact.addresses.end(), address) == contact.addresses.end()) continue;
    contact.identifier = text(entry, "identifier");
    if (wants(keys, kGivenNameKey)) contact.givenName = text(entry, kGivenNameKey);
    if (wants(keys, kFamilyNameKey)) contact.familyName = text(entry, kFamilyNameKey);
    if (wants(keys, kNicknameKey)) contact.nickname = text(entry, kNicknameKey);
    return contact;
  }
  return std::nullopt;
}

}  // namespace kelvo::contacts
