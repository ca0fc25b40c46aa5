// The two pairs of cameras the flow graph runs: "ICWrapperDualPrime" for
// the rear cameras (channels 0 and 1, "BackWide" and "BackTele") and
// "ICWrapperDualFront" for the front cameras (channels 2 and 3, "FrontRGB"
// and "FrontIR"). Camera 0 is the master of its pair; each pair keeps a
// MASTER machine and a SLAVE machine per camera for hardware-synchronised
// streaming (property 0x533), selects its cameras' sensor interfaces and
// receivers, and routes the pair's commands, buffers and signals.
//
// With synchronisation off both machines stay idle and each camera
// streams on its own: commands, AE-control requests and signals pass to
// the camera they name.
#pragma once

#include <cstdint>

#include "camera/ic_capture_wrapper.h"
#include "camera/ic_update_queue.h"

class CAMSAFWrapper;
class CDistDrv;
class CDistMultiDrv;
class CImageSensor;
struct sCFSMElem;
struct CICPairMachines;

// The machines' tables ("MASTER", "SLAVE" of each pair).
extern sCFSMElem const kICDualPrimeMaster[];
extern sCFSMElem const kICDualPrimeSlave[];
extern sCFSMElem const kICDualFrontMaster[];
extern sCFSMElem const kICDualFrontSlave[];

// What the pair reads of an exposure request: its synchronise flag, its
// bracketing mode and its two frame counts.
struct sICPairRequest {
  uint8_t synchronise = 0, mode = 0, count = 0, moves = 0;
};

class CImageCaptureWendoPair : public CImageCaptureWrapper {
 public:
  // The pair's properties.
  enum eProperty : uint32_t {
    kPropSifInterface = 0x508,
    kPropSensorSync = 0x509,
    kPropSyncControl = 0x533,
    kPropExposureRatio = 0x534,
    kPropClockMaster = 0x535,
    kPropReference = 0x536,
    kPropRatioLimit = 0x538,
    kPropParamsA = 0x53A,
    kPropParamsB = 0x53B,
    kPropRatioOption = 0x53D,
    kPropAccepted = 0x545,
  };
  // The machines' events.
  enum eEvent : int {
    kEvCaptureFrame = 0,
    kEvMasterFrame = 2,
    kEvMasterRvsync = 3,
    kEvSlaveFvsync = 12,
    kEvSlaveRvsync = 13,
    kEvResync = 15,
    kEvMasterStop = 19,
    kEvSlaveStop = 20,
    kEvStart = 21,
    // The front pair's pairing events: to MASTER the slave's FVsync came
    // first (6), the slave's frame done (7), the master's FVsync with
    // synchronisation off (8), the slave's first RVsync (9); to the slave's
    // SLAVE the master's frame done (16) and processed (17), its own FVsync
    // with synchronisation off (18).
    kEvFrontSlaveFirst = 6,
    kEvFrontSlaveDone = 7,
    kEvFrontMasterFvsyncFree = 8,
    kEvFrontSlaveFirstRvsync = 9,
    kEvFrontMasterDone = 16,
    kEvFrontMasterProcessed = 17,
    kEvFrontSlaveFvsyncFree = 18,
  };

  // One camera's synchronisation state.
  struct sSyncRecord {
    uint64_t holdCounter = 0;
    uint32_t camera = 0;
    CImageCaptureWendoPair* wrapper = nullptr;
    void* slave = nullptr;
    uint8_t bootstrap = 0, hold = 0, captureFrame = 0, sensorSynced = 0, paramsChanged = 0, fvPhase = 0;
    // The camera's FVsync and DMA done held back for the master's next
    // FVsync to hand over, in that order.
    uint8_t fvsyncDeferred = 0, dmaDonePending = 0;
    CBuffer* held = nullptr;
    float frameTime = 0;
  };

  CImageCaptureWendoPair(char const* name, CObject* parent, int priority, unsigned long firstChannel,
                         unsigned long cameras, sCFSMElem const* master, sCFSMElem const* slave);
  ~CImageCaptureWendoPair() override;

