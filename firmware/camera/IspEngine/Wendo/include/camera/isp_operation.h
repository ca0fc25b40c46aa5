// ISP operations: self-contained jobs for the engine's memory-to-memory
// pipes, built over a block of PIO memory the user owns (the register
// image as generic packets and their words) and run any number of times
// through an engine client, interleaved with camera jobs on the banks.
// Built here: the CV pipe (colour conversion and statistics, pipes 0/1 on
// sources 26/27, sections 34/35), with its run-time resource.
#pragma once

#include <cstdint>

#include "camera/isp_engine.h"
#include "camera/isp_hw_reg_config.h"

struct sCIspBufferPlane {
  uint64_t address;
  uint32_t reserved, width, height, stride;
  uint16_t format, slot;
};
struct sCIspBuffer {
  sCIspBufferPlane planes[4];
};

struct _sBufferInfo {
  uint64_t stride, address;
  int32_t format;
  uint32_t width, height, reserved[3];
  uint8_t valid;
};

class CIspOperationWendo;

// What a user holds to run operations: an engine client "OpWendo", its
// user's logical DMA manager, a request slot, the callback on source 57
// and a semaphore.
class CIspOperationRuntimeResourceWendo {
 public:
  using Isr = int (*)(void* ctx, uint32_t status, uint32_t source, uint32_t slot, uint32_t sema);
  bool Acquire(Isr isr);
  void Release();

  CIspEngineClientWendo* client = nullptr;
  CISPLogicalDMAManagerWendo* manager = nullptr;
  CIspHWRegConfigWendo* shadow = nullptr;
  uint32_t handle = 0;
  SEMA sema = 0;
  uint32_t user = 0xFFFFFFFF, request = 0xFFFFFFFF;
  _sBufferInfo slots[7] = {};
  uint64_t doneTime = 0;
  uint32_t late = 0;  // runs that timed out and have not signalled yet
  bool notRun = false;  // the engine did not run the last job (value 0)
};

class CIspOperationWendo : public CIspHWRegConfigWendo {
 public:
  static constexpr uint32_t kTimeoutTicks = 100;
  // The resize and key-point pass's bound (1 s): ten times the pipes'.
  static constexpr uint32_t kKeyPointTimeoutTicks = 1000;
  static constexpr uint32_t kTimedOut = 0xFFFFFFFE;

  CIspOperationWendo(char const* name, CObject* parent, void* pio, uint32_t pioBytes, uint32_t registerBytes);
  // The operation's registers live in its PIO memory: the shadow's editing
  // interface does nothing.
  void WriteRegValue(uint32_t, uint32_t) override {}
  void ReadRegValue(uint32_t, uint32_t& value) override { value = 0; }
  uint32_t CopySectionFrom(CIspHWRegConfig*, uint32_t, bool, bool, bool) override { return 0; }
  uint32_t CopyTableFrom(CIspHWRegConfig*, uint32_t, bool, bool) override { return 0; }
  void UpdatePartVer(uint32_t) override {}
  void ResetSection(uint32_t) override {}
  void DumpSectionRegister(uint32_t) override {}
  void DumpTableRegister(uint32_t) override {}
  void DumpConfig(CBundle*) override {}
  // Generic packets with the bank in bits 21-23 of each header's first
  // word, run on the first engine; the headers get bank 0 back after.
  uint32_t WriteRegisterFromPIO(uint32_t bank) override;

  uint32_t source = 255;
  uint32_t sectionCount = 0;
  uint32_t sections[42] = {};
  uint32_t* pio;
  uint32_t pioBytes;
  uint32_t packets = 0;  // generic packets at the start of the PIO memory
  uint32_t lastBank = 0, bankCount[2] = {};

 protected:
  static uint32_t PioSize(uint32_t reg, uint32_t table, uint32_t* regBytes, uint32_t* tableBytes);
  // False (with a line) when the resource holds no user, manager or
  // semaphore, or the operation has no packets.
  bool Runnable(CIspOperationRuntimeResourceWendo const& resource) const;
  // The late completions of runs that timed out, taken first (false when
  // one has still not come in `ticks`); then the semaphore is cleared.
  bool TakeLate(CIspOperationRuntimeResourceWendo& resource, char const* pipe, uint32_t ticks = kTimeoutTicks);
  // The engine's state after a time-out.
  void LogEngineState(char const* pipe) const;
  // False for a null context, and (with a line) for a bank without its
  // object.
  bool ResultsReadable(uint32_t bank, void const* context) const;
  // A generic packet at packet slot `k`: `words` register words from word
  // index `first` of the register image to register `offset`.
  void Packet(uint32_t k, uint32_t first, uint32_t words, uint32_t offset, bool advance);
  uint32_t registerBytes;
};

