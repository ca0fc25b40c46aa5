// The boards' channel tables and device maps: which sensor sits on which
// bus, sensor interface, MIPI receiver and serial link, which channels
// form a multi-camera group, the I2C timing, the sensor reset and clock
// registers and the strobe voltage levels of each board. The tables are
// data (board_tables.txt), turned into code at build time; the board
// configuration object copies the board's set to the heap at start-up.
#pragma once

#include <cstddef>
#include <cstdint>

// One row of a channel's sensor factory array as the board names it: the
// sensor driver's model and the tuning it is created with (empty: the base
// tuning). The capture turns the names into the drivers' probes.
struct sBoardSensorRow {
  char const* sensor;
  char const* tuning;
};

// The wiring of one virtual channel (the record's bytes 8-183).
struct sConnectivity {
  int32_t i2cSensor, i2cFocus, i2cStrobeA, i2cStrobeB;
  int32_t SIF, MIPI;
  int32_t lpdpPhy, lpdpPort;
  int32_t sideBandIn, sideBandA, sideBandB;
  int32_t lane[8];
  int32_t laneOrder[4];
  int32_t dataLanePolarity, clockLanePolarity;
  int32_t AUX;
  sBoardSensorRow const* sensorArray;
  int32_t lpdpOutputLevel, reserved0;
  uint64_t linkRate;
  int32_t eqMode, eqCoef0, eqCoef1, dfeVmMode;
  char name[32];
  uint32_t powerChannel, reserved1;
};

// A virtual channel's 192-byte record.
struct sVirtualChannelConnectivity {
  int32_t index;
  int32_t multiChannel;  // its group, -1 none
  sConnectivity connectivity;
};
static_assert(sizeof(sVirtualChannelConnectivity) == 192, "the record is 192 bytes");
static_assert(offsetof(sVirtualChannelConnectivity, connectivity.lane) == 52, "lanes at 52");
static_assert(offsetof(sVirtualChannelConnectivity, connectivity.sensorArray) == 112, "array at 112");
static_assert(offsetof(sVirtualChannelConnectivity, connectivity.name) == 152, "name at 152");
static_assert(offsetof(sVirtualChannelConnectivity, connectivity.powerChannel) == 184, "power at 184");

// A multi-camera group (32 bytes).
struct sMultiChannelGroup {
  int32_t master, master3A;  // -1 none
  uint64_t count;
  int32_t members[3];
  int32_t reserved;
};
static_assert(sizeof(sMultiChannelGroup) == 32, "the group is 32 bytes");

// The I2C set-up of one bus.
struct sSMBSetupRegs {
  uint32_t speedHz, timing174, timingA, timingB;
};

struct sBoardIdRange {
  uint32_t first, last;
};

// One board set: the ids it serves, its tables and maps.
struct sBoardTableSet {
  sBoardIdRange const* ids;
  unsigned long idCount;
  bool isDefault;
  bool extIntSource5;
  sVirtualChannelConnectivity const* channels;
  unsigned long channelCount;
  sMultiChannelGroup const* groups;
  unsigned long groupCount;
  sSMBSetupRegs const* smb;  // buses 0-3
  uint32_t sensorReset[4], sensorClock[4];
  uint32_t strobeNTC, strobeIVFM;
};

// One line of a board's GPIO map: the driver that owns it (0 the ISP's,
// 1 the power-supply chip's), its index there and its net name.
struct sGPIOLine {
  uint8_t driver;
  uint16_t index;
  char const* name;
};
struct sGPIOMapTable {
  char const* board;
  sGPIOLine const* lines;
  unsigned long lineCount;
  uint32_t const* shared;
  unsigned long sharedCount;
};
// The GPIO map of that name ("Wobrey": boards 194 and 195), or null.
sGPIOMapTable const* GpioMapFind(char const* name);

// The largest board id; the default set serves the ids at or below it that
// no other set names, and a board id above it has no tables.
constexpr uint32_t kMaxBoardId = 255;
// The set of a board id, or null for an id the tables do not know.
sBoardTableSet const* BoardTableSetFind(uint32_t boardId);
// The power-supply channel of a row: the low 12 bits when all bits of
// 0x0D1AC000 are set, else the virtual channel.
unsigned long PowerChannelOf(sVirtualChannelConnectivity const& row, unsigned long channel);
