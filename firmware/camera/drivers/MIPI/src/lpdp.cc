// The serial camera-link receiver: PHY power, equalisation, link training,
// routing, lane rate, back end and side band.
#include "camera/lpdp.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "camera/board_tables.h"
#include "camera/system_configurator.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "yomble/logger.h"

namespace {

// Levels are compared with DbgLevelGet, so a level from 10 to 19 prints errors but no warnings.
constexpr int kErr = 10, kWrn = 20;

uint32_t R(uint64_t a) { return soc::Read32(a); }
void W(uint64_t a, uint32_t v) { soc::Write32(a, v); }
// Clears `clear` and sets `set`.
void Rmw(uint64_t a, uint32_t clear, uint32_t set) { W(a, (R(a) & ~clear) | set); }

// The reference-divider table: {lowest, highest rate in Mbit/s, divider}.
struct sRefDivider {
  uint32_t low, high, divider;
};
// The rows must ascend and join without gaps, because the search in LaneMapConfigure compares only
// the upper bound. A rate on a shared bound takes the earlier row: 1100 gives divider 7, not 6.
constexpr sRefDivider _refDividerTbl[15] = {
    {700, 760, 7},   {760, 870, 6},   {870, 1100, 7},  {1100, 1300, 6},  {1300, 1400, 5},
    {1400, 1700, 7}, {1700, 2000, 6}, {2000, 2400, 5}, {2400, 2650, 6},  {2650, 3250, 7},
    {3250, 3900, 6}, {3900, 4500, 7}, {4500, 4800, 5}, {4800, 5400, 6},  {5400, 10000, 5},
};

// The lane's common adaptation settings, in order: {offset, bits cleared,
// bits set}.
struct sLaneWrite {
  uint16_t offset;
  uint32_t clear, set;
};
// Some registers recur, and each row changes only its own bits, so the effects add up: the three
// rows for 0x648 together set 0x7FF. A clear mask of 0 leaves the other bits as they were.
constexpr sLaneWrite kCommonSettings[] = {
    {0x200, 0x10000000, 0},     {0x41C, 0xFC0000, 0x400000}, {0x610, 0xF, 9},          {0x600, 0xF, 0xC},
    {0x604, 0xF, 0xB},          {0x608, 0xF, 9},             {0x60C, 0xF, 9},          {0x610, 0, 0xC000},
    {0x648, 0, 0x400},          {0x614, 0, 0x3F3F},          {0x678, 0xFFF, 0x78},     {0x688, 0x10, 1},
    {0x684, 0xFFFFFFFF, 500},   {0x68C, 0xFFFFFFFF, 300},    {0x680, 0xC000, 0},       {0x628, 0, 0x1F00},
    {0x624, 0, 0x7FFF},         {0x600, 0, 0x18000},         {0x648, 0, 0x300},        {0x62C, 0x7FF, 0x32},
    {0x618, 0xFF, 0xF},         {0x61C, 0xE, 4},             {0x680, 0x3DFF, 0x7D},    {0x648, 0, 0xFF},
    {0x674, 0xFFF, 0x78},       {0x69C, 0, 0xFFFF},          {0x600, 0x187E00, 0x103C00},
};

// A port's link reset: the link control pulsed, a status word cleared,
// the link layer's words set back.
void LinkReset(uint64_t fe, uint32_t pulse, uint64_t cleared) {
  W(fe + 0x30018, pulse);
  W(fe + 0x30018, 0);
  W(fe + cleared, 0xFF);
  // This also takes back the 0x40 that LinkPresetWrite puts here, so a preset has to be written
  // after the last reset to survive.
  W(fe + 0x10408, 0);
  W(fe + 0x10428, 1);
  W(fe + 0x109C0, 1);
}

}  // namespace

// --- The base --------------------------------------------------------------------------

CLPDP::CLPDP(char const* name, CObject* parent, void* base) : CDeviceDriver(name, parent, base) {}

// Checks and stores the trim; no register is written here. Only the first value is used, and it
// must be 1 to 15. On a failure iTrim keeps its earlier value.
int CLPDP::ReceiverTuningSet(uint32_t const* values, uint32_t count) {
  char const* const fn = "ReceiverTuningSet";
  if (!values) {
    if (DbgLevelGet() >= kErr) CLogger::Print("ERR: %s: %s: Invalid NULL tuning param\n", Name(), fn);
    return 1;
  }
  if (count == 0) {
    if (DbgLevelGet() >= kWrn)
      CLogger::Print("WRN: %s: %s: Not enough tuning values for each PHY RX, expect %lu got %u\n", Name(), fn, 1ul,
                     count);
    return 1;
  }
  // Surplus values draw a warning but do not fail the call.
  if (count >= 2 && DbgLevelGet() >= kWrn)
    CLogger::Print("WRN: %s: %s: Number of tuning values exceed supported max %lu\n", Name(), fn, 1ul);
  if (values[0] < 1 || values[0] > 15) {
    if (DbgLevelGet() >= kErr) CLogger::Print("ERR: %s: %s: Illegal LPDP iTrim value: 0x%x\n", Name(), fn, values[0]);
    return 1;
  }
  iTrim = values[0];
  return 0;
}

