// The host command records of the accelerator image: the 8-byte header of
// every record on "IO", the parameter records of each command, the program
// load and procedure-call records, and the records of the back channel
// ("IO_T2H"). Every field is little-endian at the offset its static_assert
// names; the host driver builds and decodes the same structures.
#pragma once

#include <cstddef>
#include <cstdint>

enum eCDurloCmdID : uint16_t {
  CDURLO_CMD_START = 0x00,
  CDURLO_CMD_STOP = 0x01,
  CDURLO_CMD_RESET = 0x02,
  CDURLO_CMD_CONFIG_GET = 0x03,
  CDURLO_CMD_PRINT_ENABLE = 0x04,
  CDURLO_CMD_REG_FILE_LOAD = 0x05,
  CDURLO_CMD_BUILDINFO = 0x06,
  CDURLO_CMD_TIMEPROFILE_START = 0x07,
  CDURLO_CMD_TIMEPROFILE_STOP = 0x08,
  CDURLO_CMD_TIMEPROFILE_SHOW = 0x09,
  CDURLO_CMD_FW_RUN_MODE = 0x0A,
  CDURLO_CMD_POWER_DOWN = 0x0B,
  CDURLO_CMD_SET_DURLO_PMU_BASE = 0x0C,
  CDURLO_CMD_SET_DURLO_RPC_CHECK_CMD = 0x0D,
  CDURLO_CMD_RPC_ENABLE = 0x0E,
  CDURLO_CMD_PLATFORM_INFO = 0x0F,
  CDURLO_CMD_BOOT = 0x10,
  CDURLO_CMD_PING = 0x11,
  CDURLO_CMD_CONFIG_GET_EXT = 0x12,
  CDURLO_CMD_POWER_DEVICE_ON = 0x13,
  CDURLO_CMD_POWER_DEVICE_OFF = 0x14,
  CDURLO_CMD_IPC_ENDPOINT_SET = 0x15,
  CDURLO_CMD_IPC_ENDPOINT_UNSET = 0x16,
  CDURLO_CMD_CH_INFO_GET = 0x17,
  CDURLO_CMD_CH_BUFFER_RECYCLE_MODE_SET = 0x18,
  CDURLO_CMD_CH_BUFFER_RECYCLE_START = 0x19,
  CDURLO_CMD_CH_BUFFER_RECYCLE_STOP = 0x1A,
  CDURLO_CMD_CH_BUFFER_RETURN = 0x1B,
  CDURLO_CMD_CH_BUFFER_POOL_CONFIG_GET = 0x1C,
  CDURLO_CMD_CH_BUFFER_POOL_CONFIG_SET = 0x1D,
  CDURLO_CMD_CH_DATA_FILE_LOAD = 0x1E,
  CDURLO_CMD_CH_PROPERTY_WRITE = 0x1F,
  CDURLO_CMD_CH_PROPERTY_READ = 0x20,
  CDURLO_CMD_TRACE_ENABLE = 0x21,
  CDURLO_CMD_RESOURCE_INFO_GET = 0x22,
  CDURLO_CMD_STATS_BUFFER_SIZE_GET = 0x23,
  CDURLO_CMD_SUSPEND = 0x24,
  CDURLO_CMD_DSID_SET = 0x25,
  CDURLO_CMD_MCACHE_SIZE_GET = 0x26,
  CDURLO_CMD_CH_ERROR_NOTIFICATION = 0x100,
  CDURLO_CMD_CH_POWER_CONTROL = 0x101,
  CDURLO_CMD_CH_SIGNPOST_NOTIFICATION = 0x102,
  CDURLO_CMD_CH_SIGNPOST_NOTIFICATION_GROUP = 0x103,
  CDURLO_CMD_CH_RESET_NOTIFICATION = 0x104,
  CDURLO_CMD_LOAD_PROGRAM = 0x200,
  CDURLO_CMD_UNLOAD_PROGRAM = 0x201,
  CDURLO_CMD_CREATE_PROCESS = 0x202,
  CDURLO_CMD_TERMINATE_PROCESS = 0x203,
  CDURLO_CMD_PROCEDURE_CALL = 0x204,
  CDURLO_CMD_PROGRAM_EVENT = 0x300,
  CDURLO_CMD_USER_EVENT = 0x301,
  CDURLO_CMD_DBG_EVENT = 0x302,
  CDURLO_CMD_BACK_CHANNEL_RPC = 0x7000,
};

