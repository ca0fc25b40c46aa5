// The engine's host-facing inputs as a host could fill them: statistics
// records with any header (tile counts, offsets, sizes), frame metadata of
// any values, properties of any id, exposure-gain tables of any type,
// count and source, tile weights of any size, applied exposures, context
// boundaries, flicker records and sensor timing, with frames between them.
// Every input must end with the sanitizers quiet, only the engine's update
// flags in its outputs, and no byte written outside the host section.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/fuzz_input.h"
#include "camera/ae_engine.h"
#include "camera/fe_stats_header.h"

namespace {

using camera::fuzzing::Check;
using camera::fuzzing::Input;

// Only the host section is guarded here. The other outputs are plain locals, where the sanitizers
// watch the bounds.
constexpr size_t kGuard = 64;

}  // namespace

// Each input gets a new engine, and its steps share it, so tables, limits and snapshots set in one
// step shape the frames that follow. Nothing in the engine object passes from one input to the
// next.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  Input in(data, size);
  auto* e = new CAEAFE("AE00", nullptr);
  // One host section serves all frames and flash restores of the run. Its guard is therefore
  // compared once, after the last step.
  std::vector<uint8_t> host(sCIspMetaDataSharedAE::kSize + kGuard, 0xA5);
  uint32_t frame = 0;
  for (int step = 0; step < 48 && in.Left(); ++step) {
    // The case is op modulo 11 and the options are single bits of the same byte. For example 0x58
    // is 88, and 88 % 11 = 0: a frame with raw tile bytes (0x10), raw metadata (0x08) and the 0x40
    // argument of Process set.
    uint8_t const op = in.Take<uint8_t>();
    switch (op % 11) {
      case 0:
      case 1: {  // a frame
        uint16_t const x = in.Take<uint8_t>(), y = in.Take<uint8_t>();
        uint32_t const extra = in.Take<uint16_t>();
        bool const badOffset = in.Take<uint8_t>() % 8 == 0;
        // The buffer fits the tile counts written to the header, at most 39 x 19, plus 0 to 4095
        // spare bytes. Either count can be 0, which leaves no tiles at all.
        std::vector<uint8_t> stats(sizeof(_FE_3A_Stats_Wendo) + 64u * (x % 40) * (y % 20) + extra % 4096, 0);
        auto* h = reinterpret_cast<_FE_3A_Stats_Wendo*>(stats.data());
        h->tilesX = x % 40, h->tilesY = y % 20;
        // About one frame in eight gets an arbitrary 32-bit offset that the engine has to hold
        // against the record size. The others put the tiles straight behind the header.
        h->tileOffset = badOffset ? in.Take<uint32_t>() : static_cast<uint32_t>(sizeof(_FE_3A_Stats_Wendo));
        h->tileWidth = in.Take<uint16_t>(), h->tileHeight = in.Take<uint16_t>();
        h->scaleX = in.Take<uint32_t>(), h->scaleY = in.Take<uint32_t>();
        h->decimX = in.Take<uint8_t>(), h->decimY = in.Take<uint8_t>();
        // Reaches up to twice the buffer size, so about half the offsets point past the end of the
        // record.
        h->firstSectionOffset = in.Take<uint32_t>() % (2 * stats.size() + 1);
        // Tiles of a level and a spread (a few without pixels), or raw bytes.
        uint8_t const level = in.Take<uint8_t>(), spread = in.Take<uint8_t>();
        for (size_t i = 0, t = sizeof(_FE_3A_Stats_Wendo); t + 64 <= stats.size(); ++i, t += 64) {
          // One slot in 17 gets a pixel count of 0, to exercise averages without pixels. With
          // spread 20 these are slots 3, 20, 37 and so on.
          uint32_t const count = i % 17 == spread % 17 ? 0 : 320;
          // With level 10 and spread 20, tile 13 gives 260 % 256 = 4, so 14 * 128 = 1792. The
          // largest value is 510 * 128 = 65280.
          uint32_t const green = (level + (i * spread) % 256) * 128u;
          std::memcpy(&stats[t + 16], &green, 4);
          std::memcpy(&stats[t + 48], &count, 4);
        }
        // Runs after the level fill and overwrites parts of it. The stride 29 shares no factor
        // with 64, so the bytes fall on different fields from tile to tile, counts included.
        if (op & 0x10)
          for (size_t i = sizeof(_FE_3A_Stats_Wendo); i < stats.size(); i += 29) stats[i] = in.Take<uint8_t>();
        sAEFrameMeta m{};
        if (op & 0x08) {
          // All fields take raw bytes here. The other branch starts from a plausible frame and
          // varies a few fields, so that inputs also get past the early checks.
          m = in.Take<sAEFrameMeta>();
        } else {
          m.outputWidth = 4032, m.outputHeight = 3024;
          m.commonGain = m.redGain = m.blueGain = m.commonGain2 = 256, m.statsScale = 8192, m.binningGain = 256;
          m.meteringRect[2] = in.Take<uint8_t>() * 8u, m.meteringRect[3] = in.Take<uint8_t>() * 8u;
          m.appliedCounter = in.Take<uint8_t>();
          m.sensorMode = in.Take<uint8_t>() % 4, m.sifrMode = in.Take<uint8_t>() % 2, m.sifrWord = in.Take<int8_t>();
          // A context other than 0 can come up in only about one frame in eight, so most frames
          // run in the same one.
          m.aeCounterInUse = 1, m.contextConfig = in.Take<uint8_t>() % 8 == 0 ? in.Take<uint8_t>() % 7 : 0;
        }
        // When op is a multiple of 3 the number stays 0 or raw, so the engine also sees frame
        // numbers that repeat or jump.
        if (op % 3) m.frameNumber = frame;
        // With 0x80 the size passed is up to 511 bytes smaller than the buffer, so the last tiles
        // can lie beyond the size the engine is told.
        uint32_t const statsSize = static_cast<uint32_t>(stats.size()) - (op & 0x80 ? in.Take<uint16_t>() % 512 : 0);
        uint32_t const r = e->SetStats(&m, h, statsSize, nullptr, 0);
        Check(r == 0 || r == kAEFail);
        // Runs even when the statistics were refused, so the engine must step a frame without new
        // ones.
        e->Process(in.Take<uint32_t>(), &m, nullptr, 0, op & 0x40, op & 0x20);
        // Zeroed for each frame, so that any flag found below was set by the two calls that
        // follow.
        sAEMetaData out{};
        e->GetMetaData(&m, &out, reinterpret_cast<sCIspMetaDataSharedAE*>(host.data()));
        e->GetIntermediateGain(&m, &out);
        // Allows bits 0 to 7 and bit 15 only. A flag word of 0x0100 would stop the run.
        Check((out.flags & ~0x80FFu) == 0);
        ++frame;
        break;
      }
      case 2: {
        uint32_t const id = 250 + in.Take<uint8_t>() % 32, value = in.Take<uint32_t>();
        // With 0x80 the write goes to an arbitrary id, while the read below keeps to 250..281.
        e->PropertyWrite(op & 0x80 ? in.Take<uint32_t>() : id, value);
        uint32_t v = 0;
        e->PropertyRead(id, &v);
        break;
      }
      case 3: {
        uint8_t const n = in.Take<uint8_t>() % 20;
        sCAEExpGainEntry entries[20];
        // The cast makes the product 64 bits wide, so factors 2 and 3 can pass the 32-bit range,
        // and factor 0 gives entries of zero. The entries are not sorted.
        for (auto& entry : entries) entry = {in.Take<uint32_t>() * static_cast<uint64_t>(in.Take<uint8_t>() % 4), in.Take<uint32_t>(), 0};
        uint32_t const type = op & 0x80 ? in.Take<uint32_t>() : in.Take<uint8_t>() % 17;
        // The count stays within the 20 entries, but the pointer can be null while the count is
        // not 0.
        uint32_t const r = e->ExposureGainTableSet(in.Take<uint8_t>() % 4, static_cast<eCAETableType>(type), n,
                                                   op & 0x40 ? nullptr : entries, in.Take<uint8_t>() % 6);
        Check(r == 0 || r == kAEFail);
        // Uses the type number the table was just offered under, whether or not the table was
        // accepted, or 255 now and then. Any result is allowed, so it is not checked.
        uint32_t const got = e->PropertyWrite(264, in.Take<uint8_t>() % 16 == 0 ? 255 : type);
        (void)got;
        break;
      }
      case 4: {
        uint8_t weights[40 * 40];
        for (size_t i = 0; i < sizeof weights; i += 37) weights[i] = in.Take<uint8_t>();
        // At most 39 x 39 = 1521 weights, which fits the 1600 bytes of the array.
        uint32_t const cols = in.Take<uint8_t>() % 40, rows = in.Take<uint8_t>() % 40;
        e->SetTileWeights(cols, rows, weights);
        uint32_t clip = in.Take<uint16_t>() % 600;
        e->SetOutlierClipCount(&clip);
        e->SetMeteringMode(static_cast<MeteringMode>(in.Take<uint8_t>() % 5));
        sCIspFDProcFaceDescr faces[kFDProcMaxFaces] = {};
        for (auto& f : faces) {
          sCIspFDRect const r = in.Take<sCIspFDRect>();
          // The cast turns a negative width or height into a very large unsigned one.
          f.x = r.x, f.y = r.y, f.width = static_cast<uint32_t>(r.width), f.height = static_cast<uint32_t>(r.height);
        }
        sCIspFDProcDescr descr{};
        // The count is any 32-bit value and has no relation to the size of the face array, and the
        // array pointer itself is null with 0x40. The engine has to limit the one and test the
        // other.
        descr.words[sCIspFDProcDescr::kCount] = in.Take<uint32_t>();
        descr.words[sCIspFDProcDescr::kWidth] = in.Take<uint16_t>();
        descr.words[sCIspFDProcDescr::kHeight] = in.Take<uint16_t>();
        e->SetFaceData(&descr, op & 0x40 ? nullptr : faces);
        if (op & 0x20) {
          sCAEFDExposureParameters const fd = in.Take<sCAEFDExposureParameters>();
          e->SetFDMeteringParams(&fd);
        }
        break;
      }
      case 5: {
        sAEMetaData applied = in.Take<sAEMetaData>();
        e->SetCurrentEITUpdateParam(&applied);
        break;
      }
      case 6: {
        sEITParams p = in.Take<sEITParams>();
        auto const cfg = static_cast<eContextSwitchConfiguration>(in.Take<uint8_t>() % 8);
        e->SetEITBoundaries(cfg, &p);
        // Uses the same configuration number as the call before, so the boundaries just stored are
        // the ones updated.
        e->UpdateEITBoundaries(cfg);
        e->ConfigureContextSwitch(static_cast<eContextSwitchMode>(in.Take<uint8_t>() % 5));
        break;
      }
      case 7: {
        uint32_t freq[3] = {in.Take<uint32_t>(), in.Take<uint32_t>(), 0};
        uint16_t a[3] = {}, b[3] = {};
        e->StoreFlickerMetaData(static_cast<eAEPhotometerDataStatus>(in.Take<uint8_t>() % 5), in.Take<uint8_t>() % 4,
                                freq, a, b);
        break;
      }
      case 8: {
        // The width runs to 69999, past what 16 bits hold, and the maximum height is drawn apart,
        // so it can be below the height.
        uint32_t const w = in.Take<uint32_t>() % 70000, h = in.Take<uint16_t>(), maxH = in.Take<uint16_t>();
        e->SetVirtualFrameSize(w, h, maxH, in.Take<uint32_t>());
        e->SetFlickerDetectionData(in.Take<uint32_t>(), in.Take<uint32_t>());
        e->Configure();
        break;
      }
      case 9: {  // a flash capture with host-given limits and snapshots
        sAEMainFlashParams mf = in.Take<sAEMainFlashParams>();
        // Clears the three main flash limits together, a combination raw bytes would hardly ever
        // produce.
        if (op & 0x10) mf.mainFlashMaxAnalogGain = mf.mainFlashMaxDigitalGain = mf.mainFlashMaxExposure = 0;
        e->SetMainFlashParamsSet(&mf);
        sAEFlashManualExposure const manual = in.Take<sAEFlashManualExposure>();
        e->SetManualFlashExposure(&manual);
        // Snapshots are taken in the order ambient, flash off, preflash, ahead of the calls that
        // adjust the exposure. Without 0x20 the flash-off snapshot is one from an earlier step or
        // none, and the later calls must cope with both.
        e->StoreAEParamsAmbient();
        if (op & 0x20) e->StoreAEParamsWithFlashOff();
        e->StoreAEParamsWithPreflash();
        e->GetBrightnessDiff(in.Take<uint32_t>(), in.Take<uint16_t>(), op & 0x40, 0, 0, 0);
        sAEMetaData out{};
        sAEFlashFields flash{};
        // The same two records pass through all three calls, so each works on what the one before
        // left in them.
        e->AdjustParamsForMainFlash(&out, &flash);
        e->AdjustEITParams(&out, &flash, in.Take<uint32_t>());
        e->ManualFlashExposureOverride(&out, &flash);
        sFlashAEParams const snapshot = in.Take<sFlashAEParams>();
        uint32_t const r = e->RestoreAEParams(&snapshot);
        Check(r == 0 || r == kAEFail);
        sAEFrameMeta m{};
        m.outputWidth = 4032, m.outputHeight = 3024, m.binningGain = 256;
        sAEMetaDataExt restored{};
        // The restore starts from the record adjusted above and not from an empty one.
        restored.base = out;
        // Unless 0x80 is set the snapshot is null, so the restore also runs without one.
        e->RestoreFlashOffAEParams(&m, &restored, reinterpret_cast<sCIspMetaDataSharedAE*>(host.data()),
                                   op & 0x80 ? &snapshot : nullptr);
        break;
      }
      default: {
        // The limits are drawn independently, so a minimum can exceed its maximum. They stay in
        // the engine and take part in the frames of later steps.
        uint32_t v = in.Take<uint32_t>();
        e->SetGainCap(&v);
        v = in.Take<uint32_t>();
        e->SetMaxIntegrationTime(&v);
        v = in.Take<uint32_t>();
        e->SetGainCapMin(0, &v);
        v = in.Take<uint32_t>();
        e->SetMaxGainCapInIntegration(&v);
        e->SetIntegrationTime(in.Take<uint32_t>(), in.Take<uint8_t>() & 1);
        e->SetGain(in.Take<uint16_t>());
        e->SetManualMode(static_cast<eAEManualMode>(in.Take<uint8_t>() % 3));
        e->SetExposureBias(in.Take<uint16_t>(), 0, in.Take<uint8_t>() & 1);
        e->SetInitialEIT(in.Take<uint32_t>());
        e->SetMinimumEIT(in.Take<uint32_t>());
        e->SetSensorBlanking(in.Take<uint16_t>(), in.Take<uint16_t>());
        e->SetConvergenceSpeed(in.Take<uint8_t>(), in.Take<uint8_t>());
        e->SetGainConvergenceNormalization(in.Take<uint8_t>());
        e->EnableTilesMatrixMetaData(in.Take<uint8_t>());
        break;
      }
    }
  }
  // The section is never refilled during the run, so a stray write from any step is still there to
  // be found, unless it wrote 0xA5.
  for (size_t i = sCIspMetaDataSharedAE::kSize; i < host.size(); ++i) Check(host[i] == 0xA5);
  delete e;
  return 0;
}
