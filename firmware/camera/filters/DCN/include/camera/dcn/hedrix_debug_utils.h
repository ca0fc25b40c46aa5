// The detection filters' diagnostics: a self-test that loads one network,
// runs it once on an input the caller gives, and writes its output to the
// host file "output.raw" with a count of the bytes that differ from the
// expected output; and the memory report's line.
#pragma once

#include <cstdint>

#include "camera/dcn/dcn_proc.h"
#include "camera/linear_allocator.h"

class CHedrixNetworkTest {
 public:
  static constexpr uint32_t kTag = 0x6E657430;  // "0ten"
  static constexpr uint32_t kWaitMs = 500;

  struct Param {
    uint32_t programId;
    uint32_t expectedLength;
    uint8_t const* input;
    uint8_t const* expected;
    uint32_t inputLength;  // bytes at `input`; the network's input record takes at most these
  };

  // One run on `filter`'s task. The bytes of the output that differ from
  // the expected ones; -1 when no call was made, -2 while a previous run's
  // buffers still wait for their completion.
  static int verifyNet(CDcnProcWendo* filter, Param parameters);

  int init(CDcnProcWendo* filter, unsigned programId);
  // The run after a successful init: the input copied, the call, the wait
  // and the output; the result as verifyNet's.
  int run(Param const& parameters);
  int execute();
  int verifyOutput(uint8_t const* expected, unsigned length);
  static void NetDone(void* callParameters, unsigned size, void* context);
  static void IpcDownCb(void* context);

  // Whether buffers of a run that timed out are still held for their
  // completion.
  static bool Holding();

  CNuvoModelInfo info{};
  CNuvoSharedMemoryHandle arena{};
  nuvo::sNuvoIpcProgramCallParam call{};
  uint64_t addresses[nuvo::kIoRecords] = {};
  int32_t inputIndex = -1, outputIndex = -1;
  CAllocatorLinear* allocator = nullptr;
  bool called = false;  // the last execute's call went out
};

// Logs "[mem] name, size" and adds the size to the total.
void hedrixMemCount(unsigned long& total, char const* name, unsigned long size);

// The bytes of an output that differ from the expected ones, counting the
// bytes one side lacks (an absent output lacks them all; no expected bytes
// to compare with count as matching).
int hedrixBytesDiffer(uint8_t const* output, uint64_t outputSize, uint8_t const* expected, uint64_t expectedSize);
