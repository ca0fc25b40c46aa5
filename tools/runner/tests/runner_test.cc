/*
 * Drives the runner's public functions from fixed inputs and compares results, captured text and
 * the order in which steps ran. Command lines are built as real argument vectors and go through
 * parsing, selection and running, first one stage at a time and then through Prepare and RunMain.
 * Fake steps append their names to a vector owned by the test, which therefore has to outlive the
 * step table. Scenario texts and numbers are checked apart from the steps, mostly through tables
 * of cases whose error messages must match exactly.
 */
#include "runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace runner {
namespace {

// One option of each sort: the one naming DIR takes the next word as its value, while the one with
// an empty second field stands alone as a flag.
const Usage kUsage{"demo", "boots the demo image", {{"--image-dir", "DIR", "the images"}, {"--quiet", "", "less"}}};

// An argument vector for one parse, owning both the strings and the pointers to them. The pointers
// refer into words_, so a copied Argv would still point at the strings of the object it was copied
// from.
struct Argv {
  explicit Argv(std::vector<std::string> words) : words_(std::move(words)) {
    // Slot 0 is the program's name, so argc is one more than the number of words. The cast drops
    // const from a literal, which holds only while nobody writes through argv[0].
    pointers_.push_back(const_cast<char*>("demo"));
    // The loop variable must be a reference: data() of a copy would dangle after each turn. words_
    // must not grow or change afterwards for the same reason.
    for (std::string& w : words_) pointers_.push_back(w.data());
  }
  int argc() const { return int(pointers_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// Three steps in a fixed order, each recording its run in *ran. The lambdas keep the pointer, so
// the vector must live as long as the steps are run; failing is captured by value and may be a
// temporary.
std::vector<Step> Table(std::vector<std::string>* ran, const std::string& failing = "") {
  std::vector<Step> steps;
  for (const char* name : {"boot", "ping", "sleep"})
    steps.push_back({name, std::string("does ") + name, [ran, name, failing] {
                       // Recording comes before the verdict, so a step that fails still appears in
                       // ran and a test can tell where the run stopped.
                       ran->push_back(name);
                       return failing != name;
                     }});
  return steps;
}

TEST(RunnerArgs, TakesItsOwnOptionsAndSteps) {
  // Both forms of picking are mixed: a comma list and a repeated --step. The names pile up in the
  // order typed, sleep, boot, ping; putting them in table order is left to Select.
  Argv a({"--image-dir", "out", "--quiet", "--step", "sleep,boot", "--step", "ping"});
  Args args;
  std::string error;
  ASSERT_TRUE(ParseArgs(a.argc(), a.argv(), kUsage, &args, &error)) << error;
  EXPECT_EQ(args.Value("--image-dir", "images"), "out");
  EXPECT_TRUE(args.Has("--quiet"));
  EXPECT_EQ(args.steps, (std::vector<std::string>{"sleep", "boot", "ping"}));
  EXPECT_FALSE(args.help || args.list);
  EXPECT_EQ(Args().Value("--image-dir", "images"), "images");
}

TEST(RunnerArgs, RefusesWhatItDoesNotKnow) {
  const struct {
    std::vector<std::string> words;
    const char* error;
  } cases[] = {
      {{"--fly"}, "unknown argument '--fly'"},
      {{"extra"}, "unknown argument 'extra'"},
      {{"--image-dir"}, "--image-dir needs DIR"},
      {{"--step"}, "--step needs a step name"},
  };
  for (const auto& c : cases) {
    Argv a(c.words);
    Args args;
    std::string error;
    EXPECT_FALSE(ParseArgs(a.argc(), a.argv(), kUsage, &args, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(RunnerSteps, SelectsInTableOrderAndRunsUntilOneFails) {
  std::vector<std::string> ran;
  // With ping failing, the first selection leaves it out and succeeds, while the second takes the
  // whole table and stops there.
  const std::vector<Step> steps = Table(&ran, "ping");
  std::vector<const Step*> chosen;
  std::string error;
  ASSERT_TRUE(Select(steps, {"sleep", "boot"}, &chosen, &error));
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0]->name, "boot");
  EXPECT_EQ(chosen[1]->name, "sleep");
  EXPECT_TRUE(RunSteps(chosen));
  EXPECT_EQ(ran, (std::vector<std::string>{"boot", "sleep"}));

  chosen.clear(), ran.clear();
  // No names at all means every step of the table.
  ASSERT_TRUE(Select(steps, {}, &chosen, &error));
  EXPECT_FALSE(RunSteps(chosen));
  EXPECT_EQ(ran, (std::vector<std::string>{"boot", "ping"}));  // sleep never runs

  chosen.clear();
  EXPECT_FALSE(Select(steps, {"boot", "wake"}, &chosen, &error));
  EXPECT_EQ(error, "no step 'wake' (--list names them)");
  // The valid name boot came before the unknown one, yet a failed selection hands back nothing,
  // not a partial list.
  EXPECT_TRUE(chosen.empty());
}

// The images' ends after the steps: clean ones say nothing, each bad one
// is a line of its own after the runner's name, and any fails the run.
TEST(RunnerImages, EachImageThatEndedBadlyIsSaidAndFailsTheRun) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(ImagesEnded({}, "tool"));
  EXPECT_TRUE(ImagesEnded({"", ""}, "tool"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  // The empty entry between the two bad ones is passed over, and the first bad one does not end
  // the loop: both lines must appear, in order.
  EXPECT_FALSE(ImagesEnded({"image a died: killed by signal 9 (Killed)", "", "image b died: exited with status 3"},
                           "tool"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tool: image a died: killed by signal 9 (Killed)\ntool: image b died: exited with status 3\n");
}

// A step picked alone brings the steps it stands on, and theirs, in
// table order; a step picked and needed is not said to be added.
TEST(RunnerSteps, APickedStepBringsWhatItNeeds) {
  std::vector<std::string> ran;
  // The comma expression runs push_back, which returns nothing, and then yields true, so these
  // steps succeed whenever they run.
  const auto step = [&ran](const char* name, std::vector<std::string> needs) {
    return Step(name, name, [&ran, name] { return ran.push_back(name), true; }, std::move(needs));
  };
  // Needs chain here: stats needs call, and call needs load, so picking stats alone must reach
  // load through two levels.
  const std::vector<Step> steps = {step("boot", {}), step("load", {}), step("call", {"load"}),
                                   step("stats", {"call", "boot"}), step("sleep", {})};
  const struct {
    std::vector<std::string> names;
    // added leaves out whatever was asked for by name. Picking call gives chosen {load, call} and
    // added {load}; picking call and load gives the same chosen but an empty added.
    std::vector<std::string> chosen, added;
  } cases[] = {
      {{"stats"}, {"boot", "load", "call", "stats"}, {"boot", "load", "call"}},
      {{"call"}, {"load", "call"}, {"load"}},
      {{"call", "load"}, {"load", "call"}, {}},
      {{"sleep"}, {"sleep"}, {}},
      {{}, {"boot", "load", "call", "stats", "sleep"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<const Step*> chosen;
    std::vector<std::string> added, names;
    std::string error;
    ASSERT_TRUE(Select(steps, c.names, &chosen, &error, &added)) << error;
    for (const Step* s : chosen) names.push_back(s->name);
    EXPECT_EQ(names, c.chosen);
    EXPECT_EQ(added, c.added);
  }

  // Prepare says which steps it added, before any runs.
  Argv a({"--step", "call"});
  Args args;
  std::vector<const Step*> chosen;
  std::ostringstream out, err;
  // A result of -1 means nothing ended the program early and the chosen steps are to be run; 0 and
  // 2 elsewhere are exit statuses.
  EXPECT_EQ(Prepare(a.argc(), a.argv(), kUsage, steps, out, err, &args, &chosen), -1);
  EXPECT_EQ(out.str(), "(step load runs first: a step picked needs it)\n");
  EXPECT_TRUE(ran.empty());

  // A need the table lacks is a fault of the table, named.
  const std::vector<Step> broken = {step("boot", {}), step("call", {"load"})};
  std::string error;
  // chosen still holds load and call from Prepare, so it is emptied before the next selection.
  chosen.clear();
  EXPECT_FALSE(Select(broken, {"call"}, &chosen, &error));
  EXPECT_EQ(error, "step 'call' needs 'load', which the table lacks");
}

// The step that failed is named on standard error.
TEST(RunnerSteps, AFailedStepIsNamed) {
  std::vector<std::string> ran;
  const std::vector<Step> steps = Table(&ran, "ping");
  Argv a({});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RunMain(a.argc(), a.argv(), Usage{"demo", "", {}}, steps), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "demo: step ping failed\n");
}

TEST(RunnerSteps, PrepareHelpListAndBadLines) {
  std::vector<std::string> ran;
  const std::vector<Step> steps = Table(&ran);
  const struct {
    std::vector<std::string> words;
    int result;
    // These are fragments to look for, not whole outputs, so wording around them may change
    // freely. An empty out list is stricter: it demands that nothing was printed there.
    std::vector<const char*> out, err;
  } cases[] = {
      {{"--help"}, 0, {"usage: demo [--help] [--list]", "boots the demo image", "--image-dir DIR", "the images",
                       "--quiet", "steps, in the order they run:", "  boot   does boot\n  ping   does ping\n"}, {}},
      {{"--list"}, 0, {"  boot   does boot\n  ping   does ping\n  sleep  does sleep\n"}, {}},
      {{"--step", "nap"}, 2, {}, {"demo: no step 'nap'", "usage: demo"}},
      {{"--bad"}, 2, {}, {"demo: unknown argument '--bad'", "usage: demo"}},
      {{"--step", "ping"}, -1, {}, {}},
  };
  for (const auto& c : cases) {
    Argv a(c.words);
    Args args;
    std::vector<const Step*> chosen;
    std::ostringstream out, err;
    EXPECT_EQ(Prepare(a.argc(), a.argv(), kUsage, steps, out, err, &args, &chosen), c.result) << c.words[0];
    for (const char* s : c.out) EXPECT_NE(out.str().find(s), std::string::npos) << s << " in\n" << out.str();
    for (const char* s : c.err) EXPECT_NE(err.str().find(s), std::string::npos) << s << " in\n" << err.str();
    if (c.out.empty()) {
      EXPECT_EQ(out.str(), "");
    }
  }
  // One recorder serves all the cases, so this single check shows that Prepare ran no step in any
  // of them.
  EXPECT_TRUE(ran.empty());
}

TEST(RunnerSteps, RunMainGivesTheExitStatus) {
  const struct {
    std::vector<std::string> words;
    std::string failing;
    int status;
    std::vector<std::string> ran;
  } cases[] = {
      {{}, "", 0, {"boot", "ping", "sleep"}},
      {{"--step", "sleep,ping"}, "", 0, {"ping", "sleep"}},
      {{}, "ping", 1, {"boot", "ping"}},
      {{"--step", "nap"}, "", 2, {}},
      {{"--image-dir", "out"}, "", 2, {}},  // an option of no runner without options
  };
  const Usage bare{"demo", "boots the demo image", {}};
  for (const auto& c : cases) {
    // A new recorder for each case, declared before the table that points to it. The temporary
    // table lasts until RunMain has returned.
    std::vector<std::string> ran;
    Argv a(c.words);
    EXPECT_EQ(RunMain(a.argc(), a.argv(), bare, Table(&ran, c.failing)), c.status);
    EXPECT_EQ(ran, c.ran);
  }
}

// Each entry gives a word with its least and greatest number of arguments, the word itself not
// counted: send must have exactly two, expect one or two.
const std::vector<Syntax> kSyntax = {{"send", 2, 2}, {"expect", 1, 2}, {"raw", 1, 1000}, {"start", 0, 0}};

TEST(RunnerScenario, ReadsLinesWithTheirNumbers) {
  std::vector<Line> lines;
  std::string error;
  // Comments and blank lines yield no Line but still count, so send is number 3. The quoted text
  // becomes one word without its quotes, and leading spaces are dropped.
  ASSERT_TRUE(ReadScenario("# a comment\n\nsend 1 \"two words\"\n  expect 1\nraw 1 2 3\n", kSyntax, &lines, &error))
      << error;
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].number, 3);
  EXPECT_EQ(lines[0].words, (std::vector<std::string>{"send", "1", "two words"}));
  EXPECT_EQ(lines[1].number, 4);
  EXPECT_EQ(lines[2].words.size(), 4u);
}

TEST(RunnerScenario, BadFilesNameTheLineAndWhatWasWrong) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"start\nfly\n", "line 2: unknown step 'fly'"},
      {"send 1\n", "line 1: 'send' takes 2 argument(s)"},
      {"send 1 2 3\n", "line 1: 'send' takes 2 argument(s)"},
      {"start\n\n\nexpect\n", "line 4: 'expect' takes 1 or more argument(s)"},
      {"start x\n", "line 1: 'start' takes 0 argument(s)"},
      {"# fine\nsend 1 \"open\n", "line 2: unterminated quote"},
      {"raw\n", "line 1: 'raw' takes 1 or more argument(s)"},
  };
  for (const auto& c : cases) {
    std::vector<Line> lines;
    std::string error;
    EXPECT_FALSE(ReadScenario(c.text, kSyntax, &lines, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(RunnerScenario, FileErrorsNameTheFile) {
  const std::string path = ::testing::TempDir() + "runner_test-" + std::to_string(getpid()) + ".scn";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is read back.
  std::ofstream(path) << "start\nsend 1\n";
  std::vector<Line> lines;
  std::string error;
  EXPECT_FALSE(ReadScenarioFile(path, kSyntax, &lines, &error));
  EXPECT_EQ(error, path + ": line 2: 'send' takes 2 argument(s)");
  std::string text;
  EXPECT_TRUE(ReadText(path, &text));
  EXPECT_EQ(text, "start\nsend 1\n");
  std::remove(path.c_str());
  EXPECT_FALSE(ReadScenarioFile(path, kSyntax, &lines, &error));
  EXPECT_EQ(error, path + ": cannot be read");
  EXPECT_FALSE(ReadText(path, &text));
}

TEST(RunnerScenario, Numbers) {
  const struct {
    const char* word;
    // The width bounds the value: at 8 bits 0xff (255) is the last that fits and 0x100 (256) is
    // refused. The 65-bit case must fail rather than wrap.
    unsigned bits;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"42", 64, true, 42},      {"0x2a", 8, true, 42},   {"0xff", 8, true, 255}, {"0x100", 8, false, 0},
      {"", 64, false, 0},        {"-1", 64, false, 0},    {"12x", 64, false, 0},  {"0x1ffffffffffffffff", 64, false, 0},
      {"4294967295", 32, true, 0xffffffff}, {"4294967296", 32, false, 0},
  };
  for (const auto& c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(ParseNumber(c.word, &v, c.bits), c.ok) << c.word;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.word;
    }
  }
  // A line's word: the line and the word when it is not one.
  const Line line{7, {"wait", "0x10", "ten"}};
  uint64_t v = 0;
  std::string error;
  EXPECT_TRUE(WordNumber(line, 1, 8, &v, &error));
  EXPECT_EQ(v, 16u);
  // Word 1 is 16, which fitted 8 bits above but exceeds 15, the largest value of 4 bits. Index 0
  // would be the step's own word.
  EXPECT_FALSE(WordNumber(line, 1, 4, &v, &error));
  EXPECT_EQ(error, "line 7: '0x10' is not a number of 4 bits");
  EXPECT_FALSE(WordNumber(line, 2, 32, &v, &error));
  EXPECT_EQ(error, "line 7: 'ten' is not a number of 32 bits");
}

}  // namespace
}  // namespace runner
