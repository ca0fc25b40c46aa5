// wencor-gestures: loads the trackpad plug-in into the HID event system the
// way the platform does, plays gesture scripts on a 100 x 60 mm trackpad and
// prints what the event system delivers, one line per run of equal events.
//
//   wencor-gestures BUNDLE GESTURES      transcript of every gesture
//   wencor-gestures --script GESTURES    the contact-frame scripts themselves
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ContactScript.h"
#include "EventTokens.h"
#include "TrackpadService.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/hid/HIDEventSystem.h"

namespace {

using kelvo::Value;
using namespace kelvo::hid;
namespace fixtures = wencor::fixtures;

// One section of the gestures file. Both settings are on unless the section turns them off, and
// the description is the script text, ready for ContactScript to parse.
struct Gesture {
  std::string name;
  bool tapToClick = true;
  bool secondary = true;
  std::string description;
};

// Splits the file into gestures. A line "== name" opens one, a "settings" line changes its
// switches, and the other lines are added to its script; lines ahead of the first heading are
// dropped. It fails just when the file cannot be opened, since script errors are found later by
// the parser. "settings tap=0" turns tap-to-click off and leaves the secondary click on.
bool readGestures(const std::string& path, std::vector<Gesture>* gestures, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("== ", 0) == 0) {
      Gesture gesture;
      gesture.name = line.substr(3);
      gestures->push_back(gesture);
    } else if (line.rfind("settings", 0) == 0 && !gestures->empty()) {
      std::istringstream words(line.substr(8));
      std::string word;
      while (words >> word) {
        // Only the two words that turn a setting off are known; other words on the line have no
        // effect.
        if (word == "tap=0") gestures->back().tapToClick = false;
        if (word == "secondary=0") gestures->back().secondary = false;
      }
    } else if (!gestures->empty()) {
      gestures->back().description += line + "\n";
    }
  }
  return true;
}

// Plays the gestures one after another and stops at the first that cannot be set up, returning 1
// with the earlier transcripts already printed.
int play(const std::string& bundle, const std::vector<Gesture>& gestures) {
  std::printf(
      "Each line is what the event system delivered for a frame (x n: n frames alike). P: the pointer event\n"
      "[its children]: E the hand event, S/Z/R a scroll, scale or rotation with its phase (1 began, 2 changed,\n"
      "4 ended, 8 cancelled, 0x80 may begin) and values, B a button event as mask/number/state.\n"
      "D: dispatched at once; -: the frame was consumed.\n");
  // The connection carries the service property entitlement because the two settings below are set
  // in its name. It holds nothing about a gesture, so all of them share it.
  auto settings = std::make_shared<HIDConnection>(1, "settings", std::set<std::string>{kHIDServicePropertyEntitlement});
  for (const Gesture& gesture : gestures) {
    // Each gesture gets a reset runtime and an event system of its own, so that contacts, pending
    // work and settings of one gesture do not carry over into the transcript of the next.
    kelvo::ResetRuntime();
    fixtures::ContactScript script;
    std::string error;
    if (!script.parse(gesture.description, &error)) {
      std::fprintf(stderr, "%s: %s\n", gesture.name.c_str(), error.c_str());
      return 1;
    }
    HIDEventSystem system;
    if (!system.loadPlugin(bundle, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    HIDServiceRef trackpad = system.addService(fixtures::TrackpadServiceProperties());
    // Without this check an unfiltered trackpad would still give a transcript, one of raw events
    // that looks like a result.
    if (!system.filterFor(trackpad)) {
      std::fprintf(stderr, "the plug-in did not filter the trackpad\n");
      return 1;
    }
    system.setProperty(trackpad, Value::boolean(gesture.tapToClick), "TapToClickEnabled", settings);
    system.setProperty(trackpad, Value::boolean(gesture.secondary), "TwoFingersSecondaryClickEnabled", settings);

    // Frames are played as they are made and their tokens printed run by
    // run, so a long script runs in constant memory.
    std::printf("== %s (%zu frames%s%s)\n", gesture.name.c_str(), script.frameCount(),
                gesture.tapToClick ? "" : ", tap-to-click off", gesture.secondary ? "" : ", secondary click off");
    std::string run;
    size_t repeats = 0;
    // Holds back the current run until a different token comes. The tokens A, A, B print "A x2"
    // when B arrives, and B itself waits for the next change. A count of 0 means that no run has
    // started, so the first token prints nothing.
    const auto token = [&](const std::string& t) {
      if (repeats > 0 && t == run) {
        ++repeats;
        return;
      }
      if (repeats > 1) std::printf("  %s x%zu\n", run.c_str(), repeats);  // as collapseRuns writes a run
      if (repeats == 1) std::printf("  %s\n", run.c_str());
      run = t;
      repeats = 1;
    };
    script.play([&](const fixtures::ContactFrame& frame) {
      // Cleared before each post, so the deliveries read below belong to this frame alone.
      system.clearDeliveries();
      system.post(trackpad, frame.event);
      // Lets work the frame has queued finish first, so that events it dispatches are listed with
      // this frame and not with the next.
      kelvo::RunUntilIdle();
      bool answered = false;
      for (const HIDDelivery& d : system.deliveries()) {
        // Only a returned event answers the frame. A frame that just led to a dispatched event
        // prints its D: token and then "-", as the frame itself was consumed.
        answered |= d.kind == HIDDelivery::Kind::Returned;
        token((d.kind == HIDDelivery::Kind::Dispatched ? "D:" : "") + fixtures::eventToken(d.event.get()));
      }
      if (!answered) token("-");
    });
    // The empty token differs from the last one and so pushes it out; the run it starts is never
    // printed.
    token("");  // ends the last run
    for (const std::string& m : kelvo::LogSink::messages("com.velmor.Wencor", "ServiceFilter")) {
      const size_t at = m.find(" GESTURE ");
      if (at != std::string::npos) std::printf("  log:%s\n", m.substr(at).c_str());
    }
    system.removeService(trackpad);
  }
  return 0;
}

}  // namespace

// Returns 2 for wrong usage and 1 when a file, a script or the plug-in fails. With --script the
// gestures are parsed and written back without loading a plug-in.
int main(int argc, char** argv) {
  namespace fixtures = wencor::fixtures;
  if (argc != 3) {
    std::fprintf(stderr, "usage: wencor-gestures BUNDLE GESTURES | --script GESTURES\n");
    return 2;
  }
  std::vector<Gesture> gestures;
  std::string error;
  if (!readGestures(argv[2], &gestures, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (std::string(argv[1]) == "--script") {
    for (const Gesture& g : gestures) {
      fixtures::ContactScript script;
      if (!script.parse(g.description, &error)) {
        std::fprintf(stderr, "%s: %s\n", g.name.c_str(), error.c_str());
        return 1;
      }
      std::printf("== %s\n%s", g.name.c_str(), script.write().c_str());
    }
    return 0;
  }
  return play(argv[1], gestures);
}