  // Camera 0 or 1's sensor interface 0-3 (any other is refused and the
  // interface in place kept) and receiver 0 or 1 (others create none).
  virtual unsigned int SelectSifInterface(unsigned long camera, uint64_t sif);
  virtual unsigned int SelectMIPIInterface(unsigned long camera, uint64_t receiver);
  sCameraInterface const* Interface(unsigned long camera) const { return camera < 2 ? &interfaces[camera] : nullptr; }

  uint8_t CameraHeld(unsigned long camera) const override { return camera < 2 ? records[camera].hold : 0; }
  // The pair's preview master is its reference camera (camera 0, the
  // lowest of the pair, until the host chooses, property 0x536); its
  // frames carry the mark once the pair is set up as master and slave (a
  // synchronisation started or one capture asked of it, property 0x533,
  // a session's clock master named, 0x535, or the reference chosen) and
  // until either camera's capture stops.
  uint8_t PreviewMaster(unsigned long camera) const override;
  bool MasterSlave() const { return masterSlave != 0; }
  unsigned int ChannelReset(unsigned long channel) override;
  sSyncRecord const& Record(unsigned long camera) const { return records[camera < 2 ? camera : 0]; }
  uint32_t ReferenceCamera() const { return referenceCamera; }
  uint8_t RatioOption() const { return ratioOption; }
  uint64_t HoldFrames() const { return holdFrames; }
  int MasterState() const;
  int SlaveState(unsigned long camera) const;

  using CImageCaptureWrapper::Info;
  int Info() const override;

 protected:
  friend struct CICPairMachines;
  // The camera's name when the board's record gives none.
  virtual char const* DefaultName(unsigned long camera) const = 0;
  // The pair's own handling of a property write (true: handled, `*r` the
  // result) before the camera's.
  virtual bool PropertyWrite(unsigned long camera, uint32_t property, uint32_t* value, unsigned long* r) = 0;
  // The capture start and stop, before the camera's.
  virtual void CaptureStarting(unsigned long camera) { (void)camera; }
  virtual void CaptureStopping(unsigned long camera);

  void InstallDevices() override;
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  unsigned long SignalProcessor(long signal) override;
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  // The rear pair's FVsync phases while synchronised. The master's FVsync
  // advances the slave's phase (0 -> 1, 1 -> 0) and sets the cameras'
  // frame-present masks; a slave FVsync in phase 0 (the master's has not
  // come) and its DMA done are held back, and the master's next FVsync
  // hands them over; a slave DMA done in phase 1 waits for the slave's
  // FVsync. Every slave frame reaches its camera once, in order. true:
  // the signal is taken (held back).
  bool PhaseRouting(long signal, unsigned long* handOver);
  // The held-back FVsync (or the FVsync being passed on) and a pending
  // DMA done of the slave, in that order; its phase back to 0.
  void SlaveHandOver(unsigned long camera, bool fvsync);
  // Whether the camera replays recorded frames.
  bool Replaying(unsigned long camera) const;

  // The command's result, also left in its record when the record is the
  // current one.
  unsigned long Answer(void* args, unsigned long capacity, unsigned long r);
  // Whether an accepted write of the property sets the pair up as master
  // and slave (a synchronisation stop, 0x533 = 2, does not).
  static bool MasterSlaveSetUp(uint32_t property, uint32_t value);
  // Posts to MASTER / a camera's SLAVE (dropped without the machine).
  void MasterPost(int event);
  void SlavePost(unsigned long camera, int event);
  bool MachinesRunning(unsigned long camera) const;
  // A held AE-control request goes back to its camera (true when one was
  // held).
  bool HeldReturn(sSyncRecord& r);
  // The master's synchronised frame: the hold frames asked for taken, the
  // roles of both cameras, the synchronous update, each camera's sync
  // word, the records' hold flags.
  void MasterFrame();
  // The pair's own parts of it: the cameras' 3A roles (the camera whose
  // statistics drive 3A returned), the synchronous update's code, and a
  // camera's sync word for the frame.
  virtual unsigned long Roles() = 0;
  // The frame's flash (after the roles; `driver` the camera driving 3A):
  // which camera's frames are lit and hold their white balance, and the
  // white balance's lock and word the other camera takes.
  virtual void FlashStep(unsigned long driver) = 0;
  virtual uint32_t MasterSlaveSynchronousUpdate(unsigned long driver) = 0;
  virtual uint32_t SyncWordFor(unsigned long camera, uint32_t code) const = 0;
  // After the sync words: what the pair does with them (the front pair
  // copies them at its frames' done).
  virtual void MasterFrameDone() {}
  // The first synchronised frame starts the slave (camera 1) when it takes
  // part in the session and does not stream yet: true when it did.
  bool SlaveStartDue() const;
  // The frames a synchronising request holds: its two frame counts and
  // one more.
  virtual uint64_t RequestHoldFrames(sICPairRequest const& request) const;
  // The request waiting for the pair's frame, handed to `camera` (its
  // AE-control input) or released without it; nothing when none waits.
  void PendingHandOver(unsigned long camera);
  // A camera's sensor (null without camera or sensor).
  CImageSensor* SensorOf(unsigned long camera) const;
  // The sync-control writes both pairs share: stop (2) and one capture (1).
  void SyncStop();
  void SyncCaptureOnce();
  // The focus-frame skip of every camera at a sync start: 1 for the
  // reference, the configured skip or `unconfigured` for the other.
  void FocusSkipsForSync(uint16_t unconfigured);

