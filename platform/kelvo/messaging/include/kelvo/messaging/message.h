#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvo::messaging {

// A bubble the messaging app draws itself: an image-less card with a caption
// and a subcaption.
struct TemplateLayout {
  std::string caption;
  std::string subcaption;
  bool operator==(const TemplateLayout&) const = default;
};

// A bubble that the message's extension draws; where the extension cannot
// run, the app draws the alternate layout instead.
struct LiveLayout {
  TemplateLayout alternateLayout;
  bool operator==(const LiveLayout&) const = default;
};

using MessageLayout = std::variant<TemplateLayout, LiveLayout>;

// A message of a messaging extension. Only the layout and the data string
// travel to the other devices of the conversation; the extension that made
// the message reads the data string back on every device.
class Message {
 public:
  std::optional<MessageLayout> layout;
  std::optional<std::string> dataString;
  // Set by the messaging app: whether this device's user sent the message.
  bool isFromMe = false;

  // The copy that a recipient's device receives.
  std::shared_ptr<Message> deliveredCopy() const;
};

// A conversation as an extension sees it.
class Conversation {
 public:
  // Addresses (phone numbers, e-mail addresses) of the other participants.
  std::vector<std::string> recipientAddresses;
  // The message whose bubble the extension is asked to draw, if any.
  std::shared_ptr<Message> selectedMessage;

  std::string description() const;
};

}  // namespace kelvo::messaging
