// bexlorhost: boots Bexlor under the simulated host driver and moves real
// bytes through its channels, printing every endpoint 6 message decoded:
// the shared buffers set up, SPI0 looped back (a multi-segment transmit
// buffer and a receive buffer with guard bytes), UART0 wired back to
// itself, audio serial port 0 with a repeating receive buffer, the PDM
// microphone, query, pause, resume and stop, and the performance snapshot;
// then the diagnostics of the same image: its kdebug records, a message
// log (command 64) and a forced stop (command 34) taken while channels are
// running, each crash log decoded with Bexlor's own text, and a sleep to
// state 8 and back with a transfer after the wake. The diagnostics
// endpoints are answered beside endpoint 6 all along (host/bexlor_host.h).
//
//   bexlorhost [--help] [--list] [--step NAME[,NAME...]] [--image-dir DIR]
#include <iostream>
#include <string>
#include <vector>

#include "bexlor_runner.h"
#include "runner.h"

namespace bexlorhost {
namespace {

const runner::Usage kUsage{
    "bexlorhost",
    "Boots Bexlor under the simulated host driver and moves real bytes through its\n"
    "channels, a table of steps printing every endpoint 6 message decoded. Every step runs\n"
    "on the booted image after the set-up (the crash-log buffer, the trace, the shared\n"
    "buffers, every channel configured); a step run alone runs after the steps whose\n"
    "results it uses (it says which).",
    {{"--image-dir", "DIR", "where the images are (default " NB_IMAGE_DIR ")"}}};

// A step on the booted image; `needs` names the steps whose results it
// stands on (run first when it is picked alone).
runner::Step On(Bench& bench, const char* name, const char* what, bool (Session::*step)(),
                std::vector<std::string> needs = {}) {
  return {name, what,
          [&bench, step] {
            Session* s = bench.Booted();
            return s != nullptr && (s->*step)();
          },
          std::move(needs)};
}

std::vector<runner::Step> Steps(Bench& bench) {
  return {
      On(bench, "channels", "the control channel: ping, value; a channel that is none, the performance ping", &Session::Channels),
      On(bench, "spi", "SPI0 looped back: a multi-segment transmit buffer, a receive buffer with guards",
         &Session::Spi),
      On(bench, "uart", "UART0 wired back to itself", &Session::Uart),
      On(bench, "audio", "audio serial port 0 with a repeating receive buffer", &Session::Audio),
      On(bench, "microphone", "the PDM microphone", &Session::Microphone),
      On(bench, "control", "UART0 transmit: query, pause, resume, stop; the protocol's refusals",
         &Session::Control),
      On(bench, "perf", "the performance snapshot", &Session::Perf),
      On(bench, "trace", "the kdebug records", &Session::Trace),
      On(bench, "message-log", "a message log (command 64)", &Session::MessageLog),
      On(bench, "sleep-wake", "a sleep to state 8 and back, a transfer after the wake", &Session::SleepWake),
      // Its crash log is the image's second, after the message log's.
      On(bench, "forced-stop", "a forced stop (command 34) while channels run, its crash log decoded",
         &Session::ForcedStop, {"message-log"}),
  };
}

}  // namespace
}  // namespace bexlorhost

int main(int argc, char** argv) {
  using namespace bexlorhost;
  Bench bench;  // boots nothing until a step needs it
  const std::vector<runner::Step> steps = Steps(bench);
  runner::Args args;
  std::vector<const runner::Step*> chosen;
  const int early = runner::Prepare(argc, argv, kUsage, steps, std::cout, std::cerr, &args, &chosen);
  if (early >= 0) return early;
  bench.Use(args.Value("--image-dir", NB_IMAGE_DIR));
  const bool ok = runner::RunSteps(chosen) && runner::ImagesEnded({bench.Close()});
  if (bench.booted()) Out(ok ? "bexlorhost: every check passed" : "bexlorhost: FAILED");
  return ok ? 0 : 1;
}
