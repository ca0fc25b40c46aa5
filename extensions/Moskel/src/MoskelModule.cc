// The compose service's module: the process's main and its remote view
// controllers, for the platform's view-service host.
#include "MoskelApplication.h"
#include "ZQServiceSubcredentialMessageComposeViewController.h"
#include "kelvo/foundation/Module.h"

namespace {

class MoskelViewService : public kelvo::wallet::SubcredentialMessageComposeViewService {
 public:
  int main(int argc, char** argv) override {
    // The classes are looked up by name, so both must be registered before applicationMain runs,
    // under the same strings that are passed to it.
    kelvo::messaging::registerApplicationClass("MoskelApplication",
                                               [] { return std::make_unique<moskel::MoskelApplication>(); });
    kelvo::messaging::registerApplicationDelegateClass("MoskelAppDelegate",
                                                       [] { return std::make_shared<moskel::MoskelAppDelegate>(); });
    return kelvo::messaging::applicationMain(argc, argv, "MoskelApplication", "MoskelAppDelegate");
  }

  std::shared_ptr<kelvo::wallet::SubcredentialMessageComposeService> makeRemoteViewController() override {
    // Each call gives a new controller. It has to come from create(), which also makes the
    // composer and connects its delegate.
    return moskel::ZQServiceSubcredentialMessageComposeViewController::create();
  }
};

// Static, because the module entry hands out its address and the object must outlive that use.
MoskelViewService gViewService;

}  // namespace

KELVO_MODULE_ENTRY(kelvo::wallet::SubcredentialMessageComposeViewService, &gViewService)
