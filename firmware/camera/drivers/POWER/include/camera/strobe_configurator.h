// The strobe that goes with a camera's sensor: the board's strobe choice by
// the sensor's model code (the low 16 bits of its driver's id), made on the
// bus the capture's discovery gives (the channel's flash-strobe bus, or the
// sensor's own):
//
//   0x337 0x343 0x353 0x356 0x372 0x403 0x405 0x505  LED flash (LM3566), type 10
//   0x590                                            time-of-flight projector
//   0xD56                                            flood and dot projector, type 4
//   0x190 0x314 0x354 0x414                          front strobe or display by board, type 11
//   0x229                                            none
//
// Any other code: "Unknown Strobe combination, 0x%x" and none.
#pragma once

#include <cstdint>

class CObject;
class CSMBusController;
class CStrobeDriver;

// The strobe made, or null. The flood and dot projector's temperature
// companion is reached through `gralkBus` (null: none).
CStrobeDriver* StrobeConfiguratorGet(CSMBusController* bus, char const* name, uint16_t sensorModel,
                                     unsigned long channel, CObject* parent);
// The same for a given board.
CStrobeDriver* StrobeChoose(CSMBusController* bus, char const* name, uint16_t sensorModel, unsigned long channel,
                            CObject* parent, uint32_t board, CSMBusController* gralkBus);
