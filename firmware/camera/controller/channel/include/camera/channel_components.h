// The per-channel components the channel controller's commands drive, as
// the controller calls them: the exposure filter (CAEBase), the white
// balance filter (CAWBBase), the time machine, the algorithm control, the
// local tone mapping and the lens shading. Every operation names the channel first, runs
// until the component has taken it (pointers given stay valid meanwhile)
// and returns 0 or the component's status; getters fill what they are
// given. Setters of the exposure and white-balance filters end with the
// run-now flag.
//
// The image serves these operations on its flow graph's filters
// (src/channel_components.cc, on the graph the image hands down:
// camera/channel_components_graph.h); the tests link the camera's fakes
// (testing/fakes: every call recorded, results scripted).
//
// Everything here lives in `camera::components`: the components themselves
// carry some of these names (the exposure filter's base `CAEBase` and its
// records, the frame history's `CTimeMachine`, the algorithm-control filter
// `CAlgoControl`), and both may be linked into one image. The
// using-directive at the end keeps the controller's plain names; a file
// that includes this header and a component's names these in full
// (`camera::components::CAEBase`, `::CAEBase`).
#pragma once

#include <cstdint>

class CBufferPool;
class CPipe;

namespace camera::components {

// The motion capture's input of motion records (`sMotionDataMeta`,
// kind 2): the pool whose buffers carry them and the pipe that takes them
// (both null without a motion capture).
void MotionCaptureInputGet(CBufferPool** pool, CPipe** pipe);

// One entry of an exposure table: exposure in nanoseconds, gain 8.8.
struct sCAEExpGainEntry {
  uint64_t exposure = 0;
  uint32_t gain = 0;
};
// The manual flash exposure: four values in the host's order.
struct sAEFlashManualExposure {
  uint32_t values[4] = {};
};
// The exposure filter's control words (word 10: the metering mode).
struct sAEControlParam {
  uint32_t words[13] = {};
};
// The main-flash parameters (word 0 the pre-flash parameter).
struct sAEMainFlashParams {
  uint32_t words[8] = {};
};
// The exposure filter's timing of a context configuration (76 bytes): the
// configuration's index, its line length (pixel clocks), frame length at
// the maximum rate and the longest frame length (lines), the shortest
// integration, the frame offsets, the gain limits (8.8), the pixel clock
// (Hz), the binning gain, then the rates (8.8) and the configuration's
// further interval words, packed.
struct sEITParams {
  uint32_t config = 0, lineLength = 0, frameLength = 0, maxFrameLength = 0, minEIT = 0;
  uint32_t offsetX = 0, offsetY = 0, maxAGC = 0, maxHighAGC = 0, pixelClock = 0, binningGain = 0;
  uint8_t rest[32] = {};
};
static_assert(sizeof(sEITParams) == 76);

class CAEBase {
 public:
  static constexpr unsigned long kTableEntries = 16;
  static int Enable(unsigned long channel, bool on);
  static int GainSet(unsigned long channel, uint16_t gain, bool runNow);
  static int IntegrationTimeSet(unsigned long channel, uint32_t microseconds, bool runNow);
  static int ExposureBiasGet(unsigned long channel, uint16_t* bias);
  static int ExposureBiasSet(unsigned long channel, uint16_t bias, uint32_t argument, bool runNow);
  // The u32 getters and setters of the filter, by operation name
  // ("OutlierClipCount", "GainCap", "MaxIntegrationTime", "StabilityToUnstable",
  // "StabilityToStable", "TargetBrightness", "GainCapMin", "GainCapInIntegration",
  // "GainCapMinOffExpTime", "MaxFrameRateGainLimit"; "MaxDG", the largest digital gain, set only).
  static int WordGet(unsigned long channel, char const* operation, uint32_t* value);
  static int WordSet(unsigned long channel, char const* operation, uint32_t value, bool runNow);
  static int ControlParamGet(unsigned long channel, sAEControlParam* param);
  static int ConvergenceSpeedGet(unsigned long channel, uint8_t* largeToSmall, uint8_t* smallToLarge);
  static int ConvergenceSpeedSet(unsigned long channel, uint8_t largeToSmall, uint8_t smallToLarge, bool runNow);
  static int MainFlashParamsGet(unsigned long channel, sAEMainFlashParams* params);
  static int MainFlashParamsSet(unsigned long channel, sAEMainFlashParams const* params, bool runNow);
  static int ManualExposureGainSet(unsigned long channel, uint32_t microseconds, uint16_t analog, uint16_t isp,
                                   uint16_t digital, uint32_t rate, uint32_t tag, bool runNow);
  static int ManualFlashExposureSet(unsigned long channel, sAEFlashManualExposure const* exposure, bool runNow);
  static int ManualModeSet(unsigned long channel, int mode, bool runNow);
  static int ConvergeAndSaveAEParams(unsigned long channel, bool a, bool b);
  static int ContextSwitchConfig(unsigned long channel, int mode, bool runNow);
  // The configuration's exposure index and whether the channel's lens is
  // stabilised, for the filter's per-configuration tuning.
  static int ConfigurationInfoSet(unsigned long channel, uint16_t index, bool stabilised, bool runNow);
  // The frame lengths (lines) the filter may use, with the pixel clock;
  // `param` the control parameters' fifth word.
  static int VirtualFrameSizeSet(unsigned long channel, uint32_t param, uint32_t minLength, uint32_t maxLength,
                                 uint32_t pixelClock, bool runNow);
  // The timing of context configuration `config` (0-4), and the switch of
  // the filter's limits to it.
  static int EITBoundariesSet(unsigned long channel, uint32_t config, sEITParams const* params, bool runNow);
  static int EITBoundariesUpdate(unsigned long channel, uint32_t config, bool runNow);
  static int ExpGainTableSet(unsigned long channel, int32_t type, uint16_t count, sCAEExpGainEntry const* entries,
                             uint8_t source, bool runNow);
  // `*count` entries at most kTableEntries into `entries`.
  static int ExpGainTableGet(unsigned long channel, int32_t type, uint16_t* count, sCAEExpGainEntry* entries,
                             uint8_t* source);
  static int suspendMaskGet(unsigned long channel, uint8_t* mask);
  static int UpdateSuspend(unsigned long channel, bool runNow);
  static int UpdateResume(unsigned long channel, bool runNow);
  static int MeteringModeSet(unsigned long channel, uint8_t mode, bool runNow);
  static int PseudoYWeightSet(unsigned long channel, uint16_t r, uint16_t g, uint16_t b);
  // Flicker: the photometer status, up to two frequencies (16.16 Hz) with
  // their two u16 words each.
  static int FlickerFreqSet(unsigned long channel, uint8_t status, uint16_t count, uint32_t const* frequencies,
                            uint16_t const* a, uint16_t const* b, bool runNow, bool apply);
  // A record the host gave handed on whole, or a record the filter fills
  // (`size` bytes, copied out only when the filter answers 0), by
  // operation name ("LuxCalcParamsSet", "PanoAELimitSet", "EVMinusMinMaxSet",
  // "DynamicSceneMeteringConfigSet", "WindowWeightSet",
  // "BinningGainLuxThresholdSet", "FDMeteringConfigSet"; "EVMinusMinMaxGet",
  // "StableGet", "FDMeteringConfigGet"); an operation without arguments
  // ("DynamicSceneMeteringStart", "DynamicSceneMeteringStop").
  static int RecordSet(unsigned long channel, char const* operation, uint8_t const* data, uint32_t size, bool runNow);
  static int RecordGet(unsigned long channel, char const* operation, uint8_t* data, uint32_t size);
  static int Run(unsigned long channel, char const* operation, bool runNow);
  // The filter's properties (0x103 the panorama exposure adjustment, 0x104
  // the EV-minus enable).
  static int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value);
  static int PropertyRead(unsigned long channel, uint32_t property, uint32_t* value);
};