// Status of a command, written by the firmware.
enum : uint16_t {
  kCDurloStatusDone = 0,
  kCDurloStatusFailed = 1,
  kCDurloStatusNotPerformed = 2,
};

constexpr uint32_t ECDurloCmdId_Invalid = 0xFFFFFFFF;
constexpr size_t kCDurloCmdNameCount = 53;

// The name of a command id, null for an id without one.
char const* GetString_eCDurloCmdID(unsigned long id);
// Row `row` (0..52) of the name table: its id and name.
struct sCDurloCmdName {
  uint64_t id;
  char const* name;
};
extern const sCDurloCmdName kCDurloCmdNames[kCDurloCmdNameCount];

#pragma pack(push, 1)

struct sCDurloCmdHeader {
  uint32_t word0;  // not interpreted
  uint16_t id;
  uint16_t status;
};

struct sCDurloCmdEmpty {  // reset, power down, suspend, time-profile commands
  sCDurloCmdHeader hdr;
};
using sCDurloCmdReset = sCDurloCmdEmpty;
using sCDurloCmdPowerDown = sCDurloCmdEmpty;
using sCDurloCmdSuspend = sCDurloCmdEmpty;
using sCDurloCmdTimeProfileStart = sCDurloCmdEmpty;
using sCDurloCmdTimeProfileStop = sCDurloCmdEmpty;
using sCDurloCmdTimeProfileShow = sCDurloCmdEmpty;

struct sCDurloCmdWord {  // every record whose one parameter is the word at 8
  sCDurloCmdHeader hdr;
  uint32_t value;
};
using sCDurloCmdPrintEnable = sCDurloCmdWord;
using sCDurloCmdPowerSupplyControl = sCDurloCmdWord;
using sCDurloCmdTraceEnable = sCDurloCmdWord;
using sCDurloCmdDsid = sCDurloCmdWord;
using sCDurloCmdMcacheSize = sCDurloCmdWord;
using sCDurloCmdPmuBase = sCDurloCmdWord;
using sCDurloCmdRpcId = sCDurloCmdWord;
using sCDurloCmdRpcEnable = sCDurloCmdWord;
using sCDurloCmdRunMode = sCDurloCmdWord;  // the low 16 bits are the mode
using sCDurloCmdUnloadProgram = sCDurloCmdWord;

struct sCDurloCmdConfigGet {
  sCDurloCmdHeader hdr;
  uint32_t timestampFrequency;  // Hz
  uint32_t channels;
};

struct sCDurloCmdPlatformInfo {
  sCDurloCmdHeader hdr;
  uint32_t platformId;
  uint32_t revision;
  uint8_t reserved[32];
};

struct sCDurloCmdStatsBufferSizeV0 {
  sCDurloCmdHeader hdr;
  uint32_t programId;
  uint32_t size;
};

struct sCDurloCmdStatsBufferSize {
  sCDurloCmdHeader hdr;
  uint32_t programId;
  uint32_t size;
  uint64_t logEvents;
  uint64_t dbgEvents;
  uint8_t flags;  // bit 0: dbgEvents is valid
  uint8_t reserved[7];
};

struct sCDurloCmdBuildInfo {
  sCDurloCmdHeader hdr;
  char platform[32];
  char linkTime[32];
  char release[32];
  char toolChainName[32];
  char toolChainVersion[32];
};

struct sCDurloCmdResourceInfo {
  sCDurloCmdHeader hdr;
  uint32_t maxProgram;
  uint32_t maxProcess;
  uint32_t maxCallPerProcess;
  uint32_t maxRequestPerPriority;
  uint32_t maxProcPerProg;
};

struct sCDurloCmdIpcEndpoint {
  sCDurloCmdHeader hdr;
  uint32_t endpoint;
  uint32_t readBufAddr;
  uint32_t readBufLen;
  uint32_t writeBufAddr;
  uint32_t writeBufLen;
  uint32_t DoorBellReg;
  uint32_t DoorBellBit;
};

