// The channel commands of the channel controller ("MSC") kept as tables:
// each command id has one case with the shortest record it may come in
// (the highest byte it reads or writes, plus one) and its handler. A
// record shorter than that is refused before the handler runs
// (0xFFFFFFFF and an "ERR:" line), so no handler reads or writes past the
// record the host sent; a channel past the last never reaches a handler.
//
// Groups: the register-file load and the channel's configuration, buffers,
// information, calibration and synchronisation (0x00, 0x01), exposure
// (0x02, 0x82), white balance (0x03, 0x83), the sensor (0x05), auto focus
// (0x04, 0x84), and the LEDs, projector, focus actuator, stabilisation and
// lens position sensing (0x06, 0x07), and the crops, colour calibration
// and processing blocks (0x08, 0x0A, 0x10, 0x20, 0xC0, 0xC3), the face-
// detection window, multi-camera groups, distortion data, context switch
// and noise model (0x0D, 0x34, 0x68, 0x70, 0x81), the outputs (0x0B).
#pragma once

#include <cstddef>
#include <cstdint>

class CDSController;
struct sDSCChannelInfo;

// What these commands keep in a channel's record.
struct sChannelCommandState {
  static constexpr unsigned long kIsoEntries = 14;
  static constexpr unsigned long kTableRecord = 212;
  uint8_t localRawBufferEnabled = 1;
  uint32_t minFrameSkippingRatio = 1;
  uint8_t isoCharacterization[kIsoEntries][8] = {};
  uint8_t aeParamsSavedForCapture = 0;
  int32_t aeBracketingMode = -1;
  uint32_t oisBracketingMode = 0;
  uint8_t aeEnabled = 1, aeUpdateSuspended = 0;
  uint8_t awbEnabled = 1;  // the white balance runs (AWBEnable)
  uint8_t awbFilter = 1;       // the channel has a white-balance filter
  uint8_t hasFocusActuator = 0;
  // The capture's hardware information: an OIS actuator, the two lens
  // position-sensor capabilities (B: the restricted run modes), the
  // actuator's native focus range.
  uint8_t hasOis = 0, apsCapA = 0, apsCapB = 0;
  uint16_t nativeFocusMin = 0, nativeFocusMax = 0;
  uint8_t lscFilter = 0;       // the channel has a lens-shading filter
  uint8_t fullRawBufferCount = 0;
  uint32_t rawHalfHeightMode = 0;
  uint8_t savedExpGainTableCmd[kTableRecord] = {};
  uint64_t timeMachineDepth = 0;
  uint8_t outOfBoundDepthEnabled = 0;
  // The set-file format the capture's hardware information gives (0: set
  // files are not loaded); 1 until the capture reports it.
  uint16_t setFileVersion = 1;
  uint32_t rawInputMode = 0;  // 2: a replay feeds the channel
  uint8_t sifCompression = 0, sifCompanding = 0;
  uint8_t sifCompressionForce = 0xFF;  // not forced
  // The last focus-now command of the host (kept by the generation's
  // focus-now handling): the u32 at 24 says what a focus hint does without
  // phase detection (1 one-shot, 2 peak tracking), 28 and 36 the peak
  // tracking's arguments.
  static constexpr unsigned long kFocusNowRecord = 44;
  uint8_t savedFocusNowCmd[kFocusNowRecord] = {};
  // Colour calibration: the inverse gains (2^28 / gain, 16 bits), the
  // ideal and absolute overrides; the full-resolution shading table's
  // geometry (valid byte, four values).
  uint16_t inverseGain[2] = {};
  struct sOverride {
    uint8_t valid = 0;
    uint16_t values[4] = {};
  };
  sOverride idealColorCal, absColorCalOverride, fullResLscTable;
  // The tone curve: adapting (the host's start), its updates suspended.
  uint8_t toneCurveEnabled = 0, toneCurveSuspended = 0;
  // The sensor's noise model per sensor mode (four words, kept as the
  // host's a, b, d, c).
  static constexpr unsigned long kSensorModes = 16;
  uint32_t noiseModel[kSensorModes][4] = {};
};

// One case: the id, the shortest record, the handler.
struct sChannelCommand {
  CDSController* msc;
  sDSCChannelInfo* r;
  uint8_t* q;          // the record
  uint32_t length;     // its length
  unsigned long c;     // the channel
  uint32_t word;       // the channel word at +8
  uint32_t* disposition;
};
struct sChannelCommandCase {
  uint16_t id;
  uint16_t minLength;
  int (*handler)(sChannelCommand& command);
};

