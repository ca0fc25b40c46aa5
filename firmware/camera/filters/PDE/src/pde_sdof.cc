// The rear portrait use case: a tele frame (channel 1) and the wide frame
// (channel 0) of the same moment paired through the adjacent store, one
// engine job (preset 12, or the two fixed-table passes of presets 17 and
// 18), and the GMS line fit that refines the rear pair's principal point
// and focal-length scale from the engine's matched points.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bsp/cache.h"
#include "camera/debug_utility.h"
#include "pde/frame_records.h"
#include "pde/gms_fit.h"
#include "pde/pde_proc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/message.h"

namespace {

using namespace pde;

// Byte position, in the host metadata, of the 32-bit word that says where the frame copy goes.
// Zero there means that no copy is wanted.
constexpr uint32_t kFrameSection = 148;
// Dump mask bits.
constexpr uint32_t kDumpWide = 1u << 0, kDumpTele = 1u << 1, kDumpMeta = 1u << 2, kDumpNormDx = 1u << 3,
                   kDumpGmc = 1u << 4, kDumpDx = 1u << 5, kDumpDy = 1u << 6, kDumpCalib = 1u << 11,
                   kDumpShift = 1u << 14;
// Bound on ppy in both directions, applied after each accepted offset of the line fit: 27.5 moved
// by 1.2 ends at 28.0, not 28.7.
constexpr double kPpyLimit = 28.0;
// Bounds on eflScale after each accepted scale of the line fit. The odd digits are the
// single-precision values of 0.9 and 1.1 written as doubles.
constexpr double kScaleLow = 0.8999999761581421, kScaleHigh = 1.100000023841858;

// The fixed register tables of the two passes (offset, value): the output
// enables, the sizes of the fixed-table passes and the trigger paths.
constexpr uint32_t kPreset17[][2] = {{0x1A000, 0}, {0x19008, 0x01DF027F}, {0x090B8, 0x01DF027F},
                                     {0x1A02C, 0},  {0x1B02C, 0}};
constexpr uint32_t kPreset18[][2] = {{0x1A000, 0}, {0x19008, 0x01DF027F}, {0x090B8, 0x01DF027F}, {0x1A02C, 0}};

// Only the low 24 bits of the sync word identify a frame, so tags wrap at 0x1000000 and the top
// byte plays no part in pairing.
uint32_t SyncTag(CBuffer const* meta) { return FrameFieldsOf(meta).syncWord & 0xFFFFFF; }

// A missing buffer or plane counts as 0 bytes, which SaveDebugFile skips, so the dump code can
// pass absent outputs without a check of its own.
uint64_t PlaneBytes(CBuffer const* b) { return b && b->Data(0) ? b->Size(0) : 0; }

}  // namespace

// Compares tags on the 24-bit circle, so the order survives the wrap: a=0x000001 and b=0xFFFFFF
// give d=2, hence a is newer. Equal tags are not newer, and at a distance of exactly 0x800000
// neither tag is newer than the other.
bool CPDEProc::SyncTagNewer(uint32_t a, uint32_t b) {
  uint32_t const d = (a - b) & 0xFFFFFF;
  return d != 0 && d < 0x800000;
}

// Gives up the references held by the adjacent store and empties each slot, so a second call
// releases nothing twice. storedTag and storedChannel keep their old values and mean something
// only while stored is true.
void CPDEProc::ReleaseAdjacent() {
  for (CBuffer*& b : adjacent.buffers) {
    if (b) b->Release(false, false);
    b = nullptr;
  }
  adjacent.count = 0;
  stored = false;
  teleStoredFirst = false;
}

// Copies plane 0 of the frame into the host metadata, 4 bytes past the offset found there; those 4
// bytes are left alone. With an offset of 1000 and a plane of 4096 bytes, the data starts at 1004
// and the host buffer must hold at least 5100 bytes.
void CPDEProc::SDoFCopyFrameToHostMeta(CBuffer* frame, CBuffer* hostMeta) {
  View const host(hostMeta);
  uint32_t const at = host.Get<uint32_t>(kFrameSection, 0);
  if (!at || !frame || !frame->Data(0)) return;
  uint64_t const bytes = frame->Size(0);
  // The sum is done in 64 bits because the offset comes from the metadata: in 32 bits a value near
  // 0xFFFFFFFF would wrap and pass the test.
  if (uint64_t(at) + 4 + bytes > host.Size()) {
    // Logged once only; later frames that do not fit are skipped silently, so the log is not
    // filled at frame rate.
    if (!copyWarned) CLogger::Print("WRN: PDE: frame of %llu bytes does not fit the host metadata at %u\n",
                                    static_cast<unsigned long long>(bytes), at);
    copyWarned = true;
    return;
  }
  std::memcpy(host.Data() + at + 4, frame->Data(0), bytes);
}

