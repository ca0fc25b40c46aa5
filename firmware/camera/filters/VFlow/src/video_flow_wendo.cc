#include "camera/video_flow_wendo.h"

#include <cstring>
#include <initializer_list>

#include "yomble/logger.h"

namespace {
constexpr unsigned long kHeader = 16;
bool TwoPlane(uint32_t format) { return format >= 18 && format <= 21; }
}  // namespace

CVideoFlowWendo::CVideoFlowWendo(char const* name_, unsigned long channels_, IFlowFramework* framework)
    : CFlowBase(name_, channels_, framework) {
  pplCount = kPplPerChannel * static_cast<unsigned>(channels);
  pplPool = new sIspPipelineInfoWendo[pplCount];
  for (unsigned i = 0; i < pplCount; ++i) pplPool[i] = sIspPipelineInfoWendo{};
  for (unsigned long ch = 0; ch < channels; ++ch) {
    records[ch] = new sChannelInfoWendo;
    InitChannelInfoBase(ch, records[ch]);
  }
}

CVideoFlowWendo::~CVideoFlowWendo() {
  for (sChannelInfoWendo*& r : records) {
    delete r;
    r = nullptr;
  }
  delete[] pplPool;
}

void CVideoFlowWendo::Started() {
  for (unsigned long ch = 0; ch < channels; ++ch) PostEvent(records[ch], FLOW_EV_STARTED);
}

void CVideoFlowWendo::Stopped() {
  for (unsigned long ch = 0; ch < channels; ++ch) PostEvent(records[ch], FLOW_EV_STOPPED);
}

unsigned CVideoFlowWendo::FreePplRecords() const {
  unsigned n = 0;
  for (unsigned i = 0; i < pplCount; ++i) n += !pplPool[i].used;
  return n;
}

uint32_t CVideoFlowWendo::AdjustDstEn(uint8_t streamCount, unsigned scl, uint32_t word) const {
  if (!(word & 1u << 7)) return word;
  if (streamCount >= 2) return word | 1u << 6;
  if (scl == 1) return (word & ~(3u << 6)) | 1u << 6;
  return word;
}

unsigned long CVideoFlowWendo::CmdSetupFlow(unsigned long ch, void* args, unsigned long length) {
  sChannelInfoWendo* c = ChannelWendo(ch);
  auto refuse = [&](char const* why) {
    CLogger::Print("FLOW ERR: [%s] ch=%lu set-up refused: %s\n", name, ch, why);
    return kFlowRefused;
  };
  if (length < kHeader + sizeof(sFlowBaseSetupInfo)) return refuse("short record");
  sFlowBaseSetupInfo s;
  std::memcpy(&s, static_cast<uint8_t*>(args) + kHeader, sizeof s);
  if (s.pplMode > 6) return refuse("pipeline mode past 6");
  if (s.mpMode > 4) return refuse("multi-pass mode past 4");
  if (s.passCount < 1 || s.passCount > 4) return refuse("pass count outside 1-4");
  if (s.streamCount > 3) return refuse("more than 3 streams");
  if (s.selection >= 5 || 2 * s.selection + s.streamCount > kStrmConfigs) return refuse("stream selection past the table");
  auto* engine = reinterpret_cast<IFlowEngine*>(static_cast<uintptr_t>(s.engineClient));
  if (!engine) return refuse("no engine client");
  if (c->state != FlowReady && c->state != FlowConfigured) return refuse("channel not idle");

  // A second set-up keeps the channel's managers; the first takes six.
  if (c->engine && c->engine != engine) return refuse("another engine client");
  if (!c->engine) {
    uint32_t slots[kDmaManagers];
    unsigned taken = 0;
    while (taken < kDmaManagers && engine->DmaSlotTake(&slots[taken])) ++taken;
    if (taken < kDmaManagers) {
      for (unsigned i = 0; i < taken; ++i) engine->DmaSlotReturn(slots[i]);
      return refuse("the engine client has fewer than six DMA managers free");
    }
    for (unsigned i = 0; i < kDmaManagers; ++i) {
      c->dmaMgr[i] = {slots[i], true, {}, 0};
      c->dmaMgrQ.Push(i);
    }
  }

  for (uint8_t& o : c->outSel) o = 0;
  std::memset(c->dmaEnInfo, 0, sizeof c->dmaEnInfo);
  for (sFlowBaseOutStrmConfig& o : c->outStrm) o = {};
  c->seqNum = c->frameDropped = c->msMode = c->dstEn = c->jobDoneCnt = 0;
  c->dataSrc = 0xFF;
  c->engine = engine;
  c->inStrm = s.input;
  c->rawReadRefused = {};
  c->streamCount = s.streamCount;
  c->frameSignal = s.frameSignal;
  c->pplMode = s.pplMode;
  for (unsigned i = 0; i < s.streamCount; ++i) c->outStrm[2 * s.selection + i] = s.streams[i];
  c->dstEn = AdjustDstEn(s.streamCount, s.streams[0].Scl(), s.dstEn);
  c->mpMode = s.mpMode;
  c->maxP[s.mpMode] = s.passCount;
  if (s.mpMode == 0) c->outSel[0] = s.streamCount && s.pplMode != 3 ? static_cast<uint8_t>(1u << s.selection) : 0;

  if (s.pplMode != 3 && c->interruptHandle < 0) {
    engine->Unmask(kDoneSource);
    c->interruptHandle = engine->InterruptRegister(kDoneSource, &CFlowBase::IspEngineCallback, this);
    c->interruptSource = kDoneSource;
  }
  c->maxFinalInFlight = 5;
  switch (s.pplMode) {
    case 0: c->dataSrc = 18 + static_cast<uint32_t>(ch); break;
    case 1:
      c->dataSrc = 38;
      c->dmaEnInfo[7] |= TwoPlane(s.input.dmaFmt) ? 3u : 1u;
      break;
    case 2:
      c->dataSrc = 18 + static_cast<uint32_t>(ch);
      c->maxFinalInFlight = 8;
      break;
    case 3: c->dataSrc = 18; break;
    case 5: c->dataSrc = 38; break;
    case 6: c->dataSrc = 19; break;
    default: break;
  }
  if (s.input.dataSrcOverride != 0xFF) c->dataSrc = s.input.dataSrcOverride;

  // Every destination a block of this flow programs, the hue map's (588)
  // with them: the cache rule starts each manager's words at 0, so no DMA
  // an earlier configuration left on a destination may stay on.
  static constexpr uint32_t kDest[] = {576, 577, 578, 579, 580, 581, 582, 583, 584, 585, 588, 589,
                                       564, 565, 566, 567, 570, 571, 574, 575};
  for (unsigned i = 0; i < kDmaManagers; ++i) {
    uint32_t const slot = c->dmaMgr[i].slot;
    if (s.input.dualSource) {
      engine->DmaDisableSource(slot, 18);
      engine->DmaDisableSource(slot, 19);
    } else {
      engine->DmaDisableSource(slot, c->dataSrc);
    }
    engine->DmaDisableSource(slot, 39);
    for (uint32_t d : kDest) engine->DmaDisableDestination(slot, d);
  }
  PostEvent(c, FLOW_EV_SETUP);
  return 0;
}

uint64_t* CVideoFlowWendo::AlgDataBuffer(sFlowBaseAlgDataBlock& block, unsigned i) {
  uint64_t* const buffers[7] = {&block.buffer1, &block.buffer2, &block.buffer3, &block.buffer4,
                                &block.buffer5, &block.buffer6, &block.buffer7};
  return buffers[i];
}

void CVideoFlowWendo::AlgDataRefs(sFlowBaseAlgDataBlock const& block, bool retain) {
  auto& b = const_cast<sFlowBaseAlgDataBlock&>(block);
  for (unsigned i = 0; i < 7; ++i)
    if (auto* buffer = reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(*AlgDataBuffer(b, i))))
      retain ? fw->Retain(buffer) : fw->Release(buffer);
}

