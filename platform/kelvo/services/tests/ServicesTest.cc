/*
 * Runs a service listener and its clients against each other inside one process and checks what
 * crosses between them. The fixture resets the runtime, declares a domain, and activates a
 * listener whose delegate, `Server`, takes each new connection and records what arrives on it.
 * Tests then act on the client or on the accepted connection and call `RunUntilIdle` before they
 * look at results, because delivery, replies and disconnects go through the main dispatch queue.
 * State shared between the two sides sits in `Server`: its connections, its served requests and
 * its count of disconnects.
 */
#include <gtest/gtest.h>

#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/TextForm.h"
#include "kelvo/services/ServiceClient.h"
#include "kelvo/services/ServiceListener.h"

namespace kelvo::services {
namespace {

// Declares one domain with two services. "svc" sets its launch flag; "plain" leaves it out, so
// that a test can see the flag read as false when absent.
Value InfoDictionary() {
  return Value::dict({{"ServiceDomains",
                       Value::dict({{"com.example.domain",
                                     Value::dict({{"MachName", Value::str("com.example.port")},
                                                  {"Services", Value::dict({{"svc", Value::dict({{"LaunchWhitelisted",
                                                                                                  Value::boolean(true)}})},
                                                                            {"plain", Value::dict({})}})}})}})}});
}

// The last field of each method says whether it takes a reply, and decides which client call fits:
// `request` for "echo:", `send` for the other two.
ServiceInterfaceRef EchoInterface() {
  return std::make_shared<const ServiceInterface>(
      "Echo", std::vector<MethodDescription>{{"echo:", {ArgumentType::integer()}, true},
                                             {"note:", {ArgumentType::orNull(ArgumentType::boolean())}, false},
                                             {"context:", {ArgumentType::unsigned32()}, false}});
}

// The daemon's side: records each request and echoes integers back.
struct Server : ServiceListenerDelegate, ServiceTarget {
  // In order of acceptance, so index 0 is the first client a test connected.
  std::vector<ServiceConnectionRef> connections;
  // One entry for each request that passed the interface's checks; the tests use its size as a
  // count of deliveries.
  std::vector<std::string> requests;
  // Counts interruptions and invalidations together: a crash adds 2, a plain invalidation 1.
  int disconnects = 0;

  void listenerDidReceiveConnection(ServiceListener&, const ServiceConnectionRef& connection, const Value&) override {
    connections.push_back(connection);
    // The deleter does nothing because the fixture's shared_ptr already owns this object; a second
    // owning pointer would delete it twice. The handlers capture a bare `this` as well, so the
    // server has to outlive its connections' callbacks.
    connection->configure({EchoInterface(), std::shared_ptr<ServiceTarget>(this, [](ServiceTarget*) {}),
                           DispatchQueue::main(), ServiceQuality::UserInteractive, [this] { ++disconnects; },
                           [this] { ++disconnects; }});
    connection->activate();
  }
  void performRequest(const std::string& selector, const Array& arguments, ReplyHandler reply) override {
    requests.push_back(selector + " " + describe(Value::array(arguments)));
    // The handler is empty for a method that takes no reply, and calling an empty one would throw.
    // "echo:" declares one integer, so `at(0)` finds an argument by the time a request gets here.
    if (reply) {
      reply({arguments.at(0)});
      reply({Value::i64(-1)});  // a second reply is never delivered
    }
  }
};

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The steps build on each other: the reset comes before anything is registered, and the domain
    // is registered before the listener activates, since activation fails for a service no domain
    // declares.
    ResetRuntime();
    SetCurrentProcessAuditToken({100, "com.example.daemon", {}});
    ASSERT_TRUE(ServiceSystem::shared().registerServiceDomains(InfoDictionary()));
    server = std::make_shared<Server>();
    listener = std::make_unique<ServiceListener>("com.example.domain", "svc", server, DispatchQueue::main());
    ASSERT_TRUE(listener->activate());
  }
  // Connects as process `pid` with an interface that has no methods, so this client accepts no
  // queries from the service. The queue is run before returning, so that the server has taken the
  // connection and `server->connections` includes it.
  std::shared_ptr<ServiceClient> Connect(int32_t pid) {
    auto client = ServiceClient::connect("com.example.domain", "svc", AuditToken{pid, "com.example.app", {}},
                                         std::make_shared<const ServiceInterface>("None", std::vector<MethodDescription>{}));
    RunUntilIdle();
    return client;
  }
  std::shared_ptr<Server> server;
  std::unique_ptr<ServiceListener> listener;
};