  sSyncRecord records[2];
  sCameraInterface interfaces[2];
  void* master = nullptr;
  uint32_t masterCamera = 0, referenceCamera = 0;
  uint8_t masterSlave = 0;
  int32_t firstSyncCount = 0;
  uint64_t holdFrames = 0;
  uint8_t ratioOption = 0;

 private:
  void DeleteInterface(unsigned long camera, bool sif);
  CDeviceDriver* ownSif[2] = {};
  CDeviceDriver* ownMipi[2] = {};
};

class CImageCaptureWendoDualPrime : public CImageCaptureWendoPair {
 public:
  static constexpr float kDefaultExposureRatio = 2.835723876953125f;
  CImageCaptureWendoDualPrime(char const* name, CObject* parent, int priority, unsigned long firstChannel,
                              unsigned long cameras);
  ~CImageCaptureWendoDualPrime() override;
  // Each master FVsync, before the pair routes it: every camera's lens
  // parameters (camera 0 lens 1, camera 1 lens 0) after its centres are
  // adjusted by its newest lens sample from the lens service (when it has
  // a focus actuator and a sample), kept in the camera for the host.
  // Then, while synchronised with both cameras' focus actuators, the
  // pair's geometry (PairGeometryUpdate).
  unsigned long SignalProcessor(long signal) override;
  void DistortionParamsUpdate();
  // Each camera's output size (size kind kPairOutputSize of its newest
  // frame from the processing-window service) to the distortion driver as
  // its lens's image size; each camera's vertical offset, the input-9
  // vertical principal offset over its focal-length scale x 125 x
  // 0.03125 (the master's kept by the pair); both cameras' crop windows,
  // each lens at its focus at 1 m. A size that is 0 or past 16 bits, a
  // scale of 0 or a value that is no number, leave that value as it was;
  // the crop window of camera 1 stays while the driver is not ready.
  void PairGeometryUpdate();
  static constexpr unsigned long kPairOutputSize = 2;
  int32_t VerticalOffset() const { return verticalOffset; }
  // Where a camera's distortion calibration goes: its lens on the pair
  // starting at channel 0; on another pair the third lens for camera 0
  // (read by the driver as lens 1) and none (-1) for camera 1.
  int CalibrationLensOf(unsigned long camera) const;
  float ExposureRatio() const { return exposureRatio; }
  float RatioLimit() const { return ratioLimit; }
  CDistDrv* Distortion() const { return distortion; }
  // The multi-driver this pair publishes (the pair on channels 0 and 1
  // only), holding its driver as pair 0; null for another pair.
  CDistMultiDrv* MultiDriver() const { return multiDriver; }
  CAMSAFWrapper const* FocusEstimator() const { return focusEstimator; }
  // The last principal offset (x, y), focal-length scale and parameter
  // word a camera's input 9 gave the pair (0, 0, 1.0, 0 from each start of
  // synchronisation).
  double const (&PrincipalOffset() const)[4] { return principal; }
  uint32_t SifrSkipRatio() const { return sifrSkipRatio; }

