#include "graph.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace yomble::testing {

namespace {

yombleMsg BufferMessage(CBuffer* b) {
  yombleMsg m{};
  m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
  m.ref.count = 1;
  m.ref.buffers[0] = b;
  return m;
}

}  // namespace

unsigned long CSourceFilter::CmdProcessor(unsigned long code, unsigned long length, unsigned long, void* args) {
  if (code != kProduce || length < sizeof(uint64_t) || IsStopped()) return 0;
  uint64_t n;
  std::memcpy(&n, args, sizeof n);
  for (uint64_t i = 0; i < n; ++i) {
    CBuffer* b = Pool(0) ? Pool(0)->Get(-1) : nullptr;
    if (!b) return 0;
    std::memset(b->Data(0), static_cast<int>(produced & 0xFF), b->Size(0));
    b->PayloadSet(b->Size(0));
    yombleMsg m = BufferMessage(b);
    OutputPost(0, &m, -1);
    b->Release(false, false);  // the pipe holds it for the crop filter now
    produced++;
  }
  return 0;
}

void CCropFilter::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers,
                                  unsigned long extraLength, void* extra) {
  auto* proxies = static_cast<CBufferPoolProxy*>(Pool(0));
  for (unsigned long i = 0; i < count && proxies; ++i) {
    CBuffer* b = buffers[i];
    if (!b) continue;
    const uint64_t offsets[] = {kOffset};
    const uint32_t sizes[] = {b->Size(0) - kOffset};
    const uint32_t payloads[] = {b->Payload(0) - kOffset};
    CBuffer* window = proxies->BufferLink(b->Tag(), b, 1, offsets, sizes, nullptr, payloads);
    if (!window) continue;
    yombleMsg m = BufferMessage(window);
    OutputPost(0, &m, -1);
    window->Release(false, false);
  }
  CIOObject::BufferProcessor(input, count, buffers, extraLength, extra);  // the frames themselves
}

void CCountSink::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers,
                                 unsigned long extraLength, void* extra) {
  for (unsigned long i = 0; i < count; ++i) {
    CBuffer* b = buffers[i];
    if (!b) continue;
    auto const* data = static_cast<uint8_t const*>(b->Data(0));
    bool ok = b->Payload(0) == CTestGraph::kFrameSize - CCropFilter::kOffset;
    for (uint32_t k = 0; ok && k < b->Payload(0); ++k) ok = data[k] == (frames & 0xFF);
    bad += !ok;
    bytes += b->Payload(0);
    frames++;
  }
  CIOObject::BufferProcessor(input, count, buffers, extraLength, extra);
}

CTestGraph::CTestGraph() : CObject("Graph", nullptr) {
  const uint32_t sizes[] = {kFrameSize}, alignments[] = {0};
  frames = new CBufferPoolStatic("Frames", this, kFrames, 1, sizes, alignments, nullptr);
  windows = new CBufferPoolProxy("Windows", this, kFrames, 1, sizes, alignments, nullptr);
  toCrop = new CPipe("SourceToCrop", this, 4);
  toSink = new CPipe("CropToSink", this, 4);
  source = new CSourceFilter(this);
  crop = new CCropFilter(this);
  sink = new CCountSink(this);
}

CTestGraph::~CTestGraph() {
  delete source;
  delete crop;
  delete sink;
  delete toCrop;
  delete toSink;
  delete windows;
  delete frames;
}

unsigned int CTestGraph::Start() {
  unsigned int r = source->Spawn(1024, 0, nullptr, false) | crop->Spawn(1024, 0, nullptr, false) |
                   sink->Spawn(1024, 0, nullptr, false);
  r |= sink->BindInput(0, 0, 0, toSink);
  r |= crop->BindInput(0, toCrop) | crop->BindOutput(0, toSink) | crop->BindBufferPool(0, windows);
  r |= source->BindOutput(0, toCrop) | source->BindBufferPool(0, frames);
  for (CIOObject* f : {static_cast<CIOObject*>(sink), static_cast<CIOObject*>(crop), static_cast<CIOObject*>(source)})
    r |= f->Setup() | f->Start();
  return r | sink->ChannelStart(0);
}

