#include "camera/dcn/fd_dcn_proc.h"
#include "camera/debug_utility.h"
#include "camera/dcn/hedrix_debug_utils.h"
#include "camera/fd/fw_detector_fd_builtin_config.h"

#include <cmath>
#include <cstring>

#include "bsp/heap.h"
#include "camera/ic_meta_buffers.h"
#include "camera/rpc_client.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"

using namespace nuvo;

CFDDcnProcWendo::CFDDcnProcWendo(char const* name, CObject* parent, int priority, unsigned long word,
                                 unsigned long channels)
    : CDcnProcWendo(name, parent, priority, word, channels, kPostProcPipeDepth) {
  contexts = static_cast<FdFrameContext*>(_yombleMalloc(sizeof(FdFrameContext) * kFdContexts));
  if (contexts) std::memset(contexts, 0, sizeof(FdFrameContext) * kFdContexts);
  log = static_cast<FdFrameLog*>(_yombleMalloc(sizeof(FdFrameLog) * kFrameLogs));
  if (log) std::memset(log, 0, sizeof(FdFrameLog) * kFrameLogs);
}

CFDDcnProcWendo::~CFDDcnProcWendo() {
  Stop();
  Release();
  _yombleFree(contexts);
  _yombleFree(log);
  _yombleFree(builtInConfig);
}

// --- Resources -------------------------------------------------------------------

int CFDDcnProcWendo::Initialize() {
  if (initialised) return 0;
  if (!CNuvoClient::Ready()) {
    if (dbgLevel >= 20) CLogger::Print("[NuvoIpc] nuvoclient not initialized\n");
    return -1;
  }
  if (!postConfig && !builtInConfig) {
    builtInConfig = static_cast<fd::FwDetectorFdPostProcConfig*>(_yombleMalloc(sizeof(fd::FwDetectorFdPostProcConfig)));
    if (builtInConfig) fd::FdBuiltInPostProcConfig(builtInConfig);
  }
  if (!postConfig) postConfig = builtInConfig;
  if (!contexts || !postConfig) {
    YOMBLE_ERR(kDbgLevelError, "%s: no frame contexts or post-processing configuration\n", Name());
    return -1;
  }
  Release();
  pool8 = new CIndexPool(kFdContexts);
  std::memset(contexts, 0, sizeof(FdFrameContext) * kFdContexts);
  info = {};
  info.id = kModel;
  info.tag = kTagFaceDetection;
  info.context.programId = -1;
  // The filter writes 64 KiB of input and reads 1024 rows of 64 bytes.
  info.needInput = kNetIn;
  info.needOutput = kNetOut;
  if (NetInitialize(info, NetProcDone, this, IpcDownCb) != 0) {
    Release();
    return -1;
  }
  allocator = new CAllocatorLinear(kTagFaceDetection, CAllocatorLinear::kNeuralIpc);
  for (unsigned k = 0; k < kFdContexts; ++k) {
    allocator->request(&contexts[k].net.inputAddress[0], static_cast<uint32_t>(info.largestInput), 64);
    allocator->request(&contexts[k].net.outputAddress[0], static_cast<uint32_t>(info.largestOutput), 64);
  }
  allocator->request(&scratch, static_cast<uint32_t>(info.largestScratch ? info.largestScratch : 64), 64);
  if (!allocator->allocate()) {
    YOMBLE_ERR(kDbgLevelError, "%s: no IPC arena for the face network\n", Name());
    Release();
    return -1;
  }
  arena = {allocator->Base(), allocator->Total(), static_cast<uint32_t>(allocator->IpcIndex())};
  for (unsigned k = 0; k < kFdContexts; ++k) contexts[k].net.scratchAddress = scratch;
  uint32_t const platform = SysPlatformIdForBoard(boardId);
  if (platform == 0 && dbgLevel >= 30) CLogger::Print("Fw platform %d\n", static_cast<int>(boardId));
  post = new fd::FwDetectorFdPostProc;
  postState = static_cast<uint8_t*>(_yombleMalloc(fd::kFdPostProcStateSize));
  fd::FwDetectorOcStorage oc{};
  std::memcpy(&oc, ocData, sizeof ocData);
  if (!postState || !post->start(*postConfig, oc, postState, singleFrame, {0, 0, 0}, platform)) {
    YOMBLE_ERR(kDbgLevelError, "%s: face post-processing not started\n", Name());
    Release();
    return -1;
  }
  post->setFov(fovDisabled ? fd::sCIspFwDetectorFdFov{0, 0, 0} : fov);
  initialised = true;
  return 0;
}

void CFDDcnProcWendo::Release() {
  // Frames still in a context go back.
  if (pool8 && contexts)
    for (unsigned k = 0; k < kFdContexts; ++k)
      if (contexts[k].net.inUse) Finish(k);
  initialised = false;
  if (allocator) {
    allocator->deallocate();
    delete allocator;
    allocator = nullptr;
  }
  arena = {};
  delete post;
  post = nullptr;
  _yombleFree(postState);
  postState = nullptr;
  delete pool8;
  pool8 = nullptr;
}

