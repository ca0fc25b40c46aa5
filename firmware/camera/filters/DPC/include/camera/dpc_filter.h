// The defect-pixel correction filter of one camera channel ("DPC" + n):
// each frame's defect statistics from the algorithm control (input 0,
// "AlgoOutDPCStat": 16384 bytes of statistics, then the frame record)
// become the settings of the raw front's defect-pixel stage (output 0,
// "dpcSettingsOut", a buffer of pool 0): the sensor's static defect list,
// per-level detection thresholds from the noise model at the frame's gain,
// and the correction kernels blended by gain and light and scaled by the
// white balance. Configuration operations post a command to the filter's
// task and wait for it.
//
// `CDPCVelmor` is the base with the command set and the compact settings;
// `CDPCVelmorPluv` the generation with the full settings
// (`sRawProcDPCPluvSettings`); `CDPCVelmorQuib` is the one the flow makes.
#pragma once

#include <cstdint>

#include "camera/isp_raw_scale_drv.h"  // sRawProcDPCPluvSettings
#include "camera/noise_model.h"
#include "yomble/rtxc/filter.h"

class CBuffer;

// The algorithm control's record after the statistics.
struct sDPCFrameRecord {
  uint16_t word0[2];
  uint16_t lux;
  uint16_t word1;
  uint32_t word2;
  uint32_t tuningWord;
  uint32_t word3;
  uint16_t gain[3];
  uint16_t noiseScale;
  uint32_t frameNumber;
  uint32_t unused;
  uint16_t wb[4];  // R, Gr, Gb, B
  uint16_t noiseInput;
  uint8_t flagA, altPattern, flagB;
  uint16_t sensorMode;
  uint32_t tuningId;
  uint32_t firstPixel;
};
static_assert(sizeof(sDPCFrameRecord) == 60, "the frame record is 60 bytes");

// The inputs of the full settings' two computations, in the order of the
// calls' parameters. The filter forms them from its frame record; the
// algorithm control from a frame's metadata or a replayed frame's stored
// sections. Gain 3 is 32 bits (a replayed frame's stored gain is).
struct sDPCThresholdInputs {
  uint32_t sensorId = 0;
  uint16_t gain1 = 0, gain2 = 0;
  uint32_t gain3 = 0;
  uint16_t ispGain = 0;
  uint32_t exposureTime = 0;
  uint16_t lux = 0;
  bool captureFlag = false, extraA = false, extraB = false;
  uint16_t processingGain = 0, processingLevel = 0;
};
struct sDPCCoefficientInputs {
  uint32_t sensorId = 0;
  uint16_t gain1 = 0, gain2 = 0;
  uint32_t gain3 = 0;
  uint32_t exposureTime = 0;
  uint16_t lux = 0;
  uint16_t channelGains[4] = {};  // R, Gr, Gb, B
  bool captureFlag = false;
  uint32_t firstPixel = 0;
};
sDPCThresholdInputs DPCThresholdInputsOf(sDPCFrameRecord const& r);
sDPCCoefficientInputs DPCCoefficientInputsOf(sDPCFrameRecord const& r);

// The base variant's settings.
struct sRawProcDPCSettings {
  uint32_t staticCount, control, maxDynCount;
  uint16_t dyn0[4][5], dyn1[4][5], desp0[4][5], desp1[4][5];
  uint8_t maxEdge[4], maxCorner[4], maxCenter[4];
  uint16_t reserved[4];
  int16_t correction[4][8];
  uint32_t frameNumber;
};
static_assert(sizeof(sRawProcDPCSettings) == 260, "the base settings are 260 bytes");

// The lux-to-knob table as command 4 gives it (36 bytes).
struct sDPCLuxTable {
  uint8_t count;
  uint16_t lux[8];
  uint8_t knob[8];
  uint8_t pad[10];
};
static_assert(sizeof(sDPCLuxTable) == 36, "the lux table is 36 bytes");

