#include "scenario.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "simcore/time.h"

namespace fwhost {
namespace {

using host::Event;
using host::LinkStatus;
using host::Reply;

const std::vector<runner::Syntax> kSyntax = {
    {"image", 1, 1},  {"patch", 2, 2}, {"start", 0, 0},        {"stop", 0, 0},
    {"query", 0, 0},  {"send", 2, 2},  {"expect", 1, 2},       {"expect-state", 1, 1},
    {"alloc", 2, 2},  {"write", 2, 2}, {"read", 2, 2},         {"doorbell", 1, 1},
    {"raw", 1, 1000}, {"mgmt", 1, 2},  {"advance", 1, 1},
};

std::string Hex(uint64_t v, int digits = 0) {
  char text[32];
  snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(v));
  return text;
}

uint32_t TagOf(const std::string& text) {
  uint32_t tag = 0;
  for (size_t i = 0; i < 4; ++i) tag = tag << 8 | static_cast<uint8_t>(i < text.size() ? text[i] : ' ');
  return tag;
}

const char* StateWord(uint32_t state) { return host::CoreStateName(static_cast<host::CoreState>(state)); }

}  // namespace

bool ParseScenario(const std::string& text, Scenario* scenario, std::string* error) {
  std::vector<runner::Line> lines;
  if (!runner::ReadScenario(text, kSyntax, &lines, error)) return false;
  for (runner::Line& line : lines) {
    if (line.words[0] != "image") {
      scenario->steps.push_back(std::move(line));
    } else if (!scenario->steps.empty() || !scenario->image.empty()) {
      *error = runner::LineError(line.number, "'image' must be the first step");
      return false;
    } else {
      scenario->image = line.words[1];
    }
  }
  return true;
}

bool Runner::Run(const Scenario& scenario) {
  bool ok = true;
  for (const Step& step : scenario.steps) {
    ok = RunStep(step);
    // What the image reported meanwhile (its core's state, its console)
    // shows where it happened; messages wait for the steps that expect them.
    for (const Event& e : driver_.TakeNonMessageEvents()) Print(e);
    if (!ok) break;
  }
  // Whatever the image said before its last reply has arrived by now.
  for (Event e = driver_.WaitEvent(std::chrono::milliseconds(0)); e.type != Event::Type::kClosed;
       e = driver_.WaitEvent(std::chrono::milliseconds(0)))
    Print(e);
  return ok;
}

bool Runner::Fail(const Step& step, const std::string& why) {
  out_ << "FAILED at line " << step.number << ": " << why << "\n";
  // A dead image is reported as such, with its exit status or signal.
  const std::string how = driver_.exit_text();
  if (!how.empty()) out_ << "image  : " << how << "\n";
  return false;
}