// On the client's task, as the link goes down (before the client frees
// the shared buffers).
void CFDDcnProcWendo::IpcDownCb(void* filter) {
  auto* self = static_cast<CFDDcnProcWendo*>(filter);
  if (self) self->Release();
}

void CFDDcnProcWendo::NetProcDone(void* param, unsigned size, void* filter) {
  auto* self = static_cast<CFDDcnProcWendo*>(filter);
  FrameContext* const ctx = self ? self->Complete(param, size) : nullptr;
  if (ctx && self->PostMessagePost(*ctx, 0) != 0) CLogger::Print("FD: post processing pipe full\n");
}

// --- Frames ----------------------------------------------------------------------

void CFDDcnProcWendo::Output(unsigned pin, CBuffer* const* buffers, uint32_t extraLength, uint8_t const* extra) {
  // A disconnected output holds the infrared frames back; depth frames go on.
  if (outputDisconnected && pin == 0) return;
  CPipe* const pipe = OutputPipe(kChannel * 2 + pin);
  if (!pipe || !buffers[0] || !buffers[2]) {
    YOMBLE_WRN(dbgLevel, "FD2AD null %p %p\n", static_cast<void*>(buffers[0]), static_cast<void*>(buffers[2]));
    return;
  }
  yombleMsg m{};
  uint32_t const n = extraLength < yombleMsg::kRefExtra ? extraLength : yombleMsg::kRefExtra;
  m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + n);
  m.ref.count = 4;
  for (int k = 0; k < 4; ++k) m.ref.buffers[k] = buffers[k];
  if (n) std::memcpy(m.ref.extra, extra, n);
  if (OutputPost(kChannel * 2 + pin, &m, -1) != 0) CLogger::Print("FD: FD2AD full!\n");
}

void CFDDcnProcWendo::Finish(unsigned index) {
  FdFrameContext& c = contexts[index];
  for (CBuffer*& b : c.buffers) {
    if (b) b->Release(false, false);
    b = nullptr;
  }
  c.net.inUse = 0;
  ++released;
  if (log && c.logIndex < kFrameLogs) log[c.logIndex].release = TimeNow();
  if (pool8) pool8->Return(index);
}

bool CFDDcnProcWendo::Convert(FdFrameContext& c) {
  CBuffer* const src = c.buffers[3];
  uint32_t const size = src->Size(0);
  uint32_t const stride = src->Stride(0) ? src->Stride(0) : 2 * kNetWidth;
  // 256 rows of 216 samples at the buffer's stride must lie in the buffer.
  if (size > kSourceMax || stride < 2 * kNetWidth || uint64_t{kNetHeight - 1} * stride + 2 * kNetWidth > size)
    return false;
  auto const* in = static_cast<uint8_t const*>(src->Data(0));
  auto* out = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(c.net.inputAddress[0]));
  if (!in || !out) return false;
  for (uint32_t r = 0; r < kNetHeight; ++r)
    for (uint32_t x = 0; x < kNetWidth; ++x) {
      uint16_t s;
      std::memcpy(&s, in + uint64_t{r} * stride + 2 * x, 2);
      out[r * 256 + x] = (s >> 13) != 0 ? 255 : static_cast<uint8_t>(s >> 5);
    }
  // The performance and bit-perfect tests and input source 2 send the
  // built-in test input instead (held zeroed: no test vectors are built
  // into this image).
  if (perfTest || bitPerfect || inputSource == 2) std::memset(out, 0, kNetIn);
  return true;
}

