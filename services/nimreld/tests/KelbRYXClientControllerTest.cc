#include "nimreld/KelbRYXClientController.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/TextForm.h"
#include "kelvo/pointer/PointerClientService.h"
#include "kelvo/pointer/PointerValueCoding.h"
#include "kelvo/services/ServiceClient.h"
#include "nimreld/KelbBundle.h"
#include "nimreld/testing/DaemonSetUp.h"

namespace nimreld {
namespace {

using kelvo::Array;
using kelvo::Value;
using kelvo::services::AuditToken;
using kelvo::services::ServiceClient;
namespace pointer = kelvo::pointer;

using testing::kDaemonPid;

// Records every delegate call in order, and makes sources from a counter.
struct RecordingDelegate : KelbRYXClientControllerDelegate {
  std::vector<std::string> calls;
  std::vector<KelbPointerClientRef> added;
  uint64_t nextLayer = 1;
  int matchMoveBudget = 1000;
  std::vector<ErrorCompletion> regionCompletions;
  std::vector<pointer::PointerHoverRegionRef> regions;

  void ryxClientContextControllerDidAddPointerClient(KelbRYXClientController&, const KelbPointerClientRef& c) override {
    added.push_back(c);
    calls.push_back("add " + std::to_string(c->pid()));
  }
  void ryxClientContextControllerDidRemovePointerClient(KelbRYXClientController&,
                                                        const KelbPointerClientRef& c) override {
    calls.push_back("remove " + std::to_string(c->pid()));
  }
  void ryxClientContextControllerDidUpdateHoverRegion(KelbRYXClientController&,
                                                      const pointer::PointerHoverRegionRef& region,
                                                      const KelbPointerClientRef& c, ErrorCompletion done) override {
    calls.push_back(std::string(region ? "region " : "clear ") + std::to_string(c->pid()));
    regions.push_back(region);
    regionCompletions.push_back(std::move(done));
  }
  std::optional<pointer::PointerPortalSourceCollection> ryxClientContextControllerCreatePointerPortalSourceCollection(
      KelbRYXClientController&, const KelbPointerClientRef& c) override {
    calls.push_back("collection " + std::to_string(c->pid()));
    uint64_t id = nextLayer++;
    return pointer::PointerPortalSourceCollection{pointer::PortalSource{9, id * 10}, pointer::PortalSource{9, id * 10 + 1},
                                                  pointer::MatchMoveSource{9, 5}};
  }
  void ryxClientContextControllerInvalidatePointerPortalSourceCollection(KelbRYXClientController&,
                                                                         const pointer::PointerPortalSourceCollection& k,
                                                                         const KelbPointerClientRef& c) override {
    calls.push_back("invalidate collection " + std::to_string(k.pointerPortalSource->layerRenderID) + " " +
                    std::to_string(c->pid()));
  }
  std::optional<pointer::MatchMoveSource> ryxClientContextControllerCreateContentMatchMoveSource(
      KelbRYXClientController&, const KelbPointerClientRef&) override {
    if (matchMoveBudget-- <= 0) return std::nullopt;
    return pointer::MatchMoveSource{9, 1000 + nextLayer++};
  }
  void ryxClientContextControllerInvalidateContentMatchMoveSource(KelbRYXClientController&,
                                                                  const pointer::MatchMoveSource& s,
                                                                  const KelbPointerClientRef& c) override {
    calls.push_back("invalidate source " + std::to_string(s.layerRenderID) + " " + std::to_string(c->pid()));
  }
  void ryxClientContextControllerSetWantsServiceKeepAlive(KelbRYXClientController&, bool wants,
                                                          const KelbPointerClientRef& c) override {
    calls.push_back(std::string("keep-alive ") + (wants ? "yes " : "no ") + std::to_string(c->pid()));
  }
  void ryxClientContextControllerAutohidePointerForReason(KelbRYXClientController&, int64_t reason,
                                                          const KelbPointerClientRef& c) override {
    calls.push_back("autohide " + std::to_string(reason) + " " + std::to_string(c->pid()));
  }
  void ryxClientContextControllerSetPointerPersistentlyHiddenForReasons(KelbRYXClientController&,
                                                                        const std::set<int64_t>& reasons,
                                                                        const KelbPointerClientRef& c) override {
    calls.push_back("persistent " + std::to_string(reasons.size()) + " " + std::to_string(c->pid()));
  }
  void ryxClientContextControllerDidSetSystemCursorInteractionContextID(KelbRYXClientController&, uint32_t context,
                                                                        int32_t pid, const KelbPointerClientRef&) override {
    calls.push_back("system cursor " + std::to_string(context) + " " + std::to_string(pid));
  }
};

Value ErrorValue(int64_t code) {
  return kelvo::services::encodeError(kelvo::services::ServiceError{kKelbRYXClientControllerErrorDomain, code});
}

class KelbRYXClientControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvo::ResetRuntime();
    ASSERT_TRUE(testing::StartDaemonServices());
    controller = KelbRYXClientController::make();
    delegate = std::make_shared<RecordingDelegate>();
    controller->setDelegate(delegate);
  }

