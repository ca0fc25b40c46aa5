// Host files for any camera object (tuning data, calibration, debug
// dumps) through the camera controller's back channel: a printf-style host
// path, one request at a time under the instance's lock, and a plain
// 0 / -1 (or true / false) result.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "yomble/object.h"

class CDebugUtility : public CObject {
 public:
  static constexpr unsigned long kPathSize = 128;  // formatted paths keep 127 characters
  static constexpr unsigned long kRecordPath = 192;

  CDebugUtility(char const* name, CObject* parent);
  ~CDebugUtility() override;

  // The instance's debug level, 10 without an instance.
  static int InstanceDbgLevel();

  // The caller's path (up to maxLen characters). A read succeeds when the
  // host gives bytes; false without a back channel, for a size the request
  // cannot carry, or when the host refuses.
  bool loadDataFile(char const* path, unsigned long maxLen, void* data, unsigned long size);
  bool saveDataFile(char const* path, unsigned long maxLen, void const* data, unsigned long size);
  // The host's size of the file; false (size 0) for a path longer than 192
  // bytes, without a back channel or when the host does not know it.
  bool getFileSize(char const* path, unsigned long pathLen, unsigned long& size);

  // With a formatted path: -1 without an instance, 0 otherwise whatever
  // the host does; no lock.
  static int saveDebugFile(void const* data, unsigned long size, char const* format, ...)
      __attribute__((format(printf, 3, 4)));
  // Under the lock; 0 on success, -1 for no data, a zero size, a size the
  // request cannot carry, no back channel or a refusal.
  int fileWrite(void const* data, unsigned long size, char const* format, ...) __attribute__((format(printf, 4, 5)));
  int fileRead(void* data, unsigned long size, char const* format, ...) __attribute__((format(printf, 4, 5)));
  int fileInfo(unsigned long& size, char const* format, ...) __attribute__((format(printf, 3, 4)));

  // The path the last locked request formatted.
  char const* Path() const { return path; }

  static CDebugUtility* instance;

 private:
  bool Read(char const* p, uint32_t length, void* data, unsigned long size);
  bool Write(char const* p, uint32_t length, void const* data, unsigned long size);
  bool FileSize(char const* p, unsigned long length, unsigned long& size);
  void Format(char const* format, va_list args);
  void Unlock();

  long lock = 0;
  char path[kPathSize] = {};
};

CDebugUtility* GetDebugUtility();