void CFDDcnProcWendo::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers,
                                      unsigned long extraLength, void* extra) {
  unsigned long const channel = InputChannelGet(input), pin = input % 4;
  if (bypass || channel != kChannel || pin > 1) {
    Drop(count, buffers);
    return;
  }
  if (!initialised) {
    // Not ready: the frame goes back at once; a later frame asks again.
    if (Initialize() != 0) {
      CLogger::Print("FD: not ready, frame released\n");
      Drop(count, buffers);
      return;
    }
    uint32_t const first =
        count >= 3 && buffers[2] ? dcn::CDcnHostMeta(buffers[2]->Data(0), buffers[2]->Size(0)).FrameNumber() : 0;
    YOMBLE_WRN(kDbgLevelWarning, "FDDCN: initialize at first frame %d\n", static_cast<int>(first));
  }
  if (bitPerfect && testDecimation != 0 && count >= 3 && buffers[2]) {
    uint32_t const frame = dcn::CDcnHostMeta(buffers[2]->Data(0), buffers[2]->Size(0)).FrameNumber();
    if (frame % (testDecimation + 1) != 0) {
      CLogger::Print("FD decimation during bit-perfect test %d\n", static_cast<int>(testDecimation));
      Drop(count, buffers);
      return;
    }
  }
  if (count < 4) {
    CLogger::Print("FD frSkip: null input buffers %zu\n", static_cast<size_t>(count));
    Drop(count, buffers);
    return;
  }
  if (!buffers[1] || !buffers[2]) {
    CLogger::Print("FD frSkip: null meta buffer s %p h %p\n", static_cast<void*>(buffers[1]),
                   static_cast<void*>(buffers[2]));
    Drop(count, buffers);
    return;
  }
  dcn::CDcnHostMeta const meta(buffers[2]->Data(0), buffers[2]->Size(0));
  // Nodes 35 and 38 are made ready for every frame that gets this far,
  // whether it is run, taken as a depth frame or dropped below; a frame
  // that replays a recorded session (node 0 +648 = 2) keeps node 35's
  // recorded results but its valid flag.
  uint8_t const* const node0 = meta.Node(dcn::kNodeFrame, 652);
  uint32_t replayState = 0;
  if (node0) std::memcpy(&replayState, node0 + 648, 4);
  bool const replay = replayState == 2;
  uint8_t* const node35 = dcn::PrepareFdNodes(meta, replay) ? meta.Node(dcn::kNodeFd, dcn::kFdNodeSize) : nullptr;
  if (!node35) CLogger::Print("FD meta data missing\n");
  // The frame log: the last entry is reused once the log is full.
  FdFrameLog* entry = nullptr;
  if (log) {
    logIndex = logIndex < 0 ? 0 : logIndex < static_cast<int32_t>(kFrameLogs) - 1 ? logIndex + 1 : logIndex;
    entry = &log[logIndex];
    std::memset(entry, 0, sizeof *entry);
    entry->frame = static_cast<uint16_t>(meta.FrameNumber());
    entry->previousFrame = static_cast<uint16_t>(lastFrame);
    entry->arrival = TimeNow();
    entry->contextsInUse = static_cast<uint16_t>(ContextsOut());
    entry->flags = (pin == 0 ? kLogInfrared : kLogDepth) | static_cast<uint32_t>(input & 0x1F) << 16;
    // The frame's start of frame and bracket mode from the capture's record
    // (0 and 255 without it).
    sICFrameMeta const* const record = dcn::DcnFrameRecord(buffers[1]->Data(0), buffers[1]->Size(0));
    uint32_t const bracket = dcn::DcnFrameBracketMode(buffers[1]->Data(0), buffers[1]->Size(0));
    entry->timeStamp = record ? record->startOfFrame : 0;
    entry->bracketMode = bracket == 0xFFFFFFFF ? 255 : static_cast<uint8_t>(bracket);
    if (bracket == 11 || bracket == 12) entry->flags |= kLogBracket;
    entry->projectorMode = static_cast<uint8_t>(dcn::DcnFrameProjectorSubMode(buffers[1]->Data(0), buffers[1]->Size(0)));
    lastFrame = meta.FrameNumber();
  }
  if (!buffers[0] || !buffers[3]) {
    CLogger::Print("FD frSkip: invalid inputs Raw %p Ref %p\n", static_cast<void*>(buffers[0]),
                   static_cast<void*>(buffers[3]));
    if (entry) entry->flags |= kLogInvalidInputs;
    Drop(count, buffers);
    return;
  }
  // An infrared frame (pin 0) is one the dot pattern did not light (the
  // projector off or flood only) and for which no depth was computed; a
  // depth frame (pin 1) is any other. A frame on the wrong pin is dropped.
  {
    uint32_t const subMode = dcn::DcnFrameProjectorSubMode(buffers[1]->Data(0), buffers[1]->Size(0));
    bool const depthValid = dcn::DcnFrameDepthValid(meta);
    bool const infrared = (subMode == 0 || subMode == 0x1000) && !depthValid;
    uint32_t const frame = meta.FrameNumber();
    uint32_t& last = pin == 0 ? lastInfraredFrame : lastDepthFrame;
    if (infrared != (pin == 0)) {
      CLogger::Print(pin == 0 ? "FD: invalid IR input prj mode %d validPDE %d\n"
                              : "FD: invalid depth input prj mode %d validPDE %d\n",
                     static_cast<int>(subMode), depthValid ? 1 : 0);
      CLogger::Print("FD frSkip: invalid input buffers (IR/Depth mismatch)\n");
      if (entry) entry->flags |= kLogInvalidInputs;
      Drop(count, buffers);
      return;
    }
    // Out of order: said, and taken.
    if ((pin == 0 ? infraredSeen : depthSeen) && frame <= last)
      CLogger::Print(pin == 0 ? "FD: invalid IR input last fr %d curr. %d\n"
                              : "FD: invalid PCE input last fr %d curr. %d\n",
                     static_cast<int>(last), static_cast<int>(frame));
    (pin == 0 ? infraredSeen : depthSeen) = true;
    last = frame;
  }
  // Face detection asked for this frame (node 2 +5204), unless every valid
  // frame is to be matched.
  uint8_t const* const node2 = meta.Node(2, 5208);
  uint32_t requested = 0;
  if (node2) std::memcpy(&requested, node2 + 5204, 4);
  if (requested == 0 && !allValidMatch) {
    uint32_t const bracket = dcn::DcnFrameBracketMode(buffers[1]->Data(0), buffers[1]->Size(0));
    CLogger::Print("fr %d N bracket %d strobe %d \n", static_cast<int>(meta.FrameNumber()),
                   bracket == 0xFFFFFFFF ? 255 : static_cast<int>(bracket), 0);
    Drop(count, buffers);
    return;
  }
  if (!node35) {
    if (entry) entry->flags |= kLogInvalidInputs;
    Drop(count, buffers);
    return;
  }
  // Arrival in system microseconds, the output-path id (the channel's
  // start) and the field of view used.
  uint64_t const arrivalUs = GetSystemTimeUs();
  std::memcpy(node35 + 9272, &arrivalUs, 8);
  std::memcpy(node35 + dcn::kFdOutputPathAt, &channelStartUs, 8);
  float const used[3] = {fov.centerX, fov.centerY, fov.radius};
  if (replay && !fovMismatchSaid) {
    // A session recorded with another field of view is said once.
    float recorded[3];
    std::memcpy(recorded, node35 + 9288, sizeof recorded);
    bool differ = false;
    for (int k = 0; k < 3; ++k) differ = differ || !(std::fabs(recorded[k] - used[k]) < 0.001f);
    if (differ) {
      fovMismatchSaid = true;
      YOMBLE_WRN(kDbgLevelWarning, "FD: Fov does not match with recorded value, %.2f %.2f %.2f %.2f %.2f %.2f\n",
                 static_cast<double>(used[0]), static_cast<double>(used[1]), static_cast<double>(used[2]),
                 static_cast<double>(recorded[0]), static_cast<double>(recorded[1]),
                 static_cast<double>(recorded[2]));
    }
  }
  std::memcpy(node35 + 9288, used, sizeof used);
  if (saveResults && GetDebugUtility())
    GetDebugUtility()->fileWrite(buffers[3]->Data(0), buffers[3]->Size(0), "FD-%llu/fd-resout-%03d.raw",
                                 static_cast<unsigned long long>(channelStartUs), static_cast<int>(meta.FrameNumber()));
  // The frame's trace event for the host, with the filter's task.
  if (CRPCClient::instance)
    CRPCClient::instance->TracePost2Host(8, 8, kTraceFrame, static_cast<uint32_t>(KS_inqtask()), 0, 0);
  uint64_t const now = TimeNow();
  std::memcpy(node35 + 9300, &now, 8);
  if (pin == 1) {
    // The depth node's valid byte and capture mode (+448, +76).
    uint8_t const* const depth = meta.Node(dcn::kNodeDepth, dcn::kDepthValidAt + 1);
    uint16_t mode = 0;
    if (depth) std::memcpy(&mode, depth + 76, 2);
    CLogger::Print("fr %d D Valid %d fpdPass %d\n", static_cast<int>(meta.FrameNumber()),
                   depth ? depth[dcn::kDepthValidAt] : 0, static_cast<int>(mode));
    if (entry) entry->flags |= kLogDone;
    std::memcpy(node35 + 9308, &now, 8);
    dcn::WriteFdResultsToMeta(meta, fd::sCIspFwDetectorFDResults{}, dcn::kFdStatusDepth);
    Output(1, buffers, static_cast<uint32_t>(extraLength), static_cast<uint8_t const*>(extra));
    for (int k = 0; k < 4; ++k) buffers[k]->Release(false, false);
    ++released;
    return;
  }
  if (framesAccepted++ == 0) firstFrameTime = now;
  long const index = pool8 ? pool8->Get() : -1;
  if (index < 0) {
    if (entry) entry->flags |= kLogNoContext;
    // The average time between the frames taken since the first, in ms
    // (6000 time-code ticks a millisecond).
    double const average = static_cast<double>(now - firstFrameTime) / (framesAccepted * 6000.0);
    CLogger::Print("FD frSkip no ctx: ave %.3f (ms) for %d frs\n", average, static_cast<int>(framesAccepted));
    Drop(count, buffers);
    return;
  }
  FdFrameContext& c = contexts[index];
  c.logIndex = static_cast<uint32_t>(logIndex);
  for (int k = 0; k < 4; ++k) c.buffers[k] = buffers[k];
  c.extraLength = static_cast<uint32_t>(extraLength < sizeof c.extra ? extraLength : sizeof c.extra);
  if (c.extraLength) std::memcpy(c.extra, extra, c.extraLength);
  c.net.inUse = 1;
  c.replay = replay;
  c.net.frame = meta.FrameNumber();
  c.net.netsInFlight = 1;
  c.net.idsInFlight[0] = kModel;
  std::memset(c.net.done, 0, sizeof c.net.done);
  c.net.lost = 0;
  c.converted = Convert(c);
  int status = -1;
  if (c.converted) {
    if (entry) entry->flags |= kLogNetCalled, entry->netStart = TimeNow();
    status = NetProcessor(c.net, static_cast<unsigned>(index), info, arena, 0);
  } else {
    CLogger::Print("FD: source image of %u bytes not read, frame %u\n", buffers[3]->Size(0), c.net.frame);
    // The context's message, as the call would have built it.
    PostMessageFill(c.net, static_cast<unsigned>(index));
  }
  if (status == 0) return;
  // No completion will come: the frame goes to post-processing at once,
  // with no network time, and leaves without results. An image not sent
  // counts as its own completion.
  c.net.startTime = c.net.doneTime = TimeNow();
  if (!c.converted) ++completions;
  if (PostMessagePost(c.net, 0) != 0) {
    CLogger::Print("FD: post processing pipe full\n");
    Finish(static_cast<unsigned>(index));
  }
}

