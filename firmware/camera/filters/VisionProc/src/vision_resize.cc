// The vision-resize filter: configuration commands, frame preparation of
// the vision units (fixed and general modes, infrared), completion on the
// DMA-done interrupt, outputs, and the state machine.
#include "camera/vision_resize.h"

#include <cstring>

#include "camera/flow_types.h"
#include "camera/tm_host_meta.h"
#include "yomble/dbg_level.h"
#include "yomble/logger.h"

namespace {
// Turns commands and queued frames into register programmes for the vision units, then hands the
// written buffers on when their DMA is done. BufferProcessor parks a frame's buffers in a pool
// entry and queues it; Event, the state machine, takes it into current or next and has
// InputProcessCommon program the units through the port. The interrupt leaves only donePending,
// which SignalProcessor turns into a done event, and ProcessCompleted then posts and releases. An
// entry keeps its buffers and its pool slot until EntryRelease.
constexpr uint32_t kDstVision = 570, kDstInfrared = 550, kMinMaxAt = 0x246C, kMinMaxWord = 160;

// The result is used as a right shift ahead of the resizer: 1 halves, 4 divides by 16. A factor of
// 20 gives 2, which takes off 4 and leaves 5 to the resizer; 40 gives 3 and also leaves 5. Below 2
// and above 128 the result is 0, no reduction.
uint32_t Step(float f) {
  if (f >= 64 && f <= 128) return 4;
  if (f >= 32 && f < 64) return 3;
  if (f >= 4 && f < 32) return 2;
  if (f >= 2 && f < 4) return 1;
  return 0;
}
}  // namespace

// Each case checks the record's length before copying from it, and memcpy spares the record any
// alignment. A code without a case returns 0 just as an accepted command does, so 0 does not prove
// that a setting changed.
unsigned long CVisionResize::CmdProcessor(uint32_t code, void* args, unsigned long length) {
  auto need = [&](unsigned long n) { return args && length >= n; };
  auto refuse = [&](char const* why) {
    YOMBLE_ERR(dbgLevel, "%s: command %u refused: %s\n", name, code, why);
    return kRefused;
  };
  uint8_t* a = static_cast<uint8_t*>(args);
  switch (code) {
    case kCmdInputCrop:
      if (!need(sizeof(sRect))) return refuse("record cut short");
      // Stored as it came: the input size is known only with a frame, so InputProcessCommon clamps
      // a local copy for each one.
      std::memcpy(&crop, a, sizeof crop);
      return 0;
    case kCmdOutputSize: {
      if (!need(4)) return refuse("record cut short");
      uint16_t wh[2];
      std::memcpy(wh, a, 4);
      // The scale factors divide by the output size.
      if (!wh[0] || !wh[1]) return refuse("output size 0");
      outWidth = wh[0];
      outHeight = wh[1];
      return 0;
    }
    case kCmdOutputFormat: {
      if (!need(4)) return refuse("record cut short");
      uint32_t f;
      std::memcpy(&f, a, 4);
      // A format of 7 or more leaves the old one in place and still returns 0.
      if (f < 7) outFormat = f;
      return 0;
    }
    case kCmdSubsampleFloor:
      if (!need(1)) return refuse("record cut short");
      subsampleFloor = a[0];
      return 0;
    case kCmdPdpEnable:
      if (!need(1)) return refuse("record cut short");
      pdpEnable = a[0] != 0;
      return 0;
    case kCmdPropertyWrite:
    case kCmdPropertyRead: {
      if (!need(8)) return refuse("record cut short");
      uint32_t p[2];
      std::memcpy(p, a, 8);
      if (p[0] == kPropInfrared) {
        if (code == kCmdPropertyWrite) {
          irEnable = p[1] != 0;
        } else {
          // The answer goes back in the caller's own record, whose second word is overwritten.
          p[1] = irEnable;
          std::memcpy(a, p, 8);
        }
      }
      return 0;
    }
    case kCmdRadialGain: {
      // The byte, then the address of the poster's 257 gains (read while
      // the poster waits: a command's record cannot hold them).
      if (!need(kRadialGainRecord)) return refuse("record cut short");
      uint64_t address = 0;
      std::memcpy(&address, a + 8, sizeof address);
      if (!address) return refuse("no gains");
      radialByte = a[0];
      std::memcpy(radialGains, reinterpret_cast<void const*>(static_cast<uintptr_t>(address)), sizeof radialGains);
      return 0;
    }
    default:
      return 0;
  }
}

