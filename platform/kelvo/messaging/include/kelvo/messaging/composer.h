#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kelvo/messaging/message.h"
#include "kelvo/messaging/view.h"

namespace kelvo::messaging {

enum class MessageComposeResult { Cancelled = 0, Sent = 1, Failed = 2 };

class MessageComposeViewController;

class MessageComposeViewControllerDelegate {
 public:
  virtual ~MessageComposeViewControllerDelegate() = default;
  virtual void messageComposeViewControllerDidFinishWithResult(MessageComposeViewController& composer,
                                                               MessageComposeResult result) = 0;
};

// The system message composer. An app gives it a message and presents it;
// the user picks the recipients and sends or cancels, and the delegate hears
// how it ended. Sending goes through the device's messaging app, which lets
// the message's extension refuse it; a refused message stays in the composer.
class MessageComposeViewController : public ViewController {
 public:
  std::string className() const override { return "MessageComposeViewController"; }

  // The composer on screen in this process, if any (the user's side uses it).
  static std::shared_ptr<MessageComposeViewController> visible();

  std::shared_ptr<Message> message;
  std::weak_ptr<MessageComposeViewControllerDelegate> messageComposeDelegate;
  std::vector<std::string> recipients;

  // The user's side.
  void userPressesSend();
  void userCancels();

  // Whether the last press of send was refused by the extension.
  bool lastSendRefused() const { return lastSendRefused_; }
  bool isSending() const { return sending_; }

 protected:
  void viewWillAppear() override;
  void viewDidDisappear() override;

 private:
  void finish(MessageComposeResult result);

  bool sending_ = false;
  bool lastSendRefused_ = false;
  bool finished_ = false;
};

}  // namespace kelvo::messaging
