/*
 * Turns a sharing request into an archive object and back. The credential is nested as an object
 * with its own class name, and the optional recipient fields are written only when set. Decoding
 * answers null as soon as a check fails, so a caller never sees a partly filled request. A decoded
 * request has a null pass, whatever pass the archived one held.
 */
#include "kelvo/wallet/sharing_request.h"

namespace kelvo::wallet {

// Archived fields: "passIdentifier" (string), "credential" (a Credential
// object with "identifier" and "kind" strings), and, once the extension has
// filled them in, "recipientIdentifier" and "recipientName" (strings).

namespace {

void encodeOptional(ArchiveObject& object, const char* key, const std::optional<std::string>& text) {
  if (text) object.encode(key, Value::str(*text));
}

// An optional string field: false when present with another type.
bool decodeOptional(const ArchiveObject& object, const char* key, std::optional<std::string>& out) {
  // Absence has to be ruled out first, since an empty result below then means a wrong type: a
  // missing recipientName is accepted, a numeric one fails the whole request.
  if (!object.contains(key)) return true;
  out = object.string(key);
  return out.has_value();
}

}  // namespace

ArchiveObject SharingRequest::archiveObject() const {
  ArchiveObject object(kClassName);
  object.encode("passIdentifier", Value::str(passIdentifier));
  ArchiveObject archivedCredential(kCredentialClassName);
  archivedCredential.encode("identifier", Value::str(credential.identifier));
  archivedCredential.encode("kind", Value::str(credential.kind));
  // The nested object is moved away here, so its fields must be encoded before this step.
  object.encodeObject("credential", std::move(archivedCredential));
  encodeOptional(object, "recipientIdentifier", recipientIdentifier);
  encodeOptional(object, "recipientName", recipientName);
  return object;
}

std::shared_ptr<SharingRequest> SharingRequest::fromArchiveObject(const ArchiveObject& object) {
  if (object.className() != kClassName) return nullptr;
  auto request = std::make_shared<SharingRequest>();
  auto passIdentifier = object.string("passIdentifier");
  const ArchiveObject* archivedCredential = object.object("credential", kCredentialClassName);
  if (!passIdentifier || !archivedCredential) return nullptr;
  auto identifier = archivedCredential->string("identifier");
  auto kind = archivedCredential->string("kind");
  if (!identifier || !kind) return nullptr;
  // By now the pass identifier and both credential strings are known to be present, so they can be
  // dereferenced and moved.
  request->passIdentifier = std::move(*passIdentifier);
  request->credential = {std::move(*identifier), std::move(*kind)};
  if (!decodeOptional(object, "recipientIdentifier", request->recipientIdentifier) ||
      !decodeOptional(object, "recipientName", request->recipientName)) {
    return nullptr;
  }
  return request;
}

std::string SharingRequest::description() const {
  return "<SharingRequest passIdentifier=" + passIdentifier + " credential=" + credential.identifier +
         " pass=" + (pass ? pass->uniqueID : "(null)") + " recipientIdentifier=" + recipientIdentifier.value_or("(null)") +
         " recipientName=" + recipientName.value_or("(null)") + ">";
}

}  // namespace kelvo::wallet
