// VelmorKavrenFirmware: the sensor-hub image process (sensorhub_image.h).
#include "host/image_main.h"
#include "sensorhub_image.h"

int main(int argc, char** argv) {
  sensorhub::SensorHubImage image;
  return host::RunImage(image, argc, argv);
}
