// The abstract base of the auto-exposure filters: four input pins and one
// output pin per channel, and one posting wrapper per auto-exposure
// setting. Each wrapper builds one 3A command (channel, run-now flag, the
// command's fields packed in order) with an auto-exposure id, posts it to
// the filter's task and waits; it returns the command's status (0, or
// 0xFFFFFFFF when the post failed or the filter refused the command).
// Getters copy their reply to the caller only on success. Commands that
// carry a pointer into the caller's memory always run at once.
#pragma once

#include <cstdint>

#include "camera/ae_records.h"
#include "camera/amf_base.h"

// Turns calls about auto-exposure settings into numbered commands for the filter's task, and
// carries replies back. A wrapper in CAEBase only packs and unpacks fields; the settings
// themselves live with the filter that handles the command. The derived class supplies the
// handlers: CAEVelmor in ae_filter.h overrides CommandFind, which takes the command's number. The
// values below are therefore the link between a wrapper and its handler, and both sides must agree
// on the number as well as on the order and width of the fields behind it.
enum eAECommand : uint32_t {
  kAECmdConvergenceSpeedSet = 6,
  kAECmdConvergenceSpeedGet = 7,
  // The numbering has gaps: 8 and 9 here, 64 and 65 further down. Keep the explicit values,
  // because letting the enum count on by itself would shift later commands onto other numbers.
  kAECmdStabilityToUnstableSet = 10,
  kAECmdStabilityToUnstableGet = 11,
  kAECmdStabilityToStableSet = 12,
  kAECmdStabilityToStableGet = 13,
  kAECmdOutlierClipCountSet = 14,
  kAECmdOutlierClipCountGet = 15,
  kAECmdExposureBiasSet = 16,
  kAECmdExposureBiasGet = 17,
  kAECmdPreFrameSet = 18,
  kAECmdPreFrameGet = 19,
  kAECmdMaxIntegrationTimeSet = 20,
  kAECmdMaxIntegrationTimeGet = 21,
  kAECmdGainCapSet = 22,
  kAECmdGainCapGet = 23,
  kAECmdAGCSet = 24,
  kAECmdAGCGet = 25,
  kAECmdInitialEITSet = 26,
  kAECmdTargetBrightnessSet = 27,
  kAECmdConvSpeedSet = 28,
  kAECmdVirtualFrameSizeSet = 29,
  kAECmdAGCsSet = 30,
  kAECmdVirtualFrameOffsetsSet = 31,
  kAECmdMinimumEITSet = 32,
  kAECmdFlickerDetectionDataSet = 33,
  kAECmdMainFlashParamsSet = 34,
  kAECmdConfigure = 35,
  kAECmdEITBoundariesSet = 36,
  kAECmdEITBoundariesUpdate = 37,
  kAECmdControlParamGet = 38,
  kAECmdLuxCalcParamsSet = 39,
  kAECmdBracketingParamsSet = 40,
  // A getter's number can't be worked out as its setter's plus one. That holds for GainCap (22 and
  // 23) but not here, where the setter is 27 and the getter 41, nor for the main flash parameters
  // (34 and 43).
  kAECmdTargetBrightnessGet = 41,
  kAECmdManualFlashExposureSet = 42,
  kAECmdMainFlashParamsGet = 43,
  kAECmdContextSwitchConfig = 44,
  kAECmdConvergeAndSaveAEParams = 45,
  kAECmdIntegrationTimeSet = 46,
  kAECmdGainSet = 47,
  kAECmdManualModeSet = 48,
  kAECmdGainCapMinSet = 49,
  kAECmdGainCapMinGet = 50,
  kAECmdGainCapInIntegrationSet = 51,
  kAECmdGainCapInIntegrationGet = 52,
  kAECmdGainCapMinOffExpTimeSet = 53,
  kAECmdGainCapMinOffExpTimeGet = 54,
  kAECmdOperationModeSet = 55,
  kAECmdOperationModeGet = 56,
  kAECmdPanoAELimitSet = 57,
  kAECmdEVMinusMinMaxSet = 58,
  kAECmdEVMinusMinMaxGet = 59,
  kAECmdExpGainTableSet = 60,
  kAECmdExpGainTableGet = 61,
  kAECmdHEDRIXStart = 62,
  kAECmdHEDRIXStop = 63,
  kAECmdStableGet = 66,
  kAECmdSlowSyncFlashSet = 67,
  kAECmdSlowSyncFlashGet = 68,
  kAECmdStageDetectEnableSet = 69,
  kAECmdStageDetectEnableGet = 70,
  kAECmdFdaeWeightMultiplierSet = 71,
  kAECmdProjectorRepeatParamsSet = 72,
  kAECmdUnifiedBracketingParamsSet = 73,
  kAECmdConfigurationInfoSet = 74,
  kAECmdMultiCamSessionSet = 75,
  kAECmdMultiChUnifiedBracketingParamsSet = 76,
  kAECmdUpdateSuspendAutoResume = 77,
  kAECmdSuspendMaskGet = 78,
  // The last free-standing number before CAEVelmor's own commands, which run from 80 to 99 in
  // eAEFilterCommand. A new base command numbered in that range would clash with one of them.
  kAECmdManualExposureGainSet = 79,
};

