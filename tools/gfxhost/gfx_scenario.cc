#include "gfx_scenario.h"

#include <set>

#include "runner.h"

namespace gfxhost {
namespace {

using Op = GfxStep::Op;

// Each command: its op, how many names lead its arguments (which are
// channels, which words), the range and widths of the numbers after them.
const struct Form {
  runner::Syntax syntax;
  Op op;
  const char* names;  // per leading name: 'c' a channel made, 'w' a word made, 'C' / 'W' one it makes
  unsigned bits[4];
} kForms[] = {
    {{"channel", 3, 3}, Op::kChannel, "C", {32, 32}},
    {{"word", 1, 2}, Op::kWord, "W", {32}},
    {{"job", 5, 5}, Op::kJob, "c", {2, 32, 32}},
    {{"control", 1, 4}, Op::kControl, "", {32, 32, 64, 32}},
    {{"kick", 1, 1}, Op::kKick, "", {2}},
    {{"settle", 0, 1}, Op::kSettle, "", {64}},
    {{"expect-word", 2, 2}, Op::kExpectWord, "w", {32}},
    {{"expect", 1, 1}, Op::kExpect, "", {}},
};

std::vector<runner::Syntax> Syntax() {
  std::vector<runner::Syntax> syntax;
  for (const Form& f : kForms) syntax.push_back(f.syntax);
  return syntax;
}

// The names made so far.
struct Names {
  std::set<std::string> channels, words;
};

bool Name(const runner::Line& line, char kind, const std::string& name, Names* names, std::string* error) {
  const bool channel = kind == 'c' || kind == 'C';
  std::set<std::string>& made = channel ? names->channels : names->words;
  const std::string what = channel ? "channel" : "word";
  if (kind == 'C' || kind == 'W') {
    if (made.insert(name).second) return true;
    *error = runner::LineError(line.number, "a " + what + " '" + name + "' is made twice");
    return false;
  }
  if (made.count(name) != 0) return true;
  *error = runner::LineError(line.number, "no " + what + " '" + name + "' made before");
  return false;
}

bool Step(const runner::Line& line, const Form& form, Names* names, GfxStep* s, std::string* error) {
  s->op = form.op;
  size_t at = 1;
  for (const char* k = form.names; *k != '\0'; ++k, ++at) {
    if (!Name(line, *k, line.words[at], names, error)) return false;
    (*k == 'c' || *k == 'C' ? s->channel : s->word) = line.words[at];
  }
  if (form.op == Op::kJob) {  // the job's stamp word follows its numbers
    if (!Name(line, 'w', line.words[5], names, error)) return false;
    s->word = line.words[5];
  }
  if (form.op == Op::kExpect) return s->text = line.words[1], true;
  const size_t end = form.op == Op::kJob ? 5 : line.words.size();
  for (unsigned i = 0; at < end; ++at, ++i) {
    uint64_t v;
    if (!runner::WordNumber(line, at, form.bits[i], &v, error)) return false;
    s->values.push_back(v);
  }
  return true;
}

}  // namespace

bool ParseGfxScenario(const std::string& text, std::vector<GfxStep>* steps, std::string* error) {
  std::vector<runner::Line> lines;
  if (!runner::ReadScenario(text, Syntax(), &lines, error)) return false;
  Names names;
  for (const runner::Line& line : lines) {
    GfxStep s;
    s.line = line.number;
    for (const Form& f : kForms)
      if (line.words[0] == f.syntax.command && !Step(line, f, &names, &s, error)) return false;
    steps->push_back(std::move(s));
  }
  return true;
}

}  // namespace gfxhost