class CAWBBase {
 public:
  static constexpr unsigned long kBracketingValues = 8;
  struct sAWBBracketingParams {
    uint32_t count = 0;
    uint32_t values[kBracketingValues] = {};
  };
  static int Enable(unsigned long channel, bool on);
  static int CurrentCCTGet(unsigned long channel, uint32_t* cct);
  // A record the host gave (`size` bytes at `data`) handed on whole, by
  // operation name ("ManualCCTSet", "Manual2ndGainSet", "GainsUnderFlashSet",
  // "ManualWBGainSet", "ManualColorCalGainSet"); the sensor calibration's
  // four u16 ("SensorCalBiasSet", and for `channel` on every channel's
  // engine "SensorCalBiasChannelSet", "SensorCalIdealChannelSet"; the
  // recalibrated pairs "MultiSensorColorCalAbsSet").
  static int RecordSet(unsigned long channel, char const* operation, uint8_t const* data, uint32_t size, bool runNow);
  // Whether channel `other` takes part in the multi-frame use of the
  // white-balance filter of `channel` (false without one).
  static bool ChannelInMF(unsigned long channel, unsigned long other);
  static int BracketingParamsSet(unsigned long channel, sAWBBracketingParams const* params, bool runNow);
  static int Current2ndGainGet(unsigned long channel, uint32_t* r, uint32_t* g, uint32_t* b);
  static int ManualCCTRangeGet(unsigned long channel, uint32_t* minimum, uint32_t* maximum);
  static int UpdateSuspend(unsigned long channel, bool runNow);
  static int UpdateResume(unsigned long channel, bool runNow);
  static int SchemeSet(unsigned long channel, uint8_t scheme);
  static int SchemeGet(unsigned long channel, uint32_t* scheme);
  static int RgbColorspaceSet(unsigned long channel, uint8_t space);
  static int RgbColorspaceGet(unsigned long channel, uint32_t* space);
  static int TemporalCoherenceFilterSet(unsigned long channel, bool on);
  static int CCMLuxClipSet(unsigned long channel, uint16_t clip);
  // The sensor's pixel clock (counts per second), which the filter's lux
  // estimate scales by.
  static int SensorClockFreqSet(unsigned long channel, uint32_t clock);
  static int StableGet(unsigned long channel, uint8_t* stable);
  // The filter's own per-channel byte, read and written directly.
  static int SuspendUponAEStableSet(unsigned long channel, uint8_t value);
  static int SuspendUponAEStableGet(unsigned long channel, uint8_t* value);
  static int FlickerDetectionResultSet(unsigned long channel, uint8_t status, int32_t const* values, int32_t value,
                                       uint32_t a, uint32_t b, uint32_t c);  // A record the filter fills, copied out only when it answers 0
  // ("PreCCMGainGet", "CCMGet", "CalibrationMatrixGet").
  static int RecordGet(unsigned long channel, char const* operation, uint8_t* data, uint32_t size);
  // `count` entries of the host's at `entries`, which hold `capacity`
  // bytes: the filter takes no more entries than its own limit and the
  // capacity allow ("HistogramWeightSet", "ProjectionPointSet", ...).
  static int EntriesSet(unsigned long channel, char const* operation, uint32_t count, uint8_t const* entries,
                        uint32_t capacity);
  // The filter's properties; a read fills `value` only when the filter
  // answers 0.
  static int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value);
  static int PropertyRead(unsigned long channel, uint32_t property, uint32_t* value);
};

