#include "durlo/nuvo_server.h"

#include <cmath>
#include <cstring>

#include "durlo/sys_util.h"
#include "durlo/trace_buffer.h"
#include "yomble/logger.h"

namespace {

constexpr char kSource[] = "./durlo/server/CNuvoServer";
constexpr uint32_t kMiscTag = 0x4D495343;  // 'MISC'
constexpr uint32_t kTdBytes = 64, kKernelBytes = 256, kBufferBytes = 256, kProcRecord = 32;
constexpr uint32_t kTdBufIdx = 1, kKernelBufIdx = 2, kFirstBufIdx = 10;

constexpr uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }
void Put(uint8_t* b, uint32_t offset, uint32_t v) { memcpy(b + offset, &v, 4); }
constexpr uint32_t Version(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }


// Where the sections of a built-in program sit in its block.
struct Layout {
  uint32_t generic, td, tdProp, operation, procedure, kernel, buffers, total;
  uint32_t genericSize, procedureSize, procRecords;
};
using SlotInfo = CNuvoServer::SlotInfo;

// Generic buffer i of a slot's program: its type (0 input, 1 output, 2
// scratch), its size, and where it starts behind the first. A slot of
// pairs or triples with a scratch size opens with its scratch buffer, then
// each procedure's inputs and its output.
bool ScratchFirst(SlotInfo const& s) { return s.group != 0 && s.scratchBytes != 0; }
uint32_t BufferType(SlotInfo const& s, uint32_t i) {
  if (ScratchFirst(s)) return i == 0 ? 2 : (i - 1) % s.group + 1 == s.group ? 1 : 0;
  return i == 0 ? 0 : s.scratchBytes != 0 && i + 1 == s.buffers ? 2 : 1;
}
uint32_t BufferBytes(SlotInfo const& s, uint32_t i) {
  uint32_t const type = BufferType(s, i);
  bool const second = ScratchFirst(s) && s.group == 3 && (i - 1) % 3 == 1;
  uint32_t bytes = second  ? s.secondInputBytes
                   : type == 0 ? s.inputBytes
                   : type == 1 ? s.outputBytes
                               : s.scratchBytes;
  // Procedure p of such a slot takes a batch of p + 1 of the highest
  // procedure's objects: its buffers that share of the sizes (64-aligned).
  if (ScratchFirst(s) && i != 0) {
    uint64_t const p = (i - 1) / s.group, most = s.maxProcedure + 1;
    bytes = Align(uint32_t((uint64_t{bytes} * (p + 1) + most - 1) / most), 64);
  }
  return bytes != 0 ? bytes : kBufferBytes;
}
uint32_t BufferOffset(SlotInfo const& s, uint32_t i) {
  uint32_t at = 0;
  for (uint32_t k = 0; k < i; ++k) at += Align(BufferBytes(s, k), 256);
  return at;
}

Layout LayOut(SlotInfo const& s) {
  uint32_t const buffers = s.buffers, procedures = s.procedures;
  Layout l{};
  l.genericSize = 520 + 40 * buffers;
  l.generic = 0;
  l.td = Align(l.generic + l.genericSize, 64);
  l.tdProp = Align(l.td + 2 * kTdBytes, 64);
  l.operation = Align(l.tdProp + 4 + 2 * 48, 64);
  l.procedure = Align(l.operation + 4 + 80, 64);
  l.procRecords = Align(4 + 8 * procedures, 16);
  l.procedureSize = l.procRecords + kProcRecord * procedures;
  l.kernel = Align(l.procedure + l.procedureSize, 64);
  l.buffers = Align(l.kernel + kKernelBytes, 256);
  l.total = l.buffers + BufferOffset(s, buffers);
  return l;
}