unsigned long CVideoFlowWendo::CmdStartFlow(unsigned long ch, sFlowCmdStart const* a,
                                            sFlowBaseAlgDataBlock const* block) {
  sChannelInfoWendo* c = ChannelWendo(ch);
  if (c->state != FlowConfigured) {
    CLogger::Print("FLOW ERR: [%s] ch=%lu start refused: channel not set up\n", name, ch);
    return kFlowRefused;
  }
  c->reqId[a->pass] = a->requestId;
  c->currentRequestId = a->requestId;
  c->finalInFlight = 0;
  // The channel holds one reference to each buffer the block names, the
  // new ones taken before the previous block's go. A start without a block
  // starts with none (no HITH outputs).
  sFlowBaseAlgDataBlock const fresh = block ? *block : sFlowBaseAlgDataBlock{};
  AlgDataRefs(fresh, true);
  AlgDataRefs(c->algData, false);
  c->algData = fresh;
  startedMask |= 1u << ch;
  PostEvent(c, FLOW_EV_START);
  return 0;
}

unsigned long CVideoFlowWendo::CmdUpdateAlgData(unsigned long ch, sFlowCmdUpdateAlgData* a) {
  sChannelInfoWendo* c = ChannelWendo(ch);
  if (a->answer != 0) return 0;
  if (c->reqId[a->head.pass] != a->head.requestId) {
    c->reqId[a->head.pass] = a->head.requestId;
    c->currentRequestId = a->head.requestId;
  }
  // Each buffer the record names replaces the channel's in its place (with
  // its descriptor words), the new one retained and the old released; a
  // null one leaves the channel's. The transfer sizes, the HITH words and
  // the FPC pool byte are the record's.
  sFlowBaseAlgDataBlock next = a->block;
  sFlowBaseAlgDataBlock& held = c->algData;
  auto keep = [&](unsigned i) { return *AlgDataBuffer(next, i) == 0; };
  if (keep(0)) {
    next.buffer1 = held.buffer1, next.address1 = held.address1, next.size1 = held.size1;
    next.height1 = held.height1, next.width1 = held.width1, next.x1 = held.x1, next.y1 = held.y1;
    next.stride1 = held.stride1;
  }
  if (keep(1)) {
    next.buffer2 = held.buffer2, next.address2 = held.address2, next.size2 = held.size2;
    next.height2 = held.height2, next.width2 = held.width2, next.x2 = held.x2, next.y2 = held.y2;
    next.stride2 = held.stride2;
  }
  if (keep(2)) {
    next.buffer3 = held.buffer3, next.address3 = held.address3, next.size3 = held.size3;
    next.height3 = held.height3, next.width3 = held.width3, next.x3 = held.x3, next.y3 = held.y3;
    next.stride3 = held.stride3;
  }
  if (keep(3)) next.buffer4 = held.buffer4, next.sizeWord4 = held.sizeWord4, next.x4 = held.x4, next.y4 = held.y4;
  if (keep(4)) next.buffer5 = held.buffer5, next.buffer5Size = held.buffer5Size;
  if (keep(5)) next.buffer6 = held.buffer6, next.buffer6Size = held.buffer6Size;
  if (keep(6)) next.buffer7 = held.buffer7, next.size7 = held.size7;
  for (unsigned i = 0; i < 7; ++i) {
    if (keep(i)) continue;
    fw->Retain(reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(*AlgDataBuffer(next, i))));
    if (auto* old = reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(*AlgDataBuffer(held, i)))) fw->Release(old);
  }
  held = next;
  a->answer = c->seqNum;
  return 0;
}

unsigned long CVideoFlowWendo::CmdEnableDma(unsigned long ch, sFlowCmdEnableDma const* a) {
  sChannelInfoWendo* c = ChannelWendo(ch);
  uint32_t const bit = 1u << (a->bit % 32);
  c->dmaEnInfo[a->block] = a->on ? c->dmaEnInfo[a->block] | bit : c->dmaEnInfo[a->block] & ~bit;
  return 0;
}

unsigned long CVideoFlowWendo::CmdConfigOutStreamSelect(unsigned long ch, sFlowCmdStreamSelect const* a) {
  sChannelInfoWendo* c = ChannelWendo(ch);
  if (!a->on) {
    c->outSel[a->pass] &= static_cast<uint8_t>(~(1u << a->select));
    return 0;
  }
  c->outSel[a->pass] |= static_cast<uint8_t>(1u << a->select);
  auto sink = [&](sFlowBaseOutStrmConfig& s) { s.flags = static_cast<uint8_t>((s.flags & ~2u) | (a->toSink ? 2u : 0u)); };
  if (a->select == 0) {
    for (unsigned i = 0; i < c->streamCount; ++i) sink(c->outStrm[i]);
  } else if (a->select <= 3) {
    sink(c->outStrm[2 * a->select]);
  }
  return 0;
}

unsigned long CVideoFlowWendo::CmdConfigOutStrm(unsigned long ch, sFlowCmdStreamConfig const* a) {
  sChannelInfoWendo* c = ChannelWendo(ch);
  for (uint32_t i = 0; i < a->count; ++i) c->outStrm[2 * a->select + i] = a->configs[i];
  if (a->select == 0) {
    c->streamCount = static_cast<uint8_t>(a->count);
    c->dmaEnInfo[7] &= ~(0x3Fu << 5);
    for (uint32_t i = 0; i < a->count; ++i) {
      c->dmaEnInfo[7] |= 1u << (5 + 2 * a->configs[i].Scl());
      if (TwoPlane(a->configs[i].dmaFmt)) c->dmaEnInfo[7] |= 1u << (6 + 2 * a->configs[i].Scl());
    }
  }
  return 0;
}

unsigned long CVideoFlowWendo::CmdEnableOptionalPipeDst(unsigned long ch, uint32_t word) {
  sChannelInfoWendo* c = ChannelWendo(ch);
  c->dstEn = AdjustDstEn(c->streamCount, c->outStrm[0].Scl(), word);
  return 0;
}

unsigned long CVideoFlowWendo::CmdStatsBufferConfig(unsigned long ch, sFlowCmdStatsBuffer const* a) {
  sChannelInfoWendo* c = ChannelWendo(ch);
  sFlowBaseStatsBufferInfo& holder = c->stats[a->selector ? 1 : 0];
  auto* fresh = reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(a->info.buffer));
  auto* old = reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(holder.buffer));
  // The holder keeps one reference to the buffer it names: a new buffer is
  // taken before the old one goes; a record without one lets the old go
  // too, so it is not kept for ever.
  if (fresh) fw->Retain(fresh);
  if (old) fw->Release(old);
  holder = a->info;
  return 0;
}

unsigned long CVideoFlowWendo::CmdStartCTF(unsigned long ch, sFlowCmdStartCTF const* a) {
  sChannelInfoWendo* c = ChannelWendo(ch);
  for (CBuffer*& r : c->ctfRef)
    if (!r) r = fw->PoolGet(ch, kPoolCtfRef);
  // Without both references the filter would write where nothing is: the
  // start is refused and nothing is kept.
  if (!c->ctfRef[0] || !c->ctfRef[1]) {
    CLogger::Print("FLOW ERR: [%s] ch=%lu temporal filter refused: no reference buffer\n", name, ch);
    CtfRelease(c);
    return kFlowRefused;
  }
  c->ctf = *a;
  c->historyBroken = 1;
  uint32_t& noi = c->dmaEnInfo[5];
  if (a->enableA) noi |= 1u << 1 | 1u << 3;
  if (a->enableB) noi |= 1u << 2 | 1u << 4;
  return 0;
}

unsigned long CVideoFlowWendo::CmdStopCTF(unsigned long ch) {
  sChannelInfoWendo* c = ChannelWendo(ch);
  c->ctf.enableA = 0;
  c->dmaEnInfo[5] &= ~(0xFu << 1);
  return 0;
}

void CVideoFlowWendo::CtfRelease(sChannelInfoWendo* c) {
  for (CBuffer*& r : c->ctfRef)
    if (r) {
      fw->Release(r);
      r = nullptr;
    }
}

