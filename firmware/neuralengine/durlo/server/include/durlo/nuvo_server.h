// The built-in program server: the image's own network programs, installed
// once through the program manager and served to the camera firmware over
// the media bus (endpoint 0, SAP 0). The peer asks for a slot's
// description, loads it (gets the ids the server installed it under),
// calls its procedures with its own buffers and unloads it. Requests come
// from the peer: every field is checked, a malformed request is logged and
// dropped, and a call is rebuilt from the server's own tables.
#pragma once

#include <cstdint>

#include "durlo/cmd.h"
#include "durlo/nuvo_services.h"
#include "durlo/program_manager.h"
#include "durlo/shared_window.h"

constexpr uint32_t maxProgramServerSupported = 16;
constexpr uint32_t maxNuvoIpcProgCallBufNbr = 64;
constexpr uint32_t maxCmdBufSize = 256;
constexpr uint32_t kNuvoServerBuffersPerMessage = 8;
constexpr uint32_t kNuvoServerCallsInFlight = 4;
constexpr uint32_t kNuvoServerRecvRecord = 188;

enum eNeuralIpcCmd : uint16_t {
  ENeuralIpcCmd_GetDescription = 0,
  ENeuralIpcCmd_Load = 1,
  ENeuralIpcCmd_Unload = 2,
  ENeuralIpcCmd_CallProcedure = 3,
  ENeuralIpcCmd_DescriptionDone = 4,
  ENeuralIpcCmd_Loaded = 5,
  ENeuralIpcCmd_Unloaded = 6,
  ENeuralIpcCmd_CallDone = 7,
};

struct sNeuralIpcCmdHeader {
  uint16_t word0;
  uint16_t cmd;
  uint32_t tag;
  uint32_t size;
  uint8_t reserved0[28];
  uint32_t builtinProgramId;
  uint8_t reserved1[12];
  uint32_t procedureId;  // call header only: the low 8 bits
  uint32_t reserved2;
};
static_assert(sizeof(sNeuralIpcCmdHeader) == 64);
constexpr uint32_t kNeuralIpcHeader = 48, kNeuralIpcCallHeader = 64, kNeuralIpcMaxSubPacket = 68;

struct sNuvoProgramDescription {
  uint32_t numIoBuffers;
  uint32_t zero;
  sCDurloBufferDescriptor ioBuffers[maxNuvoIpcProgCallBufNbr];
  uint32_t netVersion;
  uint8_t reserved[132];
};
static_assert(sizeof(sNuvoProgramDescription) == 2704);

struct sNuvoProgramContext {
  int32_t programId;
  int32_t processId;
  uint8_t reserved[128];
};
static_assert(sizeof(sNuvoProgramContext) == 136);

struct sNeuralIpcProgramSlot {
  sNuvoProgramDescription desc;
  sNuvoProgramContext ctx;
};
static_assert(sizeof(sNeuralIpcProgramSlot) == 2840);

// What the media bus handed over with a message (its 188-byte record).
struct NuvoServerMessage {
  uint32_t endpoint, sapId, bufNbr;
  uint64_t address[kNuvoServerBuffersPerMessage];
  uint64_t size[kNuvoServerBuffersPerMessage];
  uint32_t handle[kNuvoServerBuffersPerMessage];
};

// How the server reaches the media bus.
class INuvoServerBus {
 public:
  virtual ~INuvoServerBus() = default;
  // Registers SAP 0 of endpoint 0 for the server; 0 when done.
  virtual int Register() = 0;
  virtual int Unregister() = 0;
  // 0 when the message was sent.
  virtual int Send(uint32_t endpoint, uint32_t sapId, void const* payload, uint32_t length, uint32_t count,
                   uint64_t const* addresses, uint64_t const* sizes, uint32_t const* handles) = 0;
};

// The face network's answer for the scene in its input, as the accelerator
// model gives it: the input is 256 rows of 256 bytes (216 used), seen as a
// grid of 8 rows by 7 columns of cells of 32 rows by 30 columns; a cell
// whose samples average 192 or more holds a face. The output is 1,024
// rows of 64 bytes, all zero except feature 0 of each face's cell (row r,
// byte c of the output for cell (r, c)), which is 255.
constexpr uint32_t kFaceNetBytes = 65536, kFaceNetStride = 256, kFaceCellRows = 32, kFaceCellColumns = 30;
constexpr uint32_t kFaceGridRows = 8, kFaceGridColumns = 7, kFaceOutputStride = 64, kFaceCellMean = 192;
void FaceAnswer(uint8_t const* input, uint8_t* output);