struct sCDurloCmdProperty {
  sCDurloCmdHeader hdr;
  uint32_t reserved;
  uint32_t property;
  uint32_t value;
};

struct sCDurloCmdCreateProcess {
  sCDurloCmdHeader hdr;
  uint32_t programId;
  uint32_t processId;
};
using sCDurloCmdTerminateProcess = sCDurloCmdCreateProcess;

struct sCDurloBufferDescriptor {
  uint32_t valid;  // bit 0 of the low byte
  uint32_t bufIdx;
  uint32_t type;
  uint32_t buffer;
  uint32_t reserved0;
  uint32_t size;
  uint8_t reserved1[16];
};

// A valid descriptor of `size` bytes at `address`.
inline sCDurloBufferDescriptor DurloDescriptor(uint32_t bufIdx, uint32_t type, uint32_t address, uint32_t size) {
  sCDurloBufferDescriptor d{};
  d.valid = 1;
  d.bufIdx = bufIdx;
  d.type = type;
  d.buffer = address;
  d.size = size;
  return d;
}

struct sCDurloCmdProgramLoad {
  sCDurloCmdHeader hdr;
  sCDurloBufferDescriptor genericSection;
  sCDurloBufferDescriptor kernelSection;
  sCDurloBufferDescriptor tdSection;
  sCDurloBufferDescriptor operationSection;
  sCDurloBufferDescriptor procedureSection;
  sCDurloBufferDescriptor kernelPropSection;
  sCDurloBufferDescriptor tdPropSection;
  sCDurloBufferDescriptor opDbgSection;
  sCDurloBufferDescriptor procPropSection;
  uint32_t programId;
  uint32_t reserved;
};

constexpr uint32_t kCDurloMaxCallBuffers = 64;

struct sCDurloCmdProcedureCall {
  sCDurloCmdHeader hdr;
  uint32_t programId;
  uint32_t processId;
  uint32_t procedureId;
  uint32_t reserved0;
  uint32_t priority;
  uint32_t reserved1;
  uint64_t uuid;
  uint32_t nbfOfbuffers;
  uint32_t reserved2;
  sCDurloBufferDescriptor statsBuffer;
  sCDurloBufferDescriptor buffers[kCDurloMaxCallBuffers];
};

// Back channel. Every record starts with the tag of its event-map entry
// (index | sequence << 16) and the id.
struct sCDurloT2HHeader {
  uint32_t tag;
  uint16_t id;
  uint16_t reserved;
};

struct sCDurloProgramEvent {  // 0x300
  sCDurloT2HHeader hdr;
  uint64_t uuid;
  uint32_t programId;
  uint32_t processId;
  uint32_t procedureId;
  uint32_t event;
};

struct sCDurloDbgEvent {  // 0x302
  sCDurloT2HHeader hdr;
  uint64_t uuid;
  uint32_t programId;
  uint32_t processId;
  uint32_t procedureId;
  uint32_t debugWord;
  uint32_t extra;
  uint32_t reserved;
};

struct sCDurloPowerControl {  // 0x101
  sCDurloT2HHeader hdr;
  uint32_t reserved;
  uint32_t norm;
};

constexpr uint32_t kCDurloResetIds = 16;
struct sCDurloResetNotification {  // 0x104
  sCDurloT2HHeader hdr;
  uint32_t reserved;
  uint32_t bits;  // bit 0 start, bit 1 end
  uint16_t count;
  uint16_t programIds[kCDurloResetIds];
  uint16_t pad;
};

struct sCDurloErrorNotification {  // 0x100
  sCDurloT2HHeader hdr;
  uint32_t channel;
  uint64_t value;
};

// One trace point of a trace post.
struct sCDurloTraceEntry {
  uint32_t word0;
  uint16_t id;  // 0x102
  uint16_t reserved0;
  uint32_t reserved1;
  uint16_t codeType;  // code | type << 8
  uint16_t reserved2;
  uint32_t a, b, c, d;
  uint64_t timeCode;
  uint64_t systemCounter;
};

