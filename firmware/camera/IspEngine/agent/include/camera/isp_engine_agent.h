// The engine agent: the filter through which the host's general-process
// requests reach the ISP engine outside the camera's per-frame flow. The
// parent `CIspEngineAgentWendo` takes buffers on two input pins per channel
// (pin 0 the back-end scaler's tiled passes, pin 1 lists of resize and
// key-point operations) and hands them through its own pipes to its
// sub-agents, each with a task, an engine client and user slots of it;
// their results leave on the parent's output pin 0 of the channel. It
// also answers a small command set (sizes, bank mode, properties, strip
// counters, the scaler's compression settings).
//
// A vision request (the request buffer's payload): u32, u32 number of data
// buffers (at most 16), the configuration list, the invocation list and a
// third buffer (CBuffer pointers at 8, 16, 24), the data buffers from 48.
// Lists: u32 count, u32 entry offsets from the list's start. A
// configuration entry: u32 global id (0xFFFFFFFF: none), u32 kind (7:
// resize / key-point), the operation's record at 16. An invocation entry:
// u32 operation reference at 4 (bit 31: the configuration entry of this
// request, else a global id), u32 buffer-reference count at 144, the
// references from 152 (84 bytes: u32 buffer number (bit 31: the whole
// buffer), u32 offset, u16 stride, height, width, format).
#pragma once

#include <cstdint>

#include "camera/ic_base.h"
#include "camera/isp_operation.h"
#include "yomble/rtxc/filter.h"

class CBuffer;
class CPipe;
class CIspEngineClientWendo;
class CISPLogicalDMAManagerWendo;

class CIspEngineAgentVisionWendo : public CMultiFilter {
 public:
  static constexpr uint32_t kOps = 256, kMaxData = 16, kMaxRefs = 7, kKindResKey = 7, kNone = 0xFFFFFFFF;
  static constexpr uint32_t kLocal = 0x80000000u, kWhole = 0x80000000u;
  static constexpr uint32_t kDataAt = 48, kConfigAt = 16, kRefCountAt = 144, kRefsAt = 152, kRefBytes = 84;
  static constexpr uint32_t kPioBytes = 960;
  static constexpr unsigned long kStack = 16384;
  static constexpr uint32_t kHistory = 16;

  CIspEngineAgentVisionWendo(char const* name, CObject* parent, int priority, unsigned long channels);
  ~CIspEngineAgentVisionWendo() override;

  // The engine client, its request slot, two users and two semaphores
  // were had.
  bool Ready() const { return ready; }
  void SetVisionDualBank(bool on);
  bool DualBank() const { return dualBank; }
  unsigned int FilterStarted() { return 0; }
  unsigned int FilterStopped() { return 0; }

  // What the requests did: taken, refused (nothing started, every buffer
  // released), failed (an operation was not run, or did not finish in the
  // key-point pass's kKeyPointTimeoutTicks: the rest not started, every
  // buffer released and no result posted), operations started, local configurations made,
  // the user slots of the last operations (oldest first).
  uint32_t Requests() const { return requests; }
  uint32_t Refused() const { return refused; }
  uint32_t Failed() const { return failed; }
  uint32_t OperationsStarted() const { return started; }
  uint32_t LocalConfigurations() const { return localConfigs; }
  uint32_t UserOfOperation(uint32_t k) const { return k < kHistory ? history[k] : kNone; }
  uint32_t User(uint32_t k) const { return k < 2 ? users[k] : kNone; }
  CISPLogicalDMAManagerWendo* Manager(uint32_t k) const;
  CIspOperationResKeyWendo* GlobalOp(uint32_t id) const { return id < kOps ? global[id] : nullptr; }

  static int ISRVisProcDone(void* agent, uint32_t status, uint32_t source, uint32_t slot, uint32_t sema);

 protected:
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  unsigned long SignalProcessor(long) override { return 0; }

 private:
  struct sRequest;
  // Checks the whole request before anything runs: false (with a line) for
  // a request outside its limits or its buffers.
  bool Check(sRequest& r);
  bool Run(sRequest& r);
  void Deliver(unsigned long channel, sRequest& r);
  // The late completion of user slot `side`'s operations that timed out,
  // taken first (false when one has still not come); then its semaphore
  // is cleared.
  bool TakeLate(uint32_t side);
  // Waits for user slot `side`'s operation; false (a late completion owed,
  // with a line) when it did not finish in time.
  bool Finished(uint32_t side);
  CIspOperationResKeyWendo* UpdateAnLocalOp(sRequest& r, uint32_t index);