class CIspOperationCvPipeWendo : public CIspOperationWendo {
 public:
  static constexpr uint32_t kRegisterBytes = 384, kTableBytes = 256;
  struct Config {
    uint8_t pipeId;
    uint8_t pad0[3];
    uint16_t inputWidth, inputHeight, inputFormat;
    uint8_t pad1[6];
    uint16_t outWidth, outHeight;
    uint16_t xInitY, xInitC, yInitY, yInitC, xStepY, xStepC, yStepY, yStepC;
    uint8_t pad2[12];
    uint32_t cscEnable;
    uint8_t pad3[4];
    uint32_t csc[12];
    uint16_t csc2[9];
    uint8_t pad4[6];
    uint8_t enable;
    uint8_t pad5[7];
    uint16_t xStart, yStart, xSize, ySize;
    uint16_t validValMin[3], validValMax[3];
    uint8_t pad6[4];
    // Every named field as "%s = %d", at error level (after a time-out).
    void Info() const;
  };
  static_assert(sizeof(Config) == 160, "the CV pipe's configuration record is 160 bytes");

  static uint32_t GetPIOMemroySize(uint32_t* regBytes, uint32_t* tableBytes);
  CIspOperationCvPipeWendo(char const* name, CObject* parent, Config const* config, void* pio, uint32_t pioBytes);
  void setConfig(Config const& config);
  void CommonInit(Config const& c) { setConfig(c); }
  // All 160 bytes clear.
  static void resetConfig(Config& c) { c = {}; }
  // One run: the four planes, the job posted, its completion awaited at
  // most 100 ms. 0 when done; kTimedOut (with the engine's state logged)
  // when it did not finish; 0xFFFFFFFF when the resource cannot run it.
  uint32_t Operate(CIspOperationRuntimeResourceWendo& resource, sCIspBuffer const& buffer);
  void ReadAllResultFromHW(uint32_t bank, void* context) override;
  static int ISRCvPipeDone(void* ctx, uint32_t status, uint32_t source, uint32_t slot, uint32_t sema);

  Config config = {};
  uint8_t flags = 0;  // bit 0 pipe, bit 1 statistics window, bit 2 CSC

 private:
  void configDMA(CISPLogicalDMAManagerWendo* manager, _sBufferInfo const* slots);
};

// The resize-and-key-point pass (source 30, section 31): one packet of its
// 83 registers at 0x64000, two more (word 95 to 0x64024, the 65 key-point
// table words from 0x64028) unless bit 9 of control word A asks for the
// resize only; six buffer slots on DMAs 182, 184, 183, 185, 186, 187.
struct sCIspGeneralProcessGCPrimConf_TresloResKey {
  uint32_t reserved0;
  uint32_t inputWidth, inputHeight;
  uint8_t reserved1[48];
  uint32_t controlA, controlB;
  uint16_t w23[2], w24[2];
  uint16_t w25[25];
  uint16_t w76;
  uint32_t w76b, w78, w79;
  uint16_t w81[2], w82[2], w83[2];
  uint8_t keyPoints[65];
  uint8_t reserved2[3];
};
static_assert(sizeof(sCIspGeneralProcessGCPrimConf_TresloResKey) == 220, "the key-point record's layout");

class CIspOperationResKeyWendo : public CIspOperationWendo {
 public:
  static constexpr uint32_t kRegisterBytes = 704, kTableBytes = 256;
  using Config = sCIspGeneralProcessGCPrimConf_TresloResKey;

  static uint32_t GetPIOMemroySize(uint32_t* regBytes, uint32_t* tableBytes);
  static uint32_t sharedMemorySize() { return GetPIOMemroySize(nullptr, nullptr); }
  CIspOperationResKeyWendo(char const* name, CObject* parent, Config const* config, void* pio, uint32_t pioBytes);
  void setConfig(Config const& config);
  void CommonInit(Config const& c) { setConfig(c); }
  // Buffers by slot (plane records with their slot index below 7); waits
  // for the job at most kKeyPointTimeoutTicks. 0; kTimedOut (with the
  // engine's state logged) when the job did not finish, its late
  // completion taken before the next run; or 0xFFFFFFFF when a buffer's
  // format is not supported or its address does not split into whole
  // pixels.
  uint32_t Operate(CIspOperationRuntimeResourceWendo& resource, sCIspBufferPlane const* const* buffers,
                   uint32_t count);
  uint32_t PrepareDMANew(CISPLogicalDMAManagerWendo* manager, _sBufferInfo const* const* slots, uint32_t count);
  void ReadAllResultFromHW(uint32_t bank, void* context) override;
  static int ISRKeyProcDone(void* ctx, uint32_t status, uint32_t source, uint32_t slot, uint32_t sema);
  // The DMA code of a format index (0 when not one of them), and whether
  // the engine takes it.
  static uint32_t FormatCode(int32_t index);
};