// Adapts the six-pointer form to a caller's array of signed arrays. Each non-null array must hold
// kLanes entries, and null ones are skipped. The local buffer starts at zero, so an entry the
// other overload leaves alone reads as 0.
int CLPDP::GetAdaptiveEqualizationCoefficients(int32_t* arrays[6]) {
  if (!arrays) return 1;
  uint32_t out[6][kLanes] = {};
  int const r = GetAdaptiveEqualizationCoefficients(out[0], out[1], out[2], out[3], out[4], out[5]);
  for (unsigned k = 0; k < 6; ++k)
    if (arrays[k])
      for (unsigned l = 0; l < kLanes; ++l) arrays[k][l] = static_cast<int32_t>(out[k][l]);
  return r;
}

// --- Construction and defaults ------------------------------------------------------------

CLPDPWendo::CLPDPWendo(char const* name, CObject* parent, void* base, int) : CLPDP(name, parent, base) {
  // The fifth front end has an address constant of its own, so the addresses are listed rather
  // than computed in the loop.
  uint64_t const fe[5] = {FrontEnd(0), FrontEnd(1), FrontEnd(2), FrontEnd(3), kFifthFrontEnd};
  for (unsigned k = 0; k < 5; ++k) frontEnds[k].block = fe[k];
  for (unsigned k = 0; k < kBackEnds; ++k) backEnds[k].block = BackEnd(k);
  char n[CObject::kNameSize];
  for (unsigned k = 0; k < kSideBands; ++k) {
    std::snprintf(n, sizeof n, "SideBandIn%u", k);
    // The side bands get this driver as parent, but it is the destructor here that deletes them.
    sideBandIn[k] = new CSideBandInDrvWendo(n, this, k);
    std::snprintf(n, sizeof n, "SideBandOut%u", k);
    sideBandOut[k] = new CSideBandOutDrvWendo(n, this, k);
  }
  // Reset has to come last, since it calls into the side bands created just above.
  Reset();
}

CLPDPWendo::~CLPDPWendo() {
  for (CSideBandInDrvWendo* s : sideBandIn) delete s;
  for (CSideBandOutDrvWendo* s : sideBandOut) delete s;
}

// Restores the defaults and writes the lanes' error counter registers. The stored coefficients are
// left as they are. With trainedLinks back at 0, the next power-on goes through the shared
// bring-up again.
int CLPDPWendo::Reset() {
  eqMode = 1;
  eqA = 10;
  eqB = 12;
  tap[0] = tap[1] = tap[2] = 0;
  dfeVariant = 7;
  capture = false;
  // While this is set, LinkTraining takes the equalisation from the board record;
  // PHYAdaptiveEqualization clears it.
  boardSettings = true;
  for (CSideBandInDrvWendo* s : sideBandIn) s->Reset();
  for (CSideBandOutDrvWendo* s : sideBandOut) s->Reset();
  for (int lane = 0; lane < static_cast<int>(kLanes); ++lane) {
    DPRX_PHY_ErrorCounterEnable(lane);
    DPRX_PHY_ErrorCounterReset(lane);
  }
  rateOverride = 0;
  trainedLinks = 0;
  return 0;
}

// The lane control words are not evenly spaced: lane 4 is at offset 0x10, lane 5 at 0x60 and lane
// 7 at 0x90 + 12 = 0x9C.
uint64_t CLPDPWendo::LanePmu(unsigned lane) {
  if (lane < 5) return kPhyControl + 4ull * lane;
  if (lane == 5) return kPhyControl + 0x60;
  return kPhyControl + 0x90 + 12ull * (lane - 6);
}

// Returns null, after logging, for a channel without a record. Callers test for that before they
// touch the hardware.
sConnectivity const* CLPDPWendo::Record(int channel) const {
  sConnectivity const* c = CSystemConfigurator::ConnectivitiesGet(channel);
  if (!c) CLogger::Print("%s: Could not find channel %i mapping\n", Name(), channel);
  return c;
}

// --- Routing and link layer -----------------------------------------------------------------

void CLPDPWendo::sendWR(size_t count, sLPDPLaneConfig const* list) {
  if (!list) return;
  uint64_t const base = reinterpret_cast<uintptr_t>(registerBase);
  for (size_t k = 0; k < count; ++k) {
    // A list entry outside the receiver's registers is not written.
    if (list[k].offset >= kWindow || (list[k].offset & 3)) {
      CLogger::Print("%s: %s entry %zu offset %#x outside the receiver, skipped\n", Name(), "sendWR", k,
                     list[k].offset);
      continue;
    }
    W(base + list[k].offset, list[k].value);
  }
}

// Each back end has a four-bit field of which three bits hold the port: back end 2 with port 3
// clears 0x700 and sets 0x300.
void CLPDPWendo::BackEndSourceSelect(int backEnd, int port) {
  if (backEnd < 0 || backEnd > 3) return;
  Rmw(kRouting + 0x010, 7u << (4 * backEnd), static_cast<uint32_t>(port & 7) << (4 * backEnd));
}

