/*
 * Produces a display name for a counterpart, preferring the contact's name and falling back to a
 * masked handle.
 */
#include "kelvo/wallet/contact_resolver.h"

namespace kelvo::wallet {

namespace {

constexpr const char* kMask = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";  // three bullets

// The first UTF-8 character of a text.
std::string firstCharacter(const std::string& text) {
  if (text.empty()) return "";
  // Continuation bytes have the form 10xxxxxx, so the loop takes them along with the lead byte;
  // "é" (C3 A9) yields two bytes instead of a broken half.
  size_t length = 1;
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) ++length;
  return text.substr(0, length);
}

std::string maskedHandle(const std::string& handle) {
  const size_t at = handle.find('@');
  if (at != std::string::npos) return firstCharacter(handle) + kMask + handle.substr(at);
  // Keeping two characters at each end would reveal a handle of four or fewer in full, so only the
  // mask is returned. "+15550101" becomes "+1•••01".
  if (handle.size() <= 4) return kMask;
  return handle.substr(0, 2) + kMask + handle.substr(handle.size() - 2);
}

}  // namespace

std::vector<std::string> CounterpartHandleFormatter::requiredContactKeys() {
  return {contacts::kGivenNameKey, contacts::kFamilyNameKey};
}

std::string CounterpartHandleFormatter::redactedDisplayName(const std::string& handle,
                                                            const std::optional<contacts::Contact>& contact) {
  // A contact without a given name counts as unknown, even if it has a family name.
  if (contact && !contact->givenName.empty()) {
    const std::string initial = firstCharacter(contact->familyName);
    return initial.empty() ? contact->givenName : contact->givenName + " " + initial + ".";
  }
  return maskedHandle(handle);
}

}  // namespace kelvo::wallet