  std::shared_ptr<ServiceClient> Connect(const AuditToken& token, bool launching = false) {
    auto client = testing::ConnectPointerClient(token, launching);
    kelvo::RunUntilIdle();
    return client;
  }
  // The last reply the client got.
  static Array LastReply(const ServiceClient& client) {
    return client.replies().empty() ? Array{} : client.replies().back().arguments;
  }

  std::shared_ptr<KelbRYXClientController> controller;
  std::shared_ptr<RecordingDelegate> delegate;
};

// What a client process relies on to reach the daemon: the domains, port
// names and services the bundle declares, and each service's requests in
// protocol order with whether they wait for a reply.
TEST_F(KelbRYXClientControllerTest, TheBundleDeclaresBothServicesAndTheirRequests) {
  struct Service {
    const pointer::PointerClientServiceDescription& description;
    const char* domain;
    const char* machName;
    const char* service;
    std::vector<std::pair<std::string, bool>> requests;
  } services[] = {
      {pointer::DefaultPointerClientServiceDescription(),
       "com.velmor.Nimrel.nimreld",
       "com.velmor.Nimrel.nimreld.service",
       "com.velmor.Nimrel.nimreld.default-service",
       {{"createPointerPortalSourceCollectionWithCompletion:", true},
        {"invalidatePointerPortalSourceCollection:completion:", true},
        {"createContentMatchMoveSourcesWithCountValue:completion:", true},
        {"invalidateContentMatchMoveSources:completion:", true},
        {"setActiveHoverRegion:transitionCompletion:", true},
        {"autohidePointerForReason:", false},
        {"setPointerPersistentlyHiddenForReasons:", false},
        {"setSystemCursorInteractionContextID:", false}}},
      {pointer::DefaultLaunchingPointerClientServiceDescription(),
       "com.velmor.Nimrel.nimreld-launching",
       "com.velmor.Nimrel.nimreld.service-launching",
       "com.velmor.Nimrel.nimreld.default-service-launching",
       {{"setWantsServiceKeepAlive:", false}}},
  };
  const Value domains = KelbBundleInfoDictionary().get("ServiceDomains");
  EXPECT_EQ(domains.count(), std::size(services));
  for (const Service& s : services) {
    EXPECT_EQ(s.description.domain, s.domain);
    EXPECT_EQ(s.description.service, s.service);
    const Value declared = domains.get(s.domain);
    ASSERT_TRUE(declared.get("MachName").string()) << s.domain;
    EXPECT_EQ(*declared.get("MachName").string(), s.machName);
    EXPECT_EQ(declared.get("Services").count(), 1u) << s.domain;
    EXPECT_EQ(declared.get("Services").get(s.service).get("LaunchWhitelisted").asBool(), std::optional<bool>(true))
        << s.domain;
    std::vector<std::pair<std::string, bool>> requests;
    for (const auto& method : s.description.interface->methods()) requests.emplace_back(method.selector, method.hasReply);
    EXPECT_EQ(requests, s.requests) << s.domain;
  }
  // What the daemon sends back, to default-service clients only.
  std::vector<std::pair<std::string, bool>> messages;
  for (const auto& method : pointer::DefaultPointerClientServiceDescription().clientInterface->methods()) {
    messages.emplace_back(method.selector, method.hasReply);
  }
  EXPECT_EQ(messages, (std::vector<std::pair<std::string, bool>>{
                          {"clientInteractionStateDidChange:", false},
                          {"adjustedDecelerationTargetPointerPosition:velocity:inContextID:cursorRegionLookupRadius:"
                           "cursorRegionLookupResolution:lookupConeAngle:completion:",
                           true}}));
  EXPECT_TRUE(pointer::DefaultLaunchingPointerClientServiceDescription().clientInterface->methods().empty());
}