// Stores the delivery (in the use case's input record) or pairs it with
// the stored partner; true when a job started.
bool CPDEProc::SDoFHandleFrame(unsigned long channel) {
  // Slot 0 of the input record is the frame, slot 1 its frame metadata and slot 2 the host
  // metadata; all three are needed before anything is stored or paired.
  InputRefs& in = inputs[CPDE_USECASE_REAR_SDOF];
  View const frameMeta(in.buffers[1]);
  if (!in.buffers[0] || !frameMeta.Has(0, meta::kFrameMetaBytes) || !View(in.buffers[2]).Valid()) {
    CLogger::Print("ERR: PDE: No Metadata(%p) or HostMetaData(%p)! Skiping!\n", static_cast<void*>(in.buffers[1]),
                   static_cast<void*>(in.buffers[2]));
    return false;
  }
  uint32_t const tag = SyncTag(in.buffers[1]);
  uint8_t const mp = FrameFieldsOf(in.buffers[1]).multiPass;
  // The copy has to come before the pairing decisions, since some of the paths below release the
  // host metadata in slot 2.
  SDoFCopyFrameToHostMeta(in.buffers[0], in.buffers[2]);
  bool const tele = channel == 1;
  SDoFSaveRawFrame(tele, tag, in.buffers[0]);
  // The tele frame's host metadata is the job's (or the out-of-bound copy
  // of it).
  if (tele) {
    outputs[CPDE_USECASE_REAR_SDOF].outputs[kHostMeta] = in.buffers[2];
    SDoFCheckAndUseOutOfBoundMetaData(outOfBoundTele != 0, mp);
  }
  // Moves this delivery into the adjacent store after releasing what was there. All kMaxBuffers
  // slots are moved, whatever in.count says, and the input slots are nulled so that each reference
  // has a single holder.
  auto storeThis = [&] {
    ReleaseAdjacent();
    adjacent.count = in.count;
    for (unsigned k = 0; k < kMaxBuffers; ++k) {
      adjacent.buffers[k] = in.buffers[k];
      in.buffers[k] = nullptr;  // the store holds them now
    }
    in.count = 0;
    stored = true;
    storedTag = tag;
    storedChannel = uint32_t(channel);
    teleStoredFirst = tele;
    lastTag = tag;
    anyTag = true;
  };
  auto warn = [&](char const* side, bool isStored) {
    CLogger::Print("WRN: PDE: SDoF %s frame. MP:%d, ST:%d Adjacent ST:%d CH:%d STORED:%d\n", side, int(mp), int(tag),
                   int(storedTag), int(channel), isStored ? 1 : 0);
  };
  // A stored wide frame of the same tag starts the job. One of another tag stays stored and this
  // tele frame is only reported. With nothing stored, or an older tele frame stored, this one
  // takes the store.
  if (tele) {
    if (stored && storedChannel == 0 && storedTag == tag) return SDoFProduceTeleWideDepth(channel);
    if (stored && storedChannel == 0) {
      warn("Tele", true);
      return false;
    }
    storeThis();
    return false;
  }
  // A single-pass wide frame is stored, or completes the pair with the
  // stored tele frame of its tag; with out-of-bound depth metadata its host
  // metadata and fourth buffer are not kept.
  if (mp == 0 && (!stored || (storedChannel == 1 && storedTag == tag))) {
    if (outOfBoundTele) {
      for (unsigned k : {2u, 3u}) {
        if (in.buffers[k]) in.buffers[k]->Release(false, false);
        in.buffers[k] = nullptr;
      }
    }
    // The outer condition lets a stored frame through only if it is the tele frame of this tag, so
    // no further check is needed here.
    if (stored) return SDoFProduceTeleWideDepth(channel);
    storeThis();
    return false;
  }
  if (!stored) {
    warn("Wide", false);
    return false;
  }
  // Tags are not compared here: whichever wide frame arrives last takes the store. The metadata
  // step runs first, because storeThis would move slots 2 and 3 into the store before they could
  // be dropped.
  if (storedChannel == 0) {  // a newer wide replaces the stored one
    SDoFCheckAndUseOutOfBoundMetaData(outOfBoundTele != 0, mp);
    storeThis();
    return false;
  }
  // A tele frame of another tag waits, or a multi-pass wide frame came for
  // it: neither completes a pair.
  warn("Wide", true);
  return false;
}