// The AI camera's detector (slot 4) as the accelerator model answers it.
// Its input is the camera's 597 x 448 picture, 2,432 bytes a row, four
// bytes a pixel (red, green, blue, 0). Its output is the detector's 26
// signed 8-bit feature maps at their places in an area of 807,296 bytes,
// each map a stack of planes of its rows, every row 64-byte aligned. The
// answer is every anchor background, except on the grid of 18 x 13 cells
// of the third scale (cells 32 pixels apart, the first centred at 27.5,
// 43.5): a cell is bright when its 32 x 32 pixels around its centre
// average 192 or more over their three colours, and each region of bright
// cells (neighbours side by side) holds one object at the first anchor
// (89.6 pixels square) of its middle cell (the lower of two), its box
// centred on the region and as wide and tall as the region's cells (box
// values in steps of 0.003645, held to -128..127: a box 56 to 142 pixels a
// side), roll and yaw 0.
constexpr uint32_t kDetNetInBytes = 2432 * 448, kDetNetOutBytes = 0xC5180, kDetNetStride = 2432;
constexpr uint32_t kDetNetWidth = 597, kDetNetHeight = 448, kDetCellMean = 192;
void DetectorAnswer(uint8_t const* input, uint8_t* output);

class CNuvoServer : public INuvoProgramServer, public DurloHeapObject {
 public:
  // The slot table of the built-in networks.
  struct SlotInfo {
    char const* enumerator;
    char const* name;
    uint32_t version;       // netVersion
    uint32_t buffers;       // generic buffers of the built-in program
    uint32_t procedures;
    uint32_t group;         // 0 ordinary, 2 pairs, 3 triples
    uint32_t maxProcedure;  // pairs and triples
    // The generic buffers' sizes. An ordinary slot: the first (the input),
    // each one after it (an output), and a scratch buffer as the last one
    // when not 0; 0 for the input or output size is 256 bytes. A slot of
    // pairs or triples: the first is the scratch buffer, then each
    // procedure's pair (an input, an output) or triple (two inputs, the
    // second of `secondInputBytes`, then an output).
    uint32_t inputBytes, outputBytes, scratchBytes;
    uint32_t secondInputBytes;
  };
  static SlotInfo const kSlots[maxProgramServerSupported];

  CNuvoServer(CNuvoProgramManagerWendo& manager, IDurloSharedWindow& window, INuvoServerBus* bus,
              INuvoBackChannel* rpc);
  ~CNuvoServer() override;
  static CNuvoServer* instance;

  // INuvoProgramServer
  bool sapRegistered() const override { return sapRegistered_; }
  int RegSapService() override;
  int Start() override { return 0; }
  int ProgramSetup() override;  // installs the built-in programs, once (command 2)
  // The server's own commands: 0 property write and 1 property read (both
  // only print the property id, the u32 at byte 16 of `args`), 2 the
  // set-up; -1 for any other code.
  int CmdProcessor(uint32_t code, void const* args, uint32_t argLen);
  // The request counters, through `out`.
  int Info(int (*out)(char const*, ...)) const;
  void ProgramInfo() override;
  void Counts(uint32_t* programs, uint32_t* processes) const override {
    *programs = programsAdded_;
    *processes = processesCreated_;
  }

  // One message of SAP 0 as the bus handed it: 0 when it was served (or
  // its call passed on), non-zero when it was dropped (logged).
  int HandleRequest(NuvoServerMessage const& msg, void const* subPacket, uint32_t subPacketSize);

  struct Installed {
    bool valid;
    int32_t progId, procId;
    void* block;  // the program's sections in shared memory
    sCDurloCmdProgramLoad load;
  };
  Installed const& slot(uint32_t s) const { return slots_[s]; }
  uint64_t descriptions = 0, loads = 0, unloads = 0, callsPassed = 0, callsDone = 0;
  uint32_t callsInFlight() const;
  int dbgLevel = 20;

 private:
  struct CallPara {
    bool used;
    NuvoServerMessage msg;
    sNeuralIpcCmdHeader header;
  };
  int InitProgrm(uint32_t slot);
  // The description of `slot` for `procedure` (-1: the slot's own), from
  // the server's tables; false for a procedure past the slot's limit.
  bool Describe(uint32_t slot, int procedure, sNuvoProgramDescription* desc) const;
  int Reply(NuvoServerMessage const& msg, sNeuralIpcCmdHeader header, uint16_t cmd, uint32_t length);
  int Call(NuvoServerMessage const& msg, sNeuralIpcCmdHeader const& header, sNeuralIpcProgramSlot const* s);
  int RunCall(uint32_t para);
  // The accelerator model runs a program's task descriptors, not its
  // network: for the face network (slot 0) the server writes the answer
  // the network gives for the scene in the call's input (FaceAnswer).
  void NetworkAnswer(CallPara const& call);
  static void myProcCb(uint32_t programId, uint32_t processId, uint32_t procedureId, uint64_t uuid, uint32_t event,
                       void* context, unsigned long userData);
  void Trace(int code, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0);
  int CmdProgramSetup();

  CNuvoProgramManagerWendo& manager_;
  IDurloSharedWindow& window_;
  INuvoServerBus* bus_;
  INuvoBackChannel* rpc_;
  void* mutex_ = nullptr;
  bool sapRegistered_ = false;
  bool programSetupDone_ = false;
  Installed slots_[maxProgramServerSupported] = {};
  uint32_t programsAdded_ = 0, processesCreated_ = 0;
  CallPara calls_[kNuvoServerCallsInFlight] = {};
  // Calls that wait for a call record, in order (as many again).
  CallPara waiting_[kNuvoServerCallsInFlight] = {};
  uint32_t waitHead_ = 0, waitCount_ = 0;
};
