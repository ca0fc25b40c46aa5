// A client process's side of a service, as scripted clients (tests, the
// runner tool) use it: connect by domain and service, send requests, record
// what the service sends back and answer its queries by script.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/services/ServiceConnection.h"

namespace kelvo::services {

class ServiceClient : public ServiceTarget, public std::enable_shared_from_this<ServiceClient> {
 public:
  struct Message {
    std::string selector;
    Array arguments;
  };
  // What the client answers to a query with a reply.
  using Answer = std::function<Array(const Array& arguments)>;

  // Null when the service cannot be reached. `accepted` lists what the
  // client accepts from the service.
  static std::shared_ptr<ServiceClient> connect(const std::string& domain, const std::string& service,
                                                AuditToken token, ServiceInterfaceRef accepted);

  // A client that goes away ends its connection, as its process's end would.
  ~ServiceClient() override;

  const AuditToken& token() const { return token_; }
  const ServiceConnectionRef& connection() const { return connection_; }
  bool isInvalidated() const { return invalidated_; }

  void send(const std::string& selector, const Array& arguments);
  // The reply lands in `replies()` under the selector, in arrival order.
  void request(const std::string& selector, const Array& arguments);
  const std::vector<Message>& replies() const { return replies_; }
  // Messages the service sent, in order (queries included).
  const std::vector<Message>& received() const { return received_; }
  // A query without an answer fails at once: its reply carries the
  // framework's error (kServiceErrorNoAnswer), so the service never waits on
  // a client that was given nothing to say.
  void setAnswer(const std::string& selector, Answer answer) { answers_[selector] = std::move(answer); }

  // The client ends its connection.
  void invalidate();
  // The client process dies: the service sees an interruption, then the
  // end of the connection.
  void crash();

  void performRequest(const std::string& selector, const Array& arguments, ReplyHandler reply) override;

 private:
  ServiceClient(AuditToken token, ServiceConnectionRef connection, ServiceInterfaceRef accepted)
      : token_(std::move(token)), connection_(std::move(connection)), accepted_(std::move(accepted)) {}

  AuditToken token_;
  ServiceConnectionRef connection_;
  ServiceInterfaceRef accepted_;
  bool invalidated_ = false;
  std::vector<Message> replies_;
  std::vector<Message> received_;
  std::map<std::string, Answer> answers_;
};

}  // namespace kelvo::services