void CLPDPWendo::ExtraLaneSourceSelect(int lane, int port) {
  if (!Used(lane)) return;
  Rmw(kRouting + 0x014, 7u << (4 * lane), static_cast<uint32_t>(port & 7) << (4 * lane));
}

void CLPDPWendo::LaneCountProgram(int const lanes[8], int port) {
  if (port < 0 || port > 3) return;
  // The mask has a bit for each lane position not in use, and the first negative entry decides it,
  // so used lanes must be packed from index 0. Lanes {2, 3, -1, -1} give 0xC, and four used lanes
  // give 0.
  uint32_t const mask = lanes[0] < 0 ? 0xF : lanes[1] < 0 ? 0xE : lanes[2] < 0 ? 0xC : lanes[3] < 0 ? 0x8 : 0;
  uint64_t const fe = FrontEnd(static_cast<unsigned>(port));
  W(fe + 0x30024, mask);
  LinkReset(fe, 7, 0x3011C);
}

// Routes the lanes to the port, then programs their clock divider and receiver settings with bit 0
// of the lane control word down, raises that bit and waits for each lane's acknowledge. A rate
// above 10000 Mbit/s or a missing acknowledge logs a line and ends the sequence at that point.
void CLPDPWendo::LaneMapConfigure(int const lanes[8], int extraLane, int port, uint64_t rateBps) {
  if (port < 0 || port > 3) return;
  uint32_t map = 0;
  // Position k of the link gets the physical lane number in nibble k, so lanes {2, 3} give 0x32.
  // The register has fields for the first four positions only.
  for (unsigned k = 0; k < 4; ++k)
    if (Used(lanes[k])) map |= static_cast<uint32_t>(lanes[k]) << (4 * k);
  W(kRouting + 4ull * static_cast<unsigned>(port), map);
  // This is the opposite direction, indexed by physical lane: lane 3 on port 1 clears 0x7000 and
  // sets 0x1000.
  for (unsigned k = 0; k < kLanes; ++k)
    if (Used(lanes[k])) Rmw(kRouting + 0x018, 7u << (4 * lanes[k]), static_cast<uint32_t>(port) << (4 * lanes[k]));
  // Bit 0 stays down until the divider and the settings below are written.
  for (unsigned k = 0; k < kLanes; ++k)
    if (Used(lanes[k])) Rmw(LanePmu(static_cast<unsigned>(lanes[k])), 1, 0);
  uint64_t const rate = rateBps / 1000000;
  // Any rate up to 760 Mbit/s uses the first row, including those below its lower bound.
  size_t row = 0;
  if (rate > 760) {
    // This check keeps the search inside the table, whose last row ends at 10000.
    if (rate > 10000) {
      CLogger::Print("%s: %d MHz: out of range\n", Name(), static_cast<int>(rate));
      return;
    }
    while (_refDividerTbl[row].high < rate) ++row;
  }
  // Dividers 5, 6 and 7 become codes 1, 3 and 5: for 7, 14 + 6 is 0x14, the mask leaves 4, and the
  // low bit makes it 5.
  uint32_t const code = ((_refDividerTbl[row].divider * 2 + 6) & 0xE) | 1;
  for (unsigned k = 0; k < kLanes; ++k) {
    if (!Used(lanes[k])) continue;
    unsigned const l = static_cast<unsigned>(lanes[k]);
    W(Lane(l, 0x004), code);
    Rmw(Lane(l, 0x254), 0, 0x3C);
  }
  for (unsigned k = 0; k < kLanes; ++k) {
    if (!Used(lanes[k])) continue;
    unsigned const l = static_cast<unsigned>(lanes[k]);
    W(Lane(l, 0x274), (R(Lane(l, 0x274)) & 0xF) | 0x53376050);
    Rmw(Lane(l, 0x284), 0x3FF, 0x11C);
    Rmw(Lane(l, 0x41C), 0, 0x33000);
    Rmw(Lane(l, 0x420), 0, 0x3030303);
  }
  for (unsigned k = 0; k < kLanes; ++k)
    if (Used(lanes[k])) Rmw(LanePmu(static_cast<unsigned>(lanes[k])), 0, 1);
  KS_delay(0, 1);
  for (unsigned k = 0; k < kLanes; ++k) {
    if (!Used(lanes[k])) continue;
    uint64_t const status = LaneStatus(static_cast<unsigned>(lanes[k]));
    unsigned tries = 0;
    for (; tries < kAckPollTicks && !(R(status) & (1u << 24)); ++tries) KS_delay(0, 1);
    // The status is read once more after the loop, so an acknowledge that arrives during the last
    // wait still counts.
    if (!(R(status) & (1u << 24))) {
      CLogger::Print("%s: IRQ ACK_STS not triggered on time\n", Name());
      return;
    }
  }
  if (Used(extraLane)) Rmw(Lane(static_cast<unsigned>(extraLane), 0x00C), 0, 1);
  for (unsigned k = 0; k < kLanes; ++k) {
    if (!Used(lanes[k])) continue;
    unsigned const l = static_cast<unsigned>(lanes[k]);
    // Bit 0 goes down and up as in DPRX_PHY_ErrorCounterReset, but the register's upper bits are
    // kept. The final value leaves bit 2 clear, the one DPRX_PHY_ErrorCounterRead pulses.
    uint32_t const v = R(Lane(l, 0x040));
    W(Lane(l, 0x040), v | 3);
    W(Lane(l, 0x040), (v | 3) & ~5u);
    W(Lane(l, 0x040), (v & ~4u) | 3);
    Rmw(Lane(l, 0x284), 0x7000, 0x1000);
    W(LaneThird(l), 0x3C);
  }
}

