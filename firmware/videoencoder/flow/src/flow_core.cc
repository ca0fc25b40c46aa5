/*
 * Takes the host's command records through to their completions for every client of the encoder.
 * CmdProcessor checks and acknowledges a record, and its handler puts it in the client priority
 * queue; ProcessQueue later takes commands out and moves encode frames into a ring. Three stages
 * (LRME, pipe, transcode) walk that ring, each with its own read counter, while start counters
 * hold them in step part by part. Signals reach SignalProcessor, which turns them into stage
 * events: 0 start, 1 done, 2 statistics. Once all three stages have reported for one context,
 * ProcessEncDone answers the host, returns the frame's buffer to its pool and retires the ring
 * entry.
 */
#include "videoencoder/flow_core.h"

#include <cstdarg>
#include <cstring>

#include "soc/access.h"
#include "videoencoder/host_protocol.h"
#include "yomble/logger.h"

using namespace davev;

namespace {

bool IsHevc(uint32_t codec) { return codec == kCodecHevc; }
// Reads the payload with the offsets of the frame's codec. A codec value other than 1 is read as
// H.264, so the codec in the frame must match the record it was queued with.
uint32_t FrameNumberOf(const sCmdInformation& f) {
  return Get32(f.payload, IsHevc(f.codec) ? kHevcFrameNumber : kAvcFrameNumber);
}
uint32_t FrameTypeOf(const sCmdInformation& f) {
  return Get32(f.payload, IsHevc(f.codec) ? kHevcFrameType : kAvcFrameType);
}
// Works on the host's record and on a pooled copy alike, because the header lies in the part that
// ProcessEncode copies for both codecs.
uint32_t TagOf(const void* record) { return Get32(record, kOffTag); }

// The command names of this image: none (the logs print them as null).
const char* const kNoName = "(null)";

}  // namespace

FlowCore::FlowCore(FlowPort& port, int priority, bool print, uint8_t* ring, void* stitchingContext,
                   void* stitchingFlags)
    : port_(port),
      priority_(priority),
      print_(print),
      ring0_(ring),
      stitchingContext_(stitchingContext),
      stitchingFlags_(stitchingFlags),
      queue_(print) {
  // A top of -1 with capacity 0 means that the slot has no pool. CreateClient fills it, and
  // ProcessEncode and GiveBack test the capacity to tell a missing pool from an empty one.
  for (CmdBufPool& pool : pools_) {
    pool.top = -1;
    pool.capacity = 0;
  }
  Trace(" + CFlowControllerBase::CFlowControllerBase: uDAvevCmd:%lu, %d, uDAvevNotification:%lu, %d\n",
        static_cast<unsigned long>(kCommandArea), static_cast<int>(kCommandArea),
        static_cast<unsigned long>(kNotificationSlotSize), static_cast<int>(kNotificationSlotSize));
}

// The arguments are evaluated before the print flag is tested, so whatever a trace call reads from
// a frame or record must be readable even when printing is off.
void FlowCore::Trace(const char* format, ...) {
  if (!print_) return;
  va_list args;
  va_start(args, format);
  CLogger::VPrint(format, args);
  va_end(args);
}

// ---------------------------------------------------------------- commands

int FlowCore::CmdProcessor(void* record, uint32_t size, uint32_t* replySize) {
  // Handles one host record. The handlers and Ack work on the members set here, not on parameters.
  // replySize is read as the size to acknowledge with and is set to 0 on every return, since the
  // acknowledgement goes out through the port.
  Trace("+ CFlowControllerBase::CmdProcessor\n");
  cur_ = static_cast<uint8_t*>(record);
  curSize_ = size;
  curAckSize_ = replySize ? *replySize : 0;
  acked_ = false;
  int result = 0;
  if (!record || size < kHeaderSize) {
    // Too short to hold a command: nothing in it can be trusted, not even
    // the client and tag a completion would carry. The slot is answered,
    // so the host's slots stay in step.
    CLogger::Print("CmdProcessor: record of %u bytes is shorter than a command\n", size);
    if (record) Ack();
    if (replySize) *replySize = 0;
    ProcessQueue();
    Trace("- CFlowControllerBase::CmdProcessor\n");
    return -1;
  }
  uint32_t id = Get16(record, kOffId);
  curId_ = id;
  // Keeps the latest kHistory command ids. The count runs on and the remainder picks the entry, so
  // the oldest id is overwritten first.
  history_[historyCount_++ % kHistory][0] = id;
  Put16(record, kOffStatus, 0);
  // Gives the command its age: the queue gets this number and, between clients of equal priority,
  // prefers the older command. Records too short for a header returned above and use no number.
  ++sequence_;
  uint32_t codec = Get32(record, kOffCodec);
  Trace("---------------- KODO CODEC [%d] CMD = %#04x [%s] --------------------------\n", codec, id, kNoName);
  if (id >= kCmdConfig && id <= kCmdPowerDown) Trace("CMD = %#04x [%s]\n", id, kNoName);

  // Power-down leaves at once, without an acknowledgement and without a pass over the queue, so no
  // stage is started after the shutdown call.
  if (id == kCmdPowerDown) {
    Trace("+ CFlowControllerBase::ProcessPowerDown thread:%d\n", port_.CurrentTaskId());
    port_.Shutdown();
    if (replySize) *replySize = 0;
    return 0;
  }
  // The size is checked once here so that the handlers can read their fields without checks of
  // their own. A flush needs 25 bytes and an HEVC initialisation 128,156 (priority at 128,152 plus
  // 4). A handler that starts to read a field further back needs a larger minimum.
  uint32_t minimum = MinimumRecordSize(id);
  if (id == kCmdTrace || minimum == 0) {
    // Command 3 and unknown ids are only acknowledged, so every slot the
    // host posted comes back and no later reply lands in an older slot.
    Ack();
  } else if (size < minimum) {
    CLogger::Print("CmdProcessor: command %u needs %u bytes, record has %u\n", id, minimum, size);
    Ack();
    // A completion request is answered with its own longer record. Its frame and queue fields may
    // lie beyond the end of this short one, so zeros are sent in their place.
    if (id == kCmdComplete)
      PostCompleteDone(Get32(record, kOffClient), TagOf(record), 0, 0, kBadParameter);
    else
      PostCompletion(CompletionOf(id), Get32(record, kOffClient), TagOf(record), kBadParameter);
    result = -1;
  } else {
    // An encode record is copied before it is acknowledged (the host may
    // reuse it once acknowledged); every other handler runs after the ack.
    if (id != kCmdAvcEncode && id != kCmdHevcEncode) Ack();
    switch (id) {
      case kCmdConfig: result = ProcessConfig(); break;
      case kCmdStart: result = ProcessStart(); break;
      case kCmdAvcInit: case kCmdHevcInit: result = ProcessInit(id); break;
      case kCmdAvcEncode: case kCmdHevcEncode: result = ProcessEncode(id); break;
      case kCmdFlush: result = ProcessFlush(); break;
      case kCmdStop: result = ProcessStop(); break;
      case kCmdComplete: result = ProcessComplete(); break;
      default: break;
    }
  }
  if (replySize) *replySize = 0;
  // Each command, even a rejected one, gives the queue one step. The value returned below is still
  // the handler's and not that of this step.
  ProcessQueue();
  Trace("- CFlowControllerBase::CmdProcessor\n");
  return result;
}

// Acknowledges the current record at most once. CmdProcessor clears the flag for each record, so
// ProcessEncode can call this on each of its early exits as well as after its copy.
void FlowCore::Ack() {
  if (acked_) return;
  acked_ = true;
  Trace("+ CFlowControllerBase::Ack\n");
  port_.Ack(cur_, curAckSize_);
  Trace("- CFlowControllerBase::Ack\n");
}

