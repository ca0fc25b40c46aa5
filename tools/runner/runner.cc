#include "runner.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace runner {
namespace {

const Option* FindOption(const Usage& usage, const std::string& name) {
  for (const Option& o : usage.options)
    if (o.name == name) return &o;
  return nullptr;
}

void SplitNames(const std::string& list, std::vector<std::string>* names) {
  std::stringstream in(list);
  std::string name;
  while (std::getline(in, name, ','))
    if (!name.empty()) names->push_back(name);
}

void PrintUsageLine(std::ostream& out, const Usage& usage) {
  out << "usage: " << usage.program << " [--help] [--list] [--step NAME[,NAME...]]";
  for (const Option& o : usage.options) out << " [" << o.name << (o.value.empty() ? "" : " " + o.value) << "]";
  out << "\n";
}

}  // namespace

std::string Args::Value(const std::string& option, const std::string& otherwise) const {
  auto it = values.find(option);
  return it == values.end() ? otherwise : it->second;
}

bool ParseArgs(int argc, char** argv, const Usage& usage, Args* args, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      args->help = true;
    } else if (arg == "--list") {
      args->list = true;
    } else if (arg == "--step") {
      if (i + 1 == argc) return *error = "--step needs a step name", false;
      SplitNames(argv[++i], &args->steps);
    } else if (const Option* o = FindOption(usage, arg)) {
      if (o->value.empty()) {
        args->values[arg] = "";
      } else {
        if (i + 1 == argc) return *error = arg + " needs " + o->value, false;
        args->values[arg] = argv[++i];
      }
    } else {
      return *error = "unknown argument '" + arg + "'", false;
    }
  }
  return true;
}

void PrintHelp(std::ostream& out, const Usage& usage, const std::vector<Step>& steps) {
  PrintUsageLine(out, usage);
  out << "\n" << usage.synopsis << "\n\noptions:\n";
  out << "  --help                  this text\n";
  out << "  --list                  the steps' names\n";
  out << "  --step NAME[,NAME...]   runs only these steps (after the set-up they need); repeatable\n";
  for (const Option& o : usage.options) {
    std::string left = o.name + (o.value.empty() ? "" : " " + o.value);
    if (left.size() < 22) left.resize(22, ' ');
    out << "  " << left << "  " << o.what << "\n";
  }
  out << "\nsteps, in the order they run:\n";
  PrintList(out, steps);
}

void PrintList(std::ostream& out, const std::vector<Step>& steps) {
  size_t width = 0;
  for (const Step& s : steps) width = std::max(width, s.name.size());
  for (const Step& s : steps) out << "  " << s.name << std::string(width - s.name.size() + 2, ' ') << s.what << "\n";
}

bool Select(const std::vector<Step>& steps, const std::vector<std::string>& names, std::vector<const Step*>* chosen,
            std::string* error, std::vector<std::string>* added) {
  const auto find = [&steps](const std::string& name) -> const Step* {
    for (const Step& s : steps)
      if (s.name == name) return &s;
    return nullptr;
  };
  for (const std::string& name : names)
    if (find(name) == nullptr) return *error = "no step '" + name + "' (--list names them)", false;
  std::vector<bool> wanted(steps.size(), names.empty());
  std::vector<bool> picked(steps.size(), false);
  for (const std::string& name : names) picked[size_t(find(name) - steps.data())] = true;
  // The needs, transitively: each step taken is looked at once.
  std::vector<const Step*> open;
  for (size_t i = 0; i < steps.size(); ++i)
    if (picked[i]) open.push_back(&steps[i]);
  while (!open.empty()) {
    const Step* s = open.back();
    open.pop_back();
    const size_t at = size_t(s - steps.data());
    if (wanted[at]) continue;
    wanted[at] = true;
    for (const std::string& need : s->needs) {
      const Step* n = find(need);
      if (n == nullptr) return *error = "step '" + s->name + "' needs '" + need + "', which the table lacks", false;
      open.push_back(n);
    }
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!wanted[i]) continue;
    chosen->push_back(&steps[i]);
    if (added != nullptr && !names.empty() && !picked[i]) added->push_back(steps[i].name);
  }
  return true;
}

namespace {
std::string g_program;  // the runner's name, for the line naming a failed step
}  // namespace

bool ImagesEnded(const std::vector<std::string>& ends, const std::string& program) {
  const std::string& name = program.empty() ? g_program : program;
  bool clean = true;
  for (const std::string& end : ends) {
    if (end.empty()) continue;
    if (clean) {
      std::cout.flush();
      std::fflush(stdout);
    }
    std::cerr << (name.empty() ? "" : name + ": ") << end << "\n";
    clean = false;
  }
  return clean;
}

