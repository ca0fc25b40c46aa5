// The base of the detection filters: a multi-channel filter that runs
// networks on the neural accelerator through the client. It registers a
// completion callback under the filter's tag, describes and loads each
// network once (NetInitialize), calls a network for one frame context
// (NetProcessor), and takes completions on the client's task (NetProcDone),
// which only posts the context to the filter's own "PostProcPipe"; the
// outputs are interpreted on the filter's task (PostProcessor).
#pragma once

#include <cstdint>

#include "camera/nuvo_client.h"
#include "nuvo/nuvo_ipc_format.h"
#include "yomble/containers.h"
#include "yomble/rtxc/filter.h"
#include "yomble/rtxc/pipe.h"

class CBuffer;

// What a filter knows about one loaded network.
struct CNuvoModelInfo {
  uint32_t id;   // builtin program id (low 16 bits)
  uint32_t tag;  // client id of the filter's callback
  nuvo::sNuvoProgramDescription description;
  nuvo::sNuvoProgramContext context;  // programId -1 until loaded
  uint64_t largestInput, largestScratch, largestOutput;
  // The least the filter writes into (input, scratch) or reads from
  // (output) each buffer of that kind: a description that offers less is
  // refused.
  uint64_t needInput, needScratch, needOutput;
};

// The one IPC arena that holds a filter's network buffers.
struct CNuvoSharedMemoryHandle {
  uint64_t address;
  uint64_t size;
  uint32_t ipcIndex;
};

namespace kNuvoModelContracts {
extern uint32_t const versions[nuvo::kPrograms];
}

// Platform id of a board, for the detection libraries (0: unknown).
uint32_t SysPlatformIdForBoard(uint32_t boardId);

class CDcnProc : public CMultiFilter {
 public:
  CDcnProc(char const* name, CObject* parent, int priority, unsigned long word, unsigned long channels,
           unsigned long inputPins, unsigned long outputPins, unsigned long poolsPerPort);
  // The property command {u64 channel, u32 count 1, u32 id, u32 value},
  // acknowledged.
  unsigned PropertyWrite(unsigned long channel, unsigned id, unsigned value);
  unsigned long Word() const { return word; }

 protected:
  // The code of the property command: 1 for the face and attention
  // filters (0 is the face filter's online customisation).
  virtual int32_t PropertyCode() const { return 1; }

  unsigned long word;
};

class CDcnProcWendo : public CDcnProc {
 public:
  static constexpr unsigned kContexts = 4;
  static constexpr unsigned kNets = 4;
  static constexpr unsigned kTries = 10;   // describe and load, each
  static constexpr unsigned kRetryMs = 3;
  static constexpr uint32_t kPostHeader = 0x01000008;

  struct FrameContext {
    uint8_t inUse;
    yombleMsg message;
    CBuffer* inputs[4];
    uint64_t inputAddress[kNets];
    uint64_t outputAddress[kNets];
    uint64_t scratchAddress;
    void* extra;
    uint32_t extraLength;
    uint8_t extraCopy[40];
    uint64_t channel;
    uint32_t netsInFlight;
    uint32_t idsInFlight[kNets];
    uint8_t done[nuvo::kPrograms];
    uint32_t lost;  // bit n: program n's call got no answer
    uint32_t frame;
    uint64_t startTime, doneTime;
    nuvo::sNuvoIpcProgramCallParam call[kNets + 1];
    // Set as the context's message goes to "PostProcPipe", cleared as it is
    // taken or a new call is built: a message that finds it clear is not
    // the context's present frame's.
    uint8_t queued;
  };

  static constexpr int kPostProcDepth = 8;
  // A channel stop waits this many ticks for each message of an
  // outstanding context.
  static constexpr int kStopWaitTicks = 1000;

  CDcnProcWendo(char const* name, CObject* parent, int priority, unsigned long word, unsigned long channels,
                int pipeDepth = kPostProcDepth);
  ~CDcnProcWendo() override;

  // 0 once registered, described and loaded; -1 when the client is not
  // ready, the peer did not answer within kTries asks, or the description
  // is unfit (more than 7 I/O buffers, a buffer smaller than the filter
  // needs).
  int NetInitialize(CNuvoModelInfo& info, CNuvoClient::CompletionCallback callback, void* context,
                    CNuvoClient::DownCallback down);
  // 0 when the call went out; -1 when the client is not ready; otherwise
  // the client's refusal (no completion will come).
  int NetProcessor(FrameContext& ctx, unsigned contextIndex, CNuvoModelInfo const& info,
                   CNuvoSharedMemoryHandle const& arena, unsigned netIndex);
  static void NetProcDone(void* param, unsigned size, void* filter);
  static void InfoProgramDesc(nuvo::sNuvoProgramDescription const& d, CNuvoModelInfo& info, unsigned level);

  long PostProcContextAcquire();
  void PostProcContextRelease(unsigned index);
  int PostProcContextOutstanding() const;

  CPipe* PostProcPipe() const { return postProcPipe; }
  uint32_t CallsSent() const { return callsSent; }
  uint32_t Completions() const { return completions; }
  uint32_t CompletionsDropped() const { return completionsDropped; }
  // Frames given back without going on.
  uint64_t FramesDropped() const { return dropped; }

 protected:
  virtual FrameContext* ctxs(unsigned long index) = 0;
  // The number of frame contexts the filter has (completions name one).
  virtual unsigned ContextCount() const { return kContexts; }
  virtual int PostProcessor(unsigned index) = 0;
  virtual unsigned long CmdPropertyWrite(void* filter, unsigned long code, unsigned long length, void const* args) = 0;
  virtual unsigned long CmdTwo(unsigned long length, void* args) = 0;

  void DataProcessor(unsigned long input, unsigned long length, void* data) override;
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;

  static uint64_t TimeNow();
  // The context's message to "PostProcPipe": its index and frame number.
  static void PostMessageFill(FrameContext& ctx, unsigned contextIndex);
  // Posts the context's message, waiting up to `timeout` (-1: as long as it
  // takes): 0, or -1 when the pipe stayed full.
  int PostMessagePost(FrameContext& ctx, int timeout);
  // A completion checked and marked in its context: the context once every
  // network it called is done or lost, else null (a completion that names
  // no context in use for its frame is dropped).
  FrameContext* Complete(void const* param, unsigned size);
  // Takes the next message of "PostProcPipe", waiting up to `ticks`: the
  // context index it names, or -1 when none came in time.
  long PostProcMessageTake(int ticks);
  // At channel stop, before context `index` is reaped: takes messages of
  // "PostProcPipe", each waited for up to kStopWaitTicks, until context
  // `index`'s own has come (bit n of `taken`: context n's message taken,
  // so a message taken for a context further on counts for it) or none
  // comes in time.
  void OutstandingMessageTake(unsigned index, uint32_t& taken);
  // A started channel counts its calls and completions afresh.
  void RunCountsClear() { callsSent = completions = 0; }
  // The frame's buffers given back; counted as dropped.
  void Drop(unsigned long count, CBuffer** buffers);

  CPipe* postProcPipe = nullptr;
  unsigned long postProcInput = 0;
  CIndexPool* pool = nullptr;
  uint32_t callsSent = 0, completions = 0, completionsDropped = 0;
  uint64_t dropped = 0;
  long signal = 0;

 private:
  int Ask(int32_t what, CNuvoModelInfo& info);
};
