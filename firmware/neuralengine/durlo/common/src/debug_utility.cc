/*
 * Writes blocks of data to host files through the installed file channel, and exercises that path
 * with a round-trip test. fileWrite formats the name into a member buffer under the mutex and
 * sends a copy held in shared memory, while saveDataFile passes the caller's buffer straight on.
 * Both take a zero from the channel as success and a null channel as failure. The test asks for a
 * file's size, reads it and writes it back, so the channel must be set before it starts.
 */
#include "durlo/debug_utility.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "durlo/port.h"
#include "yomble/logger.h"

namespace {
constexpr char kSource[] = "./durlo/common/Debug/CDebugUtility";
constexpr uint32_t kMiscTag = 0x4D495343;  // 'MISC'
}  // namespace

CDebugUtility* CDebugUtility::instance = nullptr;
IDurloFileChannel* CDebugUtility::channel = nullptr;

// The instance pointer is set last, so an object that failed a check is never published. A port
// without mutexAcquire is accepted, and the lock in fileWrite then does nothing.
CDebugUtility::CDebugUtility(char const* name, CObject* parent) : CObject(name, parent) {
  if (!DURLO_CHECK(instance == nullptr, kSource, 30)) return;
  mutex_ = DurloMutexAcquire();
  if (!DurloCheck(mutex_ != nullptr || durloPort().mutexAcquire == nullptr, kSource, 33, "mutex != (YOMBLEMUTEX) 0")) {
    return;
  }
  instance = this;
}

CDebugUtility::~CDebugUtility() {
  DurloMutexReturn(mutex_);
  // An object that was refused because another existed must not unregister that other one when it
  // goes.
  if (instance == this) instance = nullptr;
}

int CDebugUtility::InstanceDbgLevel() { return instance != nullptr ? instance->DbgLevelGet() : 10; }

bool CDebugUtility::saveDataFile(char const* name, unsigned long nameCap, void* data, unsigned long size) {
  IDurloFileChannel* rpc = channel;
  // The name needs no terminator as long as nameCap bounds it, because strnlen stops there.
  if (rpc != nullptr &&
      rpc->FileWrite(name, static_cast<uint32_t>(strnlen(name, nameCap)), static_cast<uint8_t*>(data),
                     static_cast<uint32_t>(size), false) == 0) {
    return true;
  }
  YOMBLE_ERR(DbgLevelGet(), "CRPCClient is not up yet\n");
  return false;
}

bool CDebugUtility::fileWrite(void* data, unsigned long size, char const* format, ...) {
  if (data == nullptr || size == 0) {
    CLogger::Print("FileWrite invalid file %s\n", format);
    return false;
  }
  // Held until after the channel call, because name_ is shared by all callers and FileWrite still
  // reads it.
  DurloLocked lock(mutex_);
  memset(name_, 0, sizeof(name_));
  va_list args;
  va_start(args, format);
  // The limit of 127 includes the terminator, so a longer name is cut to 126 characters.
  vsnprintf(name_, 127, format, args);
  va_end(args);
  void* copy = DurloSharedMalloc(size, kFwrtTag, "CDebugUtility", 120);
  if (copy == nullptr) {
    // No shared block for the copy: the write fails.
    YOMBLE_ERR(DbgLevelGet(), "FileWrite %s: no shared memory for %lu bytes\n", name_, size);
    return false;
  }
  memcpy(copy, data, size);
  bool ok = false;
  IDurloFileChannel* rpc = channel;
  if (rpc != nullptr && rpc->FileWrite(name_, static_cast<uint32_t>(strnlen(name_, sizeof(name_))),
                                       static_cast<uint8_t*>(copy), static_cast<uint32_t>(size), false) == 0) {
    ok = true;
  } else {
    YOMBLE_ERR(DbgLevelGet(), "CRPCClient is not up yet\n");
  }
  // The block is freed as soon as FileWrite returns, so the channel must be finished with it by
  // then.
  DurloSharedFree(copy);
  return ok;
}

int CDebugUtilityRPCTest(int rounds) {
  struct FileDesc {
    char const* name;
    uint32_t nameLen;
    uint32_t size;
    uint32_t sizeRef;
  };
  FileDesc files[] = {{"operationbuf.bin", 16, 0, 320},
                      {"actionbuf.bin", 13, 0, 832},
                      {"iobuf0.bin", 10, 0, 256000},
                      {"iobuf1.bin", 10, 0, 1433600},
                      {"iobuf2.bin", 10, 0, 200704}};
  // The constructor registers the object in instance, so the result of new is not needed; a
  // failure shows up as a null dbg below.
  if (CDebugUtility::instance == nullptr) new CDebugUtility("myDbg", nullptr);
  CDebugUtility* dbg = CDebugUtility::instance;
  IDurloFileChannel* rpc = CDebugUtility::channel;
  for (int r = 0; r < rounds; ++r) {
    for (FileDesc& f : files) {
      // Cleared in each round so that a size left from the round before cannot satisfy the
      // comparison.
      f.size = 0;
      if (rpc == nullptr || rpc->FileInfo(f.name, f.nameLen, &f.size) != 0) {
        YOMBLE_ERR(CDebugUtility::InstanceDbgLevel(), "CRPCClient is down");
        DurloCheck(false, kSource, 210, "rc == true");
        return -1;
      }
      if (!DurloCheck(f.size == f.sizeRef, kSource, 214, "fileDescs[i].size == fileDescs[i].sizeRef")) return -1;
      auto* data = static_cast<uint8_t*>(DurloSharedMalloc(f.size, kMiscTag, "CDebugUtilityRPCTest", 218));
      if (!DurloCheck(data != nullptr, kSource, 219, "fileDescs[i].pData != nullptr")) return -1;
      memset(data, 0, f.size);
      if (rpc->FileRead(f.name, static_cast<uint32_t>(strnlen(f.name, f.nameLen)), data, f.size, 0) != 0) {
        YOMBLE_ERR(CDebugUtility::InstanceDbgLevel(), "CRPCClient is not up yet\n");
        CLogger::Print("Load %s failed\n", f.name);
        DurloSharedFree(data);
        DurloCheck(false, kSource, 226, "rc == 1");
        return -1;
      }
      // Round 0 writes iobuf0.bin as ref0/iobuf0.bin. fileWrite makes its own shared copy while
      // data is still held, so iobuf1.bin needs two blocks of 1433600 bytes at once.
      const bool written = dbg != nullptr && dbg->fileWrite(data, f.size, "ref%d/%s", r, f.name);
      DurloSharedFree(data);
      if (!DurloCheck(written, kSource, 231, "rc == 1")) return -1;
    }
  }
  return 0;
}
