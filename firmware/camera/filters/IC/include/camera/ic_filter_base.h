// The capture filter's base: the shape every capture filter has (a
// multi-channel filter of 12 input and 14 output pins per channel, one
// pool more than asked for, global channel numbers from its first
// channel), and the synchronous call interface the rest of the firmware
// uses: every wrapper packs its arguments into a command record on the
// caller's stack, posts it to the filter's task and waits until the
// filter's command processor has carried it out and written its reply
// into the record.
//
// The record's payload is the command id, the global channel (u64 at 8),
// a flag byte (at 16: the wrapper's "apply now" argument, else 1) and from
// byte 20 the command's parameters; its length counts from the id to the
// end of the last parameter. The processor reads it through `CICCmdView`,
// which never reads a parameter the record does not hold and never writes
// a reply into a record whose sender does not wait for one.
#pragma once

#include <atomic>
#include <cstdint>

#include "camera/ic_base.h"
#include "yomble/rtxc/filter.h"
#include "yomble/rtxc/message.h"

class CImageSensor;

// The command ids (ids without a wrapper are the concrete filter's own).
enum eCICCmd : uint32_t {
  eCICCmdReset = 1,
  eCICCmdConfigurationGet = 2,
  eCICCmdConfigurationCurrentGet = 3,
  eCICCmdConfigurationSet = 4,
  eCICCmdCaptureConfig = 6,
  eCICCmdCaptureStart = 7,
  eCICCmdStreamingStart = 8,
  eCICCmdCaptureStop = 9,
  eCICCmdFocusPositionSet = 10,
  eCICCmdFocusStepSizeSet = 11,
  eCICCmdFocusLimitsSet = 12,
  eCICCmdFocusConfigGet = 13,
  eCICCmdFocusSoftLandingConfigSet = 14,
  eCICCmdFocusSoftLandingConfigGet = 15,
  eCICCmdStreamingModeSet = 16,
  eCICCmdStreamingModeGet = 17,
  eCICCmdManualExposureTimeSet = 18,
  eCICCmdInitExposureTimeSet = 20,
  eCICCmdManualAnalogGainSet = 21,
  eCICCmdManualSensorDigitalGainSet = 22,
  eCICCmdManualDigitalGainSet = 23,
  eCICCmdManualFrameRateSet = 24,
  eCICCmdTestPatternConfig = 25,
  eCICCmdHwInfoGet = 26,
  eCICCmdInfoGet = 27,
  eCICCmdDeviceNVMGet = 28,
  eCICCmdDeviceNVMReload = 29,
  eCICCmdWarmStartupSet = 30,
  eCICCmdLEDTorchSet = 33,
  eCICCmdLEDIndicatorSet = 34,
  eCICCmdLEDTurnOff = 35,
  eCICCmdDoFlash = 36,
  eCICCmdStrobeNTCStatusGet = 37,
  eCICCmdStrobeNTCStatusGetEnable = 38,
  eCICCmdLEDParmsSet = 39,
  eCICCmdSensorCustomSettingsSet = 40,
  eCICCmdSensorTemperatureGet = 41,
  eCICCmdSensorInterfaceConfig = 42,
  eCICCmdISPConfigured = 44,
  eCICCmdSetfileInfoSet = 45,
  eCICCmdSensorDefectTableGet = 46,
  eCICCmdSensorCurrentMipiFreqGet = 47,
  eCICCmdSensorMipiFrequencyGet = 48,
  eCICCmdSensorMipiFreqSet = 49,
  eCICCmdSensorCurrentMipiFrequencyTotalGet = 50,
  eCICCmdSensorCurrentChargePumpFreqGet = 51,
  eCICCmdSensorChargePumpFrequencyGet = 52,
  eCICCmdSensorChargePumpFreqSet = 53,
  eCICCmdSensorCurrentChargePumpFrequencyTotalGet = 54,
  eCICCmdSensorCurrentAgileFreqArrayGet = 55,
  eCICCmdSensorCurrentAgileFreqArraySet = 56,
  eCICCmdSensorAgileFreqArrayTotalGet = 57,
  eCICCmdSensorChareterizationSet = 59,
  eCICCmdISOChareterizationSet = 60,
  eCICCmdISOBaseGet = 61,
  eCICCmdLSCTableSourceSet = 62,
  eCICCmdSensorPerModuleLSCInfoGet = 63,
  eCICCmdSensorPerModuleLSCGet = 64,
  eCICCmdSensorCurrentPixFreqGet = 65,
  eCICCmdSensorPixFrequencyGet = 66,
  eCICCmdSensorPixFreqSet = 67,
  eCICCmdErrorCountGet = 68,
  eCICCmdDeviceReset = 69,
  eCICCmdSensorBLCUpdateSuspend = 70,
  eCICCmdSensorBLCUpdateResume = 71,
  eCICCmdDynamicBLCEnable = 72,
  eCICCmdDynamicBLCConfig = 73,
  eCICCmdSensorBLCReadEnable = 74,
  eCICCmdSensorInstall = 75,
  eCICCmdSensorPublicKey = 76,
  eCICCmdSensorFPDCGet = 77,
  eCICCmdLEDTorchManualSet = 78,
  eCICCmdLEDTorchColorModeSet = 79,
  eCICCmdLEDTorchCurrentsGet = 80,
  eCICCmdHighFPSAFConfig = 81,
  eCICCmdHighFPSAFRestoreAEEnable = 82,
  eCICCmdSensorHdrRatioSet = 83,
  eCICCmdSensorBinningModeSet = 84,
  eCICCmdSensorBinningModeSupportGet = 85,
  eCICCmdMetaDataNVMEnable = 86,
  eCICCmdMetaDataSizeGet = 87,
  eCICCmdInitFrameRateSet = 88,
  eCICCmdPropertyWrite = 89,
  eCICCmdPropertyRead = 90,
  eCICCmdRegisterBankOpModeSet = 91,
  eCICCmdManualExposureGainSet = 92,
  eCICCmdManualExposureGainProjectorSet = 93,
  eCICCmdZoom1xFESCropSet = 94,
  eCICCmdZoomUpdate = 95,
  eCICCmdMultiCamZoomUpdate = 96,
  eCICCmdFSCLSizeSet = 97,
  eCICCmdProcWindowSizeSet = 98,
  eCICCmdOisActuatorSet = 101,
  eCICCmdOisStatusGet = 105,
  eCICCmdProjectorScriptSet = 122,
  eCICCmdSensorSecureBootSequenceSet = 123,
  eCICCmdSetImageOrientation = 133,
  eCICCmdCameraAlignmentCalSet = 134,
  eCICCmdPDAFInfoGet = 135,
  eCICCmdFocusDACLimitingEnable = 136,
  eCICCmdSensorEnableSideband = 137,
  eCICCmdProjectorWDTSet = 138,
  eCICCmdProjectorForceOff = 139,
  eCICCmdProjectorAllowOn = 140,
  eCICCmdProjectorLUTSet = 141,
  eCICCmdProjectorSequenceSet = 142,
  eCICCmdProjectorCalCurrentSet = 143,
  eCICCmdProjectorSerialNumSet = 144,
  eCICCmdProjectorTemperatureGet = 145,
  eCICCmdProjectorSpecGet = 146,
  eCICCmdProjectorRequest = 147,
  eCICCmdVantrelParamsSet = 148,
  eCICCmdProjectorUsageGet = 149,
  eCICCmdProjectorChangeOTPPage = 150,
  eCICCmdProjectorEnableTestMode = 151,
  eCICCmdPreviewStreamSet = 152,
  eCICCmdQudraFullResCaptureEnable = 153,
  eCICCmdCaptureNow = 154,
  eCICCmdCreateNewConfig = 155,
  eCICCmdStatusLEDBrightnessManSet = 156,
  eCICCmdStatusLEDBrightnessManGet = 157,
  eCICCmdStatusLEDDebugSet = 158,
  eCICCmdNVStorageInfoGet = 159,
  eCICCmdSensorPowerOffCmd = 160,
  eCICCmdSensorPowerOnCmd = 161,
  eCICCmdFocusEnable = 162,
  eCICCmdStatsUseSlinForBLC = 163,
  eCICCmdQuadraFullResCaptureConfig = 164,
  eCICCmdFocusGravityZOverride = 165,
  eCICCmdCapturePrepare = 166,
  eCICCmdAFStatConfig = 167,
  eCICCmdCameraOisVideoExtendedStroke = 168,
  eCICCmdNativeFocusLimitsSet = 169,
  eCICCmdNativeFocusLimitsGet = 170,
  eCICCmdLEDFlashlightSelectSet = 172,
  eCICCmdLEDPreFlashCurrentSet = 173,
  eCICCmdLEDMainFlashCurrentSet = 174,
  eCICCmdLEDTorchCurrentSet = 175,
  eCICCmdLEDTotalStrobeOverrideSet = 176,
  eCICCmdLEDFlashlightCurrentSet = 177,
  eCICCmdDistortionInfoGet = 178,
  eCICCmdLEDColorConfigParamsSet = 179,
  eCICCmdLEDLumaConfigParamsSet = 180,
  eCICCmdLEDPerModuleCalibDataSet = 181,
  eCICCmdSensorBlackLevelUpdate = 182,
  eCICCmdDistortionDataGet = 183,
  eCICCmdSensorHsOutputLevelSet = 184,
  eCICCmdPowerSupplyInfoGet = 185,
  eCICCmdSBSEnable = 186,
  eCICCmdProjectorValidateConfig = 187,
  eCICCmdSensorValidateConfig = 188,
  eCICCmdPowerSupplyValidateConfig = 189,
  eCICCmdVisionRawResizeEnable = 190,
  eCICCmdDevAccessAllowed = 191,
  eCICCmdReplay = 192,
  eCICCmdReplayPixelFormatGet = 193,
  eCICCmdReplaySifDMAEn = 194,
  eCICCmdPostStreamingStart = 195,
  eCICCmdMultiCamFOVDeltaSet = 196,
  eCICCmdPreviewScalerSet = 197,
  eCICCmdCameraCalibrationDataSet = 198,
  eCICCmdSensorInfoGet = 199,
  eCICCmdCameraControlROISet = 200,
  eCICCmdInitSifrBufferConfig = 201,
  eCICCmdUBCaptureFramePropertySet = 202,
  eCICCmdTofPreloadFrameSet = 203,
  eCICCmdTofFrameSet = 204,
  eCICCmdTofOffsetFrameSet = 205,
  eCICCmdTofFrameSequenceSet = 206,
  eCICCmdTofComplianceModeSet = 207,
  eCICCmdTofBuiltinSequenceSet = 209,
  eCICCmdVHDREnable = 210,
  eCICCmdSensorLpdpFrequencyGet = 211,
  eCICCmdSensorStreamingStandby = 212,
  eCICCmdWaitDeviceReady = 213,
  eCICCmdMasterSlaveParamsSet = 214,
};

