// The per-camera capture filter of the multi-camera wrappers: the newest
// generation's capture without a task of its own. Its commands, bindings
// and acknowledgements go through its wrapper, whose task runs it; each
// new frame applies the wrapper's frame holding and the focus-frame
// skipping (the requested mode every skip-th frame, stand-by otherwise).
#pragma once

#include <atomic>
#include <cstdint>

#include "camera/dist_drv.h"
#include "camera/ic_capture_wendo.h"
#include "camera/ic_update_queue.h"

class CImageCaptureWrapper;

// One entry of a paired camera's focus-sync ring: the focus estimator's
// state after a synchronised frame (the seconds since its start and the
// time code, both cameras' lens and optical positions and temperatures,
// the slope, offset, offset covariance and the measurement's status).
struct sICFocusSyncEntry {
  float elapsed = 0;
  uint64_t timeCode = 0;
  int32_t position[2] = {}, optical[2] = {};
  float temperature[2] = {};
  float slope = 0, offset = 0, covariance = 0;
  uint32_t status = 0;
};

// The pair's flash and white-balance words of a camera's stream: the frame
// is a flash frame, the white balance holds, its lock byte and its word,
// and the camera's flash state the pair reads: its flash record's
// main-flash frame index as each frame end leaves it (0 outside the main
// flash), so that the pair's next master frame is the flash frame when the
// index is 1 with a strobe high for 2 frames (or 2 with 3): the main
// flash's last frame. The frame's record carries the flash flag and the
// word, and a synchronised rear pair's frame its flash flag as its host
// metadata's flash byte.
struct sICPairFlash {
  uint8_t flash = 0, awbHold = 0, awbLock = 0;
  uint32_t awbWord = 0;
  uint16_t state = 0;
};

// The last 64 of them: `index` the next to write (the oldest once all 64
// are held), `count` those held; the time code of the first entry put.
struct sICFocusSyncRing {
  static constexpr uint32_t kEntries = 64;
  sICFocusSyncEntry entries[kEntries];
  uint32_t index = 0, count = 0;
  uint64_t startTime = 0;
  void Put(sICFocusSyncEntry const& e) {
    if (!count) startTime = e.timeCode;
    entries[index] = e;
    index = (index + 1) % kEntries;
    if (count < kEntries) ++count;
  }
};

class CImageCaptureWendoStub : public CImageCaptureWendo {
 public:
  // `sif`: the camera's sensor interface (0-3) from its channel's record.
  CImageCaptureWendoStub(char const* name, CObject* parent, int priority, unsigned long channel, unsigned sif,
                         CImageCaptureWrapper* wrapper);

  unsigned long CameraChannel() const { return channel; }
  CImageCaptureWrapper* Wrapper() const { return wrapper; }
  void SifIndexSet(unsigned sif) { sifIndex = sif; }

  // Through the wrapper.
  unsigned int Cmd(sCIOObjectCmd* record, int timeout) override;
  unsigned int Cmd(sCIOObjectCmd* record, long sema) override;
  void CmdDeferringRequest() override;
  void CmdAcknowledge() override;
  sCIOObjectCmd* CmdDetach() override;
  bool CmdIsDetached() const override;
  // The wrapper's task runs the camera: nothing to start or stop.
  unsigned int Start() override { return 0; }
  unsigned int Stop() override { return 0; }