TEST_F(ServicesTest, DomainsComeFromThePropertyList) {
  auto domain = ServiceSystem::shared().domain("com.example.domain");
  ASSERT_TRUE(domain);
  EXPECT_EQ(domain->machName, "com.example.port");
  EXPECT_TRUE(domain->servicesLaunchWhitelisted.at("svc"));
  EXPECT_FALSE(domain->servicesLaunchWhitelisted.at("plain"));
  // A port name that is a number makes the registration fail, and the next check shows that
  // nothing of the domain was kept.
  EXPECT_FALSE(ServiceSystem::shared().registerServiceDomains(
      Value::dict({{"ServiceDomains", Value::dict({{"d", Value::dict({{"MachName", Value::i64(3)}})}})}})));
  EXPECT_FALSE(ServiceSystem::shared().domain("d"));
  // Undeclared services cannot be listened to or reached.
  ServiceListener stray("com.example.domain", "missing", server, DispatchQueue::main());
  EXPECT_FALSE(stray.activate());
  EXPECT_EQ(ServiceSystem::shared().connect("com.example.domain", "missing", {7, "", {}}), nullptr);
  // "plain" is declared, but no listener is active for it and no launch handler is set, so there
  // is nothing to connect to.
  EXPECT_EQ(ServiceSystem::shared().connect("com.example.domain", "plain", {7, "", {}}), nullptr);
}

TEST_F(ServicesTest, RequestsAreCheckedArgumentByArgument) {
  auto client = Connect(501);
  ASSERT_TRUE(client);
  ASSERT_EQ(server->connections.size(), 1u);
  EXPECT_EQ(server->connections[0]->remoteProcessIdentifier(), 501);
  // The "context:" rows probe an unsigned 32-bit argument from each side: -1 is below the range, 1
  // << 33 (8589934592) is above its top of 4294967295, and 1.0 is no integer although its value
  // would fit.
  struct Case {
    const char* selector;
    Array arguments;
    bool delivered;
  } cases[] = {
      {"note:", {Value::boolean(true)}, true},
      {"note:", {Value::null()}, true},
      {"note:", {Value::i64(1)}, false},                   // a number is no boolean
      {"note:", {}, false},                                 // too few
      {"note:", {Value::boolean(true), Value::null()}, false},  // too many
      {"context:", {Value::u32(7)}, true},
      {"context:", {Value::i64(-1)}, false},
      {"context:", {Value::u64(1ull << 33)}, false},
      {"context:", {Value::f64(1.0)}, false},
      {"unknown:", {}, false},
      {"echo:", {Value::i64(1)}, false},  // needs a reply
  };
  // A running total rather than a count per case: it goes 1, 2 over the first two rows, stays at 2
  // through the refused ones, and ends at 3 after "context:" with 7.
  size_t expected = 0;
  for (const Case& c : cases) {
    client->send(c.selector, c.arguments);
    RunUntilIdle();
    if (c.delivered) ++expected;
    // Compared after each send, so that a wrong delivery is reported with the row that caused it.
    EXPECT_EQ(server->requests.size(), expected) << c.selector << " " << describe(Value::array(c.arguments));
  }
  // The refused sends have no reply to carry an error, so the log is where they show.
  EXPECT_FALSE(LogSink::messages("com.kelvo.services").empty());
}

TEST_F(ServicesTest, ARequestGetsOneReplyOnTheSendersQueue) {
  auto client = Connect(501);
  client->request("echo:", {Value::i8(5)});
  RunUntilIdle();
  // The server answers this request twice, first with 5 and then with -1. A size of 1 shows that
  // the second was dropped.
  ASSERT_EQ(client->replies().size(), 1u);
  // Values cross in the text form and keep their width.
  EXPECT_EQ(client->replies()[0].arguments, (Array{Value::i8(5)}));
}

