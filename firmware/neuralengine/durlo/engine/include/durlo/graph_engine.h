// The graph engine: the front through which the program manager hands its
// requests and aborts to a task of their own when it is not in bypass mode.
//
// A request is copied into an item of the engine's pool and posted to its
// task as command 1 (the item's address); an abort as command 3 (program,
// process, procedure type). The task gives each request to the engine loop
// as the loop's client, with the item as the loop's owner of it, and
// reports the loop's events back through the request's own callback with
// the requester's owner restored; a request's end (done or aborted) gives
// its item back. An abort aborts the loop's job of that process.
//
// The task is its creator's: SetPost hands it the commands (without one
// they run at once in the sender's context). The image makes no graph
// engine (bypass mode is its default); `instance` is the one there is.
#pragma once

#include <cstdint>

#include "durlo/engine.h"
#include "durlo/port.h"
#include "durlo/program_manager.h"

class CNuvoGraphEngine final : public INuvoGraphEngine, public DurloHeapObject {
 public:
  static CNuvoGraphEngine* instance;
  static constexpr uint32_t kCmdRequest = 1, kCmdAbort = 3;

  // The record a command travels in (the payload of a class-1 message).
  struct sGraphEngineCmd {
    uint32_t id;
    uint32_t reserved;
    union {
      uint64_t item;       // kCmdRequest: the pool item's address
      uint32_t abort[3];   // kCmdAbort: program id, process id, procedure type
    } body;
  };
  using PostFn = bool (*)(void* context, sGraphEngineCmd const& command);

  // Registers as a client of `loop` (jobs: the process ids; 8 priorities);
  // `items` requests may be out at once.
  CNuvoGraphEngine(CNuvoEngineExeLoopWendo& loop, uint32_t items, void (*pause)(uint64_t microseconds));
  ~CNuvoGraphEngine() override;
  bool ready() const { return items_ != nullptr && userId_ < CNuvoEngineExeLoopWendo::maxClinetNbr; }
  void SetPost(PostFn post, void* context) {
    post_ = post;
    postContext_ = context;
  }

  // INuvoGraphEngine. A request finds no free item or cannot be posted:
  // "Allocate graph engine request failed", refused.
  int sendGraphEngineReq(_sEngineRequest* request) override;
  int sendGraphEngineAbort(uint32_t programId, uint32_t processId, uint32_t procedureType) override;
  void Pause(uint64_t microseconds) override {
    if (pause_ != nullptr) pause_(microseconds);
  }

  // The task.
  void RunCommand(sGraphEngineCmd const& command);
  uint32_t itemsInUse() const;
  uint16_t sequence() const { return sequence_; }
  int dbgLevel = 10;

 private:
  struct Item {
    _sEngineRequest req;
    bool used;
  };
  static void LoopCallback(_sEngineRequest* request, eEngineRequestCallBackEvent event, void* extra);
  Item* ItemOf(void const* owner) const;
  void GiveBack(Item* item);
  bool Send(sGraphEngineCmd const& command);

  CNuvoEngineExeLoopWendo& loop_;
  void (*pause_)(uint64_t);
  Item* items_ = nullptr;
  uint32_t count_;
  void* mutex_ = nullptr;
  uint32_t userId_ = 0xFFFFFFFF;
  uint16_t sequence_ = 0;
  PostFn post_ = nullptr;
  void* postContext_ = nullptr;
};
