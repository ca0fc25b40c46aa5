// What a flow reaches outside itself, as two small interfaces: the
// framework side (its output pins, its buffer pools, the buffers' retain
// counts and planes, the metadata fields it reads, the task's sleep) and
// the ISP engine client (interrupt registration, data destinations,
// sources started with a job identifier, the client's logical-DMA-manager
// slots and the DMA fields the flow programs). The flow's own logic sits
// on these, so it runs the same on the kernel and in host tests.
#pragma once

#include <cstddef>
#include <cstdint>

class CBuffer;

// A buffer pool's compression descriptor of one plane: its type (1:
// compressed), tile mode, two HDR mode bytes, the header offset (the data
// follows the headers) and the four buffer parameters a to d that DMA
// preparation hands on.
struct sFlowCompression {
  uint32_t type;
  uint8_t tileMode, hdrMode, hdr2;
  uint32_t headerOffset;
  uint64_t a, b, c, d;
};

// The metadata fields a flow reads of a frame (its second input buffer).
struct sFlowFrameMeta {
  float frameRate;
  uint16_t frameRateWord;
  uint8_t attachHeldBuffer;
  uint8_t reuseReprocessBuffer;
  uint32_t previewDecimationMode;
  uint32_t stillBufferIsRaw;
  // The height of the vision input (`pdpWindow`): the rows a compressed
  // still's raw read skips.
  uint32_t pdpWindowHeight = 0;
  // 1: the raw scalers' prescale is on.
  uint32_t rsclPrescaleMode = 0;
  // The prescale output: forced, the request (-1: none) and the enable.
  uint8_t rsclPrescaleForce = 0;
  int32_t rsclPrescaleRequest = -1;
  uint32_t rsclPrescaleEnable = 0;
  // The pyramid, visual-odometry and blur-measure outputs the frame asks
  // for, and whether the blur measure runs.
  uint8_t pyramidOutEnable = 0, vioOutEnable = 0, blurmOutEnable = 0, blurMeasureOn = 0;
};

class IFlowFramework {
 public:
  virtual ~IFlowFramework() = default;
  // A free buffer of the channel's pool slot, or null (empty or unbound).
  virtual CBuffer* PoolGet(unsigned long ch, unsigned slot) = 0;
  virtual bool PoolHasFree(unsigned long ch, unsigned slot) = 0;
  // Whether a buffer's own pool still has free buffers.
  virtual bool OwnPoolHasFree(CBuffer* buffer) = 0;
  virtual void Retain(CBuffer* buffer) = 0;
  virtual void Release(CBuffer* buffer) = 0;
  // A buffer's plane: its address (null when absent) and size.
  virtual uint8_t* Plane(CBuffer* buffer, unsigned plane, uint64_t* size) = 0;
  virtual uint64_t PlaneAddress(CBuffer* buffer, unsigned plane) = 0;
  // A plane's stride in bytes (0: not given, the rows are the width long).
  virtual uint32_t PlaneStride(CBuffer* buffer, unsigned plane) = 0;
  // The bytes written into a plane, which the host reads as the plane's
  // payload when the buffer reaches it.
  virtual void PlanePayloadSet(CBuffer* buffer, unsigned plane, uint32_t bytes) = 0;
  virtual bool MetaRead(CBuffer* meta, sFlowFrameMeta* out) = 0;
  // The compression descriptor of plane `plane` of the buffer's pool:
  // false when the pool describes none.
  virtual bool PoolCompression(CBuffer* /*buffer*/, unsigned /*plane*/, sFlowCompression* /*out*/) { return false; }
  virtual bool OutputBound(unsigned long ch, unsigned pin) = 0;
  // Posts a buffer message without waiting; the buffers stay the caller's
  // (the consumer takes its own references). False when the pipe is full
  // or unbound.
  virtual bool Post(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers,
                    unsigned long extraLength, void const* extra) = 0;
  // The flow task's sleep of `ms` milliseconds.
  virtual void Wait(unsigned ms) = 0;
  // The engine's completions arrive in its own context: the acknowledgement
  // ring is held while either side touches it, and the flow's task is woken
  // once one is queued.
  virtual void AckLock(bool /*take*/) {}
  // The board's ISP clock setting (0 "Vmin", 1 "Vmid", other "Vnom"),
  // printed by the information dump.
  virtual uint32_t IspClockSetting() { return 2; }
  // The region-of-interest service's overlays (the newest regions of kinds
  // 0 and 1 and the display lists) drawn into a preview image of
  // `width` x `height` at (`x`, `y`) of channel `ch`; nothing without the
  // service.
  virtual void PreviewOverlay(unsigned long /*ch*/, CBuffer* /*buffer*/, uint32_t /*width*/, uint32_t /*height*/,
                              uint32_t /*pplMode*/, int32_t /*x*/, int32_t /*y*/) {}
  virtual void Wake() {}
  // Signals the semaphore the set-up named for the channel's arriving
  // frames.
  virtual void FrameSignal(uint64_t /*semaphore*/) {}
};