unsigned long CVideoFlowWendo::ExtraCmdProcessor(uint32_t code, void* args, unsigned long length) {
  uint64_t ch64;
  std::memcpy(&ch64, args, 8);
  sChannelInfoWendo* c = ch64 < channels ? ChannelWendo(static_cast<unsigned long>(ch64)) : nullptr;
  void* dest = nullptr;
  unsigned long need = 0;
  switch (code) {
    case kFlowCmdFDProc: dest = c ? c->fdConfig : nullptr, need = sizeof c->fdConfig; break;
    case kFlowCmdVisProcDst: dest = c ? c->visConfig : nullptr, need = sizeof c->visConfig; break;
    case kFlowCmdHueMapDst: dest = c ? c->hueConfig : nullptr, need = sizeof c->hueConfig; break;
    default: return CFlowBase::ExtraCmdProcessor(code, args, length);
  }
  if (!c || length < kHeader + need) {
    CLogger::Print("FLOW ERR: [%s] command %u refused: %s\n", name, code, c ? "short record" : "unknown channel");
    return kFlowRefused;
  }
  std::memcpy(dest, static_cast<uint8_t*>(args) + kHeader, need);
  return 0;
}

sFlowBasePplInfo* CVideoFlowWendo::GetPplInfo(sFrameExtraInfo const* extra, unsigned long ch) {
  sChannelInfoWendo* c = ChannelWendo(ch);
  unsigned const pass = extra->pass & 0xF, step = extra->pass >> 4;
  if (pass >= 4) {
    CLogger::Print("FLOW ERR: [%s] ch=%lu frame=%u: pass index %u past 3\n", name, ch, extra->frame, pass);
    return nullptr;
  }
  sIspPipelineInfoWendo* j = nullptr;
  for (unsigned i = 0; i < pplCount && !j; ++i)
    if (!pplPool[i].used) j = &pplPool[i];
  if (!j) return nullptr;
  *j = sIspPipelineInfoWendo{};
  j->used = true;
  j->pplMode = c->pplMode;
  j->channel = static_cast<uint32_t>(ch);
  j->inStrm = c->inStrm;
  std::memcpy(j->strm, c->outStrm, sizeof j->strm);
  std::memcpy(j->dmaEnInfo, c->dmaEnInfo, sizeof j->dmaEnInfo);
  j->dstEn = c->dstEn;
  // The statistics records as they are now, each holding its buffer for
  // the job.
  for (unsigned set = 0; set < 2; ++set) {
    j->statRec[set] = c->stats[set];
    if (CBuffer* b = reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(c->stats[set].buffer))) fw->Retain(b);
  }
  j->pass = static_cast<uint8_t>(pass);
  j->step = static_cast<uint8_t>(step);
  j->requestId = c->reqId[pass];
  j->selection = c->outSel[pass];
  j->mpMode = c->mpMode;
  j->msMode = c->msMode;
  j->final = pass + 1u == c->maxP[c->mpMode < 5 ? c->mpMode : 0] && step + 1u == c->maxS[c->msMode < 6 ? c->msMode : 0];
  j->source = c->inStrm.dualSource ? 23 : c->dataSrc;
  j->sources[0] = j->source;
  j->sequence = c->seqNum;
  c->seqNum += j->final;
  j->still = c->pplMode == 2 || extra->flowType == 2;
  // The frame's copy of the algorithm-data block, each buffer held for the
  // job.
  j->algData = c->algData;
  AlgDataRefs(j->algData, true);
  std::memcpy(j->fdConfig, c->fdConfig, sizeof j->fdConfig);
  std::memcpy(j->visConfig, c->visConfig, sizeof j->visConfig);
  std::memcpy(j->hueConfig, c->hueConfig, sizeof j->hueConfig);
  j->vioShift = c->vioShift;
  j->vioWidth = c->vioWidth;
  j->vioHeight = c->vioHeight;
  // The pair record carries the frame's extra information with its second
  // word replaced by the vision output's size word.
  if (extra->groupCount > 1 && syncOutputEnabled && j->final) {
    sFrameExtraInfo forSync = *extra;
    std::memcpy(reinterpret_cast<uint8_t*>(&forSync) + 4, c->visConfig + 4, 4);
    j->sync = GetSyncBuffer(&forSync, static_cast<uint32_t>(ch));
  }
  j->mbnr = c->mbnr;
  j->pyrConfig = c->pyramid;
  j->tdc[0] = c->tdc[0];
  j->tdc[1] = c->tdc[1];
  // The temporal filter as it is now (not for the steps of multi-step
  // modes 2 and 3 but the second): its record and both references, each
  // held for the job; the channel's references swap, so that the next job
  // reads what this one writes. The history-broken flag moves to the job.
  if (!((c->msMode == 2 || c->msMode == 3) && step != 1)) {
    j->ctf = c->ctf;
    for (unsigned k = 0; k < 2; ++k) {
      j->ctfRef[k] = c->ctfRef[k];
      if (j->ctfRef[k]) fw->Retain(j->ctfRef[k]);
    }
    CBuffer* const t = c->ctfRef[0];
    c->ctfRef[0] = c->ctfRef[1];
    c->ctfRef[1] = t;
    j->historyBroken = c->historyBroken;
    c->historyBroken = 0;
  }
  // The copied DMA-enable words as this job's selection and the tile
  // distortion correction need them.
  uint32_t* en = j->dmaEnInfo;
  if (!j->tdc[0] || j->pplMode == 4) {
    en[6] &= ~(3u << 6);
    en[7] &= ~3u;
    if (j->pplMode == 4) en[7] |= c->pyramid.en ? 3u << 9 : 3u << 2;
  } else {
    en[6] |= 3u << 6;
    en[7] |= 3u;
  }
  if (j->selection & 1)
    for (unsigned i = 0; i < c->streamCount && i < 3; ++i) {
      en[7] |= 1u << (5 + 2 * j->strm[i].Scl());
      if (TwoPlane(j->strm[i].dmaFmt)) en[7] |= 1u << (6 + 2 * j->strm[i].Scl());
    }
  if (j->selection & 2) en[3] |= 1u << 3;
  if (j->selection & 4) en[6] |= (j->strm[4].dmaFmt == 20 || j->strm[4].dmaFmt == 21) ? 3u << 6 : 1u << 6;
  if (j->selection & 16) en[1] |= 1u << 5;
  return j;
}

