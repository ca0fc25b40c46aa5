// The debug utility: buffers written into host files through the back
// channel, and the back channel's file self-test.
#pragma once

#include <cstdint>

#include "yomble/object.h"

// The back channel's file requests as the debug utility uses them: each
// waits for the host's acknowledgement; 0 when the request was served.
class IDurloFileChannel {
 public:
  virtual ~IDurloFileChannel() = default;
  virtual int FileInfo(char const* name, uint32_t nameLen, uint32_t* fileLen) = 0;
  virtual int FileRead(char const* name, uint32_t nameLen, uint8_t* data, uint32_t size, uint32_t offset) = 0;
  virtual int FileWrite(char const* name, uint32_t nameLen, uint8_t* data, uint32_t size, bool flag) = 0;
};

class CDebugUtility : public CObject {
 public:
  static CDebugUtility* instance;
  // The back channel while it runs (null: none).
  static IDurloFileChannel* channel;
  static constexpr uint32_t kFwrtTag = 0x46575254;  // 'FWRT'

  CDebugUtility(char const* name, CObject* parent);
  ~CDebugUtility() override;
  static int InstanceDbgLevel();

  // `data` is memory the host reaches.
  bool saveDataFile(char const* name, unsigned long nameCap, void* data, unsigned long size);
  // `data` is any memory: it is copied into a shared block first.
  bool fileWrite(void* data, unsigned long size, char const* format, ...) __attribute__((format(printf, 4, 5)));

 private:
  void* mutex_ = nullptr;
  char name_[128] = {};
};

// The self-test: 100 rounds over five host files, each sized, read and
// written back as "ref<round>/<name>". Returns 0 when every step passed;
// a failed step is reported and ends the test (the image goes on).
int CDebugUtilityRPCTest(int rounds = 100);