class IFlowEngine {
 public:
  using Callback = uint32_t (*)(void* context, uint32_t value, uint32_t source, uint32_t slot, uint32_t jobId);
  virtual ~IFlowEngine() = default;
  virtual int InterruptRegister(uint32_t source, Callback callback, void* context) = 0;
  virtual void InterruptUnregister(int handle) = 0;
  virtual void Unmask(uint32_t source) = 0;
  virtual void Mask(uint32_t source) = 0;
  virtual void DataDestinationConfig(uint32_t source, uint32_t destination, uint32_t requestId) = 0;
  virtual uint32_t SourceGo(uint32_t source, uint32_t requestId, uint32_t slot, uint32_t jobId, uint32_t companion) = 0;
  // A free slot of the client's logical-DMA-manager pool (under its lock);
  // false when none is left.
  virtual bool DmaSlotTake(uint32_t* slot) = 0;
  virtual void DmaSlotReturn(uint32_t slot) = 0;
  // In the manager of `slot`: turn off every DMA of a source, or of a
  // destination; delete them all.
  virtual void DmaDisableSource(uint32_t slot, uint32_t source) = 0;
  virtual void DmaDisableDestination(uint32_t slot, uint32_t destination) = 0;
  virtual void DmaDeleteAll(uint32_t slot) = 0;
  // One logical DMA of the manager of `slot`: its buffer address, stride,
  // size in bytes, frame size, format and pack type, and whether it is on;
  // its two control flags (A and B, 0 unless a block sets them), and a crop
  // window (start x, start y, end x, end y) written only when `setCrop` is
  // set, else the DMA keeps the window it had. With `fd`, `dma` names a
  // face-detector DMA (ids 0 to 9 of their own), of which only the address,
  // stride, size and enable are used.
  struct sDma {
    uint64_t address;
    uint32_t stride;
    uint64_t size;
    uint16_t width, height;
    uint32_t format, pack;
    bool enable;
    uint8_t flagA = 0, flagB = 0;
    bool setCrop = false;
    uint16_t crop[4] = {};
    bool fd = false;
    // Companding of the transfer: with `cmpn`, the flow's slot (its id) and
    // the length in 64-byte units.
    bool cmpn = false;
    uint8_t cmpnSlot = 0;
    uint32_t cmpnLength = 0;
    // The second control word (0 unless a block sets it).
    uint16_t control2 = 0;
    // Compression: the tile mode, the HDR mode bytes and the buffer
    // parameters (a, b, the data's address, d).
    bool comp = false;
    uint8_t tileMode = 0, hdrMode = 0, hdr2 = 0;
    uint64_t bfrA = 0, bfrB = 0, bfrData = 0, bfrD = 0;
  };
  virtual void DmaSet(uint32_t slot, uint32_t dma, sDma const& dma_) = 0;
  // A register of the shadow of request `requestId`, or (direct) of the
  // ISP's register window: false when there is no such shadow.
  virtual bool RegisterRead(uint32_t requestId, bool direct, uint32_t offset, uint32_t* value) = 0;
  // Sets `bits` in the register at `offset` of the shadow of request
  // `requestId` (so that the engine programs it with the request): false
  // when there is no such shadow.
  virtual bool RegisterSetBits(uint32_t requestId, uint32_t offset, uint32_t bits) = 0;
  // The engine's global request lock around starting several operations.
  virtual void RequestLock(bool take) = 0;
};