unsigned CVideoFlowWendo::TakeStreamBuffers(sChannelInfoWendo* c, sFlowBaseEntry const& f, sIspPipelineInfoWendo* j) {
  unsigned long const ch = c->channel;
  CBuffer* got[6] = {};
  auto giveBack = [&] {
    for (CBuffer*& b : got)
      if (b) {
        fw->Release(b);
        b = nullptr;
      }
  };
  bool const atLimit = static_cast<uint16_t>(c->finalInFlight) >= c->maxFinalInFlight;
  // What an empty pool means for the frame: 2 drop, 3 wait.
  auto imageMiss = [&]() -> unsigned {
    giveBack();
    if (atLimit || (!j->still && c->jobDoneCnt == 0)) return 2;
    CBuffer* image = f.count ? f.buffers[0] : nullptr;
    return !image || fw->OwnPoolHasFree(image) ? 3 : 2;
  };
  auto sideMiss = [&](bool rscl) -> unsigned {
    giveBack();
    if (!atLimit) return 3;
    if (rscl && dropLogLevel >= 20)
      CLogger::Print("WRN: ch=%lu can't get RSCLProc output buf, dropped frame=%u (%u) %u\n", ch, f.frame,
                     c->frameDropped, c->jobPendingCnt);
    return 2;
  };
  uint8_t const sel = j->selection;
  sFlowFrameMeta m{};
  if (!(f.count > 1 && f.buffers[1] && fw->MetaRead(f.buffers[1], &m))) m = sFlowFrameMeta{};
  // Under preview decimation (modes 4 and 3) the scaler's second stream and
  // the colour stream go out only on the frames the decimation lets out.
  auto decimated = [&](uint32_t mode) {
    return m.previewDecimationMode == mode && !ShouldOutputPreivewStrm(ch, f.frame, m.frameRate);
  };
  if ((sel & 1) && c->streamCount) {
    unsigned const pool = j->still ? kPoolBesStill : (j->strm[0].StrmId() == 0 ? kPoolBes0 : kPoolBes1);
    // The frame may ask for its reprocessing buffer (the input's fourth)
    // as the first scaler output; without one the pool's is taken.
    CBuffer* const reprocess = f.count > 3 ? f.buffers[3] : nullptr;
    if (reprocess && m.reuseReprocessBuffer) {
      fw->Retain(reprocess);
      got[0] = reprocess;
    }
    if (!got[0] && !(got[0] = fw->PoolGet(ch, pool))) return imageMiss();
    if (c->streamCount >= 2 && !decimated(4)) {
      unsigned const pool2 = j->strm[1].StrmId() == 0 ? kPoolBes0 : kPoolBes1;
      if (!(got[1] = fw->PoolGet(ch, pool2))) return imageMiss();
    }
  }
  if ((sel & 4) && !decimated(3))
    if (!(got[2] = fw->PoolGet(ch, j->still ? kPoolClrStill : kPoolClr))) return imageMiss();
  if (sel & 2)
    if (!(got[3] = fw->PoolGet(ch, kPoolBayer))) return sideMiss(false);
  if (sel & 16)
    if (!(got[4] = fw->PoolGet(ch, kPoolRscl0))) return sideMiss(true);
  if (sel & 8) {
    got[5] = fw->PoolGet(ch, kPoolRscl1A);
    if (!got[5]) got[5] = fw->PoolGet(ch, kPoolRscl1B);
    if (!got[5]) return sideMiss(true);
  }
  for (unsigned i = 0; i < 6; ++i) j->strmBuf[i] = got[i];
  return 0;
}

unsigned CVideoFlowWendo::PrepareIspEngJob(unsigned long ch) {
  sChannelInfoWendo* c = ChannelWendo(ch);
  if (!c || !IsReadyToPrepare(c)) return 0;
  while (!c->inFrameQ.Empty()) {
    if (c->jobPendingCnt > 2 || HeldJobs() > 3 || c->dmaMgrQ.Size() < 3) return 0;
    sFlowBaseEntry& f = c->inFrameQ.At(0);
    auto* j = static_cast<sIspPipelineInfoWendo*>(f.ppl);
    if ((f.flagWord & 4) && !fw->PoolHasFree(ch, 22)) {
      if (!AnyChannelHoldsJob() && dbgLevel1 >= 10) CLogger::Print("FLOW ERR: No MsMBNR buffer available\n");
      return 3;
    }
    // Multi-step mode 3: the third step makes the pyramids of its frame's
    // second-step job; without that job it is dropped.
    if (j->msMode == 3 && j->step == 2 && (!c->firstStep || c->firstStep->sequence != j->sequence)) {
      CLogger::Print("FLOW ERR: [%s] ch=%lu frame=%u: no second step for the pyramids, frame dropped\n", name, ch,
                     f.frame);
      DropOldest(c);
      return 2;
    }
    // Tile distortion correction without the colour stream selected needs
    // a ClrBe buffer for the scaler to read: the frame waits for one.
    if (!(j->selection & 4) && j->tdc[0] && !fw->PoolHasFree(ch, kPoolClrBe)) {
      if (!AnyChannelHoldsJob()) CLogger::Print("FLOW ERR: No ClrBe buffer available\n");
      return 3;
    }
    unsigned const r = TakeStreamBuffers(c, f, j);
    if (r == 3) return 3;
    if (r == 2) {
      DropOldest(c);
      return 2;
    }
    j->jobIds[0] = FlowJobId(flowId, static_cast<uint32_t>(ch), j->sequence, j->pass, j->step);
    c->inFrameQ.Pop(&j->input);
    j->hasInput = true;
    uint32_t mgr = 0;
    c->dmaMgrQ.Pop(&mgr);
    j->dmaMgr[0] = mgr;
    c->engine->DataDestinationConfig(j->source, 0, j->requestId);
    if (j->dstEn != 0 && j->pplMode != 3) PrepareDma(c, j);
    j->opCount += 1;
    c->pplInfoQ.Push(j);
    if (j->dstEn == 0 || j->pplMode == 3) {
      // Multi-pass mode 3: the frame's pair record takes its buffers from
      // the held job of the frame.
      sIspPipelineInfoWendo* const h = j->final && j->sync && syncOutputEnabled ? HeldPass(c, j) : nullptr;
      if (h) {
        SyncAttach(j->sync, h->strmBuf[0]);
        SyncAttach(j->sync, h->input.count > 1 ? h->input.buffers[1] : nullptr);
        SyncAttach(j->sync, h->input.count > 2 ? h->input.buffers[2] : nullptr);
        SyncAttach(j->sync, c->channel == 3 ? h->strmBuf[5] : h->vision[0]);
      }
      ++c->jobPendingCnt;
      SendIspEngJobDoneAck(j->jobIds[0]);
    } else if (c->jobPendingCnt > 2 || ((j->input.flagWord & 8) && (c->jobPendingCnt || !c->ispJobQ.Empty()))) {
      // Every operation waits in the queue, the last one marked.
      for (unsigned k = 0; k < j->opCount; ++k) {
        sFlowBaseJobRequest q{j->requestId, c->dmaMgr[j->dmaMgr[k]].slot, 0, j->jobIds[k], j->sources[k],
                              j->opCount == 1 ? j->sources[k] : 43u, static_cast<uint8_t>(k + 1 == j->opCount),
                              j->defer[k]};
        c->ispJobQ.Push(q);
      }
    } else if (j->opCount == 1) {
      c->engine->SourceGo(j->sources[0], j->requestId, c->dmaMgr[mgr].slot, j->jobIds[0], 0);
      ++c->jobPendingCnt;
    } else {
      SubmitOperations(c, j);
    }
  }
  return 0;
}

void CVideoFlowWendo::SubmitOperations(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  c->engine->RequestLock(true);
  for (unsigned k = 0; k < j->opCount; ++k) {
    uint32_t const slot = c->dmaMgr[j->dmaMgr[k]].slot;
    if (j->defer[k]) {
      c->ispJobQ.Push({j->requestId, slot, 0, j->jobIds[k], j->sources[k], 43u, static_cast<uint8_t>(k + 1 == j->opCount),
                       1});
      continue;
    }
    c->engine->SourceGo(j->sources[k], j->requestId, slot, j->jobIds[k], 1);
    ++c->jobPendingCnt;
  }
  c->engine->RequestLock(false);
}

void CVideoFlowWendo::StartQueuedGroup(sChannelInfoWendo* c, uint32_t owner) {
  c->engine->RequestLock(true);
  while (!c->ispJobQ.Empty()) {
    sFlowBaseJobRequest const& head = c->ispJobQ.At(0);
    bool const own = head.jobId >= owner && head.jobId - owner < 3;
    if (head.defer && !own) break;
    sFlowBaseJobRequest q;
    c->ispJobQ.Pop(&q);
    c->engine->SourceGo(q.source, q.requestId, q.slot, q.jobId, 1);
    ++c->jobPendingCnt;
  }
  c->engine->RequestLock(false);
}

void CVideoFlowWendo::StartQueued(sChannelInfoWendo* c) {
  if (c->ispJobQ.Empty()) return;
  sFlowBaseJobRequest q = c->ispJobQ.At(0);
  // A job of one operation starts alone; the operations of a larger job
  // start together up to its last, while none of them is deferred.
  if (q.companionSource != 43) {
    c->ispJobQ.Pop(&q);
    c->engine->SourceGo(q.source, q.requestId, q.slot, q.jobId, 0);
    ++c->jobPendingCnt;
    return;
  }
  if (q.defer) return;
  c->engine->RequestLock(true);
  while (c->ispJobQ.Pop(&q)) {
    c->engine->SourceGo(q.source, q.requestId, q.slot, q.jobId, 1);
    ++c->jobPendingCnt;
    if (q.last || c->ispJobQ.Empty() || c->ispJobQ.At(0).defer) break;
  }
  c->engine->RequestLock(false);
}

