// The back channel to the host as the camera's parts call it
// ("RPCDaemon"): trace events, error and controller notifications, file
// information, reads and writes served by the host, and the trace flush
// before a suspend. `CRPCClient::instance` is null until the camera
// controller has made the client; callers check it.
#pragma once

#include <cstdint>

class CEnvironment;

// The file record of a file request: the path, its length, and two words
// (read: offset and size; write: size and append flag; information: the
// size the host found), then the host's result.
struct sCIspCmdBackChannelDbgRPCFileInfo {
  char path[192];
  uint32_t pathLength;
  uint32_t word0;
  uint32_t word1;
  uint32_t result;
};
static_assert(sizeof(sCIspCmdBackChannelDbgRPCFileInfo) == 208, "the file record is 208 bytes");

class CRPCClient {
 public:
  static CRPCClient* instance;

  // One trace event (kind, category, then four argument words) to the host.
  void TracePost2Host(uint32_t kind, uint32_t category, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  // 0, or 1 when the notification was dropped.
  uint32_t ErrorNotification(uint32_t code, uint32_t second, uint32_t third);
  uint32_t ControllerNotification(uint32_t id, uint32_t value);
  // The host's result word of each file request.
  uint32_t FileInfo(sCIspCmdBackChannelDbgRPCFileInfo* record);
  uint32_t FileRead(char const* path, uint32_t pathLength, uint8_t* buffer, uint32_t size, uint32_t offset);
  uint32_t FileWrite(char const* path, uint32_t pathLength, uint8_t const* buffer, uint32_t size, uint32_t append);
  // Sends the trace events not yet sent, before the image suspends.
  void Suspend();
  // The enable word: while 0, traces, notifications and file requests do
  // nothing.
  void Enable(uint32_t enable);
  // The enable word the host set (its bits enable the remote calls by
  // operation); 0 before the client runs.
  uint32_t EnableMask() const;
  // Cache-partition requests to the host, queued to the client's task (no
  // wait): the answer lands in the board configuration's cache table. 0,
  // or 1 when the request was dropped (queue full, or disabled).
  uint32_t MCacheRequest(uint32_t cache, uint32_t size);
  uint32_t MCacheUpdate(uint32_t cache, uint32_t size);
  uint32_t MCacheRelease(uint32_t cache);
  // A request to the host (code 4 file information, 5 read, 6 write, or
  // the caller's own), with at most 8 buffers {low address word, size,
  // flags}; the caller waits for the answer. The host's result word, or
  // 0xFFFFFFFF when the request is refused or the host does not answer in
  // time.
  uint32_t UserRequest(uint32_t code, uint32_t count, uint32_t const (*buffers)[3]);
  // The same request without waiting (a no-wait request): queued to the
  // client's task, which makes the exchange and then calls
  // `done(context, result)` on that task with the host's result word, or
  // 0xFFFFFFFF when the host did not answer in time. 0 when queued;
  // 0xFFFFFFFF when refused at once (no `done`, more than 8 buffers, a
  // buffer outside the shared memory, the client's queue full), `done`
  // then never called.
  // A request the host did not answer in time is still the host's: its
  // buffers may yet be written. `late`, when given, is called on the
  // client's task once nothing of the request is left with the host: when
  // the host's late answer comes (the client looks for it at least every
  // 100 ms while one is owed), or at once after `done` for a request that
  // never reached the host. Never for a request answered in time.
  using UserRequestDone = void (*)(void* context, uint32_t result);
  using UserRequestLate = void (*)(void* context);
  uint32_t UserRequestNoWait(uint32_t code, uint32_t count, uint32_t const (*buffers)[3], UserRequestDone done,
                             void* context, UserRequestLate late = nullptr);
  // Sets one of the client's properties: 0x1601 the power status (bit 0,
  // sent to the host as CISP_CMD_CH_POWER_CONTROL; the write waits for the
  // host's answer and fails without one), 0x1602 the trace-event mask,
  // 0x1603 the trace flush period in milliseconds (at most 29). 0, or -1
  // for an unknown property, a value out of range or a power control the
  // host did not answer.
  int PropertyWrite(uint32_t property, uint32_t value);
  // Reads one of them without asking the host: the power status
  // (0xFFFFFFFF until the host has answered a power control), the mask's
  // low 32 bits, the flush period. 0, or -1 for an unknown property.
  int PropertyRead(uint32_t property, uint32_t* value);
};

// Starts the back channel "RPCDaemon" on "IO_T2H" (its task, trace buffers
// and shared blocks) and publishes `CRPCClient::instance`; false when it
// could not start. Where the client is a fake, this is not linked.
bool CRPCClientStart(CEnvironment* env, int priority);