  CIspEngineClientWendo* client = nullptr;
  uint32_t handle = 0, request = kNone, users[3] = {kNone, kNone, kNone};
  long semas[2] = {};
  uint32_t late[2] = {};  // operations per user slot that timed out and have not signalled
  bool notRun[2] = {};    // the engine did not run the user slot's last operation (value 0)
  // A key-point pass's descriptor is read when its job ends: one per user
  // slot, alive as long as the agent (a pass that timed out may end later).
  sCIspBufferPlane points[2] = {};
  bool ready = false, dualBank = false;
  uint8_t* pio = nullptr;
  CIspOperationResKeyWendo* global[kOps] = {};
  CIspOperationResKeyWendo* local[kOps] = {};
  uint8_t localConfigured[kOps] = {};
  uint32_t requests = 0, refused = 0, failed = 0, started = 0, localConfigs = 0;
  uint32_t history[kHistory] = {};
  uint64_t first = 0, last = 0;
};

// The back-end scaler's sub-agent: a tiled warp / scale pass of a picture
// per request (five buffers: input picture, output picture, request,
// context, compressed-size record). The request: u32 version at 4, the
// tile information's offset at 16 (u8 tile count (at most 32), u8
// continuation, u8 input and output formats, 32 tile records of 20 bytes
// {u16 source x, y, width, height, destination x, y, width, height,
// matrix count, grid spacing}, the 3 x 3 warp matrices from 644, used in
// order), at 24 of a version 5 or later the compression section's offset
// (0: none). A first pass (continuation 0, an uncompressed input) runs
// each tile on source 37, any other on source 38.
//
// The compression settings (command 19's 4116 bytes; a request's section
// is their last 4104 from 12): u16 at 12, the input's and the output's
// compressed flags at 14 and 15, u32 at 16, the input's descriptor at 20
// and the output's at 2068, each with its luma plane's record at 0 and
// its chroma plane's at 32 {u16, u8 HDR mode A, u8, u32 header offset,
// header pitch, header size, data offset, data size, u8 HDR mode C},
// offsets and sizes within the picture's plane.
class CIspEngineAgentBesWendo : public CMultiFilter {
 public:
  static constexpr uint32_t kMaxTiles = 32, kTileBytes = 20, kTilesAt = 4, kMatricesAt = 644;
  static constexpr uint32_t kWarpWords = 432;
  // How long a tile's pass is waited for (1 s).
  static constexpr uint32_t kTileTimeoutTicks = 1000;
  // The context is the frame history's rebuilt metadata record (a whole
  // `sMetaData`): its five buffer pointers (descriptor slots 0 to 4, slot 2
  // the output picture) go back with the results, and its request word
  // (the controller's running number of the request) is the strip frame
  // count. A sixth result place, ahead of the size record, names no
  // buffer of the record and stays empty.
  static constexpr uint32_t kContextBuffers = 5;
  static constexpr uint32_t kCompressBytes = 4116, kSectionAt = 12, kSectionBytes = 4104;
  static constexpr uint32_t kInCompressedAt = 14, kInDescriptorAt = 20, kOutDescriptorAt = 2068;
  static constexpr unsigned long kStack = 16384;

  CIspEngineAgentBesWendo(char const* name, CObject* parent, int priority, unsigned long channels);
  ~CIspEngineAgentBesWendo() override;
  bool Ready() const { return ready; }
  uint32_t StripFrameCount() const { return stripFrames; }
  void CompressConfigSet(void const* config, uint32_t bytes);
  unsigned int FilterStarted() { return 0; }
  unsigned int FilterStopped() { return 0; }
  // Requests taken, refused (nothing started, every buffer released),
  // failed (a tile did not start, was not run, or did not finish in
  // kTileTimeoutTicks: the pass stopped there, every buffer released and
  // no result posted), tiles run.
  uint32_t Requests() const { return requests; }
  uint32_t Refused() const { return refused; }
  uint32_t Failed() const { return failed; }
  uint32_t Tiles() const { return tiles; }
  class CISPBESProcDrvWendo* Driver() const { return driver; }
  CISPLogicalDMAManagerWendo* Manager() const;

  static int ISRBesProcDone(void* agent, uint32_t status, uint32_t source, uint32_t slot, uint32_t sema);

 protected:
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;

