#include "camera/ic_replay.h"

#include <cstdio>
#include <cstring>

#include "yomble/dbg_level.h"
#include "yomble/logger.h"
#include "bsp/heap.h"
#include "camera/rpc_client.h"
#include "camera/shared_block.h"
#include "yomble/rtxc/shared_memory.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/environment.h"

namespace {

// A host string copied into `out` (at most size - 1 bytes, NUL-ended);
// the host's text need not be ended.
void CopyName(char* out, size_t size, char const* in) {
  size_t n = 0;
  if (in)
    while (n + 1 < size && in[n]) ++n;
  if (n) std::memcpy(out, in, n);
  out[n] = '\0';
}

constexpr int kEventResume = 25, kEventStart = 35, kEventRisingSync = 32, kEventFallingSync = 19,
              kEventReplayStop = 34;

}  // namespace

CICReplay::~CICReplay() {
  if (metaData) host->Free(metaData, kTagMeta);
  if (rawData) host->Free(rawData, kTagRaw);
}

bool CICReplay::NameSafe(char const* name, uint32_t length) {
  if (!name || length == 0 || name[0] == '/') return false;
  uint32_t start = 0;
  for (uint32_t k = 0; k <= length; ++k) {
    if (k < length && name[k] == '\0') return false;
    if (k == length || name[k] == '/') {
      if (k - start == 2 && name[start] == '.' && name[start + 1] == '.') return false;
      start = k + 1;
    }
  }
  return true;
}

uint32_t CICReplay::Request(sICReplayCommand const* cmd) {
  if (!cmd) return 0xFFFFFFFFu;
  if (state == kActive && loop) {
    YOMBLE_ERR(host->DbgLevel(), "Replay loopback in progress, discard new replay request");
    return 0xFFFFFFFFu;
  }
  if (state == kPending) {
    YOMBLE_ERR(host->DbgLevel(), "One replay in progress and one replay in pending, discard new replay request");
    return 0xFFFFFFFFu;
  }
  sRequest r;
  CopyName(r.base, sizeof r.base, cmd->file);
  CopyName(r.meta, sizeof r.meta, cmd->meta);
  r.count = cmd->count;
  r.loop = cmd->loop;
  r.mode = cmd->mode;
  r.hostMeta = cmd->hostMeta;
  r.raw = cmd->raw;
  // A replay of no frames, of host buffers without both buffers, or of
  // files without a name has nothing to play.
  if (r.count == 0 || r.mode > 2 || (r.mode == 2 && (!r.hostMeta || !r.raw)) || (r.mode != 2 && !r.base[0])) {
    YOMBLE_WRN(host->DbgLevel(), "%s: replay request refused (mode %u, %llu frames)", host->Name(), r.mode,
               static_cast<unsigned long long>(r.count));
    return 0xFFFFFFFFu;
  }
  r.valid = true;
  if (state == kActive) {
    pending = r;
    state = kPending;
    return 0;
  }
  Take(r);
  return 0;
}

bool CICReplay::Take(sRequest const& r) {
  std::memcpy(base, r.base, sizeof base);
  std::memcpy(meta, r.meta, sizeof meta);
  count = r.count;
  loop = r.loop;
  mode = r.mode;
  hostMeta = r.hostMeta;
  raw = r.raw;
  index = 0;
  started = false;
  state = kActive;
  if (host->Streaming())
    host->MainPost(kEventResume);
  else
    Prepare();
  return true;
}

void CICReplay::Prepare() {
  uint32_t arg = 0;
  if (!host->BootArg(kPrepareBootArg, &arg) || !(arg & kPrepareBit)) return;
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  CICHostMetaRecord parsed;
  if (!MetaRecord(&bytes, &size) || !parsed.Parse(bytes, size)) {
    YOMBLE_WRN(host->DbgLevel(), "%s: replayed metadata cannot be read: replay ended", host->Name());
    End();
    return;
  }
  sICHostMetaFrame values;
  ICHostMetaInputValues(bytes, parsed, &values);
  rawFormat = values.rawFormat;
  pack = values.pack;
  wideRange = values.wideRange;
  compand = values.compand;
}

// One replay ends: its sender goes on; a pending one starts.
void CICReplay::End() {
  host->Acknowledge();
  if (state == kPending && pending.valid) {
    sRequest const next = pending;
    pending = sRequest{};
    Take(next);
    return;
  }
  state = kIdle;
}