// Stores settings that hold for the whole flow controller, not for one client: the latest
// configuration counts for all. It then makes sure that the client exists and queues the command,
// whose turn in ProcessQueue resets the client's controller.
int FlowCore::ProcessConfig() {
  Trace("+ CFlowControllerBase::ProcessConfig\n");
  uint32_t client = Get32(cur_, kOffClient);
  uint32_t codec = Get32(cur_, kOffCodec);
  mcpuEnable_ = Get8(cur_, kCfgMcpuEnable);
  mcpuControlOff_ = Get8(cur_, kCfgMcpuControlOff);
  // With the micro-controllers' control off, HEVC runs without stage overlap whatever the host
  // asked: control-off 1, codec 1 and overlap 1 give 0, while codec 0 keeps the 1.
  stageOverlap_ = (mcpuControlOff_ && codec == kCodecHevc) ? 0 : Get8(cur_, kCfgStageOverlap);
  lrmeSync_ = Get8(cur_, kCfgLrmeSync);
  clockGatingRegister_ = Get32(cur_, kCfgClockGatingRegister);
  setting0_ = Get8(cur_, kCfgControllerSetting0);
  setting1_ = Get8(cur_, kCfgControllerSetting1);
  port_.SetDoorbellCadence(false, Get32(cur_, kCfgIoCadence));
  port_.SetDoorbellCadence(true, Get32(cur_, kCfgIoT2hCadence));
  // An id that is already registered also gives 0, so a repeated configuration keeps the client's
  // controller, pool and counters.
  int result = CreateClient(client, codec);
  if (!queue_.Enqueue(client, sequence_, kCmdConfig, cur_, nullptr)) {
    CLogger::Print("Failed to enqueue DAVEV_CMD_CONFIG\n");
    PostCompletion(kDoneConfig, client, TagOf(cur_), kNotQueued);
    return -1;
  }
  // One interrupt manager and one micro-controller controller serve every
  // client: a later configuration reuses them, so no interrupt is handled
  // twice and nothing is left behind.
  if (!isr_) isr_ = port_.PipeISRManagerCreate("KodoPipeISRManager", priority_ + 2);
  if (!mcpuControlOff_ && mcpuEnable_) {
    if (!mcpu_) mcpu_ = port_.McpuControllerCreate("McpuController", priority_ + 2);
    if (mcpu_) mcpu_->Init(codec == kCodecH264);
  }
  PostCompletion(kDoneConfig, client, TagOf(cur_), kOk);
  Trace("- CFlowControllerBase::ProcessConfig\n");
  return result;
}

// Start is answered directly and is not queued. It creates the client if no configuration did so
// before, but it does not create the micro-controller controller; it initialises one that a
// configuration has made.
int FlowCore::ProcessStart() {
  Trace("+ CFlowControllerBase::ProcessStart\n");
  uint32_t client = Get32(cur_, kOffClient);
  uint32_t codec = Get32(cur_, kOffCodec);
  int result = CreateClient(client, codec);
  if (result != 0) {
    PostCompletion(kDoneStart, client, TagOf(cur_), kNotQueued);
    return result;
  }
  if (!mcpuControlOff_ && mcpuEnable_ && mcpu_) mcpu_->Init(codec == kCodecH264);
  PostCompletion(kDoneStart, client, TagOf(cur_), kOk);
  Trace("- CFlowControllerBase::ProcessStart\n");
  return 0;
}

// Registers a client and gives it a controller, a cleared record and a pool of command buffers.
// Returns 0 for a new or an already known id and -1 on failure. The controller is made before the
// slot is claimed, so a failed AddClient leaves just the controller to delete.
int FlowCore::CreateClient(uint32_t client, uint32_t codec) {
  if (queue_.IsClientRegistered(client)) {
    CLogger::Print("Warning : Client %d already exists\n", client);
    return 0;
  }
  DAVEVControllerOps* controller = port_.ControllerCreate("KODOController", priority_ + 15, codec);
  if (!controller) return -1;
  controller->SetStitchingPtrAndSemas(stitchingContext_, stitchingFlags_);
  uint32_t slot = 0;
  if (!queue_.AddClient(client, &slot, codec)) {
    port_.ControllerDelete(controller);
    return -1;
  }
  ClientRecord& record = clients_[slot];
  // The slot may have served another client. Its submitted, completed and pending counters have to
  // start equal, or completion requests would be answered too early or not at all.
  record = ClientRecord{};
  record.controller = controller;
  // No transcode has run yet. A 0 here would keep the first pipe run waiting in StartStages for
  // statistics that nobody sends.
  record.transcodeIdle = 1;
  CmdBufPool& pool = pools_[slot];
  if (pool.capacity != 0) {
    CLogger::Print("Error: encCmdBufPool of client_idx%u has been created!\n", slot);
    CLogger::Print("%s", "Error : createEncCmdBufPool failed for clientIndex%!\n");
  } else {
    // The pool is a stack of free buffers: entries 0 to top are free, so a full pool has top at
    // kPoolBuffers - 1.
    for (uint32_t i = 0; i < kPoolBuffers; ++i) pool.buffers[i] = buffers_[slot][i];
    pool.top = kPoolBuffers - 1;
    pool.capacity = kPoolBuffers;
  }
  port_.NotificationPipeInstall(controller, slot);
  return 0;
}

// Only sets the priority and queues the record. The controller is initialised in DequeueInit when
// the command's turn comes, and a queued command gets its completion there or from a flush.
int FlowCore::ProcessInit(uint32_t id) {
  bool hevc = id == kCmdHevcInit;
  Trace(hevc ? "+ CFlowControllerBase::ProcessHevcInit thread:%d\n" : "+ CFlowControllerBase::ProcessAvcInit thread:%d\n",
        port_.CurrentTaskId());
  uint32_t client = Get32(cur_, kOffClient);
  queue_.SetClientPriority(client, static_cast<int32_t>(Get32(cur_, hevc ? kInitHevcPriority : kInitAvcPriority)));
  if (!queue_.IsClientRegistered(client)) {
    CLogger::Print(hevc ? "Error: client is not registered: client_id: %d, DAVEV_CMD_HEVC_INIT!!!\n"
                        : "Error: client is not registered: client_id: %d, DAVEV_CMD_AVC_INIT!!!\n",
                   client);
    PostCompletion(kDoneInit, client, TagOf(cur_), kNotRegistered);
    return -1;
  }
  if (!queue_.Enqueue(client, sequence_, id, cur_, nullptr)) {
    CLogger::Print(hevc ? "Error: failed to enqueue DAVEV_CMD_HEVC_INIT\n" : "Error: failed to enqueue DAVEV_CMD_AVC_INIT\n");
    PostCompletion(kDoneInit, client, TagOf(cur_), kNotQueued);
  }
  Trace(hevc ? "- CFlowControllerBase::ProcessHevcInit\n" : "- CFlowControllerBase::ProcessAvcInit\n");
  return 0;
}

