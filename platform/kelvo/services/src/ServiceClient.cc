/*
 * Drives the client end of a connection and records its traffic. connect() gets an end from
 * ServiceSystem, configures it with a weak target and a weak end handler, then activates it.
 * Outgoing requests go straight to the connection, while replies and the service's own messages
 * arrive later on the client's serial queue and are appended to replies_ and received_.
 */
#include "kelvo/services/ServiceClient.h"

#include "kelvo/services/ServiceListener.h"

namespace kelvo::services {
namespace {

// The client owns its connection; the connection reaches the client weakly.
class WeakTarget final : public ServiceTarget {
 public:
  explicit WeakTarget(std::weak_ptr<ServiceTarget> target) : target_(std::move(target)) {}
  void performRequest(const std::string& selector, const Array& arguments, ReplyHandler reply) override {
    if (auto target = target_.lock()) target->performRequest(selector, arguments, std::move(reply));
  }

 private:
  std::weak_ptr<ServiceTarget> target_;
};

}  // namespace

std::shared_ptr<ServiceClient> ServiceClient::connect(const std::string& domain, const std::string& service,
                                                      AuditToken token, ServiceInterfaceRef accepted) {
  ServiceConnectionRef connection = ServiceSystem::shared().connect(domain, service, token);
  if (!connection) return nullptr;
  std::shared_ptr<ServiceClient> client(new ServiceClient(token, connection, accepted));
  std::weak_ptr<ServiceClient> weak = client;
  // The connection holds this handler and the client holds the connection, so a strong capture
  // here would keep both alive in a cycle.
  auto ended = [weak] {
    if (auto c = weak.lock()) c->invalidated_ = true;
  };
  connection->configure({std::move(accepted), std::make_shared<WeakTarget>(client),
                         DispatchQueue::serial("client." + std::to_string(token.pid)), ServiceQuality::Default,
                         nullptr, ended});
  // Activation comes after configuring, since configure() is ignored once the end is active;
  // messages the service has already sent are held until this call.
  connection->activate();
  return client;
}

ServiceClient::~ServiceClient() { connection_->invalidate(); }

void ServiceClient::send(const std::string& selector, const Array& arguments) {
  connection_->sendMessage(selector, arguments);
}

void ServiceClient::request(const std::string& selector, const Array& arguments) {
  std::weak_ptr<ServiceClient> weak = weak_from_this();
  // The reply may outlive the client, so it holds the client weakly and its own copy of the
  // selector; with the client gone, the reply is discarded.
  connection_->sendMessage(selector, arguments, [weak, selector](Array reply) {
    if (auto self = weak.lock()) self->replies_.push_back({selector, std::move(reply)});
  });
}

void ServiceClient::invalidate() { connection_->invalidate(); }

void ServiceClient::crash() {
  // The far end learns of it through its own end of the connection.
  invalidated_ = true;
  // The interruption must come first: invalidate() also ends the peer, and an ended peer ignores
  // interrupt().
  connection_->interruptPeer();
  connection_->invalidate();
}

void ServiceClient::performRequest(const std::string& selector, const Array& arguments, ReplyHandler reply) {
  // Recorded before the answer is looked up, so messages without a reply and unanswered queries
  // are listed too.
  received_.push_back({selector, arguments});
  if (!reply) return;
  auto answer = answers_.find(selector);
  if (answer != answers_.end()) {
    reply(answer->second(arguments));
    return;
  }
  // No answer: the query fails, in the reply form the accepted interface gives it.
  ServiceError error{kServiceErrorDomain, kServiceErrorNoAnswer};
  reply(accepted_ ? accepted_->failedReply(selector, error) : Array{encodeError(error)});
}

}  // namespace kelvo::services