// A white-balance entry of a frame property set.
struct sAWBReflowParam {
  uint8_t gain[2] = {};
};

// Where the payload's fields lie in the record's argument area (which
// starts after the 4-byte command id).
struct CICCmdLayout {
  static constexpr unsigned long kChannelAt = 4, kFlagAt = 12, kParamsAt = 16;
  // Payload bytes of a command without parameters: id, channel, flag.
  static constexpr unsigned long kBaseLength = 20;
  static constexpr unsigned long kParamCapacity = yombleMsg::kCmdArgs - kParamsAt;
};

// Fills a command record: the header word (class 4, the low 16 bits of
// `sequence`, the payload length 20 + `length`), the id, the channel, the
// flag and the parameters. 0, or 0xFFFFFFFF when the parameters do not fit
// (the record then holds no command).
unsigned int CICCmdBuild(sCIOObjectCmd* record, uint64_t sequence, uint32_t id, uint64_t channel, uint8_t flag,
                         void const* params, unsigned long length);

// The command processor's view of a record it was given.
class CICCmdView {
 public:
  // The arguments of CIOObject::CmdProcessor.
  CICCmdView(unsigned long code, unsigned long argLength, unsigned long capacity, void* args)
      : code(static_cast<uint32_t>(code)), length(argLength), capacity(capacity), args(static_cast<uint8_t*>(args)) {}
  uint32_t Id() const { return code; }
  // The record holds the channel and flag.
  bool Valid() const { return args && length >= CICCmdLayout::kParamsAt; }
  uint64_t Channel() const;
  uint8_t Flag() const;
  unsigned long ParamLength() const { return Valid() ? length - CICCmdLayout::kParamsAt : 0; }
  // Copies `n` parameter bytes from `offset`: false (nothing copied) when
  // the record does not hold them.
  bool Get(unsigned long offset, void* out, unsigned long n) const;
  template <class T>
  bool Get(unsigned long offset, T* out) const {
    return Get(offset, out, sizeof(T));
  }
  // Writes a reply at a parameter offset: false when the sender does not
  // wait for a reply or the reply would not fit in the record.
  bool Reply(unsigned long offset, void const* value, unsigned long n);
  template <class T>
  bool Reply(unsigned long offset, T const& value) {
    return Reply(offset, &value, sizeof(T));
  }