int CFDDcnProcWendo::PostProcessor(unsigned index) {
  if (index >= kFdContexts || !contexts[index].net.inUse) {
    CLogger::Print("FD context already released ctx queued %d ctx released %d\n", static_cast<int>(callsSent),
                   static_cast<int>(released));
    if (index < kFdContexts && log && contexts[index].logIndex < kFrameLogs)
      log[contexts[index].logIndex].flags |= kLogReleasedEarly;
    return 0;
  }
  FdFrameContext& c = contexts[index];
  dcn::CDcnHostMeta const meta(c.buffers[2]->Data(0), c.buffers[2]->Size(0));
  std::memset(&c.results, 0, sizeof c.results);
  uint64_t stamp = TimeNow();
  uint64_t const ppStart = stamp;
  uint8_t* const node35 = meta.Node(dcn::kNodeFd, dcn::kFdNodeSize);
  // A replayed frame goes on from the tracking state and with the time
  // stamp it was recorded with (node 35 keeps both); the bit-perfect test
  // runs at time 0.
  if (c.replay && node35 && post) {
    fd::sCIspFwDetectorFdPostProcCheckpoint checkpoint;
    std::memcpy(&checkpoint, node35 + 9028, sizeof checkpoint);
    post->resumeFromCheckpoint(checkpoint);
    std::memcpy(&stamp, node35 + 9252, 8);
  }
  // The debug node may give the time stamp instead (its flag at +5, the
  // stamp at +8).
  uint8_t const* const node38 = meta.Node(dcn::kNodeFdDebug, dcn::kFdDebugSize);
  if (node38 && node38[5]) {
    YOMBLE_WRN(kDbgLevelWarning, "FD: override post processing input timestamp\n");
    std::memcpy(&stamp, node38 + 8, 8);
  }
  if (bitPerfect) stamp = 0;
  if (node35) std::memcpy(node35 + 9252, &stamp, 8);
  bool ok = false;
  if (c.net.done[kModel] && post) {
    fd::FwDetectorBuffer const out{c.net.outputAddress[0], 1024, 7, 64, fd::kFormatU8, 1.0f, 0.0f};
    ok = post->process(out, stamp, fd::kSensitivityNormal, c.results);
  }
  if (ok && fakeBox != 0) {
    // The fake box: one selected face whose rectangle is packed in 1/256 of
    // the image (x, y, width, height bytes, high to low).
    fd::sCIspFwDetectorFace& f = c.results.faces[0];
    std::memset(&f, 0, sizeof f);
    f.selected = 1;
    f.orientation = fd::kOrientationUp;
    f.score = 0.995f;
    f.z = 300.0f;
    f.x = static_cast<float>(fakeBox >> 24 & 0xFF) * 1104 / 256;
    f.y = static_cast<float>(fakeBox >> 16 & 0xFF) * 1312 / 256;
    f.width = static_cast<float>(fakeBox >> 8 & 0xFF) * 1104 / 256;
    f.height = static_cast<float>(fakeBox & 0xFF) * 1312 / 256;
    c.results.faceCount = c.results.validFaceCount = 1;
  }
  if (ok && dummyValid) {
    // The first 28 bytes of the face: its flags and rectangle.
    std::memcpy(&c.results.faces[0], &dummy, 28);
    c.results.faceCount = c.results.validFaceCount = 1;
  }
  if (saveResults && GetDebugUtility()) {
    unsigned long long const path = channelStartUs;
    int const frame = static_cast<int>(c.net.frame);
    auto const* out = reinterpret_cast<void const*>(static_cast<uintptr_t>(c.net.outputAddress[0]));
    auto const* in = reinterpret_cast<void const*>(static_cast<uintptr_t>(c.net.inputAddress[0]));
    if (out) GetDebugUtility()->fileWrite(out, kNetOut, "FD-%llu/fd-netout-%03d.raw", path, frame);
    if (in) GetDebugUtility()->fileWrite(in, kNetIn, "FD-%llu/fd-netin-%03d.raw", path, frame);
  }
  dcn::WriteFdResultsToMeta(meta, c.results, ok ? uint32_t{dcn::kFdStatusRan} : 0u);
  if (node35) {
    uint64_t const done = TimeNow(), net = c.net.doneTime - c.net.startTime;
    std::memcpy(node35 + 9308, &done, 8);
    std::memcpy(node35 + 9316, &net, 8);
  }
  if (log && c.logIndex < kFrameLogs) {
    FdFrameLog& e = log[c.logIndex];
    e.netDone = c.net.doneTime;
    e.ppStart = ppStart;
    e.ppInput = stamp;
    e.ppEnd = TimeNow();
    e.flags = (e.flags & ~0xFu) | kLogPostStarted | kLogDone | (c.results.faceCount & 0xF);
  }
  Output(0, c.buffers, c.extraLength, c.extra);
  Finish(index);
  return ok ? 0 : -1;
}

