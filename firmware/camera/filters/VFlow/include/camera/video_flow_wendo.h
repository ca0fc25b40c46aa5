// The flow of the newest generation (`CVideoFlowWendo`, "VFlow" and
// "SFlow"): for every frame of the algorithm control a pipeline-info
// record (the channel's configuration at that moment), the output buffers
// of the frame's selected streams, the logical DMA of the blocks, and one
// engine operation submitted through the engine client; when the engine
// acknowledges it, the frame goes out on the frame output in submission
// order with its algorithm data, and the job is freed.
#pragma once

#include "camera/flow_base.h"

class CVideoFlowWendo : public CFlowBase {
 public:
  // Pool slots of a channel.
  enum : unsigned {
    kPoolBes0 = 0,
    kPoolBes1 = 1,
    kPoolBesStill = 2,
    kPoolClr = 3,
    kPoolBayer = 4,
    kPoolClrStill = 5,
    kPoolAlgData = 6,
    kPoolHith = 8,
    kPoolCtfRef = 12,
    kPoolFpc = 9,         // the raw scalers' FPC outputs
    kPoolAfe = 10,        // their AFE outputs
    kPoolRsclStats = 11,  // their statistics
    kPoolStats = 13,
    kPoolRscl1A = 19,     // also the Bayer block's side outputs
    kPoolBayerSide = 19,
    kPoolRscl1B = 20,
    kPoolRscl0 = 25,
    kPoolFpcSecond = 26,
    kPoolFdMap = 14,
    kPoolVisSide = 15,  // the vision block's outputs
    kPoolVision = 16,
    kPoolVisSecond = 17,
    kPoolVisDetector = 18,  // scaler 0's FPC output when the block asks for it
    kPoolRsm = 21,
    kPoolClrBe = 27,
    kPoolPyrLuma = 23,
    kPoolPyrChroma = 24,  // the colour block's stream under tile distortion correction
    kPoolMbnr = 22,
  };
  // The flow's own output pins: the pyramid (the detector's), the image
  // for visual odometry, the pyramid for the blur measure.
  enum : unsigned { kOutPyr = 4, kOutVio = 5, kOutBlurm = 6 };
  static constexpr unsigned kDmaManagers = 6;
  static constexpr unsigned kStrmConfigs = 10;
  static constexpr uint32_t kDstRscl0 = 576, kDstBayer = 578, kDstClr = 583, kDstBes = 584;
  // The Bayer block's stream (and side) output and its reads of the
  // algorithm data's buffers 1 and 3.
  static constexpr uint32_t kDmaBayerOut = 77, kDmaBayerData1 = 74, kDmaBayerData3 = 75;
  // The colour block's two HITH outputs (at offsets A and B of the HITH
  // buffer).
  static constexpr uint32_t kDmaHithA = 139, kDmaHithB = 140;
  // The colour block's reads of the algorithm data's buffers 2 and 4.
  static constexpr uint32_t kDmaClrData2 = 133, kDmaClrData4 = 138;
  static constexpr uint32_t kDmaRawRead = 20, kDmaBesLuma = 158, kDmaBesChroma = 159;
  // The algorithm-data record: 15 buffer pointers in the first 120 bytes.
  static constexpr unsigned long kAlgDataBytes = 120;
  // Each of the stop's 150 rounds waits 20 ms for the engine.
  static constexpr unsigned kStopRounds = 150, kStopRoundMs = 20;
  // The last register a dump reaches.
  static constexpr uint32_t kLastRegister = 127779;

  struct sAlgDataExtra {
    uint32_t ch, frame, requestId, dropped, mpMode, msMode;
    uint8_t pass, step;
    uint16_t reserved;
    uint32_t hithA, hithB;
  };
  static_assert(sizeof(sAlgDataExtra) == 36);
  struct sFrameOutExtra {
    uint32_t frame;
    uint16_t width, height;
    uint8_t unfilled[32];
  };
  static_assert(sizeof(sFrameOutExtra) == 40);

