// The host driver's service of a framework image's channels once it has
// booted: it opens the host's end of all seven channels, decodes the
// "TERMINAL" records into the image's log, answers the shared-memory
// manager's requests on "SHAREDMALLOC" from a region of shared memory, and
// sends host commands on "IO" and "DEBUG".
//
// Records and requests that break the protocol (a record outside shared
// memory or of a bad length or type, a free of a block never granted) are
// reported as protocol errors and the service goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/yomble/framework_boot.h"
#include "host/yomble/iop_host.h"

namespace host::yomble {

// The host's names (handles) of blocks in shared memory. Links of images
// that share memory share one, so that a block granted to one image can be
// remapped by another by its handle.
// The links of two images are served on two threads: the names are taken
// under a lock. Each link forgets only the names it gave (two images'
// own shared regions may lie at the same addresses).
class BlockHandles {
 public:
  uint32_t Name(uint64_t address, uint64_t size);
  bool Find(uint32_t handle, uint64_t* address, uint64_t* size) const;
  void Forget(uint32_t handle);

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> blocks_;  // handle -> block
  uint32_t next_ = 1;
};

class FrameworkLink {
 public:
  using Doorbell = std::function<void(unsigned group)>;
  using Line = std::function<void(std::string const& line)>;

  // Blocks are granted from [heapBase, heapBase + heapSize) of shared memory.
  FrameworkLink(BootPort& port, Doorbell doorbell, uint64_t heapBase, uint64_t heapSize);

  // Reads the table and opens every channel. With `takeInbound` the inbound
  // rings become the host's: do that before acknowledging the boot, so that
  // the firmware never sees a zeroed slot (without it the host took them
  // already, FrameworkBoot::PrepareInbound).
  bool Open(uint64_t table, bool takeInbound, std::string* error);
  HostChannel* Channel(std::string const& name);

  // Every log line of the image ("[type] text", one call per record) and
  // every protocol error ("protocol: ...").
  void OnLine(Line line) { line_ = std::move(line); }
  // Every record's decoded text as it comes, with its type.
  void OnRecord(std::function<void(uint32_t type, std::string const& text)> record) { record_ = std::move(record); }
  // Sees, and may change, each answer to a "SHAREDMALLOC" request before
  // it is written (address, size, argument): a host that answers wrongly,
  // for the image's tests and fuzzers.
  using SharedMallocAnswer =
      std::function<void(SlotMessage const& request, uint32_t* address, uint32_t* size, uint32_t* argument)>;
  void OnSharedMallocAnswer(SharedMallocAnswer answer) { sharedMallocAnswer_ = std::move(answer); }
  // One pass: drains "TERMINAL" and answers "SHAREDMALLOC". Returns the
  // number of messages handled.
  size_t Poll();
  // Sends a message on an inbound channel and rings its group.
  bool Send(std::string const& channel, uint32_t address, uint32_t size, uint32_t argument);

  // Host-side blocks: granted to the firmware, or the host's own (command
  // records). 0 when the region, and every further one, is full.
  uint64_t Allocate(uint64_t size);
  // Blocks that the first region cannot hold are granted from [base, base
  // + size) next (further regions in the order given): more of the
  // image's shared window, so what fits the first region lies where it
  // always did.
  void GrantBeyond(uint64_t base, uint64_t size) { beyond_.push_back({base, size}); }
  bool Release(uint64_t address);
  // A block the host lends to be remapped by handle (a peer's block).
  uint32_t Lend(uint64_t address, uint64_t size);
  // Names blocks in `handles` from now on (shared with other links).
  void ShareHandles(std::shared_ptr<BlockHandles> handles) { handles_ = std::move(handles); }
  // Requests carrying `word` (the owner's tag) are granted from [base,
  // base + size) instead: memory the host shares with another image, so
  // that the peer can remap what this image announces.
  void GrantWordFrom(uint32_t word, uint64_t base, uint64_t size);

  size_t ProtocolErrors() const { return protocolErrors_; }
  std::string const& Log() const { return log_; }

 private:
  void Emit(std::string const& line);
  void Protocol(std::string const& what);
  size_t DrainTerminal();
  size_t ServeSharedMalloc();
  bool Unmap(uint64_t address);
  uint64_t Place(uint64_t size, uint64_t base, uint64_t limit);

  BootPort& port_;
  Doorbell doorbell_;
  uint64_t heapBase_, heapSize_;
  struct WordRegion {
    uint32_t word;
    uint64_t base, size;
  };
  std::vector<WordRegion> wordRegions_;
  std::vector<std::pair<uint64_t, uint64_t>> beyond_;  // base, size
  std::map<uint64_t, uint64_t> used_;                         // address -> size
  std::map<uint64_t, uint32_t> remapped_;                     // address -> remaps not yet undone
  std::map<uint64_t, uint32_t> named_;                        // address -> the handle this link gave it
  std::shared_ptr<BlockHandles> handles_ = std::make_shared<BlockHandles>();
  std::vector<std::unique_ptr<HostChannel>> channels_;
  Line line_;
  std::function<void(uint32_t, std::string const&)> record_;
  SharedMallocAnswer sharedMallocAnswer_;
  std::string log_, partial_;
  size_t protocolErrors_ = 0;
};

}  // namespace host::yomble
