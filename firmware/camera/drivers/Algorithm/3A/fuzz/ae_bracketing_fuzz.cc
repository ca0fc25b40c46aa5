// Bracketed and projector captures as a host could ask for them, on the
// colour and the infrared engine: legacy requests of any bytes (any mode,
// count, lists, explicit times, focus positions, pattern sets and pair
// words), unified and multi-channel requests, repeat sequences, any batch
// bounds, with or without an infrared extension, frames of any projector
// pattern and face data between them. Every input must end with the
// sanitizers quiet, statuses 0 or kAEFail only, at most 12 records
// counted, and no byte written past the output record, the extension or
// the host section.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/fuzz_input.h"
#include "camera/ae_engine_ir.h"
#include "camera/fe_stats_header.h"

namespace {

using camera::fuzzing::Check;
using camera::fuzzing::Input;

// The guard lies inside the same allocation as the record, so an address sanitizer does not report
// a write into it. Intact() has to compare the bytes.
constexpr size_t kGuard = 64;
// The record body is filled with this value as well as the guard, so a field no engine call has
// set yet reads as 0xA5 bytes. A stray write of 0xA5 itself would not show.
constexpr uint8_t kFill = 0xA5;

// A record followed by guard bytes that must stay as they were.
template <typename T>
struct Guarded {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(sizeof(T) + kGuard, kFill);
  T* Get() { return reinterpret_cast<T*>(bytes.data()); }
  bool Intact() const {
    // The scan starts at sizeof(T), so the record may change freely and only the bytes behind it
    // count.
    for (size_t i = sizeof(T); i < bytes.size(); ++i)
      if (bytes[i] != kFill) return false;
    return true;
  }
};

// The engine's random numbers come from the same input as everything else, so a failing input
// replays exactly. Each draw takes one byte (0..255) and thereby shifts what later steps read.
uint32_t Draw(void* in) { return static_cast<Input*>(in)->Take<uint8_t>(); }

}  // namespace