  struct sIspPipelineInfoWendo;
  struct sChannelInfoWendo : sChannelInfoBase {
    sFlowBaseOutStrmConfig outStrm[kStrmConfigs] = {};
    uint32_t dmaEnInfo[13] = {};
    struct {
      uint32_t slot;
      bool taken;
      uint32_t cached[13];  // the block words last programmed through it
      uint32_t cachedFd;    // the face-detector word likewise
    } dmaMgr[kDmaManagers] = {};
    bool completedAny = false;
    sFlowBaseStatsBufferInfo stats[2] = {};
    uint8_t fdConfig[72] = {};
    uint8_t visConfig[40] = {};
    uint32_t hueConfig[3] = {};
    // The algorithm-data block of the last start or update: its transfer
    // words and the producer's buffers (not taken: the producer keeps them
    // while the job runs).
    sFlowBaseAlgDataBlock algData = {};
    // The temporal filter: its command's record and the two reference
    // buffers (pool 12) it reads and writes in turn.
    sFlowCmdStartCTF ctf = {};
    CBuffer* ctfRef[2] = {};
    // Multi-step mode 3: the job of the last first step, whose second step
    // makes its pyramids (null once it is freed).
    sIspPipelineInfoWendo* firstStep = nullptr;
    // The Bayer stream buffer a first pass kept for its frame's last pass
    // (the frame output's slot 7 when the frame asks for it).
    CBuffer* heldBuffer = nullptr;
    // The input window whose raw read was last found not to fit its image
    // buffer: reported once for each window, until the next set-up.
    struct {
      bool reported;
      uint16_t width, height;
    } rawReadRefused = {};
  };

  struct sIspPipelineInfoWendo : sFlowBasePplInfo {
    bool used;
    uint32_t channel, pplMode, source;
    sFlowBaseEntry input;
    bool hasInput;
    sFlowBaseInputConfig inStrm;
    sFlowBaseOutStrmConfig strm[kStrmConfigs];
    uint32_t sequence;
    uint16_t requestId;
    uint8_t pass, step, selection, allDone;
    uint32_t mpMode, msMode;
    uint32_t dstEn;
    uint32_t dmaEnInfo[13];
    uint32_t dmaMgr[3];  // slots of the client's DMA-manager pool
    uint32_t sources[3];
    uint32_t jobIds[3];
    uint8_t acks, opCount;
    // Operations that start only after the job's others.
    uint8_t defer[3];
    // Multi-step mode 3: the third step of this (second-step) job's frame
    // was dropped, so the job is not held for it.
    // Multi-pass mode 3: the frame's last pass was dropped, so this
    // earlier pass's job is not held for it either.
    bool partnerDropped;
    // The channel's held buffer, moved into the job by its frame output.
    CBuffer* held;
    // The luma and chroma pyramids (pools 23 and 24) and the pyramid
    // configuration they were made with.
    CBuffer* pyramid[2];
    sFlowBasePyramidConfig pyrConfig;
    bool still;
    // Stream buffers: scaler first, scaler further, ClrProc, Bayer,
    // raw-scaler 0, raw-scaler 1.
    CBuffer* strmBuf[6];
    // The statistics-set buffers of sets 0 and 1 (pool 13) the statistics
    // DMAs write; the algorithm data carries them.
    CBuffer* statBuf[2];
    // The job's copies of the channel's two statistics records, each
    // holding a reference to the buffer it names.
    sFlowBaseStatsBufferInfo statRec[2];
    sFlowBaseSyncBuffer* sync;
    sFlowBaseAlgDataBlock algData;
    // The colour block's HITH statistics buffer (pool 8), the first of the
    // algorithm data's buffers.
    CBuffer* hith;
    // The raw scalers' side outputs, per scaler: FPC, AFE and statistics
    // (pools 9 or 26, 10 and 11), the algorithm data's slots 1 to 6.
    CBuffer* rsclSide[2][3];
    // The Bayer block's side output (pool 19), slot 5 of the frame output.
    CBuffer* bayerSide;
    // The hue map: the input's buffer 5 (the input holds it), the last
    // slot of the algorithm data.
    CBuffer* hueMap;
    // The vision block's buffers: the vision buffer (pool 16), its second
    // buffer (17), the detector output (18) and the side output (15).
    CBuffer* vision[4];
    // The face-detector map (pool 14), the algorithm data's slot 9.
    CBuffer* fdMap;
    // The RSM block's output (pool 21) and the multi-scale output (22).
    CBuffer* rsmOut;
    CBuffer* mbnrOut;
    // The temporal filter as it was when the job was made: its record, the
    // reference it reads (0) and the one it writes (1), each retained, and
    // whether the history was broken.
    sFlowCmdStartCTF ctf;
    CBuffer* ctfRef[2];
    uint8_t historyBroken;
    // The tile distortion correction word and the multi-scale
    // configuration.
    uint8_t tdc[2];
    sFlowBaseMsMbnrConfig mbnr;
    // The face-detector, vision and hue-map destination configurations and
    // the odometry output's shift and size as they were when the frame
    // came: a command between the frame's arrival and its preparation
    // changes the next frames only.
    uint8_t fdConfig[72];
    uint8_t visConfig[40];
    uint32_t hueConfig[3];
    uint8_t vioShift;
    uint16_t vioWidth, vioHeight;
  };

