#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kelvo/messaging/message.h"
#include "kelvo/messaging/view.h"

namespace kelvo::messaging {

// How the messaging app shows an extension: in the app drawer, full screen,
// or as a bubble in a conversation's transcript.
enum class PresentationStyle : unsigned long { Compact = 0, Expanded = 1, Transcript = 2 };

// The principal view controller of a messaging extension. The messaging app
// makes one per bubble it draws and per message it is about to send, sets
// the presentation style and conversation, and calls the hooks below.
class AppExtensionViewController : public ViewController {
 public:
  // The insets of the bubble's outline (the tail side included) that the
  // app masks over the extension's view.
  static EdgeInsets balloonMaskEdgeInsets() { return {0, 6, 0, 6}; }

  PresentationStyle presentationStyle() const { return presentationStyle_; }
  const std::shared_ptr<Conversation>& activeConversation() const { return activeConversation_; }

  // The extension is about to appear in `conversation`; the base keeps it as
  // the active conversation.
  virtual void willBecomeActiveWithConversation(std::shared_ptr<Conversation> conversation) {
    activeConversation_ = std::move(conversation);
  }

  // The size of a transcript bubble for an offered size (a width of 0 means
  // the app has no preference).
  virtual Size contentSizeThatFits(Size size) { return size; }

  // Asked when the user presses send on a message of this extension; the
  // message is sent only when the completion answers true.
  virtual void validateMessageForSending(std::shared_ptr<Message> /*message*/,
                                         std::shared_ptr<Conversation> /*conversation*/,
                                         const std::string& /*associatedText*/, std::function<void(bool)> completion) {
    completion(true);
  }

  // Called by the messaging app before the extension becomes active.
  void setPresentationStyle(PresentationStyle style) { presentationStyle_ = style; }

 private:
  PresentationStyle presentationStyle_ = PresentationStyle::Compact;
  std::shared_ptr<Conversation> activeConversation_;
};

// What a messaging extension's module gives the messaging app: its principal
// view controllers, one per bubble drawn or message validated.
struct MessagesExtension {
  static constexpr const char* kModuleInterface = "kelvo.messaging.MessagesExtension/1";
  // The extension point a messaging extension's Info.json names.
  static constexpr const char* kExtensionPoint = "com.velmor.messages.extension";

  virtual ~MessagesExtension() = default;
  virtual std::shared_ptr<AppExtensionViewController> makePrincipalViewController() = 0;
};

}  // namespace kelvo::messaging
