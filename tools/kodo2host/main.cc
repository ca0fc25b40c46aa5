// kodo2host: boots the kodo2 image under the simulated host and runs the
// encoder host protocol end to end (scripts/demo.d/29-kodo2.sh).
#include <cstdio>
#include <string>

#include "scenario.h"

int main(int argc, char** argv) {
  std::string image = NB_IMAGE_DIR "/kodo2";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--image-dir") image = std::string(argv[i + 1]) + "/kodo2";
  std::string transcript;
  bool ok = kodo2host::Run(image, &transcript);
  std::fputs(transcript.c_str(), stdout);
  return ok ? 0 : 1;
}
