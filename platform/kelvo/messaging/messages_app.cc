/*
 * Hosts an extension for one device's messaging app and passes messages between apps in the same
 * process. Apps register under their address in a process-wide map; sending looks the recipients
 * up there and appends copies to their inboxes. Drawing and sending both make a new controller
 * from the factory and set its presentation style before asking it anything. A send can finish
 * after the call has returned, because delivery waits for the controller's answer.
 */
#include "kelvo/messaging/messages_app.h"

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Module.h"

namespace kelvo::messaging {

namespace {

// Holds plain pointers without owning the apps, so the destructor has to take its own entry out.
std::map<std::string, MessagesApp*>& directory() {
  static std::map<std::string, MessagesApp*> apps;
  return apps;
}

MessagesApp*& currentApp() {
  static MessagesApp* app = nullptr;
  return app;
}

}  // namespace

MessagesApp::MessagesApp(std::string ownAddress, ExtensionFactory extension)
    : ownAddress_(std::move(ownAddress)), extension_(std::move(extension)) {
  // A later app with the same address takes over the entry.
  directory()[ownAddress_] = this;
}

MessagesApp::~MessagesApp() {
  auto it = directory().find(ownAddress_);
  // The entry may by now belong to a newer app with this address, which must stay reachable.
  if (it != directory().end() && it->second == this) directory().erase(it);
  if (currentApp() == this) currentApp() = nullptr;
}

std::optional<ExtensionFactory> MessagesApp::loadExtension(const std::string& bundlePath, std::string* error) {
  const auto fail = [error](std::string why) -> std::optional<ExtensionFactory> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  auto bundle = Bundle::open(bundlePath, error);
  if (!bundle) return std::nullopt;
  const std::string* point = bundle->infoValue("ExtensionPoint").string();
  const std::string* principalClass = bundle->infoValue("PrincipalClass").string();
  if (!point || *point != MessagesExtension::kExtensionPoint || !principalClass) {
    return fail(bundlePath + ": not a messaging extension");
  }
  MessagesExtension* extension = LoadPrincipal<MessagesExtension>(*bundle, "the module has no messaging extension", error);
  if (!extension) return std::nullopt;
  // This controller is made just to compare its class name with the one the bundle declares; the
  // returned factory makes new ones.
  auto probe = extension->makePrincipalViewController();
  if (!probe || probe->className() != *principalClass) {
    return fail(bundlePath + ": the principal view controller is not a " + *principalClass);
  }
  return ExtensionFactory([extension] { return extension->makePrincipalViewController(); });
}

MessagesApp* MessagesApp::current() { return currentApp(); }
void MessagesApp::setCurrent(MessagesApp* app) { currentApp() = app; }

TranscriptBubble MessagesApp::showInTranscript(std::shared_ptr<Message> message, std::vector<std::string> recipients,
                                               double offeredWidth) {
  auto controller = extension_();
  if (!controller) return {nullptr, message, {}};
  auto conversation = std::make_shared<Conversation>();
  conversation->recipientAddresses = std::move(recipients);
  conversation->selectedMessage = message;
  controller->setPresentationStyle(PresentationStyle::Transcript);
  controller->willBecomeActiveWithConversation(conversation);
  // Asked after the style and conversation are set, since the extension's answer may depend on
  // both. The answer then becomes the view's frame before layout runs.
  const Size size = controller->contentSizeThatFits({offeredWidth, 0});
  controller->view()->setFrame({{0, 0}, size});
  controller->view()->layoutIfNeeded();
  return {controller, message, size};
}

bool MessagesApp::tap(const TranscriptBubble& bubble) {
  if (!bubble.controller) return false;
  return bubble.controller->view()->tapAt({bubble.size.width / 2, bubble.size.height / 2});
}

void MessagesApp::send(std::shared_ptr<Message> message, std::vector<std::string> recipients,
                       std::function<void(SendOutcome)> done) {
  auto controller = extension_();
  if (!controller) {
    done(SendOutcome::Refused);
    return;
  }
  auto conversation = std::make_shared<Conversation>();
  conversation->recipientAddresses = recipients;
  controller->setPresentationStyle(PresentationStyle::Compact);
  // The app keeps the controller until it has answered, and lets it go only
  // after the answering call has returned.
  validating_.push_back(controller);
  // The raw pointer only identifies the list entry; capturing the shared pointer would tie the
  // controller's life to the completion's.
  AppExtensionViewController* asked = controller.get();
  controller->validateMessageForSending(
      message, conversation, "",
      [this, asked, message, recipients, done = std::move(done)](bool send) {
        for (auto it = validating_.begin(); it != validating_.end(); ++it) {
          if (it->get() != asked) continue;
          // The empty block exists for its capture: it holds the reference until the queue has run
          // it, so the list entry can be erased now.
          DispatchQueue::main()->async([answered = std::move(*it)] {});
          validating_.erase(it);
          break;
        }
        if (!send) {
          done(SendOutcome::Refused);
          return;
        }
        // Read when the answer arrives, so a change made while validation is pending still counts.
        if (deliveryFails_) {
          done(SendOutcome::Failed);
          return;
        }
        message->isFromMe = true;
        sent_.push_back(message);
        for (const auto& address : recipients) {
          auto it = directory().find(address);
          // An address without a registered app is skipped, and the outcome is still Sent.
          if (it != directory().end()) it->second->inbox_.push_back(message->deliveredCopy());
        }
        done(SendOutcome::Sent);
      });
}

}  // namespace kelvo::messaging
