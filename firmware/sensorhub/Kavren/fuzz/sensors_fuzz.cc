// The motion and pressure drivers' decoding over whatever their chips'
// FIFOs and data ports hand them, with a calibration the host chose:
// every frame is checked or counted, every report's value stays a number
// inside its field, nothing is read or written past a read.
//
// Byte 0: the sensor (0 inertial chip, 1 magnetometer, 2 barometer),
// in bit 2 whether the data is in raw counts, in bit 3 (the barometer) the
// later chip generation's coefficients, in bit 4 the second magnetometer
// or the barometer's triggered mode; bytes 1..44: a calibration
// (key 39 of the axis sensors, version 1; the barometer's offset record);
// then reads, each {u16 length, u8 ticks to the next read / 16} and its
// bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../tests/sensor_fake_bus.h"
#include "Kavren/accel_gyro.h"
#include "Kavren/compass.h"
#include "Kavren/pressure.h"
#include "sensorhub/motion_sensors.h"
#include "sensorhub/pressure_sensor.h"

namespace {

using sensorhub::testing::FakeBus;
using sensorhub::testing::g_ticks;

uint64_t Clock() { return g_ticks / 24; }

template <class Feed>
void Reads(const uint8_t* data, size_t size, FakeBus& bus, Feed after) {
  for (size_t at = 0; at + 3 <= size;) {
    const size_t n = size_t(data[at] | (data[at + 1] << 8)) % (KAVREN_SENSOR_READ_MAX + 1);
    g_ticks += uint64_t(data[at + 2]) * 16 * 24;
    at += 3;
    const size_t take = size - at < n ? size - at : n;
    bus.Inject(std::vector<uint8_t>(data + at, data + at + take), g_ticks);
    at += take;
    after();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 45) return 0;
  g_ticks = 24'000'000;
  MovraSensor::setClock(&Clock);
  const uint8_t flags = data[0];
  const uint8_t which = flags % 3;
  const uint32_t raw = (data[0] & 4) != 0 ? 1 : 0;
  const bool coefficients = (data[0] & 8) != 0;
  uint8_t calibration[44];
  std::memcpy(calibration, data + 1, 44);
  calibration[0] = 1, calibration[1] = calibration[2] = calibration[3] = 0;  // version 1
  std::memset(calibration + 4, 0, 4);                                       // no range change
  const uint32_t interval = 10000;
  data += 45;
  size -= 45;
  if (which == 0) {
    sensorhub::Bmi262Model chip{[] { return g_ticks; }};
    FakeBus bus(&chip);
    Accel accel;
    Gyro gyro;
    VelmorAccelGyroCombo combo(&bus, &accel, &gyro);
    uint16_t priority;
    if (combo.probe(nullptr, &priority) != KAVREN_OK || combo.start(nullptr) != KAVREN_OK) __builtin_trap();
    accel.setProperty(13, &raw, 4, nullptr);
    gyro.setProperty(13, &raw, 4, nullptr);
    accel.setProperty(39, calibration, sizeof calibration, nullptr);
    gyro.setProperty(39, calibration, sizeof calibration, nullptr);
    accel.setProperty(0, &interval, 4, nullptr);
    gyro.setProperty(0, &interval, 4, nullptr);
    uint64_t frames = 0;
    Reads(data, size, bus, [&] {
      if (combo.invalidFrames() + combo.rateMismatches() > (frames += KAVREN_SENSOR_READ_MAX / 20)) __builtin_trap();
    });
  } else if (which == 1 && (flags & 0x10) != 0) {
    sensorhub::Hscdtd601aModel chip{[] { return g_ticks; }};
    FakeBus bus(&chip);
    HSCDTD601A compass(&bus);
    uint16_t priority;
    if (compass.probe(nullptr, &priority) != KAVREN_OK || compass.start(nullptr) != KAVREN_OK) __builtin_trap();
    compass.setProperty(13, &raw, 4, nullptr);
    compass.setProperty(39, calibration, sizeof calibration, nullptr);
    compass.setProperty(29, calibration, 40, nullptr);
    const uint32_t charger[2] = {1, uint32_t(calibration[8]) * 24};  // a charging current of the host's
    compass.setProperty(213, charger, sizeof charger, nullptr);
    compass.setProperty(0, &interval, 4, nullptr);
    Reads(data, size, bus, [] {});
  } else if (which == 1) {
    sensorhub::Hscdtd602aModel chip{[] { return g_ticks; }};
    FakeBus bus(&chip);
    HSCDTD602A compass(&bus);
    uint16_t priority;
    if (compass.probe(nullptr, &priority) != KAVREN_OK || compass.start(nullptr) != KAVREN_OK) __builtin_trap();
    compass.setProperty(13, &raw, 4, nullptr);
    compass.setProperty(39, calibration, sizeof calibration, nullptr);
    compass.setProperty(29, calibration, 40, nullptr);  // a full matrix of the host's
    compass.setProperty(0, &interval, 4, nullptr);
    Reads(data, size, bus, [&] {
      const auto& c = compass.counters();
      if (c.spikes > c.jump) __builtin_trap();
    });
  } else {
    sensorhub::Bmp284Model chip{[] { return g_ticks; }};
    FakeBus bus(&chip);
    // Bit 3: the later generation, its coefficients (format 1) from the
    // calibration bytes 12..32.
    BMP284 pressure(&bus, coefficients, (flags & 0x10) != 0 ? 1 : 0);
    if (coefficients) {
      chip.registers()[0xA3] = 0x41;
      std::memcpy(&chip.registers()[0x8C], calibration + 12, 21);
    }
    uint16_t priority;
    if (pressure.probe(nullptr, &priority) != KAVREN_OK || pressure.start(nullptr) != KAVREN_OK) __builtin_trap();
    uint8_t record[80] = {8};
    std::memcpy(record + 12, calibration + 8, 4);
    pressure.setProperty(11, record, sizeof record, nullptr);
    const uint32_t mode = raw != 0 ? 1u : 0u;
    pressure.setProperty(10, &mode, 4, nullptr);
    pressure.setProperty(0, &interval, 4, nullptr);
    // The state machine's timer, when it is armed.
    Reads(data, size, bus, [&] {
      if (pressure.state() == 2) pressure.stateStep();
    });
  }
  MovraSensor::setClock(nullptr);
  return 0;
}
