// The debug utility: buffers written into host files through the back
// channel, and the back channel's file self-test.
#pragma once

#include <cstdint>

#include "yomble/object.h"

class CDebugUtility : public CObject {
 public:
  static CDebugUtility* instance;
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
