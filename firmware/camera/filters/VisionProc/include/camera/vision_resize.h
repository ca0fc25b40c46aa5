// The vision-resize filter ("VisionRes", one per channel): every frame
// that reaches it ("ICVisionRes") is turned into a small image for vision
// consumers by the channel's vision statistics unit and its resizer, set
// up directly for the frame; the result leaves on "VISRES" when the
// unit's DMA-done interrupt comes, with the unit's min/max statistics in
// the frame's host metadata. A channel with an infrared companion makes
// an infrared output ("VISRES1") through a second unit.
//
// `CVisionResize` keeps the configuration and serves the commands;
// `CVisionResizeWendo` is the newest generation's filter with its state
// machine, over a small port (`IVisionResPort`) to its buffers, pipes and
// the vision units' drivers, so it runs the same on the kernel and in
// host tests.
#pragma once

#include <cstdint>

#include "camera/flow_ring.h"
#include "camera/frame_meta.h"

class CBuffer;

// A frame's metadata is the capture's record (`sMetaData`, plane 0 of
// the message's buffer 0; a shorter plane is refused): its frame number
// and its vision inputs (`sICVisionInputs`).
// One unit's input configuration.
struct sVisionResInput {
  uint32_t width, height;
  uint8_t format, order, pixel, flag, extra;
};

// What the filter reaches outside itself: pools (0 and 2 output buffers,
// 1 infrared), buffers, its two output pipes, the frame-programmed
// semaphore, and the operations of the vision units' drivers (unit 0, and
// unit 1 when the channel has an infrared companion).
class IVisionResPort {
 public:
  virtual ~IVisionResPort() = default;
  virtual bool PoolBound(unsigned slot) = 0;
  virtual CBuffer* PoolGet(unsigned slot) = 0;
  virtual void Release(CBuffer* b) = 0;
  virtual uint8_t* Plane(CBuffer* b, unsigned plane, uint64_t* size) = 0;
  virtual uint64_t PlaneAddress(CBuffer* b, unsigned plane) = 0;
  virtual uint32_t PlaneStride(CBuffer* b, unsigned plane) = 0;
  virtual void CacheInvalidate(CBuffer* b, unsigned plane) = 0;
  virtual bool OutputBound(unsigned pin) = 0;
  // Without waiting; the buffers stay the caller's.
  virtual bool Post(unsigned pin, unsigned long count, CBuffer* const* buffers, unsigned long extraLength,
                    void const* extra) = 0;
  virtual void SemaphoreSignal(uint64_t semaphore) = 0;
  virtual void InterruptMask(bool masked) = 0;

  // The units' drivers.
  virtual bool UnitExists(unsigned unit) = 0;
  virtual void RegisterBankSelect(unsigned unit, uint32_t bank) = 0;
  virtual void InputConfig(unsigned unit, sVisionResInput const& in, uint32_t select, uint32_t besOut) = 0;
  // The frame's phase-detection pixel record with the sensor's output
  // size as the block's two arguments.
  virtual void PDPSetParams(unsigned unit, PDAF::ISP::PDP const& params, int width, int height) = 0;
  virtual void PDPSetBlackLevel(unsigned unit, uint16_t black) = 0;
  virtual void PDPEnable(unsigned unit, bool on) = 0;
  virtual void GlobalLutConfig(unsigned unit, bool on) = 0;
  virtual void VNFEnable(unsigned unit, bool on) = 0;
  virtual void MMSEnable(unsigned unit, bool on) = 0;
  virtual void MMSConfig(unsigned unit, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                         uint32_t g) = 0;
  virtual void MMSReadBack(unsigned unit, uint32_t r[7]) = 0;
  virtual void PreProcessingConfig(unsigned unit, uint32_t pixelType, uint32_t downSize) = 0;
  virtual void PreProcessingLumaCoeffSet(unsigned unit, uint8_t a, uint8_t b, uint8_t c) = 0;
  virtual void PreProcessingSubsampleFactorSet(unsigned unit, uint8_t kx, uint8_t ky, bool wide) = 0;
  virtual void ResEnable(unsigned unit, bool on) = 0;
  virtual void ResMode(unsigned unit, int a, int b) = 0;
  virtual void ResSrcSize(unsigned unit, uint32_t width, uint32_t height) = 0;
  virtual void ResSetup(unsigned unit, float x, float y, float w, float h, uint32_t outW, uint32_t outH) = 0;
  virtual void ResSetupFixed(unsigned unit, uint32_t x8, uint32_t y8, uint32_t stepX, uint32_t stepY, uint32_t invX,
                             uint32_t invY, uint32_t outW, uint32_t outH) = 0;
  virtual void OutDmaConfig(unsigned unit, uint32_t width, uint32_t height, uint32_t format, uint32_t pack) = 0;
  virtual void OutDmaAddress(unsigned unit, uint64_t address, uint32_t stride) = 0;
  virtual void OutDmaEnable(unsigned unit, bool on) = 0;
  virtual void DataDestinationConfig(uint32_t source, uint32_t destination, uint32_t bank) = 0;
};