// Starts the engine job for a matched pair; channel tells which half has just arrived, and the
// other half is taken from the store. The point buffer got from the pool must be released on each
// early return until the output record takes it over.
bool CPDEProc::SDoFProduceTeleWideDepth(unsigned long channel) {
  InputRefs& in = inputs[CPDE_USECASE_REAR_SDOF];
  OutputRefs& o = outputs[CPDE_USECASE_REAR_SDOF];
  // The tele set feeds read channel 0, the wide set read channel 1.
  bool const currentIsTele = channel == 1;
  CBuffer* tele = currentIsTele ? in.buffers[0] : adjacent.buffers[0];
  CBuffer* wide = currentIsTele ? adjacent.buffers[0] : in.buffers[0];
  // Only the flags are cleared. The buffers stay in the adjacent store, because SDoFGMSLoopFitLine
  // reads the partner's frame metadata from it once the job is done.
  stored = false;
  teleStoredFirst = false;
  if (!tele || !wide) return false;
  SDoFSaveMetaText(currentIsTele ? in.buffers[1] : adjacent.buffers[1],
                   currentIsTele ? adjacent.buffers[1] : in.buffers[1]);
  // A missing pool or buffer is logged but does not stop the job: the depth outputs are still
  // produced, while SDoFStorePoints and the line fit return early without a point list.
  CBufferPool* pool = Pool(channel * kPools + CPDEPROC_POOL_GMS_INTERNAL);
  CBuffer* gms = pool ? pool->Get(0) : nullptr;
  if (!pool) CLogger::Print("ERR: PDE: no PDE output buffer pool for CPDEPROC_POOL_GMS_INTERNAL, shifts=%d\n",
                            int(CPDEPROC_POOL_GMS_INTERNAL));
  else if (!gms) CLogger::Print("ERR: PDE: buffer unavailable for SDoF GMS Loop\n");
  if (!o.outputs[kHostMeta]) o.outputs[kHostMeta] = currentIsTele ? in.buffers[2] : adjacent.buffers[2];
  if (!o.enabled || !(o.outputs[kDx] || o.outputs[kDy] || o.outputs[kIrOut])) {
    if (gms) gms->Release(false, false);
    return false;
  }
  if (uint8_t* s = View(o.outputs[kHostMeta]).Section(meta::kDepthSection, kDepthSectionBytes))
    std::memset(s + 348, 0, 16);
  PDEPowerUp(channel);
  // Flag 4 selects the two-pass route. The first pass writes to the work areas dxWork, dyWork and
  // tiledWork instead of the output buffers; SDoFHandleFramesSIP0Done then feeds them to the
  // second pass, which writes the real outputs.
  if (o.flags & 4) {
    currentPreset = CPDE_REGS_REAR_FIXED_FIRST;
    CDeviceDriver::RegisterSettingsLoad(drv->RegisterBaseGet(), kPreset17, sizeof kPreset17);
    drv->ResetWMAChannels();
    CBuffer* dx = o.outputs[kDx];
    CBuffer* dy = o.outputs[kDy];
    if (dx) drv->SetWMAChannelBuffer(12, reinterpret_cast<uintptr_t>(dxWork), dx->Stride(0), dx->Size(0), 0);
    // The tiled work plane has half the stride and half the size of dx: a dx plane of stride 1280
    // and 614400 bytes gives 640 and 307200. The second pass reads back the same half size.
    if (dx) drv->SetWMAChannelBuffer(14, reinterpret_cast<uintptr_t>(tiledWork), dx->Stride(0) / 2, dx->Size(0) / 2, 0);
    if (dy) drv->SetWMAChannelBuffer(13, reinterpret_cast<uintptr_t>(dyWork), dy->Stride(0), dy->Size(0), 0);
    frameType = kFrameRearFixed;
  } else {
    if (!Prepare(rearCalibration, CPDE_REGS_REAR_SDOF, o)) {
      if (gms) gms->Release(false, false);
      return false;
    }
    drv->ResetWMAChannels();
    drv->SetWMAChannel(8, o.outputs[kDx], 0);
    drv->SetWMAChannel(9, o.outputs[kDy], 0);
    drv->SetWMAChannel(0, o.outputs[kIrOut], 0);
    frameType = kFrameRear;
  }
  // The GMS internal buffer takes the point list; it is held as the job's
  // GMS loop input (slot of the HEDRIX output, which the rear job does not
  // write).
  if (o.outputs[kHedrix]) o.outputs[kHedrix]->Release(false, false);
  o.outputs[kHedrix] = gms;
  // The first 64 bytes are kept free for the header, where SDoFStorePoints writes the point count;
  // the points follow it.
  drv->SetWMAChannel(5, gms, 64);
  ReadBuffer(0, tele);
  ReadBuffer(1, wide);
  lastTag = SyncTag(in.buffers[1]);
  anyTag = true;
  StartJob(frameType, CPDE_RMA_BOTH);
  return true;
}

