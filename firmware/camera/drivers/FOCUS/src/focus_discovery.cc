#include "camera/focus_discovery.h"

#include <cstring>

#include "camera/af_ad5840.h"
#include "camera/af_ad5842.h"
#include "camera/af_ad5843.h"
#include "camera/af_ad5844.h"
#include "camera/af_open_loop.h"
#include "camera/af_rohm64303.h"
#include "camera/af_rohm64305.h"
#include "camera/af_rohm_open_loop.h"
#include "camera/bus_controllers.h"
#include "camera/image_sensor.h"
#include "camera/power_supply.h"

namespace {
tFocusRailLookup gRailLookup = nullptr;
}  // namespace

int16_t FocusActuatorKind(sCImageSensorInfo const* info) {
  if (!info || info->module.actuatorFlag == 0) return -1;
  return static_cast<int16_t>(info->module.actuator);
}

void FocusRailLookupSet(tFocusRailLookup lookup) { gRailLookup = lookup; }

void FocusRailGet(unsigned long channel, sPowerRailInfo* rails) {
  if (!rails) return;
  std::memset(rails, 0xFF, sizeof *rails);
  if (gRailLookup && !gRailLookup(channel, rails)) std::memset(rails, 0xFF, sizeof *rails);
}

// The focus probes in the order they are tried: the ROHM chips first.
tFocusIsAttached const kFocusFactory[] = {
    &CAutoFocusROHM64305::IsAttached,       &CAutoFocusROHM64303::IsAttached,
    &CAutoFocusROHM64241::IsAttached,       &CAutoFocusROHM64742::IsAttached,
    &CAutoFocusROHM64290IMX149::IsAttached, &CAutoFocusROHM64290OV5690::IsAttached,
    &CAutoFocusROHM64293::IsAttached,       &CAutoFocusDW9712::IsAttached,
    &CAutoFocusAD5823::IsAttached,          &CAutoFocusAD5816::IsAttached,
    &CAutoFocusAD5816IMX149::IsAttached,    &CAutoFocusAD5816OV5690::IsAttached,
    &CAutoFocusAD5820::IsAttached,          &CAutoFocusDW9717A::IsAttached,
    &CAutoFocusDW9718::IsAttached,          &CAutoFocusSTAMFI::IsAttached,
    &CAutoFocusSX8750::IsAttached,          nullptr};

tFocusIsAttached const kOisFactory[] = {&CAutoFocusAD5844::IsAttached, &CAutoFocusAD5843::IsAttached,
                                        &CAutoFocusAD5842::IsAttached, &CAutoFocusAD5841::IsAttached,
                                        &CAutoFocusAD5840::IsAttached, nullptr};

uint32_t FocusFactoryCount() {
  uint32_t n = 0;
  while (kFocusFactory[n]) ++n;
  return n;
}

CAutoFocusDevice* AutoFocusDiscover(CSMBusController* bus, char const* name, CObject* parent,
                                    sCImageSensorInfo const* info, unsigned long channel, bool stabilisation,
                                    uint32_t* lastIndex, bool* combined) {
  if (combined) *combined = false;
  // A bus the board does not use answers every read with zeros: nothing
  // can be found there.
  if (!bus || bus->IsDummy()) return nullptr;
  uint32_t const n = FocusFactoryCount();
  uint32_t const start = lastIndex && n ? *lastIndex % n : 0;
  CAutoFocusDevice* found = nullptr;
  for (uint32_t i = 0; i < n && !found; ++i) {
    uint32_t const index = (start + i) % n;
    found = kFocusFactory[index](bus, name, parent, info, channel);
    if (found && lastIndex) *lastIndex = index;
  }
  for (uint32_t i = 0; !found && stabilisation && kOisFactory[i]; ++i) {
    found = kOisFactory[i](bus, name, parent, info, channel);
    if (found && combined) *combined = true;
  }
  if (found && CPowerSupply::instance) CPowerSupply::instance->RegisterDevice(found, channel, ePowerRailFocus);
  return found;
}
