// The video flow's logical DMA per block: the dispatcher by pipeline
// mode, the raw scalers' input read, the back-end scaler's streams, the
// memory-to-memory and bit-exact paths, and the enable-word cache of each
// DMA manager. Every transfer is checked against the plane it reads or
// writes; one that does not fit stays off.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "camera/system_utilities.h"
#include "camera/video_flow_wendo.h"
#include "yomble/logger.h"

namespace {
bool TwoPlane(uint32_t format) { return format >= 18 && format <= 21; }
bool HalfChroma(uint32_t format) { return format == 20 || format == 21; }
constexpr uint32_t kDstRscl1 = 577, kDstAux = 585;
constexpr uint32_t kDmaYuvLuma = 147, kDmaYuvChroma = 149, kDmaAuxLuma = 166, kDmaAuxChroma = 167;
// The compressed pairs of the back-end and auxiliary scalers, and the
// pyramid's first chroma level.
constexpr uint32_t kDmaBesLumaCmp = 154, kDmaBesChromaCmp = 156, kDmaAuxLumaCmp = 162, kDmaAuxChromaCmp = 164;
constexpr uint32_t kDmaPyrChroma0 = 169;
}  // namespace

void CVideoFlowWendo::DmaOff(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma) {
  c->engine->DmaSet(CurrentSlot(c, j), dma, {0, 0, 0, 0, 0, 0, 0, false});
}

bool CVideoFlowWendo::DmaOverPlane(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma, CBuffer* b,
                                   unsigned plane, uint16_t width, uint16_t rows, uint16_t, uint16_t y,
                                   uint32_t format, uint32_t pack, uint8_t flagA, uint16_t const* crop) {
  uint64_t size = 0;
  uint8_t* p = b ? fw->Plane(b, plane, &size) : nullptr;
  uint32_t stride = b ? fw->PlaneStride(b, plane) : 0;
  if (!stride) stride = width;
  // The rows the transfer covers must lie in the plane (64-bit, so no
  // product wraps).
  if (!p || !width || !rows || stride < width || uint64_t{stride} * (uint64_t{y} + rows) > size) {
    CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: DMA %u does not fit plane %u of its buffer, DMA off\n", name,
                   c->channel, j->input.frame, dma, plane);
    DmaOff(c, j, dma);
    return false;
  }
  IFlowEngine::sDma d{fw->PlaneAddress(b, plane), stride, size, width, rows, format, pack, true};
  d.flagA = flagA;
  if (crop) {
    d.setCrop = true;
    for (unsigned k = 0; k < 4; ++k) d.crop[k] = crop[k];
  }
  c->engine->DmaSet(CurrentSlot(c, j), dma, d);
  return true;
}

bool CVideoFlowWendo::Compression(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma, CBuffer* b,
                                  unsigned plane, IFlowEngine::sDma* d) {
  sFlowCompression k{};
  if (!b || !fw->PoolCompression(b, plane, &k) || k.type != 1) {
    // Written uncompressed rather than with zeroed compression parameters.
    CLogger::Print("ERR: Wrong BufferPool compress type\n");
    return false;
  }
  uint64_t room = 0;
  fw->Plane(b, plane, &room);
  if (k.headerOffset >= room || k.c >= room) {
    CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: DMA %u's compression descriptor lies past plane %u, DMA off\n",
                   name, c->channel, j->input.frame, dma, plane);
    return false;
  }
  uint64_t const base = fw->PlaneAddress(b, plane);
  d->address = base + k.headerOffset;
  d->comp = true;
  d->tileMode = k.tileMode;
  d->hdrMode = k.hdrMode;
  d->hdr2 = k.hdr2;
  d->bfrA = k.a;
  d->bfrB = k.b;
  d->bfrData = base + k.c;
  d->bfrD = k.d;
  return true;
}

bool CVideoFlowWendo::StreamDma(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma, CBuffer* b,
                                unsigned plane, uint16_t width, uint16_t rows, uint16_t y, uint32_t format,
                                uint32_t pack, bool cmp, uint16_t const* crop) {
  if (!DmaOverPlane(c, j, dma, b, plane, width, rows, 0, y, format, pack, 0, crop)) return false;
  // The plane's payload: the rows the transfer writes from the plane's
  // start (DmaOverPlane has checked they lie in it).
  uint32_t const stride = fw->PlaneStride(b, plane) ? fw->PlaneStride(b, plane) : width;
  fw->PlanePayloadSet(b, plane, stride * (uint32_t{y} + rows));
  if (!cmp) return true;
  IFlowEngine::sDma d{fw->PlaneAddress(b, plane), fw->PlaneStride(b, plane), 0, width, rows, format, pack, true};
  fw->Plane(b, plane, &d.size);
  if (!d.stride) d.stride = width;
  if (crop) {
    d.setCrop = true;
    for (unsigned k = 0; k < 4; ++k) d.crop[k] = crop[k];
  }
  sFlowCompression k{};
  bool const described = fw->PoolCompression(b, plane, &k) && k.type == 1;
  if (!Compression(c, j, dma, b, plane, &d)) {
    // No descriptor: the uncompressed transfer stays; a descriptor that
    // does not fit the plane leaves the DMA off (nothing written).
    if (described) {
      DmaOff(c, j, dma);
      fw->PlanePayloadSet(b, plane, 0);
    }
    return !described;
  }
  // Compressed, the transfer may write anywhere in the plane (header and
  // data): the whole plane is its payload.
  fw->PlanePayloadSet(b, plane, static_cast<uint32_t>(d.size));
  c->engine->DmaSet(CurrentSlot(c, j), dma, d);
  return true;
}

void CVideoFlowWendo::BesBuffer7(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  auto* b = reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(j->algData.buffer7));
  if (!(j->dmaEnInfo[7] & 1u << 4) || !b) return;
  uint64_t room = 0;
  if (!fw->Plane(b, 0, &room) || !j->algData.size7 || j->algData.size7 > room) {
    CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: DMA 153 does not fit plane 0 of its buffer, DMA off\n", name,
                   c->channel, j->input.frame);
    DmaOff(c, j, 153);
    return;
  }
  IFlowEngine::sDma d{fw->PlaneAddress(b, 0), 0, j->algData.size7, 0, 0, 9, 1, true};
  d.flagB = 1;
  c->engine->DmaSet(CurrentSlot(c, j), 153, d);
}

bool CVideoFlowWendo::DmaWindow(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma, CBuffer* b,
                                sDmaWindow const& w) {
  uint64_t planeSize = 0;
  uint64_t const base = b && fw->Plane(b, 0, &planeSize) ? fw->PlaneAddress(b, 0) : 0;
  bool const fits = base && w.size && w.width && w.height && w.stride >= w.width && w.address >= base &&
                    w.address - base <= planeSize && w.size <= planeSize - (w.address - base) &&
                    uint64_t{w.stride} * (uint64_t{w.y} + w.height) <= w.size;
  if (fits) {
    IFlowEngine::sDma d{w.address, w.stride, w.size, w.width, w.height, 4, w.pack, true};
    d.flagA = w.flagA;
    c->engine->DmaSet(CurrentSlot(c, j), dma, d);
  }
  return fits;
}

bool CVideoFlowWendo::DmaSpan(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma, CBuffer* b,
                              uint64_t offset, uint64_t size, bool planeStride) {
  uint64_t planeSize = 0;
  uint8_t* p = b ? fw->Plane(b, 0, &planeSize) : nullptr;
  if (!p || !size || offset > planeSize || size > planeSize - offset) {
    CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: DMA %u does not fit plane 0 of its buffer, DMA off\n", name,
                   c->channel, j->input.frame, dma);
    DmaOff(c, j, dma);
    return false;
  }
  c->engine->DmaSet(CurrentSlot(c, j), dma,
                    {fw->PlaneAddress(b, 0) + offset, planeStride ? fw->PlaneStride(b, 0) : 0, size, 0, 0, 0, 1, true});
  return true;
}

bool CVideoFlowWendo::DmaBytes(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma, CBuffer* b,
                               unsigned plane, uint64_t size, uint32_t stride, uint32_t lineSize, uint32_t lines,
                               int slot) {
  uint32_t const in = slot < 0 ? CurrentSlot(c, j) : static_cast<uint32_t>(slot);
  uint64_t room = 0;
  uint8_t* p = b ? fw->Plane(b, plane, &room) : nullptr;
  if (!p || !size || size > room) {
    CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: DMA %u does not fit plane %u of its buffer, DMA off\n", name,
                   c->channel, j->input.frame, dma, plane);
    c->engine->DmaSet(in, dma, {0, 0, 0, 0, 0, 0, 0, false});
    return false;
  }
  IFlowEngine::sDma d{fw->PlaneAddress(b, plane), stride ? stride : fw->PlaneStride(b, plane), size, 0, 0, 0, 0, true};
  if (lines) {
    // Companding in the flow's own slot, its length in 64-byte units.
    d.cmpn = true;
    d.cmpnSlot = static_cast<uint8_t>(flowId);
    d.cmpnLength = static_cast<uint32_t>((uint64_t{lineSize} * lines + 63) / 64);
  }
  c->engine->DmaSet(in, dma, d);
  return true;
}