  // The focus estimator started afresh (the pair's first synchronised
  // frame): its default configuration (the tuning gives none), its time
  // base, its starting relation as the slave's first focus-sync entry.
  void FocusEstimatorStart();
  // The other camera's focus from `camera`'s lens, on a synchronised
  // frame where both cameras have focus actuators (false otherwise): the
  // object distance of the camera's lens and its inverse, and the other
  // camera's lens position predicted through the estimator's relation of
  // the two lenses' optical positions (at 25 degrees, 16.16) with the
  // band of two standard deviations of its offset. Then, unless the other
  // camera takes no estimator updates (the camera then gets its own
  // distance and lens position), the estimator measures the two lenses
  // and its state goes into the other camera's focus-sync ring.
  bool MasterSlaveSyncForAF(unsigned long camera);

  // The other camera's timing for an update of `camera`'s: the exposure
  // (and the second one) in its pixel clocks, its frame in its own lines
  // covering the camera's frame (at least its minimum frame time): three
  // lines shorter behind the hardware-synchronised master, so that it
  // always waits for the master's trigger, else three longer; the second
  // frame length rescaled with it. False, the update untouched, without
  // both cameras' sensors and timing (a pixel clock, line length or line
  // time of 0).
  bool AdjustSlaveTiming(unsigned long camera, unsigned long slave, sICAEUpdate* ae) const;
  // The other camera's update when the pair has no exposure ratio: its
  // timing, the exposure held to its frame with the gain making up what
  // was cut, split into its queue at once.
  bool AdjustSlaveExposure(unsigned long camera, unsigned long slave, sICAEUpdate ae);
  // The other camera's update matched to `master`'s (the camera's): its
  // timing, the exposure and first gain split by the exposure ratio (`r`
  // the direction: the ratio when the master camera drives, else its
  // inverse), held to the slave's longest exposure in whole steps of the
  // master's flicker (the gain making up the cut), the gains folded into
  // the first within the capture's limit, the short-exposure fields
  // cleared, every write asked for; a master exposure written with its
  // gain gives the slave's gain with its exposure too (the mean of its
  // frame and the matched one, when brighter than its frame); split into
  // the other camera's queue at once when `enqueue` is set.
  // False, nothing sent, as AdjustSlaveTiming.
  bool ExposureMatching(unsigned long camera, unsigned long slave, sICAEUpdate const& master, sICAEUpdate* slaveAe,
                        double r, bool enqueue);
  // The other camera's frames of a synchronising request `camera` takes:
  // for the bracketing types 5-9, 16 and 17 (17: the block of the other
  // camera's channel, none refused) each entry in the other camera's
  // timing, corrected unless the first entry is locked (flag 0x1000);
  // for other types each entry matched by the exposure ratio. At most 12
  // entries. The number of entries sent.
  unsigned ProcessBracketingRequest(unsigned long camera, unsigned long slave, CBuffer* request);
  // The request's entries (both lists) lengthened to cover the other
  // camera's frame (its frame and 3 lines, at least its shortest) and the
  // camera's own shortest.
  void RequestFrameLengths(unsigned long camera, unsigned long other, CBuffer* request) const;

 protected:
  char const* DefaultName(unsigned long camera) const override { return camera ? "BackTele" : "BackWide"; }
  bool PropertyWrite(unsigned long camera, uint32_t property, uint32_t* value, unsigned long* r) override;
  unsigned long Roles() override;
  // A flash frame (the driver's flash state 2 with a strobe lit for 3
  // frames or more, 1 with one lit for 2): the
  // reference camera's frame is lit and holds its white balance; else no
  // frame is lit and the other camera holds as the driver does. The
  // other camera takes the driver's lock byte and word.
  void FlashStep(unsigned long driver) override;
  uint32_t MasterSlaveSynchronousUpdate(unsigned long driver) override;
  uint32_t SyncWordFor(unsigned long camera, uint32_t code) const override;
  void MasterFrameDone() override;
  static constexpr uint8_t kRequestOneFrame = 101;
  uint64_t RequestHoldFrames(sICPairRequest const& request) const override;
  // Once both cameras' channels started: each camera's distortion
  // calibration (and its extended base record when the sensor gives one)
  // to the distortion driver, camera 0 as lens 1 and camera 1 as lens 0
  // (lens 2 and none on the pair that does not start at channel 0).
  void AllChannelsReady() override;
  // A camera's input 9: four doubles (principal offset x, y, focal-length
  // scale, a word whose low 16 bits tag the frame), kept and given to the
  // distortion driver; a shorter buffer is refused. Everything else as
  // the pair routes it.
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  // The host's distortion queries (178, 183) of a camera of the pair, from
  // its sensor's calibration records and the distortion driver; after a
  // camera's configuration is set, its configuration's output size to the
  // distortion driver (camera 0 as lens 1, camera 1 as lens 0).
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  // A capture start resets the distortion driver's principal offsets,
  // focal-length scales and tags.
  void CaptureStarting(unsigned long camera) override;