// Copies the encode record into a buffer of the client's pool, acknowledges it and queues the
// copy. From then on the frame owns that buffer until GiveBack. A failure is reported as a frame
// completion with an error, and the frame is not counted as submitted.
int FlowCore::ProcessEncode(uint32_t id) {
  bool hevc = id == kCmdHevcEncode;
  Trace(hevc ? "+ CFlowControllerBase::ProcessHevcEncode thread:%d\n"
             : "+ CFlowControllerBase::ProcessAvcEncode thread:%d\n",
        port_.CurrentTaskId());
  uint32_t client = Get32(cur_, kOffClient);
  uint32_t tag = TagOf(cur_);
  uint32_t slot = queue_.GetClientIndexFromID(client);
  if (slot == DAVEVPriorityQueue::kNotFound) {
    Ack();
    CLogger::Print(hevc ? "Error: client is not registered: client_id: %d, DAVEV_CMD_HEVC_ENCODE!!!\n"
                        : "Error: client is not registered: client_id: %d, DAVEV_CMD_AVC_ENCODE!!!\n",
                   client);
    PostCompletion(kDoneFrame, client, tag, kNotRegistered);
    return 1;
  }
  CmdBufPool& pool = pools_[slot];
  // A top below 0 means that every buffer belongs to a frame still queued or in the ring, so the
  // pool's size also limits the frames a client can have under way.
  if (pool.capacity == 0 || pool.top < 0) {
    // Nothing is copied or queued; the host hears that the frame was not
    // taken, so it does not wait for it.
    Ack();
    if (pool.capacity == 0)
      CLogger::Print("Error: encCmdBufPool of client_idx%u has not been created!\n", slot);
    else
      CLogger::Print("Error: encCmdBufPool of client_idx%u is empty!\n", slot);
    PostCompletion(kDoneFrame, client, tag, kNotQueued);
    return 1;
  }
  uint8_t* copy = pool.buffers[pool.top];
  pool.buffers[pool.top--] = nullptr;
  if (hevc) {
    // Two ranges are copied, 2,428 and 3,768 bytes of the record's 24,632. The gap from 2,428 to
    // 20,864 keeps whatever an earlier frame left in the buffer, so any field read from an HEVC
    // copy must lie within one of the two ranges.
    std::memcpy(copy, cur_, kHevcFirstCopyEnd);
    std::memcpy(copy + kHevcPicMgmt, cur_ + kHevcPicMgmt, kHevcEncodeSize - kHevcPicMgmt);
  } else {
    std::memcpy(copy, cur_, kAvcEncodeSize);
  }
  Ack();

  DAVEVPriorityQueue::FrameInfo info;
  uint32_t frameOffset = hevc ? kHevcFrameNumber : kAvcFrameNumber;
  // With type 5 the controller is asked about the frame. It gets the address of the frame number,
  // which the type word follows directly (23,104 and 23,108 for HEVC), and the rate-control
  // fields. This has to happen before Enqueue, which takes the layers and the last-P mark; for
  // other types they stay 0.
  if (Get32(copy, hevc ? kHevcFrameType : kAvcFrameType) == kFrameDecide) {
    if (!hevc)
      Trace("ProcEnc:: (%d, %d); (%d, %d) \n", Get32(copy, 2796), Get32(copy, 2764), Get32(copy, 2800),
            Get32(copy, 2768));
    uint32_t gop = 0, lastP = 0;
    uint16_t layerA = 0, layerB = 0;
    clients_[slot].controller->GetFrameType(copy + frameOffset, copy + (hevc ? kHevcRcUpdate : kAvcRcUpdate), &gop,
                                            &layerA, &layerB, &lastP);
    info.temporalId = layerA;
    info.virtualTId = layerB;
    info.lastPInGop = lastP;
  }
  // An HEVC frame whose look-ahead word is 2 goes to queue 1, all other frames to queue 0.
  // Submitted and completed frames are counted separately for the two.
  info.queueIndex = hevc && Get32(copy, kHevcLookAheadPass) == 2 ? 1 : 0;
  if (!queue_.Enqueue(client, sequence_, id, copy, &info)) {
    CLogger::Print(hevc ? "Error: Failed to enqueue DAVEV_CMD_HEVC_ENCODE\n" : "Error: Failed to enqueue DAVEV_CMD_AVC_ENCODE\n");
    // The buffer goes back and the frame is not counted, so a later
    // completion request is not left waiting for it.
    GiveBack(slot, copy);
    PostCompletion(kDoneFrame, client, tag, kNotQueued);
    return 1;
  }
  // Counted after the frame is safely queued. A completion request for this queue waits until the
  // completed count reaches this one.
  ++clients_[slot].submitted[info.queueIndex];
  Trace(hevc ? "- CFlowControllerBase::ProcessHevcEncode\n" : "- CFlowControllerBase::ProcessAvcEncode\n");
  return 0;
}

// Answers the waiting commands at once, then hangs the flush on the client's newest frame in the
// ring. Frames leave the ring in order, so when that one is done the client's earlier ones are
// done too.
int FlowCore::ProcessFlush() {
  Trace("+ CFlowControllerBase::ProcessFlush thread:%d\n", port_.CurrentTaskId());
  // The mode byte is traced and has no influence on what follows.
  Trace("CFlowControllerBase::ProcessFlush Flush command mode %d\n", Get8(cur_, kFlushMode));
  uint32_t client = Get32(cur_, kOffClient);
  uint32_t tag = TagOf(cur_);
  if (!queue_.IsClientRegistered(client)) {
    CLogger::Print(
        "CFlowControllerBase::ProcessFlush Error: client is not registered: client_id: %d, DAVEV_CMD_FLUSH!!!\n", client);
    PostCompletion(kDoneFlush, client, tag, kNotRegistered);
    return 1;
  }
  FlushQueueForClient(0, client);
  sCmdInformation* newest = nullptr;
  // Walks from the newest entry back to the oldest one not yet retired. k is one past the entry
  // looked at: with write 7 and retired 5 it visits entries 6 and 5, and with both equal it visits
  // none.
  for (uint32_t k = ring_.write; k != ring_.retired; --k) {
    sCmdInformation& f = ring_.slots[(k - 1) % kRingSlots];
    if (f.clientId == client) {
      newest = &f;
      break;
    }
  }
  if (newest) {
    newest->flushRequest = 1;
    newest->flushTag = tag;
  } else {
    Trace("CFlowControllerBase::ProcessFlush flush return immediately\n");
    PostCompletion(kDoneFlush, client, tag, kOk);
  }
  Trace("- CFlowControllerBase::ProcessFlush\n");
  return 0;
}

// Stop goes through the queue like other commands. The client stays registered and its frames keep
// running until DequeueStop handles it.
int FlowCore::ProcessStop() {
  Trace("+ CFlowControllerBase::ProcessStop thread:%d\n", port_.CurrentTaskId());
  uint32_t client = Get32(cur_, kOffClient);
  if (!queue_.IsClientRegistered(client)) {
    CLogger::Print("Error: client is not registered: client_id: %d, DAVEV_CMD_STOP!!!\n", client);
    PostCompletion(kDoneStop, client, TagOf(cur_), kNotRegistered);
    return 1;
  }
  if (!queue_.Enqueue(client, sequence_, kCmdStop, cur_, nullptr)) {
    CLogger::Print("Error: Failed to enqueue DAVEV_CMD_STOP\n");
    PostCompletion(kDoneStop, client, TagOf(cur_), kNotQueued);
  }
  Trace("- CFlowControllerBase::ProcessStop\n");
  return 0;
}

