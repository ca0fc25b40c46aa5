// A small processing graph for the test image: a source filter fills
// buffers from a static pool and posts them; a crop filter posts a window
// into each (a proxy) and lets the frame go; a sink checks and counts what
// arrives. Pipes join them; every filter has its own task.
#pragma once

#include <cstdint>

#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/filter.h"
#include "yomble/rtxc/pipe.h"

namespace yomble::testing {

class CSourceFilter : public CFilter {
 public:
  static constexpr unsigned long kProduce = 1;  // argument: the number of frames
  explicit CSourceFilter(CObject* parent) : CFilter("Source", parent, 30, 0, 1, 1) {}
  unsigned int Produce(uint64_t frames) { return CmdPost(kProduce, &frames, 1, -1); }
  uint64_t produced = 0;

 protected:
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long, void* args) override;
};

class CCropFilter : public CFilter {
 public:
  static constexpr uint32_t kOffset = 16;
  explicit CCropFilter(CObject* parent) : CFilter("Crop", parent, 25, 1, 1, 1) {}

 protected:
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
};

class CCountSink : public CMultiSink {
 public:
  explicit CCountSink(CObject* parent) : CMultiSink("Sink", parent, 20, 1, 1, 1) {}
  uint64_t frames = 0;
  uint64_t bad = 0;  // frames whose window did not hold the source's pattern
  uint64_t bytes = 0;

 protected:
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
};

// The graph with its pools and pipes under one parent object.
class CTestGraph : public CObject {
 public:
  static constexpr uint32_t kFrameSize = 256;
  static constexpr unsigned long kFrames = 4;

  CTestGraph();
  ~CTestGraph() override;
  // Spawns, binds, sets up and starts every filter: 0 when all went well.
  unsigned int Start();
  // Stops and tears down every filter.
  unsigned int Stop();

  CBufferPoolStatic* frames;
  CBufferPoolProxy* windows;
  CPipe* toCrop;
  CPipe* toSink;
  CSourceFilter* source;
  CCropFilter* crop;
  CCountSink* sink;
};

// What a graph takes from the image: tasks in use, objects in the object
// tree, and free kernel objects of each pool.
struct sImageCounts {
  int tasks, objects;
  unsigned long semaphores, mailboxes, queues, resources;
  static sImageCounts Now();
  bool operator==(sImageCounts const&) const = default;
};

// Builds the graph, starts it, moves `frames` frames, stops it, shows that
// a stopped filter drops what reaches it, and tears it down, printing each
// step (lines start "GRAPH: "; the last is "GRAPH: done"). True when every
// frame arrived intact and the counts came back.
bool RunGraphScenario(uint64_t frames);

}  // namespace yomble::testing
