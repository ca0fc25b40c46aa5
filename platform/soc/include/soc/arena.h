// The memory arena: the coprocessor's RAM and the memory it shares with the
// host, as one memfd that both processes map.
//
// The image process creates the arena and hands its file descriptor to the
// host driver over the host link; each side maps the same pages, so a byte
// the image writes at physical address P is the byte the host reads at P.
// Regions lie one after the other in the file. In the image process they are
// mapped at their physical addresses (kAtPhysical), so that firmware code
// that maps them one-to-one can use plain pointers; other processes map them
// anywhere (kAnywhere) and translate with HostAddress().
//
// Physical addresses of regions that images hand to the host stay below
// 4 GiB: framework images pass 32-bit addresses, and the camera image reaches
// shared memory cached at the same address with bit 32 set (a region with
// cached_alias accepts both forms in HostAddress()). Mapped at their
// physical addresses, regions must also stay clear of what the host process
// itself uses there (below 2 GiB, clear of the sanitizers' shadow memory).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace soc {

struct ArenaRegion {
  std::string name;
  uint64_t physical = 0;
  uint64_t size = 0;
  bool host_shared = false;   // memory the host driver allocates from
  bool cached_alias = false;  // also reachable at physical | 1 << 32
};

class Arena {
 public:
  static constexpr uint64_t kPageSize = 4096;
  static constexpr uint64_t kCachedAliasBit = uint64_t{1} << 32;

  enum class Placement { kAtPhysical, kAnywhere };

  // Creates the memfd and maps it. Returns null and sets *error when the
  // layout is malformed or the mapping fails.
  static std::unique_ptr<Arena> Create(std::vector<ArenaRegion> regions, Placement placement,
                                       std::string* error);
  // Maps an arena that another process created; takes a duplicate of fd.
  static std::unique_ptr<Arena> Attach(int fd, std::vector<ArenaRegion> regions,
                                       Placement placement, std::string* error);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  int fd() const { return fd_; }
  const std::vector<ArenaRegion>& regions() const { return regions_; }
  uint64_t file_offset(size_t region) const { return offsets_[region]; }

  // Host pointer to [physical, physical + length), or null unless the whole
  // range lies in one region.
  uint8_t* HostAddress(uint64_t physical, uint64_t length) const;
  // The first region the host allocates from (host_shared), or null.
  const ArenaRegion* FirstHostShared() const;
  // The region holding [physical, physical + length), if any.
  const ArenaRegion* RegionOf(uint64_t physical, uint64_t length) const;
  // Physical address of a host pointer into the arena.
  std::optional<uint64_t> Physical(const void* host) const;

  // Makes the host addresses [host, host + length) show the arena's bytes
  // at [physical, physical + length) as well (page aligned, inside one
  // region, over host addresses nothing else uses); Unmirror takes them
  // away again. False when the range or the placement does not allow it.
  bool Mirror(uint64_t host, uint64_t physical, uint64_t length) const;
  bool Unmirror(uint64_t host, uint64_t length) const;

 private:
  Arena() = default;
  bool Map(Placement placement, std::string* error);
  std::optional<size_t> Find(uint64_t physical, uint64_t length) const;

  int fd_ = -1;
  std::vector<ArenaRegion> regions_;
  std::vector<uint64_t> offsets_;
  std::vector<uint8_t*> bases_;
};

}  // namespace soc