enum eDPCCmd : uint32_t {
  kDPCCmdCaptureInfoSet = 1,
  kDPCCmdCaptureInfoGet,
  kDPCCmdStaticDefectsTableSet,
  kDPCCmdLux2KnobTableSet,
  kDPCCmdKnob2SettingsTableSet,
  kDPCCmdPerFrameParamsGet,
  kDPCCmdRejected,
  kDPCCmdCtrlValueOverride,
  kDPCCmdMaxDynCountOverride,
  kDPCCmdDynThreshold0Override,
  kDPCCmdDynThreshold1Override,
  kDPCCmdDespThreshold0Override,
  kDPCCmdDespThreshold1Override,
  kDPCCmdMaxCornerOverride,
  kDPCCmdMaxEdgeOverride,
  kDPCCmdMaxCenterOverride,
  kDPCCmdSensorNoiseModelParamSet,  // 17 to 19
  kDPCCmdCorrectionModeSet = 20,
  kDPCCmdCoeffParamSet,
  kDPCCmdGainCapSet,
  kDPCCmdLowLightLuxSet,
  kDPCCmdPropertyWrite,
  kDPCCmdPropertyRead,
  kDPCCmdCount = 25,
};

class CDPCVelmor : public CFilter {
 public:
  static constexpr unsigned long kStack = 5120, kChannels = 4;
  static constexpr uint32_t kStatistics = 16384, kInputBytes = kStatistics + sizeof(sDPCFrameRecord);
  static constexpr uint32_t kStaticTable = 600, kStaticList = 512;
  static constexpr uint32_t kKnobOffset = 2048, kSettingsOffset = 2052;
  static constexpr uint32_t kPluvBytes = kSettingsOffset + sizeof(sRawProcDPCPluvSettings);  // 4136
  static constexpr uint32_t kBaseBytes = kSettingsOffset + sizeof(sRawProcDPCSettings);      // 2312
  static constexpr uint32_t kPropertySkipStatic = 1152;
  static constexpr uint32_t kRefused = 0xFFFFFFFF;

  CDPCVelmor(char const* name, CObject* parent, int priority, unsigned long channel);
  ~CDPCVelmor() override;

  // The configuration operations: each posts its command and waits; the
  // command's status (0, or 0xFFFFFFFF refused).
  unsigned int Command(uint32_t id, void const* fields, uint32_t length, void* reply = nullptr,
                       uint32_t replyLength = 0);
  unsigned int StaticDefectsTableSet(void const* table, unsigned int count);
  unsigned int CtrlValueOverride(int value, bool enable);
  unsigned int MaxDynCountOverride(unsigned int value, bool enable);
  unsigned int DynThreshold0Override(uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3, uint8_t mask);
  unsigned int DynThreshold1Override(uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3, uint8_t mask);
  unsigned int DespThreshold0Override(uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3, uint8_t mask);
  unsigned int DespThreshold1Override(uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3, uint8_t mask);
  unsigned int MaxCornerOverride(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3, uint8_t mask);
  unsigned int MaxEdgeOverride(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3, uint8_t mask);
  unsigned int MaxCenterOverride(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3, uint8_t mask);
  unsigned int CorrectionModeSet(unsigned char mode);
  unsigned int LowLightLuxSet(unsigned short lux, bool flag);
  // The low-light lux level and its flag as the last LowLightLuxSet left them.
  uint16_t LowLightLux() const { return lowLightLux; }
  uint32_t LowLightFlag() const { return lowLightFlag; }
  unsigned int PropertyWrite(unsigned int property, unsigned int value);
  unsigned int PropertyRead(unsigned int property, unsigned int* value);

  unsigned long Channel() const { return channel; }
  uint32_t FrameNumber() const { return frameNumber; }
  uint64_t FramesDropped() const { return framesDropped; }
  bool Ready() const { return ready; }

  static CDPCVelmor* instances[kChannels];

  // The base variant's parts, public for the tests of the computations.
  struct sThresholdOverride {
    uint16_t value[4];
    uint8_t mask;
  };
  struct sMaxOverride {
    uint8_t value[4];
    uint8_t mask;
  };

 protected:
  void Started() override;
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  // The commands' table (dpc_filter.cc): each id's case with its shortest
  // block, one small function each; the longer ones below return the
  // command's status.
  friend class CDPCCommands;
  uint32_t StaticDefectsSet(void const* table, uint32_t count);
  uint32_t TableSet(uint32_t code, void const* table);
  uint32_t NoiseModelSet(sSensorNoiseModel const& model);

  virtual void DpcBufferProcessor(CBuffer const* input);
  virtual void Gain2Thresholds(uint16_t g0, sRawProcDPCSettings* s);
  virtual void SetCorrectionCoefficients(uint16_t g0, uint16_t g1, uint16_t g2, uint16_t const* wb,
                                         sRawProcDPCSettings* s);
  virtual void SetConfiguration(sRawProcDPCSettings* s);

