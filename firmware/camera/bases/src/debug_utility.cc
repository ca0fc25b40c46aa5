#include "camera/debug_utility.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "camera/rpc_client.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"

namespace {
constexpr uint32_t kRefused = 0xFFFFFFFFu;

bool Carried(unsigned long size) { return size <= 0xFFFFFFFFul; }

unsigned long Length(char const* p, unsigned long cap) { return p ? strnlen(p, cap) : 0; }
}  // namespace

CDebugUtility* CDebugUtility::instance = nullptr;

CDebugUtility* GetDebugUtility() { return CDebugUtility::instance; }

CDebugUtility::CDebugUtility(char const* name, CObject* parent) : CObject(name, parent) {
  if (CResourcePool::instance) {
    lock = CResourcePool::instance->ObjectAcquire();
    if (lock) KS_defres(static_cast<RESOURCE>(lock), 1);
  }
  instance = this;
}

CDebugUtility::~CDebugUtility() {
  if (lock && CResourcePool::instance) CResourcePool::instance->Return(lock);
  lock = 0;
  if (instance == this) instance = nullptr;
}

int CDebugUtility::InstanceDbgLevel() { return instance ? instance->DbgLevelGet() : 10; }

// Takes the lock and formats the shared path; the whole 128-byte buffer
// can go to the host, so nothing of an earlier path is left after the
// terminator.
void CDebugUtility::Format(char const* format, va_list args) {
  if (lock) KS_lockw(static_cast<RESOURCE>(lock));
  std::memset(path, 0, sizeof path);
  vsnprintf(path, sizeof path, format ? format : "", args);
}
void CDebugUtility::Unlock() {
  if (lock) KS_unlock(static_cast<RESOURCE>(lock));
}

// The host answers a read with the bytes it gave; no back channel, a
// disabled one (0) or a refusal is a failure, not an empty success.
bool CDebugUtility::Read(char const* p, uint32_t length, void* data, unsigned long size) {
  CRPCClient* rpc = CRPCClient::instance;
  uint32_t const got = rpc && Carried(size)
                           ? rpc->FileRead(p, length, static_cast<uint8_t*>(data), static_cast<uint32_t>(size), 0)
                           : kRefused;
  if (got != kRefused && got != 0) return true;
  YOMBLE_ERR(DbgLevelGet(), "CRPCClient is not up yet\n");
  return false;
}

bool CDebugUtility::Write(char const* p, uint32_t length, void const* data, unsigned long size) {
  CRPCClient* rpc = CRPCClient::instance;
  return rpc && Carried(size) &&
         rpc->FileWrite(p, length, static_cast<uint8_t const*>(data), static_cast<uint32_t>(size), 0) == 0;
}

// The record's result is preset to a refusal, so a request nobody answered
// (a disabled back channel returns 0 without touching it) is no success.
bool CDebugUtility::FileSize(char const* p, unsigned long length, unsigned long& size) {
  size = 0;
  CRPCClient* rpc = CRPCClient::instance;
  if (!rpc || length > kRecordPath) return false;
  sCIspCmdBackChannelDbgRPCFileInfo record = {};
  std::memcpy(record.path, p, length);
  record.pathLength = static_cast<uint32_t>(length);
  record.result = kRefused;
  if (rpc->FileInfo(&record) != 0 || record.result != 0) return false;
  size = record.word0;
  return true;
}

bool CDebugUtility::loadDataFile(char const* p, unsigned long maxLen, void* data, unsigned long size) {
  return Read(p, static_cast<uint32_t>(Length(p, maxLen < kRecordPath ? maxLen : kRecordPath)), data, size);
}

bool CDebugUtility::saveDataFile(char const* p, unsigned long maxLen, void const* data, unsigned long size) {
  return Write(p, static_cast<uint32_t>(Length(p, maxLen < kRecordPath ? maxLen : kRecordPath)), data, size);
}

bool CDebugUtility::getFileSize(char const* p, unsigned long pathLen, unsigned long& size) {
  size = 0;
  if (!p) return false;
  return FileSize(p, pathLen, size);
}

int CDebugUtility::saveDebugFile(void const* data, unsigned long size, char const* format, ...) {
  if (!instance) return -1;
  char local[kPathSize] = {};
  va_list args;
  va_start(args, format);
  vsnprintf(local, sizeof local, format, args);
  va_end(args);
  instance->Write(local, static_cast<uint32_t>(strnlen(local, kPathSize)), data, size);
  return 0;
}

int CDebugUtility::fileWrite(void const* data, unsigned long size, char const* format, ...) {
  if (!data || size == 0) {
    YOMBLE_ERR(DbgLevelGet(), "FileWrite invalid file %s\n", format ? format : "");
    return -1;
  }
  va_list args;
  va_start(args, format);
  Format(format, args);
  va_end(args);
  bool const ok = Write(path, static_cast<uint32_t>(strnlen(path, kPathSize)), data, size);
  Unlock();
  return ok ? 0 : -1;
}

int CDebugUtility::fileRead(void* data, unsigned long size, char const* format, ...) {
  if (!data || size == 0) {
    YOMBLE_ERR(DbgLevelGet(), "FileRead invalid file %s\n", format ? format : "");
    return -1;
  }
  va_list args;
  va_start(args, format);
  Format(format, args);
  va_end(args);
  bool const ok = Read(path, static_cast<uint32_t>(strnlen(path, kPathSize)), data, size);
  Unlock();
  return ok ? 0 : -1;
}

int CDebugUtility::fileInfo(unsigned long& size, char const* format, ...) {
  size = 0;
  va_list args;
  va_start(args, format);
  Format(format, args);
  va_end(args);
  bool const ok = FileSize(path, kPathSize, size);
  Unlock();
  return ok ? 0 : -1;
}