CVisionResizeWendo::CVisionResizeWendo(char const* name_, unsigned long channel_, bool infrared_, IVisionResPort* port_)
    : CVisionResize(name_, channel_), port(port_), infrared(infrared_) {
  for (auto& g : radialGains) g = 0x1000;
}

CVisionResizeWendo::~CVisionResizeWendo() {
  // Buffers can still be held in three places: the queue, current and next. EntryRelease accepts
  // the null entry of an empty descriptor, so the state need not be looked at.
  FlushCommandQueues();
  sFrameDescr* const held[2] = {&current, &next};
  for (sFrameDescr* d : held) {
    if (d->output) port->Release(d->output);
    if (d->irOutput) port->Release(d->irOutput);
    EntryRelease(d->entry);
  }
}

void CVisionResizeWendo::EntryRelease(sEntry* e) {
  if (!e) return;
  for (unsigned long i = 0; i < e->count; ++i)
    if (e->buffers[i]) port->Release(e->buffers[i]);
  e->inUse = false;
}

// The metadata lies in plane 0 of the first buffer; null means no such buffer or a plane smaller
// than the struct. BufferProcessor turns such frames away before queueing, which is why
// InputProcessCommon dereferences the result without a test.
sMetaData const* CVisionResizeWendo::Meta(sEntry const* e) {
  uint64_t size = 0;
  uint8_t* p = e && e->count && e->buffers[0] ? port->Plane(e->buffers[0], 0, &size) : nullptr;
  return p && size >= sizeof(sMetaData) ? reinterpret_cast<sMetaData const*>(p) : nullptr;
}

// Channels 0 and 3 use the frame's bank as it is, the others the opposite one: registerBank 0
// gives flag 0 on channel 0 but flag 1 on channel 1.
uint32_t CVisionResizeWendo::BankFlag(uint32_t registerBank) const {
  return channel == 0 || channel == 3 ? registerBank == 1 : registerBank == 0;
}

// Takes over the buffer references it is given. They end up in a queued entry or are released
// before the return, and only a queued frame raises an event. Extra data longer than kExtra is
// cut.
void CVisionResizeWendo::BufferProcessor(uint64_t input, unsigned long count, CBuffer* const* buffers,
                                         uint64_t extraLength, void const* extra) {
  if (count > kBuffers) count = kBuffers;
  sEntry* e = nullptr;
  if (input == 0)
    for (auto& p : pool)
      if (!p.inUse) {
        e = &p;
        break;
      }
  if (e) {
    *e = sEntry{};
    e->inUse = true;
    e->count = count;
    for (unsigned long i = 0; i < count; ++i) e->buffers[i] = buffers ? buffers[i] : nullptr;
    if (extra && extraLength) std::memcpy(e->extra, extra, extraLength < kExtra ? extraLength : kExtra);
  }
  if (e && !Meta(e)) {
    YOMBLE_ERR(dbgLevel, "%s: frame without its metadata released\n", name);
    EntryRelease(e);
    return;
  }
  // There is no entry here when the input is not 0 or the pool is used up, and there is one when
  // the queue is full. With an entry, EntryRelease also frees the slot; without one, the buffers
  // are released directly.
  if (!e || !queue.Push(e)) {
    if (input == 0) YOMBLE_ERR(dbgLevel, "%s: Buffer reference cannot be put to the queue!\n", name);
    if (e) {
      EntryRelease(e);
    } else {
      for (unsigned long i = 0; buffers && i < count; ++i)
        if (buffers[i]) port->Release(buffers[i]);
    }
    return;
  }
  Event(kEvFrame);
}

// Calling this again on a filled descriptor pops nothing. Event relies on that: enterReady takes
// the entry and posts a frame event, and the ready state then calls this a second time for the
// same frame.
bool CVisionResizeWendo::TakeQueued(sFrameDescr& d) {
  if (d.entry) return true;
  sEntry* e = nullptr;
  if (!queue.Pop(&e)) return false;
  d = sFrameDescr{};
  d.entry = e;
  return true;
}

