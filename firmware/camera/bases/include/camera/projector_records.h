// The records the capture filter and the controllers exchange with an
// infrared projector's driver: a projector mode (five output groups of a
// current, an output parameter and a pulse width), the projector's
// limits and calibration, its fault report and its temperature read.
#pragma once

#include <cstddef>
#include <cstdint>

// One entry of the projector's mode table as the capture takes it: 0x40000000
// in the flags when the pulses are set, 0x80000000 (with bit 15 and one of
// bits 14-12) when the attribute is. Group k's words are 3 + 3k (current,
// mA), 4 + 3k (output parameter) and 5 + 3k (pulse width, microseconds).
struct ProjectorMode {
  uint32_t word0 = 0;
  uint32_t flags = 0;
  uint32_t entry = 0;
  struct {
    uint32_t current = 0;
    int32_t delay = 0, width = 0;
  } pulse[5];
};
static_assert(sizeof(ProjectorMode) == 72, "the capture's 18 words");

// The kinds of strobe a mode control asks for: 3 the flood, 8 the
// projector's own default (no pattern).
enum eStrobeType : uint32_t {
  eStrobeTypeFlood = 3,
  eStrobeTypeDefault = 8,
};

// The parts of a projector module: the driver, its capacitance companion
// and its temperature companion.
enum eProjectorComponent : uint32_t {
  eProjectorComponentDriver = 0,
  eProjectorComponentCapacitance = 1,
  eProjectorComponentTemperature = 2,
};

// The projector's limits and calibration (84 bytes).
struct ProjectorSpec {
  uint32_t word0 = 0;
  uint32_t maxCurrent[5] = {};  // mA, groups 0-4
  uint32_t calCurrent[5] = {};  // mA, 0 = unavailable
  uint32_t floodTimingUs = 0;
  uint32_t floodTimingLines = 0;  // written at the projector's start
  uint32_t calPulseWidth = 0;     // microseconds
  uint32_t maxFloodRun = 0;       // consecutive flood pulses
  uint32_t word15 = 0;
  uint32_t minFloodIntervalUs = 0;  // previous pulse start to the latch of a flood frame
  uint32_t rest[4] = {};
};
static_assert(sizeof(ProjectorSpec) == 84, "the projector's 21 words");

// A fault report: the four fault status bytes and the words after them,
// the capacitance companion's status, the temperature companion's status
// bytes and the two throttle values.
struct ProjectorError {
  uint8_t status[4] = {};
  uint8_t byte4 = 0;
  uint8_t pad5[3] = {};
  uint8_t byte8[3] = {};
  uint8_t pad11[5] = {};
  uint16_t capacitanceStatus = 0;
  uint8_t pad18[6] = {};
  uint8_t temperatureStatus[2] = {};
  uint8_t pad26[6] = {};
  uint16_t throttle[2] = {};
};
static_assert(sizeof(ProjectorError) == 36, "the fault report's 36 bytes");

// A temperature read (36 bytes): the request word (its low byte non-zero:
// report the stored values without reading the chip), seven values
// (degrees: standby, idle and active NTC, standby, idle and active die,
// the temperature companion; -999 not available), the over-temperature
// reasons (bit 1 the NTC, bit 2 the temperature companion), the extra
// status byte (bit 1 the NTC cold or over temperature, bit 2 the
// companion over temperature), and the caller's flag that a
// presence-sensing window may be signalled with the read (the flood
// projector reads its temperature companion only then).
struct sProjectorTemperature {
  uint32_t request = 0;
  float value[7] = {};
  uint16_t status = 0;
  uint8_t extraStatus = 0;
  uint8_t windowSignal = 0;
};
static_assert(sizeof(sProjectorTemperature) == 36, "the temperature read's 36 bytes");
static_assert(offsetof(sProjectorTemperature, value) == 4 && offsetof(sProjectorTemperature, status) == 32 &&
                  offsetof(sProjectorTemperature, windowSignal) == 35,
              "values at 4, reasons at 32, the window flag at 35");

// The time-of-flight projector's compliance record (76 bytes), the host's
// reply at byte 12 of the depth-histogram command record; its first byte
// goes in as the bank whose head room is measured (4: none).
struct sCIspTofProjectorCompliance {
  uint8_t tofMode;  // 4: not streaming in a time-of-flight mode
  uint8_t projectorState;
  uint8_t reserved0[2];
  float tofParam1, tofParam2;
  float adcCh1, adcCh1Derived;
  float headroom;
  float adcCh8, adcCh8Derived;
  float adcCh3, adcCh3Derived;
  float adcCh4, projectorTemperature;
  float adcCh0, dieTemperature;
  float sensorTemperature;
  uint8_t projectorReg40;
  uint8_t projectorReg44[3];
  uint8_t projectorReg57, projectorReg3D;
  uint8_t powerOutput0[3];
  uint8_t powerOutput2, powerOutput1;
  uint8_t reserved1;
  float projectorValue;
};
static_assert(sizeof(sCIspTofProjectorCompliance) == 76, "compliance record");
