// A small loadable module for the hosting tests.
#include "Greeter.h"

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Module.h"
#include "kelvo/foundation/Notification.h"
#include "kelvo/foundation/ServiceState.h"

namespace {

class ModuleGreeter : public kelvo::test::Greeter {
 public:
  kelvo::Value greet(const kelvo::Value& request) override {
    log_.notice("greet %{public}@", request["name"]);
    kelvo::DispatchQueue::main()->async(
        [] { kelvo::NotificationCenter::defaultCenter().post("GreeterReplied"); });
    return kelvo::Value::dict({{"greeting", kelvo::Value::str("hello " + *request["name"].string())},
                               {"mood", kelvo::ServiceState::value("greeter", "mood")}});
  }

 private:
  kelvo::Log log_{"com.kelvo.test", "Greeter"};
};

ModuleGreeter gGreeter;

}  // namespace

KELVO_MODULE_ENTRY(kelvo::test::Greeter, &gGreeter)
