// The client priority queue: per client, the commands waiting to be started,
// and which of them goes next (the highest priority first, then the oldest
// command). For clients rate-controlled in the firmware it also turns the
// host's display order into coding order: a B frame waits until the anchor
// after it has been queued ahead of it.
//
// Fixed storage (12 clients, 2 queues of 64 each); counts and sequence
// numbers are compared by their signed differences, so they may wrap.
#pragma once

#include <cstdint>

#include "videoencoder/cmd_information.h"

class DAVEVPriorityQueue {
 public:
  static constexpr uint32_t kClients = 12;
  static constexpr uint32_t kQueues = 2;
  static constexpr uint32_t kDepth = 64;
  static constexpr uint32_t kNotFound = 0xFFFFFFFF;

  struct FrameInfo {
    FrameInfo() = default;
    FrameInfo(uint32_t tid, uint32_t vtid, uint32_t lastP, uint32_t queue)
        : temporalId(tid), virtualTId(vtid), lastPInGop(lastP), queueIndex(queue) {}
    uint32_t temporalId = 0;
    uint32_t virtualTId = 0;
    uint32_t lastPInGop = 0;
    uint32_t queueIndex = 0;
    uint32_t frameNumber = 0;
    uint32_t frameType = 0;
    uint32_t completion = 0;
  };

  explicit DAVEVPriorityQueue(bool print);

  bool AddClient(uint32_t id, uint32_t* slot, uint32_t codec);
  bool RemoveClient(uint32_t id);
  uint32_t GetClientIndexFromID(uint32_t id) const;
  bool IsClientRegistered(uint32_t id) const { return Find(id) != kNotFound; }
  bool SetClientPriority(uint32_t id, int32_t priority);
  bool SetClientUseFirmwareRC(uint32_t id, bool on);
  bool RestoreClientLastNonBFrameNumber(uint32_t id, uint32_t frameNumber);
  void GetNumClientsPerCodec(uint32_t* h264, uint32_t* hevc) const;
  uint32_t ClientCount() const { return clientCount_; }

  bool Enqueue(uint32_t id, uint32_t sequence, uint32_t type, void* payload, const FrameInfo* info);
  bool Peek(uint32_t* codec, uint32_t* id, uint32_t* sequence, uint32_t* type, void** payload) const;
  bool Dequeue(sCmdInformation* out);
  bool Flush(uint32_t id, sCmdInformation* out);
  bool Complete(uint32_t id, uint32_t frameNumber, uint32_t queue);

  // Commands waiting in one queue of a client (tests and traces).
  uint32_t Pending(uint32_t id, uint32_t queue) const;

 private:
  struct Command {
    uint32_t sequence = 0;
    uint32_t type = 0;
    void* payload = nullptr;
    bool ready = false;
    FrameInfo info;
  };
  struct CommandQueue {
    uint32_t clientId = 0;
    uint32_t codec = 0;
    int32_t priority = 0;
    bool firmwareRc = false;
    uint32_t write = 0;
    uint32_t read = 0;
    uint32_t lastNonB = 0;
    uint32_t prevLastNonB = 0;
    Command commands[kDepth];
    uint32_t Fill() const { return write - read; }
    Command& At(uint32_t count) { return commands[count % kDepth]; }
    const Command& At(uint32_t count) const { return commands[count % kDepth]; }
  };
  struct Client {
    bool inUse = false;
    uint32_t clientId = 0;
    uint32_t codec = 0;
    int32_t priority = 0;
    CommandQueue queues[kQueues];
  };

  uint32_t Find(uint32_t id) const;
  const CommandQueue* Choose() const;
  void Fill(const CommandQueue& q, const Command& c, sCmdInformation* out) const;
  void Reorder(CommandQueue& q, uint32_t position);
  void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  bool print_;
  uint32_t clientCount_ = 0;
  Client clients_[kClients];
};