bool CVideoFlowWendo::AddOperation(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t source, int manager) {
  uint32_t mgr = 0;
  if (manager >= 0)
    mgr = static_cast<uint32_t>(manager);
  else if (j->opCount >= 2 || !c->dmaMgrQ.Pop(&mgr)) {
    CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: no operation left for source %u\n", name, c->channel,
                   j->input.frame, source);
    return false;
  }
  unsigned const k = ++j->opCount;
  j->sources[k] = source;
  j->jobIds[k] = j->jobIds[k - 1] + 1;
  j->dmaMgr[k] = mgr;
  j->source = source;
  return true;
}

void CVideoFlowWendo::PrepareDmaAuxSclPyramid(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  uint32_t const bes = j->dmaEnInfo[7];
  unsigned const e = 1 + (bes >> 17 & 1) + (bes >> 19 & 1) + (bes >> 21 & 1);
  // Multi-step mode 3, its third step (the pyramids alone): the scaler
  // buffers and the selection are those of the second step's job (P); the
  // pyramids go out with P. The second step's own pyramid call has no P
  // yet and works on its own buffers.
  sIspPipelineInfoWendo* p = nullptr;
  if (j->msMode == 3 && j->step == 2) {
    p = c->firstStep;
    c->firstStep = nullptr;
    if (!p)
      CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: no second step for the pyramids\n", name, c->channel,
                     j->input.frame);
  }
  if (p) {
    if (j->sync && syncOutputEnabled) {
      auto in = [&](unsigned i) { return i < j->input.count ? j->input.buffers[i] : nullptr; };
      SyncAttach(j->sync, p->strmBuf[0]);
      SyncAttach(j->sync, in(1));
      SyncAttach(j->sync, in(2));
      SyncAttach(j->sync, c->channel == 3 ? p->strmBuf[5] : p->vision[0]);
    }
    for (unsigned k = 0; k < 2; ++k) {
      if (j->strmBuf[k]) fw->Release(j->strmBuf[k]);
      j->strmBuf[k] = p->strmBuf[k];
      if (j->strmBuf[k]) fw->Retain(j->strmBuf[k]);
    }
  }
  uint8_t const selection = p ? p->selection : j->selection;
  sFlowBasePyramidConfig const& pyr = j->pyrConfig;
  unsigned const levels = pyr.levels;
  // The read-back (source 39, not in mode 4) of the scaler's or the colour
  // block's buffer with its configuration's geometry, in the pyramid's
  // format; on any other source both reads are off.
  if (j->pplMode != 4) {
    CBuffer* read = nullptr;
    sFlowBaseOutStrmConfig const* g = nullptr;
    if (selection & 1) {
      bool const one = c->streamCount == 1;
      read = one ? j->strmBuf[0] : j->strmBuf[1];
      g = one ? &j->strm[0] : &j->strm[1];
    } else if (selection & 4) {
      read = j->strmBuf[0];
      g = &j->strm[4];
    }
    for (unsigned k = 0; k < 2; ++k) {
      uint32_t const dma = k ? 161 : 160;
      // The chroma of the half-height formats holds half the rows.
      bool const half = k && HalfChroma(g ? g->dmaFmt : 0);
      if (j->source == 39 && read && g)
        DmaOverPlane(c, j, dma, read, k, g->width, half ? g->height / 2 : g->height, g->x, half ? g->y / 2 : g->y,
                     pyr.format, pyr.pack);
      else
        DmaOff(c, j, dma);
    }
    if (levels != e) c->engine->DmaDisableDestination(CurrentSlot(c, j), kDstAux);
  }
  // Level 0 by DMA 166 (case B) unless the scaler makes it itself (case A).
  bool const bit0 = selection & 1, bit2 = selection & 4;
  bool const caseA = j->pplMode != 4 &&
                     ((bit0 && c->streamCount != 1) || (bit0 && c->streamCount == 1 && j->strm[0].Scl() == 1) ||
                      (!bit0 && !bit2)) &&
                     (levels == e || !pyr.chromaEn);
  // The level sizes: the input halved, rounding up, level after level.
  uint16_t lw[5] = {}, lh[5] = {};
  lw[0] = static_cast<uint16_t>((pyr.inWidth + 1) / 2);
  lh[0] = static_cast<uint16_t>((pyr.inHeight + 1) / 2);
  for (unsigned k = 1; k < 5; ++k) {
    lw[k] = static_cast<uint16_t>((lw[k - 1] + 1) / 2);
    lh[k] = static_cast<uint16_t>((lh[k - 1] + 1) / 2);
  }
  uint32_t const format = pyr.format == 18 || pyr.format == 20 ? 22 : 23;
  if (!j->pyramid[0]) j->pyramid[0] = fw->PoolGet(c->channel, kPoolPyrLuma);
  if (!j->pyramid[0] && dbgLevel1 >= 10)
    CLogger::Print("FLOW ERR:  No pyramid buf available for ANFD/VIO. ANFD %u/%u\n", c->channel, j->input.frame);
  // Plane k of a pyramid at level k's size; a missing pyramid or plane
  // leaves the DMA off and k where it was.
  auto level = [&](CBuffer* b, uint32_t dma, unsigned& k) {
    uint64_t size = 0;
    if (k < 4 && b && fw->Plane(b, k, &size) && DmaOverPlane(c, j, dma, b, k, lw[k], lh[k], 0, 0, format, pyr.pack)) {
      ++k;
      return;
    }
    DmaOff(c, j, dma);
  };
  unsigned k = 0;
  if (!caseA) {
    j->dstEn |= 1u << 6;
    level(j->pyramid[0], kDmaAuxLuma, k);
  }
  static constexpr uint32_t kLuma[4][2] = {{168, 15}, {170, 17}, {172, 19}, {174, 21}};
  for (auto const& l : kLuma)
    if (bes >> l[1] & 1) level(j->pyramid[0], l[0], k);
  k = 0;
  if (pyr.chromaEn) {
    j->dstEn |= 1u << 6;
    if (!j->pyramid[1]) j->pyramid[1] = fw->PoolGet(c->channel, kPoolPyrChroma);
    DmaOff(c, j, kDmaAuxChroma);
    k = 1;
  }
  static constexpr uint32_t kChroma[4][2] = {{169, 16}, {171, 18}, {173, 20}, {175, 22}};
  for (auto const& l : kChroma) {
    if (!(bes >> l[1] & 1) || (l[0] == 169 && levels == e)) continue;
    level(pyr.chromaEn ? j->pyramid[1] : nullptr, l[0], k);
  }
  // Multi-step mode 3: the pyramids are P's.
  if (p) {
    for (unsigned b = 0; b < 2; ++b) {
      if (p->pyramid[b]) fw->Release(p->pyramid[b]);
      p->pyramid[b] = j->pyramid[b];
      j->pyramid[b] = nullptr;
    }
    p->pyrConfig = j->pyrConfig;
  }
  c->engine->DataDestinationConfig(j->source, kDstAux, j->requestId);
}

void CVideoFlowWendo::PrepareDmaMsProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  // The added operation's manager N, taken first: each transfer is
  // programmed in the current manager M and in N.
  uint32_t n = 0;
  if (j->opCount >= 2 || !c->dmaMgrQ.Pop(&n)) {
    CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: no operation left for source 34\n", name, c->channel,
                   j->input.frame);
    return;
  }
  int const slotM = static_cast<int>(CurrentSlot(c, j)), slotN = static_cast<int>(c->dmaMgr[n].slot);
  if (!j->mbnrOut) j->mbnrOut = fw->PoolGet(c->channel, kPoolMbnr);
  sFlowBaseMsMbnrConfig const& m = j->mbnr;
  // The full-resolution read of the RSM output's plane 0 (skipped when the
  // RSM block had no buffer): rows of the last line size rounded up to 64.
  for (auto [dma, slot] : {std::pair<uint32_t, int>{115, slotM}, {99, slotN}}) {
    if (j->rsmOut)
      DmaBytes(c, j, dma, j->rsmOut, 0, uint64_t{m.LineSize(5)} * m.Rows(5), (m.LineSize(5) + 63) & ~63u,
               m.LineSize(5), m.LineCount(5), slot);
    else
      c->engine->DmaSet(static_cast<uint32_t>(slot), dma, {0, 0, 0, 0, 0, 0, 0, false});
  }
  // Levels 1 to 4 into planes 0 to 3 of the multi-scale output.
  static constexpr uint32_t kLevels[4][2] = {{118, 102}, {122, 106}, {125, 109}, {128, 112}};
  for (unsigned i = 1; i <= 4; ++i)
    for (unsigned k = 0; k < 2; ++k) {
      int const slot = k ? slotN : slotM;
      if (m.LevelOn(i) && j->mbnrOut)
        DmaBytes(c, j, kLevels[i - 1][k], j->mbnrOut, i - 1, uint64_t{m.LineSize(i)} * m.Rows(i), 0, m.LineSize(i),
                 m.LineCount(i), slot);
      else
        c->engine->DmaSet(static_cast<uint32_t>(slot), kLevels[i - 1][k], {0, 0, 0, 0, 0, 0, 0, false});
    }
  c->engine->DataDestinationConfig(j->source, 580, j->requestId);
  AddOperation(c, j, 34, static_cast<int>(n));
  c->engine->DataDestinationConfig(34, 581, j->requestId);
}

