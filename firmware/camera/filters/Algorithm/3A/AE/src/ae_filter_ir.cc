// The infrared auto-exposure filter: its engine and face-capture flows on
// the colour filter's frame road, its commands, the face input on pin 3,
// the GMC notification on pin 2, the flow's timer and the data words to
// capture.
#include "camera/ae_filter_ir.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "camera/ae_log.h"
#include "camera/motion_service.h"
#include "yomble/dbg_level.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/rtxc_port.h"

#define AEIR_ERR(...) YOMBLE_ERR(DbgLevelGet(), __VA_ARGS__)

namespace {

template <typename T>
T Field(void const* payload, unsigned long offset) {
  return sAMFPayload::Field<T>(payload, offset);
}

}  // namespace

CAEVelmorIR::CAEVelmorIR(char const* name, CObject* parent, int priority, unsigned long ch, uint32_t uc)
    : CAEVelmor(name, parent, priority, uc), irChannel(ch) {
  sCAERec* r = IRRec();
  if (!r) {
    AEIR_ERR("%s: channel %lu has no state in use case %u\n", Name(), ch, uc);
    return;
  }
  char n[64];
  engine = new CAEAFEIR(NameAppend(n, "AEIR"), this);
  r->engine = engine;
  engine->SetOneFrameAEEnable(false);
  flow = new CAEIRFlow(Name(), engine, this);
  if (CTimerPool::instance) flowTimer = CTimerPool::instance->Acquire();
  bool const spawned = flowTimer && SpawnWithSignal(kStackSize, &timerSignal, false) == 0;
  if (!spawned) AEIR_ERR("%s: timer or task not made\n", Name());
  ready = spawned && flow->Ready();
}

CAEVelmorIR::~CAEVelmorIR() {
  if (flowTimer) {
    KS_stop_timer(flowTimer);
    CTimerPool::instance->Return(flowTimer);
  }
  // The flow drives the engine: it goes first; the engine goes with the
  // channel's record.
  delete flow;
}

int CAEVelmorIR::Info() const {
  int n = CAEVelmor::Info();
  if (flow) {
    n += CLogger::Print("  HEDRIX flow %s, mode %s\n", flow->StateLabel(), CAEIRFlow::ModeName(flow->HedrixMode()));
    n += flow->Log();
  }
  return n;
}

// --- the flow's host ---------------------------------------------------------------

void CAEVelmorIR::DataWords(uint32_t const* words, unsigned count) {
  yombleMsg msg{};
  // Length byte 0; the sequence is the output pin's, as for the buffers.
  msg.header = yombleMsg::Header(eYombleMsgData, 0, 0);
  count = std::min<unsigned>(count, yombleMsg::kPayload / 4);
  std::memcpy(msg.data, words, 4u * count);
  if (OutputPipe(irChannel) && OutputPost(irChannel, &msg, 0) != 0)
    AEIR_ERR("%s: data word %#x not sent\n", Name(), count ? words[0] : 0u);
}

int CAEVelmorIR::GlimraCommand(uint32_t command) { return glimra ? glimra(glimraContext, command) : -1; }

void CAEVelmorIR::BracketingStart(sAEBracketingParams const& request) {
  sCAERec* r = IRRec();
  if (!r || !r->fsm) return;
  r->bracketing = request;
  r->bktMode = request.mode;
  CFSM::PostCallback(r->fsm, kEvBracketingStart, nullptr);
}

bool CAEVelmorIR::InBracketing() const { return State(irChannel) == kBracketing; }

void CAEVelmorIR::RepeatSequenceStart(sAEProjectorRepeatSequenceParams const& p) {
  sCAERec* r = IRRec();
  if (!r || !r->fsm) return;
  repeatParams = p;
  CFSM::PostCallback(r->fsm, kEvRepeatSequenceStart, nullptr);
}

uint32_t CAEVelmorIR::OperationMode() const { return IRRec() ? IRRec()->operationMode : 0; }

void CAEVelmorIR::TimerStart(uint32_t ms) {
  if (!flowTimer) return;
  KS_stop_timer(flowTimer);
  KS_start_timer(flowTimer, std::max<uint32_t>(1, rtxc_timer_convert_ms_to_ticks(ms)), 0, static_cast<SEMA>(timerSignal));
}

void CAEVelmorIR::TimerStop() {
  if (flowTimer) KS_stop_timer(flowTimer);
}

