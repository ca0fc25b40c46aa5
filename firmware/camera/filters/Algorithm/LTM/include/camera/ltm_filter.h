// The local tone-mapping filter of one camera channel ("LTM<n>", priority
// 120): the algorithm control's statistics (input 1, "AlgoOutLTM") or the
// capture's (input 0, "ICLTMOut") and the frame's metadata go through the
// driver and its core into one pool buffer a frame, which leaves on output
// 0 towards the frame history (and from there to the algorithm control on
// "TimeMachineLTM").
//
// Commands 0-22 (5 refused) as the algorithm filters' base takes them.
// Property 514 selects a driver slot; a slot with no driver keeps the
// driver in use (the word is still stored and read back).
#pragma once

#include <cstdint>

#include "camera/afilter_base.h"
#include "camera/ltm_drv.h"
#include "yomble/rtxc/message.h"

class CBuffer;

enum eLTMCommand : uint32_t {
  kLTMCmdInitParamsSet = 6,
  kLTMCmdModeSet = 7,
  kLTMCmdParamsConfigure = 8,
  kLTMCmdParamsReset = 9,
  kLTMCmdDeInit = 10,
  kLTMCmdFilterStrengthSet = 11,
  kLTMCmdFilterStrengthGet = 12,
  kLTMCmdMSControlEnable = 13,
  kLTMCmdEnableRGBToneCurve = 14,
  kLTMCmdStartRGBToneCurve = 15,
  kLTMCmdStopRGBToneCurve = 16,
  kLTMCmdEnableHLGGammaCurve = 17,
  kLTMCmdLtmUpdateSuspend = 18,
  kLTMCmdLtmUpdateResume = 19,
  kLTMCmdLtmUpdateStart = 20,
  kLTMCmdLtmUpdateStop = 21,
  kLTMCmdLtmNShotUpdate = 22,
  kLTMCmdLast = 22,
};

// Trace events of the filter (class 8, subclass 8).
constexpr uint32_t kTraceLTMBegin = 282;
constexpr uint32_t kTraceLTMEnd = 283;
constexpr uint32_t kTraceLTMCreated = 284;

class CLTM : public CAFilterBase {
 public:
  CLTM(char const* name, CObject* parent, int priority);
  ~CLTM() override;

  virtual unsigned int InitParamsSet(unsigned short width, unsigned short height, eLTMMode mode);
  virtual unsigned int ParamsReset(unsigned short width, unsigned short height);
  virtual unsigned int ModeSet(eLTMMode mode);
  virtual unsigned int ParamsConfigure(sLTMConfigureParams const* params);
  virtual unsigned int DeInit();
  // Each call carries its own value (the record is the caller's, never a
  // record shared between calls).
  virtual unsigned int FilterStrengthSet(unsigned int strength, bool now);
  virtual unsigned int FilterStrengthGet(unsigned int* strength);
  virtual unsigned int MSControlEnable(bool on);
  virtual unsigned int EnableRGBToneCurve(bool on);
  virtual unsigned int StartRGBToneCurve();
  virtual unsigned int StopRGBToneCurve();
  virtual unsigned int EnableHLGGammaCurve(bool on);
  virtual unsigned int ltmUpdateStart();
  virtual unsigned int ltmUpdateStop();
  virtual unsigned int ltmUpdateSuspend();
  virtual unsigned int ltmUpdateResume();
  virtual unsigned int ltmNShotUpdate(unsigned short count);

  CLTMDrv* Driver() const { return mpDrv; }
  bool MSControl() const { return bMSControl; }
  uint32_t DriverTypeWord() const;
  // Frames skipped for want of a pool buffer, and buffers dropped to make
  // room on a full output.
  uint64_t NoBuffer() const { return noBuffer; }
  float const* BlockHistogram(int block) const { return mBlockHist + block * kLTMBins; }
  sCIspFDProcDescr const& FaceDescriptor() const { return mFdDescr; }
  uint64_t Dropped() const { return dropped; }

  int DbgLevelSet(int level) override;
  using CObject::Info;
  int Info() const override;

 protected:
  sCommand CommandFind(unsigned long id) override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  virtual void ResetInternalState();
  // The faces of the frame from the region service (nothing without one).
  virtual unsigned int ProcessFDInput(sLTMFrameMeta const* meta);
  // Input 0: the capture's statistics record.
  void CaptureStatistics(unsigned long count, CBuffer** buffers);
  // The driver, the setting counter, the post (dropping the oldest with
  // drop mode 2) and the traces; `buffer` is released.
  void RunAndPost(CBuffer* out, sLTMFrameMeta const* meta, void const* thumb, void const* block,
                  void const* image, uint32_t stride, sLensShadingMeta const* lsc, bool statsInvalid, uint8_t dropMode);
  void DriverTypeSet(uint32_t value);

  CLTMDrv* mpDrv = nullptr;
  CLTMDrv* mDrvSlots[2] = {nullptr, nullptr};  // no filter of this system fills them
  CLTMDrv* mOwnDrv = nullptr;
  bool bMSControl = false;
  bool bRgbToneCurve = false;
  sCIspFDProcDescr mFdDescr{};
  sLTMFaceSlot mFdFaces[kLTMMaxFaces]{};
  float mBlockHist[kLTMMaxBlocks * kLTMBins]{};
  float mImageHist[4 * kLTMImageHistBins]{};
  bool bImageHistValid = false;
  sLTMFrameMeta mFrameMeta{};  // the current frame's fields, gathered from its record
  uint32_t mDriverTypeWord = 0;  // without a system configurator
  uint64_t noBuffer = 0, dropped = 0;
  bool spawned = false;

 private:
  static unsigned int Handle(CAFilterBase* f, unsigned long id, unsigned long length, void* args);
  unsigned int Command(unsigned long id, uint8_t* a);
};

// The base named from the global scope: the controller's component wrappers
// have a `CLTM` of their own, which a file may see beside this one.
class CLTMWendo : public ::CLTM {
 public:
  static constexpr unsigned long kStack = 4608;
  CLTMWendo(char const* name, CObject* parent, int priority);
  ~CLTMWendo() override;
  bool Spawned() const { return spawned; }

 protected:
  void ResetInternalState() override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
};