// Answers when all frames submitted to the given queue are complete: at once if they already are,
// otherwise the request is parked and AnswerPending sends the reply later.
int FlowCore::ProcessComplete() {
  Trace("+ CFlowControllerBase::ProcessComplete thread:%d\n", port_.CurrentTaskId());
  uint32_t client = Get32(cur_, kOffClient);
  uint32_t tag = TagOf(cur_);
  uint32_t frame = Get32(cur_, kCompleteFrame);
  uint32_t queue = Get32(cur_, kCompleteQueue);
  uint32_t slot = queue_.GetClientIndexFromID(client);
  if (slot == DAVEVPriorityQueue::kNotFound) {
    CLogger::Print("Error: client is not registered: client_id: %d, DAVEV_CMD_COMPLETE!!!\n", client);
    PostCompleteDone(client, tag, frame, queue, kNotRegistered);
    return 1;
  }
  if (queue >= DAVEVPriorityQueue::kQueues) {
    CLogger::Print("Error: queue index %u of DAVEV_CMD_COMPLETE out of range\n", queue);
    PostCompleteDone(client, tag, frame, queue, kBadParameter);
    return 1;
  }
  queue_.Complete(client, frame, queue);
  ClientRecord& record = clients_[slot];
  // An immediate answer also needs an empty pending list, so that a new request does not overtake
  // an older one. With 5 submitted and 5 completed the reply goes out now; with 3 completed the
  // request is parked.
  if (record.pendWrite == record.pendRead && record.completed[queue] == record.submitted[queue]) {
    PostCompleteDone(client, tag, frame, queue, kOk);
  } else if (record.pendWrite - record.pendRead >= kPendingComplete) {
    CLogger::Print("Enqueue failed: queue is full\n");
    PostCompleteDone(client, tag, frame, queue, kNotQueued);
  } else {
    // The pending counters run on and are reduced only for indexing. Their difference is the
    // number of waiting requests, which the test above keeps below kPendingComplete before one is
    // added.
    record.pending[record.pendWrite++ % kPendingComplete] = PendingComplete{frame, tag, queue};
  }
  Trace("- CFlowControllerBase::ProcessComplete\n");
  return 0;
}

// ------------------------------------------------------------- completions

uint8_t* FlowCore::NextSlot(uint32_t length) {
  // Clears the current slot for a new notification, so fields that are not set go out as 0. The
  // index moves on in Send, so each NextSlot must be followed by its Send before the next
  // notification is built.
  uint8_t* slot = ring0_ + noteIndex_ * kNotificationSlotSize;
  std::memset(slot, 0, length);
  return slot;
}

void FlowCore::Send(uint8_t* slot, uint32_t code, uint32_t client, uint32_t error, uint32_t length) {
  Trace("Notify Driver for command completion: client: %d, command: 0x%08x, Error: 0x%08x\n", client, code, error);
  port_.PostNotification(slot, length);
  Trace("PostCmdSynchronous !!!! \n");
  // Advances after the post. Slot 23, at byte 5,888, is followed by slot 0, so a slot's contents
  // are overwritten when 24 more notifications are built.
  noteIndex_ = (noteIndex_ + 1) % kNotificationSlots;
}

void FlowCore::PostCompletion(uint32_t code, uint32_t client, uint32_t tag, uint32_t error) {
  uint8_t* slot = NextSlot(kNoteSize);
  Put16(slot, kNoteCode, static_cast<uint16_t>(code));
  Put32(slot, kNoteClient, client);
  Put32(slot, kNoteTag, tag);
  Put32(slot, kNoteError, error);
  Send(slot, code, client, error, kNoteSize);
}

// The frame and queue numbers take offsets 24 and 28, so the error sits at 32 here and not at 24
// as in the plain completion.
void FlowCore::PostCompleteDone(uint32_t client, uint32_t tag, uint32_t frame, uint32_t queue, uint32_t error) {
  uint8_t* slot = NextSlot(kNoteCompleteSize);
  Put16(slot, kNoteCode, kDoneComplete);
  Put32(slot, kNoteClient, client);
  Put32(slot, kNoteTag, tag);
  Put32(slot, kNoteCompleteFrame, frame);
  Put32(slot, kNoteCompleteQueue, queue);
  Put32(slot, kNoteCompleteError, error);
  Send(slot, kDoneComplete, client, error, kNoteCompleteSize);
}

void FlowCore::PostSliceDone(uint32_t client, uint32_t tag, uint32_t status, uint32_t sliceNumber) {
  uint8_t* slot = NextSlot(kNoteSliceSize);
  Put16(slot, kNoteCode, kDoneSlice);
  Put32(slot, kNoteClient, client);
  Put32(slot, kNoteTag, tag);
  Put32(slot, kNoteSliceStatus, status);
  Put32(slot, kNoteSliceNumber, sliceNumber);
  Send(slot, kDoneSlice, client, status, kNoteSliceSize);
}

// --------------------------------------------------------- queue processing

int FlowCore::ProcessQueue() {
  // Takes at most one command from the queue, then lets the stages start. Peek leaves the command
  // in place and the branch for its type removes it, which lets an encode command stay queued
  // while the ring cannot take it.
  Trace("+ CFlowControllerBase::ProcessQueue\n");
  int result = 0;
  uint32_t codec = 0, client = 0, sequence = 0, type = 0;
  void* payload = nullptr;
  if (queue_.Peek(&codec, &client, &sequence, &type, &payload)) {
    uint32_t slot = queue_.GetClientIndexFromID(client);
    switch (type) {
      case kCmdConfig: {
        Trace("Next cmd is DAVEV_CMD_CONFIG\n");
        sCmdInformation info = {};
        queue_.Dequeue(&info);
        if (clients_[slot].controller) result = clients_[slot].controller->Reset(-1);
        break;
      }
      case kCmdAvcInit:
      case kCmdHevcInit: result = DequeueInit(slot); break;
      case kCmdAvcEncode:
      case kCmdHevcEncode: DequeueEncode(slot); break;
      case kCmdStop: DequeueStop(client, slot); break;
      default: break;
    }
  }
  if (ring_.write != ring_.retired) StartStages();
  return result;
}

int FlowCore::DequeueInit(uint32_t slot) {
  // The clocks have to run before the controller is initialised below. This does nothing if they
  // are not gated.
  SetPipeClockGating(clockGatingRegister_, false);
  sCmdInformation info = {};
  uint32_t codec = 0;
  // Asks for the codec alone, and must come before Dequeue: afterwards Peek would describe the
  // next command.
  queue_.Peek(&codec, nullptr, nullptr, nullptr, nullptr);
  const char* name = codec == kCodecH264 ? "DAVEV_CMD_AVC_INIT" : "DAVEV_CMD_HEVC_INIT";
  Trace("Next cmd is %s\n", name);
  queue_.Dequeue(&info);
  const uint8_t* rec = static_cast<const uint8_t*>(info.payload);
  ClientRecord& cr = clients_[slot];
  cr.rcMode = Get32(rec, kInitRateControlMode);
  cr.lowResMeEnable = Get8(rec, kInitLowResMeEnable);
  cr.useCavlcBits = Get8(rec, kInitUseCavlcBits);
  cr.perSliceNotify = Get8(rec, kInitPerSliceNotify);
  // Any rate-control mode but 0 makes the queue put this client's frames into coding order,
  // holding a B frame until its later anchor is queued.
  if (cr.rcMode != 0) queue_.SetClientUseFirmwareRC(info.clientId, true);
  bool large = Get32(rec, kInitWidth) > 4096 || Get32(rec, kInitHeight) > 4096;
  // Large means an IDR period of 1 and a side above 4,096: 4,097 x 2,160 qualifies, 4,096 x 4,096
  // does not, and neither does a larger picture with a longer period.
  cr.largePicture = Get32(rec, kInitIdrPeriod) == 1 && large;
  // Decides whether the pipe's report also stands for the LRME stage in StatsDone. With control
  // off, switching low-resolution motion estimation off is enough; otherwise the picture must also
  // be large with an IDR period of 1.
  if (mcpuControlOff_)
    cr.lrmeBypass = cr.lowResMeEnable == 0;
  else
    cr.lrmeBypass = cr.lowResMeEnable == 0 && Get32(rec, kInitIdrPeriod) == 1 && large;
  // The flag is shared by all clients, so one initialisation without CAVLC bits clears it for
  // everyone until the next configuration sets it again.
  if (cr.useCavlcBits == 0) lrmeSync_ = 0;
  Trace("%s: client_id %d clientIndex %d \n", name, info.clientId, slot);
  uint32_t status = kOk;
  int result = 0;
  if (cr.controller) {
    sDAvevInitCmdInternalParams params{info.payload, mcpu_, mcpuControlOff_, mcpuEnable_};
    // The controller's own status goes into the completion below, so a refused initialisation
    // reaches the host through this variable.
    result = cr.controller->Init(codec, params, -1, &status);
    cr.controller->ConfigValuesSet(setting0_, setting1_);
  }
  PostCompletion(kDoneInit, info.clientId, TagOf(rec), status);
  return result;
}

