// The messaging extension's module: principal view controllers for the
// messaging app.
#include "ZQSubcredentialInvitationMessagesAppViewController.h"
#include "kelvo/foundation/Module.h"

namespace {

class GlenvokExtension : public kelvo::messaging::MessagesExtension {
 public:
  std::shared_ptr<kelvo::messaging::AppExtensionViewController> makePrincipalViewController() override {
    return std::make_shared<glenvok::ZQSubcredentialInvitationMessagesAppViewController>();
  }
};

GlenvokExtension gExtension;

}  // namespace

KELVO_MODULE_ENTRY(kelvo::messaging::MessagesExtension, &gExtension)
