// kelvo_messages: runs the invitation programs as the platform does (the
// compose service and the messaging extension loaded from their bundles, on
// a sender's and a recipient's device) and prints what happens.
//
//   kelvo_messages --compose-service DIR --extension DIR [--fixture FILE] [SCENARIO...]
//
// Scenarios: send, group, cannot-open, unknown-pass, declined (all by
// default). Each prints its steps, the log lines as the platform stores
// them, the bubbles with their geometry, notices and opened URLs, and ends
// with "ok" or "UNEXPECTED: ..."; the exit status is 1 when anything was
// unexpected.
#include <cstdio>
#include <functional>
#include <map>
#include <algorithm>
#include <string>
#include <vector>

#include "invitation_devices.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/foundation/TextForm.h"
#include "kelvo/urls/workspace.h"
#include "kelvo/wallet/invitation.h"
#include "kelvo/wallet/notice.h"
#include "kelvo/wallet/sharing.h"

namespace {

using namespace kelvo::messaging;
namespace wallet = kelvo::wallet;

// Used both as the address of the recipient's device and as the address the scenarios send to; the
// two must agree for the inbox checks to hold.
constexpr const char* kRecipient = "+15550101";

struct Options {
  InvitationDevicesSetup setup;
  // The default path comes from a build-time macro, and --fixture replaces it.
  std::string fixture = KELVO_MESSAGES_FIXTURE;
  std::vector<std::string> scenarios;
};

// Prints each step with what it logged, and keeps count of surprises.
class Transcript {
 public:
  // Call this after the action it describes: the log lines written since the last flush are
  // printed beneath it.
  void step(const std::string& what) {
    std::printf("  > %s\n", what.c_str());
    flushLog();
  }
  void note(const std::string& what) { std::printf("    %s\n", what.c_str()); }
  // A failed expectation is counted and printed but does not stop the scenario, so callers still
  // need their own guard before using a missing object.
  void expect(bool holds, const std::string& what) {
    if (holds) return;
    std::printf("    UNEXPECTED: %s\n", what.c_str());
    ++surprises_;
  }
  void flushLog() {
    const auto& entries = kelvo::LogSink::entries();
    // printed_ is the index of the first entry not yet shown. With 5 printed and 8 in the log,
    // this prints entries 5 to 7 and leaves printed_ at 8.
    for (; printed_ < entries.size(); ++printed_) {
      const auto& entry = entries[printed_];
      std::printf("    [%s:%s] %s\n", entry.subsystem.c_str(), entry.category.c_str(), entry.publicMessage.c_str());
    }
  }
  // Goes with a runtime reset, when the log is read from its start again; an index left at 8 would
  // skip the next scenario's first eight lines. The count of surprises is kept, because the exit
  // status covers the whole run.
  void restart() { printed_ = 0; }
  int surprises() const { return surprises_; }