void CVideoFlowWendo::ProcessIspEngJobDone(uint32_t jobId) {
  sChannelInfoWendo* c = FlowJobChannel(jobId) < channels ? ChannelWendo(FlowJobChannel(jobId)) : nullptr;
  sIspPipelineInfoWendo* hit = nullptr;
  for (unsigned i = 0; c && i < c->pplInfoQ.Size() && !hit; ++i) {
    auto* j = static_cast<sIspPipelineInfoWendo*>(c->pplInfoQ.At(i));
    if (j->jobIds[0] <= jobId && jobId <= j->jobIds[0] + j->opCount - 1u && !j->allDone) hit = j;
  }
  if (!hit) {
    // An acknowledgement of no submitted job (late after a stop, or
    // foreign): logged and ignored.
    CLogger::Print("FLOW ERR: [%s] job done %#x matches no job, ignored\n", name, jobId);
    return;
  }
  ++hit->acks;
  hit->allDone = hit->acks >= hit->opCount;
  if (!hit->allDone) {
    if (c->jobPendingCnt) --c->jobPendingCnt;
    ++c->jobDoneCnt;
    // Only the deferred last operation of a tile-corrected job left: it
    // starts now (with what is queued behind it); a stopping channel takes
    // the job as done.
    if (hit->acks + 1 == hit->opCount && hit->tdc[0]) {
      if (c->state != FlowStopping)
        StartQueuedGroup(c, hit->jobIds[0]);
      else
        hit->allDone = true;
    }
  }
  while (!c->pplInfoQ.Empty() && static_cast<sIspPipelineInfoWendo*>(c->pplInfoQ.At(0))->allDone) {
    sFlowBasePplInfo* p = nullptr;
    c->pplInfoQ.Pop(&p);
    auto* j = static_cast<sIspPipelineInfoWendo*>(p);
    for (unsigned k = 0; k < j->opCount; ++k) c->engine->DataDestinationConfig(j->sources[k], 0, j->requestId);
    if (c->state == FlowRunning && !c->ispJobQ.Empty()) StartQueued(c);
    if (c->jobPendingCnt) --c->jobPendingCnt;
    ++c->jobDoneCnt;
    // Multi-step mode 3: the second step's job is held until the third
    // step completes; the frame that goes out then is the held job's (its
    // scaler buffers and the pyramids the third step made for it).
    // Multi-pass mode 3: a pass before the last, at its last step, is held
    // until the frame's last pass completes, whose frame output takes the
    // held job's first scaler stream, raw-scaler output and slot 7. A
    // first pass whose frame asks for the held buffer keeps only its Bayer
    // stream buffer (the channel's held buffer) instead.
    bool hold = false;
    if (j->final && j->msMode == 3 && !c->pplInfoQ2.Empty()) {
      sFlowBasePplInfo* h = nullptr;
      c->pplInfoQ2.Pop(&h);
      OutputFrame(c, static_cast<sIspPipelineInfoWendo*>(h));
      FreePplResource(static_cast<sIspPipelineInfoWendo*>(h), c);
    } else if (j->final) {
      OutputFrame(c, j);
    } else if (j->pass == 0 && j->mpMode != 0 && (FrameMeta(j).attachHeldBuffer & 1)) {
      if (c->heldBuffer) fw->Release(c->heldBuffer);
      c->heldBuffer = j->strmBuf[3];
      j->strmBuf[3] = nullptr;
    } else {
      uint32_t const lastStep = c->maxS[c->msMode < 6 ? c->msMode : 0];
      hold = !j->partnerDropped &&
             ((j->mpMode == 3 && j->step + 1u == lastStep) || (j->msMode == 3 && j->step == 1));
    }
    if (c->state != FlowStopping) OutputAlgData(c, j, false);
    if (hold && j->mpMode == 3) GiveUpRepeatedPass(c, j);
    bool const freeHeld = j->final && j->pass != 0 && j->mpMode == 3;
    uint32_t const sequence = j->sequence;
    if (!hold || !c->pplInfoQ2.Push(j)) FreePplResource(j, c);
    if (freeHeld) FreeHeldPasses(c, sequence);
    if (c->state == FlowStopping && c->jobPendingCnt == 0) {
      sFlowBaseJobRequest q;
      while (c->ispJobQ.Pop(&q)) {
      }
      while (c->pplInfoQ.Pop(&p)) FreePplResource(static_cast<sIspPipelineInfoWendo*>(p), c);
      while (c->pplInfoQ2.Pop(&p)) FreePplResource(static_cast<sIspPipelineInfoWendo*>(p), c);
      PostEvent(c, FLOW_EV_LAST_JOB_DONE);
    }
  }
  for (unsigned long ch = 0; ch < channels; ++ch)
    if (records[ch] && !records[ch]->inFrameQ.Empty()) Signal();
}

