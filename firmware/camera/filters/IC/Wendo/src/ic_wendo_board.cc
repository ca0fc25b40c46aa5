// The newest generation's capture: what the board's channel record says
// of the channel's wiring.
#include <cstring>

#include "camera/ic_capture_wendo.h"
#include "camera/system_configurator.h"

sConnectivity const& CImageCaptureWendo::Connectivity() const {
  if (sConnectivity const* c = CSystemConfigurator::ConnectivitiesGet(static_cast<int>(channel))) return *c;
  // No board record: the channel's own sensor interface and receiver, no
  // bus, no side band.
  static sConnectivity own[4];
  static bool made = false;
  if (!made) {
    for (int k = 0; k < 4; ++k) {
      std::memset(&own[k], 0, sizeof own[k]);
      own[k].i2cSensor = own[k].i2cFocus = own[k].i2cStrobeA = own[k].i2cStrobeB = -1;
      own[k].SIF = own[k].MIPI = k;
      own[k].lpdpPhy = own[k].lpdpPort = -1;
      own[k].sideBandIn = own[k].sideBandA = own[k].sideBandB = -1;
    }
    made = true;
  }
  return own[channel & 3];
}


unsigned CImageCaptureWendo::BoardSifIndex() const {
  sConnectivity const& c = Connectivity();
  return c.SIF >= 0 && c.SIF < 4 ? static_cast<unsigned>(c.SIF) : static_cast<unsigned>(channel & 3);
}

CImageCaptureWendo::sSideBands CImageCaptureWendo::BoardSideBands() const {
  sConnectivity const& c = Connectivity();
  return {c.sideBandA, c.sideBandB, c.sideBandIn};
}

CSMBusController* CImageCaptureWendo::BoardBus() const { return ICWendoBusGet(Connectivity().i2cSensor); }

CSMBusController* ICWendoBusGet(int32_t bus) {
  CSystemConfigurator* const board = CSystemConfigurator::instance;
  if (!board) return nullptr;
  // A channel without a bus of its own is given the board's placeholder.
  return bus < 0 ? board->DummyInstanceGet() : board->SMBInstanceGet(static_cast<unsigned long>(bus));
}

bool ICWendoWiringGet(unsigned long channel, sICWendoWiring* out) {
  if (!out) return false;
  *out = sICWendoWiring{};
  sConnectivity const* c = CSystemConfigurator::ConnectivitiesGet(static_cast<int>(channel));
  if (!c) return false;
  out->bus = c->i2cSensor;
  out->mipi = c->MIPI;
  out->link = c->lpdpPhy;
  out->sif = c->SIF;
  // A name that fills the record has no end: the caller's own is used.
  if (strnlen(c->name, sizeof c->name) < sizeof c->name) std::memcpy(out->name, c->name, sizeof out->name);
  return true;
}

namespace {
sICWendoRearDepthLine rearDepthLine;
}  // namespace

void ICWendoRearDepthLineSet(sICWendoRearDepthLine const& line) { rearDepthLine = line; }
sICWendoRearDepthLine const& ICWendoRearDepthLineGet() { return rearDepthLine; }
