// kodo2host: boots the kodo2 image under the simulated host and runs the
// encoder host protocol end to end, a table of steps
// (scripts/demo.d/29-kodo2.sh), or with --stream codes an H.264 stream that
// ffmpeg decodes (29-kodo2-stream.sh), or with --hevc-stream an HEVC stream
// both decoders decode (29-kodo2-hevc.sh), or with --scenario plays a
// scenario file of host records and expected completions
// (kodo2_scenario.h).
//
//   kodo2host [--help] [--list] [--step NAME[,NAME...]] [--image-dir DIR]
//             [--stream | --hevc-stream | --scenario FILE]
#include <cstdio>
#include <iostream>
#include <string>

#include "runner.h"
#include "scenario.h"

namespace {

const runner::Usage kUsage{
    "kodo2host",
    "Boots the kodo2 image under the simulated host and runs the encoder host protocol\n"
    "end to end, a table of steps printing what the host sends and what comes back.\n"
    "Every step runs on the booted image (the start-up handshake first); a step run\n"
    "alone may find the image in another state than after the steps before it (most\n"
    "use the client \"client\" configures). --stream, --hevc-stream and --scenario run\n"
    "instead of the steps; a bad scenario file is refused with its line and what was\n"
    "wrong (exit 1).",
    {{"--image-dir", "DIR", "where the images are (default " NB_IMAGE_DIR ")"},
     {"--stream", "", "codes an H.264 stream that ffmpeg decodes and compares with its source"},
     {"--hevc-stream", "", "codes an HEVC stream both decoders decode and compare with its source"},
     {"--scenario", "FILE", "plays FILE's host records and expected completions (kodo2_scenario.h)"}}};

// --scenario FILE: the file's records, checked, instead of the steps.
int RunScenario(kodo2host::Protocol& protocol, const std::string& file, std::string* transcript) {
  std::string text, error;
  std::vector<kodo2host::KodoStep> steps;
  if (!runner::ReadText(file, &text) || !kodo2host::ParseKodoScenario(text, &steps, &error)) {
    std::fprintf(stderr, "kodo2host: %s: %s\n", file.c_str(), error.empty() ? "cannot be read" : error.c_str());
    return 1;
  }
  const bool ok = protocol.Play(steps) && runner::ImagesEnded({protocol.Close()});
  kodo2host::AppendLine(*transcript, "kodo2host: scenario %s", ok ? "completed" : "FAILED");
  std::fputs(transcript->c_str(), stdout);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string transcript;
  kodo2host::Protocol protocol(&transcript);
  runner::Args args;
  std::vector<const runner::Step*> chosen;
  const int early = runner::Prepare(argc, argv, kUsage, protocol.steps(), std::cout, std::cerr, &args, &chosen);
  if (early >= 0) return early;
  const std::string image = args.Value("--image-dir", NB_IMAGE_DIR) + "/kodo2";
  protocol.Use(image);
  if (args.Has("--scenario")) return RunScenario(protocol, args.Value("--scenario", ""), &transcript);
  // The steps' transcript goes out after each step, so that what ran shows
  // as it runs (and stays when a later step fails).
  std::vector<runner::Step> live;
  for (const runner::Step* s : chosen)
    live.emplace_back(s->name, s->what, [s, &transcript] {
      const bool passed = s->run();
      std::fputs(transcript.c_str(), stdout);
      std::fflush(stdout);
      transcript.clear();
      return passed;
    });
  std::vector<const runner::Step*> each;
  for (const runner::Step& s : live) each.push_back(&s);
  bool ok = args.Has("--hevc-stream") ? kodo2host::RunHevcStream(image, &transcript)
            : args.Has("--stream")    ? kodo2host::RunStream(image, &transcript)
                                      : runner::RunSteps(each) && runner::ImagesEnded({protocol.Close()});
  std::fputs(transcript.c_str(), stdout);
  return ok ? 0 : 1;
}
