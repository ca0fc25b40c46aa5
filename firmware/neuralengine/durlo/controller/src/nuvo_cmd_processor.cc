/*
 * Takes the host's command records one at a time, checks them against a table and has a handler
 * carry them out through the optional services. Process is the entry: it logs the id, finds the
 * row, tests sizes and calls the handler, which works in the record itself. The answer travels in
 * that same record, with its status set in the header by Answer, so output fields have to be
 * written before replying. The stub, print and program-loaded flags, along with the wired ring
 * pair, outlive a command and decide how later ones are treated.
 */
#include "durlo/nuvo_cmd_processor.h"

#include <cstdio>
#include <cstring>

#include "durlo/port.h"
#include "durlo/sys_util.h"
#include "durlo/trace_buffer.h"
#include "soc/access.h"
#include "yomble/logger.h"

namespace {

constexpr char kSource[] = "./durlo/controller/target/CNUVOController";
constexpr char kStrings[] = "./durlo/controller/target/CNuvoControllerStringsWendo";
// AddProgram and CreateProcess return this when they fail. In a host's record it stands for no
// program: Unload then has nothing to delete and answers done, while Create and Terminate refuse
// it.
constexpr uint32_t kInvalid = ECDurloCmdId_Invalid;

// The firmware's own doorbell for the incoming media-bus ring.
constexpr uint32_t kMediaBusIrq = 104;
constexpr uint64_t kMediaBusAck = 0x28140098Cull;
constexpr uint32_t kMediaBusMask = 0x100;

// Offsets count from the start of the record, header included, so 8 is the first word after an
// 8-byte header. The copy through memcpy reads in native byte order and needs neither alignment
// nor a matching type. The caller vouches for the length, which for handlers means the size in
// their row.
uint32_t W(uint8_t const* r, uint32_t offset) {
  uint32_t v;
  memcpy(&v, r + offset, 4);
  return v;
}
// Writes into the host's record in place; the value reaches the host when that record is posted
// back.
void SetW(uint8_t* r, uint32_t offset, uint32_t v) { memcpy(r + offset, &v, 4); }
uint64_t W64(uint8_t const* r, uint32_t offset) {
  uint64_t v;
  memcpy(&v, r + offset, 8);
  return v;
}

// How a row is logged: not at all, with the common line, or by its handler.
enum : uint8_t { kQuiet, kLine, kOwnLine };

}  // namespace

// The contract of one command id. With `exact` set, a longer record is refused too: RESET takes 8
// bytes and nothing else, while START takes 8 or more. A null handler is allowed just for STOP and
// SUSPEND, which Process catches before it calls through the pointer; another row without a
// handler would crash there.
struct CNuvoCmdProcessor::Row {
  uint16_t id;
  uint32_t size;  // bytes the command reads or writes
  bool exact;     // the record's size must be `size`
  uint32_t cap;   // reply capacity it needs
  uint8_t log;
  void (CNuvoCmdProcessor::*handler)(Cmd const&);
  // The checks a refusal names when the record's size or the reply
  // capacity is wrong (a row without them names the bytes it needs).
  char const* sizeCheck = nullptr;
  // Named only when the record's size was right. A command wrong in both respects is refused with
  // its size check.
  char const* capCheck = nullptr;
};

