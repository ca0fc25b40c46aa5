/*
 * Carries a message composition from appearing on screen to the result its delegate hears. A send
 * goes through the current MessagesApp; a refusal leaves the composition open for another try or a
 * cancel, while the other outcomes finish it.
 */
#include "kelvo/messaging/composer.h"

#include "kelvo/messaging/messages_app.h"

namespace kelvo::messaging {

namespace {

std::weak_ptr<MessageComposeViewController>& onScreen() {
  static std::weak_ptr<MessageComposeViewController> composer;
  return composer;
}

}  // namespace

std::shared_ptr<MessageComposeViewController> MessageComposeViewController::visible() { return onScreen().lock(); }

void MessageComposeViewController::viewWillAppear() {
  // Presented again, the composer starts a new composition.
  finished_ = false;
  lastSendRefused_ = false;
  onScreen() = std::static_pointer_cast<MessageComposeViewController>(shared_from_this());
}

void MessageComposeViewController::viewDidDisappear() {
  // If another composer has appeared in the meantime, the slot is already its own and must stay.
  if (onScreen().lock().get() == this) onScreen().reset();
}

void MessageComposeViewController::userPressesSend() {
  if (sending_ || finished_ || !message) return;
  MessagesApp* app = MessagesApp::current();
  if (!app) {
    finish(MessageComposeResult::Failed);
    return;
  }
  sending_ = true;
  lastSendRefused_ = false;
  // The pending send does not keep the composer alive; an outcome that arrives after it is gone is
  // dropped.
  std::weak_ptr<ViewController> weak = weak_from_this();
  app->send(message, recipients, [weak](SendOutcome outcome) {
    auto self = std::static_pointer_cast<MessageComposeViewController>(weak.lock());
    if (!self) return;
    self->sending_ = false;
    if (outcome == SendOutcome::Refused) {
      self->lastSendRefused_ = true;
      return;
    }
    self->finish(outcome == SendOutcome::Sent ? MessageComposeResult::Sent : MessageComposeResult::Failed);
  });
}

void MessageComposeViewController::userCancels() {
  if (!finished_) finish(MessageComposeResult::Cancelled);
}

void MessageComposeViewController::finish(MessageComposeResult result) {
  // Cancelling is allowed while a send is pending, so the late outcome of that send ends here.
  if (finished_) return;
  // Set before the delegate is called, so a cancel from inside the callback does not report twice.
  finished_ = true;
  if (auto delegate = messageComposeDelegate.lock()) delegate->messageComposeViewControllerDidFinishWithResult(*this, result);
}

}  // namespace kelvo::messaging