bool RunSteps(const std::vector<const Step*>& chosen) {
  for (const Step* s : chosen) {
    if (!s->run()) {
      std::cout.flush();
      std::fflush(stdout);
      std::cerr << (g_program.empty() ? "" : g_program + ": ") << "step " << s->name << " failed\n";
      return false;
    }
  }
  return true;
}

int Prepare(int argc, char** argv, const Usage& usage, const std::vector<Step>& steps, std::ostream& out,
            std::ostream& err, Args* args, std::vector<const Step*>* chosen) {
  std::string error;
  std::vector<std::string> added;
  g_program = usage.program;
  // Each line as it is printed, into a pipe or a file too: a step's
  // progress shows while it waits, and what a runner printed before it
  // stopped is never lost in a buffer.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!ParseArgs(argc, argv, usage, args, &error) || !Select(steps, args->steps, chosen, &error, &added)) {
    err << usage.program << ": " << error << "\n";
    PrintUsageLine(err, usage);
    return 2;
  }
  if (args->help) {
    PrintHelp(out, usage, steps);
    return 0;
  }
  if (args->list) {
    PrintList(out, steps);
    return 0;
  }
  for (const std::string& name : added) out << "(step " << name << " runs first: a step picked needs it)\n";
  out.flush();
  return -1;
}

int RunMain(int argc, char** argv, const Usage& usage, const std::vector<Step>& steps) {
  Args args;
  std::vector<const Step*> chosen;
  const int early = Prepare(argc, argv, usage, steps, std::cout, std::cerr, &args, &chosen);
  if (early >= 0) return early;
  return RunSteps(chosen) ? 0 : 1;
}

bool SplitWords(const std::string& line, std::vector<std::string>* words) {
  size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
    } else if (line[at] == '"') {
      size_t end = line.find('"', at + 1);
      if (end == std::string::npos) return false;
      words->push_back(line.substr(at + 1, end - at - 1));
      at = end + 1;
    } else {
      size_t end = line.find_first_of(" \t", at);
      if (end == std::string::npos) end = line.size();
      words->push_back(line.substr(at, end - at));
      at = end;
    }
  }
  return true;
}

std::string LineError(int line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

bool ReadScenario(const std::string& text, const std::vector<Syntax>& syntax, std::vector<Line>* lines,
                  std::string* error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    Line l{number, {}};
    if (!SplitWords(line, &l.words)) return *error = LineError(number, "unterminated quote"), false;
    if (l.words.empty() || l.words[0][0] == '#') continue;
    const Syntax* s = nullptr;
    for (const Syntax& candidate : syntax)
      if (l.words[0] == candidate.command) s = &candidate;
    if (s == nullptr) return *error = LineError(number, "unknown step '" + l.words[0] + "'"), false;
    const size_t args = l.words.size() - 1;
    if (args < s->min_args || args > s->max_args) {
      *error = LineError(number, "'" + l.words[0] + "' takes " + std::to_string(s->min_args) +
                                     (s->max_args != s->min_args ? " or more" : "") + " argument(s)");
      return false;
    }
    lines->push_back(std::move(l));
  }
  return true;
}

bool ReadScenarioFile(const std::string& path, const std::vector<Syntax>& syntax, std::vector<Line>* lines,
                      std::string* error) {
  std::ifstream in(path);
  if (!in) return *error = path + ": cannot be read", false;
  std::ostringstream text;
  text << in.rdbuf();
  if (!ReadScenario(text.str(), syntax, lines, error)) return *error = path + ": " + *error, false;
  return true;
}

bool ParseNumber(const std::string& word, uint64_t* value, unsigned bits) {
  if (word.empty() || word[0] == '-' || word[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(word.c_str(), &end, 0);
  if (*end != '\0' || errno != 0 || (bits < 64 && v >> bits != 0)) return false;
  *value = v;
  return true;
}

bool WordNumber(const Line& line, size_t at, unsigned bits, uint64_t* value, std::string* error) {
  if (ParseNumber(line.words[at], value, bits)) return true;
  *error = LineError(line.number, "'" + line.words[at] + "' is not a number of " + std::to_string(bits) + " bits");
  return false;
}

bool ReadText(const std::string& path, std::string* text) {
  std::ifstream in(path);
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return bool(in);
}

}  // namespace runner
