#include "Tallvik.h"

#include <string>

#include "ComponentClasses.h"
#include "Log.h"

namespace tallvik {

void Tallvik::setupWithContext(const kelvo::diag::Context& context) {
  const kelvo::diag::ComponentIdentity identity = componentIdentity();
  std::string className = "Component" + identity.type;
  if (identity.identifier) className += *identity.identifier;
  // The host's text only selects among the classes this extension has; an
  // unknown name leaves the component empty, silently.
  const ComponentFactory factory = FindComponentClass(className);
  if (!factory) return;
  component = factory();
  component->setupWithContext(context);
  Log6().notice("Running [%{public}@]", className);
}

bool Tallvik::isPresent() { return component && component->isPresent(); }

void Tallvik::populateAttributes(kelvo::MutableDict& attributes) {
  if (component) component->populateAttributes(attributes);
}

}  // namespace tallvik
