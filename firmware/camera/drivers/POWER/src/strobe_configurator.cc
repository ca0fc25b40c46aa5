/*
 * Picks a strobe driver by model number and returns a raw pointer, or null when the model is
 * unknown, has no driver here, or its probe finds nothing. StrobeConfiguratorGet looks up the
 * board number and passes it to StrobeChoose, which makes the choice. Some models lead to a class
 * that probes for itself, while others get a driver straight from the board number. Where an LED
 * type is set here, it is set after the null check.
 */
#include "camera/strobe_configurator.h"

#include "camera/strobe_bromel.h"
#include "camera/strobe_castiv.h"
#include "camera/strobe_display.h"
#include "camera/strobe_flash.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {

bool DisplayBoard(uint32_t b) {
  return b == 44 || b == 45 || (b >= 80 && b <= 83) || b == 162 || b == 164 || (b >= 167 && b <= 170) ||
         (b >= 180 && b <= 183) || b == 194 || b == 195;
}

}  // namespace

CStrobeDriver* StrobeConfiguratorGet(CSMBusController* bus, char const* name, uint16_t model, unsigned long channel,
                                     CObject* parent) {
  // Without an environment the board counts as 0, which matches neither board test below, so
  // models 0x190, 0x314, 0x354 and 0x414 then log an error and give null.
  uint32_t const board = CEnvironment::instance ? CEnvironment::instance->BoardId() : 0;
  return StrobeChoose(bus, name, model, channel, parent, board, nullptr);
}

CStrobeDriver* StrobeChoose(CSMBusController* bus, char const* name, uint16_t model, unsigned long channel,
                            CObject* parent, uint32_t board, CSMBusController* gralkBus) {
  CStrobeDriver* d = nullptr;
  switch (model) {
    case 0x337:
    case 0x343:
    case 0x353:
    case 0x356:
    case 0x372:
    case 0x403:
    case 0x405:
    case 0x505:
      d = CStrobeLM3566::IsAttached(bus, name, parent);
      if (d) d->SetLEDType(kFlashLEDTypeFlash, 0);
      return d;
    case 0x590:
      return CStrobeBromel::IsAttached(bus, name, parent, channel);
    case 0xD56:
      d = CStrobeCastiv::IsAttached(bus, name, parent, channel, gralkBus);
      if (d) d->SetLEDType(kFlashLEDTypeFloodProjector, 0);
      return d;
    case 0x190:
    case 0x314:
    case 0x354:
    case 0x414:
      // The board is known here; the strobes need no probe.
      if (board == 160 || board == 161 || board == 196)
        d = new CStrobeZibret(name, parent, bus, nullptr);
      else if (DisplayBoard(board))
        d = new CStrobeDisplay(name, parent, bus, nullptr);
      else  // the configurator's error line, as its others
        CLogger::Error("ERR: ", "CSystemConfiguratorConnectivity", __LINE__, "Unknown Sensor: 0x%x\n", model);
      if (d) d->SetLEDType(kFlashLEDTypeDisplay, 0);
      return d;
    // Gives null without the log line that an unknown model gets.
    case 0x229:
      return nullptr;
    default:
      CLogger::Print("Unknown Strobe combination, 0x%x\n", model);
      return nullptr;
  }
}