// Differs from the reset in LaneCountProgram by its pulse value and the status word it clears; the
// lane mask is not touched.
void CLPDPWendo::LinkLayerReset(int port) {
  if (port < 0 || port > 3) return;
  LinkReset(FrontEnd(static_cast<unsigned>(port)), 3, 0x30118);
}

void CLPDPWendo::BackEndRouteSet(int port, int backEnd) {
  if (port < 0 || port > 3 || backEnd < 0 || backEnd > 3) return;
  // The back end is given as a single bit here, so back end 2 writes 4. BackEndSourceSelect holds
  // the same route seen from the back end, and the two must agree.
  W(FrontEnd(static_cast<unsigned>(port)) + 0x30180, 1u << backEnd);
}

void CLPDPWendo::LinkPresetWrite(int port) {
  if (port < 0 || port > 3) return;
  uint64_t const fe = FrontEnd(static_cast<unsigned>(port));
  W(fe + 0x10408, 0x40);
  for (uint64_t off : {0x1042Cull, 0x10430ull, 0x10434ull, 0x10438ull}) W(fe + off, 2);
}

void CLPDPWendo::BEProgramming(int backEnd) {
  if (backEnd < 0 || backEnd > 3) return;
  uint64_t const be = BackEnd(static_cast<unsigned>(backEnd));
  W(be + 0x80, 0);
  W(be + 0x84, 0x7F);
  W(be + 0x88, 0xFF);
  W(be + 0x8C, 3);
}

void CLPDPWendo::MainLinkProgramming(int backEnd) {
  if (backEnd < 0 || backEnd > 3) return;
  uint64_t const be = BackEnd(static_cast<unsigned>(backEnd));
  W(be + 0x34, 0x10F);
  // Sizes are split into a high and a low byte: a width of 1920 (0x780) writes 7 and then 0x80.
  W(be + 0xD0, width >> 8);
  W(be + 0xD4, width & 0xFF);
  W(be + 0xD8, height >> 8);
  W(be + 0xDC, height & 0xFF);
  W(be + 0xE0, 0x82);
  W(be + 0xE4, 0x80);
}

// Only stores the size. MainLinkProgramming writes it during LinkTraining, so it must be set
// before the link is trained.
void CLPDPWendo::ResolSet(uint32_t w, uint32_t h) {
  width = w;
  height = h;
}

int CLPDPWendo::Info() const {
  int const n = CObject::Info();
  return n + CLogger::Print("%s: trained links %u, resolution %u x %u, link frequency %llu\n", Name(), trainedLinks,
                            width, height, static_cast<unsigned long long>(linkFrequency));
}

void CLPDPWendo::AlpmConfig(int port, bool enable) {
  if (port < 0 || port > 3) return;
  W(FrontEnd(static_cast<unsigned>(port)) + 0x10458, enable ? 1 : 0);
}

// --- PHY: error counters, equalisation ------------------------------------------------------

void CLPDPWendo::DPRX_PHY_ErrorCounterEnable(int lane) {
  if (Used(lane)) W(Lane(static_cast<unsigned>(lane), 0x040), 3);
}

// Dropping bit 0 and raising it again restarts the counter, with bit 1 held throughout.
void CLPDPWendo::DPRX_PHY_ErrorCounterReset(int lane) {
  if (!Used(lane)) return;
  W(Lane(static_cast<unsigned>(lane), 0x040), 2);
  W(Lane(static_cast<unsigned>(lane), 0x040), 3);
}

// Pulses bit 2 before reading the count. Only the low 16 bits are returned, so one lane adds at
// most 65535; an unused lane gives 0.
uint32_t CLPDPWendo::DPRX_PHY_ErrorCounterRead(int lane) {
  if (!Used(lane)) return 0;
  W(Lane(static_cast<unsigned>(lane), 0x040), 7);
  W(Lane(static_cast<unsigned>(lane), 0x040), 3);
  return R(Lane(static_cast<unsigned>(lane), 0x044)) & 0xFFFF;
}

// Puts eqB in bits 13 to 16 and eqA in bits 0 to 3, both through Gray, and keeps all other bits.
// The lane is not checked here, so callers must have passed it through Used.
void CLPDPWendo::Eq404(int lane) {
  uint64_t const a = Lane(static_cast<unsigned>(lane), 0x404);
  W(a, (R(a) & 0xFFFE1FF0) | (Gray(eqB) & 0xF) << 13 | (Gray(eqA) & 0xF));
}