TEST_F(KelbRYXClientControllerTest, EachConnectionIsItsOwnClient) {
  auto a = Connect(testing::ClientToken(501));
  auto b = Connect(testing::ClientToken(501), true);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(delegate->added.size(), 2u);
  EXPECT_NE(delegate->added[0], delegate->added[1]);
  EXPECT_NE(delegate->added[0]->uniqueIdentifier(), delegate->added[1]->uniqueIdentifier());
  EXPECT_EQ(delegate->added[0]->pid(), 501);
  EXPECT_EQ(delegate->added[0]->auditToken().bundleIdentifier, "com.example.app501");
}

TEST_F(KelbRYXClientControllerTest, TheDaemonsOwnProcessIsRefused) {
  auto self = Connect(AuditToken{kDaemonPid, kNimreldBundleIdentifier, {}});
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->isInvalidated());
  EXPECT_TRUE(delegate->calls.empty());
}

TEST_F(KelbRYXClientControllerTest, EveryDefaultRequestInProtocolOrder) {
  auto a = Connect(testing::ClientToken(501, {kPersistentlyHidePointerEntitlement,
                                      kSetSystemCursorInteractionContextEntitlement}));
  a->request(pointer::kCreatePointerPortalSourceCollection, {});
  kelvo::RunUntilIdle();
  Array reply = LastReply(*a);
  ASSERT_EQ(reply.size(), 2u);
  auto collection = pointer::decodePortalSourceCollection(reply[0]);
  ASSERT_TRUE(collection);
  EXPECT_TRUE(reply[1].isNull());

  a->request(pointer::kInvalidatePointerPortalSourceCollection, {reply[0]});
  kelvo::RunUntilIdle();
  EXPECT_EQ(LastReply(*a), (Array{Value::null()}));

  a->request(pointer::kCreateContentMatchMoveSources, {Value::i64(2)});
  kelvo::RunUntilIdle();
  reply = LastReply(*a);
  auto sources = pointer::decodeMatchMoveSources(reply.at(0));
  ASSERT_TRUE(sources);
  EXPECT_EQ(sources->size(), 2u);

  a->request(pointer::kInvalidateContentMatchMoveSources, {reply.at(0)});
  kelvo::RunUntilIdle();
  EXPECT_EQ(LastReply(*a), (Array{Value::null()}));

  pointer::PointerHoverRegion region;
  region.pointerShape = pointer::PointerShape::roundedRect(kelvo::ui::Rect::make(0, 0, 20, 10), 4);
  a->request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(region)});
  kelvo::RunUntilIdle();
  ASSERT_EQ(delegate->regionCompletions.size(), 1u);
  EXPECT_EQ(delegate->regions[0]->pointerShape, region.pointerShape);
  EXPECT_EQ(a->replies().size(), 4u);  // the region's reply waits for its transition
  delegate->regionCompletions[0](std::nullopt);
  kelvo::RunUntilIdle();
  EXPECT_EQ(LastReply(*a), (Array{Value::null()}));

  a->send(pointer::kAutohidePointerForReason, {Value::i64(1)});
  a->send(pointer::kSetPointerPersistentlyHiddenForReasons, {Value::array({Value::i64(1), Value::i64(2)})});
  a->send(pointer::kSetSystemCursorInteractionContextID, {Value::u32(44)});
  kelvo::RunUntilIdle();
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"add 501", "collection 501", "invalidate collection 10 501",
                                                       "invalidate source 1002 501", "invalidate source 1003 501",
                                                       "region 501", "autohide 1 501", "persistent 2 501",
                                                       "system cursor 44 501"}));
}