// Programs one frame. The bank is selected before any other register is touched, and donePending
// is cleared before a DMA is enabled, so that a completion arriving during the programming is
// kept. The poster's semaphore is signalled only after both units are set up.
void CVisionResizeWendo::InputProcessCommon(sFrameDescr& d) {
  sMetaData const& record = *Meta(d.entry);
  sICVisionInputs const& m = record.capture.vision;
  sFrameExtraInfo x;
  std::memcpy(&x, d.entry->extra, sizeof x);
  uint32_t const W = m.pdpWindow[0], H = m.pdpWindow[1];
  // 1-4.
  donePending = false;
  d.output = d.irOutput = nullptr;
  d.frame = record.capture.frameNumber;
  d.tag = m.tag;
  uint32_t const bank = BankFlag(x.registerBank);
  port->RegisterBankSelect(0, bank);
  // Infrared needs the unit built, the property switched on and unit 1 present; without all three
  // irOutput stays null.
  bool const ir = infrared && irEnable && port->UnitExists(1);
  if (ir && port->PoolBound(1)) d.irOutput = port->PoolGet(1);
  // Pool 2 is preferred; pool 0 serves when pool 2 is unbound or has no buffer to give.
  if (port->PoolBound(2)) d.output = port->PoolGet(2);
  if (!d.output && port->PoolBound(0)) d.output = port->PoolGet(0);
  // 5.
  static constexpr uint32_t kSelect[4] = {0, 1, 2, 12};
  sVisionResInput const in{W, H, m.rawFormat[3], m.rawFormat[2], static_cast<uint8_t>(m.rawFormat[4] & 0xF),
                           static_cast<uint8_t>(m.rawFormat[5] & 1), m.rawFormat[0]};
  port->InputConfig(0, in, kSelect[channel & 3], 0);
  if (!d.output) {
    // 6.
    YOMBLE_WRN(dbgLevel, "%s: output buffer unavailable, Bra [%d, %d] prj %d\n", name, static_cast<int>(d.frame),
               static_cast<int>(bank), static_cast<int>(channel));
    port->OutDmaEnable(0, false);
  } else {
    // 7.
    uint64_t size = 0;
    port->Plane(d.output, 0, &size);
    port->OutDmaConfig(0, outWidth, outHeight, outFormat, 1);
    port->OutDmaAddress(0, port->PlaneAddress(d.output, 0), port->PlaneStride(d.output, 0));
    port->OutDmaEnable(0, true);
    if (W == 1104 && (H == 1312 || H == 1315) && m.rsclPrescaleMode == 1) {
      // 8. The fixed programme.
      PDPProgram(0, m);
      port->GlobalLutConfig(0, false);
      port->VNFEnable(0, false);
      port->MMSEnable(0, true);
      port->MMSConfig(0, 0, 0, 216, 256, 0, 0xFFFF, 216);
      port->PreProcessingConfig(0, 2, 2);
      port->PreProcessingLumaCoeffSet(0, 0, 0, 0);
      port->PreProcessingSubsampleFactorSet(0, 2, 2, false);
      port->ResEnable(0, true);
      port->ResMode(0, 0, 0);
      // 276 x 328 is the input over 4, and 1315 >> 2 is 328 as well, so both heights share this
      // programme.
      port->ResSrcSize(0, 276, 328);
      port->ResSetupFixed(0, 0, 0, 0x14800, 0x14800, 0xC7CE, 0xC7CE, 216, 256);
    } else {
      // 9. The general mode.
      PDPProgram(0, m);
      port->GlobalLutConfig(0, false);
      port->VNFEnable(0, false);
      port->MMSEnable(0, false);
      // The crop lies inside the vision input.
      uint32_t x = crop.x, y = crop.y, w = crop.width, h = crop.height;
      // The origin is clamped before the size so that W - x is at least 1. With W = 1920, x = 1800
      // and w = 400 the width becomes 120; x = 2000 becomes 1919 with a width of 1. A width or
      // height of 0 takes the rest of the input, and an axis whose input size is 0 is not clamped.
      if (W && x >= W) x = W - 1;
      if (H && y >= H) y = H - 1;
      if (W && (w == 0 || w > W - x)) w = W - x;
      if (H && (h == 0 || h > H - y)) h = H - y;
      if (x != crop.x || y != crop.y || w != crop.width || h != crop.height)
        YOMBLE_WRN(dbgLevel, "%s: crop (%u, %u, %u, %u) clamped to the input %u x %u\n", name, crop.x, crop.y,
                   crop.width, crop.height, W, H);
      bool const wide = W > 4096;
      // A crop smaller than the output counts as factor 1, so enlarging is left wholly to the
      // resizer.
      float fx = w >= outWidth ? static_cast<float>(w) / outWidth : 1.0f;
      float const fy = h >= outHeight ? static_cast<float>(h) / outHeight : 1.0f;
      // Inputs wider than 4096 are halved separately by the wide flag, so the shift has to cover
      // only the other half. With W = w = 8192 and an output width of 1024, the factor 8 becomes 4
      // and sx is 2.
      if (wide) fx /= 2;
      uint32_t sx = Step(fx), sy = Step(fy);
      if (subsampleFloor) {
        if (sx < 1) sx = 1;
        if (sy < 1) sy = 1;
      }
      // The unit takes the shift less one: sx = 2 is sent as kx = 1. A shift of 0 also gives 0,
      // and the pre-processing mode below tells the two apart when neither axis is reduced.
      uint32_t kx = sx ? sx - 1 : 0, ky = sy ? sy - 1 : 0;
      if (!sx && !sy) {
        port->PreProcessingConfig(0, 0, 0);
      } else {
        port->PreProcessingConfig(0, 0, 1);
        if (kx == 0 && ky != 0) {
          if (ky > 1 || static_cast<float>(h >> sy) / outWidth >= 4.0f) {
            sx += 1;
            kx = 1;
          } else {
            // The vertical reduction drops to one halving and the resizer does the rest. A 512 x
            // 1024 crop to 256 x 256 starts with sx = 1 and sy = 2; 1024 >> 2 over 256 is 1, below
            // 4, so sy becomes 1 and the resizer gets 256 x 512.
            ky = 0;
            sy -= 1;
          }
        }
      }
      port->PreProcessingLumaCoeffSet(0, luma[0], luma[1], luma[2]);
      port->PreProcessingSubsampleFactorSet(0, static_cast<uint8_t>(kx), static_cast<uint8_t>(ky), wide);
      port->ResEnable(0, true);
      // From here on sizes are those behind the pre-processing. The source size and the crop have
      // to shrink by the same shifts, and by the extra half when wide, or the resizer would cut
      // out the wrong area. The 8192 example gives 8192 >> 2 = 2048, then 1024.
      uint32_t srcW = W >> sx;
      x >>= sx;
      w >>= sx;
      y >>= sy;
      h >>= sy;
      if (wide) {
        srcW /= 2;
        x /= 2;
        w /= 2;
      }
      port->ResSrcSize(0, srcW, H >> sy);
      port->ResSetup(0, static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h),
                     outWidth, outHeight);
      // Compared after the reduction, so the flag of an axis is 1 only where the resizer itself
      // has to enlarge.
      port->ResMode(0, w < outWidth, h < outHeight);
    }
    // 10.
    d.bankFlag = bank;
    // The sensor data is routed to the unit last, once its registers for this bank are written.
    port->DataDestinationConfig(m.dataSource, kDstVision, bank);
  }
  // 11-12.
  if (ir) InputProcessForIR(d, m);
  if (x.programmed) port->SemaphoreSignal(x.programmed);
  // 13. Nothing programmed to write: no interrupt will come.
  if (!d.output && !d.irOutput) donePending = true;
}