 private:
  uint32_t code;
  unsigned long length, capacity;
  uint8_t* args;
};

class CICFilterBase : public CMultiFilter {
 public:
  static constexpr unsigned long kInputPins = 12, kOutputPins = 14;
  static constexpr uint32_t kTraceStreamingStart = 361;
  static constexpr unsigned long kFramePropertiesMax = 12;
  static constexpr unsigned int kBusy = 0xFFFFFFFE, kRefused = 0xFFFFFFFF;

  CICFilterBase(char const* name, CObject* parent, int priority, unsigned long firstChannel, unsigned long channels,
                int pools);

  unsigned long FirstChannel() const { return firstChannel; }
  unsigned long Channels() const { return channels; }
  int PoolCountAsked() const { return poolsAsked; }
  // The local channel of a global one: false when the filter does not
  // serve it.
  bool LocalChannel(unsigned long global, unsigned long* local) const;

  // Pins and channels by global channel: 0xFFFFFFFF for a channel the
  // filter does not serve. Before the filter has its task a pin is bound
  // at once on the caller's task (nothing else runs on the filter then).
  unsigned int BindInput(unsigned long channel, unsigned long port, unsigned long pin, CPipe* pipe);
  unsigned int BindOutput(unsigned long channel, unsigned long port, unsigned long pin, CPipe* pipe);
  unsigned int BindBufferPool(unsigned long channel, unsigned long port, unsigned long pin, CBufferPool* pool);
  unsigned int ChannelStart(unsigned long channel);
  unsigned int ChannelStop(unsigned long channel, int timeout);
  // What a pin holds, by global channel (null for a channel the filter
  // does not serve or a pin past its layout).
  CPipe* InputAt(unsigned long channel, unsigned long port, unsigned long pin) const;
  CPipe* OutputAt(unsigned long channel, unsigned long port, unsigned long pin) const;
  CBufferPool* PoolAt(unsigned long channel, unsigned long port, unsigned long pin) const;
  // The object, then every channel in order (the last channel's result);
  // Stop stops every channel without a time limit, then the object. A
  // filter without its task has nothing to start: 0xFFFFFFFF.
  unsigned int Start() override;
  unsigned int Stop() override;