// The service asks the client; a query the client has no answer for fails at
// once with the framework's error, in its reply's form, instead of leaving
// the service waiting.
TEST_F(ServicesTest, AQueryWithoutAnAnswerFailsAtOnce) {
  // The optional fourth field is the position of the error in the reply. Without it the error
  // stands alone; with 2, as for "lookup:", two nulls come before it.
  auto accepted = std::make_shared<const ServiceInterface>(
      "Queries", std::vector<MethodDescription>{{"status:", {ArgumentType::integer()}, true},
                                                {"lookup:", {ArgumentType::integer()}, true, 2},
                                                {"answered:", {ArgumentType::integer()}, true, 1}});
  auto client = ServiceClient::connect("com.example.domain", "svc", AuditToken{501, "com.example.app", {}}, accepted);
  RunUntilIdle();
  ASSERT_EQ(server->connections.size(), 1u);
  // Gives one of the three methods an answer, so the same loop also shows that a real answer
  // passes through unchanged: 7 comes back as 7 with a null in the error's place.
  client->setAnswer("answered:", [](const Array& args) { return Array{args.at(0), Value::null()}; });
  const Value noAnswer = encodeError(ServiceError{kServiceErrorDomain, kServiceErrorNoAnswer});
  struct Case {
    const char* selector;
    Array reply;
  } cases[] = {
      {"status:", {noAnswer}},
      {"lookup:", {Value::null(), Value::null(), noAnswer}},
      {"answered:", {Value::i64(7), Value::null()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    std::vector<Array> replies;
    // The callback holds a reference to this round's `replies`, so the queue has to be run before
    // the round ends.
    server->connections[0]->sendMessage(c.selector, {Value::i64(7)}, [&replies](Array reply) {
      replies.push_back(std::move(reply));
    });
    RunUntilIdle();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], c.reply);
  }
  // Queries without an answer are still recorded by the client, hence 3 and not 1.
  EXPECT_EQ(client->received().size(), 3u);
  // Spells out the domain and code as literals, so that changing either constant fails here.
  EXPECT_EQ(decodeError(noAnswer), (ServiceError{"KelvoServiceErrorDomain", 1}));
}