// The network of a built-in slot: one operation of two TDs whose BARs name
// the TD section and the first generic buffer (the one every description
// lists), `procedures` procedures that all run it, `buffers` generic
// buffers (the first an input, the rest outputs, the last a scratch buffer
// when the slot gives one) placed in the block.
void Build(uint8_t* b, uint32_t host, SlotInfo const& s, sCDurloCmdProgramLoad* load) {
  uint32_t const buffers = s.buffers, procedures = s.procedures;
  Layout const l = LayOut(s);
  memset(b, 0, l.total);
  Put(b, l.generic, 1);
  Put(b, l.generic + 516, buffers);
  for (uint32_t i = 0; i < buffers; ++i) {
    const auto d =
        DurloDescriptor(kFirstBufIdx + i, BufferType(s, i), host + l.buffers + BufferOffset(s, i), BufferBytes(s, i));
    memcpy(b + l.generic + 520 + 40 * i, &d, sizeof(d));
  }
  for (uint32_t k = 0; k < 2; ++k) {
    uint8_t* td = b + l.td + kTdBytes * k;
    Put(td, 0, k);
    Put(td, 4, k == 0 ? (kTdBytes / 4 - 1) << 16 : 0);
    Put(td, 20, k == 0 ? kTdBytes : 0);
    Put(td, 24, 3u << 16);   // both engines, as the body's active-engine word says
    Put(td, 28, 8u << 2);    // one register write: word 8
    Put(td, 32, 1u << 19);   // active engines 1
    uint8_t* prop = b + l.tdProp + 4 + 48 * k;
    Put(prop, 0, k);
    Put(prop, 4, kTdBytes * k);
    Put(prop, 8, kTdBytes);
  }
  Put(b, l.tdProp, 2);
  Put(b, l.operation, 1);
  uint8_t* op = b + l.operation + 4;
  Put(op, 4, 0);                 // TDs 0..1
  Put(op, 8, 1);
  Put(op, 12, 2);                // two BARs
  Put(op, 16, 0), Put(op, 20, kTdBufIdx);
  Put(op, 24, 1), Put(op, 28, kFirstBufIdx);
  Put(b, l.procedure, procedures);
  for (uint32_t p = 0; p < procedures; ++p) {
    const uint32_t at = l.procRecords + kProcRecord * p;
    Put(b, l.procedure + 4 + 8 * p, at);
    Put(b, l.procedure + 8 + 8 * p, kProcRecord);
    uint8_t* r = b + l.procedure + at;
    Put(r, 4, 0);   // type 0
    Put(r, 8, 1);   // one event mask
    Put(r, 16, 16); // the reference at 4 + 16: operation 0
    Put(r, 28, 0);
  }
  *load = sCDurloCmdProgramLoad{};
  load->hdr.id = CDURLO_CMD_LOAD_PROGRAM;
  load->genericSection = DurloDescriptor(0, 0, host + l.generic, l.genericSize);
  load->kernelSection = DurloDescriptor(kKernelBufIdx, 0, host + l.kernel, kKernelBytes);
  load->tdSection = DurloDescriptor(kTdBufIdx, 0, host + l.td, 2 * kTdBytes);
  load->tdPropSection = DurloDescriptor(0, 0, host + l.tdProp, 4 + 2 * 48);
  load->operationSection = DurloDescriptor(0, 0, host + l.operation, 4 + 80);
  load->procedureSection = DurloDescriptor(0, 0, host + l.procedure, l.procedureSize);
  load->programId = 0xFFFFFFFF;
}

}  // namespace

// Slots 5, 6 and 7 describe one procedure's buffers: the programs hold
// enough generic buffers and procedures for their highest procedure. The
// face, attention, landmark and occlusion networks (slots 0, 2, 3 and 8)
// have buffers of the sizes the camera's filters write and read there: a
// 64 KiB input and output for the face network, a 16 KiB input for the
// others (128, 8,192 and 16,384 bytes out), with a 4 KiB scratch buffer.
// The AI camera's networks (slots 4-7) likewise, in the order the camera
// hands its buffers: the detector's picture, feature maps and scratch; the
// tracker's and attribute network's scratch first, then the exemplar's
// crops and kernels (80 KiB each), the correlation's search crops (320
// KiB), kernels (80 KiB) and 7,360 bytes of scores, the attribute
// network's crops (640 KiB) and its 104,704 bytes of outputs: the sizes of
// the highest procedure, a lower one's its batch's share.
CNuvoServer::SlotInfo const CNuvoServer::kSlots[maxProgramServerSupported] = {
    {"NUVO_NET_VEXAN_FD2D", "vexan_fd", Version(3, 13, 0, 0), 3, 1, 0, 0, 65536, 65536, 4096, 0},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"NUVO_NET_VEXAN_AD", "vexan_ad", Version(3, 13, 0, 0), 3, 1, 0, 0, 16384, 128, 4096, 0},
    {"NUVO_NET_VEXAN_LO", "vexan_lo", Version(1, 10, 0, 0), 2, 1, 0, 0, 16384, 8192, 0, 0},
    {"NUVO_NET_ZERAZ_SSD", "anfd_ssd", Version(1, 7, 0, 2), 3, 1, 0, 0, kDetNetInBytes, kDetNetOutBytes, 4096, 0},
    {"NUVO_NET_ANFD_TRK_EXEMPLAR", "anfd_trk_ex", Version(1, 2, 0, 0), 11, 5, 2, 4, 81920, 81920, 4096, 0},
    {"NUVO_NET_ANFD_TRK_XCORR", "anfd_trk_xcorr", Version(1, 2, 0, 0), 16, 5, 3, 4, 327680, 7360, 4096, 81920},
    {"NUVO_NET_ANFD_ATTR", "anfd_attr", Version(1, 1, 7, 3), 21, 10, 2, 9, 655360, 104704, 4096, 0},
    {"NUVO_NET_VEXAN_OD", "vexan_od", Version(1, 2, 0, 0), 3, 1, 0, 0, 16384, 16384, 4096, 0},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0, 2, 9, 0, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0, 3, 9, 0, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0, 2, 9, 0, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

