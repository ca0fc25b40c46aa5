// A pipe: a kernel queue of 176-byte messages from any number of posters to
// the one IO object that consumes it. Buffers a message refers to are
// reserved for the consumer while the message is queued.
#pragma once

#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/containers.h"
#include "yomble/object.h"
#include "yomble/rtxc/message.h"

class CPipe : public CObject {
 public:
  CPipe(char const* name, CObject* parent, int depth);
  ~CPipe() override;

  void AttachFilter(CObject* consumer);
  void AttachSemaphore(long sema);  // signalled while messages wait; 0 detaches
  // 0, or 0xFFFFFFFF for a malformed message (class other than 1, 2 and 4,
  // a length beyond the payload, more than 14 buffers) or a queue still
  // full when the time-out ends. Without a consumer the message is dropped.
  unsigned int Post(yombleMsg const* msg, int timeout);
  // The oldest message: 0, or 0xFFFFFFFF when none came in time.
  unsigned int Pend(yombleMsg* msg, int timeout);

  int Depth() const { return depth; }
  // False when the kernel queue or its storage could not be had.
  bool Ready() const { return depth == 0 || (queue && storage); }
  CObject* Consumer() const { return consumer; }
  uint64_t Posted() const { return posted; }
  uint64_t InUse() const { return inUse; }
  uint64_t BuffersInUse() const { return refInUse; }
  using CObject::Info;
  int Info() const override;

  // Whether the message's class, length and buffer count are well formed;
  // `buffers` gets the slot count to walk (0 without buffers).
  static bool WellFormed(yombleMsg const* msg, unsigned long* buffers);

 private:
  void* storage = nullptr;
  RESOURCE lock = 0;
  QUEUE queue = 0;
  int depth;
  CObject* consumer = nullptr;
  long sema = 0;
  uint64_t posted = 0, exchanged = 0, inUse = 0, inUseMax = 0;
  uint64_t refPosted = 0, refExchanged = 0, refInUse = 0, refInUseMax = 0;
};
