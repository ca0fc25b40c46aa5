// The vision-resize filter's driver half on the vision units' drivers.
#include "camera/vision_resize_drivers.h"

#include <cstdio>

#include "camera/config_drv.h"
#include "camera/vision_stats_drv.h"
#include "yomble/object.h"

namespace {
// Forwards the filter's port calls to the drivers of up to two vision units, each with a resizer
// and an output DMA, and routes sensor data through the configuration driver. The calls convert
// plain integers to the drivers' enums, pointers and narrower fields on the way. Unit gives null
// for an absent unit or an index above 1, and a call for such a unit does nothing, so callers that
// need an effect check UnitExists first.
void* At(uint64_t a) { return reinterpret_cast<void*>(static_cast<uintptr_t>(a)); }
}  // namespace

CVisionResDriversWendo::CVisionResDriversWendo(char const* name, bool infrared, CConfigDrv* config_)
    : config(config_) {
  // Each unit's driver is named after its filter (cut to an object's name).
  char n[CObject::kNameSize] = {};
  // Builds the name in n, which the next call overwrites. A filter called "Res0" gives
  // "VisionStatsDrvRes0"; a longer result is cut to the array with its terminator kept, and a
  // formatting error gives an empty name.
  auto named = [&](char const* prefix) {
    if (std::snprintf(n, sizeof n, "%s%s", prefix, name ? name : "") < 0) n[0] = 0;
    return n;
  };
  units[0] = new CVisionStatsDrvWendo(named("VisionStatsDrv"), nullptr, At(CVisionStatsDrvWendo::kUnit0),
                                      At(CVisionStatsDrvWendo::kUnit0B));
  // Without infrared units[1] stays null, which is how UnitExists(1) reports it.
  if (infrared)
    units[1] = new CVisionStatsDrvWendo(named("VisionStatsDrv1"), nullptr, At(CVisionStatsDrvWendo::kUnit1),
                                        At(CVisionStatsDrvWendo::kUnit1B));
}

// The units are owned here, and deleting a null one has no effect. The configuration driver
// belongs to the caller and is left alone.
CVisionResDriversWendo::~CVisionResDriversWendo() {
  delete units[0];
  delete units[1];
}

// Any value other than 0 selects bank 1.
void CVisionResDriversWendo::RegisterBankSelect(unsigned u, uint32_t bank) {
  if (Unit(u)) units[u]->RegisterBankSelect(bank ? kRegisterBank1 : kRegisterBank0);
}

// Width, height and besOut are narrowed here, so sizes have to stay below 65,536: that value would
// arrive as 0.
void CVisionResDriversWendo::InputConfig(unsigned u, sVisionResInput const& in, uint32_t select, uint32_t besOut) {
  if (!Unit(u)) return;
  sVisionDrvIOConfig const c{static_cast<uint16_t>(in.width), static_cast<uint16_t>(in.height), in.order,
                             static_cast<int32_t>(in.format), in.pixel};
  units[u]->InputConfig(&c, select, static_cast<uint8_t>(besOut));
}

