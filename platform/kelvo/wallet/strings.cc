/*
 * Looks up texts in two in-memory tables. A table is replaced whole, never merged: after
 * setStringTable, a key that the new table lacks returns itself and not the built-in English text,
 * until resetStringTables restores both.
 */
#include "kelvo/wallet/strings.h"

#include "kelvo/foundation/Runtime.h"

namespace kelvo::wallet {

namespace {

std::map<std::string, std::string> builtIn(StringTable table) {
  if (table == StringTable::Wallet) return {{"WALLET", "Wallet"}};
  return {
      {"ZIRERU_NOT_SUPPORTED_BODY", "Open this invitation in Wallet on a device that supports shared keys."},
      {"ZIRERU_NOT_SUPPORTED_TITLE", "Cannot Open Invitation"},
      {"VIEW_ZIRERU_INVITATION", "View Key Invitation"},
      {"SUBCREDENTIAL_MESSAGES_RECIPIENT_INVALID_GROUP", "A key can be shared with one person at a time."},
      {"SUBCREDENTIAL_MESSAGES_OK_BUTTON", "OK"},
  };
}

std::map<std::string, std::string>& tableFor(StringTable table) {
  // Function-local statics are built on first use, so a lookup works even during another file's
  // static initialisation. The reference returned lets setStringTable assign straight into the
  // table.
  static std::map<std::string, std::string> credential = builtIn(StringTable::Credential);
  static std::map<std::string, std::string> wallet = builtIn(StringTable::Wallet);
  return table == StringTable::Wallet ? wallet : credential;
}

const bool kResetsWithRuntime = (OnRuntimeReset(resetStringTables), true);

}  // namespace

std::string localizedString(StringTable table, const std::string& key) {
  const auto& texts = tableFor(table);
  auto it = texts.find(key);
  return it == texts.end() ? key : it->second;
}

void setStringTable(StringTable table, std::map<std::string, std::string> texts) { tableFor(table) = std::move(texts); }

void resetStringTables() {
  tableFor(StringTable::Credential) = builtIn(StringTable::Credential);
  tableFor(StringTable::Wallet) = builtIn(StringTable::Wallet);
}

}  // namespace kelvo::wallet