// Does nothing unless out-of-bound metadata is on. For a multi-pass frame it builds a reduced copy
// of the host metadata, holding the section table, the general section and a zeroed depth section,
// and makes it the job's host metadata. In either case slots 2 and 3 of the delivery are dropped.
void CPDEProc::SDoFCheckAndUseOutOfBoundMetaData(bool enabled, uint8_t multiPass) {
  if (!enabled) return;
  InputRefs& in = inputs[CPDE_USECASE_REAR_SDOF];
  OutputRefs& o = outputs[CPDE_USECASE_REAR_SDOF];
  if (multiPass) {
    View const host(in.buffers[2]);
    View const out(o.outOfBound);
    uint32_t const count = host.Get<uint32_t>(meta::kSectionCount, 0xFFFFFFFF);
    uint8_t const* general = host.Section(meta::kGeneralSection, 760);
    // The copy's table, general section and depth section must fit the
    // pool-9 buffer, and the table and general section the source.
    bool const fits = out.Valid() && general && count <= 62 && host.Has(0, 20 + 4 * count) &&
                      out.Has(0, 780 + 4 * count + kDepthSectionBytes);
    if (!out.Valid()) {
      CLogger::Print("ERR: PDE: No output Depth Meta Buffer\n");
    } else if (!fits) {
      CLogger::Print("ERR: PDE: out-of-bound depth metadata refused (%u sections)\n", count);
    } else {
      // The copy is packed without gaps: table, general section, depth section. With 62 sections
      // the table takes 20 + 4 * 62 = 268 bytes, the general section starts at 268 and the depth
      // section at 268 + 760 = 1028.
      uint8_t* d = out.Data();
      std::memcpy(d, host.Data(), 20 + 4 * count);
      std::memcpy(d + 20 + 4 * count, general, 760);
      std::memset(d + 780 + 4 * count, 0, kDepthSectionBytes);
      uint32_t const generalAt = 20 + 4 * count, depthAt = 780 + 4 * count;
      // These writes must follow the copy of the table, which brought over the source's own
      // offsets for the two sections.
      std::memcpy(d + meta::kSectionCount, &count, 4);
      std::memcpy(d + meta::kGeneralSection, &generalAt, 4);
      std::memcpy(d + meta::kDepthSection, &depthAt, 4);
      o.outputs[kHostMeta] = o.outOfBound;
    }
  }
  // The delivery's host metadata and fourth buffer are not kept.
  for (unsigned k : {2u, 3u}) {
    // The output record may still point at the buffer about to be released, as SDoFHandleFrame
    // puts slot 2 there for a tele frame. It is cleared first so that no dangling pointer remains;
    // if the copy was made, it already points elsewhere and is kept.
    if (o.outputs[kHostMeta] == in.buffers[k]) o.outputs[kHostMeta] = nullptr;
    if (in.buffers[k]) in.buffers[k]->Release(false, false);
    in.buffers[k] = nullptr;
  }
}

