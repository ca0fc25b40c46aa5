// A port for the flow controller's logic in tests: records what it sends to
// the host, runs the three stage machines with the framework's rules (an
// event posted while a transition of the same machine runs is handled after
// it), and plays scripted codec controllers whose hardware stages finish
// when the test (or RunToIdle) raises their done interrupts.
#pragma once

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "videoencoder/flow_core.h"
#include "videoencoder/host_protocol.h"

namespace flowtest {

using namespace davev;

struct Note {
  uint32_t code, client, tag, error, frame, queue;
  uint32_t length;
  uint32_t slotIndex;
};

class Harness;

// A codec controller whose stages report their statistics as soon as the
// hardware says done. Each frame is done in `parts` pipe and transcode runs.
class ScriptedController final : public DAVEVControllerOps {
 public:
  ScriptedController(Harness& h, uint32_t /*codec*/) : h_(h) {}
  int Reset(int) override;
  int Init(uint32_t codec, sDAvevInitCmdInternalParams, int, uint32_t* status) override;
  int StartLRME(sCmdInformation* f, int) override;
  int StartPipe(sCmdInformation* f, int) override;
  int StartTranscode(sCmdInformation* f, int) override;
  int LRMEDone(sCmdInformation* f, int) override;
  int PipeDone(sCmdInformation* f, int) override;
  int TranscodeDone(sDAvevTranscodeDoneInternal* d, int) override;
  int TranscodeError(int) override;
  void SetStitchingPtrAndSemas(void*, void*) override {}
  int RateControlAccumulateBits(int) override;
  bool GetFrameDropStatus() override { return false; }
  bool GetDataRateLimitModeFlag() override { return dataRateLimit; }
  int GetFrameType(void* frameInfo, void*, uint32_t*, uint16_t* a, uint16_t* b, uint32_t* lastP) override;
  void ConfigValuesSet(uint32_t a, uint32_t b) override { settings = a | b << 8; }

  unsigned slot = 0;
  uint32_t parts = 1;
  bool dataRateLimit = false;
  uint32_t initStatus = kOk;
  uint32_t settings = 0;
  uint32_t stageStatus[3] = {kOk, kOk, kOk};  // what each stage reports, by note code
  int pipeStartResult = 0;                     // what a pipe start returns (1: refused)
  bool lrmeNeverDone = false;                  // LRME statistics say "not done" always
  uint32_t lastPositions = 0;

 private:
  void Report(uint32_t code, const sCmdInformation* f, uint32_t& doneParts);
  Harness& h_;
  const sCmdInformation* pipeFrame_ = nullptr;
  const sCmdInformation* transcodeFrame_ = nullptr;
  const sCmdInformation* lrmeFrame_ = nullptr;
  uint32_t pipeParts_ = 0, transcodeParts_ = 0, lrmeParts_ = 0;
};

struct FakeIsr : DAVEVPipeISRManagerOps {
  std::vector<uint32_t> positions, sizes;
  void GetSlicePos(uint32_t& count, uint32_t* out) override {
    if (!out) {
      count = static_cast<uint32_t>(positions.size());
      return;
    }
    for (uint32_t i = 0; i < count && i < positions.size(); ++i) out[i] = positions[i];
  }
  void GetSizeQueue(uint32_t& count, uint32_t* out) override {
    if (!out) {
      count = static_cast<uint32_t>(sizes.size());
      return;
    }
    for (uint32_t i = 0; i < count && i < sizes.size(); ++i) out[i] = sizes[i];
  }
  void ResetSlicePos() override { positions.clear(); }
  void ResetSizeQueue() override { sizes.clear(); }
};

struct FakeMcpu : DAVEVPipeMcpuControllerOps {
  std::string* log;
  int Init(int isH264) override {
    *log += "mcpu init " + std::to_string(isH264) + "\n";
    return 0;
  }
  void ResetStatePerActiveClients(uint32_t a, uint32_t b) override {
    *log += "mcpu clients " + std::to_string(a) + " " + std::to_string(b) + "\n";
  }
  int Start(int isH264, int variant, int reload) override {
    *log += "mcpu start " + std::to_string(isH264) + " " + std::to_string(variant) + " " + std::to_string(reload) + "\n";
    return 0;
  }
  void WriteMCPUCtrl(bool isH264, uint32_t value) override {
    *log += "mcpu control " + std::to_string(int(isH264)) + " " + std::to_string(value) + "\n";
  }
};

class Harness : public FlowPort {
 public:
  explicit Harness(bool overlapDefault = true) {
    (void)overlapDefault;
    ring.assign(kNotificationSlots * kNotificationSlotSize, 0xAB);
    core = std::make_unique<FlowCore>(*this, 10, false, ring.data(), &stitchContext, &stitchFlags);
  }