// Moves the next frame from the queue into the ring if it may enter now; otherwise it stays
// queued, where a command of higher priority can still pass it. Once in the ring, its place is
// fixed.
void FlowCore::DequeueEncode(uint32_t slot) {
  uint32_t codec = 0;
  void* payload = nullptr;
  uint32_t client = 0;
  queue_.Peek(&codec, &client, nullptr, nullptr, &payload);
  Trace("Next cmd is %s client %d, pCmd %p\n", codec == kCodecH264 ? "DAVEV_CMD_AVC_ENCODE" : "DAVEV_CMD_HEVC_ENCODE",
        client, payload);
  DAVEVControllerOps* controller = clients_[slot].controller;
  uint32_t inRing = ring_.write - ring_.retired;
  // In the data-rate-limit mode a frame enters only an empty ring, so the client's frame runs
  // alone. Otherwise a free slot is enough.
  bool room = controller && controller->GetDataRateLimitModeFlag() ? inRing == 0 : inRing < kRingSlots;
  bool allBusy = true;
  // A frame is let in only when at least one stage has no frame left. With write at 9 and read
  // counters 8, 8 and 7 every stage still has work and the command waits; with 9, 8 and 7 it
  // enters.
  for (uint32_t s = 0; s < kStages; ++s) allBusy = allBusy && read_[s] != ring_.write;
  if (!room || allBusy) return;
  sCmdInformation info = {};
  queue_.Dequeue(&info);
  if (ring_.write - ring_.retired >= kRingSlots) {
    CLogger::Print("Enqueue failed: queue is full\n");
    return;
  }
  ring_.slots[ring_.write % kRingSlots] = info;
  ++ring_.write;
  Trace("Dequeue currEncCmd %p PlaneNumber %d\n", info.payload, TagOf(info.payload));
}

// Ends a client: its frames in the ring are reported, its waiting requests answered, its pool,
// controller and registration removed, and then the stop itself is answered. The orphaned frames
// stay in the ring, and the stages carry them to the end without a controller.
void FlowCore::DequeueStop(uint32_t client, uint32_t slot) {
  Trace("Next cmd is DAVEV_CMD_STOP\n");
  sCmdInformation info = {};
  queue_.Dequeue(&info);
  uint32_t stopTag = TagOf(info.payload);
  if (slot != DAVEVPriorityQueue::kNotFound) {
    for (uint32_t k = ring_.retired; k != ring_.write; ++k) {
      sCmdInformation& f = ring_.slots[k % kRingSlots];
      if (f.clientId != client || f.orphaned) continue;
      // Reported now; a client configured later with the same id does not
      // take this frame for its own.
      f.orphaned = 1;
      // The host's header is marked before the completion is sent, so the host finds the flushed
      // type there when it hears of the frame.
      MarkFlushed(f);
      PostCompletion(kDoneFrame, client, TagOf(f.payload), kOk);
      if (f.flushRequest) PostCompletion(kDoneFlush, client, f.flushTag, kOk);
    }
    // Its frames are all reported: the completion requests still waiting
    // for them are answered before the client goes.
    ClientRecord& cr = clients_[slot];
    while (cr.pendRead != cr.pendWrite) {
      const PendingComplete e = cr.pending[cr.pendRead++ % kPendingComplete];
      PostCompleteDone(client, e.tag, e.frame, e.queue, kOk);
    }
    DestroyPool(slot);
    port_.ControllerDelete(clients_[slot].controller);
    clients_[slot].controller = nullptr;
    if (!queue_.RemoveClient(client)) CLogger::Print("Failed to remove client: %d\n", client);
    // A stage already waiting for this client's statistics would wait for
    // ever: the deleted controller sends none.
    for (unsigned s = 0; s < kStages; ++s) {
      // State 2 is the wait for statistics. The stage's read counter has not moved, so StageFrame
      // still gives the frame it waits for. Stages in an earlier state get past it through
      // StageAction, which finds no client.
      FlowStage stage = static_cast<FlowStage>(s);
      sCmdInformation* f = StageFrame(stage);
      if (f && f->clientId == client && port_.StageState(stage) == 2) SelfComplete(stage, f, 2);
    }
  }
  uint32_t h264 = 0, hevc = 0;
  // Counted after RemoveClient, so the micro-controllers are told the clients that remain.
  queue_.GetNumClientsPerCodec(&h264, &hevc);
  if (mcpu_) mcpu_->ResetStatePerActiveClients(h264, hevc);
  PostCompletion(kDoneStop, client, stopTag, kOk);
}

// Gives the frame a stage works on or takes next, or null when the stage has caught up with the
// ring. The pointer refers to a ring slot that is reused after the frame retires.
sCmdInformation* FlowCore::StageFrame(FlowStage stage) {
  if (read_[stage] == ring_.write) return nullptr;
  return &ring_.slots[read_[stage] % kRingSlots];
}

// Returns null for no frame, an orphaned frame, an unknown client or a missing controller, so
// callers have one test for a frame that can no longer be coded. slotOut is written on success
// only. The orphan test comes first, as the id may already belong to a new client.
FlowCore::ClientRecord* FlowCore::ClientOf(const sCmdInformation* frame, uint32_t* slotOut) {
  if (!frame || frame->orphaned) return nullptr;
  uint32_t slot = queue_.GetClientIndexFromID(frame->clientId);
  if (slot == DAVEVPriorityQueue::kNotFound || !clients_[slot].controller) return nullptr;
  if (slotOut) *slotOut = slot;
  return &clients_[slot];
}

