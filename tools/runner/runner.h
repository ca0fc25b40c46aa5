// What every host runner shares: a table of named steps and the command
// line that picks them (--help, --list, --step), and the reader of
// scenario files (one host command a line, with what the image must
// answer) whose errors name the line.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace runner {

// One step of a runner: its name (for --step and --list), a line saying
// what it does, the function that does it (false when it failed), and the
// steps it stands on: the names of earlier steps whose results it uses,
// run first when it is picked alone.
struct Step {
  Step(std::string name_, std::string what_, std::function<bool()> run_, std::vector<std::string> needs_ = {})
      : name(std::move(name_)), what(std::move(what_)), run(std::move(run_)), needs(std::move(needs_)) {}
  std::string name;
  std::string what;
  std::function<bool()> run;
  std::vector<std::string> needs;
};

// An option of a runner's own, as --help shows it; `value` is the
// placeholder of its argument, empty for a flag.
struct Option {
  std::string name;
  std::string value;
  std::string what;
};

// A runner's command line: what it is, its own options and its steps.
struct Usage {
  std::string program;
  std::string synopsis;  // what the runner does, a few lines
  std::vector<Option> options;
};

// A command line taken apart.
struct Args {
  bool help = false;
  bool list = false;
  std::vector<std::string> steps;                // --step NAME[,NAME...], repeatable
  std::map<std::string, std::string> values;    // an option of the runner's own -> its value ("" for a flag)
  bool Has(const std::string& option) const { return values.count(option) != 0; }
  std::string Value(const std::string& option, const std::string& otherwise) const;
};

// Parses argv[1..]: --help, --list, --step and the usage's own options;
// false with *error for anything else or an option missing its value.
bool ParseArgs(int argc, char** argv, const Usage& usage, Args* args, std::string* error);

// --help: the synopsis, every option and the steps in order.
void PrintHelp(std::ostream& out, const Usage& usage, const std::vector<Step>& steps);
// --list: the steps' names, one a line, with what each does.
void PrintList(std::ostream& out, const std::vector<Step>& steps);

// The steps `names` picks, in table order (all of them when `names` is
// empty), with the steps they need (Step::needs, and theirs in turn);
// false with *error naming a step the table lacks. *added, when given,
// gets the steps taken only because a picked one needs them.
bool Select(const std::vector<Step>& steps, const std::vector<std::string>& names, std::vector<const Step*>* chosen,
            std::string* error, std::vector<std::string>* added = nullptr);

// Runs the steps in order, stopping at the first that fails; that one is
// named on standard error ("PROGRAM: step NAME failed", the program as
// Prepare last saw it).
bool RunSteps(const std::vector<const Step*>& chosen);

// After the steps: how each image the runner owns ended, as its host's
// close answered (HostDriver::Close: empty for a clean exit, else the
// image's end line, "image NAME died: ..."). True when every one is
// empty; otherwise each end line is said on standard error after the
// program's name (`program`, or the one Prepare last saw) and false: an
// image that died after the last answer a step waited for fails the run.
bool ImagesEnded(const std::vector<std::string>& ends, const std::string& program = "");

// What a runner's main does with its command line before it runs
// anything (standard output made line-buffered first): --help and --list
// print and give 0, a bad command line or an
// unknown step prints the usage line to `err` and gives 2; otherwise -1
// and *chosen holds the steps to run, a line on `out` naming each step
// taken first because a picked one needs it.
int Prepare(int argc, char** argv, const Usage& usage, const std::vector<Step>& steps, std::ostream& out,
            std::ostream& err, Args* args, std::vector<const Step*>* chosen);

// The whole main of a runner without options of its own: Prepare, then
// the chosen steps; 0 when every one passed, 1 when one failed.
int RunMain(int argc, char** argv, const Usage& usage, const std::vector<Step>& steps);

// ---- Scenario files ----
//
// One step a line: a command word, then its arguments; "quoted text" is
// one argument (without its quotes). Blank lines and lines starting with
// # are ignored.

// A command a scenario may use and how many arguments it takes.
struct Syntax {
  const char* command;
  size_t min_args;
  size_t max_args;
};

// A line of a scenario, taken apart.
struct Line {
  int number = 0;
  std::vector<std::string> words;
};

// Splits a line into words; false on an unterminated quote.
bool SplitWords(const std::string& line, std::vector<std::string>* words);

// "line N: what"
std::string LineError(int line, const std::string& what);

// Reads a scenario's text against its commands; false with *error
// ("line N: ...") at the first line that is not one of them or has the
// wrong number of arguments.
bool ReadScenario(const std::string& text, const std::vector<Syntax>& syntax, std::vector<Line>* lines,
                  std::string* error);

// The same from a file; the error then starts with the file's name.
bool ReadScenarioFile(const std::string& path, const std::vector<Syntax>& syntax, std::vector<Line>* lines,
                      std::string* error);

// A decimal or 0x-hex number that fits in `bits`.
bool ParseNumber(const std::string& word, uint64_t* value, unsigned bits = 64);

// Word `at` of a scenario line as such a number; false with *error
// ("line N: 'WORD' is not a number of BITS bits") when it is not one.
bool WordNumber(const Line& line, size_t at, unsigned bits, uint64_t* value, std::string* error);

// A file's whole text; false when it cannot be read.
bool ReadText(const std::string& path, std::string* text);

}  // namespace runner
