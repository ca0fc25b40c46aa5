// The controller's host command processor: every record posted on "IO" is
// checked and handled here and answered in place, with a fixed size or the
// host's reply capacity. The checks that the host can fail (sizes, reply
// capacities, ids, priorities, states, ring and doorbell ranges) answer
// with status 1 and an "ERR: " line; the command is not carried out and the
// controller goes on.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "durlo/cmd.h"
#include "durlo/nuvo_services.h"
#include "durlo/port.h"

class CNuvoCmdProcessor : public DurloHeapObject {
 public:
  struct Services {
    INuvoProgramManager* prog = nullptr;
    INuvoCallManager* call = nullptr;
    INuvoEngine* engine = nullptr;
    INuvoPowerControl* power = nullptr;
    INuvoMediaBus* bus = nullptr;
    INuvoProgramServer* server = nullptr;
    INuvoBackChannel* rpc = nullptr;
  };
  // The window of host-shared memory the firmware addresses, and the
  // doorbell registers a media-bus peer may be rung through (offsets in
  // the doorbell block, 4-byte aligned, bits 0-31).
  static constexpr uint64_t kSharedBase = 0x01000000;
  static constexpr uint64_t kSharedEnd = 0xE0000000;
  static constexpr uint32_t kDoorbellWindow = 0x1000;
  static constexpr uint32_t kMinRing = 256;
  static constexpr uint64_t kStartRegister = 0x281140008ull;
  static constexpr uint64_t kStartValue = 0x10001BFC00000000ull;
  static constexpr uint32_t kLogSize = 16;

  CNuvoCmdProcessor(char const* name, INuvoControllerHost* host, Services services, uint32_t channels = 3);

  // One command: `size` as posted, `cap` the slot's argument word.
  void Process(void* record, uint32_t size, uint32_t cap);
  // The controller's own properties (groups 0x0000 and 0x1600).
  int propertyWrite(uint32_t property, uint32_t value);
  // The command log and the controller's lines, through `out`.
  void Info(int (*out)(char const*, ...)) const;
  char const* CmdStringGet(uint32_t id) const;
  // The channel state machines' command handlers: the current command's
  // line with its channel word (the word at +8; 0 for a shorter record),
  // and its executed line in the trace buffer while the debug level has
  // bit 30 set; a command on a channel not set up is refused (-1).
  int ChannelCmd();
  int ChannelCmdInvalid();
  // A line while print enable is on (also into the trace buffer at level
  // 255); 0 when printing is off.
  int Print(char const* format, ...) __attribute__((format(printf, 2, 3)));

  bool printEnable = false;
  bool programStub = false;
  uint32_t isProgramLoaded = 0;
  int dbgLevel = 20;
  uint32_t logCount() const { return logCount_; }
  Services& services() { return s_; }

 private:
  struct Row;
  struct Cmd {
    uint8_t* record;
    uint32_t size, cap, id;
    char const* name;
  };
  static Row const kRows[];
  static Row const* Find(uint32_t id);

  // Answers: status and a post of `bytes`, the reply capacity's (Reply) or
  // a fixed size of the command's own (ReplySized, status 0); a post that
  // fails is logged with the check it broke.
  void Reply(Cmd const& c, uint16_t status, uint32_t bytes);
  void ReplySized(Cmd const& c, uint32_t bytes);
  void Answer(Cmd const& c, uint16_t status, uint32_t bytes, char const* check, int line);
  void Refuse(Cmd const& c, char const* why);
  bool MainEvent(Cmd const& c, int event);
  void Trace(int type, int code, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0);
  bool EndpointIdle(Cmd const& c);
  bool DrainAndCompare();  // false when the engine did not go idle
  bool InWindow(uint64_t address, uint64_t size) const;

  void Start(Cmd const& c);
  void StopOrSuspend(Cmd const& c, bool suspend);
  void Reset(Cmd const& c);
  void ConfigGet(Cmd const& c);
  void PrintEnable(Cmd const& c);
  void BuildInfo(Cmd const& c);
  void TimeProfile(Cmd const& c);
  void RunMode(Cmd const& c);
  void PowerDown(Cmd const& c);
  void PmuBase(Cmd const& c);
  void RpcCheck(Cmd const& c);
  void RpcEnable(Cmd const& c);
  void PlatformInfo(Cmd const& c);
  void PowerDevice(Cmd const& c);
  void IpcSet(Cmd const& c);
  void IpcUnset(Cmd const& c);
  void Property(Cmd const& c);
  void PropertyRead(Cmd const& c);
  void DataFileLoad(Cmd const& c);
  void TraceEnable(Cmd const& c);
  void ResourceInfo(Cmd const& c);
  void StatsSize(Cmd const& c);
  void Dsid(Cmd const& c);
  void Mcache(Cmd const& c);
  void Load(Cmd const& c);
  void Unload(Cmd const& c);
  void Create(Cmd const& c);
  void Terminate(Cmd const& c);
  void Call(Cmd const& c);
  void AtOnce(Cmd const& c);

  char name_[32];
  INuvoControllerHost* host_;
  Services s_;
  uint32_t channels_;
  struct LogEntry {
    uint32_t id;
    uint64_t channel;
  } log_[kLogSize] = {};
  uint32_t logCount_ = 0;
  // The command being processed: its id, size as received and record.
  uint32_t currentId_ = 0, currentSize_ = 0;
  uint8_t const* current_ = nullptr;
  uint32_t CurrentChannelWord() const;
  // The rings the last IPC_ENDPOINT_SET wired, unwired by the unset.
  struct Ring {
    uint32_t address, size;
  } wired_[2] = {};
  bool ipcWired_ = false;
};