  CVideoFlowWendo(char const* name, unsigned long channels, IFlowFramework* framework);
  ~CVideoFlowWendo() override;

  sChannelInfoWendo* ChannelWendo(unsigned long ch) const { return static_cast<sChannelInfoWendo*>(Channel(ch)); }
  // The flow task's own start and stop (every channel's machine).
  void Started();
  void Stopped();
  unsigned FreePplRecords() const;
  // The flow's state lines: sync output, then per channel its queues,
  // counters, configuration and DMA-enable words.
  int Info() const;

 protected:
  sFlowBasePplInfo* GetPplInfo(sFrameExtraInfo const* extra, unsigned long ch) override;
  unsigned PrepareIspEngJob(unsigned long ch) override;
  void ProcessIspEngJobDone(uint32_t jobId) override;
  void DropFrame(sFlowBaseEntry* entry) override;
  unsigned long CmdSetupFlow(unsigned long ch, void* args, unsigned long length) override;
  unsigned long CmdStartFlow(unsigned long ch, sFlowCmdStart const* a, sFlowBaseAlgDataBlock const* block) override;
  unsigned long CmdUpdateAlgData(unsigned long ch, sFlowCmdUpdateAlgData* a) override;
  // The seven buffers an algorithm-data block names (buffers 1 to 7).
  static uint64_t* AlgDataBuffer(sFlowBaseAlgDataBlock& block, unsigned i);
  // A reference taken (retain) or given back (release) for each buffer the
  // block names.
  void AlgDataRefs(sFlowBaseAlgDataBlock const& block, bool retain);
  unsigned long CmdStopFlow(unsigned long ch) override;
  unsigned long CmdExitFlow(unsigned long ch) override;
  unsigned long CmdEnableDma(unsigned long ch, sFlowCmdEnableDma const* a) override;
  unsigned long CmdConfigOutStreamSelect(unsigned long ch, sFlowCmdStreamSelect const* a) override;
  unsigned long CmdConfigOutStrm(unsigned long ch, sFlowCmdStreamConfig const* a) override;
  unsigned long CmdEnableOptionalPipeDst(unsigned long ch, uint32_t word) override;
  unsigned long CmdStatsBufferConfig(unsigned long ch, sFlowCmdStatsBuffer const* a) override;
  // The register dump: from byte offset `start`, `count` registers (0: to
  // the last register), of the request's shadow or the ISP itself.
  void DumpHWRegisters(unsigned long ch, uint32_t start, uint32_t count, uint32_t requestId, bool direct) override;
  // This generation keeps no dump of its look-up tables: refused.
  unsigned long DumpHWLutTables(unsigned long ch, uint32_t set, uint32_t start, uint32_t count) override;
  unsigned long ExtraCmdProcessor(uint32_t code, void* args, unsigned long length) override;
  unsigned long CmdStartCTF(unsigned long ch, sFlowCmdStartCTF const* a) override;
  unsigned long CmdStopCTF(unsigned long ch) override;
  void CtfRelease(sChannelInfoWendo* c);