// One row per handled id. Sizes are the records' layouts: the host must post
// at least what a command reads and allow at least what its reply writes.
CNuvoCmdProcessor::Row const CNuvoCmdProcessor::kRows[] = {
    {CDURLO_CMD_START, 8, false, 0, kLine, &CNuvoCmdProcessor::Start},
    {CDURLO_CMD_STOP, 8, false, 0, kLine, nullptr},
    {CDURLO_CMD_RESET, 8, true, 0, kLine, &CNuvoCmdProcessor::Reset, "insize == sizeof(struct sCDurloCmdReset)"},
    {CDURLO_CMD_CONFIG_GET, 16, true, 16, kLine, &CNuvoCmdProcessor::ConfigGet,
     "insize == sizeof(struct sCDurloCmdConfigGet)", "*outsize >= sizeof(struct sCDurloCmdConfigGet)"},
    {CDURLO_CMD_PRINT_ENABLE, 12, true, 12, kOwnLine, &CNuvoCmdProcessor::PrintEnable,
     "insize == sizeof(struct sCDurloCmdPrintEnable)", "*outsize >= sizeof(struct sCDurloCmdPrintEnable)"},
    {CDURLO_CMD_BUILDINFO, 168, false, 168, kLine, &CNuvoCmdProcessor::BuildInfo},
    {CDURLO_CMD_TIMEPROFILE_START, 8, true, 0, kLine, &CNuvoCmdProcessor::TimeProfile,
     "insize == sizeof(struct sCDurloCmdTimeProfileStart)"},
    {CDURLO_CMD_TIMEPROFILE_STOP, 8, true, 0, kLine, &CNuvoCmdProcessor::TimeProfile,
     "insize == sizeof(struct sCDurloCmdTimeProfileStop)"},
    {CDURLO_CMD_TIMEPROFILE_SHOW, 8, true, 0, kLine, &CNuvoCmdProcessor::TimeProfile,
     "insize == sizeof(struct sCDurloCmdTimeProfileShow)"},
    {CDURLO_CMD_FW_RUN_MODE, 12, false, 0, kOwnLine, &CNuvoCmdProcessor::RunMode},
    {CDURLO_CMD_POWER_DOWN, 8, true, 0, kLine, &CNuvoCmdProcessor::PowerDown,
     "insize == sizeof(struct sCDurloCmdPowerDown)"},
    {CDURLO_CMD_SET_DURLO_PMU_BASE, 12, false, 0, kLine, &CNuvoCmdProcessor::PmuBase},
    {CDURLO_CMD_SET_DURLO_RPC_CHECK_CMD, 12, false, 0, kLine, &CNuvoCmdProcessor::RpcCheck},
    {CDURLO_CMD_RPC_ENABLE, 12, false, 0, kOwnLine, &CNuvoCmdProcessor::RpcEnable},
    {CDURLO_CMD_PLATFORM_INFO, 48, true, 48, kLine, &CNuvoCmdProcessor::PlatformInfo,
     "insize == sizeof(struct sCDurloCmdPlatformInfo)", "*outsize >= sizeof(struct sCDurloCmdPlatformInfo)"},
    {CDURLO_CMD_POWER_DEVICE_ON, 12, true, 12, kOwnLine, &CNuvoCmdProcessor::PowerDevice,
     "insize == sizeof(struct sCDurloCmdPowerSupplyControl)",
     "*outsize >= sizeof(struct sCDurloCmdPowerSupplyControl)"},
    {CDURLO_CMD_POWER_DEVICE_OFF, 12, true, 12, kOwnLine, &CNuvoCmdProcessor::PowerDevice,
     "insize == sizeof(struct sCDurloCmdPowerSupplyControl)",
     "*outsize >= sizeof(struct sCDurloCmdPowerSupplyControl)"},
    {CDURLO_CMD_IPC_ENDPOINT_SET, 36, false, 0, kOwnLine, &CNuvoCmdProcessor::IpcSet},
    {CDURLO_CMD_IPC_ENDPOINT_UNSET, 36, false, 0, kOwnLine, &CNuvoCmdProcessor::IpcUnset},
    {CDURLO_CMD_CH_BUFFER_POOL_CONFIG_SET, 20, false, 0, kOwnLine, &CNuvoCmdProcessor::Property},
    {CDURLO_CMD_CH_DATA_FILE_LOAD, 8, false, 0, kQuiet, &CNuvoCmdProcessor::DataFileLoad},
    {CDURLO_CMD_CH_PROPERTY_WRITE, 20, false, 0, kOwnLine, &CNuvoCmdProcessor::Property},
    {CDURLO_CMD_CH_PROPERTY_READ, 20, false, 0, kOwnLine, &CNuvoCmdProcessor::PropertyRead},
    {CDURLO_CMD_TRACE_ENABLE, 12, true, 12, kOwnLine, &CNuvoCmdProcessor::TraceEnable,
     "insize == sizeof(struct sCDurloCmdTraceEnable)", "*outsize >= sizeof(struct sCDurloCmdTraceEnable)"},
    {CDURLO_CMD_RESOURCE_INFO_GET, 28, false, 28, kLine, &CNuvoCmdProcessor::ResourceInfo},
    // Its two forms are told apart by their sizes, which its handler checks.
    {CDURLO_CMD_STATS_BUFFER_SIZE_GET, 8, false, 0, kLine, &CNuvoCmdProcessor::StatsSize},
    {CDURLO_CMD_SUSPEND, 8, true, 0, kLine, nullptr, "insize == sizeof (struct sCDurloCmdSuspend)"},
    {CDURLO_CMD_DSID_SET, 12, false, 0, kOwnLine, &CNuvoCmdProcessor::Dsid},
    {CDURLO_CMD_MCACHE_SIZE_GET, 12, false, 12, kLine, &CNuvoCmdProcessor::Mcache},
    {CDURLO_CMD_LOAD_PROGRAM, sizeof(sCDurloCmdProgramLoad), false, 372, kOwnLine, &CNuvoCmdProcessor::Load},
    {CDURLO_CMD_UNLOAD_PROGRAM, 12, false, 0, kOwnLine, &CNuvoCmdProcessor::Unload},
    {CDURLO_CMD_CREATE_PROCESS, 16, false, 16, kOwnLine, &CNuvoCmdProcessor::Create},
    {CDURLO_CMD_TERMINATE_PROCESS, 16, false, 0, kOwnLine, &CNuvoCmdProcessor::Terminate},
    {CDURLO_CMD_PROCEDURE_CALL, sizeof(sCDurloCmdProcedureCall), false, 0, kOwnLine, &CNuvoCmdProcessor::Call},
};

