// VelmorKavrenFirmware: the sensor-hub image process (sensorhub_image.h).
// --motion=FILE gives its motion chips a trajectory to play
// (sensorhub::MotionTrajectory's format), started by the host.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/image_main.h"
#include "sensorhub_image.h"

int main(int argc, char** argv) {
  sensorhub::SensorHubImage image;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--motion=", 9) != 0) continue;
    std::ifstream in(argv[i] + 9);
    std::stringstream text;
    text << in.rdbuf();
    auto trajectory = std::make_shared<sensorhub::MotionTrajectory>();
    std::string error;
    if (!in || !trajectory->Parse(text.str(), &error)) {
      fprintf(stderr, "%s: %s\n", argv[i] + 9, in ? error.c_str() : "cannot be read");
      return 2;
    }
    image.SetTrajectory(std::move(trajectory));
  }
  return host::RunImage(image, argc, argv);
}