void FaceAnswer(uint8_t const* input, uint8_t* output) {
  memset(output, 0, kFaceNetBytes);
  for (uint32_t r = 0; r < kFaceGridRows; ++r)
    for (uint32_t c = 0; c < kFaceGridColumns; ++c) {
      uint32_t sum = 0;
      for (uint32_t y = 0; y < kFaceCellRows; ++y)
        for (uint32_t x = 0; x < kFaceCellColumns; ++x)
          sum += input[(r * kFaceCellRows + y) * kFaceNetStride + c * kFaceCellColumns + x];
      if (sum >= kFaceCellMean * kFaceCellRows * kFaceCellColumns) output[r * kFaceOutputStride + c] = 255;
    }
}

namespace {

// The detector's feature maps: width, rows of one plane, planes, place.
struct DetMap {
  uint32_t width, height, planes, offset;
};
// The classification maps of the six scales (0-7: the first two scales'
// object and background maps, then one map a scale with background and
// object planes an anchor), the third scale's box, roll and yaw maps.
constexpr DetMap kDetClass[8] = {{73, 55, 2, 0x30000}, {73, 55, 8, 0x20000}, {35, 26, 2, 0x88000},
                                 {35, 26, 8, 0x84000}, {18, 13, 4, 0xA4000}, {9, 7, 4, 0xB8000},
                                 {7, 5, 4, 0x0},       {5, 3, 2, 0x10000}};
constexpr DetMap kDetBox = {18, 13, 8, 0xA8000}, kDetRoll = {18, 13, 24, 0xAC000}, kDetYaw = {18, 13, 10, 0xB4000};
// The third scale's grid and its first anchor, and the step of its box
// values.
constexpr uint32_t kDetGridRows = 13, kDetGridColumns = 18;
constexpr float kDetCellX = 27.5f, kDetCellY = 43.5f, kDetCellStep = 32.0f, kDetAnchor = 89.6f, kDetBoxStep = 0.003645f;
constexpr uint32_t kDetRollZero = 6, kDetYawZero = 2;  // the classes of 0 degrees

uint32_t MapStride(DetMap const& m) { return (m.width + 63) / 64 * 64; }
void MapSet(uint8_t* out, DetMap const& m, uint32_t plane, uint32_t row, uint32_t col, int8_t v) {
  out[m.offset + (plane * m.height + row) * MapStride(m) + col] = static_cast<uint8_t>(v);
}
void MapFill(uint8_t* out, DetMap const& m, uint32_t plane, int8_t v) {
  for (uint32_t r = 0; r < m.height; ++r)
    for (uint32_t c = 0; c < m.width; ++c) MapSet(out, m, plane, r, c, v);
}

// The mean of the three colours over the 32 x 32 pixels around (cx, cy),
// cut at the picture's edges.
uint32_t BlockMean(uint8_t const* input, float cx, float cy) {
  int32_t const x0 = static_cast<int32_t>(cx) - 15, y0 = static_cast<int32_t>(cy) - 15;
  uint64_t sum = 0, n = 0;
  for (int32_t y = y0 < 0 ? 0 : y0; y < y0 + 32 && y < static_cast<int32_t>(kDetNetHeight); ++y)
    for (int32_t x = x0 < 0 ? 0 : x0; x < x0 + 32 && x < static_cast<int32_t>(kDetNetWidth); ++x) {
      uint8_t const* p = input + uint64_t(y) * kDetNetStride + 4 * uint64_t(x);
      sum += uint32_t{p[0]} + p[1] + p[2];
      n += 3;
    }
  return n ? static_cast<uint32_t>(sum / n) : 0;
}

}  // namespace