// Without parameters in the metadata the PDP is switched off explicitly, so settings of an earlier
// frame do not stay active.
void CVisionResizeWendo::PDPProgram(unsigned unit, sICVisionInputs const& m) {
  if (pdpEnable && m.pdpParams) {
    port->PDPSetParams(unit, *m.pdpParams, static_cast<int>(m.sensorOutputSize[0]),
                       static_cast<int>(m.sensorOutputSize[1]));
    port->PDPSetBlackLevel(unit, static_cast<uint16_t>(m.sensorBlackLevel));
    port->PDPEnable(unit, true);
  } else {
    port->PDPEnable(unit, false);
  }
}

// Unit 1 copies the infrared image at its own size, with the resizer off. The bank is worked out
// again here because d.bankFlag is set only on paths that have an output buffer. Without a buffer
// the DMA is turned off and no data is routed.
void CVisionResizeWendo::InputProcessForIR(sFrameDescr& d, sICVisionInputs const& m) {
  sFrameExtraInfo x;
  std::memcpy(&x, d.entry->extra, sizeof x);
  uint32_t const bank = BankFlag(x.registerBank);
  port->RegisterBankSelect(1, bank);
  static constexpr uint32_t kSelect[4] = {9, 10, 11, 12};
  // irSize holds the height first, then the width.
  uint32_t const w = m.irSize[1], h = m.irSize[0];
  sVisionResInput const in{w, h, m.rawFormat[3], m.rawFormat[2], static_cast<uint8_t>(m.rawFormat[4] & 0xF),
                           static_cast<uint8_t>(m.rawFormat[5] & 1), m.rawFormat[0]};
  port->InputConfig(1, in, kSelect[channel & 3], 1);
  if (!d.irOutput) {
    port->OutDmaEnable(1, false);
    return;
  }
  port->OutDmaConfig(1, w, h, outFormat, 1);
  port->OutDmaAddress(1, port->PlaneAddress(d.irOutput, 0), port->PlaneStride(d.irOutput, 0));
  port->OutDmaEnable(1, true);
  PDPProgram(1, m);
  port->GlobalLutConfig(1, false);
  port->VNFEnable(1, false);
  port->MMSEnable(1, false);
  port->ResEnable(1, false);
  port->ResSrcSize(1, w, h);
  port->ResSetup(1, 0, 0, static_cast<float>(w), static_cast<float>(h), w, h);
  d.bankFlag = bank;
  port->DataDestinationConfig(m.dataSource, kDstInfrared, bank);
}

