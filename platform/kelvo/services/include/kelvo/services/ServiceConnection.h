// One end of a connection between two processes. Each end is configured by
// its own process with the interface it accepts, the target its requests go
// to, the queue they run on and its disconnect handlers, and does nothing
// before it is activated: messages that arrive earlier wait.
//
// Every message crosses as the text form of its arguments, so what a
// receiver gets is a copy made from the wire, never the sender's objects;
// it is then checked against the receiver's interface before the target
// sees it. A reply runs at most once, on the sender's queue; a request that
// no target serves (refused by the receiver's interface, sent on or caught by
// the end of the connection) still gets one, the failed reply with
// kServiceErrorNotServed.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Value.h"
#include "kelvo/services/AuditToken.h"
#include "kelvo/services/ServiceInterface.h"

namespace kelvo::services {

using ReplyHandler = std::function<void(Array)>;

// What a connection hands its checked requests to, on its target queue.
class ServiceTarget {
 public:
  virtual ~ServiceTarget() = default;
  virtual void performRequest(const std::string& selector, const Array& arguments, ReplyHandler reply) = 0;
};

enum class ServiceQuality { Default, UserInitiated, UserInteractive };

struct ConnectionConfiguration {
  ServiceInterfaceRef interface;             // what this end accepts
  std::shared_ptr<ServiceTarget> target;
  DispatchQueueRef targetQueue;              // also runs the handlers
  ServiceQuality quality = ServiceQuality::Default;
  std::function<void()> interruptionHandler;  // the peer went away
  std::function<void()> invalidationHandler;  // the connection ended for good
};

class ServiceConnection : public std::enable_shared_from_this<ServiceConnection> {
 public:
  // A connected pair: `a` belongs to the process of `aToken`, `b` to `bToken`.
  // While `a` is open it keeps `b` alive, as the system keeps a listener's
  // end of a connection for as long as its client holds it.
  static std::pair<std::shared_ptr<ServiceConnection>, std::shared_ptr<ServiceConnection>> makePair(
      AuditToken aToken, AuditToken bToken);

  const AuditToken& remoteAuditToken() const { return remoteToken_; }
  int32_t remoteProcessIdentifier() const { return remoteToken_.pid; }
  bool isActivated() const { return state_ == State::Active; }
  bool isInvalidated() const { return state_ == State::Invalid; }
  std::string description() const;

  void configure(ConnectionConfiguration configuration);
  void activate();
  // Ends the connection: this end's invalidation handler runs, and the peer
  // sees its own invalidation.
  void invalidate();
  // The peer's process went away: this end's interruption handler runs; the
  // connection stays until invalidated.
  void interrupt();
  // This end's process goes away: the peer's interruption handler runs.
  void interruptPeer();
  // Sends a request to the peer's target. A request with a reply handler
  // waits for the peer's one reply, or the failed reply when nothing serves it.
  void sendMessage(const std::string& selector, const Array& arguments, ReplyHandler reply = {});

 private:
  enum class State { Pending, Active, Invalid };
  struct Incoming {
    std::string selector;
    Array arguments;
    ReplyHandler reply;
  };
  // A request this end sent that waits for its reply.
  struct Pending {
    std::string selector;
    std::shared_ptr<ReplyHandler> reply;  // null once it has run
  };

  ServiceConnection(AuditToken localToken, AuditToken remoteToken, uint64_t id);
  void receive(Incoming message);
  void deliver(Incoming message);
  void runHandler(const std::function<void()>& handler);
  void peerDidInvalidate();
  void end();
  // Runs `reply` on this end's queue with the failed reply of a request to
  // the peer that nothing served.
  void failRequest(const std::string& selector, ReplyHandler reply);

  AuditToken localToken_;
  AuditToken remoteToken_;
  uint64_t id_;
  State state_ = State::Pending;
  ConnectionConfiguration configuration_;
  std::weak_ptr<ServiceConnection> peer_;
  std::shared_ptr<ServiceConnection> retainedPeer_;
  std::deque<Incoming> held_;
  std::vector<Pending> pending_;
};

using ServiceConnectionRef = std::shared_ptr<ServiceConnection>;

}  // namespace kelvo::services
