// Notifications posted and observed by name.
//
// An observer given a queue is called on that queue (asynchronously); one
// without a queue is called at once, inside `post`. Observers are called in
// the order they were added; one added during a post is not called for it,
// one removed during a post is not called afterwards. An `Observation` ends
// the observation when it is destroyed or `cancel`led.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Value.h"

namespace kelvo {

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender, compared by identity
  Value userInfo;                // absent when none
};

class NotificationCenter;

class Observation {
 public:
  Observation() = default;
  Observation(NotificationCenter* center, uint64_t id) : center_(center), id_(id) {}
  Observation(Observation&& other) noexcept : center_(other.center_), id_(other.id_) { other.id_ = 0; }
  Observation& operator=(Observation&& other) noexcept;
  Observation(const Observation&) = delete;
  Observation& operator=(const Observation&) = delete;
  ~Observation() { cancel(); }

  void cancel();
  bool active() const;

 private:
  NotificationCenter* center_ = nullptr;
  uint64_t id_ = 0;
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;

  // The process's default centre (ResetRuntime clears it). Other centres
  // may be made; an Observation must not outlive its centre.
  static NotificationCenter& defaultCenter();

  // Observes `name` (every name when empty), from `object` only when not
  // null; on `queue` when given.
  [[nodiscard]] Observation addObserver(std::string name, Handler handler, DispatchQueueRef queue = nullptr,
                                        const void* object = nullptr);
  void post(std::string name, Value userInfo = Value(), const void* object = nullptr);

  // Every notification posted since the last reset, in order (for tests).
  const std::vector<Notification>& posted() const { return posted_; }
  size_t observerCount(std::string_view name) const;

  void reset();

 private:
  friend class Observation;
  struct Entry {
    uint64_t id;
    std::string name;
    Handler handler;
    DispatchQueueRef queue;
    const void* object;
  };
  std::vector<Entry> entries_;
  std::vector<Notification> posted_;
  uint64_t nextId_ = 1;
};

}  // namespace kelvo