// Starts what the counters and stage states allow. The counters count parts, not frames, and
// normally rise in the order LRME, pipe, transcode. With all three at 5 and idle, an LRME start
// gives 6, 5, 5; a client without low-resolution motion estimation can then start the pipe in the
// same call (6, 6, 5), and the transcode after it (6, 6, 6).
void FlowCore::StartStages() {
  uint32_t L = start_[kStageLrme], P = start_[kStagePipe], T = start_[kStageTranscode];
  sCmdInformation* fl = StageFrame(kStageLrme);
  sCmdInformation* fp = StageFrame(kStagePipe);
  sCmdInformation* ft = StageFrame(kStageTranscode);
  // LRME starts when the pipe has used up its earlier runs. If both frames use it and the sync
  // setting is on, the transcode must have caught up as well; otherwise the pipe must be idle, and
  // without overlap the transcode too.
  if (fl && port_.StageState(kStageLrme) == 0 && L == P) {
    ClientRecord* cl = ClientOf(fl);
    ClientRecord* cp = ClientOf(fp);
    bool ok;
    if (cl && cl->lowResMeEnable && cp && cp->lowResMeEnable && lrmeSync_)
      ok = L == T;
    else
      ok = port_.StageState(kStagePipe) == 0 && (stageOverlap_ ? P == T : port_.StageState(kStageTranscode) == 0);
    if (ok) StartStage(kStageLrme);
  }
  // Read again because the start above may have raised it, and the pipe's rule needs LRME to be
  // ahead.
  L = start_[kStageLrme];
  fp = StageFrame(kStagePipe);
  if (fp && port_.StageState(kStagePipe) == 0 && L != P && P == T) {
    ClientRecord* cp = ClientOf(fp);
    // A frame that uses low-resolution motion estimation waits until that stage is idle again, so
    // its results are complete. With overlap and rate-control mode 1 the pipe further waits for
    // the previous transcode's statistics, unless CAVLC bits are used.
    bool ok = !(cp && cp->lowResMeEnable) || port_.StageState(kStageLrme) == 0;
    if (!stageOverlap_)
      ok = ok && port_.StageState(kStageTranscode) == 0;
    else if (cp && cp->rcMode == 1 && !cp->useCavlcBits && !cp->transcodeIdle)
      ok = false;
    if (ok) {
      SetPipeClockGating(clockGatingRegister_, false);
      Trace("StartPipe client = %d, frame = %d\n", fp->clientId, FrameNumberOf(*fp));
      StartStage(kStagePipe);
    }
  }
  P = start_[kStagePipe];
  ft = StageFrame(kStageTranscode);
  // Runs only when the pipe has started a part that the transcode has not. A lead of one part is
  // enough, so the transcode may begin while the pipe is still working on the same part.
  if (ft && port_.StageState(kStageTranscode) == 0 && P != T) {
    if (stageOverlap_ || port_.StageState(kStagePipe) == 0 || P - T == 1) StartStage(kStageTranscode);
  }
}

void FlowCore::StartStage(FlowStage stage) {
  // Counted before the event is posted, so anything the post sets off already sees the new count.
  ++start_[stage];
  port_.StagePost(stage, 0);
}

void FlowCore::CmdQuickCallback(int result) {
  if (result == 1) CLogger::Print("Invalid State Change!\n");
}

// A stage of a client whose controller is gone: no hardware runs and no
// statistics come, so the flow controller moves the machine on itself.
void FlowCore::SelfComplete(FlowStage stage, sCmdInformation* frame, uint32_t event) {
  // StatsDone reads the stored statistics, so a record with a good status is put there before
  // event 2 is posted. Event 1 needs no record.
  if (event == 2) {
    stats_[stage] = sDAvevGetStatsDoneInternal{frame ? FrameNumberOf(*frame) : 0, 1, kOk, 0, 0};
  }
  port_.StagePost(stage, event);
}

// Carries out an event for the frame at the stage's read counter: a start or done goes to the
// client's controller, statistics go to StatsDone.
int FlowCore::StageAction(FlowStage stage, uint32_t event) {
  static const char* const kStart[] = {"StartLRMEEvent", "StartPipeEvent", "StartTranscodeEvent"};
  static const char* const kDone[] = {"LRMEDoneEvent", "PipeDoneEvent", "TranscodeDoneEvent"};
  if (event == 2) return StatsDone(stage);
  sCmdInformation* f = StageFrame(stage);
  const char* name = event == 0 ? kStart[stage] : kDone[stage];
  Trace("+ CFlowControllerBase::%s client_id %d\n", name, f ? f->clientId : 0);
  ClientRecord* cr = ClientOf(f);
  if (event == 0 && f) {
    // Each start flips the stage between contexts 0 and 1. StatsDone files its reports under this
    // number, and that is how the reports of the three stages for one part are brought together.
    context_[stage] ^= 1;
    f->contextId = context_[stage];
    // The transcode leaves this field alone, so it still holds the pipe's context after contextId
    // has been overwritten by the transcode's.
    if (stage != kStageTranscode) f->contextId2 = context_[stage];
    if (stage == kStagePipe) {
      // Compared before the last client is replaced, so the controller learns whether the previous
      // pipe start belonged to the same client.
      f->sameClient = f->clientId == lastPipeClient_;
      lastPipeClient_ = f->clientId;
    }
  }
  if (!cr) {
    CLogger::Print("%s: controller already deleted\n", name);
    // Without a controller each event leads to the next: a start posts done, and done stores
    // statistics and posts event 2, so the frame passes through the stage without any hardware.
    if (f) SelfComplete(stage, f, event + 1);
    Trace("- CFlowControllerBase::%s\n", name);
    return 0;
  }
  DAVEVControllerOps* c = cr->controller;
  if (event == 0) {
    switch (stage) {
      case kStageLrme: c->StartLRME(f, -1); break;
      case kStagePipe:
        // A start the controller refused (non-zero) still passes the
        // stages, uncoded; the frame completes with a bad parameter
        // whatever its stages report.
        if (c->StartPipe(f, -1) != 0 && status_[context_[stage]] == kOk) status_[context_[stage]] = kBadParameter;
        break;
      default:
        c->StartTranscode(f, -1);
        // Set back to 1 by StatsDone. Until then StartStages can hold the client's next pipe run.
        cr->transcodeIdle = 0;
        break;
    }
  } else {
    switch (stage) {
      case kStageLrme: c->LRMEDone(f, -1); break;
      case kStagePipe: c->PipeDone(f, -1); break;
      default: {
        uint32_t positions = 0, sizes = 0;
        if (isr_) {
          // The calls with a null pointer ask for the counts alone; the entries are fetched below
          // after the counts are limited.
          isr_->GetSlicePos(positions, nullptr);
          isr_->GetSizeQueue(sizes, nullptr);
          // The areas hold 256 positions and 2048 sizes.
          if (positions > kMaxPositions || sizes > kMaxSizes) {
            CLogger::Print("TranscodeDoneEvent: %u positions and %u sizes, more than the areas hold\n", positions,
                           sizes);
          }
          // With 300 positions reported, 256 are fetched and passed on. The queues are reset after
          // the fetch, so the next part begins with empty ones.
          uint32_t wantPositions = positions, wantSizes = sizes;
          if (wantPositions > kMaxPositions) wantPositions = kMaxPositions;
          if (wantSizes > kMaxSizes) wantSizes = kMaxSizes;
          positions = wantPositions;
          sizes = wantSizes;
          if (positions) isr_->GetSlicePos(positions, positions_);
          if (sizes) isr_->GetSizeQueue(sizes, sizes_);
          for (uint32_t i = 0; i < positions; ++i) Trace("slice %d pos 0x%08x\n", i, positions_[i]);
          for (uint32_t i = 0; i < sizes; ++i) Trace("size %d queue 0x%08x\n", i, sizes_[i]);
          isr_->ResetSlicePos();
          isr_->ResetSizeQueue();
        }
        // The record points into members that the next transcode done overwrites, so its contents
        // hold only until then.
        sDAvevTranscodeDoneInternal done{f->codec, positions, positions_, sizes, sizes_};
        c->TranscodeDone(&done, -1);
        break;
      }
    }
  }
  Trace("- CFlowControllerBase::%s\n", name);
  return 0;
}

