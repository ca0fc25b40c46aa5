// The vision-resize filter as a kernel object on the newest generation:
// `CVisionResizeFilterWendo` is the per-channel filter the flow graph binds
// ("ICVisionRes" on input 0, "VISRES" and "VISRES1" on outputs 0 and 1,
// pools 0-2), with its own task of 4,096 bytes and the done semaphore as
// its wait object: the vision unit's DMA-done interrupt (source 54 of the
// configuration driver) only records the status and signals it; frames,
// commands, starts and stops run on the task.
#pragma once

#include "camera/config_drv.h"
#include "camera/vision_resize.h"
#include "camera/vision_resize_drivers.h"
#include "yomble/rtxc/filter.h"

class CVisionResizeFilterWendo : public CFilter, public CVisionResDriversWendo {
 public:
  static constexpr unsigned long kStack = 4096;
  static constexpr uint32_t kDoneSource = 54;
  CVisionResizeFilterWendo(char const* name, CObject* parent, int priority, unsigned long channel, bool infrared,
                           CConfigDrv* config);
  ~CVisionResizeFilterWendo() override;
  bool Ready() const { return spawned; }
  // A configuration command (camera/vision_resize.h), run on the task.
  unsigned int Command(uint32_t code, void* args, uint32_t length);
  // The interrupt: records the status, signals the task; always handled.
  static int ISRDMADoneIRQ(void* context, unsigned int status, eRivuInterruptSource source);
  CVisionResizeWendo& Logic() { return filter; }

  // The buffer and pipe half of the port over the filter's pools and pipes.
  bool PoolBound(unsigned slot) override { return Pool(slot) != nullptr; }
  CBuffer* PoolGet(unsigned slot) override;
  void Release(CBuffer* b) override;
  uint8_t* Plane(CBuffer* b, unsigned plane, uint64_t* size) override;
  uint64_t PlaneAddress(CBuffer* b, unsigned plane) override;
  uint32_t PlaneStride(CBuffer* b, unsigned plane) override;
  void CacheInvalidate(CBuffer* b, unsigned plane) override;
  bool OutputBound(unsigned pin) override { return OutputPipe(pin) != nullptr; }
  bool Post(unsigned pin, unsigned long count, CBuffer* const* buffers, unsigned long extraLength,
            void const* extra) override;
  void SemaphoreSignal(uint64_t semaphore) override;
  void InterruptMask(bool masked) override;

 protected:
  void Started() override { filter.Started(); }
  void Stopped() override { filter.Stopped(); }
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long, void* args) override;
  unsigned long SignalProcessor(long sema) override;

 private:
  CVisionResizeWendo filter;
  CConfigDrv* config;
  uint32_t interrupt = 0xFFFFFFFF;
  volatile uint32_t status = 0;
  long doneSema = 0;
  bool spawned = false;
};