void CVideoFlowWendo::RsmPlaneDma(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma) {
  uint64_t room = 0;
  if (!j->rsmOut || !fw->Plane(j->rsmOut, 1, &room)) {
    DmaOff(c, j, dma);
    return;
  }
  // With the multi-scale noise reduction the transfer is the first line
  // size's rows; without it the whole plane.
  bool const mbnr = j->input.flagWord & 4;
  uint64_t const size = mbnr ? uint64_t{j->mbnr.LineSize(0)} * j->mbnr.Rows(0) : room;
  DmaBytes(c, j, dma, j->rsmOut, 1, size, 0, j->mbnr.LineSize(0), mbnr ? j->mbnr.LineCount(0) : 0);
}

void CVideoFlowWendo::PrepareDmaRsmProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  static constexpr uint32_t kDests[] = {579};
  DmaCache(c, j, 4, kDests, 1);
  sFlowBaseInputConfig const& in = j->inStrm;
  // The block's own input (source 32) read over the image's plane 0.
  if (j->source == 32) {
    CBuffer* image = j->input.count ? j->input.buffers[0] : nullptr;
    if (!image) {
      if (dbgLevel3 >= 10) CLogger::Print("FLOW ERR: No Input buffer provided!\n");
      DmaOff(c, j, 79);
    } else {
      DmaOverPlane(c, j, 79, image, 0, in.width, in.height, in.inX, in.inY, in.dmaFmt, in.packType);
    }
  }
  // The RSM output (pool 21) over its plane 1; an empty pool leaves it off
  // and the later reads of it are skipped.
  if (j->dmaEnInfo[4] & 1u << 4) {
    if (!j->rsmOut) j->rsmOut = fw->PoolGet(c->channel, kPoolRsm);
    RsmPlaneDma(c, j, 83);
  }
  c->engine->DataDestinationConfig(j->source, 579, j->requestId);
}

void CVideoFlowWendo::PrepareDmaNoiProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  static constexpr uint32_t kDests[] = {582};
  DmaCache(c, j, 5, kDests, 1);
  sFlowBaseInputConfig const& in = j->inStrm;
  // The replay's input (source 35), on every job.
  if (j->source == 35) {
    CBuffer* image = j->input.count ? j->input.buffers[0] : nullptr;
    if (image)
      DmaOverPlane(c, j, 87, image, 0, in.width, in.height, in.inX, in.inY, in.dmaFmt, in.packType);
    else
      DmaOff(c, j, 87);
  }
  // The temporal filter: each enabled half reads the previous reference
  // (not when the history is broken: the engine is told through bit 0 of
  // register 0x4015C in the request's shadow) and writes the next, at the
  // filter's size, format and pack type.
  sFlowCmdStartCTF const& t = j->ctf;
  if (j->historyBroken && (t.enableA || t.enableB)) c->engine->RegisterSetBits(j->requestId, 0x4015C, 1);
  struct Half {
    bool on;
    unsigned plane;
    uint32_t read, write;
  } const halves[] = {{t.enableA != 0, 0, 88, 92}, {t.enableB != 0, 1, 90, 94}};
  for (Half const& h : halves) {
    if (!h.on) continue;
    if (j->historyBroken)
      DmaOff(c, j, h.read);
    else
      DmaOverPlane(c, j, h.read, j->ctfRef[0], h.plane, t.a, t.b, 0, 0, t.format, t.pack);
    DmaOverPlane(c, j, h.write, j->ctfRef[1], h.plane, t.a, t.b, 0, 0, t.format, t.pack);
  }
  c->engine->DataDestinationConfig(j->source, 582, j->requestId);
}

void CVideoFlowWendo::DmaCache(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, unsigned word,
                               uint32_t const* destinations, unsigned count) {
  auto& entry = c->dmaMgr[j->dmaMgr[j->opCount < 3 ? j->opCount : 2]];
  if (entry.cached[word] == j->dmaEnInfo[word]) return;
  entry.cached[word] = j->dmaEnInfo[word];
  for (unsigned i = 0; i < count; ++i) c->engine->DmaDisableDestination(entry.slot, destinations[i]);
}

void CVideoFlowWendo::PrepareDma(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  switch (j->pplMode) {
    case 0:
    case 2: PrepareDmaRaw2Yuv(c, j); break;
    case 1: PrepareDmaYuv2Yuv(c, j); break;
    case 4: PrepareDmaYuvReplay(c, j); break;
    case 5: PrepareDmaCopy(c, j); break;
    case 6: PrepareDmaSif2BesBitPerfect(c, j); break;
    default: break;
  }
}

void CVideoFlowWendo::PrepareDmaYuvReplay(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  static constexpr uint32_t kDests[] = {kDstBes, kDstAux};
  DmaCache(c, j, 7, kDests, 2);
  bool const pyramid = j->pyrConfig.en != 0;
  // The picture replayed: the first back-end scaler buffer (the further
  // streams' when there is none), read with the input's geometry, its
  // chroma plane when the word asks for it (the pyramid's read DMAs when
  // the pyramid is on); then the scaler, the pyramid and the vision block.
  if (j->selection & 1) {
    CBuffer* replay = j->strmBuf[0] ? j->strmBuf[0] : j->strmBuf[1];
    sFlowBaseInputConfig const& in = j->inStrm;
    uint32_t const luma = pyramid ? 160 : 151, chroma = pyramid ? 161 : 152;
    DmaOverPlane(c, j, luma, replay, 0, in.width, in.height, in.inX, in.inY, in.dmaFmt, in.packType);
    if (j->dmaEnInfo[7] & (1u << 3 | 1u << 10))
      DmaOverPlane(c, j, chroma, replay, 1, in.width, HalfChroma(in.dmaFmt) ? in.height / 2 : in.height, in.inX,
                   HalfChroma(in.dmaFmt) ? in.inY / 2 : in.inY, in.dmaFmt, in.packType);
  }
  if (j->dstEn & 3u << 6 || pyramid) PrepareDmaBesProc(c, j);
  if (pyramid) PrepareDmaAuxSclPyramid(c, j);
  if ((j->dmaEnInfo[7] & 1u << 5 && j->visConfig[36]) || j->dstEn & 7u << 11) PrepareDmaVisProc(c, j);
}

void CVideoFlowWendo::PrepareDmaRaw2Yuv(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  // The first step of multi-step modes 2 and 3 makes the hue map alone;
  // the third of mode 3 the pyramids alone.
  if (j->msMode == 3 && j->step == 2) {
    PrepareDmaAuxSclPyramid(c, j);
    return;
  }
  if ((j->msMode == 2 || j->msMode == 3) && j->step == 0) {
    PrepareDmaHueMap(c, j);
    return;
  }
  if (j->dstEn & 3u << 8) PrepareDmaStats(c, j);
  if (j->dstEn & 3u) PrepareDmaRsclProc(c, j);
  if (j->dstEn & 1u << 2) PrepareDmaBayerProc(c, j);
  if (j->dstEn & 1u << 3) PrepareDmaRsmProc(c, j);
  if (j->dstEn & 3u << 16) PrepareDmaMsProc(c, j);
  if (j->dstEn & 1u << 4) PrepareDmaNoiProc(c, j);
  if (j->dstEn & 1u << 5) PrepareDmaClrProc(c, j);
  if (j->dstEn & 3u << 6 || j->pyrConfig.en || j->tdc[0]) {
    PrepareDmaBesProc(c, j);
    if (j->pyrConfig.en) PrepareDmaAuxSclPyramid(c, j);
  }
  if (j->dstEn & 1u << 10) PrepareDmaFDProc(c, j);
  if ((j->dmaEnInfo[7] & 1u << 5 && j->visConfig[36]) || j->dstEn & 7u << 11) PrepareDmaVisProc(c, j);
  // The second step of multi-step mode 3 is the job the third one finishes.
  if (j->msMode == 3 && j->step == 1) c->firstStep = j;
  // The frame's synchronised buffers: the scaler's first (or the colour
  // stream's), the metadata, the host metadata, and the vision buffer (on
  // channel 3 the raw scaler's).
  if (j->sync && syncOutputEnabled) {
    auto in = [&](unsigned i) { return i < j->input.count ? j->input.buffers[i] : nullptr; };
    SyncAttach(j->sync, j->strmBuf[0] ? j->strmBuf[0] : j->strmBuf[2]);
    SyncAttach(j->sync, in(1));
    SyncAttach(j->sync, in(2));
    SyncAttach(j->sync, c->channel == 3 ? j->strmBuf[5] : j->vision[0]);
  }
}