  // The frame's record (its per-frame values kept) and an output buffer
  // cleared to `bytes` with the static list in front; null when there is
  // no buffer.
  CBuffer* FrameBegin(CBuffer const* input, uint32_t bytes, sDPCFrameRecord* r);
  // An output buffer of pool 0 big enough for `bytes`, or null (with a
  // warning: the frame's settings are dropped).
  CBuffer* OutputBuffer(uint32_t bytes);
  // Posts `out` on output 0 with `bytes` of payload and lets it go.
  void OutputSend(CBuffer* out, uint32_t bytes);
  // The frame number the settings carry.
  uint32_t NextFrameNumber() const { return frameNumber == 0xFFFFFFFE ? 0 : frameNumber + 1; }
  static void WhiteBalanceFactors(uint16_t const* wb, int32_t f[7]);

  unsigned long channel;
  bool ready = false;
  uint64_t framesDropped = 0;

  uint32_t staticTable[kStaticTable] = {};
  uint32_t staticCount = 0;
  uint8_t knobToSettings[36] = {};
  sDPCLuxTable luxToKnob = {};
  uint32_t captureInfo[2] = {};
  struct {
    uint16_t word0[2];
    uint16_t lux, word1;
    uint32_t word2, word3;
    uint16_t gain[3];
  } perFrame = {};
  uint8_t correctionMode = 1;
  uint32_t frameNumber = 0xFFFFFFFF;
  uint32_t ctrlOverride = 0;
  uint8_t ctrlOverrideOn = 0;
  uint32_t maxDynOverride = 0;
  uint8_t maxDynOverrideOn = 0;
  sThresholdOverride thresholdOverrides[4] = {};  // dynamic 0, dynamic 1, despeckle 0, despeckle 1
  sMaxOverride maxOverrides[3] = {};              // corner, edge, centre
  sSensorNoiseModel noiseModel = {};
  uint16_t noiseTable[5][4] = {};
  static constexpr uint16_t kGainNodes[4] = {256, 512, 1024, 2048};
  static constexpr uint16_t kLevelNodes[5] = {0, 256, 512, 768, 1023};
  int16_t correctionTable[4][8];
  int16_t coefficientSet1[2][4][8];
  int16_t coefficientSet0[2][4][8];
  int16_t coefficientSet2[4][8] = {};
  uint16_t gainCap0 = 2048, gainCap1 = 512;
  uint16_t lowLightLux = 5;
  uint32_t lowLightFlag = 0;
  uint8_t skipStatic = 0;
};

class CDPCVelmorPluv : public CDPCVelmor {
 public:
  CDPCVelmorPluv(char const* name, CObject* parent, int priority, unsigned long channel);
  ~CDPCVelmorPluv() override;
  static CDPCVelmorPluv* inst[kChannels];

  // The computations of the full settings (public for their tests).
  void Gain2ThresholdsPluv(sDPCThresholdInputs const& in, sRawProcDPCPluvSettings* s);
  void SetCorrectionCoefficientsPluv(sDPCCoefficientInputs const& in, sRawProcDPCPluvSettings* s);
  // The same from the filter's frame record.
  void Gain2ThresholdsPluv(sDPCFrameRecord const& r, sRawProcDPCPluvSettings* s) {
    Gain2ThresholdsPluv(DPCThresholdInputsOf(r), s);
  }
  void SetCorrectionCoefficientsPluv(sDPCFrameRecord const& r, sRawProcDPCPluvSettings* s) {
    SetCorrectionCoefficientsPluv(DPCCoefficientInputsOf(r), s);
  }
  void SetConfigurationPluv(sRawProcDPCPluvSettings* s) const;
  // The weight (0-256) of the first kernel pair and which pairs blend.
  static uint32_t BlendWeight(uint16_t g0, uint16_t g1, uint32_t g2, uint16_t lux, uint16_t lowLightLux,
                              bool* lowPair);

 protected:
  void DpcBufferProcessor(CBuffer const* input) override;

 private:
  // The tuning's mode for the frame (its gain 3 held to 16 bits, the
  // tuning's own width).
  uint8_t TuningMode(uint32_t sensorId, uint16_t g0, uint16_t g1, uint32_t g2, uint16_t lux, uint32_t exposure) const;
};

class CDPCVelmorQuib : public CDPCVelmorPluv {
 public:
  CDPCVelmorQuib(char const* name, CObject* parent, int priority, unsigned long channel);
  ~CDPCVelmorQuib() override;
  static CDPCVelmorQuib* instQuib[kChannels];
};