void DetectorAnswer(uint8_t const* input, uint8_t* output) {
  memset(output, 0, kDetNetOutBytes);
  // Background everywhere: the first two scales' object planes lowest
  // against 0; the other scales' background planes highest, object lowest.
  for (uint32_t k = 0; k < 8; ++k) {
    DetMap const& m = kDetClass[k];
    for (uint32_t plane = 0; plane < m.planes; ++plane) {
      if (k < 4 && k % 2 == 0) MapFill(output, m, plane, -128);
      if (k >= 4) MapFill(output, m, plane, plane % 2 == 0 ? 127 : -128);
    }
  }
  DetMap const& cls = kDetClass[4];
  bool bright[kDetGridRows][kDetGridColumns] = {};
  for (uint32_t r = 0; r < kDetGridRows; ++r)
    for (uint32_t c = 0; c < kDetGridColumns; ++c)
      bright[r][c] = BlockMean(input, kDetCellX + kDetCellStep * c, kDetCellY + kDetCellStep * r) >= kDetCellMean;
  // Each region of bright cells (side by side, not corner to corner): one
  // object at its middle cell, its box the region's.
  bool seen[kDetGridRows][kDetGridColumns] = {};
  for (uint32_t r = 0; r < kDetGridRows; ++r)
    for (uint32_t c = 0; c < kDetGridColumns; ++c) {
      if (!bright[r][c] || seen[r][c]) continue;
      uint32_t r0 = r, r1 = r, c0 = c, c1 = c;
      uint8_t stack[kDetGridRows * kDetGridColumns][2];
      uint32_t n = 0;
      seen[r][c] = true;
      stack[n][0] = uint8_t(r), stack[n][1] = uint8_t(c), ++n;
      while (n) {
        --n;
        uint32_t const y = stack[n][0], x = stack[n][1];
        r0 = y < r0 ? y : r0, r1 = y > r1 ? y : r1, c0 = x < c0 ? x : c0, c1 = x > c1 ? x : c1;
        int const next[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (auto const& d : next) {
          int const ny = int(y) + d[0], nx = int(x) + d[1];
          if (ny < 0 || nx < 0 || ny >= int(kDetGridRows) || nx >= int(kDetGridColumns)) continue;
          if (!bright[ny][nx] || seen[ny][nx]) continue;
          seen[ny][nx] = true;
          stack[n][0] = uint8_t(ny), stack[n][1] = uint8_t(nx), ++n;
        }
      }
      uint32_t const rc = (r0 + r1) / 2, cc = (c0 + c1) / 2;
      MapSet(output, cls, 0, rc, cc, -128);
      MapSet(output, cls, 1, rc, cc, 127);
      MapSet(output, kDetRoll, kDetRollZero, rc, cc, 100);
      MapSet(output, kDetYaw, kDetYawZero, rc, cc, 100);
      // The box values: the region's centre from the cell's, its size
      // against the anchor's, in the map's steps.
      float const unit = kDetAnchor * kDetBoxStep;
      float const t[4] = {kDetCellStep * (0.5f * float(c0 + c1) - float(cc)) / unit,
                          kDetCellStep * (0.5f * float(r0 + r1) - float(rc)) / unit,
                          std::log(kDetCellStep * float(c1 - c0 + 1) / kDetAnchor) / kDetBoxStep,
                          std::log(kDetCellStep * float(r1 - r0 + 1) / kDetAnchor) / kDetBoxStep};
      for (uint32_t k = 0; k < 4; ++k) {
        float const v = std::round(t[k]);
        MapSet(output, kDetBox, k, rc, cc, int8_t(v < -128 ? -128 : v > 127 ? 127 : v));
      }
    }
}

CNuvoServer* CNuvoServer::instance = nullptr;

CNuvoServer::CNuvoServer(CNuvoProgramManagerWendo& manager, IDurloSharedWindow& window, INuvoServerBus* bus,
                         INuvoBackChannel* rpc)
    : manager_(manager), window_(window), bus_(bus), rpc_(rpc) {
  DurloCheck(instance == nullptr, kSource, 0, "__null == instance");
  instance = this;
  mutex_ = DurloMutexAcquire();
  for (Installed& s : slots_) s.progId = s.procId = -1;
  Trace(0);
}

CNuvoServer::~CNuvoServer() {
  DurloCheck(instance != nullptr, kSource, 0, "__null != instance");
  Trace(1);
  if (sapRegistered_ && bus_ != nullptr) bus_->Unregister();
  sapRegistered_ = false;
  for (Installed& s : slots_) {
    if (s.valid) {
      manager_.TerminateProcess(uint32_t(s.progId), uint32_t(s.procId));
      manager_.DeleteProgram(uint32_t(s.progId));
    }
    DurloSharedFree(s.block);
    s = Installed{};
  }
  DurloMutexReturn(mutex_);
  if (instance == this) instance = nullptr;
}

void CNuvoServer::Trace(int code, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (rpc_ != nullptr) rpc_->TracePost2Host(3, code, a, b, c, d);
}

uint32_t CNuvoServer::callsInFlight() const {
  DurloLocked lock(mutex_);
  uint32_t n = 0;
  for (CallPara const& c : calls_) n += c.used ? 1 : 0;
  return n;
}

int CNuvoServer::RegSapService() {
  if (bus_ == nullptr || bus_->Register() != 0) {
    CLogger::Error("ERR: ", kSource, 0, "SAP 0 of endpoint 0 cannot be registered");
    return -1;
  }
  sapRegistered_ = true;
  return 0;
}

int CNuvoServer::ProgramSetup() { return CmdProgramSetup(); }

int CNuvoServer::CmdProcessor(uint32_t code, void const* args, uint32_t argLen) {
  switch (code) {
    case 0:
    case 1: {
      uint32_t id = 0;
      if (args != nullptr && argLen >= 20) memcpy(&id, static_cast<uint8_t const*>(args) + 16, 4);
      CLogger::Print("CNuvoServer Property Operation(%s): id %d \n", code == 0 ? "W" : "R", int(id));
      return 0;
    }
    case 2:
      CmdProgramSetup();
      return 0;
    default:
      CLogger::Print("Got an unknown Command\n");
      return -1;
  }
}

int CNuvoServer::Info(int (*out)(char const*, ...)) const {
  int n = out("  total request GetDescription = %d\n", int(descriptions));
  n += out("  total request LoadProgram = %d\n", int(loads));
  n += out("  total request UnloadProgram = %d\n", int(unloads));
  n += out("  total request CallProc = %d\n", int(callsPassed));
  n += out("  total process CallProc = %d\n", int(callsDone));
  return n;
}

int CNuvoServer::CmdProgramSetup() {
  DURLO_TRACE(dbgLevel, "CmdProgramSetup starting %d", programSetupDone_ ? 1 : 0);
  if (programSetupDone_) {
    CLogger::Error("ERR: ", kSource, 0, "CmdProgramSetup: the programs are installed already (!programSetupDone)");
    return -1;
  }
  for (uint32_t s = 0; s < maxProgramServerSupported; ++s) {
    if (kSlots[s].name != nullptr) InitProgrm(s);
  }
  programSetupDone_ = true;
  return 0;
}

int CNuvoServer::InitProgrm(uint32_t s) {
  if (!DurloCheck(s < maxProgramServerSupported, kSource, 0, "builtinProgramId < maxProgramServerSupported")) return -1;
  Trace(12, s);
  Installed& slot = slots_[s];
  if (slot.valid) {
    CLogger::Error("ERR: ", kSource, 0, "%s is installed already (!progProcInfo[builtinProgramId].valid)",
                   kSlots[s].name);
    return -1;
  }
  SlotInfo const& info = kSlots[s];
  const Layout l = LayOut(info);
  slot.block = DurloSharedMalloc(l.total, kMiscTag, kSource, 0);
  if (slot.block == nullptr) {
    CLogger::Error("ERR: ", kSource, 0, "progInTd[%s]", info.enumerator);
    return -1;
  }
  Build(static_cast<uint8_t*>(slot.block), uint32_t(DurloHostAddress(slot.block)), info, &slot.load);
  const uint32_t progId = manager_.AddProgram(&slot.load);
  if (progId == 0xFFFFFFFF) {
    CLogger::Error("ERR: ", kSource, 0,
                   "%s not installed: the program is refused (progProcInfo[builtinProgramId].progId != "
                   "ECDurloCmdId_Invalid)",
                   info.name);
    return -1;
  }
  slot.load.programId = progId;
  ++programsAdded_;
  const uint32_t procId = manager_.CreateProcess(progId, nullptr);
  if (procId == 0xFFFFFFFF) {
    manager_.DeleteProgram(progId);
    --programsAdded_;
    CLogger::Error("ERR: ", kSource, 0, "%s not installed: no process (progProcInfo[builtinProgramId].procId != -1)",
                   info.name);
    return -1;
  }
  slot.progId = int32_t(progId);
  slot.procId = int32_t(procId);
  slot.valid = true;
  ++processesCreated_;
  Trace(13, s, progId, procId);
  return 0;
}

void CNuvoServer::ProgramInfo() {
  for (uint32_t s = 0; s < maxProgramServerSupported; ++s) {
    // Only named slots are ever installed; an unnamed one is never printed.
    char const* name = kSlots[s].name;
    if (slots_[s].valid && name != nullptr) CLogger::Print("net: %16s, compiler %12s\n", name, "n/a");
  }
}

bool CNuvoServer::Describe(uint32_t s, int procedure, sNuvoProgramDescription* d) const {
  memset(d, 0, sizeof(*d));
  Installed const& slot = slots_[s];
  SlotInfo const& info = kSlots[s];
  if (!slot.valid) return true;  // an empty description: nothing installed there
  // The server's own copy of the generic buffers (taken at load).
  auto const& prog = manager_.program(uint32_t(slot.progId));
  if (prog.snapshot == nullptr) return true;
  NuvoProgramSnapshot const& snap = *prog.snapshot;
  if (info.group == 0) {
    const uint32_t n = snap.genericCount < maxNuvoIpcProgCallBufNbr ? snap.genericCount : maxNuvoIpcProgCallBufNbr - 1;
    if (n != snap.genericCount) {
      CLogger::Error("ERR: ", kSource, 0, "%u buffers described of %u (pProgDesc->numIoBuffers < maxNuvoIpcProgCallBufNbr)",
                     n, snap.genericCount);
    }
    d->numIoBuffers = n;
    for (uint32_t i = 0; i < n; ++i) d->ioBuffers[i] = snap.generic[i];
    return true;
  }
  const uint32_t p = procedure < 0 ? info.maxProcedure : uint32_t(procedure);
  if (p > info.maxProcedure || info.group * p + info.group >= snap.genericCount) return false;
  d->numIoBuffers = 1 + info.group;
  d->ioBuffers[0] = snap.generic[0];
  for (uint32_t j = 1; j <= info.group; ++j) d->ioBuffers[j] = snap.generic[info.group * p + j];
  return true;
}

int CNuvoServer::Reply(NuvoServerMessage const& msg, sNeuralIpcCmdHeader header, uint16_t cmd, uint32_t length) {
  header.cmd = cmd;
  if (bus_ == nullptr) return -1;
  return bus_->Send(msg.endpoint, msg.sapId, &header, length, msg.bufNbr, msg.address, msg.size, msg.handle);
}

int CNuvoServer::HandleRequest(NuvoServerMessage const& msg, void const* subPacket, uint32_t subPacketSize) {
  Trace(11);
  DURLO_TRACE(dbgLevel, "sapId 0x%x with nbrOfBuf %d subPacketSize %d\n", msg.sapId, int(msg.bufNbr),
              int(subPacketSize));
  // A malformed request is logged with the rule it broke and dropped.
  auto drop = [&](char const* why, char const* rule) {
    CLogger::Error("ERR: ", kSource, 0, "request dropped: %s (%s)", why, rule);
    return -1;
  };
  if (subPacket == nullptr || subPacketSize < kNeuralIpcHeader)
    return drop("the sub-packet is not a request header", "sizeof(sNeuralIpcCmdHeader) <= subPacketSize");
  if (subPacketSize > kNeuralIpcMaxSubPacket)
    return drop("a sub-packet over 68 bytes", "cmdBuf->Size() >= sizeof(*pMsg) + subPacketSize");
  sNeuralIpcCmdHeader h{};
  memcpy(&h, subPacket, subPacketSize < sizeof(h) ? subPacketSize : sizeof(h));
  if (h.size > kNeuralIpcMaxSubPacket)
    return drop("the header's size is over 68", "maxCmdBufSize >= sizeof(*pMsg) + pCmdHdr->size");
  DURLO_TRACE(dbgLevel, "sapId 0x%x with nbrOfBuf %d size %lu %lu subPacketSize %d cmd %d\n", msg.sapId,
              int(msg.bufNbr), 0ul, static_cast<unsigned long>(kNuvoServerRecvRecord), int(h.size), int(h.cmd));
  if (h.cmd > ENeuralIpcCmd_CallProcedure) {
    if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, 0, "ERROR: NuvoSever cmd %d not expected", int(h.cmd));
    return drop("unknown command", "0");
  }
  if (h.cmd == ENeuralIpcCmd_CallProcedure && subPacketSize < kNeuralIpcCallHeader)
    return drop("a call header is 64 bytes", "sizeof(sNeuralIpcCmdHeader) <= subPacketSize");
  const uint32_t s = h.builtinProgramId;
  if (s >= maxProgramServerSupported) return drop("slot 16 or above", "builtinProgramId < maxProgramServerSupported");
  if (msg.bufNbr == 0) return drop("no buffer", "pMsg->bufNbr >= 1");
  if (msg.bufNbr > kNuvoServerBuffersPerMessage) return drop("more than 8 buffers", "pMsg->bufNbr <= 8");
  if (h.cmd != ENeuralIpcCmd_CallProcedure && msg.bufNbr != 1) return drop("one buffer expected", "pMsg->bufNbr == 1");
  auto* slotBlock = msg.size[0] >= sizeof(sNeuralIpcProgramSlot) && msg.address[0] <= 0xFFFFFFFFull
                        ? window_.Reach(uint32_t(msg.address[0]), sizeof(sNeuralIpcProgramSlot))
                        : nullptr;
  if (slotBlock == nullptr)
    return drop("buffer 0 is not a slot block of 2,840 bytes in shared memory", "pMsg->size[0] >= 2840");
  auto* S = reinterpret_cast<sNeuralIpcProgramSlot*>(slotBlock);
  Installed const& slot = slots_[s];
  switch (h.cmd) {
    case ENeuralIpcCmd_GetDescription: {
      Trace(2, s);
      sNuvoProgramDescription d;
      Describe(s, -1, &d);
      d.netVersion = kSlots[s].version;
      memcpy(&S->desc, &d, sizeof(d));
      ++descriptions;
      Trace(3, s, d.numIoBuffers);
      DURLO_TRACE(dbgLevel, "GetProgramDescription rc %d %d\n", 0, int(d.numIoBuffers));
      return Reply(msg, h, ENeuralIpcCmd_DescriptionDone, kNeuralIpcHeader);
    }
    case ENeuralIpcCmd_Load: {
      Trace(4, s);
      const int32_t ids[2] = {slot.valid ? slot.progId : -1, slot.valid ? slot.procId : -1};
      memcpy(&S->ctx, ids, sizeof(ids));
      ++loads;
      Trace(5, s, uint32_t(ids[0]), uint32_t(ids[1]));
      DURLO_TRACE(dbgLevel, "LoadProgram rc %d progId %d procId %d\n", 0, int(ids[0]), int(ids[1]));
      return Reply(msg, h, ENeuralIpcCmd_Loaded, kNeuralIpcHeader);
    }
    case ENeuralIpcCmd_Unload: {
      int32_t ids[2];
      memcpy(ids, &S->ctx, sizeof(ids));  // read once
      Trace(6, s, uint32_t(ids[0]), uint32_t(ids[1]));
      if (slot.valid && ids[0] != slot.progId)
        return drop("the context's ids are not the slot's",
                    "(int32_t) progProcInfo[builtinProgramId].progId == pCtx->programId");
      if (slot.valid && ids[1] != slot.procId)
        return drop("the context's ids are not the slot's", "progProcInfo[builtinProgramId].procId == pCtx->processId");
      const int32_t none[2] = {-1, -1};
      memcpy(&S->ctx, none, sizeof(none));
      ++unloads;
      Trace(7, s);
      DURLO_TRACE(dbgLevel, "UnloadProgram rc %d progId %d procId %d\n", 0, -1, -1);
      return Reply(msg, h, ENeuralIpcCmd_Unloaded, kNeuralIpcHeader);
    }
    default:
      return Call(msg, h, S);
  }
}

