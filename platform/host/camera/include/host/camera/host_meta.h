// The host's reading of a frame's host metadata buffer as the camera image
// lays it out: a 268-byte header (version 0x0A03, chip id, the
// start-of-frame time stamp on the ISP's time code, the frame number, the
// section count and each section's offset) and the sections; the main
// section (0) names the sensor, the configuration and the channel, the exposure section (2)
// holds the exposure in microseconds and the analog, digital and sensor
// digital gains (8.8), the white balance's section (4), when its record is
// valid, the colour temperature in kelvin and the red, green and blue gains
// (4.12).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host::camera {

struct HostMeta {
  uint16_t version = 0, chip = 0;
  uint64_t timeStamp = 0;  // ISP time code
  uint32_t frame = 0, sections = 0;
  bool main = false, exposure = false;  // the sections found inside the buffer
  uint32_t sensor = 0;
  uint16_t channel = 0;
  uint8_t config = 0;  // the sensor configuration the frame was taken in
  uint32_t exposureUs = 0;
  uint16_t analogGain = 0, digitalGain = 0, sensorDigitalGain = 0;
  bool whiteBalance = false;
  uint32_t colourTemperature = 0;
  uint16_t whiteBalanceGains[3] = {};
};

// False when the buffer is shorter than the header, the version is not the
// layout's or the section count is past the table; a section whose offset
// is 0 or whose fields lie past `size` is left out.
bool ReadHostMeta(uint8_t const* bytes, size_t size, HostMeta* out);

// "frame 3, sensor 0xbeef on channel 0, exposure 496000 us, gains 1.00 /
// 1.00 / 1.00" (the time stamp is the caller's to show).
std::string DescribeHostMeta(HostMeta const& meta);

}  // namespace host::camera