  // FlowPort.
  void Ack(void* record, uint32_t size) override {
    char line[96];
    std::snprintf(line, sizeof line, "ack %u tag %u size %u\n", Get16(record, kOffId), Get32(record, kOffTag), size);
    log += line;
    acks.push_back(record);
    if (onAck) onAck(static_cast<uint8_t*>(record));
  }
  int PostNotification(void* slot, uint32_t length) override {
    const uint8_t* s = static_cast<const uint8_t*>(slot);
    Note n{Get16(s, kNoteCode), Get32(s, kNoteClient), Get32(s, kNoteTag), 0, 0, 0, length,
           static_cast<uint32_t>((s - ring.data()) / kNotificationSlotSize)};
    if (n.code == kDoneComplete) {
      n.frame = Get32(s, kNoteCompleteFrame);
      n.queue = Get32(s, kNoteCompleteQueue);
      n.error = Get32(s, kNoteCompleteError);
    } else if (n.code == kDoneSlice) {
      n.error = Get32(s, kNoteSliceStatus);
      n.frame = Get32(s, kNoteSliceNumber);
    } else {
      n.error = Get32(s, kNoteError);
    }
    notes.push_back(n);
    char line[96];
    std::snprintf(line, sizeof line, "note %#x client %u tag %u error %#x\n", n.code, n.client, n.tag, n.error);
    log += line;
    return 0;
  }
  void SetDoorbellCadence(bool t2h, uint32_t cadence) override { cadences[t2h] = cadence; }
  void Shutdown() override { log += "shutdown\n"; }
  uint32_t CurrentTaskId() override { return 7; }
  uint64_t PhysicalBase() override { return 0; }
  int MarkCodedHeader(uint32_t address, uint32_t frame) override {
    char line[64];
    std::snprintf(line, sizeof line, "mark %#x frame %u\n", address, frame);
    log += line;
    return markFails ? 0x80000001 : 0;
  }
  bool PendNotification(unsigned slot, uint32_t* code, sDAvevGetStatsDoneInternal* payload) override {
    if (pipes[slot].empty()) return false;
    *code = pipes[slot].front().first;
    *payload = pipes[slot].front().second;
    pipes[slot].pop_front();
    return true;
  }
  DAVEVControllerOps* ControllerCreate(const char*, int priority, uint32_t codec) override {
    if (codec > 1) return nullptr;
    controllerPriority = priority;
    if (makeController) {
      log += "controller create\n";
      return makeController(codec);
    }
    controllers.push_back(std::make_unique<ScriptedController>(*this, codec));
    ScriptedController* c = controllers.back().get();
    c->parts = defaultParts;
    log += "controller create\n";
    return c;
  }
  void ControllerDelete(DAVEVControllerOps* c) override {
    log += "controller delete\n";
    if (dropController) dropController(c);
    for (auto& p : controllers)
      if (p.get() == c) p.reset();
  }
  void NotificationPipeInstall(DAVEVControllerOps* c, unsigned slot) override {
    if (installPipe)
      installPipe(c, slot);
    else
      static_cast<ScriptedController*>(c)->slot = slot;
  }
  DAVEVPipeISRManagerOps* PipeISRManagerCreate(const char*, int) override {
    ++isrCreated;
    return isrOps ? isrOps : &isr;
  }
  DAVEVPipeMcpuControllerOps* McpuControllerCreate(const char*, int) override {
    ++mcpuCreated;
    mcpu.log = &log;
    return mcpuOps ? mcpuOps : &mcpu;
  }
  void StagePost(FlowStage stage, uint32_t event) override {
    Machine& m = machines[stage];
    m.queue.push_back(event);
    if (m.running) return;
    m.running = true;
    while (!m.queue.empty()) {
      uint32_t ev = m.queue.front();
      m.queue.pop_front();
      if (ev == m.state) {
        int r = core->StageAction(stage, ev);
        m.state = (m.state + 1) % 3;
        core->CmdQuickCallback(r);
      } else {
        core->CmdQuickCallback(1);
      }
    }
    m.running = false;
  }
  uint32_t StageState(FlowStage stage) override { return machines[stage].state; }

