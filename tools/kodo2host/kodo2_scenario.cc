/*
 * Turns a scenario file's text into KodoSteps for Protocol::Play. runner::ReadScenario first
 * splits the text into lines of words by kSyntax; Step then fills one KodoStep from each line, the
 * first word deciding how the rest is read. The helpers return false with *error set and their
 * callers only pass that up, so parsing ends at the first bad line.
 */
#include "kodo2_scenario.h"

#include "runner.h"
#include "videoencoder/host_protocol.h"

namespace kodo2host {
namespace {

using runner::WordNumber;
using namespace davev;

// The two numbers bound the arguments after the word: encode's 5 are CLIENT TAG FRAME TYPE SLOT,
// words[1] to words[5]. Step indexes the words without counting them, so these bounds must cover
// what it reads.
const std::vector<runner::Syntax> kSyntax = {
    {"config", 2, 2},  {"init", 2, 2},     {"start", 2, 2},       {"trace", 2, 2},
    {"flush", 2, 2},   {"stop", 2, 2},     {"encode", 5, 5},      {"complete", 4, 4},
    {"command", 3, 3}, {"completions", 1, 1}, {"expect", 1, 1}, {"hold", 1, 1},
};

// The records whose arguments are CLIENT TAG [...], and their ids.
const struct {
  const char* word;
  uint32_t id;
} kRecords[] = {
    {"config", kCmdConfig}, {"init", kCmdAvcInit}, {"start", kCmdStart},      {"trace", kCmdTrace},
    {"flush", kCmdFlush},   {"stop", kCmdStop},    {"encode", kCmdAvcEncode}, {"complete", kCmdComplete},
};

const struct {
  const char* word;
  uint32_t type;
} kFrameTypes[] = {{"idr", kFrameIdr}, {"i", kFrameI}, {"p", kFrameP}, {"b", kFrameB}, {"decide", kFrameDecide}};

bool Number32(const runner::Line& line, size_t at, uint32_t* value, std::string* error) {
  uint64_t v;
  if (!WordNumber(line, at, 32, &v, error)) return false;
  *value = uint32_t(v);
  return true;
}

bool FrameType(const runner::Line& line, size_t at, uint32_t* type, std::string* error) {
  for (const auto& t : kFrameTypes)
    if (line.words[at] == t.word) return *type = t.type, true;
  *error = runner::LineError(line.number, "'" + line.words[at] + "' is not a frame type (idr, i, p, b, decide)");
  return false;
}

// CLIENT TAG at words `at` and `at + 1`.
bool ClientTag(const runner::Line& line, size_t at, KodoStep* s, std::string* error) {
  return Number32(line, at, &s->client, error) && Number32(line, at + 1, &s->tag, error);
}

// What an encode takes after CLIENT TAG: FRAME TYPE SLOT.
bool Frame(const runner::Line& line, KodoStep* s, std::string* error) {
  if (!Number32(line, 3, &s->frame, error) || !FrameType(line, 4, &s->type, error) ||
      !Number32(line, 5, &s->slot, error))
    return false;
  // Slot 15 passes and 16 is refused; playing the step hands the slot to CodedHeader with no check
  // of its own.
  if (s->slot >= 16) return *error = runner::LineError(line.number, "slot " + line.words[5] + " is not 0 to 15"), false;
  return true;
}

bool Step(const runner::Line& line, KodoStep* s, std::string* error) {
  const std::string& op = line.words[0];
  for (const auto& r : kRecords) {
    if (op != r.word) continue;
    s->id = r.id;
    if (!ClientTag(line, 1, s, error)) return false;
    if (r.id == kCmdAvcEncode) return Frame(line, s, error);
    return r.id != kCmdComplete || (Number32(line, 3, &s->frame, error) && Number32(line, 4, &s->queue, error));
  }
  if (op == "command") {  // the id is the record's u16 at +4
    uint64_t id;
    if (!WordNumber(line, 1, 16, &id, error)) return false;
    // kBare keeps the id from choosing a fuller record later: a config's id given here still goes
    // out as a plain Command.
    s->op = KodoStep::Op::kBare, s->id = uint32_t(id);
    return ClientTag(line, 2, s, error);
  }
  if (op == "completions") return s->op = KodoStep::Op::kCompletions, Number32(line, 1, &s->count, error);
  if (op == "expect") return s->op = KodoStep::Op::kExpect, s->text = line.words[1], true;
  // Hold is the one word of kSyntax left at this point.
  s->op = KodoStep::Op::kHold;
  if (line.words[1] != "on" && line.words[1] != "off")
    return *error = runner::LineError(line.number, "'hold' takes on or off"), false;
  s->count = line.words[1] == "on";
  return true;
}

}  // namespace

bool ParseKodoScenario(const std::string& text, std::vector<KodoStep>* steps, std::string* error) {
  std::vector<runner::Line> lines;
  if (!runner::ReadScenario(text, kSyntax, &lines, error)) return false;
  for (const runner::Line& line : lines) {
    KodoStep s;
    s.line = line.number;
    if (!Step(line, &s, error)) return false;
    // Steps are appended as they parse, so after a failure *steps still holds those before the bad
    // line.
    steps->push_back(std::move(s));
  }
  return true;
}

}  // namespace kodo2host
