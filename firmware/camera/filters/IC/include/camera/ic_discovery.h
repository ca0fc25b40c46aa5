// How the capture filter finds its camera module's devices: the sensor
// drivers this system builds by the names the board's channel rows give
// them, the channel's sensor factory array made from those names, and the
// module description the host hands over by boot argument. The discoveries
// themselves are the filter's (`camera/ic_capture_oska.h`).
#pragma once

#include <cstdint>

#include "camera/image_sensor.h"

class CAutoFocusDevice;
class CLPDPWendo;
class CObject;
class CSMBusController;
class CStrobeDriver;
struct sBoardSensorRow;
struct sCImageSensorInfo;

// What discovery asks of the board beyond its channel tables: a bus by
// number, the power supply's device registration, the focus actuators'
// discovery (the focus list round robin from `*lastIndex`, then the
// combined actuators' list when the module has stabilisation; `*combined`
// true when that list found it) and the
// strobe's configurator. Each is set by the board's set-up; a null one
// finds (or registers) nothing, so the capture stands on no board
// object it is not given.
struct sICBoardServices {
  CSMBusController* (*bus)(unsigned long number) = nullptr;
  int (*powerRegister)(CObject* device, unsigned long channel, uint32_t rail) = nullptr;
  CAutoFocusDevice* (*focus)(CSMBusController* bus, char const* name, CObject* parent, sCImageSensorInfo const* info,
                             unsigned long channel, bool stabilisation, uint32_t* lastIndex,
                             bool* combined) = nullptr;
  CStrobeDriver* (*strobe)(CSMBusController* bus, char const* name, uint16_t sensorId, unsigned long channel,
                           CObject* parent) = nullptr;
  // The board's serial camera-link PHY, which the capture sets up for a
  // serial-link sensor's stream (null: none to set up).
  CLPDPWendo* (*linkPhy)() = nullptr;
  // Starts the channel's sensor input clock (18) before its sensors are
  // probed (null: the board starts none).
  void (*inputClock)(unsigned long channel) = nullptr;
  // The board's power supply: its state query, and its measurements read
  // into a buffer that starts with the selector (-1: all of them), above 0
  // when the read succeeded, below 0 when the board has no supply (null:
  // no supply either).
  int (*powerState)() = nullptr;
  int (*powerMeasurements)(void* buffer) = nullptr;
  // The board's power supply reset (null: no supply to reset).
  int (*powerReset)() = nullptr;
  // The board's placeholder bus, which sends nothing and reads zeros: the
  // one a sensor is moved onto and a simulated sensor is built on (null:
  // the board has none).
  CSMBusController* (*placeholderBus)() = nullptr;
};

// One sensor driver: its probe and its tuning factory, by the model name
// the board tables use.
struct sICSensorDriver {
  char const* name;
  sSensorArrayEntry entry;
};

// The driver of a model name ("IMX303"), or null for a model no driver of
// this system serves. `tuning` names the tuning class: null or "" the
// driver's own (or the base's when it has none), "base" the base's.
sSensorArrayEntry const* ICSensorDriverFind(char const* name);
sSensorArrayEntry ICSensorRowResolve(char const* sensor, char const* tuning, bool* known);

// The channel's factory array from the board's rows, in their order, into
// `out` (at most `capacity` - 1 rows and the ending row of nulls). Rows
// naming a model without a driver here are left out. The rows written
// (without the end).
unsigned long ICSensorArrayFromBoard(sBoardSensorRow const* rows, sSensorArrayEntry* out, unsigned long capacity);

// The boot argument holding the address of a channel's module
// description: 3, 4, 6, 7, 8, 9, 10, 11 for channels 0 to 7, -1 for the
// others (argument 0 carries other flags).
int ICModuleDataBootArg(unsigned long channel);

// A module description the host placed in the shared window: its 36-byte
// header (the image length at 32) and the image. Taken only when header
// and image lie inside the window and the image is at most `kMaxImage`
// bytes; copied to the heap (the driver keeps it for its life). Null and a
// reason otherwise.
struct sICModuleData {
  static constexpr uint64_t kMaxImage = 64 * 1024;
  uint8_t* bytes = nullptr;  // header and image, owned by the caller
  uint64_t length = 0;
};
sICModuleData ICModuleDataTake(uint64_t address, char const** why);

// Sets the capture's board services to this board's objects (library
// `fw_camera_ic_board`): the configurator's buses, the power supply's
// registration, the focus drivers' discovery, the strobe choice by the
// sensor's model code (`camera/strobe_configurator.h`).
void ICBoardServicesInstall();