TEST_F(KelbRYXClientControllerTest, RequestsFromAConnectionWithoutClientGetMinus1002) {
  auto a = Connect(testing::ClientToken(501, {kPersistentlyHidePointerEntitlement,
                                      kSetSystemCursorInteractionContextEntitlement}));
  // An interruption removes the client while the connection stays open.
  a->connection()->interruptPeer();
  kelvo::RunUntilIdle();
  kelvo::LogSink::clear();
  a->request(pointer::kCreatePointerPortalSourceCollection, {});
  a->request(pointer::kInvalidatePointerPortalSourceCollection,
             {pointer::encodePortalSourceCollection(pointer::PointerPortalSourceCollection{})});
  a->request(pointer::kCreateContentMatchMoveSources, {Value::i64(2)});
  a->request(pointer::kInvalidateContentMatchMoveSources, {Value::array({})});
  a->request(pointer::kSetActiveHoverRegion, {Value::null()});
  a->send(pointer::kAutohidePointerForReason, {Value::i64(1)});
  a->send(pointer::kSetPointerPersistentlyHiddenForReasons, {Value::array({})});
  a->send(pointer::kSetSystemCursorInteractionContextID, {Value::u32(1)});
  kelvo::RunUntilIdle();
  std::vector<Array> replies;
  for (const auto& reply : a->replies()) replies.push_back(reply.arguments);
  EXPECT_EQ(replies, (std::vector<Array>{{Value::null(), ErrorValue(-1002)},
                                         {ErrorValue(-1002)},
                                         {Value::null(), ErrorValue(-1002)},
                                         {ErrorValue(-1002)},
                                         {ErrorValue(-1002)}}));
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"add 501", "remove 501"}));
  auto logs = kelvo::LogSink::matching("com.velmor.Nimrel", "common");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].level, kelvo::LogLevel::Debug);
  EXPECT_EQ(logs[0].message.rfind("Ignoring autohide request because missing pointerClient from connection (<ServiceConnection", 0), 0u);
  EXPECT_EQ(logs[1].message.rfind("Ignoring persistent hide request because missing pointerClient from connection (", 0), 0u);
  EXPECT_EQ(logs[1].level, kelvo::LogLevel::Debug);
}

TEST_F(KelbRYXClientControllerTest, UnentitledGatedRequestsDoNothing) {
  auto a = Connect(testing::ClientToken(501));
  auto launching = Connect(testing::ClientToken(501), true);
  kelvo::LogSink::clear();
  a->send(pointer::kSetPointerPersistentlyHiddenForReasons, {Value::array({Value::i64(1)})});
  a->send(pointer::kSetSystemCursorInteractionContextID, {Value::u32(44)});
  launching->send(pointer::kSetWantsServiceKeepAlive, {Value::boolean(true)});
  kelvo::RunUntilIdle();
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"add 501", "add 501"}));
  EXPECT_EQ(kelvo::LogSink::messages("com.velmor.Nimrel", "common"),
            (std::vector<std::string>{
                "Ignoring persistent hide request because missing entitlement (com.velmor.nimrel.persistentlyHidePointer)"}));
  EXPECT_EQ(kelvo::LogSink::matching("com.velmor.Nimrel", "common").at(0).level, kelvo::LogLevel::Info);

  auto entitled = Connect(testing::ClientToken(502, {kServiceKeepAliveAssertionEntitlement}), true);
  entitled->send(pointer::kSetWantsServiceKeepAlive, {Value::boolean(true)});
  kelvo::RunUntilIdle();
  EXPECT_EQ(delegate->calls.back(), "keep-alive yes 502");
}