 private:
  // The waiting request's bracketing mode (0 without one).
  uint8_t PendingMode() const;
  // The board's statistics master mode is on with camera 0 as its master:
  // camera 0's statistics drive the pair's 3A while its sensor streams.
  bool WideStatsMaster() const;
  // The camera whose record a new reference marks as changed: the
  // alternative camera under the wide statistics master, else the
  // reference while its sensor streams, else the other camera.
  unsigned long ChangedRecordOfReference() const;
  // The camera used instead of the reference under the wide statistics
  // master (nothing here changes it).
  uint32_t alternativeCamera = 0;
  float exposureRatio = kDefaultExposureRatio, ratioLimit = 1.0f, ratioMargin = 0;
  uint32_t sifrSkipRatio = 0;
  int32_t verticalOffset = -1;
  CDistDrv* distortion = nullptr;
  CDistMultiDrv* multiDriver = nullptr;
  CAMSAFWrapper* focusEstimator = nullptr;
  uint64_t estimatorStart = 0;
  double principal[4] = {0, 0, 1.0, 0};
};

class CImageCaptureWendoDualFront : public CImageCaptureWendoPair {
 public:
  CImageCaptureWendoDualFront(char const* name, CObject* parent, int priority, unsigned long firstChannel,
                              unsigned long cameras);
  uint32_t ClockMaster() const { return clockMaster; }
  // With synchronisation on: the machines started, the focus-frame skips
  // set (nothing while it is off).
  void TriggerSyncStart();
  // The infrared camera's frames of a synchronising request `camera`
  // takes: for the bracketing types 5-7, 16 and 17 each of the request's
  // slave entries (the list after the camera's; type 17: the block of the
  // slave's channel, a request without the camera's and the slave's
  // blocks refused) with its own exposure and gains; for other types each
  // entry at the slave's current exposure and gains. Each in the slave's
  // lines three master lines shorter than the camera's entry (at least its
  // shortest frame), as projector bracketing (update kind 4), split into
  // its queue at once; a locked first entry (flag 0x1000) is left out.
  // No entry carries an infrared lead-in. At most 12 entries; the number
  // sent, 0 without both cameras' timing.
  unsigned ProcessBracketingRequest(unsigned long camera, unsigned long slave, CBuffer* request);

 protected:
  char const* DefaultName(unsigned long camera) const override { return camera ? "FrontIR" : "FrontRGB"; }
  bool PropertyWrite(unsigned long camera, uint32_t property, uint32_t* value, unsigned long* r) override;
  unsigned long Roles() override;
  // The reference camera's flash state 1: both
  // cameras' frames lit, holding their white balance, the infrared camera
  // taking the reference's lock byte; else none lit and the infrared
  // camera holding and locked as the colour camera. Then the colour
  // camera's optical centre into the three centre pairs of its
  // distortion record.
  void FlashStep(unsigned long driver) override;
  uint32_t MasterSlaveSynchronousUpdate(unsigned long driver) override;
  uint32_t SyncWordFor(unsigned long camera, uint32_t code) const override;
  // The pair's frames paired by MASTER and the slave's SLAVE: the master's
  // DMA done and the slave's FVsync in either order, the slave's FVsync
  // handed over only once the master's came.
  unsigned long SignalProcessor(long signal) override;
  void CaptureStarting(unsigned long camera) override;
  void CaptureStopping(unsigned long camera) override;

 private:
  uint32_t clockMaster = 0;
};
