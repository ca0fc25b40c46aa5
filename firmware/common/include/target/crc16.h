// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no
// final inversion. The checksum of the sensor hub's older motion packets
// and of its baseband packets; both ends compute it with this one.
#pragma once

#include <cstdint>

inline uint16_t crc16_modbus(const uint8_t* data, uint64_t length) {
  uint16_t crc = 0xFFFF;
  for (uint64_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) != 0 ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  }
  return crc;
}