// Finishes the point list the engine wrote: limits the count, puts it in the header and, if asked,
// copies the list to the output.
void CPDEProc::SDoFStorePoints(bool copyToOutput) {
  OutputRefs& o = outputs[CPDE_USECASE_REAR_SDOF];
  CBuffer* gms = o.outputs[kHedrix];
  View const v(gms);
  // Also guards the subtraction below, which would wrap for a buffer shorter than the header.
  if (!v.Has(0, 64)) return;
  uint32_t n = drv->GetWMADataCounter(5);
  // Each point takes 8 bytes. A buffer of 40064 bytes has room for 5000 points, so a counter of
  // 9000 is cut to 5000; the limit of 8000 also keeps the count within 16 bits.
  uint32_t const room = (v.Size() - 64) / 8;
  if (n > room) n = room;
  if (n > 8000) n = 8000;
  pointCount = uint16_t(n);
  std::memcpy(v.Data(), &pointCount, 2);
  uint32_t const bytes = 8 * n + 64;
  // Done after the count is written and before the points are read: it pushes the count out to
  // memory and drops stale cache lines, so that the CPU sees what the engine wrote.
  WriteBackInvalidateDataCacheRange(v.Data(), bytes);
  View const points(o.outputs[kGmcPoints]);
  if (copyToOutput && points.Has(0, bytes)) std::memcpy(points.Data(), v.Data(), bytes);
}

// Runs between the two fixed-table passes. The points are collected here because the second pass
// sets up no point channel; SDoFHandleFramesDone therefore stores them only for the single-pass
// job.
void CPDEProc::SDoFHandleFramesSIP0Done() {
  OutputRefs& o = outputs[CPDE_USECASE_REAR_SDOF];
  SDoFStorePoints(true);
  CDeviceDriver::RegisterSettingsLoad(drv->RegisterBaseGet(), kPreset18, sizeof kPreset18);
  currentPreset = CPDE_REGS_REAR_FIXED_SECOND;
  drv->ResetWMAChannels();
  CBuffer* dx = o.outputs[kDx];
  drv->SetWMAChannel(12, dx, 0);
  drv->SetWMAChannel(13, o.outputs[kDy], 0);
  uint32_t const dxSize = dx ? dx->Size(0) : 0;
  drv->SetRMAChannel(2, reinterpret_cast<uintptr_t>(dxWork), dxSize);
  drv->SetRMAChannel(3, reinterpret_cast<uintptr_t>(dyWork), dxSize);
  drv->SetRMAChannel(4, reinterpret_cast<uintptr_t>(tiledWork), dxSize / 2);
  frameType = kFrameRearFixedSecond;
  StartJob(frameType, CPDE_RMA_THREE);
}

// Completes the job. The fit comes after PostFrame, so the posted results do not wait for it and
// its corrections can only affect later work.
void CPDEProc::SDoFHandleFramesDone() {
  OutputRefs& o = outputs[CPDE_USECASE_REAR_SDOF];
  if (frameType == kFrameRear) SDoFStorePoints(true);
  if (uint8_t* s = View(o.outputs[kHostMeta]).Section(meta::kDepthSection, kDepthSectionBytes)) {
    int16_t const v = -56;
    std::memcpy(s + 418, &v, 2);
  }
  SDoFSaveResults();
  CBuffer* const post[7] = {o.outputs[kHostMeta], o.outputs[kDx],    o.outputs[kDy],   o.outputs[kGmcPoints],
                            o.outputs[kIrOut],    o.outputs[kDepth], o.outOfBound};
  PostFrame(CPDE_USECASE_REAR_SDOF, post, 7);
  SDoFGMSLoopFitLine();
  ++stereoFrames;
}

// Builds names such as PDE-SDOF-00001234-Tele.raw, with the number as eight hex digits. Without a
// debug utility, data or size it returns silently; a failed write is only logged.
void CPDEProc::SaveDebugFile(char const* stem, uint32_t number, char const* suffix, void const* data,
                             uint64_t size) {
  CDebugUtility* debug = GetDebugUtility();
  if (!debug || !data || size == 0) return;
  char name[CDebugUtility::kPathSize];
  std::snprintf(name, sizeof name, "%s-%08x%s", stem, number, suffix);
  if (!debug->saveDataFile(name, sizeof name, data, size))
    CLogger::Print("WRN: PDE: debug file %s not written\n", name);
}