void CVideoFlowWendo::PrepareDmaFDProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  uint32_t const word = j->dmaEnInfo[12];
  uint32_t const slot = CurrentSlot(c, j);
  auto off = [&](uint32_t id) {
    IFlowEngine::sDma d{0, 0, 0, 0, 0, 0, 0, false};
    d.fd = true;
    c->engine->DmaSet(slot, id, d);
  };
  auto& entry = c->dmaMgr[j->dmaMgr[j->opCount < 3 ? j->opCount : 2]];
  if (entry.cachedFd != word) {
    entry.cachedFd = word;
    for (uint32_t id = 3; id <= 9; ++id) off(id);
  }
  if (!word) return;
  if (!j->fdMap) j->fdMap = fw->PoolGet(c->channel, kPoolFdMap);
  if (!j->fdMap) {
    for (uint32_t id = 3; id <= 9; ++id) off(id);
    return;
  }
  // The configuration: seven (offset, size) pairs for DMAs 3 to 9, then
  // their seven strides. Each transfer must lie in the map's plane 0.
  uint64_t room = 0;
  fw->Plane(j->fdMap, 0, &room);
  uint64_t const base = fw->PlaneAddress(j->fdMap, 0);
  for (uint32_t id = 3; id <= 9; ++id) {
    if (!(word >> id & 1)) continue;
    uint32_t offset, size;
    uint16_t stride;
    std::memcpy(&offset, j->fdConfig + 8 * (id - 3), 4);
    std::memcpy(&size, j->fdConfig + 8 * (id - 3) + 4, 4);
    std::memcpy(&stride, j->fdConfig + 56 + 2 * (id - 3), 2);
    if (!size || offset > room || size > room - offset) {
      CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: face-detector DMA %u does not fit its map, DMA off\n", name,
                     c->channel, j->input.frame, id);
      off(id);
      continue;
    }
    IFlowEngine::sDma d{base + offset, stride, size, 0, 0, 0, 0, true};
    d.fd = true;
    c->engine->DmaSet(slot, id, d);
  }
  c->engine->DataDestinationConfig(j->source, 589, j->requestId);
}

uint32_t CVideoFlowWendo::VisWord(sIspPipelineInfoWendo const* j, unsigned at) {
  uint32_t v;
  std::memcpy(&v, j->visConfig + at, 4);
  return v;
}

CBuffer* CVideoFlowWendo::VisionBuffer(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, unsigned k, unsigned pool) {
  if (!j->vision[k]) j->vision[k] = fw->PoolGet(c->channel, pool);
  return j->vision[k];
}

void CVideoFlowWendo::VisionOver(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma, CBuffer* b,
                                 uint32_t format, uint32_t sizeWord, uint32_t pack) {
  if (b)
    DmaOverPlane(c, j, dma, b, 0, static_cast<uint16_t>(sizeWord), static_cast<uint16_t>(sizeWord >> 16), 0, 0, format,
                 pack);
  else
    DmaOff(c, j, dma);
}

void CVideoFlowWendo::VisionDetectorAndSide(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  uint32_t const vis = j->dmaEnInfo[8];
  // The detector writes 4096 bytes from the first 64-byte boundary at or
  // past 132 bytes into its buffer; they must lie in its plane.
  if (vis & 1u << 7) {
    uint32_t const detFormat = VisWord(j, 20), detSize = VisWord(j, 24);
    CBuffer* d = VisionBuffer(c, j, 2, kPoolVisDetector);
    uint64_t room = 0;
    uint64_t const base = d && fw->Plane(d, 0, &room) ? fw->PlaneAddress(d, 0) : 0;
    uint64_t const at = (base + 132 + 63) & ~uint64_t{63};
    if (base && at - base + 4096 <= room) {
      c->engine->DmaSet(CurrentSlot(c, j), 183,
                        {at, 0, 4096, static_cast<uint16_t>(detSize), static_cast<uint16_t>(detSize >> 16), detFormat,
                         1, true});
    } else {
      // A buffer the output does not fit goes back unwritten.
      if (d) {
        CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: the vision detector's output does not fit its buffer, "
                       "DMA 183 off\n",
                       name, c->channel, j->input.frame);
        fw->Release(d);
        j->vision[2] = nullptr;
      }
      DmaOff(c, j, 183);
    }
  }
  if (vis & 1u << 8) VisionOver(c, j, 184, VisionBuffer(c, j, 3, kPoolVisSide), VisWord(j, 28), VisWord(j, 32), 1);
}

void CVideoFlowWendo::PrepareDmaVisProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  static constexpr uint32_t kDests[] = {570, 571, 574, 575};
  DmaCache(c, j, 8, kDests, 4);
  uint32_t const vis = j->dmaEnInfo[8];
  // The destination record: the vision-pipe output's format and size word,
  // the second-buffer flag, the detector's and the side output's format
  // and size word, the redirect flag.
  uint32_t const pipeFormat = VisWord(j, 0), pipeSize = VisWord(j, 4);
  bool const second = j->visConfig[8] != 0, redirect = j->visConfig[36] != 0;
  // The back-end scaler's first luma output redirected into the vision
  // buffer.
  if (j->dmaEnInfo[7] & 1u << 5 && redirect) {
    VisionOver(c, j, kDmaBesLuma, VisionBuffer(c, j, 0, kPoolVision), pipeFormat, pipeSize, 0);
    BesBuffer7(c, j);
    c->engine->DataDestinationConfig(j->source, kDstBes, j->requestId);
  }
  if (j->dstEn & 1u << 11) {
    if (vis & 1u << 2)
      VisionOver(c, j, 178, second ? VisionBuffer(c, j, 1, kPoolVisSecond) : VisionBuffer(c, j, 0, kPoolVision),
                 pipeFormat, pipeSize, second ? 1 : 0);
    c->engine->DataDestinationConfig(j->source, 570, j->requestId);
  }
  if (j->dstEn & 1u << 12) c->engine->DataDestinationConfig(j->source, 571, j->requestId);
  if (j->dstEn & 1u << 13) {
    VisionDetectorAndSide(c, j);
    c->engine->DataDestinationConfig(j->source, 574, j->requestId);
  }
  if (j->dstEn & 1u << 14) c->engine->DataDestinationConfig(j->source, 575, j->requestId);
}

void CVideoFlowWendo::PrepareDmaStats(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  // The statistics follow the channel's current STAT word, not the job's
  // copy, and the channel's data source.
  uint32_t const stat = c->dmaEnInfo[2];
  static constexpr uint32_t kDests[2][2] = {{564, 566}, {565, 567}};
  auto& entry = c->dmaMgr[j->dmaMgr[j->opCount < 3 ? j->opCount : 2]];
  if (entry.cached[2] != stat) {
    entry.cached[2] = stat;
    for (auto const& set : kDests)
      for (uint32_t d : set) c->engine->DmaDisableDestination(entry.slot, d);
  }
  // Per set: the record's own transfer, then the six pairs of the set
  // buffer, each with its STAT bit.
  struct Pair {
    uint32_t dma, bit;
  };
  static constexpr Pair kRecord[2] = {{56, 2}, {71, 17}};
  static constexpr Pair kPairs[2][6] = {{{49, 9}, {50, 10}, {52, 12}, {53, 13}, {44, 4}, {51, 11}},
                                        {{64, 24}, {65, 25}, {67, 27}, {68, 28}, {59, 19}, {66, 26}}};
  for (unsigned set = 0; set < 2; ++set) {
    if (!(j->dstEn & 1u << (8 + set))) continue;
    sFlowBaseStatsBufferInfo const& r = j->statRec[set];
    CBuffer* buffer = fw->PoolGet(c->channel, kPoolStats);
    if (!buffer)
      CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: no statistics buffer for set %u\n", name, c->channel,
                     j->input.frame, set);
    j->statBuf[set] = buffer;
    if (stat >> kRecord[set].bit & 1) {
      auto* named = reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(r.buffer));
      // The record's window must lie in the buffer it names.
      if (!DmaWindow(c, j, kRecord[set].dma, named, {r.address, r.size, r.stride, r.width, r.height, r.y})) {
        if (named)
          CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: statistics record %u does not fit its buffer, DMA off\n",
                         name, c->channel, j->input.frame, set);
        DmaOff(c, j, kRecord[set].dma);
      }
    }
    for (unsigned k = 0; k < 6; ++k)
      if (!(stat >> kPairs[set][k].bit & 1))
        continue;
      else if (!buffer)
        DmaOff(c, j, kPairs[set][k].dma);
      else
        DmaSpan(c, j, kPairs[set][k].dma, buffer, r.pairs[k].offset, r.pairs[k].size);
  }
  for (unsigned set = 0; set < 2; ++set)
    if (j->dstEn & 1u << (8 + set))
      for (uint32_t d : kDests[set]) c->engine->DataDestinationConfig(c->dataSrc, d, j->requestId);
}