void CLPDPWendo::lpdprx_lane_eq_common_settings(int lane) {
  if (!Used(lane)) return;
  // No row touches 0x404 or 0x640, so the coefficients and the adaptation mode are not disturbed
  // by this list.
  for (sLaneWrite const& w : kCommonSettings) Rmw(Lane(static_cast<unsigned>(lane), w.offset), w.clear, w.set);
}

// Shared body of the variants below, which differ only in the mode word. That word is written
// last, after the starting coefficients and the common settings.
void CLPDPWendo::DfeVariantProgram(int lane, uint32_t adaptationMode) {
  if (!Used(lane)) return;
  Eq404(lane);
  lpdprx_lane_eq_common_settings(lane);
  W(Lane(static_cast<unsigned>(lane), 0x640), adaptationMode);
}

void CLPDPWendo::lpdprx_lane_eq_vm1_cva_dfe(int lane) { DfeVariantProgram(lane, 0x21); }
void CLPDPWendo::lpdprx_lane_eq_vm2_pca_dfe(int lane) { DfeVariantProgram(lane, 0x24); }
void CLPDPWendo::lpdprx_lane_eq_vm3_dfe(int lane) { DfeVariantProgram(lane, 0x02); }
void CLPDPWendo::lpdprx_lane_eq_vm5_pca_dfe_cva(int lane) { DfeVariantProgram(lane, 0x124); }
void CLPDPWendo::lpdprx_lane_eq_vm7_cha_dfe(int lane) { DfeVariantProgram(lane, 0x23); }

// Programs each used lane according to eqMode: 0 writes the coefficients and taps, 1 writes the
// coefficients and then the common settings, and 2 hands over to the variant in dfeVariant.
void CLPDPWendo::DPRX_PHY_Tunables(int const lanes[8]) {
  for (unsigned k = 0; k < kLanes; ++k) {
    if (!Used(lanes[k])) continue;
    int const l = lanes[k];
    uint64_t const r404 = Lane(static_cast<unsigned>(l), 0x404);
    uint32_t const eqBits = (Gray(eqB) & 0xF) << 13 | (Gray(eqA) & 0xF);
    switch (eqMode) {
      case 0: {
        // The mask is wider than in Eq404: bits 4 and 17 are set as well, next to the two four-bit
        // coefficients.
        W(r404, (R(r404) & 0xFFFC1FE0) | eqBits | 0x20010);
        uint64_t const r420 = Lane(static_cast<unsigned>(l), 0x420);
        // Each tap takes five bits in its own byte, with the byte's top bit set beside it. The low
        // two bits of each byte are kept, because LaneMapConfigure sets those.
        W(r420, (R(r420) & ~0xFCFCFCu) | (Gray(tap[0]) & 0x1F) << 2 | (Gray(tap[1]) & 0x1F) << 10 |
                    (Gray(tap[2]) & 0x1F) << 18 | 0x808080);
        break;
      }
      case 1:
        W(r404, (R(r404) & 0xFFFC1FE0) | eqBits | 0x20010);
        Rmw(Lane(static_cast<unsigned>(l), 0x23C), 0, 0x60000000);
        lpdprx_lane_eq_common_settings(l);
        W(Lane(static_cast<unsigned>(l), 0x640), 2);
        break;
      case 2:
        switch (dfeVariant) {
          // Variant 0 writes only the coefficients, with neither the common settings nor a mode
          // word.
          case 0: Eq404(l); break;
          case 1: lpdprx_lane_eq_vm1_cva_dfe(l); break;
          case 2: lpdprx_lane_eq_vm2_pca_dfe(l); break;
          case 3: lpdprx_lane_eq_vm3_dfe(l); break;
          case 5: lpdprx_lane_eq_vm5_pca_dfe_cva(l); break;
          case 7: lpdprx_lane_eq_vm7_cha_dfe(l); break;
          default: CLogger::Print("Invalid ADAPT DFE VM mode %u\n", dfeVariant); break;
        }
        break;
      default:
        // The coefficients are fixed here, 9 in bits 13 to 16 and 10 in bits 0 to 3, whatever eqA
        // and eqB hold. Bits 4 and 17 stay as they are, unlike in mode 1.
        W(r404, (R(r404) & 0xFFFE1FF0) | 0x1200A);
        Rmw(Lane(static_cast<unsigned>(l), 0x23C), 0, 0x60000000);
        lpdprx_lane_eq_common_settings(l);
        W(Lane(static_cast<unsigned>(l), 0x640), 2);
        break;
    }
  }
  // Logged outside the loop, so the message appears once and not for each lane.
  if (eqMode > 2) CLogger::Print("Invalid LPDP equilization mode  %d\n", static_cast<int>(eqMode));
}