void CPDEProc::SDoFSaveRawFrame(bool tele, uint32_t tag, CBuffer* frame) {
  // The mask is tested first, so StereoDumpDue is not even called for a side whose dump bit is
  // clear.
  if (!(dumpMask & (tele ? kDumpTele : kDumpWide)) || !StereoDumpDue(rawDumpPeriod)) return;
  SaveDebugFile("PDE-SDOF", tag, tele ? "-Tele.raw" : "-Wide.raw", frame ? frame->Data(0) : nullptr, PlaneBytes(frame));
}

// "TS=tele,wide CID=counter PPX PPY EFL CROP=<the wide frame's four crop
// values> FOCUS=tele,wide, SyncTagWide, SyncTagTele": for a dump frame, or
// for any pair whose tele frame has a face-source flag while 0x4015 is set.
void CPDEProc::SDoFSaveMetaText(CBuffer const* teleMeta, CBuffer const* wideMeta) {
  if (!(dumpMask & kDumpMeta)) return;
  FrameFields const t = FrameFieldsOf(teleMeta), w = FrameFieldsOf(wideMeta);
  if (!StereoDumpDue(dumpPeriod) && !(faceDumps && t.faceSource)) return;
  char text[320];
  int const n = std::snprintf(
      text, sizeof text,
      "TS=%llu,%llu CID=%d PPX=%f PPY=%f EFL=%f CROP=%d,%d,%d,%d FOCUS=%d,%d, SyncTagWide=%d, SyncTagTele=%d\n",
      static_cast<unsigned long long>(t.timestamp), static_cast<unsigned long long>(w.timestamp), int(gmsCounter),
      ppx, ppy, eflScale,
      int(w.cropValues[0]), int(w.cropValues[1]), int(w.cropValues[2]), int(w.cropValues[3]), int(t.focusWord),
      int(w.focusWord),
      int(SyncTag(wideMeta)), int(SyncTag(teleMeta)));
  // snprintf returns the length the full text would have had. If that reaches 320, only the 319
  // characters that were really written are saved.
  if (n > 0)
    SaveDebugFile("PDE-SDOF", SyncTag(teleMeta), "-Meta.txt", text, uint64_t(n) < sizeof text ? n : sizeof text - 1);
}

void CPDEProc::SDoFSaveResults() {
  if (!StereoDumpDue(dumpPeriod)) return;
  OutputRefs const& o = outputs[CPDE_USECASE_REAR_SDOF];
  struct Plane {
    uint32_t bit;
    char const* suffix;
    CBuffer const* buffer;
  } const planes[] = {{kDumpNormDx, "-NormDX.raw", o.outputs[kIrOut]},
                      {kDumpDx, "-DX.raw", o.outputs[kDx]},
                      {kDumpDy, "-DY.raw", o.outputs[kDy]}};
  for (Plane const& p : planes)
    if (dumpMask & p.bit)
      SaveDebugFile("PDE-SDOF", lastTag, p.suffix, p.buffer ? p.buffer->Data(0) : nullptr, PlaneBytes(p.buffer));
  if (dumpMask & kDumpGmc) {  // the point list with its 64-byte header
    View const gms(o.outputs[kHedrix]);
    // The same layout as in SDoFStorePoints: 1000 points make 8 * 1000 + 64 = 8064 bytes.
    uint64_t const bytes = 8ull * pointCount + 64;
    if (gms.Has(0, uint32_t(bytes))) SaveDebugFile("PDE-SDOF", lastTag, "-GMC.raw", gms.Data(), bytes);
  }
  if ((dumpMask & kDumpCalib) && rearCalibration)
    SaveDebugFile("PDE-SDOF", lastTag, "-PCECalib.raw", rearCalibration, sizeof *rearCalibration);
  if (dumpMask & kDumpShift)
    SaveDebugFile("PDE-SDOF", lastTag, "-ShiftParams.raw", drv->GetShiftParams(), sizeof(ShiftParams));
}