// A null result is no error: Process answers such ids as done without acting on them.
CNuvoCmdProcessor::Row const* CNuvoCmdProcessor::Find(uint32_t id) {
  for (Row const& r : kRows) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// Any pointer in `services` may be null, so handlers test one before using it. `host` has no such
// test and must exist for as long as the processor does.
CNuvoCmdProcessor::CNuvoCmdProcessor(char const* name, INuvoControllerHost* host, Services services,
                                     uint32_t channels)
    : host_(host), s_(services), channels_(channels) {
  snprintf(name_, sizeof(name_), "%s", name);
}

// Gives printable text for any id, which lets callers pass the result straight to a %s.
char const* CNuvoCmdProcessor::CmdStringGet(uint32_t id) const {
  char const* s = GetString_eCDurloCmdID(id);
  if (s != nullptr) return s;
  if (dbgLevel >= 10) CLogger::Error("ERR: ", kStrings, 33, "ID 0x%x not supported!", id);
  return "UNKNOWN ID";
}

// Expands the text once and hands the result on as an argument of "%s", so a percent sign inside
// it is not taken as a format again. Lines are cut at 255 characters. With printing off, neither
// the trace buffer nor the logger gets the line; errors go to CLogger directly and are unaffected.
int CNuvoCmdProcessor::Print(char const* format, ...) {
  if (!printEnable) return 0;
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (CTraceBuffer::instance != nullptr) CTraceBuffer::instance->addItem(255, "%s", line);
  return CLogger::Print("%s", line);
}

// Handlers use these codes in pairs, one on entry and one on completion: 0 and 1 around a load, 2
// and 3 around an unload, up to 12 and 13 around an endpoint unset. Some failures return before
// the second code, so an entry code without its partner can mean a refused command.
void CNuvoCmdProcessor::Trace(int type, int code, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (s_.rpc != nullptr) s_.rpc->TracePost2Host(static_cast<unsigned long>(type), code, a, b, c, d);
}

// The status has to be in the header before Post, because the record itself is the reply. A failed
// post is logged and not repeated. `check` and `line` serve that log entry only.
void CNuvoCmdProcessor::Answer(Cmd const& c, uint16_t status, uint32_t bytes, char const* check, int line) {
  reinterpret_cast<sCDurloCmdHeader*>(c.record)->status = status;
  if (host_->Post(c.record, bytes) != 0) {
    CLogger::Error("ERR: ", kSource, line, "%s: reply of CMD %#04x [%s] could not be posted", check, c.id, c.name);
  }
}

// `bytes` is the length posted; most handlers pass the reply capacity the host gave.
void CNuvoCmdProcessor::Reply(Cmd const& c, uint16_t status, uint32_t bytes) {
  Answer(c, status, bytes, "rcLocal == 0", 1749);
}

// For replies with a fixed layout: posts that layout's length instead of the whole capacity, with
// status done.
void CNuvoCmdProcessor::ReplySized(Cmd const& c, uint32_t bytes) { Answer(c, kCDurloStatusDone, bytes, "rc == 0", 0); }

// Logs the reason and sends the failed reply itself, so a handler must return right after it or
// the host would get two answers to one command.
void CNuvoCmdProcessor::Refuse(Cmd const& c, char const* why) {
  CLogger::Error("ERR: ", kSource, 0, "CMD %#04x [%s] refused: %s (size %u, reply capacity %u)", c.id, c.name, why,
                 c.size, c.cap);
  Reply(c, kCDurloStatusFailed, c.cap);
}

// Runs the state machine and also sends the reply, so callers must not answer again. A result of 0
// becomes done, 1 becomes not performed, and anything else, say 3 from a failed handler, becomes
// failed.
bool CNuvoCmdProcessor::MainEvent(Cmd const& c, int event) {
  const int rc = host_->MainEvent(event);
  Reply(c, rc == 0 ? kCDurloStatusDone : rc == 1 ? kCDurloStatusNotPerformed : kCDurloStatusFailed, c.cap);
  return rc == 0;
}

bool CNuvoCmdProcessor::InWindow(uint64_t address, uint64_t size) const {
  // Comparing `size` with the room left avoids adding it to `address`, a sum that could wrap. With
  // an address 0x100 below the end, a size of 0x100 passes and 0x101 does not. A size of zero
  // passes as well, which is why IpcSet tests the minimum length separately.
  return address >= kSharedBase && address <= kSharedEnd && size <= kSharedEnd - address;
}

// `size` is what the host posted, `cap` what it allows for the reply. The order of the steps
// matters: the id is logged before any check, the stub answers before sizes are looked at, and
// sizes are settled before a handler reads its fields.
void CNuvoCmdProcessor::Process(void* record, uint32_t size, uint32_t cap) {
  auto* r = static_cast<uint8_t*>(record);
  if (size < sizeof(sCDurloCmdHeader)) {
    // No id to act on: handed back as it came, so the slot is not lost.
    CLogger::Error("ERR: ", kSource, 0, "command of %u bytes has no header", size);
    host_->Post(record, size);
    return;
  }
  auto* hdr = reinterpret_cast<sCDurloCmdHeader*>(r);
  Cmd c{r, size, cap, hdr->id, nullptr};
  // ChannelCmd and ChannelCmdInvalid take no arguments and work from these three fields, so they
  // are set before anything can end the command early.
  currentId_ = c.id;
  currentSize_ = size;
  current_ = r;
  // The mask works as a modulo only while kLogSize is a power of two. Were it 8, the tenth command
  // (logCount_ 9) would overwrite slot 1. Refused and stubbed commands are recorded too.
  log_[logCount_ & (kLogSize - 1)] = {c.id, channels_};
  ++logCount_;
  hdr->status = kCDurloStatusDone;
  Row const* row = Find(c.id);
  // An id without a row is looked up directly, because CmdStringGet would log an error for one
  // that has no string.
  c.name = row != nullptr ? CmdStringGet(c.id) : GetString_eCDurloCmdID(c.id);
  if (row == nullptr) {
    AtOnce(c);  // back-channel ids, the ids without an action, unknown ids
    return;
  }
  // In stub mode the ids from LOAD_PROGRAM through PROCEDURE_CALL are answered as not performed,
  // whatever their size, and no manager is called. Property 0x00A0 switches the mode.
  if (programStub && c.id >= CDURLO_CMD_LOAD_PROGRAM && c.id <= CDURLO_CMD_PROCEDURE_CALL) {
    Print("[%s] CMD = %#04x [%s] : Dummy return success\n", name_, c.id, c.name);
    Reply(c, kCDurloStatusNotPerformed, cap);
    return;
  }
  // Comes before the size test, so a refused command of this kind still shows in the log. Rows
  // that log in their handler leave only the refusal's error line in that case.
  if (row->log == kLine) Print("[%s] CMD = %#04x [%s]\n", name_, c.id, c.name);
  const bool sizeOk = row->exact ? size == row->size : size >= row->size;
  if (!sizeOk || cap < row->cap) {
    // The fallback text, for rows that carry no check string. For DSID_SET it reads "needs at
    // least 12 bytes and a reply capacity of 0".
    char why[64];
    snprintf(why, sizeof(why), "needs %s%u bytes and a reply capacity of %u", row->exact ? "" : "at least ",
             row->size, row->cap);
    char const* check = sizeOk ? row->capCheck : row->sizeCheck;
    Refuse(c, check != nullptr ? check : why);
    return;
  }
  // These two rows have no handler, so this branch must stay ahead of the call through the member
  // pointer.
  if (c.id == CDURLO_CMD_STOP || c.id == CDURLO_CMD_SUSPEND) {
    StopOrSuspend(c, c.id == CDURLO_CMD_SUSPEND);
    return;
  }
  (this->*row->handler)(c);
}

void CNuvoCmdProcessor::AtOnce(Cmd const& c) { Reply(c, kCDurloStatusDone, c.cap); }

// Clears the program-loaded flag, which lets DSID_SET through again, then runs main event 0. The
// host's reply goes out inside MainEvent, so the register write and the second trace follow it.
void CNuvoCmdProcessor::Start(Cmd const& c) {
  Trace(0, 1);
  if (CTimeProfiler::instance != nullptr) CTimeProfiler::instance->Profiling("CDURLO_CMD_START");
  isProgramLoaded = 0;
  MainEvent(c, 0);
  soc::Write64(DurloDeviceAddress(kStartRegister, 8), kStartValue);
  Trace(0, 2);
  if (CTimeProfiler::instance != nullptr) {
    CTimeProfiler::instance->Profiling("START PROCESSED");
    CTimeProfiler::instance->ProfilingEnd();
  }
}

// On false the refusal has already been sent and the caller just returns. Without a media bus
// there is nothing to wait for, which counts as idle.
bool CNuvoCmdProcessor::EndpointIdle(Cmd const& c) {
  if (s_.bus == nullptr) return true;
  uint32_t state = 0;
  if (s_.bus->GetEndPointState(0, &state) != 0) {
    CLogger::Error("MSG: ", kSource, 0, "pDMBus failed to get its EndPoint status");
    Refuse(c, "media-bus endpoint 0 state unknown");
    return false;
  }
  if (state != 0) {
    CLogger::Error("MSG: ", kSource, 0, "Wrong DMBUS EndPoint Status");
    Refuse(c, "media-bus endpoint 0 is not idle");
    return false;
  }
  return true;
}

// Flushes queued calls before waiting for the engine; a missing engine counts as idle. The result
// speaks for the engine alone: programs or processes left over cause warnings but do not hold up a
// stop or suspend.
bool CNuvoCmdProcessor::DrainAndCompare() {
  if (s_.call != nullptr) s_.call->flushRequest();
  const bool idle = s_.engine == nullptr || s_.engine->WaitAllIdle();
  if (s_.prog == nullptr) return idle;
  uint32_t programs = 0, processes = 0, added = 0, created = 0;
  s_.prog->UsedIds(&programs, &processes);
  // What the program server set up itself is expected to be still there, so it is subtracted. With
  // 3 programs in use and 1 added by the server, the warning speaks of 2. Without a server both
  // counts stay 0.
  if (s_.server != nullptr) s_.server->Counts(&added, &created);
  if (dbgLevel >= 20 && (programs != added || processes != created)) {
    CLogger::Error("WRN: ", kSource, 0, "%d programs are NOT unloaded!", int(programs - added));
    CLogger::Error("WRN: ", kSource, 0, "%d processes are NOT terminated!", int(processes - created));
  }
  return idle;
}

// Nothing changes state until the endpoint is idle and the engine has drained, so a refused or
// failed command leaves the controller running. Stop is answered by MainEvent; suspend is answered
// here, once Suspend has returned.
void CNuvoCmdProcessor::StopOrSuspend(Cmd const& c, bool suspend) {
  if (!EndpointIdle(c)) return;
  if (!DrainAndCompare()) {
    // A run that ends nothing would hold the answer for ever: the command
    // is not carried out, and the host hears so.
    CLogger::Error("ERR: ", kSource, 0, "CMD %#04x [%s]: engine not idle (a run hung)", c.id,
                   c.name);
    return Reply(c, kCDurloStatusFailed, c.cap);
  }
  if (!suspend) {
    MainEvent(c, 1);
    return;
  }
  host_->Suspend();
  Reply(c, kCDurloStatusDone, c.cap);
}

void CNuvoCmdProcessor::Reset(Cmd const& c) { MainEvent(c, 2); }

void CNuvoCmdProcessor::ConfigGet(Cmd const& c) {
  // IspTimestampFrequency counts ticks per microsecond, and the host gets ticks per second: 24
  // becomes 24000000.
  SetW(c.record, 8, IspTimestampFrequency() * 1000000u);
  SetW(c.record, 12, channels_);
  ReplySized(c, 16);
}

// Swaps the setting and returns the old one as 0 or 1 in the word that brought the new one. The
// line is printed after the switch, so turning printing on is logged and turning it off is not.
void CNuvoCmdProcessor::PrintEnable(Cmd const& c) {
  const uint32_t word = W(c.record, 8);
  const uint32_t old = printEnable ? 1 : 0;
  printEnable = word != 0;
  Print("[%s] CMD = %#04x [%s] %d\n", name_, c.id, c.name, int(word));
  SetW(c.record, 8, old);
  ReplySized(c, 12);
}

void CNuvoCmdProcessor::BuildInfo(Cmd const& c) {
  auto* info = reinterpret_cast<sCDurloCmdBuildInfo*>(c.record);
  char* fields[] = {info->platform, info->linkTime, info->release, info->toolChainName, info->toolChainVersion};
  for (int i = 0; i < 5; ++i) {
    // The record arrives with the host's bytes in it. Clearing the field first keeps them out of
    // the reply when a build string is short, and the forced last byte bounds a long one to 31
    // characters.
    memset(fields[i], 0, 32);
    host_->BuildString(i, fields[i], 32);
    fields[i][31] = 0;
  }
  ReplySized(c, sizeof(sCDurloCmdBuildInfo));
}

// Stop and show both end the measurement; show then prints it, so the figures are closed before
// they are listed. Without a profiler the command is still answered done.
void CNuvoCmdProcessor::TimeProfile(Cmd const& c) {
  if (CTimeProfiler* p = CTimeProfiler::instance) {
    if (c.id == CDURLO_CMD_TIMEPROFILE_START) {
      p->ProfilingBegin();
    } else {
      p->ProfilingEnd();
      if (c.id == CDURLO_CMD_TIMEPROFILE_SHOW) p->Show(&CLogger::Print);
    }
  }
  Reply(c, kCDurloStatusDone, c.cap);
}

// Logs the low 16 bits of the mode and changes nothing.
void CNuvoCmdProcessor::RunMode(Cmd const& c) {
  Print("[%s]  CMD = %#04x [%s] : MODE = 0x%x\n", name_, c.id, c.name, W(c.record, 8) & 0xFFFF);
  Reply(c, kCDurloStatusDone, c.cap);
}

void CNuvoCmdProcessor::PowerDown(Cmd const&) {
  soc::Write64(DurloDeviceAddress(kStartRegister, 8), kStartValue);
  host_->Shutdown();  // no reply: the image stops here
}

// The base arrives as 32 bits and is widened for the service. The status reflects whether the base
// was taken; the engine is powered down in either case.
void CNuvoCmdProcessor::PmuBase(Cmd const& c) {
  if (s_.power == nullptr) {
    Refuse(c, "__null != pPC");
    return;
  }
  const uint32_t base = W(c.record, 8);
  Print("PMU base is 0x%x\n", base);
  const int rc = s_.power->SetPMUBaseAddress(base);
  if (s_.engine != nullptr) s_.engine->powerDownNuvo();
  Reply(c, rc == 0 ? kCDurloStatusDone : kCDurloStatusFailed, c.cap);
}

void CNuvoCmdProcessor::RpcCheck(Cmd const& c) {
  Print("RPC Id is 0x%x\n", W(c.record, 8));
  // The answer goes out before the self-test starts, so it says the command arrived and nothing
  // about the test's outcome.
  Reply(c, kCDurloStatusDone, c.cap);
  host_->RpcCheck();
}

void CNuvoCmdProcessor::RpcEnable(Cmd const& c) {
  const uint32_t word = W(c.record, 8);
  if (s_.rpc != nullptr) s_.rpc->SetRpcEnable(word);
  Print("[%s] CMD = %#04x [%s] [0x%llx]\n", name_, c.id, c.name, static_cast<unsigned long long>(word));
  Reply(c, kCDurloStatusDone, c.cap);
}

void CNuvoCmdProcessor::PlatformInfo(Cmd const& c) {
  Print(" PlatForm ID = %#08x, rev %04x\n", W(c.record, 8), W(c.record, 12));
  ReplySized(c, 48);
}

// Serves both the on and the off command: it logs the device word and sends the record back as it
// came, without switching anything.
void CNuvoCmdProcessor::PowerDevice(Cmd const& c) {
  Print("[%s]  CMD = %#04x [%s] : Device Power=0x%x\n", name_, c.id, c.name, W(c.record, 8));
  ReplySized(c, 12);
}

// Sets up the single media-bus endpoint. The checks run first, on a private copy, so a refusal up
// to there has nothing to undo. After that each failure releases what was wired before it.
void CNuvoCmdProcessor::IpcSet(Cmd const& c) {
  sCDurloCmdIpcEndpoint e;
  memcpy(&e, c.record, sizeof(e));  // read once: the host may rewrite the record
  if (s_.server == nullptr) return Refuse(c, "pServer");
  Trace(1, 10, e.readBufAddr, e.writeBufAddr, e.DoorBellReg, e.DoorBellBit);
  Print("[%s]  CMD = %#04x [%s] : id = %d\n", name_, c.id, c.name, int(c.id));
  Print("readBufAddr 0x%x, writeBufAddr 0x%x, readBufLen 0x%x, writeBufLen 0x%x, DoorBellBit 0x%x, DoorBellReg 0x%x\n",
        e.readBufAddr, e.writeBufAddr, e.readBufLen, e.writeBufLen, e.DoorBellBit, e.DoorBellReg);
  // A second set would overwrite the remembered rings and leave the first pair wired, so an unset
  // has to come between.
  if (ipcWired_) return Refuse(c, "endpoint 0 is already set");
  if (!InWindow(e.readBufAddr, e.readBufLen) || !InWindow(e.writeBufAddr, e.writeBufLen) ||
      e.readBufLen < kMinRing || e.writeBufLen < kMinRing) {
    return Refuse(c, "rings outside the shared window or below 256 bytes");
  }
  // Two half-open ranges overlap when each starts before the other ends. Rings that touch are
  // fine: a read ring at 0x1000 of 0x100 bytes ends where a write ring at 0x1100 begins. The sums
  // are made in 64 bits so that an end above 32 bits does not wrap.
  if (uint64_t{e.readBufAddr} < uint64_t{e.writeBufAddr} + e.writeBufLen &&
      uint64_t{e.writeBufAddr} < uint64_t{e.readBufAddr} + e.readBufLen) {
    return Refuse(c, "the rings overlap");
  }
  // The register offset must lie in the doorbell window on a 4-byte boundary, and the bit must be
  // 0 to 31 to exist in a 32-bit register.
  if (e.DoorBellReg >= kDoorbellWindow || e.DoorBellReg % 4 != 0 || e.DoorBellBit >= 32) {
    return Refuse(c, "doorbell outside the doorbell registers");
  }
  if (host_->WireShared(e.readBufAddr, e.readBufLen) != 0) return Refuse(c, "read ring cannot be wired");
  if (host_->WireShared(e.writeBufAddr, e.writeBufLen) != 0) {
    host_->UnwireShared(e.readBufAddr, e.readBufLen);
    return Refuse(c, "write ring cannot be wired");
  }
  // Remembered from the checked copy, so a later unset releases exactly these ranges.
  wired_[0] = {e.readBufAddr, e.readBufLen};
  wired_[1] = {e.writeBufAddr, e.writeBufLen};
  ipcWired_ = true;
  if (s_.bus != nullptr) {
    s_.bus->Start();
    if (s_.bus->IpcEndpointSet(0, e.readBufAddr, e.readBufLen, e.writeBufAddr, e.writeBufLen, e.DoorBellReg,
                               e.DoorBellBit, kMediaBusIrq, kMediaBusAck, kMediaBusMask) != 0) {
      // Undoes everything back to the state before the command, including the flag, so the host
      // can try again.
      s_.bus->Stop();
      for (Ring const& ring : wired_) host_->UnwireShared(ring.address, ring.size);
      ipcWired_ = false;
      return Refuse(c, "the media bus refused the endpoint");
    }
  }
  // Registration outlasts an unset, so a later set finds the service registered and skips these
  // steps.
  if (!s_.server->sapRegistered()) {
    s_.server->RegSapService();
    s_.server->Start();
    s_.server->ProgramSetup();
  }
  Trace(1, 11);
  Reply(c, kCDurloStatusDone, c.cap);
}

// The addresses in this record are only traced and logged. Unsetting an endpoint that is not set
// touches nothing and is answered done.
void CNuvoCmdProcessor::IpcUnset(Cmd const& c) {
  sCDurloCmdIpcEndpoint e;
  memcpy(&e, c.record, sizeof(e));
  Trace(1, 12, e.readBufAddr, e.writeBufAddr, e.DoorBellReg, e.DoorBellBit);
  Print("[%s]  CMD = %#04x [%s] : id = %d\n", name_, c.id, c.name, int(c.id));
  Print("ReadRinbBufAddr 0x%x, writeBufAddr 0x%x, readBufLen 0x%x, writeBufLen 0x%x, DoorBellBit 0x%x, DoorBellReg "
        "0x%x\n",
        e.readBufAddr, e.writeBufAddr, e.readBufLen, e.writeBufLen, e.DoorBellBit, e.DoorBellReg);
  if (e.endpoint != 0) return Refuse(c, "only endpoint 0 exists");
  // A peer's buffer still held keeps the endpoint draining: the wait gives up
  // at the bus's limit, the tear-down goes on and the host hears it failed.
  uint32_t status = kCDurloStatusDone;
  // The order is unset, wait for state 0, stop the bus, and only then unwire. The rings stay wired
  // while the endpoint drains.
  if (s_.bus != nullptr && ipcWired_) {
    s_.bus->IpcEndpointUnset(0);
    if (s_.bus->WaitUntilEndPointState(0, 0) != 0) status = kCDurloStatusFailed;
    s_.bus->Stop();
  }
  // What the set wired, whatever the unset record says.
  if (ipcWired_) {
    for (Ring const& ring : wired_) host_->UnwireShared(ring.address, ring.size);
    ipcWired_ = false;
  }
  Trace(1, 13);
  Reply(c, status, c.cap);
}

// Handles both the property write and the buffer pool command, which share a layout with the
// property at 12 and its value at 16.
void CNuvoCmdProcessor::Property(Cmd const& c) {
  const uint32_t property = W(c.record, 12), value = W(c.record, 16);
  Print("[%s]  CMD = %#04x [%s] : property = 0x%x value = 0x%x\n", name_, c.id, c.name, property, value);
  uint32_t status = kCDurloStatusDone;
  // The second byte picks the owner: 0x00C0 and 0x1603 go to this class's propertyWrite, 0x1101 to
  // the call manager, 0x1200 to the program manager. An unknown group is logged and still answered
  // done.
  switch (property & 0xFF00) {
    case 0x0000:
    case 0x1600:
      propertyWrite(property, value);
      break;
    case 0x1000:
    case 0x1200:
      if (s_.prog != nullptr) s_.prog->propertyWrite(property, value);
      break;
    case 0x1100:
      // Every write is answered done, but for a repeat count the call
      // manager refuses (one above its bound): the host hears that the
      // count in force stayed.
      if (s_.call != nullptr && s_.call->propertyWrite(property, value) != 0 && property == 0x1101)
        status = kCDurloStatusFailed;
      break;
    default:
      if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, 0, "Unknown property");
      break;
  }
  Reply(c, status, c.cap);
}