  // Records.
  uint8_t* Record(uint32_t id, uint32_t client, uint32_t tag, uint32_t size = 0, uint32_t codec = kCodecH264) {
    if (size == 0) size = MinimumRecordSize(id) ? MinimumRecordSize(id) : kHeaderSize;
    records.emplace_back(std::make_unique<std::vector<uint8_t>>(size < kHeaderSize ? kHeaderSize : size, 0));
    uint8_t* r = records.back()->data();
    Put16(r, kOffId, static_cast<uint16_t>(id));
    Put16(r, kOffStatus, 0x5555);
    Put32(r, kOffClient, client);
    Put32(r, kOffCodec, codec);
    Put32(r, kOffTag, tag);
    return r;
  }
  int Send(uint8_t* record, uint32_t size = 0) {
    if (size == 0) size = static_cast<uint32_t>(SizeOf(record));
    uint32_t reply = ackSize;
    int r = core->CmdProcessor(record, size, &reply);
    lastReply = reply;
    return r;
  }
  size_t SizeOf(const uint8_t* r) const {
    for (auto& v : records)
      if (v->data() == r) return v->size();
    return 0;
  }
  int Config(uint32_t client, uint32_t codec = kCodecH264, uint8_t overlap = 1, uint8_t lrmeSync = 1,
             uint8_t mcpuOff = 0, uint8_t mcpuEnable = 1) {
    uint8_t* r = Record(kCmdConfig, client, 100 + client, 0, codec);
    Put8(r, kCfgMcpuControlOff, mcpuOff);
    Put8(r, kCfgMcpuEnable, mcpuEnable);
    Put8(r, kCfgStageOverlap, overlap);
    Put8(r, kCfgLrmeSync, lrmeSync);
    Put32(r, kCfgIoCadence, 3);
    Put32(r, kCfgIoT2hCadence, 4);
    Put8(r, kCfgControllerSetting0, 0x12);
    Put8(r, kCfgControllerSetting1, 0x34);
    return Send(r);
  }
  int Init(uint32_t client, uint32_t rcMode = 0, uint8_t lowRes = 1, uint8_t useCavlc = 1, int32_t priority = 0,
           uint32_t codec = kCodecH264) {
    uint32_t id = codec == kCodecHevc ? kCmdHevcInit : kCmdAvcInit;
    uint8_t* r = Record(id, client, 200 + client, 0, codec);
    Put32(r, kInitWidth, 1920);
    Put32(r, kInitHeight, 1080);
    Put8(r, kInitLowResMeEnable, lowRes);
    Put8(r, kInitUseCavlcBits, useCavlc);
    Put32(r, kInitRateControlMode, rcMode);
    Put32(r, codec == kCodecHevc ? kInitHevcPriority : kInitAvcPriority, static_cast<uint32_t>(priority));
    return Send(r);
  }
  int Encode(uint32_t client, uint32_t frame, uint32_t type = kFrameP, uint32_t tag = 0, uint32_t codec = kCodecH264) {
    bool hevc = codec == kCodecHevc;
    uint8_t* r = Record(hevc ? kCmdHevcEncode : kCmdAvcEncode, client, tag ? tag : 1000 + frame, 0, codec);
    Put32(r, hevc ? kHevcFrameNumber : kAvcFrameNumber, frame);
    Put32(r, hevc ? kHevcFrameType : kAvcFrameType, type);
    Put32(r, hevc ? kHevcCodedHeaderAddress : kAvcCodedHeaderAddress, 0x80000000u + frame * 0x1000);
    return Send(r);
  }
  int Simple(uint32_t id, uint32_t client, uint32_t tag) { return Send(Record(id, client, tag)); }
  int Complete(uint32_t client, uint32_t frame, uint32_t queue, uint32_t tag = 900) {
    uint8_t* r = Record(kCmdComplete, client, tag);
    Put32(r, kCompleteFrame, frame);
    Put32(r, kCompleteQueue, queue);
    return Send(r);
  }

  // The hardware: a stage's done interrupt.
  void Irq(FlowStage stage) {
    static const unsigned kSignal[] = {kSignalLrmeDone, kSignalPipeDone, kSignalTranscodeDone};
    core->SignalProcessor(kSignal[stage]);
  }
  // Delivers the codec controllers' statistics and finishes running
  // stages (transcode first, then pipe, then LRME) until nothing moves.
  void RunToIdle(int limit = 1000) {
    for (int i = 0; i < limit; ++i) {
      bool moved = false;
      for (unsigned s = 0; s < 12 && !moved; ++s) {
        if (!pipes[s].empty()) {
          core->SignalProcessor(s);
          moved = true;
        }
      }
      for (int s = 2; s >= 0 && !moved; --s) {
        if (machines[s].state == 1) {
          Irq(static_cast<FlowStage>(s));
          moved = true;
        }
      }
      if (!moved) return;
    }
  }
  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> out;
    for (const Note& n : notes) out.push_back(n.code);
    return out;
  }
  std::vector<Note> NotesOf(uint32_t code) const {
    std::vector<Note> out;
    for (const Note& n : notes)
      if (n.code == code) out.push_back(n);
    return out;
  }
  bool Idle() const {
    for (const Machine& m : machines)
      if (m.state != 0) return false;
    return true;
  }