// Refines ppy and eflScale from the matched points of the finished job and posts the new values.
// It needs the job's point buffer and the frame metadata of both halves, so these must still be
// held when it runs.
void CPDEProc::SDoFGMSLoopFitLine() {
  OutputRefs& o = outputs[CPDE_USECASE_REAR_SDOF];
  InputRefs& in = inputs[CPDE_USECASE_REAR_SDOF];
  FrameFields const current = FrameFieldsOf(in.buffers[1]), partner = FrameFieldsOf(adjacent.buffers[1]);
  // The frame must carry the counter now in force. Each accepted fit advances the counter, so
  // frames still marked with the old one are skipped and the same error is not corrected twice.
  // Both focus words must be 0 as well.
  if (current.gmsCounter != gmsCounter || current.focusWord != 0 || partner.focusWord != 0) return;
  View const gms(o.outputs[kHedrix]);
  if (!gms.Has(0, 64 + 8u * pointCount)) return;
  uint32_t roi0 = 0, roi1 = 0;
  drv->GetRgROI0(&roi0, &roi1);
  fitRatio = partner.cropValues[2] / 640.0;
  double shift = 0.0, scale = 1.0, offset = 0.0;
  bool shiftValid = false, scaleValid = false, offsetValid = false;
  GMSLineFittingCalcScaleOffset(pointCount, reinterpret_cast<sCIspGMSPoint const*>(gms.Data() + 64), fitRatio,
                                roi0 >> 16, roi1 >> 16, &shift, &scale, &offset, &shiftValid, &scaleValid,
                                &offsetValid);
  // One valid result is enough to go on. If only the shift is valid, the counter still advances
  // and a message is posted, with ppy and eflScale unchanged.
  if (!shiftValid && !scaleValid && !offsetValid) return;
  // The counter wraps from 0xFFFF to 1, so this step never produces 0.
  gmsCounter = uint16_t(gmsCounter == 0xFFFF ? 1 : gmsCounter + 1);
  if (offsetValid) {
    // Only 60% of the measured offset is applied, which damps the loop against a noisy fit: ppy 10
    // with an offset of 5 becomes 13.
    ppy += 0.6 * offset;
    ppy = ppy > kPpyLimit ? kPpyLimit : ppy < -kPpyLimit ? -kPpyLimit : ppy;
  }
  if (scaleValid) {
    // The same damping for the scale: a measured 1.05 multiplies eflScale by 1.03, so 1.08 becomes
    // 1.1124 and is then held at the upper bound of about 1.1.
    eflScale *= 1.0 + 0.6 * (scale - 1.0);
    eflScale = eflScale > kScaleHigh ? kScaleHigh : eflScale < kScaleLow ? kScaleLow : eflScale;
  }
  yombleMsg m{};
  m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, 152);
  m.ref.count = 1;
  m.ref.buffers[0] = nullptr;
  // On board 161 the two values are swapped and negated: ppx 3 and ppy -2 are sent as 2 and -3.
  // Only the message changes; the members keep their own axes.
  double const first = boardId == 161 ? -ppy : ppx, second = boardId == 161 ? -ppx : ppy;
  std::memcpy(m.ref.extra, &first, 8);
  std::memcpy(m.ref.extra + 8, &second, 8);
  std::memcpy(m.ref.extra + 16, &eflScale, 8);
  std::memcpy(m.ref.extra + 24, &gmsCounter, 2);
  OutputPost(0 * kOutPins + CPDEPROC_OUTPUT_IC, &m, 0);
}

// Takes over fit values delivered from outside. They replace the local ones only if their counter
// differs from the current one; with the same counter just the tag is noted.
void CPDEProc::SDoFUpdateGMSLoopResults(void const* extra, unsigned long length) {
  sPDE_GMSOutputConfig r{};
  if (!extra || length < sizeof r) {
    CLogger::Print("ERR: PDE: GMS loop result of %lu bytes refused\n", length);
    return;
  }
  // Copied into a local record because the message bytes carry no promise of alignment.
  std::memcpy(&r, extra, sizeof r);
  if (uint16_t(r.counter) != gmsCounter) {
    // A result that is not finite, or a scale that is not positive, would
    // poison every later fit: kept out.
    if (!std::isfinite(r.PPX) || !std::isfinite(r.PPY) || !(r.scale > 0) || !std::isfinite(1.0 / r.scale)) {
      CLogger::Print("ERR: PDE: GMS loop result refused (scale %f)\n", r.scale);
    } else {
      ppx = r.PPX;
      ppy = r.PPY;
      // The message carries the reciprocal of eflScale: a scale of 1.25 is stored as 0.8. A tiny
      // positive scale whose reciprocal overflows to infinity is caught by the last test above.
      eflScale = 1.0 / r.scale;
      gmsCounter = uint16_t(r.counter);
    }
  }
  // Updated even when the values were refused or the counter was unchanged; only a missing or
  // short message leaves it as it was.
  resultTag = r.tag;
}
