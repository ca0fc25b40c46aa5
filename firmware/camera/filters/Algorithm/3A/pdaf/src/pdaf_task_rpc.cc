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
    uint32_t const answer = CRPCClient::instance->UserRequest(r->procedure, r->entries, buffers);
    uint32_t const status = answer == 0xFFFFFFFFu ? ERROR_TIMEOUT : answer;
    if (!r->noWait) return status;
    if (r->done) r->done(r, status);
    return STATUS_OK;
  }
};

}  // namespace

RemoteClient* BackChannelClient() {
  static CBackChannelClient client;
  return &client;
}

}  // namespace PixelEngine
}  // namespace PDAF
