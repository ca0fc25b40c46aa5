#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kelvo/messaging/message.h"
#include "kelvo/foundation/Value.h"

namespace kelvo::wallet {

// An invitation to share a credential with one device of the recipient.
struct SharingInvitation {
  SharingInvitation() = default;
  SharingInvitation(std::optional<std::string> issuer, std::optional<std::string> deviceModel, bool forWatch,
                    std::optional<std::string> identifier = std::nullopt,
                    std::optional<kelvo::UuidBytes> sharingSessionIdentifier = std::nullopt)
      : issuer(std::move(issuer)),
        deviceModel(std::move(deviceModel)),
        forWatch(forWatch),
        identifier(std::move(identifier)),
        sharingSessionIdentifier(sharingSessionIdentifier) {}

  std::optional<std::string> issuer;
  std::optional<std::string> deviceModel;
  bool forWatch = false;
  std::optional<std::string> identifier;
  std::optional<kelvo::UuidBytes> sharingSessionIdentifier;

  std::string description() const;
  bool operator==(const SharingInvitation&) const = default;
};

// The status of an invitation message that is still being composed.
inline constexpr int64_t kInvitationMessageStatusPending = 1;

// An invitation as a message of the messaging framework carries it. The
// fields live in the underlying message's data string: every setter writes
// them through, and a received message is read back with `fromMessage`.
class InvitationMessage {
 public:
  // An empty invitation over a new message.
  InvitationMessage();

  // The invitation that a message carries; none when its data string is
  // missing or is not a well-formed invitation.
  static std::shared_ptr<InvitationMessage> fromMessage(std::shared_ptr<messaging::Message> message);

  const std::optional<std::string>& dataString() const { return dataString_; }
  void setDataString(std::optional<std::string> dataString);
  const std::optional<SharingInvitation>& phoneInvitation() const { return phone_; }
  void setPhoneInvitation(std::optional<SharingInvitation> invitation);
  const std::optional<SharingInvitation>& watchInvitation() const { return watch_; }
  void setWatchInvitation(std::optional<SharingInvitation> invitation);
  int64_t status() const { return status_; }
  void setStatus(int64_t status);

  const std::shared_ptr<messaging::Message>& message() const { return message_; }

  std::string description() const;

 private:
  explicit InvitationMessage(std::shared_ptr<messaging::Message> message);
  void store();

  std::shared_ptr<messaging::Message> message_;
  std::optional<std::string> dataString_;
  std::optional<SharingInvitation> phone_;
  std::optional<SharingInvitation> watch_;
  int64_t status_ = kInvitationMessageStatusPending;
};

}  // namespace kelvo::wallet
