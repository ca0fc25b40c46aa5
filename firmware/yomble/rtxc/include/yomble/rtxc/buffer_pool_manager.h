// The dynamic buffer-pool managers: host buffers arrive on "BUF_H2T" and go
// into the dynamic pool they name; a buffer's last release puts it back
// into its pool or returns it to the host on "BUF_T2H", by the pool's
// recycle mode (0 deliver, 1 recycle buffers that come back empty and
// deliver the others, 2 recycle all). The synchronous manager also sends
// gives: a set of buffers with some user data, sent once every buffer of
// the set is back; outside a give, whatever comes back to it counts as
// empty.
//
// The manager's task registers on both channels, takes the host's buffers
// and answers, and handles the commands (attach, detach, recycle, in
// flight, stop): each is posted to its mailbox and the caller waits until
// the task has handled it. Returns, deliveries and gives run in the task
// that releases or gives.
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

class CBufferPoolDynamicManager : public CBufferPoolDynamicOwner {
 public:
  static constexpr unsigned long kStack = 768;
  static constexpr uint32_t kMaxMode = 2;

  CBufferPoolDynamicManager(char const* name, CObject* parent, int priority, CChannelManager* h2tManager,
                            unsigned long h2tIndex, CChannelManager* t2hManager, unsigned long t2hIndex,
                            unsigned long poolCapacity, bool placeholders);
  ~CBufferPoolDynamicManager() override;

  bool Running() const { return running; }
  // Commands handled in the manager's task; 0, or 0xFFFFFFFF when refused.
  unsigned int Attach(unsigned long id, CBufferPoolDynamic* pool) override;
  unsigned int Detach(unsigned long id) override;
  // Modes above 2 are refused (a buffer would go neither back nor home).
  unsigned int Recycle(unsigned long id, uint32_t mode);
  // Buffers received for the pool id less those delivered (a snapshot).
  uint64_t InFlight(unsigned long id);
  bool Return(CBufferPoolDynamic* pool, uint64_t tag, unsigned long planes, uint64_t const* addresses,
              bool empty) override;

  // False when the pool id has no pool or its pool refuses the buffer
  // (it holds its count already): the buffer stays the host's.
  bool AddBuffer(unsigned long id, uint64_t tag, uint64_t const* addresses);
  void DeliveryReturn(unsigned long id, uint64_t tag, unsigned long planes, uint64_t const* addresses);
  static void Signal(void* semaphore);

  using CObject::Info;
  int Info() const override;

 protected:
  struct sPool {
    CBufferPoolDynamic* pool;
    uint32_t mode;
    uint64_t received;
    uint64_t delivered;
  };

  // The host's buffers of one "BUF_H2T" slot, in either form: how many of
  // them were refused (the answer's size word tells the host), or
  // bufexchange::kBlockUnread for a block that was not read at all
  // (outside the window, over 8 descriptors: none of it was taken).
  virtual uint32_t ProcessH2T(uint32_t address, uint32_t size, uint32_t argument);
  // The pool id's attached pool when `pool` is it, else -1.
  long OwnPoolId(CBufferPool const* pool) const;
  // A free exchange block, zeroed (waits until the host answers one).
  yombleInterProcBlock* TakeBlock();
  void FreeBlock(yombleInterProcBlock* block);
  void SendT2H(yombleInterProcBlock* block, uint32_t argument);
  bool Started() const { return task != 0; }

  unsigned long capacity;
  bool placeholders;
  sPool* pools = nullptr;
  RESOURCE lock = 0;  // the pools' counters, the blocks with the host, the gives

 private:
  enum : uint32_t { kCmdStop, kCmdAttach, kCmdDetach, kCmdRecycle, kCmdInFlight };
  struct sCommand {
    rtxcmsg header;
    uint32_t code;
    unsigned long id;
    CBufferPoolDynamic* pool;
    uint64_t value;  // the mode in, the in-flight count out
    unsigned int result;
  };

  static void Task();
  void Serve();
  unsigned int Post(uint32_t code, unsigned long id, CBufferPoolDynamic* pool, uint64_t* value);
  void Handle(sCommand& command);
  void ProcessT2H(uint32_t address);
  bool PoolValid(unsigned long id, char const* what);
  int BlockIndex(uint32_t address) const;

  CChannelManager* h2tManager;
  unsigned long h2tIndex;
  CChannelManager* t2hManager;
  unsigned long t2hIndex;
  IOProcessorChannel* h2t = nullptr;
  IOProcessorChannel* t2h = nullptr;
  unsigned long attached = 0;
  uint64_t h2tMessages = 0;
  uint64_t commands = 0;
  uint64_t blocksRefused = 0;

  yombleInterProcBlock* blocks = nullptr;
  unsigned long blockCount = 0;
  bool* withHost = nullptr;  // per block: sent and not yet answered
  QUEUE freeBlocks = 0;
  yombleInterProcBlock** freeStorage = nullptr;

  MBOX mailbox = 0;
  SEMA mailboxSema = 0, h2tSema = 0, t2hSema = 0, startSema = 0;
  TASK task = 0;
  volatile bool running = false;
};

class CBufferPoolDynamicManagerSynch : public CBufferPoolDynamicManager {
 public:
  using HostMessageCallback = int (*)(void* context, yombleInterProcMsgBuff const* message);

  CBufferPoolDynamicManagerSynch(char const* name, CObject* parent, int priority, CChannelManager* h2tManager,
                                 unsigned long h2tIndex, CChannelManager* t2hManager, unsigned long t2hIndex,
                                 unsigned long poolCapacity, bool placeholders);
  ~CBufferPoolDynamicManagerSynch() override;

  bool Return(CBufferPoolDynamic* pool, uint64_t tag, unsigned long planes, uint64_t const* addresses,
              bool empty) override;
  // Hands `count` buffers (at most 8 per block) and up to 52 bytes of user
  // data to the host, sent once every buffer is released. 0, or -1 when
  // the give cannot be made.
  int GiveAccessToHost(uint32_t pin, unsigned long count, CBuffer* const* buffers, uint32_t userLength,
                       void const* userData);
  void InstallCallback(HostMessageCallback callback, void* context);

  using CObject::Info;
  int Info() const override;

 private:
  struct sGive {
    sGive* next;
    uint32_t pin;
    uint32_t out;
    yombleInterProcBlock* block;
  };

  bool Match(uint64_t address);
  void Finish(sGive* give);
  unsigned BufferRefFill(yombleInterProcBuffDescr* descriptor, CBuffer* buffer);
  // The pending give of the first buffer that belongs to one, or null.
  static sGive* FindFirstSyncEntry(unsigned long count, CBuffer* const* buffers);
  // Marks each buffer (none null) as part of the give.
  static void SetBufferSyncEntry(unsigned long count, CBuffer* const* buffers, sGive* give);

  sGive* gives = nullptr;
  sGive* freeGives = nullptr;
  sGive* pending = nullptr;
  HostMessageCallback callback = nullptr;
  void* callbackContext = nullptr;
};