void CVideoFlowWendo::PrepareDmaRsclProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  uint32_t dma = kDmaRawRead;
  switch (j->source) {
    case 19: dma = 22; break;
    case 20: dma = 24; break;
    case 21: dma = 25; break;
    case 32: dma = 79; break;
    case 35: dma = 87; break;
    default: break;
  }
  CBuffer* image = j->input.count ? j->input.buffers[0] : nullptr;
  sFlowBaseInputConfig const& in = j->inStrm;
  uint16_t const w = in.dualSource ? in.src0Rect.width : in.width;
  uint16_t const h = in.dualSource ? in.src0Rect.height : in.height;
  uint16_t const x = in.dualSource ? in.src0Rect.x : in.inX;
  uint16_t const y = in.dualSource ? in.src0Rect.y : in.inY;
  // An uncompressed read over plane 0 of the image: raw pixels are two
  // bytes, so the rows are at least twice the width.
  auto rawRead = [&](uint32_t id, uint16_t rw, uint16_t rh, uint16_t ry) {
    uint64_t size = 0;
    uint32_t stride = fw->PlaneStride(image, 0);
    if (!stride) stride = 2u * rw;
    if (!rw || !rh) {
      // No input window: nothing to read.
      DmaOff(c, j, id);
    } else if (fw->Plane(image, 0, &size) && stride >= 2u * rw && uint64_t{stride} * (uint64_t{ry} + rh) <= size) {
      c->engine->DmaSet(CurrentSlot(c, j), id,
                        {fw->PlaneAddress(image, 0), stride, size, rw, rh, in.dmaFmt, in.packType, true});
    } else {
      auto& r = c->rawReadRefused;
      if (!r.reported || r.width != rw || r.height != rh)
        CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: raw read of %u x %u does not fit the image buffer, DMA off\n",
                       name, c->channel, j->input.frame, static_cast<unsigned>(rw), static_cast<unsigned>(rh));
      r = {true, rw, rh};
      DmaOff(c, j, id);
    }
  };
  // A compressed read's stride counts 128-pixel tiles of 4 bytes.
  auto tiles = [](uint16_t width) { return (uint32_t{width} + 127u) / 128u * 4u; };
  if (!image) {
    if (dbgLevel3 >= 10) CLogger::Print("FLOW ERR: No Input buffer provided,frame=%u!\n", j->input.frame);
    DmaOff(c, j, dma);
  } else if (in.compressedIn) {
    // The whole plane from its start, or, for a still whose still buffer
    // is its raw image, from past the rows of the vision input (the
    // descriptor's parameter a bytes each), with the descriptor's tile
    // mode, HDR bytes and buffer parameters.
    uint64_t size = 0;
    sFlowCompression k{};
    bool const described = fw->PoolCompression(image, 0, &k) && k.type == 1;
    if (!described) CLogger::Print("ERR: Wrong BufferPool compress type\n");
    uint64_t skip = 0;
    if (described && (j->input.flagWord & 1) && FrameMeta(j).stillBufferIsRaw == 1)
      skip = k.a * uint64_t{FrameMeta(j).pdpWindowHeight};
    if (!fw->Plane(image, 0, &size) || !size) {
      DmaOff(c, j, dma);
    } else if (described && (skip >= size || skip > k.b || k.c >= size)) {
      CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: compressed raw read past plane 0 of the image, DMA off\n", name,
                     c->channel, j->input.frame);
      DmaOff(c, j, dma);
    } else {
      uint64_t const base = fw->PlaneAddress(image, 0);
      IFlowEngine::sDma d{base + skip, tiles(w), size, w, h, in.dmaFmt, in.packType, true};
      if (described) {
        d.comp = true;
        d.tileMode = k.tileMode;
        d.hdrMode = k.hdrMode;
        d.hdr2 = k.hdr2;
        d.bfrA = k.a;
        d.bfrB = k.b - skip;
        d.bfrData = base + k.c;
        d.bfrD = k.d;
      }
      c->engine->DmaSet(CurrentSlot(c, j), dma, d);
    }
  } else {
    rawRead(dma, w, h, y);
  }
  (void)x;
  // A dual-source input's second source: DMA 22 over the same image with
  // that source's window; compressed, its bytes (rounded up to 128) from
  // the plane's start without the descriptor's parameters.
  if (image && in.dualSource) {
    sFlowBaseRect const& r2 = in.src1Rect;
    if (!in.compressedIn) {
      rawRead(22, r2.width, r2.height, r2.y);
    } else {
      uint64_t size = 0;
      uint64_t const bytes =
          ((uint64_t{r2.height} * r2.width * DMAPixelCountGet(in.dmaFmt) + 7) / 8 + 127) & ~uint64_t{127};
      if (fw->Plane(image, 0, &size) && bytes && bytes <= size) {
        c->engine->DmaSet(CurrentSlot(c, j), 22,
                          {fw->PlaneAddress(image, 0), tiles(r2.width), bytes, r2.width, r2.height, in.dmaFmt,
                           in.packType, true});
      } else {
        CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: DMA 22 does not fit plane 0 of the image, DMA off\n", name,
                       c->channel, j->input.frame);
        DmaOff(c, j, 22);
      }
    }
  }
  // Each scaler's side outputs, one-dimensional over plane 0 of a buffer
  // of the job from its pool, at the algorithm data's size: FPC, AFE and
  // the scaler's statistics. An RSCL word other than the one this manager
  // last programmed turns all six off first (the cache rule, kept to the
  // DMAs programmed here, so no buffer of an earlier job stays
  // programmed); an output whose pool is empty or whose size does not fit
  // its buffer is off.
  struct Side {
    uint32_t bit, dma;
  };
  static constexpr Side kSide[2][3] = {{{4, 32}, {3, 31}, {2, 30}}, {{12, 40}, {11, 39}, {10, 38}}};
  // Each scaler's read of the algorithm data's buffer 5 (scaler 1: 6).
  static constexpr Side kRead[2] = {{1, 29}, {9, 37}};
  static char const* const kName[2] = {"FPC", "AFE"};
  uint32_t const rscl = j->dmaEnInfo[1];
  auto& manager = c->dmaMgr[j->dmaMgr[j->opCount < 3 ? j->opCount : 2]];
  if (manager.cached[1] != rscl) {
    manager.cached[1] = rscl;
    for (auto const& scaler : kSide)
      for (Side const& o : scaler) DmaOff(c, j, o.dma);
    for (Side const& r : kRead) DmaOff(c, j, r.dma);
  }
  sFlowBaseAlgDataBlock const& a = j->algData;
  uint32_t const sizes[2][3] = {{a.fpc0Size, a.afe0Size, a.rsclStatsSize}, {a.fpc1Size, a.afe1Size, a.rsclStatsSize}};
  for (unsigned s = 0; s < 2; ++s) {
    if (!(j->dstEn & 1u << s)) continue;
    // The read, when the block supplies its buffer: over plane 0 from its
    // start, the size rounded up to an even count of bytes, checked
    // against the plane.
    if (rscl >> kRead[s].bit & 1) {
      auto* input = reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(s ? a.buffer6 : a.buffer5));
      uint64_t const bytes = (uint64_t{s ? a.buffer6Size : a.buffer5Size} + 1) & ~uint64_t{1};
      if (input)
        DmaSpan(c, j, kRead[s].dma, input, 0, bytes);
      else
        DmaOff(c, j, kRead[s].dma);
    }
    for (unsigned k = 0; k < 3; ++k) {
      Side const& o = kSide[s][k];
      if (!(rscl >> o.bit & 1)) continue;
      unsigned const pool = k == 1 ? kPoolAfe : k == 2 ? kPoolRsclStats
                                  : s == 0 && a.secondFpcPool ? kPoolFpcSecond : kPoolFpc;
      CBuffer*& b = j->rsclSide[s][k];
      if (!b) b = fw->PoolGet(c->channel, pool);
      if (!b) {
        if (k < 2 && dbgLevel1 >= 10)
          CLogger::Print("FLOW ERR: %s%u buffer not available ch=%u frame=%u\n", kName[k], s, c->channel,
                         j->input.frame);
        DmaOff(c, j, o.dma);
        continue;
      }
      // Written with the buffer's own stride.
      DmaSpan(c, j, o.dma, b, 0, sizes[s][k], true);
    }
  }
  // The stream outputs into the job's raw-scaler buffers (selection bits 4
  // and 3): scaler 0 at the input's size (its first source's for a
  // dual-source input) with selection 4's first configuration's format,
  // pack type and crop window, its second control word the low half of
  // register 0x30004 of the request's shadow; scaler 1 with selection 3's
  // first configuration's geometry.
  if (j->dstEn & 1u) {
    if (j->selection & 16) {
      sFlowBaseOutStrmConfig const& s = j->strm[8];
      uint16_t const crop[4] = {s.x, s.y, static_cast<uint16_t>(s.x + s.width), static_cast<uint16_t>(s.y + s.height)};
      if (DmaOverPlane(c, j, 33, j->strmBuf[4], 0, w, h, 0, 0, s.dmaFmt, s.pType, 0, crop)) {
        uint32_t control = 0;
        if (c->engine->RegisterRead(j->requestId, false, 0x30004, &control) && (control & 0xFFFF)) {
          uint64_t size = 0;
          fw->Plane(j->strmBuf[4], 0, &size);
          uint32_t stride = fw->PlaneStride(j->strmBuf[4], 0);
          IFlowEngine::sDma d{fw->PlaneAddress(j->strmBuf[4], 0), stride ? stride : w, size, w, h, s.dmaFmt, s.pType,
                              true};
          d.setCrop = true;
          for (unsigned k = 0; k < 4; ++k) d.crop[k] = crop[k];
          d.control2 = static_cast<uint16_t>(control);
          c->engine->DmaSet(CurrentSlot(c, j), 33, d);
        }
      }
    } else {
      DmaOff(c, j, 33);
    }
  }
  if (j->dstEn & 2u) {
    sFlowBaseOutStrmConfig const& s = j->strm[6];
    if (j->selection & 8)
      DmaOverPlane(c, j, 41, j->strmBuf[5], 0, s.width, s.height, s.x, s.y, s.dmaFmt, s.pType);
    else
      DmaOff(c, j, 41);
  }
  if (j->dstEn & 1u) c->engine->DataDestinationConfig(j->source, kDstRscl0, j->requestId);
  if (j->dstEn & 2u) c->engine->DataDestinationConfig(j->source, kDstRscl1, j->requestId);
}

