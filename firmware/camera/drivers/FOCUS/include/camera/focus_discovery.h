// How a channel finds its focus actuator: the focus factory list and the
// stabilisation factory list, each a null-ended list of the drivers'
// `IsAttached` probes, tried in order.
//
// `AutoFocusDiscover` probes the focus list from the index where the last
// search for the channel succeeded, wrapping once; when no entry answers
// and the sensor has stabilisation, the stabilisation list. A probe that
// finds no chip answers null and leaves the bus's error count as it found
// it, so a board without an actuator (the dummy sensors' boards) passes
// discovery with no driver and no error.
//
// What a probe needs of the sensor is its actuator kind: -1 when it names
// none (or gives no information), else the kind the module record holds.
#pragma once

#include <cstdint>

#include "camera/device_driver.h"

class CAutoFocusDevice;
class CObject;
class CSMBusController;
struct sCImageSensorInfo;

using tFocusIsAttached = CAutoFocusDevice* (*)(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const* info, unsigned long channel);

// The focus actuator kind the sensor reports (-1: any).
int16_t FocusActuatorKind(sCImageSensorInfo const* info);

// The board's power rail of a channel's focus actuator (kind 2): the
// board sets the lookup; without one every record stays 0xFFFF (no
// enable line).
using tFocusRailLookup = bool (*)(unsigned long channel, sPowerRailInfo* rails);
void FocusRailLookupSet(tFocusRailLookup lookup);
void FocusRailGet(unsigned long channel, sPowerRailInfo* rails);
// The rail's enable line: the record's first entry (0xFFFF: none).
inline uint16_t FocusRailEnable(sPowerRailInfo const& rails) { return rails.lines[0]; }
// Drives the enable line (nothing for 0xFFFF or without the board).
void FocusRailDrive(uint16_t line, bool on);
// A closed-loop actuator's power: the rail's enable line high, then 1 ms
// on the ISP time code, or low; nothing without a line.
void FocusRailPower(sPowerRailInfo const& rails, bool on);

// The factory lists (null-ended).
extern tFocusIsAttached const kFocusFactory[];
extern tFocusIsAttached const kOisFactory[];
// The focus list's entries (without its end).
uint32_t FocusFactoryCount();

// Discovery on the bus the board wires the channel's focus actuator to
// (its connectivity row's focus bus); null without a board, a row or a
// bus. `combined` as below.
CAutoFocusDevice* AutoFocusDiscoverChannel(char const* name, CObject* parent, sCImageSensorInfo const* info,
                                           unsigned long channel, bool stabilisation, uint32_t* lastIndex,
                                           bool* combined = nullptr);

// The driver found for the channel, or null. `lastIndex` is where the
// channel's last search succeeded (updated on success); `combined` (when
// given) says whether the stabilisation list found it: a combined focus
// and stabilisation actuator (a `COisDevice`).
CAutoFocusDevice* AutoFocusDiscover(CSMBusController* bus, char const* name, CObject* parent,
                                    sCImageSensorInfo const* info, unsigned long channel, bool stabilisation,
                                    uint32_t* lastIndex, bool* combined = nullptr);