  // The focus-frame skip (1: every frame in the requested mode) and its
  // counter; whether the camera takes part in the multi-camera session.
  uint16_t FocusFrameSkip() const { return focusFrameSkip; }
  void FocusFrameSkipSet(uint16_t skip, bool clearCounter);
  uint16_t FocusSkipCounter() const { return focusSkipCounter; }
  uint16_t ConfiguredFocusFrameSkip() const { return configuredFocusFrameSkip; }
  void ConfiguredFocusFrameSkipSet(uint16_t skip) { configuredFocusFrameSkip = skip; }
  bool SessionActive() const { return sessionActive; }
  void SessionActiveSet(bool on) { sessionActive = on; }
  // The controller's word of the host's session (its task, not the pair's:
  // the flag is read once a frame).
  bool MultiCamSessionSet(bool on) override {
    sessionActive = on;
    return true;
  }
  uint32_t SyncWord() const { return syncWord; }
  void SyncWordSet(uint32_t word) { syncWord = word; }
  // Which cameras of the pair have a frame at this camera's newest FVsync
  // (bit k: camera k).
  uint32_t FramePresent() const { return framePresent; }
  void FramePresentSet(uint32_t mask) { framePresent = mask; }
  // The pair's roles of the camera this frame: its statistics drive the
  // pair's 3A, its exposure is the reference; and the frame length in its
  // own lines the pair asks of it as a synchronised slave (0: none).
  uint8_t ThreeADriver() const { return threeADriver; }
  uint8_t AEReference() const { return aeReference; }
  void RolesSet(uint8_t driver, uint8_t reference) {
    threeADriver = driver;
    aeReference = reference;
  }
  // The focus estimator's entries of the pair's synchronised frames, and
  // whether this camera's frames update the estimator (on unless the
  // camera is told otherwise).
  sICFocusSyncRing& FocusSyncRing() { return focusSync; }
  sICFocusSyncRing const& FocusSyncRing() const { return focusSync; }
  bool FocusEstimatorUpdates() const { return focusEstimatorUpdates; }
  void FocusEstimatorUpdatesSet(bool on) { focusEstimatorUpdates = on; }
  sICPairFlash& PairFlash() { return pairFlash; }
  sICPairFlash const& PairFlash() const { return pairFlash; }
  // The three centre pairs (x, y, pixels) of the camera's distortion
  // record, as the pair gives them.
  float const (&DistortionCentres() const)[3][2] { return distortionCentres; }
  void DistortionCentresSet(float x, float y) {
    for (auto& c : distortionCentres) c[0] = x, c[1] = y;
  }
  // The camera's lens parameters of the pair's newest master FVsync, for
  // the host metadata (all 0, version 0, while its calibration is missing).
  sDistortion const& DistortionParams() const { return distortionParams; }
  void DistortionParamsSet(sDistortion const& p) { distortionParams = p; }
  // The pair's geometry of the camera at its newest synchronised master
  // FVsync: its vertical offset and its crop window from the distortion
  // driver (0 until the pair gives them).
  int32_t VerticalOffset() const { return verticalOffset; }
  void VerticalOffsetSet(int32_t v) { verticalOffset = v; }
  sDistRect const& CropWindow() const { return cropWindow; }
  void CropWindowSet(sDistRect const& r) { cropWindow = r; }
  uint32_t SlaveFrameLines() const { return slaveFrameLines; }
  void SlaveFrameLinesSet(uint32_t lines) { slaveFrameLines = lines; }
  // The 28-byte session status entry: channel, streaming, main state,
  // frames counted, sent and dropped, the sync word.
  void SessionEntry(uint8_t* entry) const;
  // The zoom parameters last applied (the zoom's own processing is the
  // capture's), and how many were applied.
  uint8_t const* ZoomApplied() const { return zoom; }
  // While the pair streams synchronised, each new frame narrows the
  // sensor's read-out: a frame the focus skipping leaves out (`skipped`)
  // has the interface switched off and reads 8 lines at the read-out
  // offset's row; any other reads the zoom crop, past the read-out offsets
  // and less the sensor's digital crop (an origin below 0 held at 0, ends
  // at most 0xFFFF). Nothing without a sensor or its configuration.
  void ReadOutNarrow(bool skipped);
  uint32_t ZoomsApplied() const { return zooms; }
  void ZoomApply(uint8_t const* params);
  bool Held() const { return held; }

