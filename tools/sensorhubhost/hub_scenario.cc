#include "hub_scenario.h"

#include "runner.h"

namespace sensorhubhost {
namespace {

const std::vector<runner::Syntax> kSyntax = {
    {"command", 3, 1000}, {"expect-status", 1, 1}, {"expect-output", 0, 1000},
    {"advance", 1, 1},    {"entries", 1, 1},       {"syslog", 1, 1},
};

// Bytes from words: a number of 8 bits each, or u32:N as four bytes.
bool Bytes(const runner::Line& line, size_t from, std::vector<uint8_t>* bytes, std::string* error) {
  for (size_t i = from; i < line.words.size(); ++i) {
    const std::string& w = line.words[i];
    uint64_t v;
    if (w.rfind("u32:", 0) == 0) {
      if (!runner::ParseNumber(w.substr(4), &v, 32))
        return *error = runner::LineError(line.number, "'" + w + "' is not a 32-bit word"), false;
      for (int b = 0; b < 4; ++b) bytes->push_back(uint8_t(v >> (8 * b)));
    } else if (runner::ParseNumber(w, &v, 8)) {
      bytes->push_back(uint8_t(v));
    } else {
      return *error = runner::LineError(line.number, "'" + w + "' is not a byte"), false;
    }
  }
  return true;
}

using runner::WordNumber;

bool Step(const runner::Line& line, HubStep* s, std::string* error) {
  const std::string& op = line.words[0];
  s->line = line.number;
  if (op == "command") {
    s->op = HubStep::Op::kCommand;
    s->endpoint = line.words[1];
    s->connection = line.words[2];
    return WordNumber(line, 3, 16, &s->value, error) && Bytes(line, 4, &s->bytes, error);
  }
  if (op == "expect-status") return s->op = HubStep::Op::kExpectStatus, WordNumber(line, 1, 32, &s->value, error);
  if (op == "expect-output") return s->op = HubStep::Op::kExpectOutput, Bytes(line, 1, &s->bytes, error);
  if (op == "advance") return s->op = HubStep::Op::kAdvance, WordNumber(line, 1, 32, &s->value, error);
  if (op == "entries") return s->op = HubStep::Op::kEntries, s->endpoint = line.words[1], true;
  s->op = HubStep::Op::kSyslog;
  s->text = line.words[1];
  return true;
}

}  // namespace

bool ParseHubScenario(const std::string& text, std::vector<HubStep>* steps, std::string* error) {
  std::vector<runner::Line> lines;
  if (!runner::ReadScenario(text, kSyntax, &lines, error)) return false;
  for (const runner::Line& line : lines) {
    HubStep s;
    if (!Step(line, &s, error)) return false;
    steps->push_back(std::move(s));
  }
  return true;
}

}  // namespace sensorhubhost
