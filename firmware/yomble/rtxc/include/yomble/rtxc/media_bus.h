// One end of the media bus between two coprocessor images. The bus has up
// to four endpoints, each a pair of one-way rings (one read, one written)
// in memory the host gives. On an endpoint, services register service
// access points (SAPs) with a callback; buffer messages name a destination
// SAP, up to 8 shared buffers and a payload. A shared buffer is allocated
// by one side and announced to the other with a remap message; the other
// side maps it by handle (messages in media_bus_format.h).
//
// All endpoint state belongs to the manager's task: the public operations
// post a command and wait for it, one caller at a time; the read rings'
// semaphores wake the task, which reads and dispatches the peer's messages
// and runs the SAP callbacks.
//
// Everything the peer sends is checked before it is used: a message that
// does not decode is dropped with an error; an answer must carry a request
// id this side has outstanding; a buffer message's buffers must name a
// mapped record, and offset + size must lie inside it.
#pragma once

#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/containers.h"
#include "yomble/rtxc/filter.h"
#include "yomble/rtxc/iop_ring_buffer.h"
#include "yomble/rtxc/media_bus_format.h"

// Where the bus's shared buffers come from: in an image, the host's shared
// memory (CDMediaBusSharedMemory); handles are the host's names of blocks.
class CDMediaBusMemory {
 public:
  virtual ~CDMediaBusMemory() = default;
  // The block, or null when refused.
  virtual void* Malloc(unsigned long size, uint32_t* handle) = 0;
  virtual void Free(void* address) = 0;
  // Maps the block the host calls `handle`; *size gets its size.
  virtual void* Remap(uint32_t handle, unsigned long* size) = 0;
  virtual void UnRemap(void* address) = 0;
};

// The image's shared memory (CSharedMemory::instance), tag 'EPSM'.
class CDMediaBusSharedMemory : public CDMediaBusMemory {
 public:
  static constexpr uint32_t kTag = 0x4550534D;
  void* Malloc(unsigned long size, uint32_t* handle) override;
  void Free(void* address) override;
  void* Remap(uint32_t handle, unsigned long* size) override;
  void UnRemap(void* address) override;
};

enum eCDMediaBusManagerEndPointCBState : uint32_t {
  ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE = 0,
  ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_RUNNING = 1,
  ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_DRAINING = 2,
};

using CDMediaBusSapCallback = int (*)(sCDMediaBusManagerRecvBufMsg*, unsigned int, void*, unsigned int, void*);

class CDMediaBusManager : public CFilter {
 public:
  static constexpr unsigned long maxEndpoint = 4;
  static constexpr unsigned long kSaps = 16;
  static constexpr unsigned long kRecords = 32;
  static constexpr unsigned long kStack = 4096;
  static constexpr uint32_t kStateUnknown = 0xFFFF;

  enum : int32_t {
    kCmdPropertyAccess = 0,
    kCmdPropertyPrint = 1,
    kCmdIpcEndpointSet = 2,
    kCmdIpcEndpointUnset = 3,
    kCmdIpcSharedMemoryMalloc = 4,
    kCmdIpcSharedMemoryFree = 5,
    kCmdSendBufMsg = 6,
    kCmdRegSAP = 7,
    kCmdUnRegSAP = 8,
    kCmdEndPointState = 9,
  };
  static constexpr uint64_t kPropertyPing = 1;

  // `memory` gives the shared buffers (null: this manager allocates and
  // remaps nothing). With `initRings` this side lays out both rings of an
  // endpoint; otherwise the host or the peer has.
  CDMediaBusManager(char const* name, CObject* parent, int priority, unsigned long requestIds, bool initRings,
                    bool handleMask, CDMediaBusMemory* memory);
  ~CDMediaBusManager() override;

  // Each returns 0, or 0xFFFFFFFF when the command failed (logged).
  unsigned int IpcEndpointSet(unsigned long endpoint, uint64_t readRingBufferAddr, uint64_t readRingBufferLen,
                              uint64_t writeRingBufferAddr, uint64_t writeRingBufferLen, uint64_t writeDoorbellAddr,
                              uint32_t writeDoorbellValue, int readIsrNbr, uint64_t readAckAddr,
                              uint32_t readAckValue);
  unsigned int IpcEndpointUnset(unsigned long endpoint);
  unsigned int IpcSharedMemoryMalloc(unsigned long endpoint, unsigned long size, uint32_t* record, uint32_t* handle,
                                     void** address);
  unsigned int IpcSharedMemoryFree(unsigned long endpoint, void* address, uint32_t record);
  // handleWords[k]: a local record index, or a receive record's reference
  // (a remapped record's index with 0xFF000000).
  unsigned int SendBufMsg(unsigned long endpoint, uint32_t sapId, void const* payload, uint32_t payloadLength,
                          uint32_t bufferCount, uint64_t const* addresses, uint64_t const* sizes,
                          uint32_t const* handleWords);
  unsigned int RegSAP(unsigned long endpoint, uint32_t sapId, CDMediaBusSapCallback callback, void* context);
  unsigned int UnRegSAP(unsigned long endpoint, uint32_t sapId);
  // Writes property 1: a ping on every running endpoint.
  unsigned int Ping();
  // *state reads kStateUnknown when the command fails.
  unsigned int GetEndPointState(unsigned long endpoint, uint32_t* state);
  // Asks for the endpoint's state until it is `state`, pausing the caller
  // 1,000 time units (1 ms) on a one-shot kernel timer between tries; a
  // command that may change a state ends the pause early. 0 once the state
  // is reached, 0xFFFFFFFF when the state cannot be read (an endpoint
  // outside the table, a manager without its task) or is still another one
  // after kStateWaitLimitTicks (an error line names the endpoint and the
  // state it stayed in: a peer's buffer never passed on keeps it draining).
  unsigned int WaitUntilEndPointState(unsigned long endpoint, uint32_t state);
  static constexpr uint64_t kStateWaitLimitTicks = 1000;

