#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/messaging/extension.h"
#include "kelvo/messaging/message.h"

namespace kelvo::messaging {

// Makes a new principal view controller of the messaging extension.
using ExtensionFactory = std::function<std::shared_ptr<AppExtensionViewController>()>;

// A bubble that the messaging app had the extension draw.
struct TranscriptBubble {
  std::shared_ptr<AppExtensionViewController> controller;
  std::shared_ptr<Message> message;
  Size size;
};

enum class SendOutcome { Sent, Refused, Failed };

// The messaging app of one device, hosting one messaging extension. Devices
// find each other by their owners' addresses, so a message sent to an
// address arrives in that device's inbox.
class MessagesApp {
 public:
  MessagesApp(std::string ownAddress, ExtensionFactory extension);
  ~MessagesApp();
  MessagesApp(const MessagesApp&) = delete;
  MessagesApp& operator=(const MessagesApp&) = delete;

  // Loads a messaging extension's bundle: its Info.json must name the
  // messaging extension point and its module must give principal view
  // controllers of the class that "PrincipalClass" names.
  static std::optional<ExtensionFactory> loadExtension(const std::string& bundlePath, std::string* error);

  const std::string& ownAddress() const { return ownAddress_; }

  // Draws a message in a transcript: a new extension controller in the
  // transcript style becomes active in a conversation that selects the
  // message, and its view gets the size the extension asks for the offered
  // width. No controller when the extension shows nothing.
  TranscriptBubble showInTranscript(std::shared_ptr<Message> message, std::vector<std::string> recipients,
                                    double offeredWidth);
  // The user taps the middle of a bubble; answers whether anything took it.
  static bool tap(const TranscriptBubble& bubble);

  // The user presses send: a new extension controller validates the message,
  // and only when it agrees is the message delivered to every recipient.
  void send(std::shared_ptr<Message> message, std::vector<std::string> recipients,
            std::function<void(SendOutcome)> done);

  // The network fails the next deliveries.
  void setDeliveryFails(bool fails) { deliveryFails_ = fails; }

  const std::vector<std::shared_ptr<Message>>& inbox() const { return inbox_; }
  const std::vector<std::shared_ptr<Message>>& sentMessages() const { return sent_; }

  // The app that the composer of this device sends with.
  static MessagesApp* current();
  static void setCurrent(MessagesApp* app);

 private:
  std::string ownAddress_;
  ExtensionFactory extension_;
  std::vector<std::shared_ptr<Message>> inbox_;
  std::vector<std::shared_ptr<Message>> sent_;
  std::vector<std::shared_ptr<AppExtensionViewController>> validating_;
  bool deliveryFails_ = false;
};

}  // namespace kelvo::messaging