// Records that a stage has finished a part, closes the part if the other two have reported as
// well, and then moves the stage on. The stages may report in any order; whichever comes last
// calls ProcessEncDone.
int FlowCore::StatsDone(FlowStage stage) {
  static const char* const kName[] = {"GetLRMEStatsDoneEvent", "GetPipeStatsDoneEvent", "GetTranscodeStatsDoneEvent"};
  sCmdInformation* f = StageFrame(stage);
  Trace("+ CFlowControllerBase::%s client_id %d\n", kName[stage], f ? f->clientId : 0);
  uint32_t c = context_[stage];
  ClientRecord* cr = ClientOf(f);
  sDAvevGetStatsDoneInternal stats = stats_[stage];
  done_[stage][c] = 1;
  // The run's status is the first error any of its stages reported,
  // whichever stage reports last.
  if (status_[c] == kOk) status_[c] = stats.status;
  stats.status = status_[c];
  // For a bypassed client, or one that is gone, the pipe's report stands in for the LRME stage, so
  // the part can close without one.
  if (stage == kStagePipe && (!cr || cr->lrmeBypass)) done_[kStageLrme][c] = 1;
  bool bypass = cr && cr->lrmeBypass;
  if (done_[kStageLrme][c] && done_[kStagePipe][c] && done_[kStageTranscode][c]) ProcessEncDone(f, stats, c);
  // A frame with a flush request still runs all its parts: the request
  // is answered once the frame is done, so the stages move on together.
  if (stats.frameDone || (stage == kStageLrme && bypass)) {
    // The read counter moves by whole frames while the start counters move by parts. A bypassed
    // LRME stage leaves its frame after one run: for a frame of three parts it starts once, and
    // the pipe's two unfinished reports add the other two starts, so both counters rise by 3.
    if (f) ++read_[stage];
  } else {
    Trace("%s:: Frame is not done!\n", kName[stage]);
    // A bypassed LRME run counts for every part of its frame: each part
    // the pipe still has to run is counted as an LRME start, so the pipe's
    // rule (LRME ahead of the pipe) lets the next part start and the next
    // frame's LRME run waits for this frame's last pipe part.
    if (stage == kStagePipe && bypass && f) ++start_[kStageLrme];
  }
  // The clocks are gated only when the other side is idle too: a pipe report looks at the
  // transcode, any other report looks at the pipe. StartStages ungates them before the next pipe
  // start.
  if (stage == kStagePipe) {
    if (port_.StageState(kStageTranscode) == 0) SetPipeClockGating(clockGatingRegister_, true);
  } else if (port_.StageState(kStagePipe) == 0) {
    SetPipeClockGating(clockGatingRegister_, true);
  }
  if (stage == kStageTranscode && cr) cr->transcodeIdle = 1;
  Trace("- CFlowControllerBase::%s\n", kName[stage]);
  return 0;
}

// Closes one part in context c. An unfinished frame yields at most a slice notification; a
// finished one is completed, counted, given back and retired. The context's flags and status are
// cleared on every path, ready for its next use.
void FlowCore::ProcessEncDone(sCmdInformation* f, const sDAvevGetStatsDoneInternal& stats, uint32_t c) {
  uint32_t slot = 0;
  ClientRecord* cr = ClientOf(f, &slot);
  if (!f) {
    // No frame in the stage: nothing to report.
  } else if (!cr) {
    // DequeueStop has already reported this frame and dropped its pool, so the ring entry is all
    // that is left to give up.
    RetireOldest();
  } else if (!stats.frameDone) {
    uint32_t client = f->clientId;
    // A part of a frame with a flush request: the client's queues are
    // emptied now, but the flush is answered only after the frame's own
    // completion (its later parts still write the host's buffers).
    if (f->flushRequest) FlushQueueForClient(0, client);
    if (IsHevc(f->codec) && cr->perSliceNotify) {
      Trace("CFlowControllerBase::GetStatsDoneEvent currEncCmd %p pCmd %p PlaneNumber %d, slice # = %d, lastFlushed %d\n",
            static_cast<void*>(f), f->payload, TagOf(f->payload), stats.sliceNumber, 0);
      PostSliceDone(client, TagOf(f->payload), stats.status, stats.sliceNumber);
      Trace("CFlowControllerBase::GetStatsDoneEvent !!!! \n");
    }
  } else {
    uint32_t client = f->clientId;
    uint32_t frame = FrameNumberOf(*f);
    if (cr->rcMode != 0 && !cr->useCavlcBits) {
      cr->controller->RateControlAccumulateBits(-1);
      if (IsHevc(f->codec) && FrameTypeOf(*f) == kFrameP && cr->controller->GetFrameDropStatus()) {
        // The queue is told of a dropped P frame so that it no longer counts as the latest anchor,
        // and Complete is called with the number before it: for frame 12, with 11.
        Trace("+++ DropFrame# %d, isLastPInGop %d +++\n", frame, f->lastPInGop);
        queue_.RestoreClientLastNonBFrameNumber(client, frame);
        queue_.Complete(client, frame - 1, f->queueIndex);
      }
    }
    if (f->flushRequest) MarkFlushed(*f);
    // The order matters to the host: the flushed mark comes before the frame's completion, then
    // the answer to a waiting completion request, and the flush's own completion last.
    PostCompletion(kDoneFrame, client, TagOf(f->payload), stats.status);
    uint32_t q = f->queueIndex < 2 ? f->queueIndex : 0;
    ++cr->completed[q];
    AnswerPending(*cr, client, q, false);
    Trace("ProcessEncDone1:: client %d, totalDoneFrame %d CompleteFrame %d\n", client, cr->completed[q],
          cr->submitted[q]);
    if (f->flushRequest) {
      Trace("CFlowControllerBase::GetStatsDoneEvent flush frame %d\n", frame);
      FlushQueueForClient(0, client);
      PostCompletion(kDoneFlush, client, f->flushTag, kOk);
      f->flushRequest = 0;
    }
    // Both come last because everything above still reads the frame and its payload, and a retired
    // slot or returned buffer may be taken by the next frame.
    GiveBack(slot, f->payload);
    RetireOldest();
  }
  for (uint32_t s = 0; s < kStages; ++s) done_[s][c] = 0;
  status_[c] = kOk;
}

// Looks at the oldest request alone and answers at most one per call, which keeps the replies in
// the order of the requests. It goes out when the request's queue has completed as many frames as
// were submitted, for example 8 of 8.
void FlowCore::AnswerPending(ClientRecord& cr, uint32_t client, uint32_t q, bool logEmpty) {
  if (cr.pendWrite == cr.pendRead) {
    if (logEmpty && cr.completed[q] == cr.submitted[q]) CLogger::Print("Dequeue failed: queue is empty\n");
    return;
  }
  const PendingComplete& e = cr.pending[cr.pendRead % kPendingComplete];
  if (e.queue == q && cr.completed[q] == cr.submitted[q]) {
    PostCompleteDone(client, e.tag, e.frame, e.queue, kOk);
    ++cr.pendRead;
  }
}

void FlowCore::FlushQueueForClient(uint32_t, uint32_t client) {
  uint32_t slot = queue_.GetClientIndexFromID(client);
  sCmdInformation info = {};
  // Empties the client's queues one command at a time. Frames are reported as done and counted as
  // completed, so the counts still meet: with 6 submitted, 4 completed and 2 flushed, both stand
  // at 6. A waiting initialisation is answered without being carried out.
  while (queue_.Flush(client, &info)) {
    switch (info.cmdType) {
      case kCmdAvcEncode:
      case kCmdHevcEncode: {
        MarkFlushed(info);
        PostCompletion(kDoneFrame, client, TagOf(info.payload), kOk);
        uint32_t q = info.queueIndex < 2 ? info.queueIndex : 0;
        if (slot != DAVEVPriorityQueue::kNotFound) {
          ++clients_[slot].completed[q];
          AnswerPending(clients_[slot], client, q, true);
          GiveBack(slot, info.payload);
        }
        break;
      }
      case kCmdAvcInit:
      case kCmdHevcInit: PostCompletion(kDoneInit, client, TagOf(info.payload), kOk); break;
      default: CLogger::Print("FlushQueueForClient: unexpected command ID:%d\n", info.cmdType); break;
    }
    info = sCmdInformation{};
  }
}

// Gives up the oldest entry without naming it, which relies on the stages finishing frames in ring
// order.
void FlowCore::RetireOldest() {
  if (ring_.write == ring_.retired) {
    CLogger::Print("Dequeue failed: queue is empty\n");
    return;
  }
  ++ring_.retired;
}