void CVideoFlowWendo::OutputFrame(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) {
  if (c->finalInFlight) --c->finalInFlight;
  sFlowBaseEntry const& in = j->input;
  auto inBuf = [&](unsigned i) { return i < in.count ? in.buffers[i] : nullptr; };
  // The region-of-interest overlays (not on stills) on the first
  // uncompressed one of the scaler's second stream, its first and the
  // colour block's stream, at that stream's size and place.
  if (j->pplMode != 2) {
    struct {
      CBuffer* b;
      sFlowBaseOutStrmConfig const& s;
    } const drawn[] = {{j->strmBuf[1], j->strm[1]}, {j->strmBuf[0], j->strm[0]}, {j->strmBuf[2], j->strm[4]}};
    for (auto const& d : drawn)
      if (d.b && !d.s.Cmp()) {
        fw->PreviewOverlay(c->channel, d.b, d.s.width, d.s.height, j->pplMode, d.s.x, d.s.y);
        break;
      }
  }
  CBuffer* slots[8] = {};
  sFlowFrameMeta const m = FrameMeta(j);
  // Multi-pass mode 3: slots 0, 6 and 7 come from the frame's held job.
  sIspPipelineInfoWendo const* const h = HeldPass(c, j);
  sIspPipelineInfoWendo const* const s0 = h ? h : j;
  slots[0] = s0->strm[0].ToSink() ? s0->strmBuf[0] : nullptr;
  slots[1] = inBuf(2);
  slots[2] = j->strm[1].ToSink() ? j->strmBuf[1] : nullptr;
  slots[3] = j->strm[4].ToSink() ? j->strmBuf[2] : nullptr;
  // The raw image: the input image, or the still buffer (the input's
  // seventh) when the frame says it is the raw one.
  slots[4] = (in.flagWord & 2) ? nullptr : m.stillBufferIsRaw == 1 ? inBuf(6) : inBuf(0);
  slots[5] = j->bayerSide;
  if (h)
    slots[6] = h->strmBuf[4] ? h->strmBuf[4] : m.rsclPrescaleMode == 1 ? h->strmBuf[5] : nullptr;
  else
    slots[6] = j->strmBuf[4] ? j->strmBuf[4] : j->strmBuf[5];
  // Slot 7: the held buffer, when the frame asks for it (it moves into the
  // job and goes with it), or the second FPC output when the algorithm
  // data puts the FPC output there.
  if (!h && (m.attachHeldBuffer & 1) && j->mpMode != 0 && c->heldBuffer) {
    if (j->held) fw->Release(j->held);
    j->held = c->heldBuffer;
    c->heldBuffer = nullptr;
  }
  slots[7] = s0->algData.secondFpcPool ? s0->rsclSide[0][0] : s0->held;
  sFrameOutExtra x{};
  x.frame = in.frame;
  x.width = j->strm[0].width;
  x.height = j->strm[0].height;
  if (!fw->Post(c->channel, kOutFrame, 8, slots, sizeof x, &x)) {
    // A frame the output could not take is a dropped frame.
    CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: frame output full, frame dropped\n", name, c->channel, in.frame);
    ++c->frameDropped;
    if (c->seqNum > c->dropGrace) ++c->dropsInWindow;
  }
  // The pyramid, visual odometry and blur measure, each as the frame's
  // metadata asks (a frame without readable metadata asks for none).
  struct {
    uint32_t frame;
    uint16_t width, height;
  } const pyrExtra{in.frame, j->pyrConfig.inWidth, j->pyrConfig.inHeight};
  if (j->pyramid[0] && m.pyramidOutEnable && fw->OutputBound(c->channel, kOutPyr)) {
    CBuffer* const p[4] = {inBuf(1), nullptr, j->pyramid[0], j->pyramid[1]};
    if (!fw->Post(c->channel, kOutPyr, 4, p, sizeof pyrExtra, &pyrExtra) && dropLogLevel >= 20)
      CLogger::Print("WRN: ZERaz can not keep up, drop pyramid output ch=%u,frame=%u\n", c->channel, in.frame);
  }
  // The odometry image: at factor 1 the scaler's (its second stream's with
  // more than one) or the colour block's stream, else the luma pyramid.
  CBuffer* vio = nullptr;
  if (c->vioFactor >> 10 == 1)
    vio = j->selection & 1 ? (c->streamCount == 1 ? j->strmBuf[0] : j->strmBuf[1])
                           : j->selection & 4 ? j->strmBuf[2] : nullptr;
  else
    vio = j->pyramid[0];
  if (vio && m.vioOutEnable && fw->OutputBound(c->channel, kOutVio)) {
    CBuffer* const p[2] = {vio, inBuf(2)};
    uint8_t x[12] = {};
    std::memcpy(x, &in.frame, 4);
    std::memcpy(x + 4, &j->vioWidth, 2);
    std::memcpy(x + 6, &j->vioHeight, 2);
    x[8] = j->vioShift;
    if (!fw->Post(c->channel, kOutVio, 2, p, sizeof x, x) && dropLogLevel >= 20)
      CLogger::Print("WRN: VIO can not keep up, drop pyramid output ch=%u,frame=%u\n", c->channel, in.frame);
  }
  if (m.blurMeasureOn && j->pyramid[0] && m.blurmOutEnable && fw->OutputBound(c->channel, kOutBlurm)) {
    CBuffer* const p[2] = {j->pyramid[0], inBuf(1)};
    fw->Post(c->channel, kOutBlurm, 2, p, sizeof pyrExtra, &pyrExtra);
  }
  // The raw scalers' prescale output, without synchronised output, when
  // forced or asked for (by the frame or the channel's property) and on.
  if (m.rsclPrescaleMode == 1 && !syncOutputEnabled &&
      (m.rsclPrescaleForce || ((m.rsclPrescaleRequest != -1 || c->flag2005) && m.rsclPrescaleEnable != 0))) {
    CBuffer* const p[5] = {j->strmBuf[5] ? j->strmBuf[5] : inBuf(0), inBuf(1), inBuf(2), inBuf(3),
                           j->strmBuf[0] ? j->strmBuf[0] : j->strmBuf[2]};
    fw->Post(c->channel, kOutRsclPrescale, 5, p, 0, nullptr);
  }
  lastOutputChannel = c->channel;
}

sFlowFrameMeta CVideoFlowWendo::FrameMeta(sIspPipelineInfoWendo const* j) {
  sFlowFrameMeta m{};
  CBuffer* meta = j->input.count > 1 ? j->input.buffers[1] : nullptr;
  if (!meta || !fw->MetaRead(meta, &m)) m = sFlowFrameMeta{};
  return m;
}

CVideoFlowWendo::sIspPipelineInfoWendo* CVideoFlowWendo::HeldPass(sChannelInfoWendo* c,
                                                                  sIspPipelineInfoWendo const* j) {
  if (j->mpMode != 3 || j->pass == 0 || c->pplInfoQ2.Empty()) return nullptr;
  auto* h = static_cast<sIspPipelineInfoWendo*>(c->pplInfoQ2.At(0));
  return h->mpMode == 3 && h->sequence == j->sequence && h->pass < j->pass ? h : nullptr;
}

void CVideoFlowWendo::FreeHeldPasses(sChannelInfoWendo* c, uint32_t sequence) {
  while (!c->pplInfoQ2.Empty()) {
    auto* h = static_cast<sIspPipelineInfoWendo*>(c->pplInfoQ2.At(0));
    if (h->mpMode != 3 || h->sequence > sequence) return;
    c->pplInfoQ2.Pop(nullptr);
    FreePplResource(h, c);
  }
}

void CVideoFlowWendo::GiveUpRepeatedPass(sChannelInfoWendo* c, sIspPipelineInfoWendo const* j) {
  for (unsigned i = 0; i < c->pplInfoQ2.Size();) {
    auto* h = static_cast<sIspPipelineInfoWendo*>(c->pplInfoQ2.At(i));
    if (h->mpMode != 3 || h->sequence != j->sequence || h->pass < j->pass) {
      ++i;
      continue;
    }
    CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: pass %u came again before the last pass, frame=%u given up\n",
                   name, c->channel, j->input.frame, j->pass, h->input.frame);
    c->pplInfoQ2.RemoveAt(i);
    FreePplResource(h, c);
  }
}

void CVideoFlowWendo::OutputAlgData(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, bool dropped) {
  if (!dropped && j->sync && syncOutputEnabled) {
    j->sync->state = sFlowBaseSyncBuffer::kReady;
    j->sync = nullptr;
    CheckSyncBufferQ();
  }
  if (!fw->OutputBound(c->channel, kOutAlgData)) return;
  CBuffer* b = fw->PoolGet(c->channel, kPoolAlgData);
  uint64_t size = 0;
  uint8_t* plane = b ? fw->Plane(b, 0, &size) : nullptr;
  if (!plane || size < kAlgDataBytes) {
    CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: no algorithm-data buffer, %s lost\n", name, c->channel,
                   j->input.frame, dropped ? "drop notice" : "algorithm data");
    if (b) fw->Release(b);
    return;
  }
  std::memset(plane, 0, kAlgDataBytes);
  // The record's buffers, each with a reference of its own that the
  // receiver lets go: the HITH statistics first, then the raw scalers'
  // FPC, statistics and AFE outputs (scaler 0, then 1), the statistics
  // sets in slots 7 and 8, the vision block's second buffer, side output
  // and detector output in slots 10, 11 and 13 (the face-detector map in
  // slot 9), the hue map in slot 14.
  CBuffer* slots[kAlgDataBytes / sizeof(CBuffer*)] = {};
  if (!dropped) {
    slots[0] = j->hith;
    for (unsigned s = 0; s < 2; ++s) {
      // The FPC output of the second pool goes to the frame output.
      slots[1 + 3 * s] = s == 0 && j->algData.secondFpcPool ? nullptr : j->rsclSide[s][0];
      slots[2 + 3 * s] = j->rsclSide[s][2];
      slots[3 + 3 * s] = j->rsclSide[s][1];
    }
    slots[7] = j->statBuf[0];
    slots[8] = j->statBuf[1];
    slots[9] = j->fdMap;
    slots[10] = j->vision[1];
    slots[11] = j->vision[3];
    slots[13] = j->vision[2];
    slots[14] = j->hueMap;
  }
  for (CBuffer* s : slots)
    if (s) fw->Retain(s);
  std::memcpy(plane, slots, sizeof slots);
  sAlgDataExtra x{c->channel, j->input.frame, j->requestId, dropped ? 1u : 0u, j->mpMode, j->msMode,
                  j->pass,    j->step,        0,            0,                0};
  if (!dropped) {
    x.hithA = j->algData.hithOffsetA;
    x.hithB = j->algData.hithOffsetB;
  }
  if (!fw->Post(c->channel, kOutAlgData, 1, &b, sizeof x, &x)) {
    CLogger::Print("FLOW ERR: [%s] ch=%u frame=%u: algorithm-data output full, record lost\n", name, c->channel,
                   j->input.frame);
    // Nobody receives the record: its buffers' references come back.
    for (CBuffer* s : slots)
      if (s) fw->Release(s);
    std::memset(plane, 0, kAlgDataBytes);
  }
  fw->Release(b);
}