 private:
  size_t printed_ = 0;
  int surprises_ = 0;
};

std::string frameText(const View& view) {
  const Rect r = view.frame();
  char text[96];
  // %g drops trailing zeros, so a frame at the origin, 300 wide and 200.5 high, reads "(0, 0)
  // 300x200.5".
  std::snprintf(text, sizeof text, "(%g, %g) %gx%g", r.origin.x, r.origin.y, r.size.width, r.size.height);
  return text;
}

void printBubble(Transcript& out, const char* side, const TranscriptBubble& bubble) {
  // This is the case of a default bubble, which the devices return when no message was sent or
  // received.
  if (!bubble.controller) {
    out.note(std::string(side) + ": no bubble");
    return;
  }
  const auto& container = bubble.controller->view()->subviews();
  // The parts sit below the first subview of the first subview of the controller's view. Both
  // levels are checked before they are indexed; an empty list of parts needs no check, as the loop
  // then prints nothing.
  if (container.empty() || container[0]->subviews().empty()) {
    out.note(std::string(side) + ": the extension drew nothing");
    return;
  }
  const auto& parts = container[0]->subviews()[0]->subviews();
  char size[64];
  std::snprintf(size, sizeof size, "%gx%g", bubble.size.width, bubble.size.height);
  out.note(std::string(side) + " bubble " + size + (bubble.message->isFromMe ? ", from me" : ", received"));
  // Names are matched to parts by position, so this list must follow the order in which the
  // extension adds its views.
  const char* names[] = {"card", "card art", "left title", "right title", "caption", "subcaption"};
  // Stops at the shorter of the two lists: four parts print the first four names, and parts after
  // the sixth are left out.
  for (size_t i = 0; i < parts.size() && i < std::size(names); ++i) {
    std::string line = std::string("  ") + names[i] + " " + frameText(*parts[i]);
    // The cast gives null for views that are not labels, and those print their geometry alone.
    if (const auto* label = dynamic_cast<const Label*>(parts[i].get())) line += " \"" + label->text + "\"";
    out.note(line);
  }
}

// Prints all that the two shared lists hold, not just what is new, so a scenario calls it at most
// once.
void printNoticesAndURLs(Transcript& out) {
  for (const auto& notice : wallet::NoticeCenter::shared().presented()) {
    out.note("notice: header=\"" + notice.header.value_or("") + "\" message=\"" + notice.message + "\" button=\"" +
             notice.defaultButton + "\"");
  }
  for (const auto& request : kelvo::urls::ApplicationWorkspace::defaultWorkspace().requests()) {
    out.note("opened " + std::string(request.sensitive ? "sensitive " : "") + "URL " + request.url);
  }
}

std::string results(const InvitationDevices& devices) {
  std::string text;
  // Each word brings its own leading space, so true then false gives " true false" and follows the
  // caller's colon directly.
  for (bool sent : devices.composeResults()) text += sent ? " true" : " false";
  return text.empty() ? " (none)" : text;
}

// First step of every scenario. The queues have run by the time composeInvitation returns, so the
// composer can be looked up straight away; if it is missing, that is counted and the scenario goes
// on.
void compose(Transcript& out, InvitationDevices& devices, const char* pass) {
  auto request = std::make_shared<wallet::SharingRequest>();
  request->passIdentifier = pass;
  request->credential = {"cred-1", "carKey"};
  devices.composeInvitation(request, {390, 844}, 3);
  out.step(std::string("the app asks the compose service to invite for pass ") + pass);
  auto composer = devices.composer();
  out.expect(composer != nullptr, "the composer is on screen");
  if (!composer) return;
  auto invitation = wallet::InvitationMessage::fromMessage(composer->message);
  if (invitation) out.note("composed: " + invitation->description());
}

void sendAndOpen(Transcript& out, InvitationDevices& devices) {
  compose(out, devices, "P1");
  devices.userSends({kRecipient});
  out.step("the user sends it to one recipient");
  out.expect(devices.sheet() != nullptr, "the payment sheet is up");
  devices.userAuthorizes();
  out.step("the user authorises on the payment sheet");
  out.note("compose service reported:" + results(devices));
  // Compares the whole list, so a second report fails just as a false does.
  out.expect(devices.composeResults() == std::vector<bool>{true}, "the presenting app hears true");
  const auto& inbox = devices.recipientDevice().inbox();
  out.expect(inbox.size() == 1, "the recipient got one message");
  // The expectation above does not stop the scenario, and back() needs at least one message.
  if (inbox.empty()) return;
  auto received = wallet::InvitationMessage::fromMessage(inbox.back());
  // The pointer is tested first, so a message that is not an invitation counts as a surprise
  // instead of being dereferenced.
  out.expect(received && !received->dataString() && received->status() == 0, "the sent message has no request, status 0");
  if (received) out.note("received: " + received->description());

  auto mine = devices.showOnSender(0);
  auto theirs = devices.showOnRecipient(400);
  out.step("both devices draw the bubble");
  printBubble(out, "sender's", mine);
  printBubble(out, "recipient's", theirs);
  // Checked only further down: a URL opened by this tap as well as by the recipient's would make
  // two requests, where exactly one is expected.
  MessagesApp::tap(mine);
  out.step("the sender taps their own bubble: nothing opens");
  MessagesApp::tap(theirs);
  out.step("the recipient taps the bubble");
  printNoticesAndURLs(out);
  const auto& opened = kelvo::urls::ApplicationWorkspace::defaultWorkspace().requests();
  out.expect(opened.size() == 1 && opened[0].url == "Gorlap://invitation/?identifier=inv-p&remoteIdentifier=inv-w",
             "the wallet URL is opened");
}

void groupConversation(Transcript& out, InvitationDevices& devices) {
  compose(out, devices, "P1");
  devices.userSends({kRecipient, "+15550102"});
  out.step("the user sends it to two recipients");
  printNoticesAndURLs(out);
  out.expect(devices.sheet() == nullptr, "no payment sheet");
  out.expect(wallet::NoticeCenter::shared().presented().size() == 1, "the group notice is shown");
  // The cancel gives the presenting app its answer; a refused send alone does not finish the
  // composer.
  devices.userCancelsComposer();
  out.step("the user gives up and cancels");
  out.note("compose service reported:" + results(devices));
  out.expect(devices.composeResults() == std::vector<bool>{false}, "the presenting app hears false");
}

void cannotOpen(Transcript& out, InvitationDevices& devices) {
  compose(out, devices, "P1");
  devices.userSends({kRecipient});
  devices.userAuthorizes();
  out.step("the user sends it and authorises");
  // Both devices share one service state in this process, so the list is emptied only once the
  // invitation has been sent; doing it earlier could affect the sender's steps too.
  kelvo::ServiceState::set(wallet::PassLibrary::kService, "addablePassKinds", kelvo::Value::array({}));
  MessagesApp::tap(devices.showOnRecipient(0));
  out.step("a recipient whose device cannot add car keys taps the bubble");
  printNoticesAndURLs(out);
  out.expect(kelvo::urls::ApplicationWorkspace::defaultWorkspace().requests().empty(), "no URL is opened");
  out.expect(wallet::NoticeCenter::shared().presented().size() == 1, "the cannot-open notice is shown");
}

void unknownPass(Transcript& out, InvitationDevices& devices) {
  compose(out, devices, "P9");
  devices.userSends({kRecipient});
  out.step("the user sends an invitation for a pass the wallet does not hold");
  out.expect(devices.sheet() == nullptr, "no payment sheet");
  // The composer is expected to be still on screen, and the pointer is tested before its flag is
  // read.
  out.expect(devices.composer() && devices.composer()->lastSendRefused(), "the extension refused at once");
  devices.userCancelsComposer();
  out.step("the user cancels");
  out.note("compose service reported:" + results(devices));
  out.expect(devices.composeResults() == std::vector<bool>{false}, "the presenting app hears false");
}

void declined(Transcript& out, InvitationDevices& devices) {
  // Set before composing, so the error is in place whenever the receipts are asked for. The next
  // scenario starts from a freshly loaded fixture.
  kelvo::ServiceState::setUnavailable(wallet::AccessCredentialManager::kService, "receipts", {1, "declined"});
  compose(out, devices, "P1");
  devices.userSends({kRecipient});
  devices.userAuthorizes();
  out.step("the user sends and authorises, and the sharing service declines");
  out.expect(devices.recipientDevice().inbox().empty(), "nothing is delivered");
  // If the failed send has already finished the composer, this cancel does nothing, so the
  // composer reports once either way.
  devices.userCancelsComposer();
  out.step("the user cancels");
  out.note("compose service reported:" + results(devices));
  out.expect(devices.composeResults() == std::vector<bool>{false}, "the presenting app hears false");
}

// An option that needs a value but comes last, such as a trailing --fixture, falls through to the
// final branch and makes the parse fail, as an unknown option does.
bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--compose-service" && hasValue) {
      // The increment consumes the value, so the loop does not take it for a scenario name.
      options.setup.composeServiceBundle = argv[++i];
    } else if (arg == "--extension" && hasValue) {
      options.setup.extensionBundle = argv[++i];
    } else if (arg == "--fixture" && hasValue) {
      options.fixture = argv[++i];
    } else if (!arg.starts_with("--")) {
      // Names are not checked here; main looks each one up when its turn comes.
      options.scenarios.push_back(arg);
    } else {
      return false;
    }
  }
  // Both bundles are required, while the fixture has a default.
  return !options.setup.composeServiceBundle.empty() && !options.setup.extensionBundle.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  options.setup.recipientAddress = kRecipient;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s --compose-service DIR --extension DIR [--fixture FILE] [SCENARIO...]\n", argv[0]);
    return 2;
  }
  // A vector keeps this order, which is the order of a run without named scenarios.
  const std::vector<std::pair<std::string, std::function<void(Transcript&, InvitationDevices&)>>> all = {
      {"send", sendAndOpen},       {"group", groupConversation}, {"cannot-open", cannotOpen},
      {"unknown-pass", unknownPass}, {"declined", declined},
  };
  if (options.scenarios.empty()) {
    for (const auto& [name, run] : all) options.scenarios.push_back(name);
  }
  Transcript out;
  for (const auto& name : options.scenarios) {
    auto scenario = std::find_if(all.begin(), all.end(), [&](const auto& entry) { return entry.first == name; });
    // Found only when reached: with "send foo", send runs in full before the program exits with 2.
    if (scenario == all.end()) {
      std::fprintf(stderr, "unknown scenario %s\n", name.c_str());
      return 2;
    }
    // Must come before the fixture is loaded and the devices are created, so that each scenario
    // starts from the fixture and not from what the last one changed, such as the emptied pass
    // kinds. The previous devices are already destroyed, as they live inside the loop body.
    kelvo::ResetRuntime();
    out.restart();
    kelvo::TextError textError;
    auto fixture = kelvo::readTextFile(options.fixture, &textError);
    if (!fixture || !kelvo::ServiceState::load(*fixture)) {
      std::fprintf(stderr, "%s: not a fixture: %s\n", options.fixture.c_str(), textError.message.c_str());
      return 2;
    }
    std::string error;
    auto devices = InvitationDevices::create(options.setup, &error);
    if (!devices) {
      std::fprintf(stderr, "cannot load the invitation programs: %s\n", error.c_str());
      return 2;
    }
    std::printf("scenario %s\n", name.c_str());
    // The count runs across scenarios, so the verdict compares before and after: 2 and 2 is "ok"
    // even though an earlier scenario had surprises.
    const int before = out.surprises();
    scenario->second(out, *devices);
    // Shows lines logged after the scenario's last step, which would otherwise be lost when the
    // index restarts.
    out.flushLog();
    std::printf("  %s\n", out.surprises() == before ? "ok" : "UNEXPECTED results above");
  }
  // 1 means that a scenario ran with surprises; 2, returned earlier, means that the arguments, the
  // fixture or the programs could not be used.
  return out.surprises() == 0 ? 0 : 1;
}