// A still capture from the time machine's queue: up to eight entries of
// (frame byte, u32 word).
struct sTMSnapShotRequest {
  static constexpr unsigned long kEntries = 8;
  uint16_t retain = 0, count = 0, option = 0;
  uint64_t time = 0;
  int32_t bracketingMode = -1;
  uint32_t flags = 0;  // bit 17: a bracketing mode is set
  uint16_t type = 0;
  uint8_t frames[kEntries] = {};
  uint32_t words[kEntries] = {};
};

class CTimeMachine {
 public:
  static int MSControlEnable(uint32_t mask);
  static int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value);
  // An id the frame history does not keep leaves *value as it was.
  static int PropertyRead(unsigned long channel, uint32_t property, uint32_t* value);
  static int DepthSet(unsigned long channel, uint16_t depth, uint16_t second);
  static int SuspendQueue(unsigned long channel, uint16_t value);
  static int PTSRangeGet(unsigned long channel, uint64_t* first, uint64_t* last);
  static int EnqueueFrameEnable(unsigned long channel, bool on, bool group);
  static int SnapShot(unsigned long channel, sTMSnapShotRequest const* request);
  // The bracketing tuning record (kBracketingTuningBytes: u32 count, 21
  // entries of 52 bytes, u32 pool type), read by the frame history while
  // the call waits.
  static constexpr uint32_t kBracketingTuningBytes = 1100;
  static int BracketingTuningSet(unsigned long channel, void const* record, uint32_t size);
};

// The algorithm control's command wrappers as the controller calls them
// (the algorithm-control filter itself is the global `CAlgoControl`,
// filters/AlgoControl).
class CAlgoControl {
 public:
  static int MSControlEnable(uint32_t mask);
  static int SuspendAWB(unsigned long channel, bool on);
  static int ReProcessingGo(unsigned long channel);
  static int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value);
  static int YUVReplayEnable(unsigned long channel, uint8_t on);
  static int SetMetaDataRequired(unsigned long channel, uint16_t field, bool on, uint32_t useCase);
};

class CLTM {
 public:
  static int MSControlEnable(unsigned long channel, bool on);
  static int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value);
  static int PropertyRead(unsigned long channel, uint32_t property, uint32_t* value);
  // Posted without waiting for the filter.
  static int FilterStrengthSet(unsigned long channel, uint32_t strength, bool runNow);
};

// The lens-shading filter's properties (its modulation weight, thresholds
// and weights, debug flags, split and normalisation); a read fills `value`
// only when the filter answers 0.
class CLSC {
 public:
  static int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value);
  static int PropertyRead(unsigned long channel, uint32_t property, uint32_t* value);
};

// The processing blocks the channel commands drive, by block and operation
// name: the lens shading ("CLSC"), the tone curve ("CToneCurve"), the local
// tone mapping ("CLTM"), the white balance's highlight recovery
// ("CAWBBase"), the exposure filter's tiles ("CAEVelmor"), the algorithm
// control ("CAlgoControl"), the frame history ("CTimeMachine") and the flow
// graph ("CImageFlow"). `count` integer arguments, up to `outCount`
// values back, a record of `size` bytes handed on (a getter fills it);
// `wait` false posts the command without waiting (its status only says
// the post was taken).
class CProcessingBlocks {
 public:
  static int Call(unsigned long channel, char const* block, char const* operation, int64_t const* args,
                  unsigned count, uint32_t* out = nullptr, unsigned outCount = 0, uint8_t* record = nullptr,
                  uint32_t size = 0, bool wait = true);
};
}  // namespace camera::components

using namespace camera::components;