int CNuvoServer::Call(NuvoServerMessage const& msg, sNeuralIpcCmdHeader const& h, sNeuralIpcProgramSlot const* S) {
  const uint32_t s = h.builtinProgramId;
  Installed const& slot = slots_[s];
  int32_t ids[2];
  memcpy(ids, &S->ctx, sizeof(ids));  // the peer's context, read once
  auto drop = [&](char const* why, char const* rule) {
    CLogger::Error("ERR: ", kSource, 0, "call dropped: %s (%s)", why, rule);
    return -1;
  };
  if (!slot.valid) return drop("nothing is installed in the slot", "progProcInfo[builtinProgramId].valid");
  if (ids[0] != slot.progId)
    return drop("the context is not the slot's", "(int32_t) progProcInfo[builtinProgramId].progId == pCtx->programId");
  if (ids[1] != slot.procId)
    return drop("the context is not the slot's", "progProcInfo[builtinProgramId].procId == pCtx->processId");
  // The description comes from the server's tables, never from the peer.
  sNuvoProgramDescription d;
  const uint32_t procedure = h.procedureId & 0xFF;
  if (!Describe(s, kSlots[s].group == 0 ? -1 : int(procedure), &d)) {
    if (dbgLevel >= 10) {
      char const* what = kSlots[s].group == 3 ? "anfd trk X" : s == 5 ? "anfd trk E" : "anfd attr";
      CLogger::Error("ERR: ", kSource, 0, "%s procedureId is out of range %d", what, int(procedure));
    }
    return drop("procedure out of range", "procedureId <= tempMaxProcedure");
  }
  if (msg.bufNbr != 1 + d.numIoBuffers)
    return drop("the buffer count is not 1 + the description's", "pMsg->bufNbr == 1 + progDesc.numIoBuffers");
  for (uint32_t k = 1; k <= d.numIoBuffers; ++k) {
    if (msg.size[k] < d.ioBuffers[k - 1].size || msg.address[k] > 0xFFFFFFFFull)
      return drop("a buffer shorter than the description's", "pMsg->size[k] >= progDesc.ioBuffers[k - 1].size");
    d.ioBuffers[k - 1].buffer = uint32_t(msg.address[k]);
  }
  DURLO_TRACE(dbgLevel, "[ipc] callProc %llu", static_cast<unsigned long long>(IspTimeCodeGet()));
  CallPara para{true, msg, h};
  uint32_t free = kNuvoServerCallsInFlight;
  {
    DurloLocked lock(mutex_);
    for (uint32_t i = 0; i < kNuvoServerCallsInFlight && free == kNuvoServerCallsInFlight; ++i) {
      if (!calls_[i].used) free = i;
    }
    if (free == kNuvoServerCallsInFlight) {
      // Four calls are out: this one waits for a call record.
      if (waitCount_ == kNuvoServerCallsInFlight) return drop("four calls run and four wait", "__null != callParaBuf");
      waiting_[(waitHead_ + waitCount_++) % kNuvoServerCallsInFlight] = para;
      return 0;
    }
    calls_[free] = para;
  }
  return RunCall(free);
}

