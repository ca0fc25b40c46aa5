#include "nuvo_scenario.h"

#include <algorithm>

#include "runner.h"

namespace nuvohost {
namespace {

const std::vector<runner::Syntax> kSyntax = {{"command", 4, 1000}, {"expect", 1, 1}, {"wait-log", 1, 1}};

using runner::WordNumber;

bool CommandStep(const runner::Line& line, NuvoStep* s, std::string* error) {
  uint64_t id, size, cap;
  if (!WordNumber(line, 2, 16, &id, error) || !WordNumber(line, 3, 32, &size, error) ||
      !WordNumber(line, 4, 32, &cap, error))
    return false;
  if ((line.words.size() - 5) % 2 != 0)
    return *error = runner::LineError(line.number, "an OFFSET without its VALUE"), false;
  s->text = line.words[1];
  s->id = uint16_t(id), s->size = uint32_t(size), s->cap = uint32_t(cap);
  for (size_t i = 5; i < line.words.size(); i += 2) {
    uint64_t offset, value;
    if (!WordNumber(line, i, 32, &offset, error) || !WordNumber(line, i + 1, 32, &value, error)) return false;
    if (offset + 4 > std::max<uint64_t>(size, 8))
      return *error = runner::LineError(line.number, "offset " + line.words[i] + " is past the command's end"), false;
    s->words.push_back({uint32_t(offset), uint32_t(value)});
  }
  return true;
}

}  // namespace

bool ParseNuvoScenario(const std::string& text, std::vector<NuvoStep>* steps, std::string* error) {
  std::vector<runner::Line> lines;
  if (!runner::ReadScenario(text, kSyntax, &lines, error)) return false;
  for (const runner::Line& line : lines) {
    NuvoStep s;
    s.line = line.number;
    if (line.words[0] == "command") {
      if (!CommandStep(line, &s, error)) return false;
    } else {
      s.op = line.words[0] == "expect" ? NuvoStep::Op::kExpect : NuvoStep::Op::kWaitLog;
      s.text = line.words[1];
    }
    steps->push_back(std::move(s));
  }
  return true;
}

}  // namespace nuvohost