// The vision-pipes configuration as the host gives it (11648 bytes): a
// 12-byte header {pipe flags, input width, input height}, the pipe-0 record
// at 12 and the pipe-1 record at 5720 (5708 bytes each).
struct sCIspGeneralProcessGCPrimConf_VisPipesKey {
  uint8_t bytes[11648];
};

// A vision pipe's resize as its record takes it: the sizes, the start in
// 1/8 pixel, the steps and inverse steps in 16.16, and the ratio flags (1
// when either axis enlarges).
struct sCIspGeneralProcessParamVisPipeResize {
  uint16_t inputWidth, inputHeight, outputWidth, outputHeight;
  uint32_t xStart, yStart, xStep, yStep, xInverseStep, yInverseStep;
  uint8_t ratioX, ratioY;
};
// What a user asks for: a crop of the input (pixels) scaled to the output.
struct sCIspGeneralProcessParamVisPipeResizeUser {
  uint16_t inputWidth, inputHeight, outputWidth, outputHeight;
  float xOffset, yOffset, cropWidth, cropHeight;
};
// The statistics window's three words (record offsets 52, 56, 60): bit 0
// the statistics output, x (bits 1-12) and y (bits 13-25); width (bits
// 0-11) and height (bits 12-24); the valid range (min bits 0-15, max
// 16-31).
struct sCIspGeneralProcessParamVisPipeMMS {
  uint32_t window0, window1, range;
};

// A pass of vision pipe 1 (source 29, section 30, pipe select 19 = 30):
// its record into the register image, two packets (four with the
// phase-detection block), input on DMA 179, output on DMA 181.
class CIspOperationVisPipeWendo : public CIspOperationWendo {
 public:
  static constexpr uint32_t kRegisterBytes = 5696, kTableBytes = 256;
  static constexpr uint32_t kRecord = 5720, kMaxTableWords = 1156;
  static constexpr uint32_t kPdpWords = 69;  // the defect-correction block's registers from 0x6002C
  using Config = sCIspGeneralProcessGCPrimConf_VisPipesKey;
  using Resize = sCIspGeneralProcessParamVisPipeResize;
  using ResizeUser = sCIspGeneralProcessParamVisPipeResizeUser;
  using Mms = sCIspGeneralProcessParamVisPipeMMS;

  // The record a user builds before setConfig. configReset: all clear,
  // each pipe in mode 8 with its first enable set, no statistics output,
  // no defect correction. configRes / configMms: the resize / statistics
  // window of pipe 1 (or pipe 0). configPdp: the defect-correction block
  // of pipe 1 on, its 69 control words and table (false, nothing written,
  // for a table longer than kMaxTableWords).
  static void configReset(Config& c);
  static void configRes(Config& c, Resize const& resize, bool pipe1);
  static void configMms(Config& c, Mms const& mms, bool pipe1);
  static bool configPdp(Config& c, uint32_t const* controls, uint32_t const* table, uint32_t tableWords);
  // False, with `out` all clear, for an output size of 0 or a crop that is
  // not above 0: no ratio (or no inverse) to step by.
  static bool getResizeConfig(Resize& out, ResizeUser const& in);
  // The defect-correction block's control words as the pipe's registers
  // hold them (bank 0, from 0x6002C).
  static void ReadPdpControls(uint32_t* controls);

  static uint32_t GetPIOMemroySize(uint32_t* regBytes, uint32_t* tableBytes);
  CIspOperationVisPipeWendo(char const* name, CObject* parent, Config const* config, void* pio, uint32_t pioBytes);
  // False (nothing written) when the record's table does not fit the block.
  bool setConfig(Config const& config);
  bool CommonInit(Config const& c) { return setConfig(c); }
  // Input, output and (with the second output) a result buffer; 100 ms.
  uint32_t Operate(CIspOperationRuntimeResourceWendo& resource, sCIspBufferPlane const& input,
                   sCIspBufferPlane const& output, sCIspBufferPlane const* second);
  void ReadAllResultFromHW(uint32_t bank, void* context) override;
  static int ISRVisPipeDone(void* ctx, uint32_t status, uint32_t source, uint32_t slot, uint32_t sema);
  uint8_t flags = 1;  // bit 0 pipe 1, bit 1 second output

 private:
  uint32_t ConfigDma(CISPLogicalDMAManagerWendo* manager, _sBufferInfo const& in, _sBufferInfo const& out);
};