int CNuvoServer::RunCall(uint32_t i) {
  CallPara const& c = calls_[i];
  const uint32_t s = c.header.builtinProgramId;
  sNuvoProgramDescription d;
  Describe(s, kSlots[s].group == 0 ? -1 : int(c.header.procedureId & 0xFF), &d);
  sCDurloCmdProcedureCall call{};
  call.hdr.id = CDURLO_CMD_PROCEDURE_CALL;
  call.programId = uint32_t(slots_[s].progId);
  call.processId = uint32_t(slots_[s].procId);
  call.procedureId = c.header.procedureId & 0xFF;
  call.priority = 0;
  call.nbfOfbuffers = d.numIoBuffers;
  for (uint32_t k = 0; k < d.numIoBuffers; ++k) {
    call.buffers[k] = d.ioBuffers[k];
    call.buffers[k].buffer = uint32_t(c.msg.address[k + 1]);
  }
  Trace(10, call.programId, call.processId, d.numIoBuffers);
  const int rc = manager_.RunProc2(&call, &myProcCb, this, i);
  if (rc != 0) {
    // The refusal reached myProcCb as event 2: the record is free again.
    CLogger::Error("ERR: ", kSource, 0, "call of slot %u refused by the program manager (rc == 0)", s);
    return rc;
  }
  ++callsPassed;
  return 0;
}

