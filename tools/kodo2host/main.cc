// kodo2host: boots the kodo2 image under the simulated host and runs the
// encoder host protocol end to end, a table of steps
// (scripts/demo.d/29-kodo2.sh), or with --stream codes an H.264 stream that
// ffmpeg decodes (29-kodo2-stream.sh), or with --hevc-stream an HEVC stream
// both decoders decode (29-kodo2-hevc.sh).
//
//   kodo2host [--help] [--list] [--step NAME[,NAME...]] [--image-dir DIR]
//             [--stream | --hevc-stream]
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
    "use the client \"client\" configures). --stream and --hevc-stream run instead of\n"
    "the steps.",
    {{"--image-dir", "DIR", "where the images are (default " NB_IMAGE_DIR ")"},
     {"--stream", "", "codes an H.264 stream that ffmpeg decodes and compares with its source"},
     {"--hevc-stream", "", "codes an HEVC stream both decoders decode and compare with its source"}}};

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
  bool ok = args.Has("--hevc-stream") ? kodo2host::RunHevcStream(image, &transcript)
            : args.Has("--stream")    ? kodo2host::RunStream(image, &transcript)
                                      : runner::RunSteps(chosen);
  std::fputs(transcript.c_str(), stdout);
  return ok ? 0 : 1;
}