class CChannelCommands {
 public:
  // The case for the id, or null.
  static sChannelCommandCase const* Find(uint16_t id);
  // Runs the id's case on the channel's record: its status, or 0xFFFFFFFF
  // for a record shorter than the case needs. An id the channel has no
  // part for (IsChannelCommandSupported) is not run: kNotValidForChannel,
  // a WRN at debug level 20.
  static int Run(CDSController* msc, sDSCChannelInfo* r, sChannelCommandCase const& command, uint8_t* record,
                 uint32_t length, uint32_t* disposition);
  static constexpr int kNotValidForChannel = -1;
  // False for the white-balance ids (0x0300, 0x0301, 0x0304-0x0307,
  // 0x030C-0x0310, 0x0312-0x0314, 0x8302-0x8323 but 0x8304 and 0x8308) on
  // a channel without a white-balance filter and the focus ids
  // (0x0400-0x0418 but 0x0407, 0x0411, 0x0412; 0x8400-0x8414 but 0x8401
  // and 0x8413) on a channel without a focus actuator; true for every
  // other id. False without a record.
  static bool IsChannelCommandSupported(uint16_t id, sDSCChannelInfo const* r);
  // Every case of every group, for the tests and the fuzzer.
  static size_t Count();
  static sChannelCommandCase const& At(size_t index);

  // What the cases read of the controller.
  static uint32_t GroupMask(CDSController const* msc, unsigned long channel);
  static uint32_t BoardId(CDSController const* msc);
  static bool SessionOn(CDSController const* msc);
  static bool GroupCommandMode(CDSController const* msc);
  static class CBufferPoolDynamicManagerSynch* PoolManager(CDSController const* msc);
  static class CBufferPoolDynamicDummy* DummyPool(CDSController const* msc);

  // The ISP register window the host's register-file load may write:
  // pipe 0's registers past its first 64 KiB (identity, power, time code).
  static constexpr uint64_t kRegisterWindowBase = 0x22B810000ull, kRegisterWindowSize = 0x70000;
  static constexpr uint64_t kRegisterSpaceBase = 0x22B800000ull;
};

// The groups' tables (one per source file).
extern sChannelCommandCase const kChannelCases[];
extern size_t const kChannelCaseCount;
extern sChannelCommandCase const kSensorCases[];
extern size_t const kSensorCaseCount;
extern sChannelCommandCase const kExposureCases[];
extern size_t const kExposureCaseCount;
extern sChannelCommandCase const kWhiteBalanceCases[];
extern size_t const kWhiteBalanceCaseCount;
extern sChannelCommandCase const kFocusCases[];
extern size_t const kFocusCaseCount;
extern sChannelCommandCase const kLensCases[];
extern size_t const kLensCaseCount;
// The lens controller's recalibration of the channel from `size` bytes of
// the host's record (the recalibration command and the system
// configuration's key type 2), the lens-module rails 0 and 2 on around it
// where they were off; -1 without a lens controller.
int LensRecalibration(sChannelCommand& m, uint8_t* data, uint32_t size);
extern sChannelCommandCase const kProcessingCases[];
extern size_t const kProcessingCaseCount;
extern sChannelCommandCase const kPlatformCases[];
extern size_t const kPlatformCaseCount;
extern sChannelCommandCase const kOutputCases[];
extern size_t const kOutputCaseCount;

// Shared by the groups' cases.
namespace channel_commands {
uint16_t Rd16(uint8_t const* p);
uint32_t Rd32(uint8_t const* p);
uint64_t Rd64(uint8_t const* p);
void Wr16(uint8_t* p, uint16_t v);
void Wr32(uint8_t* p, uint32_t v);
void Wr64(uint8_t* p, uint64_t v);
// The case's trace line when the controller prints: "[MSC] CH = 0x%x",
// then `format`'s text (its own leading spaces), then " " and "" or
// "--- FAILED!!!" by `status` when `withStatus`.
void Trace(sChannelCommand const& command, int status, bool withStatus, char const* format, ...)
    __attribute__((format(printf, 4, 5)));
// A plain line when the controller prints.
void Print(sChannelCommand const& command, char const* format, ...) __attribute__((format(printf, 2, 3)));
char const* Failed(int status);
// A value scaled and truncated toward zero, held to the s32 range (NaN
// gives 0).
int32_t Saturated(double value);
// A component operation named for an id, with the bytes it takes from +12
// (0: as the case says).
struct sNamedOp {
  uint16_t id;
  char const* operation;
  uint8_t size;
};
template <size_t N>
sNamedOp const* FindOp(sNamedOp const (&ops)[N], uint16_t id) {
  for (sNamedOp const& op : ops)
    if (op.id == id) return &op;
  return nullptr;
}
}  // namespace channel_commands