void CNuvoServer::myProcCb(uint32_t programId, uint32_t processId, uint32_t procedureId, uint64_t uuid, uint32_t event,
                           void* context, unsigned long userData) {
  auto* self = static_cast<CNuvoServer*>(context);
  if (self == nullptr || userData >= kNuvoServerCallsInFlight) {
    CLogger::Error("ERR: ", kSource, 0, "pContext && cbUserData");
    return;
  }
  DURLO_TRACE(self->dbgLevel, "Events Received in Server: %d %d %d %llu 0x%x\n", int(programId), int(processId),
              int(procedureId), static_cast<unsigned long long>(uuid), event);
  if (event != 1 && event != 2) return;
  CallPara done;
  int next = -1;
  {
    DurloLocked lock(self->mutex_);
    done = self->calls_[userData];
    self->calls_[userData].used = false;
    if (self->waitCount_ != 0) {
      self->calls_[userData] = self->waiting_[self->waitHead_];
      self->waitHead_ = (self->waitHead_ + 1) % kNuvoServerCallsInFlight;
      --self->waitCount_;
      next = int(userData);
    }
  }
  if (event == 1) {
    self->NetworkAnswer(done);
    NuvoServerMessage to = done.msg;
    to.endpoint = 0;
    to.sapId = 0;
    self->Reply(to, done.header, ENeuralIpcCmd_CallDone, kNeuralIpcCallHeader);
    ++self->callsDone;
    DURLO_TRACE(self->dbgLevel, "NUVO processCallProc+ %zu", static_cast<size_t>(self->callsDone));
  } else {
    // An aborted or refused call is not answered (the reply has no error
    // field); its record is free again.
    CLogger::Error("ERR: ", kSource, 0, "call of program %u process %u procedure %u aborted: not answered",
                   programId, processId, procedureId);
  }
  if (next >= 0) self->RunCall(uint32_t(next));
}