void CVisionResizeWendo::Info() const {
  // Indexed by state, so the names must keep the order of the state values.
  static char const* const kStates[6] = {"VisionResIdle",     "VisionResReady",    "VisionResBusy",
                                         "VisionResBusyNext", "VisionResStopping", "VisionResStoppingNext"};
  CLogger::Print("  channel = %d\n", static_cast<int>(channel));
  CLogger::Print("  %sFSM: %s\n", name, kStates[state]);
}

// Only bit 2 of the status counts as completion. Nothing is processed here; the flag waits for
// SignalProcessor.
int CVisionResizeWendo::ISRDMADoneIRQ(uint32_t status) {
  if (status & 4) donePending = true;
  return 1;
}

void CVisionResizeWendo::SignalProcessor() {
  if (donePending) Event(kEvDone);
}

// Runs while current still owns its buffers and, for unit 0, before the frame's readings are
// replaced. Invalidating the cache before posting keeps a processor from reading old lines instead
// of what the DMA wrote.
void CVisionResizeWendo::OutputFrame(sFrameDescr& d) {
  sEntry* e = d.entry;
  CBuffer* meta = e->count > 0 ? e->buffers[0] : nullptr;
  CBuffer* hm = e->count > 1 ? e->buffers[1] : nullptr;
  CBuffer* third = e->count > 2 ? e->buffers[2] : nullptr;
  // 1. The min/max statistics into the host metadata.
  uint64_t size = 0;
  uint8_t* p = hm ? port->Plane(hm, 0, &size) : nullptr;
  // The section must reach 24 bytes past kMinMaxAt, room for six 32-bit words. Of the seven values
  // read back, r[1] is left out.
  if (uint8_t* s = timemachine::CTMHostBlock(p, size).Section(kMinMaxWord, kMinMaxAt + 24)) {
    uint32_t r[7] = {};
    port->MMSReadBack(0, r);
    uint32_t const stored[6] = {r[0], r[2], r[3], r[4], r[5], r[6]};
    for (unsigned i = 0; i < 6; ++i) timemachine::Wr32(s + kMinMaxAt + 4 * i, stored[i]);
  }
  // 2-3.
  if (d.output && port->OutputBound(0)) {
    port->CacheInvalidate(d.output, 0);
    CBuffer* o[4] = {third, meta, hm, d.output};
    uint8_t x[kExtra] = {};
    // The extra data carries the frame number in bytes 0-3, the width in 4-5 and the height in
    // 6-7; the rest stays zero.
    std::memcpy(x, &d.frame, 4);
    std::memcpy(x + 4, &outWidth, 2);
    std::memcpy(x + 6, &outHeight, 2);
    if (!port->Post(0, 4, o, kExtra, x)) YOMBLE_WRN(dbgLevel, "%s: Output pipe full\n", name);
  }
  if (d.irOutput && port->OutputBound(1)) {
    port->CacheInvalidate(d.irOutput, 0);
    CBuffer* o[3] = {d.irOutput, meta, hm};
    port->Post(1, 3, o, 0, nullptr);
  }
}