void CNuvoCmdProcessor::PropertyRead(Cmd const& c) {
  Print("[%s]  CMD = %#04x [%s] : property = 0x%x value = 0x%x\n", name_, c.id, c.name, W(c.record, 12),
        W(c.record, 16));
  Reply(c, kCDurloStatusDone, c.cap);
}

void CNuvoCmdProcessor::DataFileLoad(Cmd const& c) { Reply(c, kCDurloStatusDone, c.cap); }

void CNuvoCmdProcessor::TraceEnable(Cmd const& c) {
  const uint32_t flags = W(c.record, 8);
  Print("[%s] CMD = %#04x [%s] flags 0x%x \n", name_, c.id, c.name, flags);
  // The flags travel as property 0x1602 directly to the back channel; propertyWrite does not know
  // that number. The reply returns the word unchanged.
  if (s_.rpc != nullptr) s_.rpc->PropertyWrite(0x1602, flags);
  ReplySized(c, 12);
}

void CNuvoCmdProcessor::ResourceInfo(Cmd const& c) {
  auto* info = reinterpret_cast<sCDurloCmdResourceInfo*>(c.record);
  info->maxProgram = 240;
  info->maxProcess = 496;
  info->maxCallPerProcess = 32;
  info->maxRequestPerPriority = 32;
  info->maxProcPerProg = 128;
  // The numbers are repeated here as literals, so a changed limit must be changed in both places.
  Print("resource_info_get: maxProgram=%d, maxProcess=%d, maxProcPerProg=%d, maxCallPerProcess=%d, "
        "maxRequestPerPriority=%d\n",
        240, 496, 128, 32, 32);
  Reply(c, kCDurloStatusDone, c.cap);
}

