// gfxhost: boots gfx, the GPU control image, under the simulated host
// driver and plays the host's side: the init data and the banner, map
// requests (a channel refused while its page is unmapped, run once it is
// mapped again), control commands 12, 13 and 20, a compute job published into a
// hardware-queue slot (trace 0x403) and completed (its stamp written, an
// event record of type 1, the channel's consumed index), a hard barrier
// across channels that parks its row until the producer's channel comes
// and holds the consumer until the producer ends, a soft barrier retried
// until its stamp word reaches the target, a pixel item that halts its
// channel for the host (type 8), vertex work that runs out of its
// parameter buffer's memory (a memory request, type 7, answered with
// control command 11: a chunk added, the lane resumed), the trace ring left unread until records
// drop and the drop report, and host input the firmware refuses; the last
// message is of an unknown type, which stops the image. Every job runs
// its command stream on the GPU model: the start command, a wait for the
// data master's event (the GPU's interrupt resumes it), the finish naming
// the stream's stamp, the end; vertex work feeds pixel work on another
// channel through a hard barrier, and a stream with a register outside
// the GPU's window is refused. A second boot with the progress check
// every 1 ms runs a vertex job that hangs (its signatures frozen: the
// hang check marks it stalled, event record 4, the handshake, the
// scheduler initialised again, the next job runs) and one that page
// faults (attributed to the vertex data master, recovered the same way).
// A third boot with power management powers the idle GPU down after each
// job (the keep-awake timer then holds the coprocessor up for 40 ms), a
// host veto keeps it on while the performance controller runs the host's
// requests 250 (a dither between states 2 and 3), 300 (state 3) and 60 (a
// duty cycle), sampled regions write counter records into a sample ring
// of 8 words in modes 2 (overwritten), 3 (no record across the end) and 4
// (the host's read offset kept), and the coprocessor sleeps (state 8)
// with the GPU off and wakes to run the next job, then sleeps while the
// GPU is on (the sleep waits for the idle power-down) and wakes.
//
// With --scenario it plays a scenario file of host commands and expected
// answers on the first boot instead (gfx_scenario.h).
//
//   gfxhost [--help] [--list] [--step NAME[,NAME...]] [--image-dir DIR]
//           [--scenario FILE]
#include <iostream>

#include "runner.h"
#include "session.h"