void CNuvoServer::NetworkAnswer(CallPara const& c) {
  if (c.header.builtinProgramId == 4 && c.msg.bufNbr >= 3) {
    // Buffers 1 and 2: the detector's input and output.
    uint8_t* in = c.msg.address[1] <= 0xFFFFFFFFull ? window_.Reach(uint32_t(c.msg.address[1]), kDetNetInBytes) : nullptr;
    uint8_t* out =
        c.msg.address[2] <= 0xFFFFFFFFull ? window_.Reach(uint32_t(c.msg.address[2]), kDetNetOutBytes) : nullptr;
    if (in == nullptr || out == nullptr) {
      CLogger::Error("ERR: ", kSource, 0, "detector's buffers out of the shared memory: no answer written");
      return;
    }
    DetectorAnswer(in, out);
    return;
  }
  if (c.header.builtinProgramId != 0 || c.msg.bufNbr < 3) return;
  // Buffers 1 and 2 of the call are the face network's input and output
  // (their sizes were checked against the description when it was taken).
  uint8_t* in = c.msg.address[1] <= 0xFFFFFFFFull ? window_.Reach(uint32_t(c.msg.address[1]), kFaceNetBytes) : nullptr;
  uint8_t* out = c.msg.address[2] <= 0xFFFFFFFFull ? window_.Reach(uint32_t(c.msg.address[2]), kFaceNetBytes) : nullptr;
  if (in == nullptr || out == nullptr) {
    CLogger::Error("ERR: ", kSource, 0, "face network's buffers out of the shared memory: no answer written");
    return;
  }
  FaceAnswer(in, out);
}