// The short form is 16 bytes and the full one 40. Neither size can be an exact match in the table,
// and the reply capacity depends on the form, so both are checked here.
void CNuvoCmdProcessor::StatsSize(Cmd const& c) {
  const bool full = c.size == sizeof(sCDurloCmdStatsBufferSize);
  if (!full && c.size != sizeof(sCDurloCmdStatsBufferSizeV0)) {
    Print("Invalid command size CDURLO_CMD_STATS_BUFFER_SIZE_GET %zu", size_t{c.size});
    return Refuse(c, "a statistics size request is 16 or 40 bytes");
  }
  if (c.cap < c.size) {
    return Refuse(c, full ? "*outsize >= sizeof(struct sCDurloCmdStatsBufferSize)"
                          : "*outsize >= sizeof(struct sCDurloCmdStatsBufferSizeV0)");
  }
  const uint32_t programId = W(c.record, 8);
  const bool valid = full && (c.record[32] & 1) != 0;
  const uint64_t logEvents = full ? W64(c.record, 16) : 0, dbgEvents = full ? W64(c.record, 24) : 0;
  // A count is passed on only when the full form has bit 0 of byte 32 set: 100 debug events give
  // 100. Otherwise, and for the short form, the manager gets 0xFFFFFFFF, meaning no count was
  // given.
  const uint32_t count = valid ? static_cast<uint32_t>(dbgEvents) : 0xFFFFFFFFu;
  const uint32_t size = s_.prog != nullptr ? s_.prog->statsBufferSizeGet(programId, count) : 0;
  // The size goes to offset 12, which both forms have. A zero is written too, and makes the reply
  // failed.
  SetW(c.record, 12, size);
  Print("stats_buffer_size[%d]: %d validCount %d logEvents %llu dbgEvents %llu\n", int(programId), int(size),
        valid ? 1 : 0, static_cast<unsigned long long>(logEvents), static_cast<unsigned long long>(dbgEvents));
  Reply(c, size == 0 ? kCDurloStatusFailed : kCDurloStatusDone, c.cap);
}