TEST_F(KelbRYXClientControllerTest, MistypedArgumentsNeverReachTheDelegate) {
  auto a = Connect(testing::ClientToken(501));
  struct Case {
    const char* selector;
    Array arguments;
    bool reply;
  } cases[] = {
      {pointer::kCreateContentMatchMoveSources, {Value::str("3")}, true},
      {pointer::kCreateContentMatchMoveSources, {Value::f64(3.0)}, true},
      {pointer::kInvalidatePointerPortalSourceCollection, {Value::i64(0)}, true},
      {pointer::kInvalidateContentMatchMoveSources, {Value::array({Value::i64(1)})}, true},
      {pointer::kSetActiveHoverRegion, {Value::dict({{"contentBounds", Value::i64(0)}})}, true},
      {pointer::kCreatePointerPortalSourceCollection, {Value::i64(1)}, true},  // one argument too many
      {pointer::kAutohidePointerForReason, {Value::boolean(true)}, false},
      {pointer::kSetPointerPersistentlyHiddenForReasons, {Value::array({Value::i64(1), Value::i64(1)})}, false},
      {pointer::kSetSystemCursorInteractionContextID, {Value::i64(-5)}, false},
      {pointer::kSetWantsServiceKeepAlive, {Value::boolean(true)}, false},  // other service's request
  };
  for (const Case& c : cases) {
    if (c.reply) {
      a->request(c.selector, c.arguments);
    } else {
      a->send(c.selector, c.arguments);
    }
  }
  kelvo::RunUntilIdle();
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"add 501"}));
  // A refused request that waits for a reply gets the framework's failure, in
  // its reply's form, rather than nothing.
  const Value notServed = kelvo::services::encodeError(
      {kelvo::services::kServiceErrorDomain, kelvo::services::kServiceErrorNotServed});
  std::vector<Array> replies;
  for (const auto& reply : a->replies()) replies.push_back(reply.arguments);
  EXPECT_EQ(replies, (std::vector<Array>{{Value::null(), notServed},
                                         {Value::null(), notServed},
                                         {notServed},
                                         {notServed},
                                         {notServed},
                                         {Value::null(), notServed}}));
  EXPECT_EQ(kelvo::LogSink::messages("com.kelvo.services").size(), std::size(cases));
}

TEST_F(KelbRYXClientControllerTest, MatchMoveCountsAndCaps) {
  auto a = Connect(testing::ClientToken(501));
  struct Case {
    int64_t count;
    int budget;
    size_t made;  // 0: the reply holds none
  } cases[] = {
      {0, 100, 0}, {-3, 100, 0}, {3, 2, 2}, {3, 0, 0}, {1000000, 100, kMaximumContentMatchMoveSourcesPerRequest},
  };
  for (const Case& c : cases) {
    delegate->matchMoveBudget = c.budget;
    a->request(pointer::kCreateContentMatchMoveSources, {Value::i64(c.count)});
    kelvo::RunUntilIdle();
    Array reply = LastReply(*a);
    if (c.made == 0) {
      EXPECT_TRUE(reply.at(0).isNull()) << c.count;
    } else {
      EXPECT_EQ(reply.at(0).count(), c.made) << c.count;
    }
    EXPECT_TRUE(reply.at(1).isNull());
  }
  // A client holds at most its share: 18 made so far, then up to 64 in all.
  delegate->matchMoveBudget = 1000;
  size_t total = 18;
  for (int i = 0; i < 10; ++i) {
    a->request(pointer::kCreateContentMatchMoveSources, {Value::i64(16)});
    kelvo::RunUntilIdle();
    total += LastReply(*a).at(0).count();
  }
  EXPECT_EQ(total, kMaximumContentMatchMoveSourcesPerClient);
}

TEST_F(KelbRYXClientControllerTest, PortalSourceCollectionsAreCappedPerClient) {
  auto a = Connect(testing::ClientToken(501));
  size_t made = 0;
  for (size_t i = 0; i < kMaximumPointerPortalSourceCollectionsPerClient + 3; ++i) {
    a->request(pointer::kCreatePointerPortalSourceCollection, {});
    kelvo::RunUntilIdle();
    Array reply = LastReply(*a);
    if (!reply.at(0).isNull()) ++made;
    EXPECT_TRUE(reply.at(1).isNull());
  }
  EXPECT_EQ(made, kMaximumPointerPortalSourceCollectionsPerClient);
  // Another client still gets its own.
  auto b = Connect(testing::ClientToken(502));
  b->request(pointer::kCreatePointerPortalSourceCollection, {});
  kelvo::RunUntilIdle();
  EXPECT_FALSE(LastReply(*b).at(0).isNull());
}