class CVisionResize {
 public:
  struct sRect {
    uint32_t x, y, width, height;
  };
  enum eCmd : uint32_t {
    kCmdInputCrop = 0,
    kCmdOutputSize = 1,
    kCmdOutputFormat = 2,
    kCmdSubsampleFloor = 3,
    kCmdPdpEnable = 4,
    kCmdPropertyWrite = 5,
    kCmdPropertyRead = 6,
    kCmdRadialGain = 7,
  };
  // Command 7's record: the radial gain byte, seven spare bytes, the u64
  // address of the 257 gains.
  static constexpr unsigned long kRadialGainRecord = 16;
  static constexpr uint32_t kPropInfrared = 0x1A00;
  static constexpr unsigned long kRefused = 0xFFFFFFFF;

  CVisionResize(char const* name, unsigned long channel) : name(name), channel(channel) {}
  virtual ~CVisionResize() = default;
  // A command's own arguments (`length` bytes): 0, or kRefused (nothing
  // applied) for a record cut short or a value the filter cannot use.
  unsigned long CmdProcessor(uint32_t code, void* args, unsigned long length);

  sRect crop{0, 0, 216, 256};
  uint16_t outWidth = 216, outHeight = 256;
  uint32_t outFormat = 3;
  uint8_t luma[3] = {4, 8, 4};
  uint8_t subsampleFloor = 1;
  uint8_t pdpEnable = 1;
  uint8_t irEnable = 0;
  uint8_t radialByte = 3;
  uint16_t radialGains[257];
  int32_t dbgLevel = 10;

 protected:
  char const* name;
  unsigned long channel;
};

class CVisionResizeWendo : public CVisionResize {
 public:
  static constexpr unsigned kQueue = 4, kBuffers = 14, kExtra = 40;
  enum eState : int { kIdle = 0, kReady, kBusy, kBusyNext, kStopping, kStoppingNext };
  enum eEvent : int { kEvStart = 0, kEvStop, kEvFrame, kEvNext, kEvDone };

  CVisionResizeWendo(char const* name, unsigned long channel, bool infrared, IVisionResPort* port);
  ~CVisionResizeWendo() override;

  void Started() { Event(kEvStart); }
  // Stopped: acknowledged at once when idle or ready, else after the frame
  // in the hardware completes (StopAcknowledged turns true).
  void Stopped() { Event(kEvStop); }
  bool StopAcknowledged() const { return stopAcked; }
  void BufferProcessor(uint64_t input, unsigned long count, CBuffer* const* buffers, uint64_t extraLength,
                       void const* extra);
  // The unit's DMA-done interrupt: bit 2 of the status signals the frame's
  // completion; always handled.
  int ISRDMADoneIRQ(uint32_t status);
  // The task's signal: the completion the interrupt recorded.
  void SignalProcessor();
  int State() const { return state; }
  // "  channel = n" and the state machine's state.
  void Info() const;
  unsigned Queued() const { return queue.Size(); }

 private:
  struct sEntry {
    unsigned long count;
    CBuffer* buffers[kBuffers];
    uint8_t extra[kExtra];
    bool inUse;
  };
  struct sFrameDescr {
    sEntry* entry;
    uint32_t tag;
    uint32_t bankFlag;
    CBuffer* output;
    CBuffer* irOutput;
    uint32_t frame;
  };
  void Event(int event);
  bool TakeQueued(sFrameDescr& d);
  void InputProcessCommon(sFrameDescr& d);
  void InputProcessForIR(sFrameDescr& d, sICVisionInputs const& m);
  // A unit's phase-detection block: the frame's record when the block is
  // on and the frame carries one, else the block off.
  void PDPProgram(unsigned unit, sICVisionInputs const& m);
  void ProcessCompleted();
  void OutputFrame(sFrameDescr& d);
  void FlushCommandQueues();
  void EntryRelease(sEntry* e);
  sMetaData const* Meta(sEntry const* e);
  uint32_t BankFlag(uint32_t registerBank) const;

  IVisionResPort* port;
  bool infrared;
  int state = kIdle;
  bool stopAcked = false;
  bool donePending = false;
  uint8_t nextFrame = 0;
  sEntry pool[kQueue] = {};
  CFlowRing<sEntry*, kQueue> queue;
  sFrameDescr current{}, next{};
};