// Stores the adapted values by physical lane number, not by position in the list. Lanes that are
// not listed keep what an earlier call stored.
void CLPDPWendo::ReadAdaptationEqualizationCoefficients(int const lanes[8]) {
  for (unsigned k = 0; k < kLanes; ++k) {
    if (!Used(lanes[k])) continue;
    unsigned const l = static_cast<unsigned>(lanes[k]);
    if (coefficientLatch) Rmw(LanePmu(l), 0, 0x40);
    // The request bit is raised, held for a short wait and dropped before the two result words are
    // read.
    W(Lane(l, 0x694), 1);
    KS_delay(0, 1);
    W(Lane(l, 0x694), 0);
    uint32_t const r1 = R(Lane(l, 0x694)), r2 = R(Lane(l, 0x698));
    coefficients[0][l] = (r1 >> 8) & 0xF;
    coefficients[1][l] = (r1 >> 12) & 0xF;
    // Four fields are packed in r2, of 6, 5, 4 and 4 bits from the bottom: 0x1042 splits into 2,
    // 1, 2 and 0.
    coefficients[2][l] = r2 & 0x3F;
    coefficients[3][l] = (r2 >> 6) & 0x1F;
    coefficients[4][l] = (r2 >> 11) & 0xF;
    coefficients[5][l] = (r2 >> 15) & 0xF;
  }
}

// Copies the stored coefficients without reading a register, so they are as old as the last
// ReadAdaptationEqualizationCoefficients. Null outputs are skipped; the others must have room for
// all lanes.
int CLPDPWendo::GetAdaptiveEqualizationCoefficients(uint32_t* a, uint32_t* b, uint32_t* tap1, uint32_t* tap2,
                                                    uint32_t* tap3, uint32_t* tap4) {
  uint32_t* const out[6] = {a, b, tap1, tap2, tap3, tap4};
  for (unsigned k = 0; k < 6; ++k)
    if (out[k]) std::memcpy(out[k], coefficients[k], sizeof coefficients[k]);
  return 0;
}

// Only stores the settings; they reach the lanes at the next power-on, through DPRX_PHY_Tunables.
int CLPDPWendo::PHYAdaptiveEqualization(uint16_t mode, uint32_t a, uint32_t b, uint32_t tap1, uint32_t tap2,
                                        uint32_t tap3, uint16_t dfe, uint16_t) {
  eqMode = mode;
  eqA = a;
  eqB = b;
  tap[0] = tap1;
  tap[1] = tap2;
  tap[2] = tap3;
  dfeVariant = dfe;
  // Makes PowerOnOff read back the adapted coefficients before it takes a link down.
  capture = true;
  // Without this, LinkTraining would overwrite the values just given with those of the board
  // record.
  boardSettings = false;
  return 0;
}

void CLPDPWendo::PHYCheckEqualizationBypass(int channel) {
  sConnectivity const* c = Record(channel);
  if (!c) return;
  if (eqMode == 2 && !(dfeVariant == 1 || dfeVariant == 2 || dfeVariant == 3 || dfeVariant == 5 || dfeVariant == 7)) {
    CLogger::Print("%s: Invalid ADAPT DFE VM mode %u\n", Name(), dfeVariant);
    return;
  }
  if (eqMode != 1 && eqMode != 2 && eqMode != 3)
    CLogger::Print("%s: Invalid LPDP equilization mode  %d\n", Name(), static_cast<int>(eqMode));
  // Sets the bit that the first row of the common settings clears, so programming those settings
  // again undoes it.
  for (int lane : c->lane)
    if (Used(lane)) Rmw(Lane(static_cast<unsigned>(lane), 0x200), 0, 0x10000000);
}

void CLPDPWendo::InterruptEnable(eCLPDPIntSrc source) {
  uint64_t const a = reinterpret_cast<uintptr_t>(registerBase) + 0x10;
  // The value for all sources is written without a read; any other source is added to those
  // already enabled.
  W(a, source == eCLPDPIntSrcAll ? 0xFFFFFFFF : R(a) | source);
}

void CLPDPWendo::InterruptDisable(eCLPDPIntSrc source) {
  uint64_t const a = reinterpret_cast<uintptr_t>(registerBase) + 0x10;
  W(a, source == eCLPDPIntSrcAll ? 0 : R(a) & ~static_cast<uint32_t>(source));
}

// --- Power and link training ------------------------------------------------------------------

