/*
 * Backs a set of physical memory regions with one shared memory file, so that another process or a
 * second mapping sees the same bytes. Create makes the file and Attach takes over a peer's; both
 * validate the regions first and then let Map place them one after another in the file. regions_,
 * offsets_ and bases_ run in parallel by index, and the lookups between physical and host
 * addresses rely on that. Since offsets follow from order and size, both sides must pass the same
 * regions in the same order.
 */
#include "soc/arena.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace soc {
namespace {

constexpr uint64_t kPhysicalLimit = uint64_t{1} << 44;

// Callers may pass a null error; the constant false lets a bool function fail in one statement.
bool Fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

std::string Hex(uint64_t v) {
  char text[24];
  snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(v));
  return text;
}

bool Validate(const std::vector<ArenaRegion>& regions, std::string* error) {
  if (regions.empty()) return Fail(error, "arena has no region");
  for (size_t i = 0; i < regions.size(); ++i) {
    const ArenaRegion& r = regions[i];
    if (r.size == 0 || r.size % Arena::kPageSize != 0 || r.physical % Arena::kPageSize != 0)
      return Fail(error, "region " + r.name + " is not page aligned");
    // The start is checked first so that the subtraction can't wrap, and adding start and size
    // later can't overflow.
    if (r.physical >= kPhysicalLimit || r.size > kPhysicalLimit - r.physical)
      return Fail(error, "region " + r.name + " ends beyond the 44-bit physical space");
    // The region must end at or below the alias bit, so that in an address this bit can only
    // select the alias.
    if (r.cached_alias && r.physical + r.size > Arena::kCachedAliasBit)
      return Fail(error, "region " + r.name + " has a cached alias but ends above 4 GiB");
    for (size_t j = 0; j < i; ++j) {
      const ArenaRegion& o = regions[j];
      // Ends are exclusive, so neighbours may touch: a region ending at 0x20000 and one starting
      // there don't overlap.
      if (r.physical < o.physical + o.size && o.physical < r.physical + r.size)
        return Fail(error, "regions " + o.name + " and " + r.name + " overlap");
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<Arena> Arena::Create(std::vector<ArenaRegion> regions, Placement placement,
                                     std::string* error) {
  if (!Validate(regions, error)) return nullptr;
  // From here on, a failed step returns null and the destructor closes the file and unmaps the
  // regions mapped so far.
  std::unique_ptr<Arena> arena(new Arena);
  arena->regions_ = std::move(regions);
  arena->fd_ = memfd_create("nb-arena", MFD_CLOEXEC);
  if (arena->fd_ < 0) {
    Fail(error, std::string("memfd_create: ") + strerror(errno));
    return nullptr;
  }
  uint64_t total = 0;
  for (const ArenaRegion& r : arena->regions_) total += r.size;
  if (ftruncate(arena->fd_, static_cast<off_t>(total)) != 0) {
    Fail(error, std::string("ftruncate: ") + strerror(errno));
    return nullptr;
  }
  if (!arena->Map(placement, error)) return nullptr;
  return arena;
}

std::unique_ptr<Arena> Arena::Attach(int fd, std::vector<ArenaRegion> regions,
                                     Placement placement, std::string* error) {
  if (!Validate(regions, error)) return nullptr;
  std::unique_ptr<Arena> arena(new Arena);
  arena->regions_ = std::move(regions);
  // The arena keeps its own duplicate, which the destructor closes; the caller's descriptor stays
  // open and remains the caller's.
  arena->fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (arena->fd_ < 0) {
    Fail(error, std::string("dup of arena fd: ") + strerror(errno));
    return nullptr;
  }
  // The peer's file must hold every region: a mapping past its end would
  // fault on the first access instead of failing here.
  uint64_t total = 0;
  for (const ArenaRegion& r : arena->regions_) total += r.size;
  struct stat st {};
  if (fstat(arena->fd_, &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) < total) {
    Fail(error, "arena file holds " + std::to_string(st.st_size) + " bytes, its regions " + std::to_string(total));
    return nullptr;
  }
  if (!arena->Map(placement, error)) return nullptr;
  return arena;
}

bool Arena::Map(Placement placement, std::string* error) {
  uint64_t offset = 0;
  for (const ArenaRegion& r : regions_) {
    void* want = placement == Placement::kAtPhysical ? reinterpret_cast<void*>(r.physical) : nullptr;
    // MAP_FIXED_NOREPLACE makes the call fail where something is already mapped, while plain
    // MAP_FIXED would silently replace it.
    int flags = MAP_SHARED | (placement == Placement::kAtPhysical ? MAP_FIXED_NOREPLACE : 0);
    void* base = mmap(want, r.size, PROT_READ | PROT_WRITE, flags, fd_, static_cast<off_t>(offset));
    // Kernels that don't know the flag treat the address as a hint and may map elsewhere, so the
    // result is compared too.
    if (base == MAP_FAILED || (want != nullptr && base != want)) {
      if (base != MAP_FAILED) munmap(base, r.size);
      return Fail(error, "cannot map region " + r.name + " at " + Hex(r.physical) + ": " +
                             strerror(errno));
    }
    // Entries are added only after a successful mapping, so bases_ never holds an address the
    // destructor must not unmap.
    offsets_.push_back(offset);
    bases_.push_back(static_cast<uint8_t*>(base));
    offset += r.size;
  }
  return true;
}

Arena::~Arena() {
  for (size_t i = 0; i < bases_.size(); ++i) munmap(bases_[i], regions_[i].size);
  if (fd_ >= 0) close(fd_);
}

std::optional<size_t> Arena::Find(uint64_t physical, uint64_t length) const {
  for (size_t i = 0; i < regions_.size(); ++i) {
    const ArenaRegion& r = regions_[i];
    uint64_t p = physical;
    if (r.cached_alias && (p & kCachedAliasBit) != 0) p &= ~kCachedAliasBit;
    // Written with differences so that a large length can't wrap the sum. In a region of 0x10000
    // bytes, offset 0xF000 allows a length up to 0x1000.
    if (p >= r.physical && p - r.physical <= r.size && length <= r.size - (p - r.physical)) {
      // An empty range at the very end is left for a region that starts there, if there is one.
      if (length == 0 && p == r.physical + r.size) continue;
      return i;
    }
  }
  return std::nullopt;
}

uint8_t* Arena::HostAddress(uint64_t physical, uint64_t length) const {
  std::optional<size_t> i = Find(physical, length);
  if (!i) return nullptr;
  uint64_t p = physical;
  // Find accepted the address with or without the alias bit, so it is cleared here to give both
  // forms the same host byte.
  if (regions_[*i].cached_alias) p &= ~kCachedAliasBit;
  return bases_[*i] + (p - regions_[*i].physical);
}

const ArenaRegion* Arena::FirstHostShared() const {
  for (const ArenaRegion& r : regions_)
    if (r.host_shared) return &r;
  return nullptr;
}

const ArenaRegion* Arena::RegionOf(uint64_t physical, uint64_t length) const {
  std::optional<size_t> i = Find(physical, length);
  return i ? &regions_[*i] : nullptr;
}

// Gives the plain physical address, without the alias bit, and knows only the mappings in bases_,
// not those made by Mirror.
std::optional<uint64_t> Arena::Physical(const void* host) const {
  const uint8_t* p = static_cast<const uint8_t*>(host);
  for (size_t i = 0; i < regions_.size(); ++i) {
    if (p >= bases_[i] && p < bases_[i] + regions_[i].size)
      return regions_[i].physical + static_cast<uint64_t>(p - bases_[i]);
  }
  return std::nullopt;
}

bool Arena::Mirror(uint64_t host, uint64_t physical, uint64_t length) const {
  if (host % kPageSize != 0 || physical % kPageSize != 0 || length == 0 || length % kPageSize != 0) return false;
  std::optional<size_t> i = Find(physical, length);
  if (!i) return false;
  const uint64_t offset = offsets_[*i] + ((physical & ~kCachedAliasBit) - regions_[*i].physical);
  void* want = reinterpret_cast<void*>(host);
  // This maps the same file pages a second time, so writes through either address show in both.
  // The mapping isn't recorded in the arena; it lasts until Unmirror, even past the destructor.
  void* got = mmap(want, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd_,
                   static_cast<off_t>(offset));
  if (got == MAP_FAILED) return false;
  if (got != want) {
    munmap(got, length);
    return false;
  }
  return true;
}

bool Arena::Unmirror(uint64_t host, uint64_t length) const {
  if (host % kPageSize != 0 || length == 0) return false;
  return munmap(reinterpret_cast<void*>(host), length) == 0;
}

}  // namespace soc
