// Small camera utilities: the linear allocator (many buffer requests met by
// one shared-memory block), the profiling nodes on the ISP time code and
// the truncated CRC-16 put on host-shared data.
#pragma once

#include <cstdint>

// Where the neural-accelerator blocks come from: the accelerator's client
// installs its pair of calls while it runs. `get` gives a block of `size`
// bytes the accelerator maps and its IPC index, or null; `put` gives a
// block back by its index.
struct sNeuralIpcPort {
  void* (*get)(unsigned long size, unsigned& index);
  void (*put)(void* block, unsigned index);
};

class CAllocatorLinear {
 public:
  enum Type : uint32_t { kHostShared = 0, kNeuralIpc = 1 };
  // The neural-accelerator port (null: no client, a kNeuralIpc allocator
  // gets no block and gives none back).
  static void NeuralIpcPortSet(sNeuralIpcPort const* port) { neuralIpcPort = port; }
  static constexpr uint32_t kMaxRequests = 1000;
  static constexpr uint32_t kTag = 0x414C4F43;  // 'ALOC'

  CAllocatorLinear(unsigned long tag, Type type);
  ~CAllocatorLinear();
  CAllocatorLinear(CAllocatorLinear const&) = delete;
  CAllocatorLinear& operator=(CAllocatorLinear const&) = delete;

  // Records `target` at the current total and adds `size` rounded up to
  // `alignment` (a power of two). 1 when recorded; 0 (nothing recorded)
  // for a null target, an alignment of 0 or not a power of two, a size
  // whose rounding does not fit, or the 1000th request and beyond.
  int request(uint64_t* target, uint32_t size, uint32_t alignment);
  // One block for all requests, each target given its address. 1 when
  // allocated (or already allocated); 0 when nothing was requested or the
  // block was refused, and then every target holds 0.
  int allocate();
  // Gives the block back and forgets the targets; the requests stay, so
  // they can be allocated again.
  int deallocate();

  // The constructor's first argument, kept as given.
  uint64_t Tag() const { return tag; }
  uint64_t Total() const { return total; }
  uint32_t Count() const { return count; }
  uint64_t Base() const { return base; }
  // The IPC index of a neural-accelerator block (-1 otherwise).
  int32_t IpcIndex() const { return handle; }
  // The offset of request `index`, 0 for an index not recorded.
  uint64_t Offset(uint32_t index) const { return index < count ? offset[index] : 0; }

 private:
  void WriteTargets(uint64_t address) const;

  static inline sNeuralIpcPort const* neuralIpcPort = nullptr;
  Type type;
  int32_t handle = -1;
  uint64_t tag;
  uint64_t total = 0;
  uint32_t count = 0;
  uint64_t base = 0;
  uint64_t offset[kMaxRequests] = {};
  uint64_t* target[kMaxRequests] = {};
};

class CProfileUtility {
 public:
  static constexpr uint32_t kNodes = 20;
  static constexpr unsigned kNameChars = 14;
  enum : uint8_t { kRunning = 1, kNamed = 2 };
  struct sNode {
    char name[16];
    uint64_t start, accumulated;
    uint32_t count;
    uint8_t flags;
  };

  CProfileUtility() { clear(); }
  int clear();
  // The node operations return 0, or -1 (nothing changed) for a node of 20
  // or more. A node keeps the first name it is given (14 characters).
  int startNode(uint32_t node, char const* name);
  int stopNode(uint32_t node);
  int updateNode(uint32_t node, char const* name, uint64_t value);
  int summary(uint32_t) const { return 0; }

  // Node `node`, or null past the last.
  sNode const* Node(uint32_t node) const { return node < kNodes ? &nodes[node] : nullptr; }
  int32_t Current() const { return current; }

 private:
  void Name(sNode& n, char const* name);

  sNode nodes[kNodes];
  int32_t current = -1;
};

// One profiler node timed over a scope (started at construction, stopped
// when the scope ends, whichever way it ends).
class CProfileScope {
 public:
  CProfileScope(CProfileUtility& p, uint32_t node, char const* name) : profiler(p), node(node) {
    profiler.startNode(node, name);
  }
  ~CProfileScope() { profiler.stopNode(node); }
  CProfileScope(CProfileScope const&) = delete;
  CProfileScope& operator=(CProfileScope const&) = delete;

 private:
  CProfileUtility& profiler;
  uint32_t node;
};

// The exclusive OR of the first min(a, b) / 4 words folded to 16 bits; 0
// for fewer than 4 bytes or no data.
uint32_t CRC16Truncated(uint32_t const* data, unsigned long a, unsigned long b);