void CICReplay::Stop() {
  if (state == kIdle) return;
  host->MainPost(kEventRisingSync);
  host->MainPost(kEventFallingSync);
  host->MainPost(kEventReplayStop);
  if (metaData) host->Free(metaData, kTagMeta);
  if (rawData) host->Free(rawData, kTagRaw);
  metaData = rawData = nullptr;
  frameMeta = nullptr;
  frameMetaSize = 0;
  metaCapacity = rawCapacity = metaSize = rawSize = 0;
  // Both the running replay's sender and a pending one's go on.
  if (state == kPending && pending.valid) host->Acknowledge();
  pending = sRequest{};
  host->Acknowledge();
  state = kIdle;
}

bool CICReplay::Names() {
  metaPath[0] = rawPath[0] = '\0';
  int m = 0, r = 0;
  if (mode == 0 && count == 1) {
    m = std::snprintf(metaPath, sizeof metaPath, "%s.meta", base);
    r = std::snprintf(rawPath, sizeof rawPath, "%s.raw", base);
  } else if (mode == 0) {
    m = std::snprintf(metaPath, sizeof metaPath, "%s-%zu.meta", base, static_cast<size_t>(index));
    r = std::snprintf(rawPath, sizeof rawPath, "%s-%zu.raw", base, static_cast<size_t>(index));
  } else {
    m = std::snprintf(metaPath, sizeof metaPath, "%s", meta[0] ? meta : base);
    r = std::snprintf(rawPath, sizeof rawPath, "%s", base);
  }
  bool const fits = m > 0 && r > 0 && static_cast<uint32_t>(m) <= kPathMax && static_cast<uint32_t>(r) <= kPathMax;
  if (!fits || !NameSafe(metaPath, static_cast<uint32_t>(m)) || !NameSafe(rawPath, static_cast<uint32_t>(r))) {
    YOMBLE_WRN(host->DbgLevel(), "%s: replay file names refused (outside the fixture folder or too long)",
               host->Name());
    metaPath[0] = rawPath[0] = '\0';
    return false;
  }
  return true;
}

bool CICReplay::Read(char const* name, uint8_t*& buffer, uint32_t& capacity, uint32_t* size, uint32_t tag,
                     uint32_t max, uint32_t exact) {
  uint32_t const length = static_cast<uint32_t>(std::strlen(name));
  uint32_t want = 0;
  bool ok = host->FileSize(name, length, &want) && want > 0 && want <= max && want >= exact;
  if (exact) want = exact;
  if (ok && want > capacity) {
    if (buffer) host->Free(buffer, tag);
    buffer = host->Alloc(want, tag);
    capacity = buffer ? want : 0;
    ok = buffer != nullptr;
  }
  if (ok) ok = host->FileRead(name, length, buffer, want) == want;
  if (!ok) {
    if (host->DbgLevel() >= kDbgLevelError)
      CLogger::Print("%s: Read %s (%p size %zu) failed!", host->Name(), name, static_cast<void*>(buffer),
                     static_cast<size_t>(want));
    return false;
  }
  *size = want;
  return true;
}

bool CICReplay::MetaRecord(uint8_t** bytes, uint32_t* size) {
  if (mode == 2) {
    uint64_t const ms = hostMeta->Size(0);
    *bytes = static_cast<uint8_t*>(hostMeta->Data(0));
    *size = static_cast<uint32_t>(ms > kMetaMax ? kMetaMax : ms);
    return *bytes != nullptr;
  }
  if (!Names() || !Read(metaPath, metaData, metaCapacity, &metaSize, kTagMeta, kMetaMax, 0)) return false;
  *bytes = metaData;
  *size = metaSize;
  return true;
}