void CNuvoCmdProcessor::Dsid(Cmd const& c) {
  const uint32_t dsid = W(c.record, 8);
  // Load sets this flag and Start clears it, so the id can change only between a start and the
  // first load after it.
  if (isProgramLoaded != 0) return Refuse(c, "!isProgramLoaded");
  Print("[%s] CMD = %#04x [%s], dsid=%d\n", name_, c.id, c.name, int(dsid));
  if (s_.engine != nullptr) s_.engine->updateDSID(dsid);
  Reply(c, kCDurloStatusDone, c.cap);
}

void CNuvoCmdProcessor::Mcache(Cmd const& c) {
  SetW(c.record, 8, 0x300000);
  Reply(c, kCDurloStatusDone, c.cap);
}

// The programId field works in both directions: it brings the mode and carries back the new id, or
// 0xFFFFFFFF on failure. The mode must therefore be read before the id is stored.
void CNuvoCmdProcessor::Load(Cmd const& c) {
  auto* load = reinterpret_cast<sCDurloCmdProgramLoad*>(c.record);
  const uint32_t mode = load->programId;
  Trace(1, 0, mode);
  Print("[%s]  CMD = %#04x [%s] : MODE = 0x%x\n", name_, c.id, c.name, mode);
  Print("kernel buf = 0x%x, size=0x%x\n", load->kernelSection.buffer, load->kernelSection.size);
  Print("TD buf     = 0x%x, size=0x%x\n", load->tdSection.buffer, load->tdSection.size);
  // Set before the attempt, so a load that fails also blocks DSID_SET until the next start.
  isProgramLoaded = 1;
  const uint32_t id = s_.prog != nullptr ? s_.prog->AddProgram(load) : kInvalid;
  load->programId = id;
  Trace(1, 1, id);
  if (id == kInvalid) {
    Print("program Id is invalid, load_program failed\n");
    return Reply(c, kCDurloStatusFailed, c.cap);
  }
  Reply(c, kCDurloStatusDone, c.cap);
}