// The only data member declared here is the channel count. Adding a field to a setting means
// changing its wrapper and its handler together, since the derived filter refuses a command whose
// fields are shorter than its record.
class CAEBase : public CAMFBase {
 public:
  // The number of id slots in a multi-camera session command, and so the largest count
  // MultiCamSessionSet accepts.
  static constexpr unsigned long kMultiCamIds = 6;

  CAEBase(char const* name, CObject* parent, int priority, unsigned long channels);

  // Checks the range only, not whether the channel has state. The index is unsigned, so one
  // comparison is enough: with 3 channels, 0 to 2 pass and 3 fails, and with 0 channels nothing
  // passes. CAEVelmor replaces this check with its own.
  bool ChannelInMF(unsigned long channel) override { return channel < channels; }
  unsigned long Channels() const { return channels; }

  using CObject::Info;
  // The qualified name calls CMultiFilter's version directly, without virtual dispatch, so the
  // call can't come back here. The using line above keeps CObject's other Info overloads visible,
  // which this declaration would otherwise hide.
  int Info() const override { return CMultiFilter::Info(); }

  // Both speeds are plain bytes, so swapped arguments still compile. The getter takes its pointers
  // in the same order, l2s first.
  virtual unsigned int ConvergenceSpeedSet(unsigned long ch, unsigned char l2s, unsigned char s2l, bool runNow);
  virtual unsigned int ConvergenceSpeedGet(unsigned long ch, unsigned char* l2s, unsigned char* s2l);
  virtual unsigned int StabilityToUnstableSet(unsigned long ch, unsigned int value, bool runNow);
  virtual unsigned int StabilityToUnstableGet(unsigned long ch, unsigned int* value);
  virtual unsigned int StabilityToStableSet(unsigned long ch, unsigned int value, bool runNow);
  virtual unsigned int StabilityToStableGet(unsigned long ch, unsigned int* value);
  virtual unsigned int OutlierClipCountSet(unsigned long ch, unsigned int value, bool runNow);
  virtual unsigned int OutlierClipCountGet(unsigned long ch, unsigned int* value);
  // The tag travels with the bias in one command, but ExposureBiasGet hands back the bias alone.
  virtual unsigned int ExposureBiasSet(unsigned long ch, unsigned short bias, unsigned int tag, bool runNow);
  virtual unsigned int ExposureBiasGet(unsigned long ch, unsigned short* bias);
  virtual unsigned int PreFrameSet(unsigned long ch, unsigned int value, bool runNow);
  virtual unsigned int PreFrameGet(unsigned long ch, unsigned int* value);
  // The values mix 32-bit and 16-bit widths: 4+2+2+2+4+4 is 18 bytes unpadded, while an ordinarily
  // aligned struct of the same fields takes 20. The handler has to unpack them with the same
  // layout.
  virtual unsigned int ManualExposureGainSet(unsigned long ch, unsigned int a, unsigned short b, unsigned short c,
                                             unsigned short d, unsigned int e, unsigned int f, bool runNow);
  virtual unsigned int MaxIntegrationTimeSet(unsigned long ch, unsigned int us, bool runNow);
  virtual unsigned int MaxIntegrationTimeGet(unsigned long ch, unsigned int* us);
  virtual unsigned int GainCapSet(unsigned long ch, unsigned int value, bool runNow);
  virtual unsigned int GainCapGet(unsigned long ch, unsigned int* value);
  virtual unsigned int GainCapMinSet(unsigned long ch, unsigned int value, bool runNow);
  virtual unsigned int GainCapMinGet(unsigned long ch, unsigned int* value);
  virtual unsigned int GainCapInIntegrationSet(unsigned long ch, unsigned int value, bool runNow);
  virtual unsigned int GainCapInIntegrationGet(unsigned long ch, unsigned int* value);
  virtual unsigned int GainCapMinOffExpTimeSet(unsigned long ch, unsigned int value, bool runNow);
  virtual unsigned int GainCapMinOffExpTimeGet(unsigned long ch, unsigned int* value);
  virtual unsigned int AGCSet(unsigned long ch, unsigned int value, bool runNow);
  virtual unsigned int AGCGet(unsigned long ch, unsigned int* value);
  virtual unsigned int InitialEITSet(unsigned long ch, unsigned int eit, bool runNow);
  virtual unsigned int TargetBrightnessSet(unsigned long ch, unsigned int value, bool runNow);
  virtual unsigned int TargetBrightnessGet(unsigned long ch, unsigned int* value);
  virtual unsigned int EVMinusMinMaxSet(unsigned long ch, unsigned short min, unsigned short max, bool runNow);
  virtual unsigned int EVMinusMinMaxGet(unsigned long ch, unsigned short* min, unsigned short* max);
  // The caller must have count entries readable at the pointer until the call returns.
  virtual unsigned int ExpGainTableSet(unsigned long ch, eCAETableType type, unsigned short count,
                                       sCAEExpGainEntry const* entries, unsigned char source, bool runNow);
  // There is no separate argument for the size of the caller's buffer. After a failure the outputs
  // hold nothing new, so test the status before using count to walk the entries.
  virtual unsigned int ExpGainTableGet(unsigned long ch, eCAETableType type, unsigned short* count,
                                       sCAEExpGainEntry* entries, unsigned char* source);
  // Not the same setting as ConvergenceSpeedSet: this one sends four 32-bit values as command 28,
  // the other two bytes as command 6.
  virtual unsigned int ConvSpeedSet(unsigned long ch, unsigned int a, unsigned int b, unsigned int c, unsigned int d,
                                    bool runNow);
  virtual unsigned int VirtualFrameSizeSet(unsigned long ch, unsigned int w, unsigned int h, unsigned int maxH,
                                           unsigned int clock, bool runNow);
  // Differs by one letter from AGCSet, which sends a single value as command 24; this sends two as
  // command 30.
  virtual unsigned int AGCsSet(unsigned long ch, unsigned int maxAGC, unsigned int maxHighAGC, bool runNow);
  virtual unsigned int VirtualFrameOffsetsSet(unsigned long ch, unsigned int x, unsigned int y, bool runNow);
  virtual unsigned int MinimumEITSet(unsigned long ch, unsigned int eit, bool runNow);
  virtual unsigned int FlickerDetectionDataSet(unsigned long ch, unsigned int freq, unsigned int clock, bool runNow);
  virtual unsigned int Configure(unsigned long ch, bool runNow);
  virtual unsigned int EITBoundariesSet(unsigned long ch, eContextSwitchConfiguration cfg, sEITParams const* params,
                                        bool runNow);
  // Carries no sEITParams, unlike EITBoundariesSet, so the handler can work only with what the
  // filter already holds for cfg.
  virtual unsigned int EITBoundariesUpdate(unsigned long ch, eContextSwitchConfiguration cfg, bool runNow);
  virtual unsigned int ControlParamGet(unsigned long ch, sAEControlParam* out);
  virtual unsigned int MainFlashParamsSet(unsigned long ch, sAEMainFlashParams const* params, bool runNow);
  virtual unsigned int MainFlashParamsGet(unsigned long ch, sAEMainFlashParams* out);
  virtual unsigned int LuxCalcParamsSet(unsigned long ch, sLuxCalcParams const* params, bool runNow);
  virtual unsigned int BracketingParamsSet(unsigned long ch, sAEBracketingParams const* params, bool runNow);
  // The record isn't const, unlike the one BracketingParamsSet takes, so the type lets the handler
  // write to it. CAEVelmor keeps its own copy of a bracketing request for the length of the
  // capture, as the caller's record may be gone once the command returns.
  virtual unsigned int UnifiedBracketingParamsSet(unsigned long ch, sAEUnifiedBracketingParams* params, bool runNow);
  virtual unsigned int MultiChUnifiedBracketingParamsSet(unsigned long ch, sAEMultiChUnifiedBracketingParams* params,
                                                         bool runNow);
  virtual unsigned int ProjectorRepeatParamsSet(unsigned long ch, sAEProjectorRepeatSequenceParams const* params,
                                                bool runNow);
  virtual unsigned int ManualFlashExposureSet(unsigned long ch, sAEFlashManualExposure const* params, bool runNow);
  virtual unsigned int ContextSwitchConfig(unsigned long ch, eContextSwitchMode mode, bool runNow);
  // CAEVelmor keeps its auto-suspend mask and channel as single bytes of the whole filter, not in
  // the per-channel records, so they are shared between channels.
  virtual unsigned int UpdateSuspendAutoResume(unsigned long ch, unsigned long suspend, unsigned long resumeOn,
                                               bool runNow);
  // The name starts with a small letter, unlike its neighbours. An override spelled with a capital
  // would be a new, unrelated method, which the override keyword turns into a compile error.
  virtual unsigned int suspendMaskGet(unsigned long ch, unsigned char* mask);
  // May block for many frames, because the filter can hold the sender until the exposure has
  // converged. A channel stop, a reset or a filter stop ends the wait with a failure, so a caller
  // must expect one here even for a valid request.
  virtual unsigned int ConvergeAndSaveAEParams(unsigned long ch, bool request, bool runNow);
  virtual unsigned int IntegrationTimeSet(unsigned long ch, unsigned int us, bool runNow);
  virtual unsigned int GainSet(unsigned long ch, unsigned short gain, bool runNow);
  virtual unsigned int ManualModeSet(unsigned long ch, eAEManualMode mode, bool runNow);
  virtual unsigned int OperationModeSet(unsigned long ch, eAEMode mode, bool runNow);
  virtual unsigned int OperationModeGet(unsigned long ch, eAEMode* mode);
  // The limits are signed, so negative values reach the handler intact, unlike the unsigned pair
  // of EVMinusMinMaxSet.
  virtual unsigned int PanoAELimitSet(unsigned long ch, short a, short b, bool runNow);
  // Hook run when a capture starts (the infrared filter's).
  virtual void CaptureStartInit(unsigned long, unsigned int) {}
  virtual unsigned int ConfigurationInfoSet(unsigned long ch, unsigned short value, bool flag, bool runNow);