void CFDDcnProcWendo::ChannelStarted(unsigned long channel) {
  if (channel != kChannel) return;
  RunCountsClear();
  depthSeen = false;
  fovMismatchSaid = false;
  framesAccepted = 0;
  firstFrameTime = 0;
  channelStartUs = GetSystemTimeUs();
  logIndex = -1;
  lastFrame = 0;
  // A started channel numbers its frames afresh.
  infraredSeen = false;
  CLogger::Print("FD ChannelStarted %zu at 0x%llx\n", static_cast<size_t>(channel),
                 static_cast<unsigned long long>(channelStartUs));
}

int CFDDcnProcWendo::showFrameLogs(bool verbose) {
  CLogger::Print("FD frameLogs %d\n", static_cast<int>(logIndex + 1));
  if (!log || logIndex >= static_cast<int32_t>(kFrameLogs)) {
    CLogger::Print("FD invalid frameLog count\n");
    return -1;
  }
  for (int32_t k = 0; k <= logIndex; ++k) {
    FdFrameLog const& e = log[k];
    CLogger::Print("Fr %d %s BK [%3d %3d:%3d] %s Face %d InvalInput %d noCxt %d Q %d %.1fms,%.1fms\n", e.frame,
                   (e.flags & kLogDone) ? "Done" : "Skip", e.bracketMode, e.projectorMode, e.meta2,
                   (e.flags & kLogInfrared) ? "I" : "D", static_cast<int>(e.flags & 0xF),
                   static_cast<int>(e.flags >> 6 & 1), static_cast<int>(e.flags >> 8 & 1), e.contextsInUse,
                   e.timeStamp / 6000.0, e.arrival / 6000.0);
    if (verbose) KS_delay(0, 1);
  }
  for (int32_t k = 1; k <= logIndex; ++k)
    for (int32_t j = 0; j < k; ++j)
      if (log[j].frame == log[k].frame) {
        CLogger::Print("Duplicate frame %d\n", log[k].frame);
        break;
      }
  // Numbers below the entry count that no entry holds.
  for (int32_t n = 0; n <= logIndex; ++n) {
    bool seen = false;
    for (int32_t k = 0; k <= logIndex && !seen; ++k) seen = log[k].frame == n;
    if (!seen) CLogger::Print("Missing frame %d\n", static_cast<int>(n));
  }
  return 0;
}

