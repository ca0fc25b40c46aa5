// `CTimeMachineQuib`, the frame history of boards whose cameras stream
// together: frames of one sync group carry one sync tag; the filter waits
// for every frame of a tag, stores the set in step in its channels'
// histories, sends all previews on the master channel, gives the slaves
// the master's white balance, marks depth pairs, and captures a group
// still from the matching frames of every camera. Unsynchronised
// channels and frames take the base's path.
#pragma once

#include "camera/time_machine.h"

namespace timemachine {
class CTMHostBlock;
}

class CTimeMachineQuib : public CTimeMachine {
 public:
  static constexpr unsigned kGroups = 3, kMaxSyncDepth = 4, kGroupBit = 1u << 31;

  struct sSyncGroup {
    uint32_t configuredMask = 0, startedMask = 0;
    uint8_t master = 255, startedCount = 0, masterChanged = 0;
  };
  // A frame waiting for its partners: the entry layout, its tag and
  // whether it goes out as a preview.
  struct sMSFrameDescriptor {
    sFrameDescriptor d;
    uint32_t syncTag;
    uint8_t preview;
  };
  struct sChSyncRecord {
    CFlowRing<sMSFrameDescriptor*, kMaxSyncDepth> syncQueue;
    uint8_t started = 0;
    timemachine::sSlaveCameraAWBParam slaveAwb{};
    uint8_t statMSLatched = 1;
    uint32_t statMSSince = 0;
  };

  CTimeMachineQuib(char const* name, unsigned long channels, unsigned long maxDepth, unsigned long syncDepth,
                   timemachine::ITMFramework* fw);
  ~CTimeMachineQuib() override;

  void BufferProcessor(uint64_t in, unsigned long count, CBuffer* const* buffers, uint64_t extraLength,
                       void const* extra) override;
  unsigned long CmdProcessor(uint32_t code, void* args, unsigned long length) override;
  void ChannelStarted(unsigned long ch) override;
  void ChannelStopped(unsigned long ch) override;
  void ParamReset(unsigned long ch) override;
  // The base's lines, then the sync state: enable, groups, the capture.
  void Info() const override;

  sChSyncRecord const* Record(unsigned long ch) const { return ch < channels ? &records[ch] : nullptr; }
  sSyncGroup const* Group(unsigned g) const { return g < kGroups ? &groups[g] : nullptr; }
  uint8_t ChannelGroup(unsigned long ch) const { return ch < timemachine::kChannels ? channelGroup[ch] : 255; }
  bool SyncEnabled() const { return syncEnable != 0; }
  int MultiCapState() const { return multiCapState; }
  unsigned SyncEntriesFree() const;

  // The white balance of the channel's slave record applied to a frame.
  void SlaveAWBProcess(timemachine::sTMFrameMeta& meta);

 protected:
  bool PropertyWrite(Descr_t& d, uint32_t id, uint32_t value) override;
  bool PropertyRead(Descr_t& d, uint32_t id, uint32_t* value) override;
  int FramesProcess(Descr_t& d, int index, int retainIndex, int count, int32_t mode, uint32_t type) override;