void CVisionResDriversWendo::PDPSetParams(unsigned u, PDAF::ISP::PDP const& params, int width, int height) {
  if (Unit(u)) units[u]->PDPSetParams(params, width, height);
}
// The same 16 bits are read as signed: 0xFFF0 reaches the driver as -16.
void CVisionResDriversWendo::PDPSetBlackLevel(unsigned u, uint16_t black) {
  if (Unit(u)) units[u]->PDPSetBlackLevel(static_cast<int16_t>(black));
}
void CVisionResDriversWendo::PDPEnable(unsigned u, bool on) {
  if (Unit(u)) units[u]->PDPEnable(on);
}
void CVisionResDriversWendo::GlobalLutConfig(unsigned u, bool on) {
  if (Unit(u)) units[u]->GlobalLutConfig(on);
}
void CVisionResDriversWendo::VNFEnable(unsigned u, bool on) {
  if (Unit(u)) units[u]->VNFEnable(on);
}
void CVisionResDriversWendo::MMSEnable(unsigned u, bool on) {
  if (Unit(u)) units[u]->MMSEnable(on);
}
void CVisionResDriversWendo::MMSConfig(unsigned u, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                       uint32_t f, uint32_t g) {
  if (Unit(u)) units[u]->MMSConfig(a, b, c, d, e, f, g);
}
// For an absent unit r is left as it was, so the caller has to initialise it; OutputFrame starts
// from zeros.
void CVisionResDriversWendo::MMSReadBack(unsigned u, uint32_t r[7]) {
  if (Unit(u)) units[u]->MMSReadBack(r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
}
void CVisionResDriversWendo::PreProcessingConfig(unsigned u, uint32_t pixelType, uint32_t downSize) {
  if (Unit(u)) units[u]->PreProcessingConfig(pixelType, downSize);
}
void CVisionResDriversWendo::PreProcessingLumaCoeffSet(unsigned u, uint8_t a, uint8_t b, uint8_t c) {
  if (Unit(u)) units[u]->PreProcessingLumaCoeffSet(a, b, c);
}
void CVisionResDriversWendo::PreProcessingSubsampleFactorSet(unsigned u, uint8_t kx, uint8_t ky, bool wide) {
  if (Unit(u)) units[u]->PreProcessingSubsampleFactorSet(kx, ky, wide);
}
void CVisionResDriversWendo::ResEnable(unsigned u, bool on) {
  if (Unit(u)) units[u]->Pipe0Res()->Enable(on);
}
void CVisionResDriversWendo::ResMode(unsigned u, int a, int b) {
  if (Unit(u)) units[u]->Pipe0Res()->SetResMode(static_cast<_eVisionResMode>(a), static_cast<_eVisionResMode>(b));
}
// Only the height is narrowed to 16 bits.
void CVisionResDriversWendo::ResSrcSize(unsigned u, uint32_t width, uint32_t height) {
  if (Unit(u)) units[u]->Pipe0Res()->SetSrcSize(width, static_cast<uint16_t>(height));
}
void CVisionResDriversWendo::ResSetup(unsigned u, float x, float y, float w, float h, uint32_t outW, uint32_t outH) {
  if (Unit(u)) units[u]->Pipe0Res()->SetupRes(x, y, w, h, outW, outH);
}
// Calls the integer overload of SetupRes, which takes steps and inverses ready-made; ResSetup
// passes the crop as floats instead.
void CVisionResDriversWendo::ResSetupFixed(unsigned u, uint32_t x8, uint32_t y8, uint32_t stepX, uint32_t stepY,
                                           uint32_t invX, uint32_t invY, uint32_t outW, uint32_t outH) {
  if (Unit(u)) units[u]->Pipe0Res()->SetupRes(x8, y8, stepX, stepY, invX, invY, outW, outH);
}
// Companding is not offered through the port: its type is always passed as 0.
void CVisionResDriversWendo::OutDmaConfig(unsigned u, uint32_t width, uint32_t height, uint32_t format,
                                          uint32_t pack) {
  if (Unit(u))
    units[u]->Pipe0ResOut()->Config(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                    static_cast<eDMAPixelFormat>(format), static_cast<eFEPixelPackType>(pack),
                                    static_cast<eDMACompandExpandType>(0));
}
// The stride is passed in 16 bits, so it must not exceed 65,535 to arrive unchanged.
void CVisionResDriversWendo::OutDmaAddress(unsigned u, uint64_t address, uint32_t stride) {
  if (Unit(u)) units[u]->Pipe0ResOut()->DMAConfig(At(address), static_cast<uint16_t>(stride), 0, 0);
}
void CVisionResDriversWendo::OutDmaEnable(unsigned u, bool on) {
  if (Unit(u)) units[u]->Pipe0ResOut()->Enable(on);
}
// Takes no unit, since the destination says where the data goes. The bank is cast as it stands,
// not mapped as in RegisterBankSelect, so it has to be a valid enum value already. Without a
// configuration driver the call does nothing.
void CVisionResDriversWendo::DataDestinationConfig(uint32_t source, uint32_t destination, uint32_t bank) {
  if (config)
    config->DataDestinationConfig(static_cast<eDataSource>(source), static_cast<eDataDestination>(destination),
                                  static_cast<eRegisterBank>(bank));
}
