// kodo2host: boots the kodo2 image under the simulated host and runs the
// encoder host protocol end to end (scripts/demo.d/29-kodo2.sh), or with
// --stream codes an H.264 stream that ffmpeg decodes (29-kodo2-stream.sh),
// or with --hevc-stream an HEVC stream both decoders decode (29-kodo2-hevc.sh).
#include <cstdio>
#include <string>

#include "scenario.h"

int main(int argc, char** argv) {
  std::string image = NB_IMAGE_DIR "/kodo2";
  bool stream = false, hevc = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--image-dir" && i + 1 < argc) image = std::string(argv[i + 1]) + "/kodo2";
    if (std::string(argv[i]) == "--stream") stream = true;
    if (std::string(argv[i]) == "--hevc-stream") hevc = true;
  }
  std::string transcript;
  bool ok = hevc     ? kodo2host::RunHevcStream(image, &transcript)
            : stream ? kodo2host::RunStream(image, &transcript)
                     : kodo2host::Run(image, &transcript);
  std::fputs(transcript.c_str(), stdout);
  return ok ? 0 : 1;
}
