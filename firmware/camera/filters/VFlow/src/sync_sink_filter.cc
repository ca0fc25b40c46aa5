/*
 * Connects the synchronising sink to real buffers, pools and the RTXC task. The filter passes
 * deliveries to the sink and also serves as the interface through which the sink retains, hooks
 * and hands over buffers. Wake signals the semaphore obtained when the task is spawned, and
 * SignalProcessor passes a signal on to the sink.
 */
#include "camera/sync_sink_filter.h"

#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/buffer_pool_manager.h"

CSyncSinkFilter::CSyncSinkFilter(char const* name, CObject* parent, int priority, unsigned long channels,
                                 CBufferPoolDynamicManagerSynch* host)
    : CMultiSink(name, parent, priority, channels, kPorts, CSyncSink::kInputs),
      sink(Name(), channels, this),
      manager(host) {
  // The sink's lines follow the object's debug level.
  sink.dbgLevel = DbgLevelGet();
  spawned = SpawnWithSignal(kStack, &signalSema, false) == 0;
}

// The sink keeps its own copy of the level, so both must change together.
int CSyncSinkFilter::DbgLevelSet(int level) {
  sink.dbgLevel = level;
  return CMultiSink::DbgLevelSet(level);
}

CSyncSinkFilter::~CSyncSinkFilter() = default;

int32_t CSyncSinkFilter::GetRetain(CBuffer* b) { return b ? b->GetRetain() : 0; }
void CSyncSinkFilter::Retain(CBuffer* b) {
  if (b) b->Retain(false, false);
}
void CSyncSinkFilter::Release(CBuffer* b) {
  if (b) b->Release(false, false);
}
void CSyncSinkFilter::HookSet(CBuffer* b, Hook hook, void* context) {
  if (b) b->ReleaseCallbackSet(hook, context);
}
void* CSyncSinkFilter::HookContext(CBuffer* b) { return b ? b->ReleaseCallbackContext() : nullptr; }
// The -1 for a missing buffer or pool makes the sink leave that buffer out of its records.
long CSyncSinkFilter::HostPoolId(CBuffer* b) { return b && b->Pool() ? b->Pool()->PoolId() : -1; }
uint8_t* CSyncSinkFilter::Plane0(CBuffer* b, uint64_t* size) {
  *size = b ? b->Size(0) : 0;
  return b ? static_cast<uint8_t*>(b->Data(0)) : nullptr;
}

int CSyncSinkFilter::GiveAccessToHost(uint64_t input, unsigned long count, CBuffer* const* buffers,
                                      uint64_t extraLength, void const* extra) {
  // Without a manager every hand-over fails, and the sink still frees its record.
  if (!manager) return -1;
  // The manager carries at most 52 bytes of the record's extra data.
  uint32_t const user = extraLength > 52 ? 52 : static_cast<uint32_t>(extraLength);
  int const r = manager->GiveAccessToHost(static_cast<uint32_t>(input), count, buffers, user, extra);
  // Only hand-overs the manager accepted are counted.
  if (r == 0) ++handOvers;
  return r;
}

uint64_t CSyncSinkFilter::TimeCode() { return IspTimeCodeGet(); }

void CSyncSinkFilter::Wake() {
  // Does nothing while there is no semaphore to signal.
  if (signalSema) KS_signal(static_cast<SEMA>(signalSema));
}

void CSyncSinkFilter::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers,
                                      unsigned long extraLength, void* extra) {
  ++framesIn;
  sink.BufferProcessor(input, count, buffers, extraLength, extra);
}

unsigned long CSyncSinkFilter::SignalProcessor(long) {
  sink.SignalProcessor();
  return 0;
}