constexpr uint32_t kCDurloTracePointsPerPost = 64;
struct sCDurloTracePost {  // 0x103
  sCDurloT2HHeader hdr;
  uint32_t reserved;
  uint32_t count;
  sCDurloTraceEntry entries[kCDurloTracePointsPerPost];
};

// Back-channel request (0x7000) and its file block, right behind it.
enum : uint32_t { kCDurloFileInfo = 4, kCDurloFileRead = 5, kCDurloFileWrite = 6 };
struct sCDurloRpcDescriptor {
  uint64_t address;
  uint32_t size;
  uint32_t zero;
};
struct sCDurloBackChannelRpc {
  sCDurloT2HHeader hdr;
  uint32_t one;  // 1
  uint32_t operation;
  uint8_t reserved[48];
  uint32_t descriptors;  // 1 or 2
  sCDurloRpcDescriptor desc[2];
  uint8_t pad[96];
};
constexpr uint32_t kCDurloMaxFileName = 128;
struct sCDurloFileBlock {
  char path[kCDurloMaxFileName];
  uint32_t nameLength;
  uint32_t word0;  // information: file size (host); read: offset; write: size
  uint32_t word1;  // read: size; write: flag
};

#pragma pack(pop)

static_assert(sizeof(sCDurloCmdHeader) == 8);
static_assert(offsetof(sCDurloCmdHeader, id) == 4 && offsetof(sCDurloCmdHeader, status) == 6);
static_assert(sizeof(sCDurloCmdWord) == 12);
static_assert(sizeof(sCDurloCmdConfigGet) == 16);
static_assert(sizeof(sCDurloCmdPlatformInfo) == 48);
static_assert(sizeof(sCDurloCmdStatsBufferSizeV0) == 16);
static_assert(sizeof(sCDurloCmdStatsBufferSize) == 40 && offsetof(sCDurloCmdStatsBufferSize, flags) == 32);
static_assert(sizeof(sCDurloCmdBuildInfo) == 168 && offsetof(sCDurloCmdBuildInfo, toolChainVersion) == 136);
static_assert(sizeof(sCDurloCmdResourceInfo) == 28);
static_assert(sizeof(sCDurloCmdIpcEndpoint) == 36 && offsetof(sCDurloCmdIpcEndpoint, DoorBellBit) == 32);
static_assert(sizeof(sCDurloCmdProperty) == 20 && offsetof(sCDurloCmdProperty, property) == 12);
static_assert(sizeof(sCDurloCmdCreateProcess) == 16);
static_assert(sizeof(sCDurloBufferDescriptor) == 40 && offsetof(sCDurloBufferDescriptor, size) == 20);
static_assert(sizeof(sCDurloCmdProgramLoad) == 376 && offsetof(sCDurloCmdProgramLoad, programId) == 368);
static_assert(offsetof(sCDurloCmdProgramLoad, procPropSection) == 328);
static_assert(sizeof(sCDurloCmdProcedureCall) == 2648 && offsetof(sCDurloCmdProcedureCall, buffers) == 88);
static_assert(offsetof(sCDurloCmdProcedureCall, uuid) == 32 && offsetof(sCDurloCmdProcedureCall, statsBuffer) == 48);
static_assert(sizeof(sCDurloProgramEvent) == 32 && offsetof(sCDurloProgramEvent, event) == 28);
static_assert(sizeof(sCDurloDbgEvent) == 40 && offsetof(sCDurloDbgEvent, extra) == 32);
static_assert(sizeof(sCDurloPowerControl) == 16);
static_assert(sizeof(sCDurloResetNotification) == 52 && offsetof(sCDurloResetNotification, programIds) == 18);
static_assert(sizeof(sCDurloErrorNotification) == 20);
static_assert(sizeof(sCDurloTraceEntry) == 48 && offsetof(sCDurloTraceEntry, timeCode) == 32);
static_assert(sizeof(sCDurloTracePost) == 3088);
static_assert(offsetof(sCDurloBackChannelRpc, descriptors) == 64 && sizeof(sCDurloBackChannelRpc) == 196);
static_assert(sizeof(sCDurloFileBlock) == 140 && offsetof(sCDurloFileBlock, word0) == 132);