  // The read ring's semaphore of an endpoint, which its interrupt signals.
  SEMA EndpointSemaphore(unsigned long endpoint) const { return endpoint < maxEndpoint ? eps[endpoint].sema : 0; }
  unsigned long RequestsOutstanding(unsigned long endpoint) const;
  uint64_t Acked() const { return acked; }
  uint64_t Processed() const { return processedCount; }
  uint64_t Failed() const { return failed; }
  uint64_t Dropped() const { return dropped; }

  bool noAckMode = false;

  using CObject::Info;
  int Info() const override;

  static CDMediaBusManager* instance;

 protected:
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  unsigned long SignalProcessor(long semaphore) override;

 private:
  struct sSap {
    uint32_t sapId;
    bool inUse;
    CDMediaBusSapCallback callback;
    void* context;
  };
  struct sLocal {
    bool inUse;
    uint32_t handle;
    uint64_t size;
    uint8_t* pBase;
  };
  struct sRemapped {
    bool inUse;
    uint32_t handle;
    uint64_t size;
    uint8_t* pBase;
    uint32_t refCount;    // 1 while the peer has it mapped
    uint32_t localUsers;  // received buffer messages not yet passed on
    bool mapped;          // mapped here (until the peer's unmap or the last user)
  };
  struct endPointCb {
    eCDMediaBusManagerEndPointCBState curState;
    bool ringBufferCfgDone;
    CIOPRingBuffer* in;
    CIOPRingBuffer* pIpcRingBufferOut;
    SEMA sema;
    CIndexPool* ids;
    sSap saps[kSaps];
    sLocal local[kRecords];
    sRemapped remapped[kRecords];
    uint64_t signals, messages;
  };

  unsigned int Post(int32_t code, uint64_t* args, unsigned long count);
  unsigned long CmdIpcEndpointSet(uint64_t* args);
  unsigned long CmdIpcEndpointUnset(unsigned long endpoint);
  unsigned long CmdIpcSharedMemoryMalloc(uint64_t* args);
  unsigned long CmdIpcSharedMemoryFree(uint64_t* args);
  unsigned long CmdSendBufMsg(uint64_t* args);
  unsigned long CmdRegSAP(uint64_t* args);
  unsigned long CmdUnRegSAP(unsigned long endpoint, uint32_t sapId);
  unsigned long CmdPing();
  endPointCb* Running(unsigned long endpoint);
  // A request id (kNoAnswer in noAckMode); false when none is left.
  bool TakeRequestId(endPointCb& ep, uint16_t* id);
  void ReturnRequestId(endPointCb& ep, uint16_t id);
  bool Write(endPointCb& ep, void const* message, uint32_t length);
  void ProcessEndpointCmd(CIOPRingBuffer* ring, unsigned long endpoint);
  void Answer(endPointCb& ep, void const* message, uint32_t length);
  uint16_t EndpointCmdRemap(endPointCb& ep, sCDMediaBusManagerEndPointRemapCmd const& m);
  uint16_t EndpointCmdUnmap(endPointCb& ep, sCDMediaBusManagerEndPointRemapCmd const& m);
  void EndpointCmdSendBufMsg(endPointCb& ep, unsigned long endpoint, mediabus::Message const& m);
  bool HandlesMatch(uint32_t a, uint32_t b) const;
  void ReleaseMapping(sRemapped& r);
  void ReleaseRemapped(sRemapped& r);
  void Drain(endPointCb& ep);

  endPointCb eps[maxEndpoint] = {};
  unsigned long requestIds;
  bool initRings;
  bool handleMask;
  CDMediaBusMemory* memory;
  RESOURCE mutex = 0;
  SEMA stateChanged = 0;  // signalled after each command that may change a state
  uint32_t sequence = 0;
  uint64_t acked = 0, processedCount = 0, failed = 0, dropped = 0;
  uint8_t* readBuffer = nullptr;
  // Buffer messages are built apart from the message being read: a SAP
  // callback that sends one still has its own payload to read.
  uint8_t* sendBuffer = nullptr;
};