namespace gfxhost {
namespace {

const runner::Usage kUsage{
    "gfxhost",
    "Boots gfx, the GPU control image, under the simulated host driver and runs the host's\n"
    "side of its queues, channels and rings, a table of steps printing a decoded transcript.\n"
    "Each step runs on the boot it needs (booted at its first step, its banner taken):\n"
    "the first boot plain, the second with the progress check and hang detection, the third\n"
    "with power management. A step fails when its image dies under it.\n"
    "--scenario runs instead of the steps, on the first boot; a bad file is refused with\n"
    "its line and what was wrong (exit 1).",
    {{"--image-dir", "DIR", "where the images are (default " NB_IMAGE_DIR ")"},
     {"--scenario", "FILE", "plays FILE's host commands and expected answers (gfx_scenario.h)"}}};

// A step on one of the boots. It fails when the image died under it: what
// it printed after the death is not what the image did.
runner::Step On(Bench& bench, const char* name, Boot boot, void (Session::*step)(), const char* what) {
  return {name, what, [&bench, boot, step] {
            Session* s = bench.Booted(boot);
            if (s == nullptr) return false;
            (s->*step)();
            const std::string end = s->EndLine();
            if (end.empty()) return true;
            Out("gfxhost: " + end);
            return false;
          }};
}

std::vector<runner::Step> Steps(Bench& bench) {
  return {
      On(bench, "map-queue", Boot::kPlain, &Session::MapQueue,
         "a channel refused while its page is unmapped, run once it is mapped again"),
      On(bench, "control-commands", Boot::kPlain, &Session::ControlCommands,
         "control commands 12, 13 and 20"),
      On(bench, "compute-job", Boot::kPlain, &Session::ComputeJob,
         "a compute job published into a slot, completed with its stamp and event record"),
      On(bench, "vertex-to-pixel", Boot::kPlain, &Session::VertexToPixel,
         "vertex work feeding pixel work through a hard barrier"),
      On(bench, "barriers", Boot::kPlain, &Session::Barriers,
         "a hard barrier across channels and a soft barrier retried until satisfied"),
      On(bench, "halted-channel", Boot::kPlain, &Session::HaltedChannel,
         "a pixel channel halted for the host (type 8)"),
      On(bench, "out-of-memory", Boot::kPlain, &Session::OutOfMemory,
         "vertex work out of parameter-buffer memory (type 7, command 11, resumed)"),
      On(bench, "attached-buffer", Boot::kPlain, &Session::AttachedBuffer,
         "a vertex channel that resets and grows its parameter buffer (types 6, 5)"),
      On(bench, "trace-drops", Boot::kPlain, &Session::TraceDrops,
         "the trace ring left unread until records drop, the drop report"),
      On(bench, "bad-stream", Boot::kPlain, &Session::BadStream,
         "a command stream with a register outside the GPU's window refused"),
      On(bench, "refusals", Boot::kPlain, &Session::Refusals,
         "refused host input, then an unknown message that stops the image"),
      On(bench, "hang", Boot::kProgress, &Session::Hang,
         "second boot: a hung vertex job recovered (type 4, the handshake), the next job run"),
      On(bench, "page-fault", Boot::kProgress, &Session::PageFault,
         "second boot: a page fault recovered the same way"),
      On(bench, "power-cycle", Boot::kManaged, &Session::PowerCycle,
         "third boot: idle power-down, the keep-awake timer"),
      On(bench, "performance", Boot::kManaged, &Session::Performance,
         "third boot: the host's veto, performance control (a dither, one state, a duty cycle)"),
      On(bench, "sampling", Boot::kManaged, &Session::Sampling,
         "third boot: counter samples in ring modes 2, 3 and 4"),
      On(bench, "os-sleep", Boot::kManaged, &Session::OsSleep,
         "third boot: an OS deep sleep and wake with the GPU off"),
      On(bench, "os-sleep-while-on", Boot::kManaged, &Session::OsSleepWhileOn,
         "third boot: a sleep with the GPU on (it waits for the power-off)"),
  };
}

// --scenario FILE: the file's host commands, checked, instead of the steps.
int RunScenario(Bench& bench, const std::string& image_dir, const std::string& file) {
  std::string text, error;
  std::vector<GfxStep> steps;
  if (!runner::ReadText(file, &text) || !ParseGfxScenario(text, &steps, &error)) {
    std::cerr << "gfxhost: " << file << ": " << (error.empty() ? "cannot be read" : error) << "\n";
    return 1;
  }
  std::vector<std::string> heard;
  bench.Use(image_dir, [&heard](const std::string& line) {
    Out(line);
    heard.push_back(line);
  });
  Session* s = bench.Booted(Boot::kPlain);
  const bool ok = s != nullptr && s->Play(steps, heard) && runner::ImagesEnded(bench.Close());
  Out(std::string("gfxhost: scenario ") + (ok ? "completed" : "FAILED"));
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace gfxhost

int main(int argc, char** argv) {
  using namespace gfxhost;
  Bench bench;  // boots nothing until a step needs it
  const std::vector<runner::Step> steps = Steps(bench);
  runner::Args args;
  std::vector<const runner::Step*> chosen;
  const int early = runner::Prepare(argc, argv, kUsage, steps, std::cout, std::cerr, &args, &chosen);
  if (early >= 0) return early;
  const std::string image_dir = args.Value("--image-dir", NB_IMAGE_DIR);
  if (args.Has("--scenario")) return RunScenario(bench, image_dir, args.Value("--scenario", ""));
  bench.Use(image_dir);
  return runner::RunSteps(chosen) && runner::ImagesEnded(bench.Close()) ? 0 : 1;
}