 private:
  struct sSetMember {
    sMSFrameDescriptor* entry = nullptr;
    CBuffer* evictedImage = nullptr;
    CBuffer* evictedHostMeta = nullptr;
    sFrameDescriptor* stored = nullptr;
  };
  void MasterSlaveProcess(unsigned long ch, uint64_t in, unsigned long n, CBuffer** b, uint64_t extraLength,
                          void const* extra, timemachine::sTMFrameMeta& m);
  // The steps of a synchronised frame, in the order MasterSlaveProcess takes them.
  // The frame's own sync entry, its buffers retained; null when none is left.
  sMSFrameDescriptor* SyncEntryFill(unsigned long ch, uint64_t in, unsigned long n, CBuffer** b, uint64_t extraLength,
                                    void const* extra, timemachine::sTMFrameMeta const& m);
  // Takes the frame's partners out of the other channels' queues into `set`;
  // true when the set is complete.
  bool SetGather(unsigned long ch, timemachine::sTMFrameMeta const& m, sSetMember* set);
  // An incomplete set: the frame waits in its queue, the partners go back to theirs.
  void SetWait(unsigned long ch, sMSFrameDescriptor* e, sSetMember const* set);
  // The set's master (the frame's channel when none says so), its
  // white-balance source (left as it is when none) and the slave modes.
  unsigned long SetRoles(unsigned long ch, sSetMember const* set, int& awbSource);
  timemachine::CTMHostBlock SetHostBlock(sSetMember const& s) const;
  // The master channel, the exposure and white-balance words of the source,
  // the master's pair table and the sync counts.
  void SharedWordsWrite(sSetMember const* set, unsigned long master, int awbSource);
  void PairRecordAdd(timemachine::CTMHostBlock const& masterBlock, timemachine::CTMHostBlock const& slave,
                     unsigned long master, unsigned long ch);
  // False when the set is not stored; `capture` set when the master's frame triggers a still.
  bool StillDecide(sSetMember const* set, unsigned long master, bool& capture);
  int SetMemberPut(sSetMember& member, unsigned long ch, bool noReplace, bool capture);
  void SetStore(sSetMember* set, unsigned long master, bool capture);
  void SlaveAwbShare(sSetMember const* set, unsigned long awbSource);
  void PreviewsMark(sSetMember* set, unsigned long master, bool capture);
  void SyncWordsWrite(sSetMember* set, unsigned long master);
  void CaptureSlavesKeep(sSetMember* set, unsigned long master);
  void SetSend(sSetMember* set, unsigned long master, bool capture);
  void SetRelease(sSetMember* set);
  // `retain` < 0: every channel keeps its own.
  void SendInOrder(sSetMember* set, unsigned long master, bool masterFirst, int retain, uint32_t type, bool capture);
  void SendOneFrInSyncGroup(sSetMember& member, unsigned long ch, unsigned long master, bool capture,
                            uint32_t type);
  void AssignPairedChannelsForPDE(sSetMember* set, unsigned long master);
  sFrameDescriptor* GetSlaveFrame(unsigned long ch, uint32_t tag);
  sMSFrameDescriptor* SyncEntryTake();
  void SyncEntryDrop(sMSFrameDescriptor* e);
  void SyncQueueFlush(unsigned long ch);
  void GroupFlush(uint32_t mask);
  uint32_t GroupSnapShot(unsigned long ch, uint64_t word, timemachine::sTimeMachineSnapShot& s);
  void MultiCapEvent(int event);
  int CheckQueue();
  void OutputMultiCap();
  void SlaveAwbDefaults(timemachine::sSlaveCameraAWBParam& p);
  timemachine::sTMFrameMeta* SetMeta(sSetMember const& s) { return s.entry ? EntryMeta(&s.entry->d) : nullptr; }
  bool MaskValid(unsigned long ch, uint32_t mask) const;

  sChSyncRecord records[timemachine::kChannels];
  uint8_t syncEnable = 0;
  uint8_t captureMaster = 255;
  uint32_t groupCount = 0;
  uint8_t startedCount = 0;
  uint64_t maxPending = 1;
  uint64_t syncDepth;
  uint8_t channelGroup[6] = {255, 255, 255, 255, 255, 255};
  sSyncGroup groups[kGroups];
  sMSFrameDescriptor syncPool[timemachine::kChannels * kMaxSyncDepth] = {};
  sFrameDescriptor* heldFrame[timemachine::kChannels] = {};
  sFrameDescriptor* captureEntry = nullptr;
  uint64_t capturePeekIndex = 0;
  uint32_t captureFrameTypeAll = 0;
  int multiCapState = 0;  // 0 idle, 1 check, 2 wait for a set, 3 output
  bool groupCapture = false;
};