  // From here on the wrappers are not declared virtual: a derived filter changes what they do
  // through its command handler, not by overriding them.
  unsigned int FdaeWeightMultiplierSet(unsigned long ch, int value, bool runNow);
  unsigned int SlowSyncFlashSet(unsigned long ch, bool on, bool runNow);
  unsigned int SlowSyncFlashGet(unsigned long ch, bool* on);
  // Has no runNow argument, so the caller can't choose when the command runs; the same goes for
  // HEDRIXStop and StageDetectEnableSet.
  unsigned int HEDRIXStart(unsigned long ch, unsigned char mode, unsigned int a, unsigned int b, unsigned int c);
  unsigned int HEDRIXStop(unsigned long ch);
  // All three flags come back in one reply, so they describe the same moment; three separate
  // commands could straddle a frame.
  unsigned int StableGet(unsigned long ch, unsigned char* stable, unsigned char* darker, unsigned char* brighter);
  unsigned int StageDetectEnableSet(unsigned long ch, unsigned char on);
  unsigned int StageDetectEnableGet(unsigned long ch, unsigned char* on);
  // Up to six channel ids; the rest stay 0xFF. A count above six is refused.
  unsigned int MultiCamSessionSet(unsigned long ch, unsigned char count, unsigned char const* ids);

 private:
  // Suits getters whose reply is a single 32-bit value. One with a narrower or longer reply, such
  // as ExposureBiasGet or StableGet, doesn't fit it.
  unsigned int Get32(uint32_t id, unsigned long ch, unsigned int* out);
  // The setter counterpart, for commands with one 32-bit field. The id is a bare uint32_t, so the
  // compiler won't notice a getter's number passed here.
  unsigned int Set32(uint32_t id, unsigned long ch, unsigned int value, bool runNow);

  // Exclusive upper bound for channel numbers. It is private, so derived filters read it through
  // Channels(); CAEVelmor also has its own count, channelsN, and the two must agree.
  unsigned long channels;
};