// libFuzzer calls this once per input. The engine, the statistics and the three output records are
// made once and kept across the steps, so a request can meet constraints, repeat settings and
// lists left by earlier ones.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  // The comma expression runs the heap set-up on the first call only. The storage is static too,
  // because the heap keeps using it for all later inputs.
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  Input in(data, size);
  bool const infrared = in.Take<uint8_t>() & 1;
  CAEAFEIR* ir = infrared ? new CAEAFEIR("FlowAEIR", nullptr) : nullptr;
  // In the infrared case e and ir are the same object, so the one delete through e at the end
  // serves both and ir must not be deleted as well.
  CAEAFE* e = ir ? ir : new CAEAFE("AE00", nullptr);
  // The engine receives the address of the local input, so it must be deleted before this function
  // returns.
  if (ir) ir->SetRandomSource(Draw, &in);
  Guarded<sAEMetaDataExt> out;
  Guarded<sAEMetaDataIRExt> ext;
  Guarded<sCIspMetaDataSharedAE> host;
  // Room for the header, 256 tiles of 64 bytes (16 x 16, as the header fields say) and a tail of
  // 256 bytes.
  std::vector<uint8_t> stats(sizeof(_FE_3A_Stats_Wendo) + 64 * 256 + 256, 0);
  auto* h = reinterpret_cast<_FE_3A_Stats_Wendo*>(stats.data());
  h->tilesX = h->tilesY = 16, h->tileOffset = sizeof(_FE_3A_Stats_Wendo);
  h->tileWidth = 256, h->tileHeight = 192, h->scaleX = h->scaleY = 1 << 16;
  for (int step = 0; step < 24 && in.Left(); ++step) {
    // The low three bits choose the case and the higher bits switch options, so the two are
    // independent. For example 0xC1 is 193, and 193 % 8 = 1: a legacy request with the extension
    // (0x80) and a narrowed mode (0x40).
    uint8_t const op = in.Take<uint8_t>();
    sAEFrameMeta m{};
    m.outputWidth = 4032, m.outputHeight = 3024, m.binningGain = 256, m.statsScale = 8192;
    m.commonGain = m.redGain = m.blueGain = m.commonGain2 = 256;
    m.frameLines = in.Take<uint16_t>(), m.exposure = in.Take<uint32_t>() % 8000000, m.analogGain = in.Take<uint16_t>();
    m.sensorMode = in.Take<uint8_t>() % 4, m.secondFlag = in.Take<uint8_t>() & 1, m.sifrMode = in.Take<uint8_t>() & 1;
    m.projectorPattern = in.Take<uint8_t>() % 5, m.projectorExposureLimitUs = in.Take<uint16_t>();
    m.frameNumber = static_cast<uint32_t>(step);
    // The two bounds are drawn apart, so last can be below first and both can exceed the number of
    // list entries.
    uint8_t const first = in.Take<uint8_t>() % 16, last = in.Take<uint8_t>() % 16;
    uint64_t const eit = in.Take<uint32_t>();
    sAEMetaDataIRExt* x = op & 0x80 ? ext.Get() : nullptr;
    // Cases that call nothing with a status leave r at 0 and pass the check after the switch.
    unsigned int r = 0;
    switch (op % 8) {
      case 0: {  // a frame
        // Sets one byte in every seventh 64-byte slot, 38 of the 260 slots that tiles and tail
        // make up. Byte 17 is the second byte of the word at 16, so on a little-endian host a
        // drawn 3 adds 768.
        for (size_t t = sizeof(_FE_3A_Stats_Wendo); t + 64 <= stats.size(); t += 64 * 7) stats[t + 17] = in.Take<uint8_t>();
        uint32_t count = 320;
        for (size_t t = sizeof(_FE_3A_Stats_Wendo); t + 64 <= stats.size(); t += 64) std::memcpy(&stats[t + 48], &count, 4);
        e->SetStats(&m, h, static_cast<uint32_t>(stats.size()), nullptr, 0);
        if (ir) {
          ir->SetAEMode(in.Take<uint8_t>() % 10);
          sCIspFDRect faces[10];
          // Ten rectangles are filled, but the count passed below is a signed byte from -128 to
          // 127, so the engine must bound it itself.
          for (auto& f : faces) f = in.Take<sCIspFDRect>();
          ir->SetFaceData(in.Take<int8_t>(), faces, in.Take<uint16_t>(), host.Get());
        }
        e->Process(60u << 16, &m, nullptr, 0, false, false);
        if (ir) ir->GetMetaDataIR(&m, out.Get(), x, host.Get());
        else e->GetMetaData(&m, &out.Get()->base, host.Get());
        break;
      }
      case 1:
      case 2: {  // a legacy or projector request
        sAEBracketingParams req;
        in.Fill(&req, sizeof req);
        // Narrows the mode to 0..15 and turns the explicit list off, so that more inputs reach the
        // code of the single modes than raw bytes would.
        if (op & 0x40) req.mode = in.Take<uint8_t>() % 16, req.explicitList = 0;
        // Gives 0..13, which covers an empty request and counts just above the 12 records allowed.
        if (op & 0x20) req.frameCount = in.Take<uint8_t>() % 14;
        r = e->GetMetaDataBracketing(eit, first, last, &req, out.Get(), x, host.Get(), &m, in.Take<uint8_t>() / 64.0f);
        // The adjustment works on the record the request above has just filled. It also runs when
        // that request failed, so it must cope with lists left from an earlier step or still
        // holding the fill.
        if (op & 0x10) {
          unsigned const f = e->AdjustBracketingVsizeForFocus(first, last, &req, out.Get(), &m);
          Check(f == 0 || f == kAEFail);
        }
        if (op & 0x08) {
          unsigned const g = e->GetMetaDataRGBIRBracketing(eit, first, last, &req, out.Get(), x, host.Get(), &m);
          Check(g == 0 || g == kAEFail);
        }
        break;
      }
      case 3: {
        sAEUnifiedBracketingParams u;
        in.Fill(&u, sizeof u);
        // Yields mode 15 or 16 from the lowest bit of the raw mode, and a count of 0..13.
        if (op & 0x40) u.mode = 15 + (u.mode & 1), u.frameCount %= 14;
        r = e->GetMetaDataUnifiedBracketing(eit, first, last, &u, out.Get(), x, host.Get(), &m, in.Take<uint8_t>() / 64.0f);
        break;
      }
      case 4: {
        sCIspCmdChChannelBracketingParams c;
        in.Fill(&c, sizeof c);
        if (op & 0x40) c.channel %= 5;
        // Both are 0..5 and independent, so the entry can lie at or beyond the number of entries,
        // which can itself be 0.
        unsigned const entries = in.Take<uint8_t>() % 6, entry = in.Take<uint8_t>() % 6;
        r = e->GetMetaDataMultiChUnifiedBracketing(entries, entry, eit, in.Take<uint8_t>() % 15, &c, out.Get(), x,
                                                   host.Get(), &m, op & 0x20, in.Take<uint32_t>());
        // Called whatever the status was, so it too sees records that a refused request left as
        // they were.
        CAEAFE::MultiChBracketingSetFrameTime(out.Get());
        break;
      }
      case 5: {
        // The constraints stay in the engine and act on later requests, unless the 0x40 option
        // restores them at once.
        e->SetBracketingConstraints(in.Take<uint16_t>(), in.Take<int16_t>());
        if (op & 0x40) e->RestoreBracketingConstraints();
        break;
      }
      case 6: {
        if (!ir) break;
        sAEProjectorRepeatSequenceParams s;
        in.Fill(&s, sizeof s);
        if (op & 0x40) s.frameCount %= 14;
        r = ir->SetProjectorRepeatSequence(&s, out.Get(), x, host.Get(), &m);
        break;
      }
      default: {
        if (!ir) break;
        sAEIRMiscParam const p{in.Take<uint8_t>() % 4u, in.Take<uint32_t>(), in.Take<uint32_t>()};
        ir->SetMiscAEParams(&p);
        ir->PropertyWrite(269, in.Take<uint8_t>() & 1);
        ir->initHEDRIXAEParams(in.Take<uint16_t>(), in.Take<uint16_t>(), in.Take<uint8_t>() % 4);
        if (op & 0x40) ir->StoreHEDRIXAEParams(op & 0x20);
        else ir->ResetHEDRIXAEParams();
        break;
      }
    }
    Check(r == 0 || r == kAEFail);
    // 0xA5 is accepted because it is the fill, which the count keeps until an engine call writes
    // it.
    Check(out.Get()->bracketCount <= sAEBracketLists::kEntries || out.Get()->bracketCount == 0xA5);
    // Checked after every step, so a failure points at the operation that wrote too far. The
    // extension is checked even when it was not passed.
    Check(out.Intact() && ext.Intact() && host.Intact());
  }
  delete e;
  return 0;
}
