#include "kelvo/foundation/Notification.h"

#include <algorithm>

namespace kelvo {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

Observation& Observation::operator=(Observation&& other) noexcept {
  if (this != &other) {
    cancel();
    center_ = other.center_;
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void Observation::cancel() {
  if (id_ == 0) return;
  auto& entries = center_->entries_;
  std::erase_if(entries, [&](const auto& e) { return e.id == id_; });
  id_ = 0;
}

bool Observation::active() const {
  if (id_ == 0) return false;
  const auto& entries = center_->entries_;
  return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id_; });
}

Observation NotificationCenter::addObserver(std::string name, Handler handler, DispatchQueueRef queue,
                                            const void* object) {
  uint64_t id = nextId_++;
  entries_.push_back({id, std::move(name), std::move(handler), std::move(queue), object});
  return Observation(this, id);
}

void NotificationCenter::post(std::string name, Value userInfo, const void* object) {
  Notification note{std::move(name), object, std::move(userInfo)};
  posted_.push_back(note);
  std::vector<uint64_t> ids;
  for (const auto& e : entries_)
    if ((e.name.empty() || e.name == note.name) && (!e.object || e.object == object)) ids.push_back(e.id);
  for (uint64_t id : ids) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.id == id; });
    if (it == entries_.end()) continue;  // removed by an earlier observer
    if (it->queue) {
      it->queue->async([handler = it->handler, note] { handler(note); });
    } else {
      Handler handler = it->handler;  // the entry may go away while it runs
      handler(note);
    }
  }
}

size_t NotificationCenter::observerCount(std::string_view name) const {
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.name == name; }));
}

void NotificationCenter::reset() {
  entries_.clear();
  posted_.clear();
}

}  // namespace kelvo