void CVideoFlowWendo::HithDma(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma, uint32_t offset,
                              uint32_t size) {
  uint64_t room = 0;
  uint8_t* p = fw->Plane(j->hith, 0, &room);
  // The output's bytes must lie in the HITH buffer's plane (64-bit, so no
  // sum wraps).
  if (!p || !size || uint64_t{offset} + size > room) {
    CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: HITH output of %u bytes at %u does not fit its buffer, DMA %u off\n",
                   name, c->channel, j->input.frame, size, offset, dma);
    DmaOff(c, j, dma);
    return;
  }
  sFlowBaseInputConfig const& in = j->inStrm;
  IFlowEngine::sDma out{fw->PlaneAddress(j->hith, 0) + offset, 0, size, in.width, in.height, 4, 1, true};
  out.flagA = 1;
  c->engine->DmaSet(CurrentSlot(c, j), dma, out);
}

void CVideoFlowWendo::PrepareDmaHueMap(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  static constexpr uint32_t kLumaRead = 204, kChromaRead = 203, kHueOut = 207, kSource = 42, kDst = 588;
  CBuffer* const high = j->input.count > 4 ? j->input.buffers[4] : nullptr;
  CBuffer* const hue = j->input.count > 5 ? j->input.buffers[5] : nullptr;
  if (!j->dmaEnInfo[10] || !high || !hue) return;
  sFlowBaseInputConfig const& in = j->inStrm;
  DmaOverPlane(c, j, kLumaRead, high, 0, in.width, in.height, in.inX, in.inY, in.dmaFmt, in.packType);
  // The chroma follows the luma in the same plane, from the first 64-byte
  // boundary past the luma's rows; half as many rows for the formats of
  // half-height chroma. It must lie in the plane.
  uint64_t size = 0;
  uint8_t* p = fw->Plane(high, 0, &size);
  uint32_t stride = fw->PlaneStride(high, 0);
  if (!stride) stride = in.width;
  uint64_t const offset = (uint64_t{stride} * in.height + 63) & ~uint64_t{63};
  uint16_t const rows = HalfChroma(in.dmaFmt) ? in.height / 2 : in.height;
  if (p && in.width && rows && stride >= in.width && offset <= size && uint64_t{stride} * rows <= size - offset) {
    c->engine->DmaSet(CurrentSlot(c, j), kChromaRead,
                      {fw->PlaneAddress(high, 0) + offset, stride, size - offset, in.width, rows, in.dmaFmt,
                       in.packType, true});
  } else {
    CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: the hue map's chroma read does not fit its buffer, DMA off\n", name,
                   c->channel, j->input.frame);
    DmaOff(c, j, kChromaRead);
  }
  DmaOff(c, j, 205);
  DmaOff(c, j, 206);
  uint32_t const format = j->hueConfig[0], pack = j->hueConfig[1], sizeWord = j->hueConfig[2];
  if (DmaOverPlane(c, j, kHueOut, hue, 0, static_cast<uint16_t>(sizeWord), static_cast<uint16_t>(sizeWord >> 16), 0,
                   0, format, pack))
    j->hueMap = hue;
  c->engine->DataDestinationConfig(kSource, kDst, j->requestId);
}

void CVideoFlowWendo::PrepareDmaBayerProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  static constexpr uint32_t kDests[] = {kDstBayer};
  DmaCache(c, j, 3, kDests, 1);
  uint32_t const bayer = j->dmaEnInfo[3];
  sFlowBaseInputConfig const& in = j->inStrm;
  // The Bayer stream (selection 1's first configuration): the input's
  // size, that configuration's format and pack type, cropped to its window.
  sFlowBaseOutStrmConfig const& s = j->strm[2];
  uint16_t const crop[4] = {s.x, s.y, static_cast<uint16_t>(s.x + s.width), static_cast<uint16_t>(s.y + s.height)};
  bool const stream = j->selection & 2;
  if (stream)
    DmaOverPlane(c, j, kDmaBayerOut, j->strmBuf[3], 0, in.width, in.height, 0, 0, s.dmaFmt, s.pType, 0, crop);
  else
    DmaOff(c, j, kDmaBayerOut);
  // The algorithm data's buffers 1 and 3, each by the window it describes
  // in the buffer it names; one that does not lie there stays off.
  sFlowBaseAlgDataBlock const& a = j->algData;
  struct Read {
    uint32_t bit, dma;
    uint64_t buffer;
    sDmaWindow w;
  };
  Read const reads[2] = {
      {0, kDmaBayerData1, a.buffer1, {a.address1, a.size1, a.stride1, a.width1, a.height1, 0, 1, 1}},
      {1, kDmaBayerData3, a.buffer3, {a.address3, a.size3, a.stride3, a.width3, a.height3, 0, 0, 0}},
  };
  for (Read const& r : reads) {
    auto* named = reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(r.buffer));
    if (!(bayer >> r.bit & 1) || !named) continue;
    if (!DmaWindow(c, j, r.dma, named, r.w)) {
      CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: algorithm data for DMA %u does not fit its buffer, DMA off\n",
                     name, c->channel, j->input.frame, r.dma);
      DmaOff(c, j, r.dma);
    }
  }
  // The side output: a pool-19 buffer when the raw-scaler 1 stream does
  // not take that pool, written with the whole input over its plane 0 (the
  // stream's crop window stays). It replaces the stream's transfer: the
  // block has one output DMA.
  if (!(j->selection & 8) && fw->PoolHasFree(c->channel, kPoolBayerSide) && !j->bayerSide)
    j->bayerSide = fw->PoolGet(c->channel, kPoolBayerSide);
  if (j->bayerSide) {
    uint64_t size = 0;
    if (fw->Plane(j->bayerSide, 0, &size) && size)
      DmaOverPlane(c, j, kDmaBayerOut, j->bayerSide, 0, in.width, in.height, in.inX, in.inY, in.dmaFmt, in.packType,
                   0, nullptr);
    else
      DmaOff(c, j, kDmaBayerOut);
  }
  c->engine->DataDestinationConfig(j->source, kDstBayer, j->requestId);
}