// Outputs are posted before the references are dropped, and the entry goes last because its
// buffers are posted too. Moving next into current serves both cases: with no next frame, current
// becomes empty and TakeQueued can fill it again.
void CVisionResizeWendo::ProcessCompleted() {
  donePending = false;
  port->OutDmaEnable(0, false);
  if (current.output || current.irOutput) OutputFrame(current);
  if (current.output) port->Release(current.output);
  if (current.irOutput) port->Release(current.irOutput);
  EntryRelease(current.entry);
  current = next;
  next = sFrameDescr{};
}

void CVisionResizeWendo::FlushCommandQueues() {
  sEntry* e = nullptr;
  while (queue.Pop(&e)) EntryRelease(e);
}

// Handlers post follow-up events instead of calling back in, and the loop runs them in order
// before returning, at most eight per call. A done event in busy can thus lead to ready, a frame
// event and busy again within one call.
void CVisionResizeWendo::Event(int first) {
  int pending[8];
  unsigned n = 0;
  pending[n++] = first;
  auto post = [&](int ev) {
    if (n < 8) pending[n++] = ev;
  };
  auto enterReady = [&] {
    state = kReady;
    // Picks up frames that were queued while idle or busy, whose own events changed nothing at the
    // time.
    if (TakeQueued(current)) post(kEvFrame);
  };
  for (unsigned i = 0; i < n; ++i) {
    int const ev = pending[i];
    switch (state) {
      case kIdle:
        if (ev == kEvStart) {
          port->InterruptMask(false);
          stopAcked = false;
          enterReady();
        } else if (ev == kEvStop) {
          stopAcked = true;
        }
        break;
      case kReady:
        if (ev == kEvStop) {
          state = kIdle;
          port->InterruptMask(true);
          stopAcked = true;
        } else if (ev == kEvFrame && TakeQueued(current)) {
          state = kBusy;
          InputProcessCommon(current);
          if (donePending) post(kEvDone);
        }
        break;
      case kBusy:
        if (ev == kEvFrame && nextFrame) {
          post(kEvNext);
        } else if (ev == kEvNext && TakeQueued(next)) {
          state = kBusyNext;
          InputProcessCommon(next);
          // Programming the next frame moved unit 0 to that frame's bank. Going back lets the
          // completion read the results and stop the DMA in the bank of the running frame.
          port->RegisterBankSelect(0, current.bankFlag);
        } else if (ev == kEvDone) {
          ProcessCompleted();
          enterReady();
        } else if (ev == kEvStop) {
          // The running frame is allowed to finish; stopAcked turns true only after its done
          // event.
          state = kStopping;
          stopAcked = false;
        }
        break;
      case kBusyNext:
        if (ev == kEvDone) {
          ProcessCompleted();
          state = kBusy;
        } else if (ev == kEvStop) {
          state = kStoppingNext;
          stopAcked = false;
        }
        break;
      case kStopping:
        if (ev == kEvFrame) {
          // Frames arriving during a stop are released unprocessed.
          FlushCommandQueues();
        } else if (ev == kEvDone) {
          ProcessCompleted();
          state = kIdle;
          port->InterruptMask(true);
          stopAcked = true;
        }
        break;
      default:  // kStoppingNext
        if (ev == kEvFrame) {
          FlushCommandQueues();
        } else if (ev == kEvDone) {
          ProcessCompleted();
          // One frame is still running, so the stop is not yet acknowledged and the interrupt
          // stays unmasked.
          state = kStopping;
        }
        break;
    }
  }
}