void CVideoFlowWendo::ReleaseStats(sIspPipelineInfoWendo* j) {
  // The job's copy of the algorithm-data block goes with its statistics.
  AlgDataRefs(j->algData, false);
  j->algData = sFlowBaseAlgDataBlock{};
  for (unsigned set = 0; set < 2; ++set) {
    if (j->statBuf[set]) fw->Release(j->statBuf[set]);
    j->statBuf[set] = nullptr;
    if (CBuffer* b = reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(j->statRec[set].buffer))) fw->Release(b);
    j->statRec[set].buffer = 0;
  }
}

void CVideoFlowWendo::ReleaseSide(sIspPipelineInfoWendo* j) {
  for (auto& scaler : j->rsclSide)
    for (CBuffer*& b : scaler)
      if (b) {
        fw->Release(b);
        b = nullptr;
      }
  if (j->bayerSide) {
    fw->Release(j->bayerSide);
    j->bayerSide = nullptr;
  }
  if (j->fdMap) {
    fw->Release(j->fdMap);
    j->fdMap = nullptr;
  }
  for (CBuffer*& b : j->vision)
    if (b) {
      fw->Release(b);
      b = nullptr;
    }
  for (CBuffer** b :
       {&j->rsmOut, &j->mbnrOut, &j->ctfRef[0], &j->ctfRef[1], &j->pyramid[0], &j->pyramid[1], &j->held})
    if (*b) {
      fw->Release(*b);
      *b = nullptr;
    }
}

void CVideoFlowWendo::FreePplResource(sIspPipelineInfoWendo* j, sChannelInfoWendo* c) {
  if (c->firstStep == j) c->firstStep = nullptr;
  // A job freed before its output (a stop) takes its pair with it.
  if (j->sync) {
    j->sync->state = sFlowBaseSyncBuffer::kDropped;
    j->sync = nullptr;
    CheckSyncBufferQ();
  }
  for (CBuffer*& b : j->strmBuf)
    if (b) {
      fw->Release(b);
      b = nullptr;
    }
  if (j->hith) {
    fw->Release(j->hith);
    j->hith = nullptr;
  }
  ReleaseSide(j);
  ReleaseStats(j);
  if (j->hasInput) ReleaseEntry(&j->input);
  for (unsigned k = 0; k < j->opCount; ++k) {
    c->engine->DmaDisableSource(c->dmaMgr[j->dmaMgr[k]].slot, j->sources[k]);
    c->dmaMgrQ.Push(j->dmaMgr[k]);
  }
  j->used = false;
}

void CVideoFlowWendo::DropFrame(sFlowBaseEntry* e) {
  auto* j = static_cast<sIspPipelineInfoWendo*>(e->ppl);
  ReleaseEntry(e);
  if (!j) return;
  sChannelInfoWendo* c = ChannelWendo(j->channel);
  j->input.frame = e->frame;
  OutputAlgData(c, j, true);
  if (j->sync && syncOutputEnabled) {
    j->sync->state = sFlowBaseSyncBuffer::kDropped;
    j->sync = nullptr;
    CheckSyncBufferQ();
  }
  if (c->seqNum > c->dropGrace) ++c->dropsInWindow;
  c->historyBroken = 1;
  // Multi-step mode 3, a dropped third step: its second step's job is not
  // held for it (still running: marked; already held: given up).
  if (j->msMode == 3 && j->step == 2) {
    bool found = false;
    for (unsigned i = 0; i < c->pplInfoQ.Size() && !found; ++i) {
      auto* p = static_cast<sIspPipelineInfoWendo*>(c->pplInfoQ.At(i));
      if (p->sequence == j->sequence && p->step == 1) found = p->partnerDropped = true;
    }
    sFlowBasePplInfo* h = nullptr;
    if (!found && c->pplInfoQ2.Pop(&h)) FreePplResource(static_cast<sIspPipelineInfoWendo*>(h), c);
  }
  // Multi-pass mode 3, a dropped last pass: the earlier passes of its
  // frame are not held for it (still running: marked; held: given up).
  if (j->mpMode == 3 && j->final && j->pass != 0) {
    for (unsigned i = 0; i < c->pplInfoQ.Size(); ++i) {
      auto* p = static_cast<sIspPipelineInfoWendo*>(c->pplInfoQ.At(i));
      if (p->mpMode == 3 && p->sequence == j->sequence) p->partnerDropped = true;
    }
    FreeHeldPasses(c, j->sequence);
  }
  c->finalInFlight -= j->final && c->finalInFlight ? 1 : 0;
  c->frameDropped += j->final;
  j->hasInput = false;
  for (CBuffer*& b : j->strmBuf)
    if (b) {
      fw->Release(b);
      b = nullptr;
    }
  if (j->hith) {
    fw->Release(j->hith);
    j->hith = nullptr;
  }
  ReleaseSide(j);
  ReleaseStats(j);
  j->used = false;
}

unsigned long CVideoFlowWendo::CmdStopFlow(unsigned long ch) {
  sChannelInfoWendo* c = ChannelWendo(ch);
  for (uint16_t& r : c->reqId) r = 0xFFFF;
  if (c->heldBuffer) fw->Release(c->heldBuffer);
  c->heldBuffer = nullptr;
  for (sFlowBaseStatsBufferInfo& h : c->stats)
    if (h.buffer) {
      fw->Release(reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(h.buffer)));
      h.buffer = 0;
    }
  CtfRelease(c);
  AlgDataRefs(c->algData, false);
  c->algData = sFlowBaseAlgDataBlock{};
  if (c->state != FlowRunning) {
    // Frames that came before the start still wait for a job: they go.
    while (!c->inFrameQ.Empty()) DropOldest(c);
    startedMask &= ~(1u << ch);
    PostEvent(c, FLOW_EV_STOP_DONE);
    return 0;
  }
  sFlowBaseJobRequest q;
  if (c->jobPendingCnt) {
    PostEvent(c, FLOW_EV_STOP_PENDING);
    while (c->ispJobQ.Pop(&q)) c->engine->DataDestinationConfig(q.source, 0, q.requestId);
    for (unsigned round = 0; round < kStopRounds && c->jobPendingCnt; ++round) {
      uint32_t id;
      if (TakeAck(ch, &id)) ProcessIspEngJobDone(id);
      if (!c->jobPendingCnt) break;
      fw->Wait(kStopRoundMs);
    }
    if (c->jobPendingCnt) {
      if (dbgLevel2 >= 10) CLogger::Print("FLOW ERR: No response from ispEngine for ch=%lu!!!\n", ch);
      PostEvent(c, FLOW_EV_STOP_TIMEOUT);
    }
  }
  sFlowBasePplInfo* p = nullptr;
  while (c->pplInfoQ.Pop(&p)) {
    auto* j = static_cast<sIspPipelineInfoWendo*>(p);
    c->engine->DataDestinationConfig(c->dataSrc, 0, j->requestId);
    FreePplResource(j, c);
  }
  // The freed jobs are not pending any more: a late acknowledgement of one
  // matches nothing and is ignored.
  c->jobPendingCnt = 0;
  while (!c->inFrameQ.Empty()) DropOldest(c);
  while (c->ispJobQ.Pop(&q)) {
  }
  while (c->pplInfoQ2.Pop(&p)) FreePplResource(static_cast<sIspPipelineInfoWendo*>(p), c);
  startedMask &= ~(1u << ch);
  c->vioFactor = 0;
  c->vioShift = 0;
  c->pyramid = {};
  PostEvent(c, FLOW_EV_STOP_DONE);
  return 0;
}