void CVideoFlowWendo::PrepareDmaClrProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  static constexpr uint32_t kDests[] = {kDstClr};
  DmaCache(c, j, 6, kDests, 1);
  uint32_t const clr = j->dmaEnInfo[6];
  // The stream: the job's colour buffer (selection bit 2), or under tile
  // distortion correction a buffer of pool 27 that the back-end scaler
  // reads back; neither: the stream's DMAs are off.
  sFlowBaseOutStrmConfig const& s = j->strm[4];
  bool const cmp = s.Cmp();
  uint32_t const luma = cmp ? 141 : 145, chroma = cmp ? 143 : 146;
  bool stream = true;
  if (!(j->selection & 4)) {
    if (j->tdc[0] && !j->strmBuf[2]) j->strmBuf[2] = fw->PoolGet(c->channel, kPoolClrBe);
    if (!j->tdc[0]) {
      DmaOff(c, j, 141);
      DmaOff(c, j, 143);
      stream = false;
    }
  }
  if (stream) {
    CBuffer* const out = j->strmBuf[2];
    sFlowBaseInputConfig const& in = j->inStrm;
    // The crop window at the stream's origin; compressed, its size rounded
    // up to the tiles (32 x 4, the chroma's 16 x 4).
    auto up = [](uint32_t v, uint32_t m) { return static_cast<uint16_t>((v + m - 1) / m * m); };
    uint16_t const w = cmp ? up(s.width, 32) : s.width, h = cmp ? up(s.height, 4) : s.height;
    uint16_t const crop[4] = {s.x, s.y, static_cast<uint16_t>(s.x + w), static_cast<uint16_t>(s.y + h)};
    bool const half = HalfChroma(s.dmaFmt);
    uint16_t const cw = cmp ? up(s.width / 2, 16) : s.width / 2, ch = cmp ? up(s.height / 2, 4) : s.height / 2;
    uint16_t const chromaCrop[4] = {static_cast<uint16_t>(s.x / 2), static_cast<uint16_t>(s.y / 2),
                                    static_cast<uint16_t>(s.x / 2 + cw), static_cast<uint16_t>(s.y / 2 + ch)};
    if (!out) {
      DmaOff(c, j, luma);
      if (half) DmaOff(c, j, chroma);
    } else {
      StreamDma(c, j, luma, out, 0, in.clrOutWidth, in.clrOutHeight, 0, s.dmaFmt, s.pType, cmp, crop);
      // The chroma plane holds half the rows of the formats of half-height
      // chroma (the only ones with a chroma transfer here).
      if (half)
        StreamDma(c, j, chroma, out, 1, in.clrOutWidth, static_cast<uint16_t>(in.clrOutHeight / 2), 0, s.dmaFmt,
                  s.pType, cmp, chromaCrop);
    }
  }
  // The HITH statistics: one buffer of pool 8 for both outputs. An output
  // whose bit is set but has no buffer is turned off, so nothing of an
  // earlier job's buffer stays programmed in this manager (with its bit
  // clear, the cache rule has turned it off with the block's destination).
  sFlowBaseAlgDataBlock const& d = j->algData;
  // The algorithm data's inputs of the block, each only when its buffer is
  // supplied: buffer 2 (the tone-mapping grid) by the window it describes
  // (bit 1), buffer 4 over its plane 0 at its size word (bit 3). Buffer 2's
  // x and y are where the used part starts inside its window, so the
  // window's rows count from its start. A window that does not lie in its
  // buffer leaves the DMA off with a FLOW ERR line.
  auto* data2 = reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(d.buffer2));
  if ((clr & 1u << 1) && data2 &&
      !DmaWindow(c, j, kDmaClrData2, data2, {d.address2, d.size2, d.stride2, d.width2, d.height2, 0})) {
    CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: algorithm data 2 does not fit its buffer, DMA %u off\n", name,
                   c->channel, j->input.frame, kDmaClrData2);
    DmaOff(c, j, kDmaClrData2);
  }
  auto* data4 = reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(d.buffer4));
  if ((clr & 1u << 3) && data4)
    DmaOverPlane(c, j, kDmaClrData4, data4, 0, static_cast<uint16_t>(d.sizeWord4),
                 static_cast<uint16_t>(d.sizeWord4 >> 16), d.x4, d.y4, 4, 1, 1);
  // The two HITH sizes count 16-bit values (the thumbnails' samples of
  // every enabled thumbnail; the block histograms' 64 counts of each of
  // 48 blocks, 3,072), as the sections they fill show (9,216 and 6,144
  // bytes); the two write DMAs take bytes.
  if (clr & 3u << 4) j->hith = fw->PoolGet(c->channel, kPoolHith);
  if (clr & 1u << 5) {
    if (j->hith)
      HithDma(c, j, kDmaHithB, d.hithOffsetB, 2u * d.hithSizeB);
    else
      DmaOff(c, j, kDmaHithB);
  }
  if (clr & 1u << 4) {
    if (j->hith)
      HithDma(c, j, kDmaHithA, d.hithOffsetA, 2u * d.hithSizeA);
    else
      DmaOff(c, j, kDmaHithA);
  }
  // The RSM output read back (skipped when the RSM block had no buffer).
  if (clr & 1u << 2) RsmPlaneDma(c, j, 134);
  c->engine->DataDestinationConfig(j->source, kDstClr, j->requestId);
  // Under tile distortion correction the back-end scaler runs as an
  // operation of its own (source 38) that reads the colour stream back.
  if (j->tdc[0]) AddOperation(c, j, 38);
}