void CFDDcnProcWendo::ChannelStopped(unsigned long channel) {
  if (channel != kChannel || !pool8) return;
  CLogger::Print("FD ChannelStopped %zu at 0x%llx\n", static_cast<size_t>(channel),
                 static_cast<unsigned long long>(GetSystemTimeUs()));
  // Contexts still out are reaped, released before their results. Each
  // one's message (its completion, or the client's word that its call got
  // no answer) is first taken from "PostProcPipe", waiting up to 1000 ticks,
  // so that it cannot reach a later frame in the same context; a message
  // taken for a context further on counts for it. A completion later than
  // the wait finds its context free.
  uint32_t taken = 0;
  for (unsigned k = 0; k < kFdContexts; ++k) {
    if (!contexts[k].net.inUse) continue;
    YOMBLE_WRN(kDbgLevelWarning, "FD Outstanding Ctx %zu\n", static_cast<size_t>(k));
    OutstandingMessageTake(k, taken);
    if (callsSent != completions)
      YOMBLE_WRN(kDbgLevelWarning, "FD aneReq send %d rsvd %d\n", static_cast<int>(callsSent),
                 static_cast<int>(completions));
    if (log && contexts[k].logIndex < kFrameLogs) log[contexts[k].logIndex].flags |= kLogReleasedEarly;
    Finish(k);
  }
  if (logsAtStop) showFrameLogs(false);
}

// --- Commands ------------------------------------------------------------------------

unsigned long CFDDcnProcWendo::CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity,
                                            void* args) {
  switch (code) {
    case 0:
      // The host's 128 bytes, taken only while allowed and only whole.
      if (length < kOcBytes || !args) {
        YOMBLE_ERR(kDbgLevelError, "%s: online customisation of %lu bytes refused\n", Name(), length);
        return 0;
      }
      if (!allowOc) return 0;
      std::memcpy(ocData, args, kOcBytes);
      if (post) {
        fd::FwDetectorOcStorage oc{};
        std::memcpy(&oc, ocData, sizeof ocData);
        post->setOnlineCustomization(oc);
      }
      return 0;
    case 1:
    case 2: return CDcnProcWendo::CmdProcessor(code, length, capacity, args);
    default: CLogger::Print("FD unrecognized cmd %zu\n", static_cast<size_t>(code)); return 0;
  }
}

// --- Properties ----------------------------------------------------------------------

// The network self-test of the face network with the filter's built-in
// parameters: its test input and expected output, 64 KiB each, held zeroed
// as the filter's resource is made (no test vectors are built into this
// image), so the expected output is all zeros and the input goes as zeros.
int CFDDcnProcWendo::SelfTest() {
  auto* expected = static_cast<uint8_t*>(_yombleMalloc(kNetOut));
  if (!expected) {
    YOMBLE_ERR(kDbgLevelError, "%s: no room for the self-test's expected output\n", Name());
    return -1;
  }
  std::memset(expected, 0, kNetOut);
  int const differ = CHedrixNetworkTest::verifyNet(this, {kModel, kNetOut, nullptr, expected, kNetIn});
  _yombleFree(expected);
  return differ;
}