  // The exposure update kept back while the pair streams synchronised:
  // the last one with something to write (flags 0: none) and the
  // corrections it asked for. Its exposure, lines and gains are the
  // stream's own from the capture's start (and the slave's start) on, so
  // the pair always has the camera's current exposure to match.
  sICAEUpdate const& Deferred() const { return deferred; }
  sICAEUpdate& DeferredEdit() { return deferred; }
  void DeferredMaskClear() { deferred.flags = 0; }
  // The kept update forgotten (the camera's capture stops).
  void DeferredDrop();
  // The kept update split now with its own corrections; nothing without
  // one. True when there was one.
  bool DeferredSend();
  // An update split now, past the keeping back: the pair's synchronous
  // update of this camera.
  void UpdateNow(sICAEUpdate const& d, bool adjustExposure, bool compensate, bool adjustGains) {
    UpdateSplit(d, adjustExposure, compensate, adjustGains, true);
  }
  // The front pair's synchronous update of this camera's frame: into its
  // running infrared cycle when one runs, else split now as it is.
  void SyncUpdateNow(sICAEUpdate const& d) { AEUpdateRepeatingIRVsize(d, false, false, false); }
  // A request the pair hands over at its frame: the updates it makes are
  // split at once.
  void WrapperBufferNow(unsigned long pin, unsigned long count, CBuffer** buffers) {
    immediateUpdates = true;
    BufferProcessor(pin, count, buffers, 0, nullptr);
    immediateUpdates = false;
  }
  // The camera's sensor configuration (null without sensor or one).
  sCImageSensorConfig const* SensorConfig() const { return sensor ? sensor->ConfigGet(ConfigIndex()) : nullptr; }

  // The wrapper's task hands the camera what its own task would.
  void WrapperSetup() { SetupExecute(); }
  void WrapperTearDown() { TearDownExecute(); }
  void WrapperStarted() { Started(); }
  void WrapperStopped() { Stopped(); }
  void WrapperBuffer(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                     void* extra) {
    BufferProcessor(pin, count, buffers, extraLength, extra);
  }
  void WrapperData(unsigned long pin, unsigned long length, void* data) { DataProcessor(pin, length, data); }
  unsigned long WrapperCmd(unsigned long code, unsigned long length, unsigned long capacity, void* args) {
    return CmdProcessor(code, length, capacity, args);
  }
  unsigned long WrapperSignal(long signal) {
    unsigned long const r = SignalProcessor(signal);
    if (signal == Signal(kSigFallingSync)) pairFlash.state = FlashFrameIndex();
    return r;
  }
  // The synchronised slave's start: from the master's lines, exposure and
  // gain, or from a frame rate (8.8).
  void WrapperStartSlave(uint32_t lines, uint32_t exposure, uint32_t gain) { StartStreamingSlave(lines, exposure, gain); }
  void WrapperStartSlaveVUpdate(uint32_t rate) { StartStreamingSlaveVUpdate(rate); }

 protected:
  sCIOObjectCmd* CmdCurrent() const override;
  void InstallDevices() override;
  void NewFrameProcessing(uint32_t mode) override;
  void CaptureDataStartExecute(uint32_t argument, bool restart) override;
  void StartStreamingSlave(uint32_t lines, uint32_t exposure, uint32_t gain) override;
  void StartStreamingSlaveVUpdate(uint32_t rate) override;
  bool UpdateDefer(sICAEUpdate const& d, bool adjustExposure, bool compensate, bool adjustGains) override;

 private:
  // The kept update's exposure, lines and gains from the stream's frame
  // record.
  void UpdaetAEParameters();
  sICAEUpdate deferred;
  bool deferredExposure = false, deferredCompensate = false, deferredGains = false;
  bool immediateUpdates = false;
  CImageCaptureWrapper* wrapper;
  uint16_t focusFrameSkip = 1, configuredFocusFrameSkip = 0, focusSkipCounter = 0, previousSkipCounter = 0;
  std::atomic<bool> sessionActive{false};
  uint32_t framePresent = 0;
  uint8_t threeADriver = 1, aeReference = 1;
  uint32_t slaveFrameLines = 0;
  sICFocusSyncRing focusSync;
  sICPairFlash pairFlash;
  float distortionCentres[3][2] = {};
  sDistortion distortionParams = {};
  int32_t verticalOffset = 0;
  sDistRect cropWindow = {};
  bool focusEstimatorUpdates = true;
  bool held = false;
  uint32_t syncWord = 0;
  uint8_t zoom[304] = {};
  uint32_t zooms = 0;
};