int CLPDPWendo::PowerOnOff(bool on, int channel, uint16_t) {
  // trainedLinks counts the users of the shared PHY part: the first link brings it up and the last
  // one takes it down. Powering on does not raise the count, LinkTraining does that; powering off
  // lowers it here.
  sConnectivity const* c = Record(channel);
  if (!c) return 1;
  // The board record carries no extra lane.
  bool const extra = false;
  if (!on) {
    if (trainedLinks == 0) return 0;
    // Must come before the lanes are taken down below.
    if (capture) ReadAdaptationEqualizationCoefficients(c->lane);
    --trainedLinks;
    // The net effect is that bit 0 falls while bits 10 and 17 end up set.
    for (int lane : c->lane)
      if (Used(lane)) Rmw(LanePmu(static_cast<unsigned>(lane)), 0x20401, 0x20400);
    if (trainedLinks == 0) {
      W(kPowerControl, 0x200001);
      W(kPowerControl, 0x200000);
    }
    // An override of the rate lasts only until a link is powered off.
    rateOverride = 0;
    return 0;
  }
  if (trainedLinks == 0) {
    W(kPowerControl, 0x200000);
    KS_delay(0, 2);
  }
  // Bit 22 is held set while the shared part and the equalisation are programmed, and released
  // lane by lane further down.
  for (int lane : c->lane)
    if (Used(lane)) Rmw(LanePmu(static_cast<unsigned>(lane)), 0x20000, 0x400000 | (extra ? 0 : 0x20000));
  if (trainedLinks == 0) {
    uint32_t const before = R(kPowerControl);
    W(kPowerControl, before | 1);
    KS_delay(0, 1);
    unsigned tries = 0;
    for (; tries < kResetPollTicks && !(R(kPowerControl) & (1u << 21)); ++tries) KS_delay(0, 1);
    if (!(R(kPowerControl) & (1u << 21))) {
      CLogger::Print("%s: PowerCtrl APB_RESET_N_STS not triggered on time\n", Name());
      // The count is still 0, so another attempt repeats the whole shared bring-up.
      return 2;
    }
    Rmw(kPhyCommon + 0x008, 0xF, 7);
    Rmw(kPhyCommon + 0x400, 0x7800, 0x5000);
    Rmw(kPhyCommon + 0x40C, 0xF00060, 0xC00040);
    // Bit 8 is added only after the common registers are written; bit 0 stays set from the step
    // above.
    W(kPowerControl, before | 0x101);
  }
  DPRX_PHY_Tunables(c->lane);
  for (int lane : c->lane) {
    if (!Used(lane)) continue;
    unsigned const l = static_cast<unsigned>(lane);
    Rmw(LanePmu(l), 0x400000, 0);
    Rmw(Lane(l, 0x414), 0x3E03E00, 0x2202200);
    W(Lane(l, 0x690), 0xF0);
    Rmw(Lane(l, 0x238), 0, 8);
    // Only bits 21 to 26 change, so the coefficients DPRX_PHY_Tunables has just written to this
    // register remain.
    W(Lane(l, 0x404), (R(Lane(l, 0x404)) & 0xF81FFFFF) | 0x4000000);
    Rmw(Lane(l, 0x200), 0x20000000, 0);
    W(Lane(l, 0x008), (R(Lane(l, 0x008)) & 0xC1E00FFF) | 0x202E000 | (extra ? 0x1000 : 0));
    Rmw(Lane(l, 0x048), 0, 0x1F0);
  }
  KS_delay(0, 1);
  return 0;
}

// Brings a channel's link up in order: equalisation choice, power, lane routing, lane mask, then
// rate, lane count and back end. A port outside 0 to 3 skips the last group. Returns 1 for an
// unknown channel or the power-on error; the link's error counts are read separately, through
// ErrorCheck.
int CLPDPWendo::LinkTraining(int channel, uint16_t arg, int) {
  sConnectivity const* c = Record(channel);
  if (!c) return 1;
  if (boardSettings) {
    eqMode = static_cast<uint32_t>(c->eqMode);
    // The order is crossed: the record's eqCoef1 goes to eqA and its eqCoef0 to eqB.
    eqA = static_cast<uint32_t>(c->eqCoef1);
    eqB = static_cast<uint32_t>(c->eqCoef0);
    dfeVariant = static_cast<uint32_t>(c->dfeVmMode);
  }
  int const r = PowerOnOff(true, channel, arg);
  if (r) {
    CLogger::Print("%s: LPDP power on failed\n", Name());
    return r;
  }
  // Before the first link, the lanes of all ports are masked; LaneCountProgram then opens those of
  // the port in use. This must come before the count is raised.
  if (trainedLinks == 0)
    for (unsigned p = 0; p < kPorts; ++p) W(FrontEnd(p) + 0x30024, 0x3F);
  // Counted only once power-on has succeeded, so a failed attempt needs no matching power-off.
  ++trainedLinks;
  int const port = c->lpdpPort, backEnd = c->lpdpPhy;
  int const extraLane = kNoExtraLane;
  BackEndSourceSelect(backEnd, port);
  if (extraLane != kNoExtraLane) ExtraLaneSourceSelect(extraLane, port);
  LaneMapConfigure(c->lane, extraLane, port, rateOverride ? rateOverride : c->linkRate);
  LaneCountProgram(c->lane, port);
  if (port >= 0 && port <= 3) {
    uint64_t const fe = FrontEnd(static_cast<unsigned>(port));
    // The rate is written in units of 270 Mbit/s, rounded down: 5.4 Gbit/s gives 20. Rates of 1
    // Gbit/s or less leave the register alone.
    if (c->linkRate > 1000000000ull) W(fe + 0x10400, static_cast<uint32_t>(c->linkRate / 270000000ull));
    unsigned count = 0;
    for (int lane : c->lane) count += Used(lane) ? 1 : 0;
    // Two lanes write 0x82. No lanes, or more than four, leave the register unchanged.
    if (count >= 1 && count <= 4) W(fe + 0x10404, count | 0x80);
    // The reset does not write the rate and lane count words set just above.
    LinkLayerReset(port);
    BEProgramming(backEnd);
    BackEndRouteSet(port, backEnd);
    Rmw(fe + 0x30114, 0, 0x22);
    MainLinkProgramming(backEnd);
    AlpmConfig(port, true);
  }
  return 0;
}