// The ISP time code (6 MHz) from the kernel's clock.
uint64_t CAEVelmorIR::TimeCode() {
  uint64_t const rate = rtxc_timer_ticks_per_second();
  return rate ? KS_inqtime() * 6000000ull / rate : 0;
}

unsigned long CAEVelmorIR::SignalProcessor(long signal) {
  if (signal == timerSignal && timerSignal && flow) flow->TimerExpired();
  return 0;
}

// --- commands -----------------------------------------------------------------------

struct AEIRFilterCommands {
  static CAEVelmorIR* Of(CAMFBase* b) { return static_cast<CAEVelmorIR*>(b); }

  // Bracketing (40): the host's record is copied, each part bounded by its
  // size; a table the request does not give is refused.
  static unsigned int Bracketing(CAEVelmorIR* f, void* p) {
    uint32_t const count = Field<uint32_t>(p, 15);
    auto const* table = Field<uint8_t const*>(p, 19);
    auto const* optional = Field<uint8_t const*>(p, 35);
    if (!table || count > sAEBracketLists::kEntries) return kAMFRefused;
    sAEBracketingParams req{};
    req.mode = Field<uint32_t>(p, 0);
    uint16_t const word = Field<uint16_t>(p, 4);
    req.requestFlag = static_cast<uint8_t>(word & 0xFF), req.explicitList = static_cast<uint8_t>(word >> 8);
    req.word8 = Field<uint32_t>(p, 7), req.word12 = Field<uint32_t>(p, 11);
    req.frameCount = static_cast<uint8_t>(count);
    std::memcpy(req.frameTable, table, sizeof req.frameTable);
    if (optional) std::memcpy(req.optional, optional, req.mode == 14 ? sizeof req.optional : 96);
    return f->flow->BracketingParamsSet(&req);
  }
  static unsigned int Start(CAEVelmorIR* f, void* p) {
    return f->flow->HEDRIXStart(Field<uint8_t>(p, 0), Field<uint32_t>(p, 1), Field<uint32_t>(p, 5),
                                Field<uint32_t>(p, 9));
  }
  static unsigned int Stop(CAEVelmorIR* f, void*) { return f->flow->HEDRIXStop(); }
  static unsigned int Repeat(CAEVelmorIR* f, void* p) {
    auto const* s = Field<sAEProjectorRepeatSequenceParams const*>(p, 0);
    return s ? f->flow->ProjectorSequenceSet(s) : kAMFRefused;
  }

  struct sEntry {
    uint32_t id;
    unsigned long fields;
    bool pointer;
    unsigned int (*handler)(CAEVelmorIR*, void*);
  };
  static constexpr sEntry kTable[] = {
      {kAECmdBracketingParamsSet, 43, true, Bracketing},
      {kAECmdHEDRIXStart, 13, false, Start},
      {kAECmdHEDRIXStop, 0, false, Stop},
      {kAECmdProjectorRepeatParamsSet, 8, true, Repeat},
  };
  static sEntry const* Find(unsigned long id) {
    for (sEntry const& e : kTable)
      if (e.id == id) return &e;
    return nullptr;
  }
  static unsigned int Run(CAMFBase* base, unsigned long id, unsigned long length, void* payload) {
    CAEVelmorIR* f = Of(base);
    sEntry const* e = Find(id);
    uint64_t ch;
    std::memcpy(&ch, payload, sizeof ch);
    if (!e || ch != f->irChannel || !f->flow || !f->IRRec()) return kAMFRefused;
    if (length < sAMFPayload::kFields + e->fields) {
      YOMBLE_ERR(f->DbgLevelGet(), "%s: command (%zu) fields too short (%zu bytes)\n", f->Name(),
                 static_cast<size_t>(id), static_cast<size_t>(length - sAMFPayload::kFields));
      return kAMFRefused;
    }
    return e->handler(f, payload);
  }
};

CAMFBase::sCommand CAEVelmorIR::CommandFind(unsigned long id) {
  if (AEIRFilterCommands::sEntry const* e = AEIRFilterCommands::Find(id)) return {&AEIRFilterCommands::Run, e->pointer};
  return CAEVelmor::CommandFind(id);
}

// --- channel start and stop ------------------------------------------------------------

void CAEVelmorIR::CaptureStartInit(unsigned long ch, unsigned int value) {
  sCAERec* r = IRRec();
  if ((ch & kChannelMask) != irChannel || !r || !flow) return;
  uint8_t presence = 0xFF;
  if (CMotionService* m = CMotionService::instance) {
    sHeskerState s{};
    if (m->GetLatestHeskerState(&s, 1) == 0) presence = s.flags;
  }
  flow->CaptureStartInit(value, r->virtualFrameSize[1], r->virtualFrameSize[0], presence);
}

