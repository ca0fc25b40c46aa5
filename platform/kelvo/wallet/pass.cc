/*
 * Answers pass queries from service state: both methods walk a list from the front and stop at the
 * first match.
 */
#include "kelvo/wallet/pass.h"

#include "kelvo/foundation/ServiceState.h"

namespace kelvo::wallet {

namespace {

std::optional<std::string> optionalString(const Value& dict, const char* key) {
  const std::string* text = dict.get(key).string();
  // A value of another type counts as none, so an organizationName of 5 does not reject the pass.
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

std::shared_ptr<Pass> PassLibrary::passWithUniqueID(const std::string& uniqueID) const {
  const Value passes = ServiceState::value(kService, "passes");
  for (size_t i = 0; i < passes.count(); ++i) {
    const Value entry = passes.at(i);
    const std::string* id = entry.get("uniqueID").string();
    if (!id || *id != uniqueID) continue;
    auto pass = std::make_shared<Pass>();
    pass->uniqueID = *id;
    // Only an explicit false makes a plain pass, whose paymentPass stays null; a missing or
    // non-boolean value counts as true.
    if (entry.get("paymentPass").asBool().value_or(true)) {
      pass->paymentPass = std::make_shared<PaymentPass>(
          PaymentPass{*id, optionalString(entry, "organizationName"), optionalString(entry, "localizedDescription")});
    }
    return pass;
  }
  return nullptr;
}

bool PassLibrary::canAddSecureElementPass(const SecureElementPassConfiguration& configuration) const {
  const Value kinds = ServiceState::value(kService, "addablePassKinds");
  for (size_t i = 0; i < kinds.count(); ++i) {
    const std::string* kind = kinds.at(i).string();
    if (kind && *kind == configuration.kind) return true;
  }
  return false;
}

}  // namespace kelvo::wallet
