#pragma once

#include <map>
#include <string>

namespace kelvo::wallet {

// The wallet framework's localised string tables. Each starts with the
// built-in English texts; a test may replace a table to check another
// language. A key that a table lacks looks up as the key itself.
enum class StringTable { Credential, Wallet };

std::string localizedString(StringTable table, const std::string& key);
void setStringTable(StringTable table, std::map<std::string, std::string> texts);
void resetStringTables();

inline std::string credentialString(const std::string& key) { return localizedString(StringTable::Credential, key); }
inline std::string walletString(const std::string& key) { return localizedString(StringTable::Wallet, key); }

}  // namespace kelvo::wallet