void CAEVelmorIR::CounterReset(sCAERec* r) { r->updateCounter = flow && flow->HedrixMode() == 3 ? 1 : 0; }

void CAEVelmorIR::Stopped() {
  if (flow) {
    sCAERec const* r = IRRec();
    flow->Stopped(r ? r->framesReceived : 0);
  }
  CAEVelmor::Stopped();
}

// --- the frame road ---------------------------------------------------------------------

bool CAEVelmorIR::RequestOutputBuffer(unsigned long ch) { return TakeOutputBuffer(ch, sAEFilterOutputIR::kSize); }

sAEMetaDataIRExt* CAEVelmorIR::IRExtension(unsigned long ch) {
  sCAERec* r = ch < channelsN ? recs[ch] : nullptr;
  // The infrared fields go only into an output that holds them.
  if (!r || !r->output || !r->payload || r->output->Payload(0) < sAEFilterOutputIR::kSize) return nullptr;
  return &reinterpret_cast<sAEFilterOutputIR*>(r->payload)->ir;
}

void CAEVelmorIR::EngineMetaData(unsigned long ch, sAEFrameRecord const* meta, sCIspMetaDataSharedAE* host) {
  sCAERec* r = recs[ch];
  if (r->engine != engine) return CAEVelmor::EngineMetaData(ch, meta, host);
  engine->GetMetaDataIR(&meta->engine, &r->payload->meta, IRExtension(ch), host);
}

uint32_t CAEVelmorIR::FrameRate(sAEFrameRecord const* meta) const {
  return engine ? engine->VsizeToFrameRate(meta->engine.frameLines) : 0;
}

// The gate of an infrared frame: the last update applied (or a restart, or
// a held exposure), a frame that is not a still, not skipped, counted, not
// held by a bracketed capture and lit or unlit by the projector.
bool CAEVelmorIR::RunProcess(unsigned long ch, sAEFrameRecord const* meta, bool overrideLock, bool skip,
                             uint8_t captureType) {
  sCAERec const* r = recs[ch];
  bool const open = r->restartFrame ||
                    ((meta->aeRequest & meta->aeStatus) == 0 && meta->engine.appliedCounter == r->updateCounter) ||
                    (r->suspended && !overrideLock);
  if (!open) return false;
  bool const ok = captureType != 2 && !skip;
  uint32_t const pattern = meta->engine.projectorPattern;
  if (r->operationMode == 5) return ok && pattern == CAEAFEIR::kPatternLit;
  return ok && meta->engine.aeCounterInUse && !meta->bracketingHold &&
         (pattern == CAEAFEIR::kPatternOff || pattern == CAEAFEIR::kPatternLit);
}

void CAEVelmorIR::PostExposureControlProcess(unsigned long ch, sAEFrameRecord const* meta, bool notProcessed) {
  if (!flow || ch != irChannel) return;
  sAEIRFrame f{};
  f.frameNumber = meta->engine.frameNumber;
  f.pattern = meta->engine.projectorPattern;
  f.exposureUs = meta->exposureUs;
  f.frameRate = FrameRate(meta);
  f.bracketLast = meta->bracketingCaptureLast;
  f.bracketMode = meta->bracketingMode;
  f.faceFlag = recs[ch]->faceFlag;
  flow->PostExposureControlProcess(f, notProcessed);
}

void CAEVelmorIR::PreExposureControlProcess(unsigned long ch, sAEFilterOutput* out) {
  sAEMetaDataIRExt const* ir = IRExtension(ch);
  if (flow && ir) flow->PreExposureControlProcess(out->meta.base.flags, ir->Word(sAEMetaDataIRExt::kProjectorWord));
}

