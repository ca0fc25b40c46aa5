// Feeds arbitrary data strings to what reads a received invitation: the
// invitation message's own form, then the hex-encoded sharing request it
// carries, as the messaging extension reads them before sending.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kelvo/foundation/Archive.h"
#include "kelvo/wallet/hex.h"
#include "kelvo/wallet/invitation.h"
#include "kelvo/wallet/sharing_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto message = std::make_shared<kelvo::messaging::Message>();
  message->dataString = std::string(reinterpret_cast<const char*>(data), size);
  if (auto invitation = kelvo::wallet::InvitationMessage::fromMessage(message)) {
    (void)invitation->description();
    if (invitation->dataString()) message->dataString = invitation->dataString();
  }
  if (auto bytes = kelvo::wallet::dataFromHexString(*message->dataString)) {
    if (auto root = kelvo::unarchive(*bytes, kelvo::wallet::SharingRequest::archiveClasses())) {
      if (auto request = kelvo::wallet::SharingRequest::fromArchiveObject(*root)) (void)request->description();
    }
  }
  return 0;
}
