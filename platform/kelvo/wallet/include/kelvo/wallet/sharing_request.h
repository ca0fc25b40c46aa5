#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kelvo/foundation/Archive.h"
#include "kelvo/wallet/pass.h"

namespace kelvo::wallet {

// A request to share a pass's credential with one person. The asking process
// names the pass and its credential; the messaging extension fills in the
// pass and the recipient before the request is authorised. The request
// travels archived: pass identifier, credential and recipient are kept, the
// pass object is not.
class SharingRequest {
 public:
  static constexpr const char* kClassName = "SharingRequest";
  static constexpr const char* kCredentialClassName = "Credential";

  // Secure coding. The classes a decoder of an archived request accepts: a
  // sharing request at the root and its credential below it.
  static kelvo::ArchiveClasses archiveClasses() { return {kClassName, {kCredentialClassName}}; }
  kelvo::ArchiveObject archiveObject() const;
  // The request an archived object holds; none when a field is missing or of
  // the wrong type.
  static std::shared_ptr<SharingRequest> fromArchiveObject(const kelvo::ArchiveObject& object);

  std::string passIdentifier;
  Credential credential;
  std::shared_ptr<PaymentPass> pass;
  std::optional<std::string> recipientIdentifier;
  std::optional<std::string> recipientName;

  std::string description() const;
};

}  // namespace kelvo::wallet