  // The blocks' logical DMA of a job by pipeline mode (video_flow_dma.cc).
  void PrepareDma(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  void PrepareDmaRaw2Yuv(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  void PrepareDmaYuv2Yuv(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  void PrepareDmaYuvReplay(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  void PrepareDmaSif2BesBitPerfect(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  void PrepareDmaCopy(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  void PrepareDmaStats(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  void PrepareDmaRsclProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  void PrepareDmaBesProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  void PrepareDmaClrProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  void PrepareDmaBayerProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  void PrepareDmaHueMap(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  void PrepareDmaVisProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  void PrepareDmaFDProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  void PrepareDmaRsmProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  // The job's vision destination record's word at byte `at`.
  static uint32_t VisWord(sIspPipelineInfoWendo const* j, unsigned at);
  // Vision buffer k of the job, taken from `pool` when it has none yet.
  CBuffer* VisionBuffer(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, unsigned k, unsigned pool);
  // DMA `dma` over plane 0 of `b` at a size word (width low, height high);
  // off without a buffer.
  void VisionOver(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma, CBuffer* b, uint32_t format,
                  uint32_t sizeWord, uint32_t pack);
  // The vision detector's output (DMA 183, VIS bit 7) and side output (DMA
  // 184, bit 8).
  void VisionDetectorAndSide(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  // The back-end scaler's one-dimensional transfer of the algorithm data's
  // buffer 7 (DMA 153), when it is supplied and fits.
  void BesBuffer7(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  // Compression from plane `plane` of `b` into `d`: the descriptor's
  // header offset, tile mode, HDR bytes and buffer parameters. False, with
  // "Wrong BufferPool compress type" logged and `d` uncompressed, when the
  // pool describes no compression; false with a FLOW ERR line when the
  // descriptor's offsets do not lie in the plane.
  bool Compression(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma, CBuffer* b, unsigned plane,
                   IFlowEngine::sDma* d);
  // A DMA over plane `plane` of `b` as DmaOverPlane sets it, compressed
  // from that plane when `cmp`; with `crop` the crop window.
  bool StreamDma(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma, CBuffer* b, unsigned plane,
                 uint16_t width, uint16_t rows, uint16_t y, uint32_t format, uint32_t pack, bool cmp,
                 uint16_t const* crop);
  void PrepareDmaNoiProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  void PrepareDmaMsProc(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  void PrepareDmaAuxSclPyramid(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  // Adds an operation on `source` to the job with the manager entry
  // `manager` (taken from the channel's queue when none is given): its
  // identifier the previous one's + 1; the job's source becomes `source`.
  // False, with a FLOW ERR line, when the job has three operations or no
  // manager is left.
  bool AddOperation(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t source, int manager = -1);
  // Starts the job's operations: the undeferred ones at once with
  // companion 1, the deferred ones queued.
  void SubmitOperations(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  // The queued requests of the channel started from the head, companion
  // 1, up to and including one marked last, while the head is not a
  // deferred request of a job other than `owner`'s first identifier.
  void StartQueuedGroup(sChannelInfoWendo* c, uint32_t owner);
  // The RSM output's plane 1 read or written by DMA `dma`: x and y 0, with
  // the multi-scale flag the size of its first line size and row count and
  // companding of its first line count; off when it does not fit.
  void RsmPlaneDma(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma);
  // A DMA over `size` bytes from the start of plane `plane` of `b` with
  // rows of `stride` (0: the plane's); with `lines`, companding of
  // ceil(lineSize x lines / 64) units. Off with a FLOW ERR line when the
  // bytes do not lie in the plane.
  bool DmaBytes(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma, CBuffer* b, unsigned plane,
                uint64_t size, uint32_t stride, uint32_t lineSize, uint32_t lines, int slot = -1);
  // One HITH output: `size` bytes at `offset` of the HITH buffer's plane 0,
  // off with a FLOW ERR line when they do not lie in the plane.
  void HithDma(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma, uint32_t offset, uint32_t size);
  // The cache rule: a block word that differs from the one the manager
  // last programmed disables the block's destinations there.
  void DmaCache(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, unsigned word, uint32_t const* destinations,
                unsigned count);
  // Sets DMA `dma` of the job's current manager over plane `plane` of a
  // buffer with `rows` rows from row `y` (its address, stride and size);
  // off with a FLOW ERR line when the transfer does not fit the plane.
  // With `crop`, the DMA's crop window becomes those four values (start x,
  // start y, end x, end y); without, it keeps the window it had.
  bool DmaOverPlane(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma, CBuffer* b, unsigned plane,
                    uint16_t width, uint16_t rows, uint16_t x, uint16_t y, uint32_t format, uint32_t pack,
                    uint8_t flagA = 0, uint16_t const* crop = nullptr);
  void DmaOff(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma);
  // A two-dimensional window a producer describes inside a buffer it names:
  // its address and size, rows of `stride` bytes from row `y`.
  struct sDmaWindow {
    uint64_t address;
    uint32_t size, stride;
    uint16_t width, height, y;
    uint32_t pack = 1;
    uint8_t flagA = 1;
  };
  // Sets DMA `dma` (format 4, the window's pack type and flag A) over the window when it lies in
  // plane 0 of `b` (its address and size inside the plane, its rows inside
  // its size); false, and nothing set, when it does not.
  bool DmaWindow(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma, CBuffer* b, sDmaWindow const& w);
  // Sets a one-dimensional DMA over `size` bytes at byte `offset` of plane
  // 0 of a buffer (with the plane's stride when `planeStride`, else 0); off
  // with a FLOW ERR line when they do not lie in it.
  bool DmaSpan(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, uint32_t dma, CBuffer* b, uint64_t offset,
               uint64_t size, bool planeStride = false);
  uint32_t CurrentSlot(sChannelInfoWendo* c, sIspPipelineInfoWendo* j) const {
    return c->dmaMgr[j->dmaMgr[j->opCount < 3 ? j->opCount : 2]].slot;
  }

  // The destination-enable word as set-up and command 16 keep it: the
  // auxiliary scaler with the back-end scaler's two streams, or in place of
  // it for a single stream of scaler 1 (`scl` that first stream's).
  uint32_t AdjustDstEn(uint8_t streamCount, unsigned scl, uint32_t word) const;
  void OutputFrame(sChannelInfoWendo* c, sIspPipelineInfoWendo* j);
  // The frame's metadata as read for job J (all neutral when unreadable).
  sFlowFrameMeta FrameMeta(sIspPipelineInfoWendo const* j);
  // Multi-pass mode 3: the held job of J's frame (the head of the held
  // queue when it is an earlier pass of the same sequence), else null.
  sIspPipelineInfoWendo* HeldPass(sChannelInfoWendo* c, sIspPipelineInfoWendo const* j);
  // Multi-pass mode 3: frees the held jobs of the frame of `sequence` and
  // of frames before it (whose last pass never completed).
  void FreeHeldPasses(sChannelInfoWendo* c, uint32_t sequence);
  // Multi-pass mode 3: a pass held again for the same frame (its last pass
  // never came) replaces the held jobs of that pass and later ones.
  void GiveUpRepeatedPass(sChannelInfoWendo* c, sIspPipelineInfoWendo const* j);
  void OutputAlgData(sChannelInfoWendo* c, sIspPipelineInfoWendo* j, bool dropped);
  void FreePplResource(sIspPipelineInfoWendo* j, sChannelInfoWendo* c);
  // Gives back a job's statistics-set buffers, its records' references and
  // its algorithm-data block's.
  void ReleaseStats(sIspPipelineInfoWendo* j);
  void ReleaseSide(sIspPipelineInfoWendo* j);
  void StartQueued(sChannelInfoWendo* c);
  // Takes the stream buffers of a job's selection: 0 taken, 2 drop the
  // frame, 3 the frame waits.
  unsigned TakeStreamBuffers(sChannelInfoWendo* c, sFlowBaseEntry const& f, sIspPipelineInfoWendo* j);

  static constexpr unsigned kPplPerChannel = 8;
  sIspPipelineInfoWendo* pplPool = nullptr;
  unsigned pplCount = 0;
  sChannelInfoWendo* records[kMaxChannels] = {};
};
