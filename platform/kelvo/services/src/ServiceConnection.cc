/*
 * Carries requests and replies between two paired ends. sendMessage() copies the arguments and
 * passes them to the peer's receive(), which holds them until activate() or hands them to
 * deliver() for the interface check and the queued call to the target. A reply returns through a
 * closure that shares one handler slot with the sender's pending_ list; whichever comes first, the
 * reply or the failure from end(), empties the slot, and the other finds nothing to run.
 */
#include "kelvo/services/ServiceConnection.h"

#include <utility>

#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/TextForm.h"

namespace kelvo::services {
namespace {

// What a request that waits for a reply gets when no target serves it.
ServiceError notServed() { return {kServiceErrorDomain, kServiceErrorNotServed}; }

// What the wire carries: the text form, parsed back on the far side.
Array crossProcess(const Array& values) {
  // Text that does not parse back to an array becomes an empty argument list, which the receiver's
  // count check then refuses for a method that takes arguments.
  std::optional<Value> copy = parseText(toText(Value::array(values), TextStyle::Compact));
  const Array* items = copy ? copy->array() : nullptr;
  return items ? *items : Array{};
}

uint64_t nextConnectionID() {
  static uint64_t next = 1;
  return next++;
}

}  // namespace

ServiceConnection::ServiceConnection(AuditToken localToken, AuditToken remoteToken, uint64_t id)
    : localToken_(std::move(localToken)), remoteToken_(std::move(remoteToken)), id_(id) {}

std::pair<ServiceConnectionRef, ServiceConnectionRef> ServiceConnection::makePair(AuditToken aToken,
                                                                                  AuditToken bToken) {
  uint64_t id = nextConnectionID();
  ServiceConnectionRef a(new ServiceConnection(aToken, bToken, id));
  ServiceConnectionRef b(new ServiceConnection(bToken, aToken, id));
  // Only one direction is strong: a retains b, while b refers to a weakly. Two strong references
  // would keep the pair alive until one end was invalidated.
  a->peer_ = b;
  a->retainedPeer_ = b;
  b->peer_ = a;
  return {a, b};
}

std::string ServiceConnection::description() const {
  return "<ServiceConnection " + std::to_string(id_) + " peer pid " + std::to_string(remoteToken_.pid) + ">";
}

void ServiceConnection::configure(ConnectionConfiguration configuration) {
  if (state_ != State::Pending) return;
  configuration_ = std::move(configuration);
}

void ServiceConnection::activate() {
  if (state_ != State::Pending) return;
  // The state changes before the held messages go out, because the blocks that deliver() queues
  // drop their message unless this end is active.
  state_ = State::Active;
  while (!held_.empty()) {
    Incoming message = std::move(held_.front());
    held_.pop_front();
    deliver(std::move(message));
  }
}

void ServiceConnection::runHandler(const std::function<void()>& handler) {
  if (!handler || !configuration_.targetQueue) return;
  // Keep this end alive until its handler has run.
  configuration_.targetQueue->async([self = shared_from_this(), handler] { handler(); });
}

void ServiceConnection::invalidate() {
  if (state_ == State::Invalid) return;
  // Locked before end(), which releases retainedPeer_ and with it perhaps the last reference to
  // the peer.
  auto peer = peer_.lock();
  end();
  if (peer) peer->peerDidInvalidate();
}

void ServiceConnection::peerDidInvalidate() {
  if (state_ == State::Invalid) return;
  end();
}

void ServiceConnection::end() {
  // Marking the end invalid first makes a nested invalidate() return at once and stops further
  // sends and receives.
  state_ = State::Invalid;
  held_.clear();
  // No reply can come any more: every request still waiting gets the failed one.
  std::vector<Pending> pending = std::move(pending_);
  pending_.clear();
  for (Pending& p : pending) {
    // Emptying the shared slot marks the request as answered, so a late reply from the peer does
    // nothing. Failures are queued ahead of the invalidation handler.
    if (*p.reply) failRequest(p.selector, std::exchange(*p.reply, nullptr));
  }
  runHandler(configuration_.invalidationHandler);
  // Nothing more is delivered: let go of the target and the handlers, which
  // often hold the owner of this connection.
  configuration_.target = nullptr;
  configuration_.interruptionHandler = nullptr;
  configuration_.invalidationHandler = nullptr;
  retainedPeer_ = nullptr;
}

void ServiceConnection::interrupt() {
  if (state_ == State::Invalid) return;
  // Only the handler runs: the state and the waiting requests stay as they are until the
  // connection is invalidated.
  runHandler(configuration_.interruptionHandler);
}

void ServiceConnection::interruptPeer() {
  if (auto peer = peer_.lock()) peer->interrupt();
}

void ServiceConnection::failRequest(const std::string& selector, ReplyHandler reply) {
  if (!reply || !configuration_.targetQueue) return;
  // The reply takes the form the peer's interface gives it, when the peer is known.
  auto peer = peer_.lock();
  // An ended peer still has its interface, as end() clears only the target and handlers. For a
  // method with one reply value the failure is [null, error]; with no peer or no interface it is
  // [error].
  ServiceInterfaceRef interface = peer ? peer->configuration_.interface : nullptr;
  Array failure = interface ? interface->failedReply(selector, notServed()) : Array{encodeError(notServed())};
  configuration_.targetQueue->async([reply = std::move(reply), failure = std::move(failure)] { reply(failure); });
}

void ServiceConnection::sendMessage(const std::string& selector, const Array& arguments, ReplyHandler reply) {
  auto peer = peer_.lock();
  if (state_ == State::Invalid || !peer) return failRequest(selector, std::move(reply));
  Incoming message{selector, crossProcess(arguments), {}};
  if (reply) {
    // The peer's reply crosses back and runs once, on this end's queue.
    std::weak_ptr<ServiceConnection> weakSelf = weak_from_this();
    auto pending = std::make_shared<ReplyHandler>(std::move(reply));
    // Answered requests leave the list here, on the next request with a reply, so it does not grow
    // with every call.
    std::erase_if(pending_, [](const Pending& p) { return !*p.reply; });
    pending_.push_back({selector, pending});
    message.reply = [weakSelf, pending](Array values) {
      auto self = weakSelf.lock();
      if (!self || !*pending || self->state_ == State::Invalid || !self->configuration_.targetQueue) return;
      // The slot is emptied before the handler is queued, so a second call of the reply stops at
      // the check above even if the first handler has not run yet.
      ReplyHandler handler = std::move(*pending);
      *pending = nullptr;
      self->configuration_.targetQueue->async(
          [handler = std::move(handler), values = crossProcess(values)] { handler(values); });
    };
  }
  peer->receive(std::move(message));
}

void ServiceConnection::receive(Incoming message) {
  if (state_ == State::Invalid) return;
  if (state_ == State::Pending) {
    held_.push_back(std::move(message));
    return;
  }
  deliver(std::move(message));
}

void ServiceConnection::deliver(Incoming message) {
  // An end activated without an interface, target or queue serves nothing; its interface may be
  // absent, so the reply is the bare error.
  if (!configuration_.interface || !configuration_.target || !configuration_.targetQueue) {
    if (message.reply) message.reply({encodeError(notServed())});
    return;
  }
  std::string fault =
      configuration_.interface->check(message.selector, message.arguments, static_cast<bool>(message.reply));
  if (!fault.empty()) {
    // The fault text gives argument counts, positions and type names, not the argument values
    // themselves.
    Log("com.kelvo.services", "connection")
        .error("Dropping %{public}s from pid %d: %{public}s", message.selector, remoteToken_.pid, fault);
    if (message.reply) {
      message.reply(configuration_.interface->failedReply(message.selector, notServed()));
    }
    return;
  }
  configuration_.targetQueue->async([self = shared_from_this(), message = std::move(message)] {
    // The connection may have ended while this block was queued. The request is then skipped, and
    // a sender still waiting gets its failed reply from its own end().
    if (self->state_ != State::Active || !self->configuration_.target) return;
    self->configuration_.target->performRequest(message.selector, message.arguments, message.reply);
  });
}

}  // namespace kelvo::services