// Marks the frame's header in host memory through the port. A failure is logged and the caller
// still sends its completion, so the host is not left waiting.
void FlowCore::MarkFlushed(const sCmdInformation& f) {
  uint32_t address = Get32(f.payload, IsHevc(f.codec) ? kHevcCodedHeaderAddress : kAvcCodedHeaderAddress);
  int status = port_.MarkCodedHeader(address, FrameNumberOf(f));
  if (status != 0) CLogger::Print("MappedMemory of CODED_DATA_HDR 0x%08x failed: 0x%08x\n", address, status);
}

// Puts a buffer back on the stack of free ones. A full pool has top at capacity - 1, so with 4
// buffers a top of 3 takes no more.
void FlowCore::GiveBack(uint32_t slot, void* buffer) {
  CmdBufPool& pool = pools_[slot];
  if (pool.capacity == 0) {
    CLogger::Print("Error: encCmdBufPool of client_idx%u has not been created!\n", slot);
    return;
  }
  if (pool.top == static_cast<int32_t>(pool.capacity) - 1) {
    CLogger::Print("Error: encCmdBufPool of client_idx%u is full!\n", slot);
    return;
  }
  // A buffer listed twice would later be handed to two frames, and the second record would
  // overwrite the first while it was still in use. Such a return is refused.
  for (int32_t i = 0; i <= pool.top; ++i) {
    if (pool.buffers[i] == buffer) {
      CLogger::Print("Error: Try to release duplicated buffer in encCmdBufPool of client_idx%u!\n", slot);
      return;
    }
  }
  pool.buffers[++pool.top] = static_cast<uint8_t*>(buffer);
}

void FlowCore::DestroyPool(uint32_t slot) {
  CmdBufPool& pool = pools_[slot];
  if (pool.capacity == 0) CLogger::Print("Error: encCmdBufPool of client_idx%u has not been created!\n", slot);
  for (uint8_t*& b : pool.buffers) b = nullptr;
  pool.top = -1;
  // Capacity 0 lets CreateClient fill the slot again for a new client and makes ProcessEncode and
  // GiveBack refuse it until then.
  pool.capacity = 0;
}

int FlowCore::SignalProcessor(unsigned index) {
  Trace("+ CFlowControllerBase::SignalProcessor\n");
  // Low indices are the notification pipes of the clients; the rest are signals of the hardware
  // units. The H.264 and HEVC done signals of a unit post the same event, as the stage's current
  // frame tells whose it is.
  if (index < kSignalClients) {
    uint32_t code = 0;
    sDAvevGetStatsDoneInternal payload = {};
    if (port_.PendNotification(index, &code, &payload)) NotificationProcessor(index, code, payload);
  } else {
    switch (index) {
      case kSignalPipeDone: Trace("pipe done!\n"); port_.StagePost(kStagePipe, 1); break;
      case kSignalHevcPipeDone: Trace("hevc pipe done!\n"); port_.StagePost(kStagePipe, 1); break;
      case kSignalTranscodeDone: Trace("transcode done!\n"); port_.StagePost(kStageTranscode, 1); break;
      case kSignalHevcTranscodeDone: Trace("hevc transcode done!\n"); port_.StagePost(kStageTranscode, 1); break;
      // An error goes to the controller but posts no event, so the stage stays in its state until
      // a done signal arrives.
      case kSignalTranscodeError: {
        Trace("transcode error!\n");
        ClientRecord* cr = ClientOf(StageFrame(kStageTranscode));
        if (cr)
          cr->controller->TranscodeError(-1);
        else
          CLogger::Print("ProcessTranscodeError: controller already deleted\n");
        break;
      }
      case kSignalLrmeDone: Trace("LRME done!\n"); port_.StagePost(kStageLrme, 1); break;
      default: break;
    }
  }
  Trace("Process Queue !!!!!! \n");
  // A signal may have freed a stage or a ring slot, so the queue gets a step after each one.
  ProcessQueue();
  Trace("- CFlowControllerBase::SignalProcessor\n");
  return 0;
}

int FlowCore::NotificationProcessor(unsigned, uint32_t code, const sDAvevGetStatsDoneInternal& payload) {
  Trace("+ CFlowControllerBase::NotificationProcessor\n");
  switch (code) {
    case kNotePipeStats: {
      // Stored before event 2 is posted here and in the other two cases, because StatsDone takes
      // its data from this entry.
      stats_[kStagePipe] = payload;
      sCmdInformation* f = StageFrame(kStagePipe);
      Trace("get NOTIFICATION_GET_PIPE_STATS_DONE signal, for client %d\n", f ? f->clientId : 0);
      // In the large-picture mode the low-resolution stage is done with the
      // pipe: the record says so with a 1, or, without the micro-controllers'
      // control (the record's 3), the client's initialisation did.
      const ClientRecord* cr = ClientOf(f);
      // Worked out before the post, which can move the stage on and retire the frame that f and cr
      // were taken from.
      const bool large = payload.largePicture == 1 || (cr && cr->largePicture);
      port_.StagePost(kStagePipe, 2);
      // A stage still running had no unit started (nothing starts it in this
      // mode, so no done interrupt comes): it is taken through its done and
      // its statistics here, with the pipe's. One that reported its own
      // done completes with its own statistics.
      if (large && port_.StageState(kStageLrme) == 1) {
        stats_[kStageLrme] = payload;
        // The idle check in StartStages needs the stage to come to rest, so it is given both
        // events in the order a real run would bring them.
        port_.StagePost(kStageLrme, 1);
        port_.StagePost(kStageLrme, 2);
      }
      break;
    }
    case kNoteTranscodeStats: {
      sCmdInformation* f = StageFrame(kStageTranscode);
      Trace("get NOTIFICATION_GET_TRANSCODE_STATS_DONE signal, for client %d\n", f ? f->clientId : 0);
      stats_[kStageTranscode] = payload;
      port_.StagePost(kStageTranscode, 2);
      Trace("xcode is idle now \n");
      break;
    }
    case kNoteLrmeStats: {
      sCmdInformation* f = StageFrame(kStageLrme);
      Trace("get NOTIFICATION_GET_LRME_STATS_DONE signal, for client %d\n", f ? f->clientId : 0);
      stats_[kStageLrme] = payload;
      port_.StagePost(kStageLrme, 2);
      break;
    }
    default: break;
  }
  Trace("- CFlowControllerBase::NotificationProcessor\n");
  return 0;
}

// Switches the pipe's clocks through four registers, whose address is taken relative to the port's
// physical base. clockGated_ remembers the last state, so repeated requests write nothing, and
// with gating disabled the registers are left untouched.
void FlowCore::SetPipeClockGating(uint32_t registerAddress, bool gate) {
  if (!clockGatingEnable_) return;
  uint64_t base = registerAddress - port_.PhysicalBase();
  if (gate && !clockGated_) {
    // The two directions use different orders: gating writes 0x10 and 0x18 first, ungating 0x0 and
    // 0x8 first.
    static const uint32_t kGate[] = {0x10, 0x18, 0x0, 0x8};
    for (uint32_t off : kGate) soc::Write32(base + off, 0x304);
    CLogger::Print("CFlowController::SetPipeClockGating 0x304\n");
    clockGated_ = true;
  } else if (!gate && clockGated_) {
    static const uint32_t kUngate[] = {0x0, 0x8, 0x10, 0x18};
    for (uint32_t off : kUngate) soc::Write32(base + off, 0x3FF);
    CLogger::Print("CFlowController::SetPipeClockGating 0x3FF\n");
    clockGated_ = false;
  }
}