void CVideoFlowWendo::PrepareDmaBesProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  static constexpr uint32_t kDests[] = {kDstBes, kDstAux};
  DmaCache(c, j, 7, kDests, 2);
  // The scaler index a replay job leaves out.
  unsigned const d = j->pplMode == 4 && c->streamCount ? (j->strmBuf[0] ? 0u : 1u) : 2u;
  if (!(j->dstEn & 3u << 6) && !j->tdc[0]) return;
  uint32_t const slot = CurrentSlot(c, j);
  if (!(j->selection & 1)) {
    c->engine->DmaDisableDestination(slot, kDstBes);
    c->engine->DmaDisableDestination(slot, kDstAux);
  } else {
    // The pyramid takes a scaler-1 stream's chroma as its first chroma
    // level when its levels are those the scaler word makes.
    uint32_t const bes = j->dmaEnInfo[7];
    unsigned const made = 1 + (bes >> 17 & 1) + (bes >> 19 & 1) + (bes >> 21 & 1);
    sFlowBasePyramidConfig const& pyr = j->pyrConfig;
    for (unsigned i = 0; i < c->streamCount && i < 3; ++i) {
      CBuffer* b = i == 0 ? j->strmBuf[0] : j->strmBuf[1];
      sFlowBaseOutStrmConfig const s = i < 2 ? j->strm[i] : sFlowBaseOutStrmConfig{};
      // The pair by scaler and compression: scaler 0 158 and 159 (154 and
      // 156 compressed), the others 166 and 167 (162 and 164).
      bool const cmp = s.Cmp();
      uint32_t const luma = s.Scl() == 0 ? (cmp ? kDmaBesLumaCmp : kDmaBesLuma) : (cmp ? kDmaAuxLumaCmp : kDmaAuxLuma);
      uint32_t const chroma =
          s.Scl() == 0 ? (cmp ? kDmaBesChromaCmp : kDmaBesChroma) : (cmp ? kDmaAuxChromaCmp : kDmaAuxChroma);
      if (!b || s.Scl() == d) {
        DmaOff(c, j, luma);
        DmaOff(c, j, chroma);
        continue;
      }
      if (!TwoPlane(s.dmaFmt)) {
        // One plane: the luma DMA alone, never compressed.
        StreamDma(c, j, luma, b, 0, s.width, s.height, s.y, s.dmaFmt, s.pType, false, nullptr);
        continue;
      }
      // Compressed from the stream buffer's pool descriptor when `cmp`
      // asks for it (uncompressed, with a line, when the pool has none).
      StreamDma(c, j, luma, b, 0, s.width, s.height, s.y, s.dmaFmt, s.pType, cmp, nullptr);
      uint16_t const chromaY = HalfChroma(s.dmaFmt) ? s.y / 2 : s.y;
      if (pyr.en && pyr.chromaEn && s.Scl() == 1 && pyr.levels == made) {
        DmaOff(c, j, chroma);
        StreamDma(c, j, kDmaPyrChroma0, b, 1, s.width / 2, s.height / 2, chromaY,
                  s.dmaFmt == 18 || s.dmaFmt == 20 ? 22 : 23, s.pType, false, nullptr);
      } else {
        StreamDma(c, j, chroma, b, 1, s.width, HalfChroma(s.dmaFmt) ? s.height / 2 : s.height, chromaY, s.dmaFmt,
                  s.pType, cmp, nullptr);
      }
    }
  }
  // Under tile distortion correction (not in mode 4) the scaler's own
  // operation reads the colour stream back (DMA 147, and 149 for the
  // chroma of formats 20 and 21) at the stream's size rounded up to the
  // tiles, compressed from the stream buffer's descriptor (its size the
  // descriptor's b + d); the operation starts after the job's others.
  if (j->tdc[0] && j->pplMode != 4) {
    sFlowBaseOutStrmConfig const& s = j->strm[4];
    CBuffer* const be = j->strmBuf[2];
    auto up = [](uint32_t v, uint32_t m) { return static_cast<uint16_t>((v + m - 1) / m * m); };
    uint16_t const w = up(s.width, 32), h = up(s.height, 4);
    struct Read {
      uint32_t dma;
      unsigned plane;
      uint16_t rows, y;
    } const reads[] = {{kDmaYuvLuma, 0, h, s.y}, {kDmaYuvChroma, 1, static_cast<uint16_t>(h / 2), static_cast<uint16_t>(s.y / 2)}};
    for (Read const& r : reads) {
      if (r.plane && !HalfChroma(s.dmaFmt)) continue;
      sFlowCompression k{};
      if (!be || !fw->PoolCompression(be, r.plane, &k) || k.type != 1) {
        // Without a descriptor: the uncompressed read, which must fit.
        if (be) CLogger::Print("ERR: Wrong BufferPool compress type\n");
        if (!be || !DmaOverPlane(c, j, r.dma, be, r.plane, w, r.rows, 0, r.y, s.dmaFmt, s.pType)) DmaOff(c, j, r.dma);
        continue;
      }
      uint64_t room = 0;
      fw->Plane(be, r.plane, &room);
      uint32_t const stride = fw->PlaneStride(be, r.plane);
      IFlowEngine::sDma d{0, stride ? stride : w, 0, w, r.rows, s.dmaFmt, s.pType, true};
      // The compressed bytes (b + d) past the headers must lie in the plane.
      if (!Compression(c, j, r.dma, be, r.plane, &d) || k.headerOffset + k.b + k.d > room || !(k.b + k.d)) {
        CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: DMA %u does not fit plane %u of its buffer, DMA off\n", name,
                       c->channel, j->input.frame, r.dma, r.plane);
        DmaOff(c, j, r.dma);
        continue;
      }
      d.size = k.b + k.d;
      c->engine->DmaSet(CurrentSlot(c, j), r.dma, d);
    }
    j->defer[j->opCount] = 1;
  }
  BesBuffer7(c, j);
  if (j->dstEn & 1u << 6) c->engine->DataDestinationConfig(j->source, kDstAux, j->requestId);
  if (j->dstEn & 1u << 7) c->engine->DataDestinationConfig(j->source, kDstBes, j->requestId);
}

void CVideoFlowWendo::PrepareDmaYuv2Yuv(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  static constexpr uint32_t kDests[] = {kDstAux, kDstBes};
  DmaCache(c, j, 7, kDests, 2);
  sFlowBaseInputConfig const& in = j->inStrm;
  CBuffer* image = j->input.count ? j->input.buffers[0] : nullptr;
  DmaOverPlane(c, j, kDmaYuvLuma, image, 0, in.width, in.height, in.inX, in.inY, in.dmaFmt, in.packType);
  if (j->dmaEnInfo[7] & 2u)
    DmaOverPlane(c, j, kDmaYuvChroma, image, 1, in.width, HalfChroma(in.dmaFmt) ? in.height / 2 : in.height,
                 in.inX, in.inY, in.dmaFmt, in.packType);
  for (unsigned i = 0; i < c->streamCount && i < 2; ++i) {
    CBuffer* b = i == 0 ? j->strmBuf[0] : j->strmBuf[1];
    if (!b) continue;
    sFlowBaseOutStrmConfig const& s = j->strm[i];
    uint32_t const luma = s.Scl() == 0 ? kDmaBesLuma : kDmaAuxLuma;
    uint32_t const chroma = s.Scl() == 0 ? kDmaBesChroma : kDmaAuxChroma;
    DmaOverPlane(c, j, luma, b, 0, s.width, s.height, s.x, s.y, s.dmaFmt, s.pType);
    if (TwoPlane(s.dmaFmt))
      DmaOverPlane(c, j, chroma, b, 1, s.width, HalfChroma(s.dmaFmt) ? s.height / 2 : s.height, s.x, s.y, s.dmaFmt,
                   s.pType);
  }
  if (j->dstEn & 1u << 7) c->engine->DataDestinationConfig(c->dataSrc, kDstBes, j->requestId);
  if (j->dstEn & 1u << 6) c->engine->DataDestinationConfig(j->source, kDstAux, j->requestId);
  // The vision outputs as the VIS word asks: the vision-pipe output into
  // the vision buffer (pack type 1), the detector's and the side output;
  // the vision destinations of the job's word, and the face detector's
  // input (the channel's word) on the channel's source.
  static constexpr uint32_t kVisDests[] = {570, 571, 574, 575};
  DmaCache(c, j, 8, kVisDests, 4);
  if (j->dmaEnInfo[8] & 1u << 2)
    VisionOver(c, j, 178, VisionBuffer(c, j, 0, kPoolVision), VisWord(j, 0), VisWord(j, 4), 1);
  VisionDetectorAndSide(c, j);
  for (unsigned k = 0; k < 4; ++k)
    if (j->dstEn & 1u << (11 + k)) c->engine->DataDestinationConfig(j->source, kVisDests[k], j->requestId);
  if (c->dstEn & 1u << 10) c->engine->DataDestinationConfig(c->dataSrc, 589, j->requestId);
}

void CVideoFlowWendo::PrepareDmaSif2BesBitPerfect(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  sFlowBaseInputConfig const& in = j->inStrm;
  CBuffer* image = j->input.count ? j->input.buffers[0] : nullptr;
  DmaOverPlane(c, j, j->source + 2, image, 0, in.width, in.height, in.inX, in.inY, in.dmaFmt, in.packType);
  sFlowBaseOutStrmConfig const& s = j->strm[0];
  if (j->strmBuf[0]) {
    DmaOverPlane(c, j, kDmaBesLuma, j->strmBuf[0], 0, s.width, s.height, 0, 0, s.dmaFmt, s.pType);
    DmaOverPlane(c, j, kDmaBesChroma, j->strmBuf[0], 1, s.width, s.height / 2, 0, 0, s.dmaFmt, s.pType);
  }
  // The algorithm data's buffers 1 and 3 (Bayer word bits 0 and 1) and 2
  // (colour word bit 1), each read over its own plane 0 at the input's
  // size.
  sFlowBaseAlgDataBlock const& a = j->algData;
  struct Read {
    uint32_t word, bit, dma;
    uint64_t buffer;
    uint32_t pack;
    uint8_t flagA;
  } const reads[] = {{3, 0, kDmaBayerData1, a.buffer1, 1, 1},
                     {6, 1, kDmaClrData2, a.buffer2, 1, 1},
                     {3, 1, kDmaBayerData3, a.buffer3, 0, 0}};
  for (Read const& r : reads) {
    auto* b = reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(r.buffer));
    if (b && j->dmaEnInfo[r.word] >> r.bit & 1)
      DmaOverPlane(c, j, r.dma, b, 0, in.width, in.height, 0, 0, 4, r.pack, r.flagA);
  }
  static constexpr uint32_t kDests[] = {576, 578, 579, 582, 584};
  for (uint32_t dst : kDests) c->engine->DataDestinationConfig(j->source, dst, j->requestId);
}

void CVideoFlowWendo::PrepareDmaCopy(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  sFlowBaseInputConfig const& in = j->inStrm;
  CBuffer* image = j->input.count ? j->input.buffers[0] : nullptr;
  DmaOverPlane(c, j, kDmaYuvLuma, image, 0, in.width, in.height, in.inX, in.inY, in.dmaFmt, in.packType);
  sFlowBaseOutStrmConfig const& s = j->strm[0];
  DmaOverPlane(c, j, kDmaBesLuma, j->strmBuf[0], 0, s.width, s.height, 0, 0, s.dmaFmt, s.pType);
  c->engine->DataDestinationConfig(c->dataSrc, kDstBes, j->requestId);
}