void CAEVelmorIR::ProcessRepeatSequence(unsigned long ch, sAEFrameRecord const* meta, sCIspMetaDataSharedAE* host) {
  sCAERec* r = recs[ch];
  sAEFilterOutput* out = r->payload;
  if (!out || r->engine != engine) return;
  PostExposureControlProcess(ch, meta, true);
  sAEMetaDataIRExt* const ir = IRExtension(ch);
  bool const applied = meta->engine.appliedCounter == r->updateCounter;
  bool const enabled = repeatParams.frameCount != 0;
  bool done = false;
  engine->SetUpdateCounter(r->updateCounter);
  if (applied && (enabled || r->operationMode == 5)) {
    if (engine->SetProjectorRepeatSequence(&repeatParams, &out->meta, ir, host, &meta->engine) != 0)
      AEIR_ERR("%s: repeat sequence of %u frames refused\n", Name(), repeatParams.frameCount);
    r->operationMode = enabled ? 5 : 2;
    engine->SetAEMode(enabled ? 5 : 2);
    if (enabled) r->updateCounter = static_cast<uint16_t>(r->updateCounter + repeatParams.frameAdvance);
    done = true;
  } else {
    engine->GetMetaDataIR(&meta->engine, &out->meta, ir, host);
    out->meta.base.flags = 0;
    done = !enabled && r->operationMode != 5;
  }
  if (done && r->fsm) CFSM::PostCallback(r->fsm, kEvRepeatSequenceDone, nullptr);
  out->meta.base.flickerFreq = 0x3C0000;
  out->meta.bracketOutput = 0, out->meta.cleared16 = 0, out->meta.secondPassThrough = 0;
  out->meta.contextConfig = 0xFFFFFFFF;
  out->preflashDone = 0;
  out->counter = r->updateCounter;
  engine->SetUpdateCounter(r->updateCounter);
  PostOutput(ch);
}

void CAEVelmorIR::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers,
                                  unsigned long extraLength, void* extra) {
  unsigned long const ch = InputChannelGet(input);
  unsigned long const pin = input - InputIndexGet(ch, 0, 0);
  if (pin == kPinFaces || pin == kPinGMCDone) {
    if (ch == irChannel && flow) {
      if (pin == kPinFaces) {
        ProcessFDInput(ch, count ? buffers[0] : nullptr);
      } else {
        flow->GMCDoneNotification();
      }
    }
    CIOObject::BufferProcessor(input, count, buffers, 0, nullptr);
    return;
  }
  CAEVelmor::BufferProcessor(input, count, buffers, extraLength, extra);
}

// The face block: its offset at byte 160 of the shared metadata, a face
// count at 4, entries of 44 bytes from 8; every part used only when aligned
// and inside the buffer's payload, at most 16 entries looked at.
void CAEVelmorIR::ProcessFDInput(unsigned long, CBuffer* b) {
  if (!b || !b->Data(0)) return;
  auto const* bytes = static_cast<uint8_t const*>(b->Data(0));
  uint32_t const payload = b->Payload(0);
  if (payload < kFaceBlockOffsetAt + 4) return;
  uint32_t at;
  std::memcpy(&at, bytes + kFaceBlockOffsetAt, 4);
  if (at == 0) return;
  if (at % 4 || at > payload || payload - at < kFaceEntriesAt) {
    AEIR_ERR("%s: face block at %u of %u bytes refused\n", Name(), at, payload);
    return;
  }
  uint16_t faces;
  std::memcpy(&faces, bytes + at + kFaceCountAt, 2);
  if (faces == 0) return;
  if (faces > kFaceEntriesMax) AEIR_ERR("%s: %u faces, the first %u looked at\n", Name(), faces, kFaceEntriesMax);
  uint32_t const n = std::min<uint32_t>(faces, kFaceEntriesMax);
  if (uint64_t{at} + kFaceEntriesAt + uint64_t{n} * kFaceEntrySize > payload) {
    AEIR_ERR("%s: face block at %u with %u faces past %u bytes refused\n", Name(), at, n, payload);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t const* e = bytes + at + kFaceEntriesAt + i * kFaceEntrySize;
    if (!(e[0] & 1)) continue;
    float v[5];
    std::memcpy(v, e + 16, sizeof v);
    sCIspFDRect face{};
    face.x = ToSigned(v[1]), face.y = ToSigned(v[2]);
    face.width = static_cast<int32_t>(std::min<uint32_t>(ToUnsigned(v[3]), INT32_MAX));
    face.height = static_cast<int32_t>(std::min<uint32_t>(ToUnsigned(v[4]), INT32_MAX));
    // The host AE block of the same metadata, when its offset says one.
    sCIspMetaDataSharedAE* host = nullptr;
    uint32_t aeAt = 0;
    if (payload >= 32) std::memcpy(&aeAt, bytes + 28, 4);
    if (aeAt && aeAt % 4 == 0 && aeAt <= payload && payload - aeAt >= sCIspMetaDataSharedAE::kSize)
      host = reinterpret_cast<sCIspMetaDataSharedAE*>(static_cast<uint8_t*>(b->Data(0)) + aeAt);
    flow->FaceInput(face, ToUnsigned(v[0]), host);
    return;
  }
}
