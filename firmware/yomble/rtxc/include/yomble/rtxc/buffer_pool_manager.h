// The dynamic buffer-pool manager: host buffers arrive on "BUF_H2T" and go
// into the dynamic pool they name; a buffer's last release puts it back
// into its pool or returns it to the host on "BUF_T2H", by the pool's
// recycle mode (0 deliver, 1 recycle buffers that come back empty, 2
// recycle all). The synchronous manager also sends gives: a set of buffers
// with some user data, sent once every buffer of the set is back.
//
// Everything the host sends is checked before use: a slot or block outside
// the shared window, a pool id at or above the capacity or without a pool,
// more than 8 descriptors or 4 planes, and plane addresses outside the
// window are refused with an error (the slot is still answered). A
// "BUF_T2H" answer goes back to the free blocks only when it is one of this
// manager's blocks that is with the host.
#pragma once

#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/iop_channel.h"
#include "yomble/rtxc/buffer_exchange_format.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"

class CChannelManager;
class CBuffer;

class CBufferPoolDynamicManagerSynch : public CBufferPoolDynamicManager {
 public:
  static constexpr unsigned long kStack = 768;
  using HostMessageCallback = int (*)(void* context, yombleInterProcMsgBuff const* message);

  CBufferPoolDynamicManagerSynch(char const* name, CObject* parent, int priority, CChannelManager* h2tManager,
                                 unsigned long h2tIndex, CChannelManager* t2hManager, unsigned long t2hIndex,
                                 unsigned long poolCapacity, bool placeholders);
  ~CBufferPoolDynamicManagerSynch() override;

  bool Running() const { return running; }
  unsigned int Attach(unsigned long id, CBufferPoolDynamic* pool) override;
  unsigned int Detach(unsigned long id) override;
  unsigned int Recycle(unsigned long id, uint32_t mode);
  uint64_t InFlight(unsigned long id);
  bool Return(CBufferPoolDynamic* pool, uint64_t tag, unsigned long planes, uint64_t const* addresses,
              bool empty) override;

  void AddBuffer(unsigned long id, uint64_t tag, uint64_t const* addresses);
  void DeliveryReturn(unsigned long id, uint64_t tag, unsigned long planes, uint64_t const* addresses);
  // Hands `count` buffers (at most 8 per block) and up to 52 bytes of user
  // data to the host, sent once every buffer is released. 0, or -1 when
  // the give cannot be made.
  int GiveAccessToHost(uint32_t pin, unsigned long count, CBuffer* const* buffers, uint32_t userLength,
                       void const* userData);
  void InstallCallback(HostMessageCallback callback, void* context);
  static void Signal(void* semaphore);

  using CObject::Info;
  int Info() const override;

 private:
  struct sGive {
    sGive* next;
    uint32_t pin;
    uint32_t out;
    yombleInterProcBlock* block;
  };
  struct sPool {
    CBufferPoolDynamic* pool;
    uint32_t mode;
    uint64_t received;
    uint64_t delivered;
  };

  static void Task();
  void Serve();
  void ProcessH2T(uint32_t address, uint32_t size, uint32_t argument);
  void ProcessT2H(uint32_t address);
  bool Match(uint64_t address);
  void Finish(sGive* give);
  yombleInterProcBlock* TakeBlock();
  void SendT2H(yombleInterProcBlock* block, uint32_t argument);
  bool PoolValid(unsigned long id, char const* what);
  int BlockIndex(uint32_t address) const;
  unsigned BufferRefFill(yombleInterProcBuffDescr* descriptor, CBuffer* buffer);

  CChannelManager* h2tManager;
  unsigned long h2tIndex;
  CChannelManager* t2hManager;
  unsigned long t2hIndex;
  IOProcessorChannel* h2t = nullptr;
  IOProcessorChannel* t2h = nullptr;
  unsigned long capacity;
  bool placeholders;
  sPool* pools = nullptr;
  unsigned long attached = 0;
  uint64_t h2tMessages = 0;
  uint64_t blocksRefused = 0;

  yombleInterProcBlock* blocks = nullptr;
  unsigned long blockCount = 0;
  bool* withHost = nullptr;  // per block: sent and not yet answered
  QUEUE freeBlocks = 0;
  yombleInterProcBlock** freeStorage = nullptr;

  sGive* gives = nullptr;
  sGive* freeGives = nullptr;
  sGive* pending = nullptr;
  RESOURCE lock = 0;
  HostMessageCallback callback = nullptr;
  void* callbackContext = nullptr;

  SEMA h2tSema = 0, t2hSema = 0, stopSema = 0, startSema = 0;
  TASK task = 0;
  volatile bool running = false;
};