TEST_F(KelbRYXClientControllerTest, AnotherClientsSourcesAreRefused) {
  auto a = Connect(testing::ClientToken(501));
  auto b = Connect(testing::ClientToken(502));
  a->request(pointer::kCreatePointerPortalSourceCollection, {});
  a->request(pointer::kCreateContentMatchMoveSources, {Value::i64(1)});
  kelvo::RunUntilIdle();
  Value collection = a->replies()[0].arguments.at(0);
  Value sources = a->replies()[1].arguments.at(0);
  delegate->calls.clear();

  b->request(pointer::kInvalidatePointerPortalSourceCollection, {collection});
  b->request(pointer::kInvalidateContentMatchMoveSources, {sources});
  pointer::PointerHoverRegion region;
  region.pointerPortalSourceCollection = pointer::decodePortalSourceCollection(collection);
  b->request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(region)});
  pointer::PointerHoverRegion moving;
  moving.contentMatchMoveSource = pointer::decodeMatchMoveSources(sources)->at(0);
  b->request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(moving)});
  kelvo::RunUntilIdle();
  EXPECT_TRUE(delegate->calls.empty());
  ASSERT_EQ(b->replies().size(), 4u);
  EXPECT_EQ(b->replies()[0].arguments, (Array{Value::null()}));
  EXPECT_EQ(b->replies()[1].arguments, (Array{Value::null()}));
  EXPECT_EQ(b->replies()[2].arguments, (Array{ErrorValue(-1003)}));
  EXPECT_EQ(b->replies()[3].arguments, (Array{ErrorValue(-1003)}));

  // The owner may use them.
  a->request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(region)});
  kelvo::RunUntilIdle();
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"region 501"}));
}

TEST_F(KelbRYXClientControllerTest, InvalidRegionsAreRejectedWithMinus1003) {
  auto a = Connect(testing::ClientToken(501));
  auto custom = [](kelvo::ui::BezierPath path) {
    pointer::PointerHoverRegion r;
    r.pointerShape = pointer::PointerShape::customPath(std::move(path));
    return r;
  };
  kelvo::ui::BezierPath line;
  line.moveTo({0, 0});
  line.lineTo({10, 0});  // zero height
  kelvo::ui::BezierPath longPath;
  longPath.moveTo({0, 0});
  for (int i = 0; i < 1100; ++i) longPath.lineTo({double(i % 7), double(i % 5)});
  std::vector<std::pair<const char*, pointer::PointerHoverRegion>> bad;
  pointer::PointerHoverRegion r;
  r.contentBounds = kelvo::ui::Rect::make(NAN, 0, 1, 1);
  bad.push_back({"NaN bounds", r});
  r = {};
  r.hitTestBounds = kelvo::ui::Rect::make(0, 0, -1, 1);
  bad.push_back({"negative size", r});
  r = {};
  r.contentHoverInverseScale = INFINITY;
  bad.push_back({"infinite scale", r});
  r = {};
  r.pointerSlipValue = kelvo::ui::Point{0, NAN};
  bad.push_back({"NaN slip", r});
  bad.push_back({"flat custom path", custom(line)});
  bad.push_back({"long path", custom(longPath)});
  for (const auto& [name, region] : bad) {
    a->request(pointer::kSetActiveHoverRegion, {pointer::encodeHoverRegion(region)});
    kelvo::RunUntilIdle();
    EXPECT_EQ(LastReply(*a), (Array{ErrorValue(-1003)})) << name;
  }
  EXPECT_EQ(kelvo::LogSink::messages("com.velmor.Nimrel", "common").back(),
            "Region contains invalid numeric values, rejecting region.");
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"add 501"}));
  // Clearing is always accepted.
  a->request(pointer::kSetActiveHoverRegion, {Value::null()});
  kelvo::RunUntilIdle();
  EXPECT_EQ(delegate->calls.back(), "clear 501");
}