void CNuvoCmdProcessor::Unload(Cmd const& c) {
  const uint32_t id = W(c.record, 8);
  Trace(1, 2, id);
  Print("[%s] CMD = %#04x [%s] : ProgramId = %d\n", name_, c.id, c.name, int(id));
  uint16_t status = kCDurloStatusDone;
  // The invalid id skips the deletion and is answered done. For a real id a missing program
  // manager counts as a failure, through the -1.
  if (id != kInvalid) {
    const int rc = s_.prog != nullptr ? s_.prog->DeleteProgram(id) : -1;
    if (rc != 0) {
      CLogger::Error("ERR: ", kSource, 1319, "CMD %#04x [%s]: program %u not deleted (%d)", c.id, c.name, id, rc);
      status = kCDurloStatusFailed;
    }
  }
  Trace(1, 3, id);
  Reply(c, status, c.cap);
}

void CNuvoCmdProcessor::Create(Cmd const& c) {
  const uint32_t id = W(c.record, 8);
  Trace(1, 4, id);
  Print("[%s]  CMD = %#04x [%s] : ProgramId = %d\n", name_, c.id, c.name, int(id));
  if (id == kInvalid) return Refuse(c, "pCmd->programId != (0xFFFFFFFF)");
  const uint32_t pid =
      s_.prog != nullptr ? s_.prog->CreateProcess(id, reinterpret_cast<sCDurloCmdCreateProcess*>(c.record)) : kInvalid;
  if (pid == kInvalid) {
    Print("create_process failed\n");
    // Offset 12 holds the process id in the reply. Writing the invalid id on failure keeps the
    // host from taking its own old word there for a process.
    SetW(c.record, 12, kInvalid);
    return Reply(c, kCDurloStatusFailed, c.cap);
  }
  SetW(c.record, 12, pid);
  Trace(1, 5, id, pid);
  Reply(c, kCDurloStatusDone, c.cap);
}

void CNuvoCmdProcessor::Terminate(Cmd const& c) {
  const uint32_t id = W(c.record, 8), proc = W(c.record, 12);
  Trace(1, 6, id, proc);
  Print("[%s]  CMD = %#04x [%s] : ProgramId = %d Process = %d \n", name_, c.id, c.name, int(id), int(proc));
  if (id == kInvalid) return Refuse(c, "pCmd->programId != ECDurloCmdId_Invalid");
  // Calls are flushed before the process goes away. Passing both ids lets the call manager limit
  // the flush to this process, whose calls the terminate aborts.
  if (s_.call != nullptr) s_.call->flushProcess(id, proc);
  const int rc = s_.prog != nullptr ? s_.prog->TerminateProcess(id, proc) : -1;
  uint16_t status = kCDurloStatusDone;
  if (rc != 0) {
    CLogger::Error("ERR: ", kSource, 1387, "CMD %#04x [%s]: process %u of program %u not terminated (%d)", c.id,
                   c.name, proc, id, rc);
    status = kCDurloStatusFailed;
  }
  Trace(1, 7, id, proc);
  Reply(c, status, c.cap);
}