// Adds up the counts of the channel's used lanes. An unknown channel also gives 0, so that value
// alone does not prove the link is up.
uint32_t CLPDPWendo::ErrorCheck(int channel, uint16_t, int) {
  sConnectivity const* c = Record(channel);
  if (!c) return 0;
  uint32_t sum = 0;
  for (int lane : c->lane)
    if (Used(lane)) sum += DPRX_PHY_ErrorCounterRead(lane);
  return sum;
}

// --- Side band ------------------------------------------------------------------------------------

CSideBandInDrvWendo* CLPDPWendo::InputOf(sConnectivity const& c) const {
  return c.sideBandIn >= 0 && c.sideBandIn < static_cast<int>(kSideBands) ? sideBandIn[c.sideBandIn] : nullptr;
}

CSideBandOutDrvWendo* CLPDPWendo::OutputOf(sConnectivity const& c, eImageSensorSideBandDataType type) const {
  // A type other than these two gives no output. Callers holding a non-null output can therefore
  // choose between sideBandA and sideBandB with one test.
  int const out = type == eSideBandDataType0 ? c.sideBandA : type == eSideBandDataType1 ? c.sideBandB : -1;
  return out >= 0 && out < static_cast<int>(kSideBands) ? sideBandOut[out] : nullptr;
}

int CLPDPWendo::SidebandDataConfigure(int channel, int, eImageSensorSideBandDataType type, uint16_t streamId,
                                      bool enable) {
  sConnectivity const* c = Record(channel);
  CSideBandInDrvWendo* in = c ? InputOf(*c) : nullptr;
  CSideBandOutDrvWendo* out = c ? OutputOf(*c, type) : nullptr;
  // Both ends are resolved before anything is changed, so a failure leaves the side band as it
  // was.
  if (!in || !out) return 1;
  auto const dst = static_cast<eSBDataDestination>(type == eSideBandDataType0 ? c->sideBandA : c->sideBandB);
  in->Destination(dst);
  in->StreamIDSelect(true, static_cast<uint8_t>(type), static_cast<uint8_t>(streamId), dst);
  in->Enable(enable);
  out->Enable(enable);
  return 0;
}

int CLPDPWendo::SidebandDataConfigure(int channel, bool enable, eImageSensorSideBandDataType type,
                                      sStreamIDSel const* list, int count) {
  sConnectivity const* c = Record(channel);
  CSideBandInDrvWendo* in = c ? InputOf(*c) : nullptr;
  CSideBandOutDrvWendo* out = c ? OutputOf(*c, type) : nullptr;
  // A null list is accepted when the count is 0; then only the destination and the enables are
  // set.
  if (!in || !out || (count > 0 && !list)) return 1;
  auto const dst = static_cast<eSBDataDestination>(type == eSideBandDataType0 ? c->sideBandA : c->sideBandB);
  in->Destination(dst);
  for (int k = 0; k < count; ++k) {
    // Entries with enable 0 are passed on too, so a list can switch selections off as well as on.
    in->StreamIDSelect(list[k].enable != 0, list[k].index, list[k].id, dst);
    CLogger::Print("%s: en %d inx %d id %x, dst %x\n", Name(), list[k].enable, list[k].index, list[k].id,
                   static_cast<unsigned>(dst));
  }
  in->Enable(enable);
  out->Enable(enable);
  return 0;
}

// Returns the number of the side band output on success and -1 on failure, since 0 is a valid
// output. The transfer itself is switched separately by SidebandDMAEnable.
int CLPDPWendo::SidebandDMAConfig(int channel, int, eImageSensorSideBandDataType type, uint64_t size, void* buffer,
                                  uint32_t chain, uint32_t bandwidthA, uint32_t bandwidthB) {
  sConnectivity const* c = Record(channel);
  CSideBandOutDrvWendo* out = c ? OutputOf(*c, type) : nullptr;
  if (!out) return -1;
  out->OutputDMAConfig(buffer, static_cast<uint32_t>(size));
  out->StreamSize(size);
  out->UpdateBandwidth(bandwidthA, bandwidthB);
  out->QChainSet(chain);
  return type == eSideBandDataType0 ? c->sideBandA : c->sideBandB;
}

int CLPDPWendo::SidebandDMAEnable(int channel, eImageSensorSideBandDataType type, bool enable) {
  sConnectivity const* c = Record(channel);
  CSideBandOutDrvWendo* out = c ? OutputOf(*c, type) : nullptr;
  if (!out) return 1;
  out->OutputDMAEnable(enable);
  return 0;
}

// Takes no data type, because both types of a channel share one input.
int CLPDPWendo::SidebandDataGo(int channel, int) {
  sConnectivity const* c = Record(channel);
  CSideBandInDrvWendo* in = c ? InputOf(*c) : nullptr;
  if (!in) return 1;
  in->Go();
  return 0;
}
