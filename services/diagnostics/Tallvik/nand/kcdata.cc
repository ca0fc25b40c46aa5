#include "kcdata.h"

#include <optional>
#include <string>

#include "bytes.h"

namespace tallvik::nand {
namespace {

struct Item {
  uint32_t type;
  uint64_t flags;
  std::span<const uint8_t> payload;
};

enum class Walk { Continue, Found, Stop };

class Walker {
 public:
  Walker(std::span<const uint8_t> stream, std::string_view name, ThreadIoStats& out)
      : stream_(stream), name_(name), out_(out) {}

  bool run() {
    while (auto item = next()) {
      if (item->type == kKcdataEnd) return false;
      if (item->type == kKcdataContainerBegin) {
        const Walk w = container(item->flags, 1);
        if (w != Walk::Continue) return w == Walk::Found;
      }
    }
    return false;
  }

 private:
  // The item at the cursor, which then moves past it; nothing when the header
  // or the payload would reach past the end of the stream.
  std::optional<Item> next() {
    constexpr size_t kHeader = 16;
    if (stream_.size() - pos_ < kHeader) return std::nullopt;
    const uint32_t size = Le32(stream_, pos_ + 4);
    if (size > stream_.size() - pos_ - kHeader) return std::nullopt;
    Item item{Le32(stream_, pos_), Le64(stream_, pos_ + 8), stream_.subspan(pos_ + kHeader, size)};
    pos_ += kHeader + size;
    return item;
  }

  Walk container(uint64_t id, int depth) {
    if (depth > kKcdataMaxDepth) return Walk::Stop;
    std::optional<std::string> thread;
    std::optional<ThreadIoStats> stats;
    while (auto item = next()) {
      switch (item->type) {
        case kKcdataEnd:
          return Walk::Stop;
        case kKcdataContainerBegin: {
          const Walk w = container(item->flags, depth + 1);
          if (w != Walk::Continue) return w;
          break;
        }
        case kKcdataContainerEnd:
          if (item->flags != id) break;
          if (thread && stats && *thread == name_) {
            out_ = *stats;
            return Walk::Found;
          }
          return Walk::Continue;
        case kKcdataThreadName: {
          const auto bytes = item->payload.first(std::min(item->payload.size(), kKcdataMaxThreadName));
          std::string text(bytes.begin(), bytes.end());
          thread = text.substr(0, text.find('\0'));
          break;
        }
        case kKcdataIoStats:
          if (item->payload.size() >= kKcdataMinIoStats) stats = ThreadIoStats{Le64(item->payload, 24)};
          break;
        default:
          break;
      }
    }
    return Walk::Stop;
  }

  std::span<const uint8_t> stream_;
  std::string_view name_;
  ThreadIoStats& out_;
  size_t pos_ = 0;
};

}  // namespace

bool getIOStatsWithThreadnameFromKCData(std::span<const uint8_t> stream, std::string_view threadName,
                                        ThreadIoStats& out) {
  return Walker(stream, threadName, out).run();
}

}  // namespace tallvik::nand