TEST_F(KelbRYXClientControllerTest, InteractionStatePushesOncePerChange) {
  auto a = Connect(testing::ClientToken(501));
  auto launching = Connect(testing::ClientToken(501), true);
  controller->setClientInteractionState(0);
  kelvo::RunUntilIdle();
  EXPECT_TRUE(a->received().empty());
  controller->setClientInteractionState(1);
  controller->setClientInteractionState(1);
  kelvo::RunUntilIdle();
  ASSERT_EQ(a->received().size(), 1u);
  EXPECT_EQ(a->received()[0].selector, pointer::kClientInteractionStateDidChange);
  EXPECT_EQ(a->received()[0].arguments, (Array{Value::i64(1)}));
  EXPECT_TRUE(launching->received().empty());
  EXPECT_EQ(kelvo::LogSink::messages("com.velmor.Nimrel", "common").back().find(
                ": Client interaction state changing from PointerClientInteractionStateHidden to "
                "PointerClientInteractionStateNormal") != std::string::npos,
            true);
  EXPECT_EQ(kelvo::LogSink::matching("com.velmor.Nimrel", "common").back().level, kelvo::LogLevel::Default);
  // A later connection gets the current state at once.
  auto b = Connect(testing::ClientToken(502));
  ASSERT_EQ(b->received().size(), 1u);
  EXPECT_EQ(b->received()[0].arguments, (Array{Value::i64(1)}));
}

TEST_F(KelbRYXClientControllerTest, DecelerationTargetQuery) {
  auto a = Connect(testing::ClientToken(501));
  a->setAnswer(pointer::kAdjustedDecelerationTarget, [](const Array& args) {
    EXPECT_EQ(args.size(), 6u);
    return Array{pointer::encodePoint({120, 80}), Value::null()};
  });
  auto client = delegate->added.at(0);
  std::vector<std::string> answers;
  auto record = [&](std::optional<kelvo::ui::Point> p, std::optional<kelvo::services::ServiceError> e) {
    answers.push_back((p ? kelvo::ui::PointText(*p) : std::string("none")) + " " + (e ? e->description() : "ok"));
  };
  controller->adjustedDecelerationTargetForPointerClient(client, {100, 100}, {1000, 0}, 3, 60, 10, 0.5, record);
  kelvo::RunUntilIdle();
  // An answer without a point, and a malformed one, hold no point (not the
  // origin, which would send the glide to (0, 0)).
  a->setAnswer(pointer::kAdjustedDecelerationTarget, [](const Array&) { return Array{Value::null(), Value::null()}; });
  controller->adjustedDecelerationTargetForPointerClient(client, {100, 100}, {1000, 0}, 3, 60, 10, 0.5, record);
  kelvo::RunUntilIdle();
  a->setAnswer(pointer::kAdjustedDecelerationTarget, [](const Array&) { return Array{Value::str("far")}; });
  controller->adjustedDecelerationTargetForPointerClient(client, {100, 100}, {1000, 0}, 3, 60, 10, 0.5, record);
  kelvo::RunUntilIdle();
  // A client with no answer for the query: it completes at once, without a
  // point and with the framework's error.
  auto silent = Connect(testing::ClientToken(502));
  controller->adjustedDecelerationTargetForPointerClient(delegate->added.back(), {100, 100}, {1000, 0}, 3, 60, 10, 0.5,
                                                         record);
  kelvo::RunUntilIdle();
  // A client that goes away before it is asked: the query fails at once.
  controller->adjustedDecelerationTargetForPointerClient(delegate->added.back(), {100, 100}, {1000, 0}, 3, 60, 10, 0.5,
                                                         record);
  silent->crash();
  kelvo::RunUntilIdle();
  // A client without a default connection: the target back, with -1001.
  auto launching = Connect(testing::ClientToken(503), true);
  controller->adjustedDecelerationTargetForPointerClient(delegate->added.back(), {7, 8}, {0, 0}, 3, 60, 10, 0.5, record);
  kelvo::RunUntilIdle();
  EXPECT_EQ(answers, (std::vector<std::string>{"{120, 80} ok", "none ok", "none ok", "none KelvoServiceErrorDomain 1",
                                               "none KelvoServiceErrorDomain 2",
                                               "{7, 8} KelbRYXClientControllerErrorDomain -1001"}));
}

TEST_F(KelbRYXClientControllerTest, DisconnectRemovesTheClientOnce) {
  auto a = Connect(testing::ClientToken(501));
  auto b = Connect(testing::ClientToken(502), true);
  a->crash();  // interruption, then invalidation
  b->invalidate();
  kelvo::RunUntilIdle();
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"add 501", "add 502", "remove 501", "remove 502"}));
}

}  // namespace
}  // namespace nimreld