int CICReplay::FrameSetup(sICHostMetaSensor const& sensor, sICHostMetaFrame* out, uint8_t* dst, uint32_t dstStride,
                          uint32_t dstRows) {
  if (state == kIdle) return -1;
  uint8_t* metaBytes = nullptr;
  uint32_t metaBytesSize = 0;
  uint8_t const* rawBytes = nullptr;
  uint32_t rawBytesSize = 0;
  if (mode == 2) {
    uint64_t const rs = raw->Size(0);
    rawBytes = static_cast<uint8_t const*>(raw->Data(0));
    rawBytesSize = static_cast<uint32_t>(rs > kRawMax ? kRawMax : rs);
  }
  if (!MetaRecord(&metaBytes, &metaBytesSize) || (mode == 2 && !rawBytes)) {
    End();
    return -1;
  }
  frameMeta = nullptr;
  frameMetaSize = 0;
  CICHostMetaRecord parsed;
  if (!parsed.Parse(metaBytes, metaBytesSize)) {
    YOMBLE_WRN(host->DbgLevel(), "%s: replayed metadata of %u bytes has no header", host->Name(), metaBytesSize);
    End();
    return -1;
  }
  if (parsed.Version() != CICHostMetaRecord::kVersion && host->DbgLevel() >= kDbgLevelWarning)
    YOMBLE_ERR(host->DbgLevel(), "Metadata version not matching, input(%d), current(%d).", parsed.Version(),
               CICHostMetaRecord::kVersion);
  uint32_t counter = static_cast<uint32_t>(index);
  sICHostMetaFrame frame;
  HostMetaDataConvert(metaBytes, parsed, sensor, true, &counter, &frame);
  pack = frame.pack;
  rawFormat = frame.rawFormat;
  compand = frame.compand;
  wideRange = frame.wideRange;
  // The raw image: height x stride bytes of section 0's geometry.
  uint16_t height = 0, stride = 0;
  parsed.Read(metaBytes, 0, 26, &height);
  parsed.Read(metaBytes, 0, 94, &stride);
  uint64_t const bytes = uint64_t{height} * stride;
  if (mode != 2) {
    rawSize = 0;
    if (bytes && (bytes > kRawMax ||
                  !Read(rawPath, rawData, rawCapacity, &rawSize, kTagRaw, kRawMax, static_cast<uint32_t>(bytes)))) {
      End();
      return -1;
    }
    rawBytes = rawData;
    rawBytesSize = rawSize;
  }
  // The rows into the channel's raw buffer: as many rows and bytes a row
  // as both sides hold.
  if (dst && stride && dstStride) {
    uint32_t const rows = static_cast<uint32_t>(rawBytesSize / stride);
    uint32_t const n = rows < dstRows ? rows : dstRows;
    uint32_t const width = stride < dstStride ? stride : dstStride;
    for (uint32_t k = 0; k < n; ++k) std::memcpy(dst + uint64_t{k} * dstStride, rawBytes + uint64_t{k} * stride, width);
  }
  if (out) *out = frame;
  frameMeta = metaBytes;
  frameMetaSize = metaBytesSize;
  if (!started) {
    started = true;
    host->MainPost(kEventStart);
    host->MainPost(kEventRisingSync);
    host->MainPost(kEventFallingSync);
  }
  return 0;
}

long CICReplay::Inject(uint8_t* out, uint64_t size) const {
  CICHostMetaRecord ip, op;
  if (state == kIdle || !frameMeta || !ip.Parse(frameMeta, frameMetaSize) || !op.Parse(out, size)) return -1;
  return static_cast<long>(ICHostMetaInject(frameMeta, ip, out, op));
}

void CICReplay::FrameDone() {
  if (state == kIdle) return;
  ++index;
  if (index < count) return;
  if (loop) {
    index = 0;
    return;
  }
  End();
}

// --- The host's files over the back channel ------------------------------------

bool CICReplayRpcHost::FileSize(char const* name, uint32_t length, uint32_t* size) {
  CRPCClient* rpc = CRPCClient::instance;
  if (!rpc || length > CICReplay::kPathMax) return false;
  sCIspCmdBackChannelDbgRPCFileInfo record{};
  std::memcpy(record.path, name, length);
  record.pathLength = length;
  if (rpc->FileInfo(&record) != 0) return false;
  *size = record.word0;
  return true;
}

uint32_t CICReplayRpcHost::FileRead(char const* name, uint32_t length, uint8_t* buffer, uint32_t size) {
  CRPCClient* rpc = CRPCClient::instance;
  return rpc ? rpc->FileRead(name, length, buffer, size, 0) : 0xFFFFFFFFu;
}

// The host writes the files it reads into these buffers, so they come
// from the memory it shares with the image (the back channel refuses any
// other); a system without a shared-memory manager (the kernel's tests)
// has the framework heap instead.
uint8_t* CICReplayRpcHost::Alloc(uint32_t size, uint32_t tag) {
  if (CSharedMemory::instance) return static_cast<uint8_t*>(CameraSharedMalloc(size, tag, nullptr, "Replay"));
  return static_cast<uint8_t*>(_yombleMalloc(size));
}

bool CICReplayRpcHost::BootArg(unsigned long index, uint32_t* value) {
  unsigned int v = 0;
  if (!CEnvironment::instance || CEnvironment::instance->BootArg(index, &v) != 0) return false;
  *value = v;
  return true;
}

void CICReplayRpcHost::Free(uint8_t* buffer, uint32_t tag) {
  if (CSharedMemory::instance)
    CameraSharedRelease(buffer, tag);
  else
    _yombleFree(buffer);
}
