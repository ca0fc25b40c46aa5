/*
 * Drives the composer and two messaging apps, a sender and a recipient, through sending, refusal,
 * failure, repeated presentation and transcript drawing. The composer sends through the current
 * app, which the fixture sets to the sender; the scripted extension queues its answer on the main
 * queue, so a send moves on only when a test runs the queue until idle. Tests then read the
 * recorder's results and the recipient's inbox.
 */
#include "kelvo/messaging/messages_app.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/messaging/composer.h"

namespace {

using namespace kelvo::messaging;

// An extension that answers validation as a test tells it, later on the main
// queue, and records what it was shown.
class ScriptedExtension : public AppExtensionViewController {
 public:
  std::string className() const override { return "ScriptedExtension"; }
  // With no preferred width (0) the bubble is 100 wide; otherwise it takes the offered width. The
  // height is 40 either way.
  Size contentSizeThatFits(Size size) override { return {size.width == 0 ? 100 : size.width, 40}; }
  void validateMessageForSending(std::shared_ptr<Message>, std::shared_ptr<Conversation> conversation,
                                 const std::string&, std::function<void(bool)> completion) override {
    lastRecipients = conversation->recipientAddresses;
    // The answer is copied when validation is asked, so changing the static afterwards does not
    // affect a queued reply.
    kelvo::DispatchQueue::main()->async([completion, answer = answer] { completion(answer); });
  }
  // Static because the app makes the controllers itself through the factory, leaving a test no
  // instance to configure. The value outlives a test, so SetUp puts it back to true.
  static inline bool answer = true;
  static inline std::vector<std::string> lastRecipients;
};

// Keeps results in order, so a test can check both which results came and that none came twice.
struct Recorder : MessageComposeViewControllerDelegate {
  std::vector<MessageComposeResult> results;
  void messageComposeViewControllerDidFinishWithResult(MessageComposeViewController&,
                                                       MessageComposeResult result) override {
    results.push_back(result);
  }
};

// Connects two apps in one process through their addresses: the composer's recipient matches the
// address the second app registered. The composer holds its delegate weakly, so the fixture's own
// pointer is what keeps the recorder alive.
class KelvoMessagingApp : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvo::ResetRuntime();
    ScriptedExtension::answer = true;
    MessagesApp::setCurrent(&sender);
    composer->message = message;
    composer->recipients = {"bob@example.com"};
    composer->messageComposeDelegate = recorder;
  }

  static ExtensionFactory factory() {
    return [] { return std::make_shared<ScriptedExtension>(); };
  }

  MessagesApp sender{"anna@example.com", factory()};
  MessagesApp recipient{"bob@example.com", factory()};
  std::shared_ptr<Message> message = [] {
    auto m = std::make_shared<Message>();
    m->layout = LiveLayout{{"caption", "subcaption"}};
    m->dataString = "payload";
    return m;
  }();
  std::shared_ptr<MessageComposeViewController> composer = std::make_shared<MessageComposeViewController>();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(KelvoMessagingApp, AnAcceptedMessageReachesTheRecipientAsACopy) {
  composer->userPressesSend();
  // The answer is still queued here, so the composer is sending and the delegate has heard
  // nothing.
  EXPECT_TRUE(composer->isSending());
  EXPECT_TRUE(recorder->results.empty());
  kelvo::RunUntilIdle();
  ASSERT_EQ(recorder->results, std::vector<MessageComposeResult>{MessageComposeResult::Sent});
  EXPECT_EQ(ScriptedExtension::lastRecipients, std::vector<std::string>{"bob@example.com"});
  ASSERT_EQ(recipient.inbox().size(), 1u);
  const auto& received = recipient.inbox().front();
  // A different object with equal contents: the sender's flag turns true on the original while the
  // copy's stays false.
  EXPECT_NE(received.get(), message.get());
  EXPECT_FALSE(received->isFromMe);
  EXPECT_EQ(received->dataString, message->dataString);
  EXPECT_EQ(received->layout, message->layout);
  ASSERT_EQ(sender.sentMessages().size(), 1u);
  EXPECT_TRUE(sender.sentMessages().front()->isFromMe);
}

TEST_F(KelvoMessagingApp, ARefusedMessageStaysInTheComposerUntilCancelled) {
  ScriptedExtension::answer = false;
  composer->userPressesSend();
  kelvo::RunUntilIdle();
  EXPECT_TRUE(composer->lastSendRefused());
  // A refusal does not finish the composer, which is why cancelling afterwards can still report a
  // result.
  EXPECT_TRUE(recorder->results.empty());
  EXPECT_TRUE(recipient.inbox().empty());
  composer->userCancels();
  // The second cancel must add nothing, as the composer finishes once per presentation.
  composer->userCancels();
  EXPECT_EQ(recorder->results, std::vector<MessageComposeResult>{MessageComposeResult::Cancelled});
}

TEST_F(KelvoMessagingApp, AFailedDeliveryFinishesAsFailed) {
  // The extension still agrees here, so the failure comes from delivery and not from validation.
  sender.setDeliveryFails(true);
  composer->userPressesSend();
  kelvo::RunUntilIdle();
  EXPECT_EQ(recorder->results, std::vector<MessageComposeResult>{MessageComposeResult::Failed});
  EXPECT_TRUE(recipient.inbox().empty());
}

// The base controller leaves its class name pure virtual, so presenting needs a concrete class.
class Presenter : public ViewController {
 public:
  std::string className() const override { return "Presenter"; }
};

TEST_F(KelvoMessagingApp, APresentedComposerIsOnScreenAndStartsAfresh) {
  auto presenter = std::make_shared<Presenter>();
  presenter->presentViewController(composer, true, nullptr);
  EXPECT_EQ(MessageComposeViewController::visible(), composer);
  composer->userCancels();
  presenter->dismissViewControllerAnimated(true, nullptr);
  EXPECT_EQ(MessageComposeViewController::visible(), nullptr);
  // Presenting the same composer again must clear its finished state; otherwise the send below
  // would not add Sent after Cancelled.
  presenter->presentViewController(composer, true, nullptr);
  composer->userPressesSend();
  kelvo::RunUntilIdle();
  EXPECT_EQ(recorder->results, (std::vector<MessageComposeResult>{MessageComposeResult::Cancelled,
                                                                   MessageComposeResult::Sent}));
}

TEST_F(KelvoMessagingApp, TranscriptBubblesAreSizedByTheExtension) {
  // A width of 0 offers no preference, so the scripted extension answers 100 by 40.
  auto bubble = recipient.showInTranscript(message, {"anna@example.com"}, 0);
  ASSERT_NE(bubble.controller, nullptr);
  EXPECT_EQ(bubble.controller->presentationStyle(), PresentationStyle::Transcript);
  EXPECT_EQ(bubble.controller->activeConversation()->selectedMessage, message);
  EXPECT_EQ(bubble.size, (Size{100, 40}));
  EXPECT_EQ(bubble.controller->view()->frame().size, bubble.size);
  // The tap lands at (50, 20), the middle of the bubble, where neither the view nor a subview has
  // a recogniser.
  EXPECT_FALSE(MessagesApp::tap(bubble));  // nothing in the view takes taps
}

}  // namespace