unsigned long CVideoFlowWendo::CmdExitFlow(unsigned long ch) {
  sChannelInfoWendo* c = ChannelWendo(ch);
  if (c->state == FlowRunning || c->state == FlowStopping) {
    CLogger::Print("FLOW ERR: [%s] ch=%lu exit refused: channel still running\n", name, ch);
    return kFlowRefused;
  }
  if (c->engine) {
    if (c->interruptHandle >= 0) c->engine->InterruptUnregister(c->interruptHandle);
    c->interruptHandle = -1;
    c->engine->Mask(kDoneSource);
    for (auto& m : c->dmaMgr)
      if (m.taken) {
        c->engine->DmaDeleteAll(m.slot);
        c->engine->DmaSlotReturn(m.slot);
        m.taken = false;
      }
  }
  while (c->dmaMgrQ.Pop(nullptr)) {
  }
  c->engine = nullptr;
  std::memset(c->dmaEnInfo, 0, sizeof c->dmaEnInfo);
  c->jobPendingCnt = 0;
  PostEvent(c, FLOW_EV_EXIT);
  return 0;
}

void CVideoFlowWendo::DumpHWRegisters(unsigned long ch, uint32_t start, uint32_t count, uint32_t requestId,
                                      bool direct) {
  sChannelInfoWendo* c = ChannelWendo(ch);
  if (!c) return;
  CLogger::Print("RegDump: START\n");
  uint32_t request = c->currentRequestId;
  bool haveRequest = c->engine != nullptr;
  if (requestId == 0xFFFF) {
    haveRequest = haveRequest && !c->pplInfoQ.Empty();
    if (haveRequest) request = static_cast<sIspPipelineInfoWendo*>(c->pplInfoQ.At(0))->requestId;
  }
  uint32_t probe = 0;
  bool const fromHw = direct || !haveRequest || !c->engine->RegisterRead(request, false, 0, &probe);
  unsigned lines = 0;
  auto line = [&](uint32_t offset) {
    uint32_t v = 0;
    if (c->engine) c->engine->RegisterRead(request, fromHw, offset, &v);
    CLogger::Print(":: %#x, %#x\n", offset, v);
    if (++lines % 8 == 0) fw->Wait(2);
  };
  // The range stops at the last register, whatever count was asked.
  uint32_t const first = start / 4;
  uint32_t const room = first <= kLastRegister ? kLastRegister + 1 - first : 0;
  uint32_t const n = count == 0 || count > room ? room : count;
  if (fromHw) {
    CLogger::Print("Dump direct from HW\n");
    if (c->engine)
      for (uint32_t r = 0; r < 256; ++r) line(4 * r);
  }
  if (c->engine || !fromHw)
    for (uint32_t r = 0; r < n; ++r) line(4 * (first + r));
  CLogger::Print("RegDump: END\n");
}

unsigned long CVideoFlowWendo::DumpHWLutTables(unsigned long ch, uint32_t set, uint32_t start, uint32_t count) {
  CLogger::Print("FLOW ERR: [%s] ch=%lu: no look-up table dump (set %u, %u entries from %u), refused\n", name, ch, set,
                 count, start);
  return kFlowRefused;
}

int CVideoFlowWendo::Info() const {
  static char const* const kStates[] = {"FlowIdle", "FlowReady", "FlowConfigured", "FlowRunning", "FlowStopping"};
  uint32_t const clock = fw->IspClockSetting();
  CLogger::Print("%s\n", clock == 0 ? "Vmin" : clock == 1 ? "Vmid" : "Vnom");
  CLogger::Print("%s,SyncOutEnabled=%d,SyncQSize=%u, InSyncQSize=%u\n", name, syncOutputEnabled, syncQ.Size(),
                 syncFrames.Size());
  for (unsigned long ch = 0; ch < channels; ++ch) {
    sChannelInfoWendo const* c = records[ch];
    if (!c) continue;
    CLogger::Print("flow=%u,ch=%lu,inFrameQSize=%u,ispJobQSize=%u,pplInfoQSize=%u(2nd:%u), dmaMgrQSize=%u\n", flowId,
                   ch, c->inFrameQ.Size(), c->ispJobQ.Size(), c->pplInfoQ.Size(), c->pplInfoQ2.Size(),
                   c->dmaMgrQ.Size());
    CLogger::Print("seqNum=%u, jobDoneCnt=%u, jobPendingCnt=%u, frameDropped=%u, oppMissed=%u\n", c->seqNum,
                   c->jobDoneCnt, c->jobPendingCnt, c->frameDropped, c->oppMissed);
    CLogger::Print("pplMode=%u,stats0=%u,stats1=%u,BEIF=%u,outSel=(%#x,%#x),dstEn=%#x,mpMode=%u,maxP=%u,dataSrc=%u\n",
                   c->pplMode, c->dstEn >> 8 & 1, c->dstEn >> 9 & 1, c->dstEn >> 10 & 1, c->outSel[0], c->outSel[1],
                   c->dstEn, c->mpMode, c->maxP[c->mpMode < 5 ? c->mpMode : 0], c->dataSrc);
    CLogger::Print("dst:rscl0=%u,bayer=%u,noi=%u,clr=%u,bes=%u,aux=%u, VISPIPE0=%u,VISSDET=%u\n", c->dstEn & 1,
                   c->dstEn >> 2 & 1, c->dstEn >> 4 & 1, c->dstEn >> 5 & 1, c->dstEn >> 7 & 1, c->dstEn >> 6 & 1,
                   c->dstEn >> 11 & 1, c->dstEn >> 13 & 1);
    if (c->seqNum)
      CLogger::Print("inStrm:width=%u, height=%u, inX=%u, inY=%u, dmaFmt=%u, packType=%u\n", c->inStrm.width,
                     c->inStrm.height, c->inStrm.inX, c->inStrm.inY, c->inStrm.dmaFmt, c->inStrm.packType);
    for (unsigned i = 0; i < c->streamCount && i < 3; ++i) {
      sFlowBaseOutStrmConfig const& o = c->outStrm[i];
      CLogger::Print(
          "BesProc outStrm[%u]:strmId=%u, scl=%u, width=%u,height=%u,x=%u,y=%u,dmaFmt=%u,pType=%u,2Sink=%u,cmp=%u\n", i,
          o.StrmId(), o.Scl(), o.width, o.height, o.x, o.y, o.dmaFmt, o.pType, o.ToSink(), o.Cmp());
    }
    // The colour block's stream: selection 2, entries 4 and 5.
    sFlowBaseOutStrmConfig const& clr = c->outStrm[4];
    CLogger::Print("ClrProc outStrm[0]:interleaved=%u, width=%u,height=%u,x=%u,y=%u,dmaFmt=%u,pType=%u,2Sink=%u,cmp=%u\n",
                   clr.flags & 1u, clr.width, clr.height, clr.x, clr.y, clr.dmaFmt, clr.pType, clr.ToSink(), clr.Cmp());
    sFlowBasePyramidConfig const& pyr = c->pyramid;
    CLogger::Print("Pyramid:En=%u,bChromaEn=%u,Levels=%u,inWidth=%u,inHeight=%u,PyrA:W=%u,H=%u\n", pyr.en, pyr.chromaEn,
                   pyr.levels, pyr.inWidth, pyr.inHeight, (pyr.inWidth + 1u) / 2, (pyr.inHeight + 1u) / 2);
    uint32_t const* e = c->dmaEnInfo;
    CLogger::Print("dmaEnInfo:RSCL=%#x,STAT=%#x,BAYER=%#x,NOI=%#x,CLR=%#x,RSM=%#x,bes=%#x,VIS=%#x\n", e[1], e[2], e[3],
                   e[5], e[6], e[4], e[7], e[8]);
    CLogger::Print("FSMCh%lu: %s\n", ch, kStates[c->state >= 0 && c->state <= 4 ? c->state : 0]);
  }
  return 0;
}
