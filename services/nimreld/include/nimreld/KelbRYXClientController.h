// The client service: listens on the default and launching services, makes
// a pointer client for every accepted connection, finds the client behind
// each request, checks the entitlements of the gated requests and hands
// every request to its delegate (the pointer controller) on the main queue.
// In the other direction it pushes the client interaction state to clients
// and asks a client for an adjusted deceleration target.
//
// Requests come from other processes, so beyond the connection's own type
// check this service bounds what one client may hold (match-move sources
// and portal source collections) and refuses requests that name sources
// made for another client.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/pointer/PointerHoverRegion.h"
#include "kelvo/pointer/PointerSources.h"
#include "kelvo/services/ServiceError.h"
#include "kelvo/services/ServiceListener.h"
#include "kelvo/ui/Geometry.h"
#include "nimreld/KelbPointerClient.h"

namespace nimreld {

inline constexpr const char* kKelbRYXClientControllerErrorDomain = "KelbRYXClientControllerErrorDomain";
enum KelbRYXClientControllerErrorCode : int64_t {
  kKelbRYXClientControllerErrorNoConnection = -1001,
  kKelbRYXClientControllerErrorNoClient = -1002,
  kKelbRYXClientControllerErrorInvalidRegion = -1003,
};

inline constexpr const char* kPersistentlyHidePointerEntitlement = "com.velmor.nimrel.persistentlyHidePointer";
inline constexpr const char* kSetSystemCursorInteractionContextEntitlement =
    "com.velmor.nimrel.set-system-cursor-interaction-context";
inline constexpr const char* kServiceKeepAliveAssertionEntitlement = "com.velmor.nimrel.service-keep-alive-assertion";

// What one client may hold at once, and ask for in one request.
inline constexpr size_t kMaximumContentMatchMoveSourcesPerRequest = 16;
inline constexpr size_t kMaximumContentMatchMoveSourcesPerClient = 64;
inline constexpr size_t kMaximumPointerPortalSourceCollectionsPerClient = 8;

using ErrorCompletion = std::function<void(std::optional<kelvo::services::ServiceError>)>;

class KelbRYXClientController;

// Every operation is called on the main queue.
class KelbRYXClientControllerDelegate {
 public:
  virtual ~KelbRYXClientControllerDelegate() = default;
  virtual void ryxClientContextControllerDidAddPointerClient(KelbRYXClientController& c,
                                                             const KelbPointerClientRef& client) = 0;
  virtual void ryxClientContextControllerDidRemovePointerClient(KelbRYXClientController& c,
                                                                const KelbPointerClientRef& client) = 0;
  // The delegate owns the completion and calls it when the region's
  // transition ends. A null region clears the client's region.
  virtual void ryxClientContextControllerDidUpdateHoverRegion(KelbRYXClientController& c,
                                                              const kelvo::pointer::PointerHoverRegionRef& region,
                                                              const KelbPointerClientRef& client,
                                                              ErrorCompletion transitionCompletion) = 0;
  virtual std::optional<kelvo::pointer::PointerPortalSourceCollection>
  ryxClientContextControllerCreatePointerPortalSourceCollection(KelbRYXClientController& c,
                                                                const KelbPointerClientRef& client) = 0;
  virtual void ryxClientContextControllerInvalidatePointerPortalSourceCollection(
      KelbRYXClientController& c, const kelvo::pointer::PointerPortalSourceCollection& collection,
      const KelbPointerClientRef& client) = 0;
  // None when no more can be made.
  virtual std::optional<kelvo::pointer::MatchMoveSource> ryxClientContextControllerCreateContentMatchMoveSource(
      KelbRYXClientController& c, const KelbPointerClientRef& client) = 0;
  virtual void ryxClientContextControllerInvalidateContentMatchMoveSource(
      KelbRYXClientController& c, const kelvo::pointer::MatchMoveSource& source,
      const KelbPointerClientRef& client) = 0;
  virtual void ryxClientContextControllerSetWantsServiceKeepAlive(KelbRYXClientController& c, bool wantsKeepAlive,
                                                                  const KelbPointerClientRef& client) = 0;
  virtual void ryxClientContextControllerAutohidePointerForReason(KelbRYXClientController& c, int64_t reason,
                                                                  const KelbPointerClientRef& client) = 0;
  virtual void ryxClientContextControllerSetPointerPersistentlyHiddenForReasons(
      KelbRYXClientController& c, const std::set<int64_t>& reasons, const KelbPointerClientRef& client) = 0;
  // `client` is the one that set it: the context ends when that client goes.
  virtual void ryxClientContextControllerDidSetSystemCursorInteractionContextID(KelbRYXClientController& c,
                                                                                uint32_t contextID, int32_t pid,
                                                                                const KelbPointerClientRef& client) = 0;
};

class KelbRYXClientControllerTarget;

class KelbRYXClientController final : public kelvo::services::ServiceListenerDelegate,
                                      public std::enable_shared_from_this<KelbRYXClientController> {
 public:
  using Reply = kelvo::services::ReplyHandler;
  using DecelerationTargetCompletion =
      std::function<void(std::optional<kelvo::ui::Point>, std::optional<kelvo::services::ServiceError>)>;

  // Creates the connection queue and both listeners, and activates them.
  static std::shared_ptr<KelbRYXClientController> make();
  ~KelbRYXClientController() override;

  std::shared_ptr<KelbRYXClientControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<KelbRYXClientControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  const kelvo::DispatchQueueRef& connectionQueue() const { return connectionQueue_; }
  // Read on the connection queue.
  int64_t clientInteractionState() const { return clientInteractionState_; }
  std::string description() const;

  // Operations for the pointer controller (on the main queue).
  void setClientInteractionState(int64_t state);
  // The completion runs on the main queue with the client's answer: its
  // point (none when the reply held none, or was not of the reply's form)
  // and its error; with the unchanged target and -1001 when the client has
  // no default-service connection.
  void adjustedDecelerationTargetForPointerClient(const KelbPointerClientRef& client, kelvo::ui::Point target,
                                                  kelvo::ui::Point velocity, uint32_t contextID, double radius,
                                                  double resolution, double coneAngle,
                                                  DecelerationTargetCompletion completion);

  // Requests of the default service, in protocol order; each runs on the
  // connection queue inside the connection's delivery.
  void createPointerPortalSourceCollectionWithCompletion(Reply completion);
  void invalidatePointerPortalSourceCollection(const kelvo::pointer::PointerPortalSourceCollection& collection,
                                               Reply completion);
  void createContentMatchMoveSourcesWithCountValue(int64_t count, Reply completion);
  void invalidateContentMatchMoveSources(const std::vector<kelvo::pointer::MatchMoveSource>& sources,
                                         Reply completion);
  void setActiveHoverRegion(const std::optional<kelvo::pointer::PointerHoverRegion>& region, Reply completion);
  void autohidePointerForReason(int64_t reason);
  void setPointerPersistentlyHiddenForReasons(const std::set<int64_t>& reasons);
  void setSystemCursorInteractionContextID(uint32_t contextID);
  // The request of the launching service.
  void setWantsServiceKeepAlive(bool wantsKeepAlive);

  void listenerDidReceiveConnection(kelvo::services::ServiceListener& listener,
                                    const kelvo::services::ServiceConnectionRef& connection,
                                    const kelvo::Value& context) override;

 private:
  using ConnectionMap = std::map<kelvo::services::ServiceConnection*,
                                 std::pair<kelvo::services::ServiceConnectionRef, KelbPointerClientRef>>;
  // The sources made for one default-service client (kept on the main queue).
  struct ClientSources {
    std::vector<kelvo::pointer::PointerPortalSourceCollection> collections;
    std::vector<kelvo::pointer::MatchMoveSource> matchMoveSources;
  };

  KelbRYXClientController();
  void activateListeners();

  void addLaunchingMapBetweenServiceConnection(const kelvo::services::ServiceConnectionRef& c,
                                               const KelbPointerClientRef& client);
  KelbPointerClientRef launchingPointerClientForServiceConnection(const kelvo::services::ServiceConnection* c);
  void removeLaunchingMapBetweenServiceConnection(const kelvo::services::ServiceConnection* c);
  void addNonLaunchingMapBetweenServiceConnection(const kelvo::services::ServiceConnectionRef& c,
                                                  const KelbPointerClientRef& client);
  kelvo::services::ServiceConnectionRef nonLaunchingServiceConnectionForPointerClient(
      const KelbPointerClientRef& client);
  KelbPointerClientRef pointerClientForNonLaunchingServiceConnection(const kelvo::services::ServiceConnection* c);
  void removeNonLaunchingMapBetweenServiceConnection(const kelvo::services::ServiceConnection* c,
                                                     const KelbPointerClientRef& client);

  void handleDisconnectForNonLaunchingConnection(const std::weak_ptr<kelvo::services::ServiceConnection>& c);
  void handleDisconnectForLaunchingConnection(const std::weak_ptr<kelvo::services::ServiceConnection>& c);

  // The client of the request being served, found through the current target.
  KelbPointerClientRef currentDefaultClient(kelvo::services::ServiceConnectionRef* connection = nullptr);
  KelbPointerClientRef currentLaunchingClient();
  void onMain(std::function<void()> block);
  bool ownsSources(const KelbPointerClientRef& client, const kelvo::pointer::PointerHoverRegion& region) const;

  std::mutex clientServiceCollectionMapLock_;
  std::optional<ConnectionMap> launchingConnectionToPointerClientMap_;
  std::optional<ConnectionMap> nonLaunchingConnectionToPointerClientMap_;
  std::optional<std::map<const KelbPointerClient*, kelvo::services::ServiceConnectionRef>>
      pointerClientToNonLaunchingConnectionMap_;
  std::unique_ptr<kelvo::services::ServiceListener> nonLaunchingConnectionListener_;
  std::unique_ptr<kelvo::services::ServiceListener> launchingConnectionListener_;
  kelvo::DispatchQueueRef connectionQueue_;
  int64_t clientInteractionState_ = 0;
  std::weak_ptr<KelbRYXClientControllerDelegate> delegate_;
  std::map<const KelbPointerClient*, ClientSources> clientSources_;
};

}  // namespace nimreld