// Logs a procedure call and hands it to the call manager. A done reply means the call was queued,
// not that it has run.
void CNuvoCmdProcessor::Call(Cmd const& c) {
  auto const* call = reinterpret_cast<sCDurloCmdProcedureCall const*>(c.record);
  const uint32_t prog = call->programId, proc = call->processId, priority = call->priority;
  const uint64_t uuid = call->uuid;
  const uint32_t n = call->nbfOfbuffers;
  Trace(1, 8, prog, proc, static_cast<uint32_t>(uuid >> 32), static_cast<uint32_t>(uuid));
  Print("[%s]  CMD = %#04x [%s] : ProgramId = %d ProcessId = %d, Procedure = %d\n", name_, c.id, c.name, int(prog),
        int(proc), int(call->procedureId));
  Print("\tBufs = %d Priority = %d uuid = %llx\n", int(n), int(priority), static_cast<unsigned long long>(uuid));
  // The record holds 64 buffers; a larger count is logged as far as there are.
  for (uint32_t i = 0; printEnable && i < n && i < kCDurloMaxCallBuffers; ++i) {
    Print("buf[%ld]=0x%x, size=0x%x, type=%d\n", long(i), call->buffers[i].buffer, call->buffers[i].size,
          int(call->buffers[i].type));
  }
  // Tested before SendCall, so the manager gets only priorities 2 to 7 from here; 1 and 8 are both
  // refused.
  if (priority < 2 || priority > 7) return Refuse(c, "(pCmd->priority >= 2)&&(pCmd->priority <= 7)");
  const int rc = s_.call != nullptr ? s_.call->SendCall(call) : -1;
  if (rc != 0) {
    CLogger::Error("ERR: ", kSource, 1426, "CMD %#04x [%s]: call not queued (%d)", c.id, c.name, rc);
    return Reply(c, kCDurloStatusFailed, c.cap);
  }
  Trace(1, 9, prog, proc, static_cast<uint32_t>(uuid));
  Reply(c, kCDurloStatusDone, c.cap);
}

// The controller's own properties, reached from Property for the groups 0x0000 and 0x1600.
// Property drops the result, so a -1 from here does not reach the host as a failure.
int CNuvoCmdProcessor::propertyWrite(uint32_t property, uint32_t value) {
  switch (property) {
    case 0x0001:
      // The image always has its server; without one the report names it
      // and the command is still answered.
      if (!DurloCheck(s_.server != nullptr, kSource, 570, "pServer")) return -1;
      s_.server->ProgramInfo();
      return 0;
    case 0x00A0:
      programStub = value != 0;
      return 0;
    case 0x00B0:
      // The pause is 10 seconds and runs in the caller's context, so the reply to the property
      // write waits for it.
      if (value == 2) host_->Pause(10000000);
      if (value == 1) host_->DebugTrap();
      return 0;
    case 0x00C0:
      if (s_.engine != nullptr) {
        if (value != 0) {
          s_.engine->powerUpNuvo();
        } else {
          s_.engine->powerDownNuvo();
        }
      }
      return 0;
    case 0x1603:
    case 0x1604:
      return s_.rpc != nullptr ? s_.rpc->PropertyWrite(property, value) : 0;
    default:
      if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, 602, "Unknown property");
      return -1;
  }
}

// The word covers bytes 8 to 11, hence the minimum of 12. Before the first command, or for one
// that is just a header, the result is 0.
uint32_t CNuvoCmdProcessor::CurrentChannelWord() const {
  return current_ != nullptr && currentSize_ >= 12 ? W(current_, 8) : 0;
}

// Logs the command taken last, with the time in seconds. At 24 ticks per microsecond a time code
// of 48000000 prints as 2.000000.
int CNuvoCmdProcessor::ChannelCmd() {
  const uint32_t channel = CurrentChannelWord();
  const float frequency = static_cast<float>(IspTimestampFrequency()) * 1000000.0f;
  char const* name = CmdStringGet(currentId_);
  const uint64_t t0 = IspTimeCodeGet();
  Print("[%s: %.6f] CH = %zx CMD = %#04x [%s]\n", name_, static_cast<double>(static_cast<float>(t0) / frequency),
        static_cast<size_t>(channel), currentId_, name);
  // Bit 30 of dbgLevel adds an entry to the trace buffer. Its delta runs from before the Print
  // above to this point: 240 ticks at 24 per microsecond come out as 10 us.
  if ((static_cast<uint32_t>(dbgLevel) & (1u << 30)) != 0 && CTraceBuffer::instance != nullptr) {
    const uint64_t t1 = IspTimeCodeGet();
    CTraceBuffer::instance->addItem(255, "[%s: %.6f (delta: %f us)] CMD = %#04x [%s] Executed.", name_,
                                    static_cast<double>(static_cast<float>(t1) / frequency),
                                    static_cast<double>(static_cast<float>(t1 - t0) * 1000000.0f / frequency),
                                    currentId_, name);
  }
  return 0;
}

// Only logs that the channel was not ready; the -1 tells the caller the command was not taken.
int CNuvoCmdProcessor::ChannelCmdInvalid() {
  const uint32_t channel = CurrentChannelWord();
  Print("CH = %zx NOT READY, CMD = %#04x [%s]\n", static_cast<size_t>(channel), currentId_, CmdStringGet(currentId_));
  return -1;
}

// `out` is any printf-like function, so the listing does not depend on printEnable.
void CNuvoCmdProcessor::Info(int (*out)(char const*, ...)) const {
  out("  Streams = %d\n", int(channels_));
  out("  Controller = %p\n", static_cast<void*>(nullptr));
  out("  Command log [Last issued first]:\n");
  if (logCount_ == 0) {
    out("    No commands issued so far.\n");
    return;
  }
  const uint32_t n = logCount_ < kLogSize ? logCount_ : kLogSize;
  for (uint32_t k = 0; k < n; ++k) {
    // Numbers run back from the newest command: after five they are 4, 3, 2, 1, 0. Once the log
    // has wrapped, only the last kLogSize are listed. The mask must match the one Process stores
    // with.
    const uint32_t number = logCount_ - 1 - k;
    LogEntry const& e = log_[number & (kLogSize - 1)];
    char const* name = GetString_eCDurloCmdID(e.id);
    if (name == nullptr) name = "UNKNOWN ID";
    if (e.channel == channels_) {
      out("    [%08d] ->        %#08x [%s]\n", int(number), e.id, name);
    } else {
      out("    [%08d] -> [CH %u] %#08x [%s]\n", int(number), unsigned(e.channel), e.id, name);
    }
  }
}