bool Runner::Number(const std::string& word, uint64_t* value) {
  if (!word.empty() && word[0] == '$') {
    auto it = buffers_.find(word.substr(1));
    if (it == buffers_.end()) return false;
    *value = it->second;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  *value = strtoull(word.c_str(), &end, 0);
  return !word.empty() && *end == '\0' && errno == 0;
}

void Runner::Print(const Event& e) {
  switch (e.type) {
    case Event::Type::kMessage:
      out_ << "image  < " << decoders_.Describe(host::Direction::kToHost, e.endpoint, e.payload) << "\n";
      break;
    case Event::Type::kDoorbell: out_ << "image  : doorbell " << e.value << "\n"; break;
    case Event::Type::kCoreState:
      states_.push_back(StateWord(e.value));
      out_ << "image  : core " << StateWord(e.value) << (e.text.empty() ? "" : " (" + e.text + ")") << "\n";
      break;
    case Event::Type::kConsole: out_ << "image  | " << e.text << "\n"; break;
    case Event::Type::kClosed: out_ << "image  : " << (e.text.empty() ? "the link closed" : e.text) << "\n"; break;
  }
}

void Runner::PrintReply(const std::string& what, const Reply& reply) {
  out_ << "host   > " << what;
  if (!reply.ok()) out_ << "  -> " << host::LinkStatusName(reply.status) << ": " << reply.error();
  out_ << "\n";
}

// Each management step prints what crossed the link, decoded, as it goes
// (the client's observer).
bool Runner::Management(const Step& step) {
  const std::string& what = step.words[1];
  uint64_t value = 0;
  if (step.words.size() > 2 && what != "keep-awake" && !Number(step.words[2], &value))
    return Fail(step, "'" + step.words[2] + "' is not a number");
  bool ok;
  if (what == "bringup") {
    ok = mgmt_.BringUp();
  } else if (what == "ping") {
    ok = mgmt_.Ping(static_cast<uint32_t>(value));
  } else if (what == "power") {
    ok = mgmt_.RequestPower(static_cast<uint32_t>(value));
  } else if (what == "wake") {
    ok = mgmt_.Wake();
  } else if (what == "resume") {
    ok = mgmt_.Resume();
  } else if (what == "ap") {
    ok = mgmt_.SetApPower(static_cast<uint32_t>(value));
  } else if (what == "keep-awake" && step.words.size() > 2) {
    ok = mgmt_.KeepAwake(step.words[2] == "take");
  } else {
    return Fail(step, "unknown management step '" + what + "'");
  }
  return ok || Fail(step, "mgmt " + what + ": " + mgmt_.error());
}

bool Runner::RunStep(const Step& step) {
  const std::vector<std::string>& w = step.words;
  const std::string& command = w[0];
  if (command == "start" || command == "stop") {
    Reply r = command == "start" ? driver_.Start() : driver_.Stop();
    PrintReply(command, r);
    return r.ok() || Fail(step, command + " refused");
  }
  if (command == "query") {
    Reply r = driver_.QueryCore();
    uint32_t state = 0;
    if (r.data.size() >= 4) std::memcpy(&state, r.data.data(), 4);
    std::string reason = r.data.size() > 4 ? std::string(r.data.begin() + 4, r.data.end()) : "";
    PrintReply("query: core " + std::string(StateWord(state)) + (reason.empty() ? "" : " (" + reason + ")"), r);
    return r.ok() || Fail(step, "query refused");
  }
  if (command == "patch") {
    uint64_t value;
    if (!Number(w[2], &value)) return Fail(step, "'" + w[2] + "' is not a number");
    const uint32_t tag = TagOf(w[1]);
    Reply held = driver_.ReadParameter(tag);
    if (!held.ok()) {
      PrintReply("patch " + w[1], held);
      return Fail(step, "no such boot parameter");
    }
    uint64_t before = 0;
    std::memcpy(&before, held.data.data(), std::min<size_t>(held.data.size(), 8));
    const uint32_t size = static_cast<uint32_t>(std::min<size_t>(held.data.size(), 8));
    Reply r = driver_.PatchParameter(tag, &value, size);
    PrintReply("patch " + w[1] + " = " + Hex(value) + " (was " + Hex(before) + ", " +
                   std::to_string(size) + " bytes)",
               r);
    return r.ok() || Fail(step, "patch refused");
  }
  if (command == "send") {
    uint64_t endpoint, payload;
    if (!Number(w[1], &endpoint) || !Number(w[2], &payload)) return Fail(step, "bad endpoint or payload");
    Reply r = driver_.SendMessage(static_cast<uint32_t>(endpoint), payload);
    PrintReply(decoders_.Describe(host::Direction::kToImage, static_cast<uint32_t>(endpoint), payload), r);
    return r.ok() || Fail(step, "message refused");
  }
  if (command == "expect") {
    uint64_t endpoint, payload = 0;
    if (!Number(w[1], &endpoint) || (w.size() > 2 && !Number(w[2], &payload)))
      return Fail(step, "bad endpoint or payload");
    for (;;) {
      Event e = driver_.WaitEvent();
      Print(e);
      if (e.type == Event::Type::kClosed) return Fail(step, "no message came");
      if (e.type != Event::Type::kMessage) continue;
      if (e.endpoint != endpoint) return Fail(step, "message on endpoint " + std::to_string(e.endpoint));
      if (w.size() > 2 && e.payload != payload) return Fail(step, "expected " + Hex(payload, 16));
      return true;
    }
  }
  if (command == "expect-state") {
    for (;;) {
      while (!states_.empty()) {
        const bool found = states_.front() == w[1];
        states_.pop_front();
        if (found) return true;
      }
      Event e = driver_.WaitEvent();
      Print(e);
      if (e.type == Event::Type::kClosed) return Fail(step, "the core never became " + w[1]);
    }
  }
  if (command == "alloc") {
    uint64_t size;
    if (!Number(w[2], &size)) return Fail(step, "'" + w[2] + "' is not a size");
    std::optional<uint64_t> at = driver_.AllocShared(size);
    if (!at) return Fail(step, "no shared memory for " + std::to_string(size) + " bytes");
    buffers_[w[1]] = *at;
    out_ << "host   > alloc " << w[1] << ": " << size << " bytes at " << Hex(*at) << "\n";
    return true;
  }
  if (command == "write" || command == "read") {
    auto it = buffers_.find(w[1]);
    if (it == buffers_.end()) return Fail(step, "no buffer '" + w[1] + "'");
    if (command == "write") {
      if (!driver_.WriteShared(it->second, w[2].c_str(), w[2].size() + 1)) return Fail(step, "write outside memory");
      out_ << "host   > write " << w[1] << ": \"" << w[2] << "\"\n";
      return true;
    }
    uint64_t length;
    if (!Number(w[2], &length) || length > 4096) return Fail(step, "bad length '" + w[2] + "'");
    std::string bytes(length, '\0');
    if (!driver_.ReadShared(it->second, bytes.data(), length)) return Fail(step, "read outside memory");
    std::string shown;
    for (char c : bytes) shown += c >= 0x20 && c < 0x7f ? c : '.';
    out_ << "host   > read " << w[1] << ": \"" << shown << "\"\n";
    return true;
  }
  if (command == "mgmt") return Management(step);
  if (command == "advance") {
    uint64_t us;
    if (!Number(w[1], &us)) return Fail(step, "'" + w[1] + "' is not a number of microseconds");
    Reply r = driver_.AdvanceClock(simcore::TicksFromMicroseconds(us));
    uint64_t now = 0;
    if (r.ok() && r.data.size() == sizeof now) std::memcpy(&now, r.data.data(), sizeof now);
    PrintReply("advance " + std::to_string(us) + " us" +
                   (r.ok() ? ": the clock reads " + std::to_string(simcore::MicrosecondsFromTicks(now)) + " us" : ""),
               r);
    return r.ok() || Fail(step, "the clock did not move");
  }
  if (command == "doorbell") {
    uint64_t n;
    if (!Number(w[1], &n)) return Fail(step, "bad doorbell");
    Reply r = driver_.RingDoorbell(static_cast<uint32_t>(n));
    PrintReply("doorbell " + w[1], r);
    return r.ok() || Fail(step, "doorbell refused");
  }
  // raw: the one step left; errors are what it is for, so it never fails.
  std::vector<uint8_t> bytes;
  for (size_t i = 1; i < w.size(); ++i) {
    uint64_t b;
    if (!Number(w[i], &b) || b > 0xff) return Fail(step, "'" + w[i] + "' is not a byte");
    bytes.push_back(static_cast<uint8_t>(b));
  }
  Reply r = driver_.RequestRaw(bytes);
  out_ << "host   > raw frame of " << bytes.size() << " bytes  -> " << host::LinkStatusName(r.status)
       << (r.ok() ? "" : ": " + r.error()) << "\n";
  return true;
}

}  // namespace fwhost
