// The visual-inertial-odometry filter ("Vio"): for each frame of the video
// flow's VIO output ("VFlowVIOOut") of an enabled context it runs the
// host's action list of key-point operations on the ISP engine, one at a
// time, and hands one output blob (header, run-time parameters, the
// operations' outputs, a reserve and an optional copy of the input image)
// to the host through "Vio2Sink". The host loads an operation list and an
// action list per context with the VIO configuration command; every list
// is checked against its own size before it is used.
//
// The filter's logic runs over `IVioPort` (buffers, the output pipe, the
// trace post, shared memory for the lists, and the engine: key
// operations, their start with DMA descriptors, the bounded wait for
// their completion).
#pragma once

#include <cstdint>

class CBuffer;

// One DMA of an operation: the address and geometry of its plane.
struct sVioDma {
  uint64_t address;
  uint16_t width, height, stride, format;
};

class IVioPort {
 public:
  virtual ~IVioPort() = default;
  virtual CBuffer* PoolGet(unsigned long ctx) = 0;
  virtual void Release(CBuffer* b) = 0;
  virtual uint8_t* Plane(CBuffer* b, unsigned plane, uint64_t* size) = 0;
  virtual uint64_t PlaneAddress(CBuffer* b, unsigned plane) = 0;
  virtual bool Post(unsigned long ctx, unsigned long count, CBuffer* const* buffers) = 0;
  virtual void Trace(uint32_t event, unsigned long ctx) = 0;
  virtual uint64_t TimeUs() = 0;
  // Shared memory for a list under its tag (null when none is left).
  virtual uint8_t* SharedAlloc(uint32_t size, uint32_t tag) = 0;
  virtual void SharedFree(uint8_t* p, uint32_t tag) = 0;
  // The engine: the client and its resources; key operations by slot
  // (global or local pool, index), created or set up again from the
  // record's 220-byte configuration (thresholds already in it) and its 25
  // thresholds; an operation started on DMA
  // manager `manager` with its DMAs and optional parameter record, and the
  // wait for its completion semaphore (false on a time-out).
  virtual bool EngineInit() = 0;
  virtual void EngineDeInit() = 0;
  virtual bool KeyOpSetup(bool global, unsigned index, uint8_t const* config, uint16_t const* thresholds) = 0;
  virtual void KeyOpDelete(bool global, unsigned index) = 0;
  virtual int StartOperation(bool global, unsigned index, unsigned manager, sVioDma const* dmas, unsigned count,
                             uint8_t const* params, unsigned semaphore) = 0;
  virtual bool WaitDone(unsigned semaphore, unsigned ms) = 0;
};

class CVioProcWendo {
 public:
  static constexpr unsigned kContexts = 8, kOps = 256, kMaxIo = 7, kLevels = 4;
  static constexpr uint32_t kOpTag = 0x4F50, kActionTag = 0x414354, kNotSet = 0xFFFFFFFF;
  static constexpr uint32_t kHeader = 576, kMaxList = 1u << 20, kWaitMs = 100;
  // An operation record: ids, then the key operation's 220-byte
  // configuration from byte 16 (its 25 thresholds at record bytes 92-141).
  static constexpr uint32_t kOpConfigAt = 16, kOpConfig = 220, kOpRecord = kOpConfigAt + kOpConfig;
  static constexpr uint32_t kThresholdsAt = 92, kActionHead = 152, kIoEntry = 84;
  static constexpr uint32_t kTraceInBuffer = 0x12D;
  static constexpr unsigned long kRefused = 0xFFFFFFFF;

  struct sContext {
    uint8_t* opList = nullptr;
    uint32_t opListSize = 0;
    uint8_t* actionList = nullptr;
    uint32_t actionListSize = 0;
    uint32_t blobSize = 0, reserveSize = 0, dumpSize = 0, outputSize = 0;
    uint32_t outputEnable = 0;
    uint32_t frameRate = 6, thresh = kNotSet;
  };

  CVioProcWendo(char const* name, IVioPort* port);
  ~CVioProcWendo();

  void Started() { streaming = true; }
  void Stopped() { streaming = false; }
  // Commands (args after the u64 context index): 0 SetConfig {u32 type,
  // u32 size, u64 data}, 1 SetParameters {u32 index, u32 frameRate, u32
  // thresh}, 2 property (accepted). kRefused for other ids and malformed
  // records.
  unsigned long CmdProcessor(uint32_t code, void* args, unsigned long length);
  // The controller's direct calls; false (nothing changed) for a context
  // past 7, sizes that overflow, or enabling while streaming.
  bool SetBlobSize(unsigned long k, uint32_t size);
  bool SetReserveSize(unsigned long k, uint32_t reserve, uint32_t dump);
  uint32_t GetOutputSize(unsigned long k);
  bool SetEnable(unsigned long k, uint32_t value);
  // One frame of the video flow's VIO output: b0 the image, b1 its
  // companion; the extra record {u32 frame, u16 w, u16 h, u8 level}.
  void BufferProcessor(uint64_t input, unsigned long count, CBuffer* const* buffers, uint64_t extraLength,
                       void const* extra);

  sContext const* Context(unsigned long k) const { return k < kContexts ? &ctx[k] : nullptr; }
  bool Initialised() const { return initialised; }
  uint64_t Frames() const { return frames; }
  int32_t dbgLevel = 10;

 private:
  bool OpRecord(sContext const& c, uint32_t i, uint8_t const** rec);
  bool PrepareOp(sContext const& c, bool global, unsigned index, uint8_t const* rec);
  bool RunActions(unsigned long k, sContext const& c, CBuffer* image, unsigned level, uint64_t blobAddress);
  void Free(sContext& c);

  char const* name;
  IVioPort* port;
  sContext ctx[kContexts];
  bool initialised = false, streaming = false;
  uint8_t globalOps[kOps] = {}, localOps[kOps] = {};
  uint8_t globalOpUpdated[kOps] = {}, localOpUpdated[kOps] = {};
  uint64_t frames = 0, firstFrameUs = 0;
};
