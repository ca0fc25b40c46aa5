/*
 * Keeps a sharing invitation inside the data string of a messaging message, so that it travels
 * with that message. An InvitationMessage holds the status, the data and the two invitations as
 * decoded fields beside the message they came from. Each setter changes one field and then
 * rewrites the entire string through store(), so fields and string stay in step. fromMessage goes
 * the other way: it parses the string, checks kind, version and status, and only then builds the
 * object around the same message.
 */
#include "kelvo/wallet/invitation.h"

#include "kelvo/foundation/TextForm.h"

namespace kelvo::wallet {

// The underlying message's data string is the compact text form of
//   {"kind": "com.velmor.wallet.invitation", "version": 1, "status": <i64>,
//    "data": <hex text>?, "phone": <invitation>?, "watch": <invitation>?}
// where an invitation is {"forWatch": bool, "issuer"?, "deviceModel"?,
// "identifier"?: strings, "sharingSessionIdentifier"?: uuid}. A key that is
// none is left out. Reading is strict: a missing required key or a key of the
// wrong type makes the text no invitation; unknown keys are ignored.

namespace {

constexpr const char* kKind = "com.velmor.wallet.invitation";
// store() writes this number and fromMessage accepts no other, so raising it makes strings stored
// under the old number unreadable here.
constexpr int64_t kVersion = 1;

// Tests for presence, not length: a set but empty string is written, and reads back as empty
// rather than as none.
void setOptionalString(MutableDict& dict, const char* key, const std::optional<std::string>& text) {
  if (text) dict.set(key, Value::str(*text));
}

Value encodeInvitation(const SharingInvitation& invitation) {
  MutableDict dict;
  dict.set("forWatch", Value::boolean(invitation.forWatch));
  setOptionalString(dict, "issuer", invitation.issuer);
  setOptionalString(dict, "deviceModel", invitation.deviceModel);
  setOptionalString(dict, "identifier", invitation.identifier);
  if (invitation.sharingSessionIdentifier) {
    dict.set("sharingSessionIdentifier", Value::uuid(*invitation.sharingSessionIdentifier));
  }
  return dict.value();
}

// Reads an optional string key; false when the key holds anything else.
bool readOptionalString(const Value& dict, const char* key, std::optional<std::string>& out) {
  const Value value = dict.get(key);
  // An absent key succeeds without touching `out`, so the caller's field keeps the none it started
  // with.
  if (value.isAbsent()) return true;
  if (!value.string()) return false;
  out = *value.string();
  return true;
}

std::optional<SharingInvitation> decodeInvitation(const Value& value) {
  if (!value.dict()) return std::nullopt;
  SharingInvitation invitation;
  const auto forWatch = value.get("forWatch").asBool();
  // Tests whether there is a boolean at all, not its value; a forWatch of false is valid and marks
  // the phone's invitation in the tests.
  if (!forWatch) return std::nullopt;
  invitation.forWatch = *forWatch;
  if (!readOptionalString(value, "issuer", invitation.issuer) ||
      !readOptionalString(value, "deviceModel", invitation.deviceModel) ||
      !readOptionalString(value, "identifier", invitation.identifier)) {
    return std::nullopt;
  }
  const Value session = value.get("sharingSessionIdentifier");
  if (!session.isAbsent()) {
    if (!session.uuid()) return std::nullopt;
    invitation.sharingSessionIdentifier = *session.uuid();
  }
  return invitation;
}

// Reads an optional invitation key into `out`; false when it is malformed.
bool readOptionalInvitation(const Value& dict, const char* key, std::optional<SharingInvitation>& out) {
  const Value value = dict.get(key);
  if (value.isAbsent()) return true;
  // A failed decode leaves `out` empty. Absence has already returned true above, so an empty `out`
  // here can only mean a malformed invitation.
  out = decodeInvitation(value);
  return out.has_value();
}

std::string describeOptional(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

}  // namespace

std::string SharingInvitation::description() const {
  return "<SharingInvitation issuer=" + describeOptional(issuer) + " deviceModel=" + describeOptional(deviceModel) +
         " forWatch=" + (forWatch ? "1" : "0") + " identifier=" + describeOptional(identifier) +
         " sharingSessionIdentifier=" + (sharingSessionIdentifier ? formatUuid(*sharingSessionIdentifier) : "(null)") +
         ">";
}

// Stores at once, so that a new message already reads back as an invitation before any setter has
// run.
InvitationMessage::InvitationMessage() : InvitationMessage(std::make_shared<messaging::Message>()) { store(); }

// Does not call store(): fromMessage still has to read the fields, and storing here would
// overwrite the string with defaults.
InvitationMessage::InvitationMessage(std::shared_ptr<messaging::Message> message) : message_(std::move(message)) {}

std::shared_ptr<InvitationMessage> InvitationMessage::fromMessage(std::shared_ptr<messaging::Message> message) {
  if (!message || !message->dataString) return nullptr;
  const auto value = parseText(*message->dataString);
  if (!value || !value->dict()) return nullptr;
  const Value kind = value->get("kind");
  // A missing version yields an empty optional, which compares unequal to kVersion and so is
  // refused just as version 2 is.
  if (!kind.string() || *kind.string() != kKind || value->get("version").asInt() != kVersion) return nullptr;
  const auto status = value->get("status");
  // Booleans are refused by name, so a status of true is not taken for 1. The integer form is
  // tested as well because it is dereferenced below.
  if (!status.isNumber() || status.isBool() || !status.asInt()) return nullptr;

  std::shared_ptr<InvitationMessage> invitation(new InvitationMessage(std::move(message)));
  invitation->status_ = *status.asInt();
  // Fills the fields directly. The setters would each call store() and replace the message's
  // string while only some fields had been read.
  if (!readOptionalString(*value, "data", invitation->dataString_) ||
      !readOptionalInvitation(*value, "phone", invitation->phone_) ||
      !readOptionalInvitation(*value, "watch", invitation->watch_)) {
    return nullptr;
  }
  return invitation;
}

void InvitationMessage::setDataString(std::optional<std::string> dataString) {
  dataString_ = std::move(dataString);
  store();
}

void InvitationMessage::setPhoneInvitation(std::optional<SharingInvitation> invitation) {
  phone_ = std::move(invitation);
  store();
}

void InvitationMessage::setWatchInvitation(std::optional<SharingInvitation> invitation) {
  watch_ = std::move(invitation);
  store();
}

void InvitationMessage::setStatus(int64_t status) {
  status_ = status;
  store();
}

// Rebuilds the string from the fields alone, so keys that fromMessage ignored do not survive the
// first setter call.
void InvitationMessage::store() {
  MutableDict dict;
  dict.set("kind", Value::str(kKind));
  dict.set("version", Value::i64(kVersion));
  dict.set("status", Value::i64(status_));
  setOptionalString(dict, "data", dataString_);
  if (phone_) dict.set("phone", encodeInvitation(*phone_));
  if (watch_) dict.set("watch", encodeInvitation(*watch_));
  message_->dataString = toText(dict.value(), TextStyle::Compact);
}

// Gives the data by length only: "0a0b" appears as "4 characters".
std::string InvitationMessage::description() const {
  return "<InvitationMessage status=" + std::to_string(status_) + " dataString=" +
         (dataString_ ? std::to_string(dataString_->size()) + " characters" : "(null)") +
         " phoneInvitation=" + (phone_ ? phone_->description() : "(null)") +
         " watchInvitation=" + (watch_ ? watch_->description() : "(null)") + ">";
}

}  // namespace kelvo::wallet