// A request that waits for a reply and that no target serves gets one reply,
// the failure, whether the receiver refuses it, the connection ends before it
// is served, or it is sent on a connection that has ended.
TEST_F(ServicesTest, ARequestNothingServesFailsOnce) {
  // "echo:" names no error position, so the failure is the whole reply.
  const Array notServed{encodeError(ServiceError{kServiceErrorDomain, kServiceErrorNotServed})};
  struct Case {
    const char* name;
    std::function<void(ServiceClient&)> run;
  } cases[] = {
      {"refused by the receiver", [](ServiceClient& c) { c.request("echo:", {Value::str("five")}); }},
      {"ended before it is served",
       [](ServiceClient& c) {
         // The queue has not run between these two calls, so the request is still waiting when the
         // connection ends.
         c.request("echo:", {Value::i64(5)});
         c.invalidate();
       }},
      {"sent on an ended connection",
       [](ServiceClient& c) {
         // The reverse order of the case above: the connection is gone before the request is made.
         c.crash();
         c.request("echo:", {Value::i64(5)});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each case, since the first case's end would otherwise decide the later ones
    // and replies would add up.
    auto client = Connect(501);
    c.run(*client);
    RunUntilIdle();
    ASSERT_EQ(client->replies().size(), 1u);
    EXPECT_EQ(client->replies()[0].arguments, notServed);
  }
  EXPECT_TRUE(server->requests.empty());
}

// A client that goes away without ending its connection ends it all the
// same: the service hears of it, and its query to the client fails.
TEST_F(ServicesTest, AClientThatGoesAwayEndsItsConnection) {
  auto accepted = std::make_shared<const ServiceInterface>(
      "Queries", std::vector<MethodDescription>{{"lookup:", {ArgumentType::integer()}, true, 1}});
  auto client = ServiceClient::connect("com.example.domain", "svc", AuditToken{501, "com.example.app", {}}, accepted);
  RunUntilIdle();
  ASSERT_EQ(server->connections.size(), 1u);
  // With an answer in place, the failure expected below can come only from the client's going
  // away, not from a missing answer.
  client->setAnswer("lookup:", [](const Array& args) { return Array{args.at(0), Value::null()}; });
  std::vector<Array> replies;
  server->connections[0]->sendMessage("lookup:", {Value::i64(7)},
                                      [&replies](Array reply) { replies.push_back(std::move(reply)); });
  // Drops the client while the query is still queued, without a call to `invalidate` or `crash`.
  client.reset();
  RunUntilIdle();
  EXPECT_TRUE(server->connections[0]->isInvalidated());
  // One call, as for an orderly end; a crash would have given 2.
  EXPECT_EQ(server->disconnects, 1);
  // "lookup:" puts its error at position 1, so one null comes first.
  EXPECT_EQ(replies, (std::vector<Array>{
                         {Value::null(), encodeError(ServiceError{kServiceErrorDomain, kServiceErrorNotServed})}}));
}

TEST_F(ServicesTest, DisconnectsReachTheServerAndEndTheConnection) {
  auto first = Connect(501);
  auto second = Connect(502);
  first->crash();
  RunUntilIdle();
  EXPECT_EQ(server->disconnects, 2);  // interruption, then invalidation
  EXPECT_TRUE(server->connections[0]->isInvalidated());
  // Sent on an ended connection: it must neither arrive nor disturb the counts that follow.
  first->send("note:", {Value::boolean(true)});
  // This time the service ends the connection. Its own handler still runs, taking the count from 2
  // to 3, and the client at the other end sees the end too.
  server->connections[1]->invalidate();
  RunUntilIdle();
  EXPECT_EQ(server->disconnects, 3);
  EXPECT_TRUE(second->isInvalidated());
  second->send("note:", {Value::boolean(true)});
  RunUntilIdle();
  EXPECT_TRUE(server->requests.empty());
}

TEST_F(ServicesTest, MessagesWaitForActivation) {
  // A bare pair of connected ends, without a listener, so that the test can choose when each end
  // is activated.
  auto [a, b] = ServiceConnection::makePair({1, "", {}}, {2, "", {}});
  // Held by the test for its whole length, because `b` gets a pointer that does not own it.
  auto target = std::make_shared<Server>();
  b->configure({EchoInterface(), std::shared_ptr<ServiceTarget>(target.get(), [](ServiceTarget*) {}),
                DispatchQueue::main(), ServiceQuality::Default, nullptr, nullptr});
  // This end just sends, so it has no target.
  a->configure({EchoInterface(), nullptr, DispatchQueue::main(), ServiceQuality::Default, nullptr, nullptr});
  a->activate();
  a->sendMessage("note:", {Value::boolean(false)});
  RunUntilIdle();
  // `b` is configured but not active, so the message has to be held. The check after its
  // activation shows that it was kept and not dropped.
  EXPECT_TRUE(target->requests.empty());
  b->activate();
  RunUntilIdle();
  EXPECT_EQ(target->requests.size(), 1u);
}

TEST_F(ServicesTest, LaunchOnDemandStartsTheListener) {
  // The fixture's listener is already active; unless it is stopped first, the connection would
  // succeed without a launch.
  listener->invalidate();
  int launches = 0;
  // The handler activates the listener before it returns, so the connection attempt that caused
  // the launch can go on to succeed.
  ServiceSystem::shared().setLaunchHandler("com.example.domain", [&] {
    ++launches;
    listener->activate();
  });
  EXPECT_TRUE(Connect(501));
  EXPECT_EQ(launches, 1);
}

// An entitlement counts when its value is the boolean true. The number 1 and the text "YES" do not
// pass for it, and a name that is not in the token reads as false.
TEST(AuditTokenTest, OnlyBooleanTrueIsAnEntitlement) {
  AuditToken token{5, "app",
                   {{"yes", Value::boolean(true)},
                    {"no", Value::boolean(false)},
                    {"one", Value::i64(1)},
                    {"text", Value::str("YES")}}};
  EXPECT_TRUE(token.hasEntitlement("yes"));
  for (const char* name : {"no", "one", "text", "missing"}) EXPECT_FALSE(token.hasEntitlement(name)) << name;
}

}  // namespace
}  // namespace kelvo::services