  // Post and wait: takes the next command sequence number, builds the
  // record (on the caller's `record` when given, else on the stack) and
  // posts it with `timeout` (-1: until carried out). The processor's
  // result when the sender waited, else the post's status.
  unsigned int Post(uint32_t id, unsigned long channel, uint8_t flag, void const* params, unsigned long length,
                    int timeout = -1, sCIOObjectCmd* record = nullptr);

  // The wrappers with layouts or results of their own.
  unsigned int Reset(unsigned long channel, bool hard);
  unsigned int CaptureConfig(unsigned long channel, uint16_t width, uint16_t height, sBTRect const* crop,
                             uint16_t outWidth, uint16_t outHeight, bool apply);
  unsigned int CaptureStart(unsigned long channel);
  // Traces the start (361) on the host's trace channel, then posts.
  unsigned int StreamingStart(unsigned long channel);
  // Waits at most `timeout` ticks; a post that fails or times out is
  // logged ("... Stop timed out!") and its status returned.
  unsigned int CaptureStop(unsigned long channel, int timeout);
  unsigned int StreamingModeSet(unsigned long channel, int mode, bool apply);
  unsigned int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value);
  // On success the processor's value, else `value` untouched.
  unsigned int PropertyRead(unsigned long channel, uint32_t property, uint32_t* value);
  unsigned int MetaDataSizeGet(unsigned long channel, uint32_t* size);
  // Posted without waiting in the record the object keeps: kBusy (nothing
  // posted) while the previous one has not been carried out yet.
  unsigned int PostStreamingStart(unsigned long channel);
  // `count` property bytes and white-balance entries (zeros without
  // `awb`); more than 12 are refused (kRefused, nothing posted).
  unsigned int UBCaptureFramePropertySet(unsigned long channel, uint8_t const* properties,
                                         sAWBReflowParam const* awb, uint8_t count);

  void SensorPoweredSet(uint8_t on) { sensorPowered = on; }
  // The channel's image sensor: none here (a capture filter with a sensor
  // gives it).
  virtual CImageSensor* ImageSensorGet() const { return nullptr; }
  // The filter's DMA report of a channel: nothing to report here.
  virtual void DMAInfo(unsigned long channel) const { (void)channel; }
  // Whether the channel's camera takes part in the host's multi-camera
  // session: false where the filter has no camera of a pair (nothing kept).
  virtual bool MultiCamSessionSet(bool on) {
    (void)on;
    return false;
  }
  uint8_t SensorPowered() const { return sensorPowered; }

  // The command being served, as the task that runs the filter has it:
  // its own, or that of the wrapper that runs it without a task of its own.
  virtual sCIOObjectCmd* CmdDetach() { return CIOObject::CmdDetach(); }
  virtual bool CmdIsDetached() const { return CIOObject::CmdIsDetached(); }

  using CMultiFilter::Info;

 protected:
  virtual sCIOObjectCmd* CmdCurrent() const { return CIOObject::CmdCurrent(); }
  // The concrete filter's command processor: every capture command, read
  // through its view; the result goes back to the framework.
  virtual unsigned long ICCmdProcess(CICCmdView& cmd) {
    (void)cmd;
    return 0;
  }
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;

 private:
  unsigned long PoolsPerChannel() const { return static_cast<unsigned long>(poolsAsked + 1); }
  bool PinIndex(unsigned long channel, unsigned long port, unsigned long pin, unsigned long perChannel,
                unsigned long* index) const;
  int poolsAsked;
  unsigned long firstChannel, channels;
  sCIOObjectCmd asyncRecord{};
  std::atomic<uint8_t> asyncPending{0};
  uint8_t sensorPowered = 0;
};
