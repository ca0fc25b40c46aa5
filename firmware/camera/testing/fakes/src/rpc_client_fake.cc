// Fake of the back-channel client: each call recorded with its arguments,
// each result scripted; file reads and information are served from the
// fakes' file store (SetFile), so a caller sees real bytes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "camera/fakes/files.h"
#include "camera/fakes/rpc.h"
#include "camera/fakes/recorder.h"
#include "camera/rpc_client.h"

using camera::fakes::Arg;
using camera::fakes::Recorder;

CRPCClient* CRPCClient::instance = nullptr;

void CRPCClient::TracePost2Host(uint32_t kind, uint32_t category, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  Recorder::Instance().Call("TracePost2Host", {Arg(kind), Arg(category), Arg(a), Arg(b), Arg(c), Arg(d)});
}

uint32_t CRPCClient::ErrorNotification(uint32_t code, uint32_t second, uint32_t third) {
  Recorder::Instance().Call("ErrorNotification", {Arg(code), Arg(second), Arg(third)});
  return static_cast<uint32_t>(Recorder::Instance().Result("ErrorNotification"));
}

uint32_t CRPCClient::ControllerNotification(uint32_t id, uint32_t value) {
  Recorder::Instance().Call("ControllerNotification", {Arg(id), Arg(value)});
  return static_cast<uint32_t>(Recorder::Instance().Result("ControllerNotification"));
}

uint32_t CRPCClient::FileInfo(sCIspCmdBackChannelDbgRPCFileInfo* record) {
  if (!record) {
    Recorder::Instance().Call("FileInfo", {"null"});
    return 0xFFFFFFFFu;
  }
  uint32_t const length = record->pathLength <= sizeof record->path ? record->pathLength : 0;
  Recorder::Instance().Call("FileInfo", {Arg(record->path, length)});
  // As the host: a path field padded with NULs names the text before them.
  std::string name(record->path, length);
  name.erase(name.find_last_not_of('\0') + 1);
  std::string const* file = camera::fakes::File(name);
  record->result = file ? 0 : 0xFFFFFFFFu;
  if (file) record->word0 = static_cast<uint32_t>(file->size());
  return record->result;
}

uint32_t CRPCClient::FileRead(char const* path, uint32_t pathLength, uint8_t* buffer, uint32_t size, uint32_t offset) {
  Recorder::Instance().Call("FileRead", {Arg(path, pathLength), Arg(size), Arg(offset)});
  std::string const* file = path ? camera::fakes::File(std::string(path, pathLength)) : nullptr;
  if (!file || !buffer || offset > file->size()) return 0xFFFFFFFFu;
  size_t const n = std::min<size_t>(size, file->size() - offset);
  std::memcpy(buffer, file->data() + offset, n);
  return static_cast<uint32_t>(n);
}

uint32_t CRPCClient::FileWrite(char const* path, uint32_t pathLength, uint8_t const* buffer, uint32_t size,
                               uint32_t append) {
  Recorder::Instance().Call("FileWrite", {Arg(path, pathLength), Arg(size), Arg(append)});
  if (!path || (!buffer && size)) return 0xFFFFFFFFu;
  camera::fakes::WriteFile(std::string(path, pathLength), reinterpret_cast<char const*>(buffer), size, append != 0);
  return static_cast<uint32_t>(Recorder::Instance().Result("FileWrite"));
}

void CRPCClient::Suspend() { Recorder::Instance().Call("CRPCClient::Suspend"); }

void CRPCClient::Enable(uint32_t enable) { Recorder::Instance().Call("CRPCClient::Enable", {Arg(enable)}); }

uint32_t CRPCClient::EnableMask() const {
  return static_cast<uint32_t>(Recorder::Instance().Result("CRPCClient::EnableMask"));
}

int CRPCClient::PropertyWrite(uint32_t property, uint32_t value) {
  Recorder::Instance().Call("CRPCClient::PropertyWrite", {Arg(property), Arg(value)});
  return static_cast<int>(Recorder::Instance().Result("CRPCClient::PropertyWrite"));
}

int CRPCClient::PropertyRead(uint32_t property, uint32_t* value) {
  Recorder::Instance().Call("CRPCClient::PropertyRead", {Arg(property)});
  if (value) *value = static_cast<uint32_t>(Recorder::Instance().Result("CRPCClient::PropertyValue"));
  return static_cast<int>(Recorder::Instance().Result("CRPCClient::PropertyRead"));
}

uint32_t CRPCClient::UserRequest(uint32_t code, uint32_t count, uint32_t const (*)[3]) {
  Recorder::Instance().Call("CRPCClient::UserRequest", {Arg(code), Arg(count)});
  return static_cast<uint32_t>(Recorder::Instance().Result("CRPCClient::UserRequest"));
}

uint32_t CRPCClient::MCacheRequest(uint32_t cache, uint32_t size) {
  Recorder::Instance().Call("CRPCClient::MCacheRequest", {Arg(cache), Arg(size)});
  return static_cast<uint32_t>(Recorder::Instance().Result("CRPCClient::MCacheRequest"));
}

uint32_t CRPCClient::MCacheUpdate(uint32_t cache, uint32_t size) {
  Recorder::Instance().Call("CRPCClient::MCacheUpdate", {Arg(cache), Arg(size)});
  return static_cast<uint32_t>(Recorder::Instance().Result("CRPCClient::MCacheUpdate"));
}

uint32_t CRPCClient::MCacheRelease(uint32_t cache) {
  Recorder::Instance().Call("CRPCClient::MCacheRelease", {Arg(cache)});
  return static_cast<uint32_t>(Recorder::Instance().Result("CRPCClient::MCacheRelease"));
}

namespace {
struct PendingRequest {
  CRPCClient::UserRequestDone done;
  void* context;
  CRPCClient::UserRequestLate late;
};
std::vector<PendingRequest>& Pending() {
  static std::vector<PendingRequest> pending;
  return pending;
}
// Completed without an answer: still the host's until let go.
std::vector<PendingRequest>& Owed() {
  static std::vector<PendingRequest> owed;
  return owed;
}
}  // namespace

// A no-wait request: recorded; a scripted non-zero result refuses it,
// otherwise it waits for CompleteUserRequests.
uint32_t CRPCClient::UserRequestNoWait(uint32_t code, uint32_t count, uint32_t const (*)[3], UserRequestDone done,
                                       void* context, UserRequestLate late) {
  Recorder::Instance().Call("CRPCClient::UserRequestNoWait", {Arg(code), Arg(count)});
  uint32_t const refused = static_cast<uint32_t>(Recorder::Instance().Result("CRPCClient::UserRequestNoWait"));
  if (refused || !done) return 0xFFFFFFFFu;
  Pending().push_back({done, context, late});
  return 0;
}

namespace camera::fakes {

unsigned CompleteUserRequests(uint32_t result) {
  std::vector<PendingRequest> const now = Pending();
  Pending().clear();
  for (PendingRequest const& p : now) {
    p.done(p.context, result);
    if (result == 0xFFFFFFFFu && p.late) Owed().push_back(p);
  }
  return static_cast<unsigned>(now.size());
}

unsigned LetGoUserRequests() {
  std::vector<PendingRequest> const now = Owed();
  Owed().clear();
  for (PendingRequest const& p : now) p.late(p.context);
  return static_cast<unsigned>(now.size());
}

unsigned PendingUserRequests() { return static_cast<unsigned>(Pending().size()); }

}  // namespace camera::fakes