unsigned int CTestGraph::Stop() {
  unsigned int r = 0;
  for (CIOObject* f : {static_cast<CIOObject*>(source), static_cast<CIOObject*>(crop), static_cast<CIOObject*>(sink)})
    r |= f->Stop() | f->TearDown();
  return r | sink->ChannelStop(0);
}

}  // namespace yomble::testing

namespace yomble::testing {

namespace {

char gText[4096];
size_t gTextLength;

int Keep(char const* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(gText + gTextLength, sizeof gText - gTextLength, format, args);
  va_end(args);
  if (n > 0) gTextLength = std::min(sizeof gText - 1, gTextLength + static_cast<size_t>(n));
  return n;
}

// The task pool tells its use only in its report.
int TasksInUse() {
  gTextLength = 0;
  gText[0] = 0;
  CTaskPool::instance->Info(Keep);
  char const* at = std::strstr(gText, "  in-use = ");
  int n = -1;
  if (at) std::sscanf(at, "  in-use = %d", &n);
  return n;
}

int ObjectsBelow(CObjectTree const* node) {
  int n = 0;
  for (uint64_t i = 0; i < node->ChildCount(); ++i)
    if (CObjectTree const* c = node->Child(static_cast<int>(i))) n += 1 + ObjectsBelow(c);
  return n;
}

void Print(char const* what, sImageCounts const& c) {
  CLogger::Print("GRAPH: %s: %d tasks, %d objects, free semaphores %lu, mailboxes %lu, queues %lu, resources %lu\n",
                 what, c.tasks, c.objects, c.semaphores, c.mailboxes, c.queues, c.resources);
}

}  // namespace

sImageCounts sImageCounts::Now() {
  return {TasksInUse(),
          ObjectsBelow(CObjectTree::Base()),
          CSemaphorePool::instance->Available(),
          CMailboxPool::instance->Available(),
          CQueuePool::instance->Available(),
          CResourcePool::instance->Available()};
}

bool RunGraphScenario(uint64_t n) {
  sImageCounts before = sImageCounts::Now();
  Print("before", before);
  auto* g = new CTestGraph;
  bool ok = g->Start() == 0;
  Print("started", sImageCounts::Now());
  ok = g->source->Produce(n) == 0 && ok;
  CLogger::Print("GRAPH: %llu frames produced, %llu received, %llu bad, %llu bytes\n",
                 static_cast<unsigned long long>(g->source->produced), static_cast<unsigned long long>(g->sink->frames),
                 static_cast<unsigned long long>(g->sink->bad), static_cast<unsigned long long>(g->sink->bytes));
  ok = ok && g->sink->frames == n && g->sink->bad == 0;
  ok = g->Stop() == 0 && ok;
  yombleMsg m{};
  m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
  m.ref.count = 1;
  m.ref.buffers[0] = g->frames->Get(0);
  g->toCrop->Post(&m, 0);
  if (m.ref.buffers[0]) m.ref.buffers[0]->Release(false, false);
  CLogger::Print("GRAPH: stopped; a frame posted to the stopped crop filter: %llu dropped, frames in pool %d of %lu\n",
                 static_cast<unsigned long long>(g->crop->DroppedBuffers()), g->frames->BufferInPoolGet(),
                 g->frames->Capacity());
  ok = ok && g->crop->DroppedBuffers() == 1 && g->frames->BufferInPoolGet() == static_cast<int>(g->frames->Capacity());
  delete g;
  sImageCounts after = sImageCounts::Now();
  Print("torn down", after);
  ok = ok && after == before;
  CLogger::Print("GRAPH: counts as before: %s\n", after == before ? "YES" : "NO");
  CLogger::Print("GRAPH: done\n");
  return ok;
}

}  // namespace yomble::testing