 private:
  // The request's tiles one after the other; false when one did not start,
  // was not run or did not finish in time (the pass stops there).
  // The last tile's compressed luma and chroma tile offsets go into
  // `sizes` (u32 at 0 and 4) when it is given.
  bool PicWarpTileProcess(CBuffer* input, CBuffer* output, uint8_t const* request, uint32_t tileInfo, CBuffer* sizes,
                          bool flag);

  CIspEngineClientWendo* client = nullptr;
  class CISPBESProcDrvWendo* driver = nullptr;
  uint32_t handle = 0, request = 0xFFFFFFFF, user = 0xFFFFFFFF;
  long sema = 0;
  bool ready = false;
  uint32_t* warpTable = nullptr;
  uint8_t compress[kCompressBytes] = {};
  uint32_t late = 0;  // tiles that timed out and have not signalled
  bool notRun = false;  // the engine did not run the last tile (value 0)
  uint32_t stripFrames = 0, requests = 0, refused = 0, failed = 0, tiles = 0;
};

class CIspEngineAgentWendo : public CMultiFilter {
 public:
  static constexpr uint32_t kRecords = 96;
  static constexpr unsigned long kStack = 16384, kInPins = 2, kOutPins = 3;
  static constexpr uint32_t kCompressConfigBytes = 4116;
  static constexpr unsigned int kRefused = 0xFFFFFFFF;
  // The properties of command 12.
  static constexpr uint32_t kPropDualBank = 0x5201, kPropStatistics = 0x5202, kPropFileTest = 0x5203;

  CIspEngineAgentWendo(char const* name, CObject* parent, int priority, uint32_t requests, unsigned long channels);
  ~CIspEngineAgentWendo() override;

  CIspEngineAgentVisionWendo* Vision() const { return vision; }
  CIspEngineAgentBesWendo* Bes() const { return bes; }
  uint32_t RequestCount() const { return count; }
  uint32_t BankMode() const { return bankMode; }
  uint8_t const* CompressConfig() const { return compressConfig; }

  // The wrappers of the agent's commands (posted, waited for).
  // Each carries the channel (u64 at 0), a 1 at 8 and its values from 16;
  // the back-end settings (4, 8, 10, 11, 14, 16) are taken and do nothing
  // in this agent, and the sharpness read (17) answers the byte at 16 as
  // it was sent.
  unsigned int OutputSizeSet(unsigned long channel, uint16_t a, uint16_t b, uint16_t c, uint32_t output);
  unsigned int ScalerCropSet(unsigned long channel, sBTRect const* crop, uint32_t output);
  unsigned int ChromaSampleOffsetSet(unsigned long channel, uint8_t x, uint8_t y, uint32_t output);
  unsigned int Zoom1xCropSet(unsigned long channel, sBTRect const* crop, uint8_t value);
  unsigned int VisAlgParamSet(unsigned long channel, int32_t a, int32_t b, int32_t c, float d);
  unsigned int ScalerSharpnessKnobSet(unsigned long channel, uint8_t knob);
  unsigned int ScalerSharpnessKnobGet(unsigned long channel, uint8_t* knob);
  unsigned int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value);
  unsigned int RegisterBankOpModeSet(unsigned long channel, uint32_t mode);
  unsigned int StripProcessingFrameCntGet(uint32_t* count);
  unsigned int StripProcessingCompressConfigSet(void const* config);
  // Any command by code with its argument block (tests and the controller).
  unsigned int Command(uint32_t code, void const* args, uint32_t length);

 protected:
  void Started() override;
  void Stopped() override;
  void ChannelStarted(unsigned long channel) override;
  void ChannelStopped(unsigned long channel) override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  unsigned int Consumers(unsigned long pin, CPipe* pipe) override;

 private:
  unsigned long CmdCommon(uint32_t code);
  // The key-operation file test: one key-point pass read from the host's
  // files "operationbuf.bin", "actionbuf.bin" and "iobuf0.bin".."iobuf2.bin",
  // run on the engine, its five buffers saved back as "ref/<name>".
  void KeyOpFileTest();

  unsigned long channelCount;
  CIspEngineAgentVisionWendo* vision = nullptr;
  CPipe* visionPipes[8] = {};
  CIspEngineAgentBesWendo* bes = nullptr;
  CPipe* besPipes[8] = {};
  uint32_t count = 0;
  uint64_t first = 0, last = 0;
  uint32_t bankMode = 0;
  uint8_t* compressConfig = nullptr;
};
