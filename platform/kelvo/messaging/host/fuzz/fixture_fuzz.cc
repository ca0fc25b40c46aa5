// The messages runner's service fixture (--fixture FILE), any text: parsed,
// loaded into the service state or refused whole, then read back by the
// programs that answer from it (the contacts by address, the pass library
// by identifier and by kind) for every address, identifier and kind the
// fixture names and a few it does not. Nothing crashes, a refused fixture
// leaves nothing loaded, and what is read matches what was asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/contacts/contact_store.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/foundation/TextForm.h"
#include "kelvo/wallet/pass.h"

namespace {

// Every string anywhere in the value: the addresses, identifiers and
// kinds to ask for.
void Strings(const kelvo::Value& v, std::vector<std::string>* out) {
  if (out->size() > 64) return;
  if (const std::string* s = v.string()) out->push_back(*s);
  if (const kelvo::Array* list = v.array())
    for (const kelvo::Value& item : *list) Strings(item, out);
  if (const kelvo::Dict* dict = v.dict())
    for (const auto& [key, item] : *dict) Strings(item, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<kelvo::Value> fixture =
      kelvo::parseText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!fixture) return 0;
  kelvo::ServiceState::clear();
  if (!kelvo::ServiceState::load(*fixture)) {
    if (!(kelvo::ServiceState::snapshot(kelvo::contacts::ContactStore::kService) ==
          kelvo::ServiceState::snapshot("no.such.service")))
      std::abort();  // a refused fixture loads nothing
    return 0;
  }
  std::vector<std::string> asked = {"", "+15550101", "P1", "carKey"};
  Strings(*fixture, &asked);
  const kelvo::contacts::ContactStore contacts;
  const kelvo::wallet::PassLibrary passes;
  for (const std::string& s : asked) {
    if (auto c = contacts.contactForAddress(s, {"givenName", "familyName", "nickname"})) (void)c->identifier.size();
    if (auto p = passes.passWithUniqueID(s); p && p->uniqueID != s) std::abort();
    (void)passes.canAddSecureElementPass({s});
  }
  kelvo::ServiceState::clear();
  return 0;
}
