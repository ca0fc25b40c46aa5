// The filter that runs two or more cameras' capture filters on one task:
// it creates one `CImageCaptureWendoStub` per camera (the subclass's
// `InstallDevices`), spawns one task that waits on every camera's signals,
// and routes commands, buffers, data and signals to the right camera, so
// that a pair can be synchronised (master and slave frames, zoom applied
// to both at once) without locks.
//
// Cameras are counted from 0 within the wrapper; camera k serves channel
// first channel + k. The wrapper's input pins are the cameras' (12 each,
// one port); each camera keeps its own outputs and pools.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yomble/rtxc/filter.h"
#include "yomble/rtxc/message.h"

class CBuffer;
class CBufferPool;
class CDeviceDriver;
class CImageCaptureOska;
class CImageCaptureWendoStub;
class CPipe;
struct CICPairMachines;

// The devices of one camera, in the order a wrapper selects them.
struct sCameraInterface {
  CDeviceDriver* bus = nullptr;
  CDeviceDriver* mipi = nullptr;
  CDeviceDriver* link = nullptr;
  CDeviceDriver* sensorInterface = nullptr;
  CDeviceDriver* outputDma = nullptr;
  CDeviceDriver* thumbnailDma = nullptr;
  CDeviceDriver* inputDma = nullptr;
};

class CImageCaptureWrapper : public CMultiFilter {
 public:
  static constexpr unsigned long kCameras = 4, kPins = 12, kPorts = 1;
  static constexpr unsigned long kStack = 16384;
  static constexpr unsigned long kSessionEntries = 7, kSessionEntrySize = 28, kSessionStatusSize = 12 + 7 * 28;
  // A zoom record: the channel in its first byte, the zoom parameters from
  // byte 4, the apply-now byte at 296; at most six in one command.
  static constexpr unsigned long kZoomRecord = 308, kZoomParams = 304, kZoomApplyNow = 296, kZoomRecordsMax = 6;
  static constexpr unsigned int kRefused = 0xFFFFFFFF;
  // The wrapper's trace events: its task set up, a camera's channel started.
  static constexpr uint32_t kTraceSetup = 0x138, kTraceChannelStarted = 0x139;
  // The wrapper's own commands (camera index u64 at 0).
  enum eCmd : int32_t {
    eCmdBindInput = -75,       // pin u64 at 16, port u64 at 24, pipe at 32
    eCmdBindBufferPool = -76,  // pin at 16, pool at 32
    eCmdBindOutput = -77,      // pin at 16, pipe at 32
    eCmdWaitStart = -78,
    eCmdSessionStatus = -79,   // the status record at 16, its size at 24
    eCmdZoom = 96,             // count u8 at 16, the records at 24
  };

  CImageCaptureWrapper(char const* name, CObject* parent, int priority, unsigned long firstChannel,
                       unsigned long cameras);
  ~CImageCaptureWrapper() override;

  unsigned long FirstChannel() const { return firstChannel; }
  unsigned long CameraCount() const { return cameraCount; }
  CImageCaptureWendoStub* Capture(unsigned long camera) const { return camera < cameraCount ? cameras[camera] : nullptr; }
  // 0 off, 1 hardware-synchronised streaming, 3 one synchronised capture
  // (2: the front pair's slave at its own rate).
  uint32_t SyncMode() const { return syncMode; }

  // Creates the cameras (`InstallDevices`), spawns the task on all their
  // signals, sets it up and starts it. 0, or 0xFFFFFFFF (nothing spawned).
  virtual unsigned int Run(bool on);
  // Posts the camera's channel start without waiting (kRefused for a
  // camera the wrapper does not have, or a start not yet carried out).
  virtual unsigned int ChannelStartAsync(unsigned long camera);
  // Returns once the camera's channel start has been carried out (0), or
  // kRefused when no start of the camera was carried out.
  virtual unsigned int WaitForAsyncStartDone(unsigned long camera);
  unsigned int ChannelStop(unsigned long camera, int timeout);
  // The camera's reset by its channel (none in the base).
  virtual unsigned int ChannelReset(unsigned long channel);
  // Whether the camera's frame is held for synchronisation (none here).
  virtual uint8_t CameraHeld(unsigned long camera) const;
  // Whether the camera's frames carry the preview-master mark (none here).
  virtual uint8_t PreviewMaster(unsigned long camera) const;

  // Posted to the task and waited for: 0, or kRefused for a camera, port
  // or pin outside the wrapper's layout.
  unsigned int BindInput(unsigned long camera, unsigned long port, unsigned long pin, CPipe* pipe);
  unsigned int BindOutput(unsigned long camera, unsigned long port, unsigned long pin, CPipe* pipe);
  unsigned int BindBufferPool(unsigned long camera, unsigned long port, unsigned long pin, CBufferPool* pool);
  // The multi-camera session status: u16 count at 8, 28-byte entries from
  // 12 (at most 7); a record shorter than kSessionStatusSize is refused.
  unsigned int SessionStatusGet(uint8_t* status, unsigned long size);
  // The host's zoom records (`count` of kZoomRecord bytes).
  unsigned int ZoomSet(uint8_t const* records, uint8_t count);
  // Applies every camera's pending zoom (at a frame boundary both share).
  void ApplySynchronizedZoom();
  bool ZoomPending(unsigned long camera) const { return camera < kCameras && pendingZoomFlag[camera]; }

  // The command being served on the wrapper's task, as the cameras see it.
  sCIOObjectCmd* CurrentCmd() const { return CmdCurrent(); }

  using CMultiFilter::Info;
  int Info() const override;

 protected:
  friend struct CICPairMachines;
  // The subclass creates the cameras (`cameras[k]`, each with its kernel
  // objects) and attaches their devices.
  virtual void InstallDevices() = 0;
  virtual void AllChannelsReady() {}
  // Attaches the record's devices to the camera in the wrapper's order.
  void CameraInterfaceSelect(CImageCaptureOska* camera, sCameraInterface const& record);
  // Stops and tears the task down and deletes the cameras (once; the
  // subclass's destructor calls it before it deletes what they hold).
  void CamerasRelease();
  void ZoomDrop(unsigned long camera);
  // The camera of a command record (its global channel), or -1.
  long CameraOf(unsigned long length, void const* args) const;
  // The camera's command processor; its result goes back to the sender.
  unsigned long CameraCmd(unsigned long camera, unsigned long code, unsigned long length, unsigned long capacity,
                          void* args);

  void ChannelStarted(unsigned long camera) override;
  void ChannelStopped(unsigned long camera) override;
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  void DataProcessor(unsigned long pin, unsigned long length, void* data) override;
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  unsigned long SignalProcessor(long signal) override;

  unsigned long firstChannel, cameraCount;
  CImageCaptureWendoStub* cameras[kCameras] = {};
  uint32_t syncFrameCounter = 0;
  uint32_t syncMode = 0;
  CBuffer* pendingRequest = nullptr;

 private:
  unsigned int PostOwn(int32_t code, unsigned long camera, uint64_t const (&words)[4]);
  unsigned long OwnCmd(int32_t code, uint8_t* args, unsigned long length);
  void ZoomApply(unsigned long camera, uint8_t const* params);

  static constexpr unsigned long kWaitPerCamera = 30;
  long waitSignals[kCameras * kWaitPerCamera] = {};
  bool started[kCameras] = {};
  bool startPosted[kCameras] = {};
  bool allReady = false;
  bool released = false;
  sCIOObjectCmd startRecords[kCameras + 1] = {};
  uint8_t pendingZoom[kCameras][kZoomParams] = {};
  uint8_t pendingZoomFlag[kCameras] = {};
};