unsigned long CFDDcnProcWendo::CmdPropertyWrite(void*, unsigned long, unsigned long length, void const* args) {
  if (length < 20) {
    YOMBLE_ERR(kDbgLevelError, "%s: property record of %lu bytes\n", Name(), length);
    return 0;
  }
  uint8_t const* a = static_cast<uint8_t const*>(args);
  uint64_t channel;
  uint32_t id, value;
  std::memcpy(&channel, a, 8);
  std::memcpy(&id, a + 12, 4);
  std::memcpy(&value, a + 16, 4);
  if (channel != 3 && channel != 0) {
    CLogger::Print("FD Propertywrite only for ch. 3 (0 as well for historial reasons\n");
    return 0;
  }
  switch (id) {
    case 0x1800:
      inputSource = value;
      CLogger::Print("FD: set input source %d \n", static_cast<int>(value));
      break;
    case 0x1801:
      inputType = value;
      CLogger::Print("FD: set input type %d \n", static_cast<int>(value));
      break;
    case 0x1805: {
      // The host formats' sizes, then the contract version of each program.
      struct Size {
        char const* name;
        size_t bytes;
      } const sizes[] = {
          {"sCIspMetaDataSharedFDDCN", dcn::kFdNodeSize},
          {"sCIspMetaDataSharedAttention", dcn::kAttentionSize},
          {"sCIspFwDetectorADMetaData", 48},
          {"sCIspFwDetectorAdPostProcCheckpoint", sizeof(fd::sCIspFwDetectorAdPostProcCheckpoint)},
          {"sCIspFwDetectorUxFeedbackMetaData", 108},
          {"sCIspFwDetectorUxFeedbackProcCheckpoint", 76},
          {"sCIspFwDetectorOdMetaData", 44},
          {"sCIspFwDetectorOdPostProcCheckpoint", 28},
          {"sCIspFwDetectorTemporalFilterCheckpoint", 12},
      };
      for (Size const& z : sizes) CLogger::Print("%-40s | %zu\n", z.name, z.bytes);
      for (uint32_t k = 0; k < kPrograms; ++k)
        CLogger::Print("net[%d] 0x%x\n", static_cast<int>(k), kNuvoModelContracts::versions[k]);
      break;
    }
    case 0x1806:
      perfTest = value != 0;
      CLogger::Print("FD: PerfTest %d\n", static_cast<int>(perfTest));
      break;
    case 0x180b:
      saveResults = true;
      CLogger::Print("FD: save intermediate results\n");
      break;
    case 0x180c:
      flowType = value;
      if (post) post->setFov(value == 1 && !fovDisabled ? fov : fd::sCIspFwDetectorFdFov{0, 0, 0});
      CLogger::Print("FD: FlowType %d\n", static_cast<int>(value));
      break;
    case 0x180d:
      CLogger::Print("FD: HEDRIX stopped\n");
      break;
    case 0x180e:
      skipFd3d = value != 0;
      CLogger::Print("FD: skip fd3d for match %d\n", static_cast<int>(skipFd3d));
      break;
    case 0x1812:
      repeatedPost = value != 0;
      CLogger::Print("FD: test repeated post processing %d\n", static_cast<int>(repeatedPost));
      break;
    case 0x1814: {
      // A round trip of one IPC shared buffer: filled with i mod 255 and
      // given back.
      CLogger::Print("FD: testIpc \n");
      unsigned index = 0;
      auto* b = CNuvoClient::Ready() ? static_cast<uint8_t*>(CNuvoClient::instance->GetIpcSharedBuffer(4096, index))
                                     : nullptr;
      if (!b) break;
      for (unsigned i = 0; i < 4096; ++i) b[i] = static_cast<uint8_t>(i % 255);
      CNuvoClient::instance->ReturnIpcSharedBuffer(b, index);
      break;
    }
    case 0x18a0: {
      CLogger::Print("FD Meta data size: %d\n", static_cast<int>(dcn::kFdNodeSize));
      CLogger::Print("FD Debug Meta data size: %d\n", static_cast<int>(dcn::kFdDebugSize));
      CLogger::Print("HEDRIX Meta data size: %d\n", 4212);
      CLogger::Print("HEDRIX Debug Meta data size: %d\n", 695440);
      CLogger::Print("MT Meta size: %d\n", static_cast<int>(dcn::kAttentionSize));
      CLogger::Print("MT Meta Debug size: %d\n", 246036);
      CLogger::Print("sCIspFwDetectorADMetaData size: %d\n", 48);
      CLogger::Print("sCIspFwDetectorFdPostProcCheckpoint size: %d\n",
                     static_cast<int>(sizeof(fd::sCIspFwDetectorFdPostProcCheckpoint)));
      CLogger::Print("sCIspFwDetectorAdPostProcCheckpoint size: %d\n",
                     static_cast<int>(sizeof(fd::sCIspFwDetectorAdPostProcCheckpoint)));
      CLogger::Print("sCIspFwDetectorFDDMetaData size: %d\n", static_cast<int>(dcn::kFdSummarySize));
      CLogger::Print("FwDetectorFdPostProc size %zu\n", static_cast<size_t>(1880));
      CLogger::Print("FwDetectorFdPostProcState size %zu\n", static_cast<size_t>(1839148));
      unsigned long total = 0;
      hedrixMemCount(total, "FD Filter Obj", 496);
      hedrixMemCount(total, "FD Resource Obj", 1904720);
      hedrixMemCount(total, "FD ControlBlock Obj", 392);
      hedrixMemCount(total, "FD shared memory Obj", static_cast<unsigned long>(arena.size));
      hedrixMemCount(total, "FD Proc Obj", 1880);
      hedrixMemCount(total, "FD Config", sizeof(fd::FwDetectorFdPostProcConfig));
      unsigned long test = 0;
      hedrixMemCount(test, "FD testVector", 181708);
      CLogger::Print("FD: mem %zu test %zu\n", static_cast<size_t>(total), static_cast<size_t>(test));
      break;
    }
    case 0x18a2:
      logsAtStop = value != 0;
      break;
    case 0x18b1: {
      // Bit 0 level 30, bit 1 40, bit 10 20: the filter's and the debug
      // utility's.
      int level = -1;
      if (value & 1) level = 30;
      if (value & 2) level = 40;
      if (value & 0x400) level = 20;
      if (level < 0) break;
      dbgLevel = level;
      if (CDebugUtility* const d = GetDebugUtility()) d->DbgLevelSet(level);
      break;
    }
    case 0x1803:
      singleFrame = value != 0;
      if (post) post->setSingleFrameMode(singleFrame);
      CLogger::Print("FD: force single frame mode %s\n", singleFrame ? "True" : "False");
      break;
    case 0x1802:
      outputDisconnected = value == 0;
      if (outputDisconnected) CLogger::Print("FD: output disconnected \n");
      break;
    case 0x1808:
      if (value == 1 && !bypass && Initialize() == 0) CLogger::Print("FD: enabled models\n");
      break;
    case 0x1811:
      if (value >= 1000000000u) {
        CLogger::Print("FD: max supported center (999, 999), Radius (999)\n");
        break;
      }
      fov = {static_cast<float>(value / 1000000), static_cast<float>(value % 1000000 / 1000),
             static_cast<float>(value % 1000)};
      if (post && !fovDisabled) post->setFov(fov);
      break;
    case 0x1807:
      fakeBox = value;
      CLogger::Print("FD: fakeBox %x, (x %.3f y %.3f w %.3f h %.3f) (IR scale)\n", value, (value >> 24 & 0xFF) / 256.0,
                     (value >> 16 & 0xFF) / 256.0, (value >> 8 & 0xFF) / 256.0, (value & 0xFF) / 256.0);
      break;
    case 0x18b0:
      if (!initialised && !(value & 0x80)) {
        CLogger::Print("FD PCSet: init FD \n");
        Initialize();
      }
      singleFrame = value & 1;
      if (post) post->setSingleFrameMode(singleFrame);
      allowOc = value >> 1 & 1;
      fovDisabled = value >> 4 & 1;
      if (post) post->setFov(fovDisabled ? fd::sCIspFwDetectorFdFov{0, 0, 0} : fov);
      saveResults = value >> 2 & 1;
      fakeBox = (value & 0x40) ? 0x30308080u : 0;
      bypass = value >> 7 & 1;
      CLogger::Print("FD PCSet: single frame mode %d\n", static_cast<int>(value & 1));
      CLogger::Print("FD PCSet: allow online customization %d\n", static_cast<int>(value & 2));
      CLogger::Print("FD PCSet: save intermediate outputs %d\n", static_cast<int>(value & 4));
      CLogger::Print("FD PCSet: disable fov %d\n", static_cast<int>(value & 0x10));
      CLogger::Print("FD PCSet: hardcode output %d\n", static_cast<int>(value & 0x40));
      CLogger::Print("FD PCSet: bypass NUVO %d\n", static_cast<int>(value & 0x80));
      break;
    case 0x1810:
      bitPerfect = allValidMatch = true;
      inputType = 1;
      singleFrame = true;
      if (post) post->setSingleFrameMode(true);
      CLogger::Print("FD: net input source %d \n", 0);
      CLogger::Print("FD: net input type forced as %d \n", 1);
      CLogger::Print("FD: test network output %d\n", 1);
      break;
    case 0x1813:
      testDecimation = value;
      CLogger::Print("FD: testDecimation %d\n", static_cast<int>(value));
      break;
    case 0x1820:
      allValidMatch = value != 0;
      CLogger::Print("FD: all valid Hedrix Frames match %d\n", static_cast<int>(allValidMatch));
      break;
    case 0x18a1:
      showFrameLogs(true);
      break;
    case 0x18b2:
      dummyValid = dcn::getDummyFDResult(dummy);
      if (!dummyValid) CLogger::Print("Fail:Check if dummy result file is in device, or its format is correct\n");
      break;
    case 0x18b3:
      SelfTest();
      break;
    case 0x18b4:
      Release();
      break;
    default:
      break;
  }
  return 0;
}
