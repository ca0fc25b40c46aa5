// The linear allocator's neural-accelerator port, filled by the client: an
// allocator's network blocks are the client's IPC shared buffers.
#include "camera/linear_allocator.h"
#include "camera/nuvo_client.h"

namespace {

// A block only once endpoint 0 is up.
void* IpcBlockGet(unsigned long size, unsigned& index) {
  return CNuvoClient::Ready() ? CNuvoClient::instance->GetIpcSharedBuffer(size, index) : nullptr;
}

void IpcBlockPut(void* block, unsigned index) {
  if (CNuvoClient::instance) CNuvoClient::instance->ReturnIpcSharedBuffer(block, index);
}

sNeuralIpcPort const kPort = {IpcBlockGet, IpcBlockPut};

}  // namespace

void CNuvoClient::InstanceSet(CNuvoClient* client) {
  instance = client;
  CAllocatorLinear::NeuralIpcPortSet(client ? &kPort : nullptr);
}
