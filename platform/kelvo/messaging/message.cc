/*
 * Copies a message for delivery and summarises a conversation in one line.
 */
#include "kelvo/messaging/message.h"

namespace kelvo::messaging {

std::shared_ptr<Message> Message::deliveredCopy() const {
  auto copy = std::make_shared<Message>();
  copy->layout = layout;
  copy->dataString = dataString;
  // Reset because the sender marks its own message as from itself before copying it.
  copy->isFromMe = false;
  return copy;
}

std::string Conversation::description() const {
  std::string text = "<Conversation recipients=" + std::to_string(recipientAddresses.size());
  text += selectedMessage ? " selectedMessage=yes>" : " selectedMessage=no>";
  return text;
}

}  // namespace kelvo::messaging
