// The projector commands of the dual-stream controller: the capture's
// projector records built from the host's payloads (mode table entries,
// their attributes, patterns and sequences) and its ratings and
// usage replies written in place.
#include <cstring>

#include "camera/ds_controller_pluv.h"
#include "camera/ds_dispatch.h"
#include "yomble/logger.h"

using dsdispatch::Failed;
using dsdispatch::Rd16;
using dsdispatch::Rd32;
using dsdispatch::Wr16;
using dsdispatch::Wr32;

// The whole value is matched, not single bits, so 0x30000 takes the default. Bit 31 is set in each
// result, and the three known attributes add bit 15 and one bit of their own: 0x10000 gives bit
// 14, 0x20000 bit 13, 0x40000 bit 12.
uint32_t CDSControllerPluv::ProjectorAttributeFlags(uint32_t attribute) {
  switch (attribute) {
    case 0x10000: return 0x8000C000u;
    case 0x20000: return 0x8000A000u;
    case 0x40000: return 0x80009000u;
    default: return 0x80000000u;
  }
}

// Takes no record length, so the caller must already have checked that q reaches the last offset
// its id uses: 0x061B reads up to +83 and 0x0624 up to +267. The record r must not be null.
// Replies go back into the same buffer.
int CDSControllerPluv::ProjectorCommand(sDSCChannelInfo* r, uint8_t* q) {
  unsigned long const c = r->channel;
  unsigned const ch = static_cast<unsigned>(c);
  uint16_t const id = Rd16(q + 4);
  // Sends the whole ProjectorMode, so fields a case doesn't fill go out as the record's
  // construction left them. The repeat count travels as an argument, not in the record.
  auto const lut = [&](ProjectorMode const& mode, uint32_t repeat) {
    return static_cast<int>(ports->Send("CICBase", "ProjectorLUTSet", {c, repeat}, &mode, sizeof mode));
  };
  // The parameters are really pointers, so sizeof on them would give a pointer's size; hence the
  // literal 128 bytes for 64 u16. The offset in both + 64 counts elements, which puts the second
  // half at byte 128.
  auto const sequence = [&](uint16_t const first[64], uint16_t const second[64]) {
    uint16_t both[128];
    std::memcpy(both, first, 128);
    std::memcpy(both + 64, second, 128);
    return static_cast<int>(ports->Send("CICBase", "ProjectorSequenceSet", {c}, both, sizeof both));
  };
  switch (id) {
    case 0x060D: {  // one current set into entry 0 (entry 1 for mode 3)
      ProjectorMode mode;
      mode.entry = q[12] == 3 ? 1 : 0;
      uint16_t const currents[3] = {Rd16(q + 14), Rd16(q + 16), Rd16(q + 18)};
      int32_t const delay = static_cast<int32_t>(Rd32(q + 20)), width = static_cast<int32_t>(Rd32(q + 24));
      for (int k = 0; k < 3; ++k) {
        // A current of 0 or 0xFFFF leaves that pulse's current as constructed, but delay and width
        // are still written to it. With currents {500, 0, 0xFFFF}, only pulse 0 gets a new current
        // while all three get the timing.
        if (currents[k] != 0 && currents[k] != 0xFFFF) mode.pulse[k].current = currents[k];
        mode.pulse[k].delay = delay;
        mode.pulse[k].width = width;
      }
      mode.flags |= 0x40000000u;
      int const status = lut(mode, 0);
      if (printEnabled)
        CLogger::Print("[%s] CH = 0x%x   Projector Params  [mode %d, low %u, high %u, flood %u, delay %d, width %d] %s\n",
                       Name(), ch, q[12], currents[0], currents[1], currents[2], delay, width, Failed(status));
      return status;
    }
    case 0x061B: {  // one entry with its five pulses
      ProjectorMode mode;
      mode.entry = Rd16(q + 16);
      // The payload holds three parallel arrays of five words, not five structs: currents from
      // +24, delays from +44, widths from +64. Pulse 2 is therefore read from +32, +52 and +72.
      for (int k = 0; k < 5; ++k) {
        mode.pulse[k].current = Rd32(q + 24 + 4 * k);
        mode.pulse[k].delay = static_cast<int32_t>(Rd32(q + 44 + 4 * k));
        mode.pulse[k].width = static_cast<int32_t>(Rd32(q + 64 + 4 * k));
      }
      mode.flags |= 0x40000000u;
      int const status = lut(mode, 0);
      // Only the first three of the five pulses are logged.
      if (printEnabled)
        CLogger::Print("[%s] CH = 0x%x   Projector Mode %d, [curr %u, dly %d, pulse %d], [%d, %d, %d], [%d, %d, %d] %s\n",
                       Name(), ch, static_cast<int>(mode.entry), mode.pulse[0].current, mode.pulse[0].delay,
                       mode.pulse[0].width, static_cast<int>(mode.pulse[1].current), mode.pulse[1].delay,
                       mode.pulse[1].width, static_cast<int>(mode.pulse[2].current), mode.pulse[2].delay,
                       mode.pulse[2].width, Failed(status));
      return status;
    }
    case 0x061C: {  // an entry's attribute and repeat count
      ProjectorMode mode;
      mode.entry = Rd16(q + 16);
      uint16_t const repeat = Rd16(q + 18);
      // Assigned, not OR-ed as in the two cases above, so the attribute's bits replace whatever
      // flags the record started with and 0x40000000 isn't added.
      mode.flags = ProjectorAttributeFlags(Rd32(q + 20));
      int const status = lut(mode, repeat);
      if (printEnabled)
        CLogger::Print("[%s] CH = 0x%x   Projector Entry %d repeat %d times, attr %u %s\n", Name(), ch,
                       static_cast<int>(mode.entry), repeat, mode.flags, Failed(status));
      return status;
    }
    // Two layouts in two lengths share this code: 0x0623 and 0x060E carry one array of 64 or 16
    // values, 0x0624 and 0x061F carry two arrays of 64 or 16.
    case 0x0623:
    case 0x060E:
    case 0x0624:
    case 0x061F: {
      // Zeroed because 64 pairs are sent whatever the length: the 16-step ids fill only the front,
      // and the rest must go out as zeros.
      uint16_t first[64] = {}, second[64] = {};
      bool const pattern = id == 0x0623 || id == 0x060E;
      unsigned const steps = id == 0x0623 || id == 0x0624 ? 64 : 16;
      for (unsigned k = 0; k < 64; ++k) {
        if (pattern) {
          // A pattern has no first array in its payload, so the step's own index is used, for all
          // 64 steps even when only 16 values follow.
          first[k] = static_cast<uint16_t>(k);
          if (k < steps) second[k] = Rd16(q + 12 + 2 * k);
        } else if (k < steps) {
          first[k] = Rd16(q + 12 + 2 * k);
          // The second array starts right after the first, so its offset depends on the length:
          // +44 for 16 steps, +140 for 64.
          second[k] = Rd16(q + 12 + 2 * steps + 2 * k);
        }
      }
      int const status = sequence(first, second);
      if (printEnabled && pattern)
        CLogger::Print("[%s] CH = 0x%x Projector Pattern  [%u, %u, %u, %u, %u, %u, %u, %u] %s\n", Name(), ch, second[0],
                       second[1], second[2], second[3], second[4], second[5], second[6], second[7], Failed(status));
      if (printEnabled && !pattern)
        CLogger::Print("[%s] CH = 0x%x Projector Sequence  [%u, %u], [%u, %u], [%u, %u], [%u, %u] %s\n", Name(), ch,
                       first[0], second[0], first[1], second[1], first[2], second[2], first[3], second[3], Failed(status));
      return status;
    }
    case 0x061D: {  // the projector's ratings, laid out in place from +14 to +79
      // The projector's type (+14), its words 1 to 15 (+16: the current
      // limits, the calibrated currents, the flood and pulse figures), its
      // module build (+76) and hardware version (+78).
      ProjectorSpec rating;
      int const status = static_cast<int>(ports->Receive("CICBase", "ProjectorSpecGet", {c}, &rating, sizeof rating));
      // word0 carries two figures: its low half goes here and its high half to +78. A word0 of
      // 0x00020005 gives 5 at +14 and 2 at +78.
      Wr16(q + 14, static_cast<uint16_t>(rating.word0));
      // Skips the four bytes of word0, already split up, and fills +16 to +75, ending just before
      // the build number.
      std::memcpy(q + 16, reinterpret_cast<uint8_t const*>(&rating) + 4, 15 * 4);
      Wr16(q + 76, static_cast<uint16_t>(rating.rest[3]));
      Wr16(q + 78, static_cast<uint16_t>(rating.word0 >> 16));
      Wr16(q + 12, 0x1001);
      if (printEnabled)
        CLogger::Print("[%s] CH = 0x%x   Projector Spec Get v%x c%x %u [%u, %u, %u, %u], %s\n", Name(), ch, Rd16(q + 78),
                       Rd16(q + 76), Rd32(q + 64), Rd32(q + 16), Rd32(q + 20), Rd32(q + 24), Rd32(q + 44), Failed(status));
      return status;
    }
    case 0x0625: {  // the usage counters, written whatever the capture said
      sProjectorUsage u{};
      int const status = static_cast<int>(ports->Receive("CICBase", "ProjectorUsageGet", {c}, &u, sizeof u));
      Wr16(q + 12, 1);
      // The counters start at zero, so if the receive fills in nothing the host reads zeros. The
      // record needs room for 16 bytes plus the whole structure.
      std::memcpy(q + 16, &u, sizeof u);
      if (printEnabled)
        CLogger::Print("[%s] CH = 0x%x   Projector Usage Get dh %d dl %d sh %d sl %d, fl %d, pa %d, pb %d, sd %d, cd {%d %d %d %d} %s\n",
                       Name(), ch, u.dh, u.dl, u.sh, u.sl, u.fl, u.pa, u.pb, u.sd, u.cd[0], u.cd[1], u.cd[2], u.cd[3],
                       Failed(status));
      return status;
    }
  }
  // An id without a case ends here with the record unchanged.
  return -1;
}
