// nuvohost: boots VelmorNuvoFW behind the host link and plays its host
// driver, printing a transcript: the controller's start-up and command log,
// the trace buffer's header read from shared memory, the host commands and
// their answers (malformed ones refused with a status), the trace points
// the back channel posts, the back channel's file self-test served from the
// host's file store, and an acknowledgement at a wrong address that the
// image drops; then the framework's media-bus test image as the camera's
// side, asking the program server over the media bus through the host's
// relay. Lines that carry the image's own pointers or times are left
// out, so the transcript is the same on every run.
//
//   nuvohost [--help] [--list] [--step NAME[,NAME...]] [--image-dir DIR] [--log]
//            [--scenario FILE]
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "nuvo_runner.h"
#include "nuvo_scenario.h"
#include "runner.h"

namespace nuvohost {
namespace {

const runner::Usage kUsage{
    "nuvohost",
    "Boots VelmorNuvoFW behind the host link and plays its host driver, a table of steps\n"
    "printing a transcript. Every step but \"peer\" runs on the started image (its start-up\n"
    "shown first, the fixture); \"peer\" boots images of its own. A step run alone runs\n"
    "after the steps whose results it uses (it says which); a result that never comes\n"
    "fails its step with a line naming it.\n"
    "--scenario runs instead of the steps; a bad file is refused with its line and what\n"
    "was wrong (exit 1).",
    {{"--image-dir", "DIR", "where the images are (default " NB_IMAGE_DIR ")"},
     {"--log", "", "the images' logs (and the peer's ring traffic) as well"},
     {"--scenario", "FILE", "plays FILE's host commands and expected answers (nuvo_scenario.h)"}}};

// A step on the started image; it fails when a result it waited for never
// came (Need), and `needs` names the steps whose results it uses.
runner::Step On(Bench& bench, const char* name, const char* what, const std::function<bool(Bench&)>& step,
                std::vector<std::string> needs = {}) {
  return {name, what,
          [&bench, step] {
            StartStep();
            return bench.Started() != nullptr && step(bench) && !Missed();
          },
          std::move(needs)};
}

template <void (*F)(NuvoSession&)>
bool Session(Bench& b) {
  F(b.session());
  return true;
}

std::vector<runner::Step> Steps(Bench& bench, const bool& log) {
  return {
      On(bench, "trace-header", "the trace buffer's header in shared memory ('TBUF')",
         [](Bench& b) {
           TraceHeader(b.trace_block(), b.trace());
           return true;
         }),
      On(bench, "commands", "host commands and their answers", Session<Commands>),
      On(bench, "malformed", "malformed commands: status 1, the image goes on", Session<Malformed>),
      On(bench, "programs", "programs: load, process, statistics size, unload", Session<Programs>),
      // The points it waits for are those the three steps before it make.
      On(bench, "trace-points", "the trace points posted on IO_T2H", Session<TracePoints>,
         {"commands", "malformed", "programs"}),
      On(bench, "file-test", "the back channel's file self-test served from the host's file store",
         [](Bench& b) { return FileTest(b.session()); }),
      // The trace point it misanswers is one the commands turned on.
      On(bench, "wrong-ack", "an acknowledgement at a wrong address is dropped", Session<WrongAck>, {"commands"}),
      On(bench, "trace-after", "the trace buffer after the commands",
         [](Bench& b) {
           TraceAfter(b.trace());
           return true;
         }),
      // The engine it watches is the one the commands' PMU base powered down.
      On(bench, "calls", "procedure calls", Session<Calls>, {"commands"}),
      On(bench, "endpoint", "media-bus endpoint 0: the program server's built-in programs", Session<Endpoint>),
      {"peer", "the camera's side over the media bus (the media-bus test image as the peer)",
       [&bench, &log] { return PeerSection(bench.dir(), log); }},
  };
}

bool Failed(const NuvoStep& st, const std::string& why) {
  printf("FAILED at line %d: %s\n", st.line, why.c_str());
  return false;
}

bool Play(NuvoSession& s, const std::vector<NuvoStep>& steps) {
  std::string answer;
  for (const NuvoStep& st : steps) {
    if (st.op == NuvoStep::Op::kCommand) {
      auto r = Command(st.id, std::max<uint32_t>(st.size, 8));
      for (auto const& [offset, value] : st.words) SetWord(r, offset, value);
      answer = Answer(s, r, st.size, st.cap);
      printf("%-44s %s\n", st.text.c_str(), answer.c_str());
    } else if (st.op == NuvoStep::Op::kExpect && answer.find(st.text) == std::string::npos) {
      return Failed(st, "the answer does not hold '" + st.text + "'");
    } else if (st.op == NuvoStep::Op::kWaitLog && !s.WaitLog(st.text)) {
      return Failed(st, "no log line holding '" + st.text + "'");
    }
  }
  return true;
}

// --scenario FILE: the file's host commands, checked, instead of the steps.
int RunScenario(Bench& bench, const std::string& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<NuvoStep> steps;
  std::string error;
  if (!in || !ParseNuvoScenario(text.str(), &steps, &error)) {
    fprintf(stderr, "nuvohost: %s: %s\n", file.c_str(), in ? error.c_str() : "cannot be read");
    return 1;
  }
  NuvoSession* s = bench.Started();
  const bool ok = s != nullptr && Play(*s, steps) && runner::ImagesEnded({bench.Close()});
  printf("nuvohost: scenario %s\n", ok ? "completed" : "FAILED");
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace nuvohost

int main(int argc, char** argv) {
  using namespace nuvohost;
  Bench bench;  // starts nothing until a step needs it
  bool log = false;
  const std::vector<runner::Step> steps = Steps(bench, log);
  runner::Args args;
  std::vector<const runner::Step*> chosen;
  const int early = runner::Prepare(argc, argv, kUsage, steps, std::cout, std::cerr, &args, &chosen);
  if (early >= 0) return early;
  bench.Use(args.Value("--image-dir", NB_IMAGE_DIR));
  log = args.Has("--log");
  if (args.Has("--scenario")) return RunScenario(bench, args.Value("--scenario", ""));
  bool ok = runner::RunSteps(chosen);
  if (log && bench.started()) printf("%s", bench.session().Log().c_str());
  ok = ok && runner::ImagesEnded({bench.Close()});
  return ok ? 0 : 1;
}
