// Plays a contact-frame script through a gesture pipeline and records what
// it answers, in tokens (see EventTokens.h).
#pragma once

#include <string>
#include <vector>

#include "ContactScript.h"
#include "EventTokens.h"
#include "HIDParser.h"

namespace wencor::testing {

// Tokens and answers need not line up by index: a frame that dispatches one event adds two tokens
// but one answer.
struct GestureRun {
  std::vector<std::string> tokens;  // one per answer, dispatched events first ("D:")
  std::vector<kelvo::hid::HIDEventRef> answers;
};

// The vector passed as dispatched must be the one the parser's callback appends to, or the "D:"
// tokens are missing from the run.
inline GestureRun playGestures(HIDParser& parser, const std::vector<fixtures::ContactFrame>& frames,
                               std::vector<std::string>* dispatched) {
  GestureRun run;
  for (const fixtures::ContactFrame& frame : frames) {
    // The vector is not cleared between frames or runs, so only entries past this mark belong to
    // the current frame.
    const size_t before = dispatched->size();
    kelvo::hid::HIDEventRef answer = parser.handleContactFrame(static_cast<double>(frame.timestamp), frame.event);
    for (size_t i = before; i < dispatched->size(); ++i) run.tokens.push_back((*dispatched)[i]);
    run.tokens.push_back(fixtures::eventToken(answer.get()));
    run.answers.push_back(answer);
  }
  return run;
}

inline GestureRun playGestures(const std::string& description, bool tapToClick = true, bool secondary = true) {
  // Declared before the parser, whose callback holds it by reference, so it outlives the parser.
  std::vector<std::string> dispatched;
  HIDParser parser([&dispatched](const kelvo::hid::HIDEventRef& e) {
    dispatched.push_back("D:" + fixtures::eventToken(e.get()));
  },
                   600, 1000);
  parser.setTapToClickEnabled(tapToClick);
  parser.setTwoFingersSecondaryClickEnabled(secondary);
  return playGestures(parser, fixtures::makeScript(description).frames(), &dispatched);
}

}  // namespace wencor::testing
