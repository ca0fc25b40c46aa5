#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/contacts/contact_store.h"

namespace kelvo::wallet {

// Finds the contact behind a counterpart's handle (phone number or e-mail
// address).
class PeerContactResolver {
 public:
  PeerContactResolver(std::shared_ptr<contacts::ContactStore> store, std::vector<std::string> keys)
      : store_(std::move(store)), keys_(std::move(keys)) {}

  std::optional<contacts::Contact> contactForHandle(const std::string& handle) const {
    return store_->contactForAddress(handle, keys_);
  }

 private:
  std::shared_ptr<contacts::ContactStore> store_;
  std::vector<std::string> keys_;
};

// Names a counterpart for display without giving the handle away: a known
// contact as given name and family initial ("Anna B."), an unknown handle
// with all but its first character and its domain or last two digits masked
// ("a•••@example.com", "+1•••01").
class CounterpartHandleFormatter {
 public:
  static std::vector<std::string> requiredContactKeys();
  static std::string redactedDisplayName(const std::string& handle, const std::optional<contacts::Contact>& contact);
};

}  // namespace kelvo::wallet
