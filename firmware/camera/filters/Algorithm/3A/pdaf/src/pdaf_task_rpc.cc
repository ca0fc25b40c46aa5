// The back channel as the pixel-engine pool's remote-call client.
#include "camera/pdaf_task.h"
#include "camera/rpc_client.h"

namespace PDAF {
namespace PixelEngine {

namespace {

class CBackChannelClient : public RemoteClient {
 public:
  uint32_t ProcedureMask() const override { return CRPCClient::instance ? CRPCClient::instance->EnableMask() : 0; }

  uint32_t SendUserRequest(RemoteRequest* r) override {
    if (!r) return ERROR_PARAMETER;
    if (!CRPCClient::instance) return ERROR_OTHERS;
    if (r->entries == 0 || r->entries > 8) return ERROR_PARAMETER;
    uint32_t buffers[8][3] = {};
    for (uint32_t k = 0; k < r->entries; ++k)
      buffers[k][0] = r->entry[k].address, buffers[k][1] = r->entry[k].size, buffers[k][2] = r->entry[k].direction;
    if (!r->noWait) return StatusOf(CRPCClient::instance->UserRequest(r->procedure, r->entries, buffers));
    // A non-blocking run: the client's task makes the exchange and hands
    // the status to the request's completion; a request it cannot take is
    // refused at once.
    if (!r->done) return ERROR_PARAMETER;
    return CRPCClient::instance->UserRequestNoWait(r->procedure, r->entries, buffers, &Finished, r, &LetGo) == 0
               ? STATUS_OK
               : ERROR_NO_RESOURCE;
  }

 private:
  static uint32_t StatusOf(uint32_t answer) { return answer == 0xFFFFFFFFu ? ERROR_TIMEOUT : answer; }
  static void Finished(void* context, uint32_t answer) {
    auto* r = static_cast<RemoteRequest*>(context);
    if (r && r->done) r->done(r, answer == 0xFFFFFFFFu ? kNoAnswer : answer);
  }
  static void LetGo(void* context) {
    auto* r = static_cast<RemoteRequest*>(context);
    if (r && r->done) r->done(r, kLetGo);
  }
};

}  // namespace

RemoteClient* BackChannelClient() {
  static CBackChannelClient client;
  return &client;
}

}  // namespace PixelEngine
}  // namespace PDAF