  struct Machine {
    uint32_t state = 0;
    bool running = false;
    std::deque<uint32_t> queue;
  };
  Machine machines[3];
  std::vector<uint8_t> ring;
  std::unique_ptr<FlowCore> core;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> records;
  std::vector<std::unique_ptr<ScriptedController>> controllers;
  std::deque<std::pair<uint32_t, sDAvevGetStatsDoneInternal>> pipes[12];
  std::vector<Note> notes;
  std::vector<void*> acks;
  std::string log;
  // Per pipe start: the client and the frame description's same-client word.
  std::vector<std::pair<uint32_t, uint32_t>> pipeStarts;
  // The ring entries the LRME and pipe runs were started on, in order.
  std::vector<const sCmdInformation*> lrmeFrames, pipeFrames;
  std::function<void(uint8_t*)> onAck;
  // Other codec controllers, interrupt manager and micro-controller
  // controller than the scripted ones.
  std::function<DAVEVControllerOps*(uint32_t codec)> makeController;
  std::function<void(DAVEVControllerOps*)> dropController;
  std::function<void(DAVEVControllerOps*, unsigned slot)> installPipe;
  DAVEVPipeISRManagerOps* isrOps = nullptr;
  DAVEVPipeMcpuControllerOps* mcpuOps = nullptr;
  FakeIsr isr;
  FakeMcpu mcpu;
  int isrCreated = 0, mcpuCreated = 0;
  int controllerPriority = 0;
  uint32_t cadences[2] = {};
  uint32_t ackSize = 64;
  uint32_t lastReply = 0;
  uint32_t defaultParts = 1;
  bool markFails = false;
  int stitchContext = 0, stitchFlags = 0;
};

inline int ScriptedController::Reset(int) {
  h_.log += "reset\n";
  return 0;
}
inline int ScriptedController::Init(uint32_t codec, sDAvevInitCmdInternalParams p, int, uint32_t* status) {
  h_.log += "init codec " + std::to_string(codec) + " mcpu " + (p.mcpu ? "yes" : "no") + "\n";
  *status = initStatus;
  return 0;
}
inline uint32_t FrameNo(const sCmdInformation* f) {
  return Get32(f->payload, f->codec == kCodecHevc ? kHevcFrameNumber : kAvcFrameNumber);
}
inline int ScriptedController::StartLRME(sCmdInformation* f, int) {
  lrmeFrame_ = f;
  h_.lrmeFrames.push_back(f);
  h_.log += "start lrme " + std::to_string(FrameNo(f)) + " ctx " + std::to_string(f->contextId) + "\n";
  return 0;
}
inline int ScriptedController::StartPipe(sCmdInformation* f, int) {
  pipeFrame_ = f;
  h_.pipeFrames.push_back(f);
  h_.pipeStarts.push_back({f->clientId, f->sameClient});
  h_.log += "start pipe " + std::to_string(FrameNo(f)) + "\n";
  return pipeStartResult;
}
inline int ScriptedController::StartTranscode(sCmdInformation* f, int) {
  transcodeFrame_ = f;
  h_.log += "start transcode " + std::to_string(FrameNo(f)) + "\n";
  return 0;
}
inline void ScriptedController::Report(uint32_t code, const sCmdInformation* f, uint32_t& doneParts) {
  sDAvevGetStatsDoneInternal s{f ? FrameNo(f) : 0, 1, code < 3 ? stageStatus[code] : kOk, 0, doneParts};
  {
    ++doneParts;
    s.frameDone = doneParts >= parts;
    if (s.frameDone) doneParts = 0;
  }
  h_.pipes[slot].push_back({code, s});
}
inline int ScriptedController::LRMEDone(sCmdInformation*, int) {
  h_.log += "lrme done\n";
  Report(kNoteLrmeStats, lrmeFrame_, lrmeParts_);
  if (lrmeNeverDone) h_.pipes[slot].back().second.frameDone = 0;
  return 0;
}
inline int ScriptedController::PipeDone(sCmdInformation*, int) {
  Report(kNotePipeStats, pipeFrame_, pipeParts_);
  return 0;
}
inline int ScriptedController::TranscodeDone(sDAvevTranscodeDoneInternal* d, int) {
  lastPositions = d->positionCount;
  Report(kNoteTranscodeStats, transcodeFrame_, transcodeParts_);
  return 0;
}
inline int ScriptedController::TranscodeError(int) {
  h_.log += "transcode error\n";
  return 0;
}
inline int ScriptedController::RateControlAccumulateBits(int) {
  h_.log += "accumulate bits\n";
  return 0;
}
inline int ScriptedController::GetFrameType(void* frameInfo, void*, uint32_t*, uint16_t* a, uint16_t* b,
                                             uint32_t* lastP) {
  // Decides P, in layer 0.
  Put32(frameInfo, 4, kFrameP);
  *a = 0;
  *b = 0;
  *lastP = 0;
  return 0;
}

}  // namespace flowtest
