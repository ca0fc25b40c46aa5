/*
 * Connects one trackpad service to the gesture parser. initWithService declares the service's
 * usages, checks its surface size and builds the parser with a callback. From then on filterEvent
 * sends digitizer events into the parser and returns its answer, while events the parser emits by
 * itself leave through dispatch. Service, client and dispatcher are held weakly, so they must be
 * locked before use and may be gone. The property calls read and change the parser's settings, and
 * cancel runs the stored handler, on the dispatch queue if one is set.
 */
#include "WencorServiceFilter.h"

#include <cmath>
#include <limits>

#include "Logging.h"

namespace wencor {

using kelvo::Value;
using namespace kelvo::hid;

namespace {

constexpr const char* kTapToClick = "TapToClickEnabled";
constexpr const char* kTwoFingersSecondaryClick = "TwoFingersSecondaryClickEnabled";
constexpr const char* kHostState = "HostStateNotification";
constexpr const char* kDebug = "ServiceFilterDebug";

std::string describeClient(const HIDConnectionRef& client) { return client ? client->description() : "(null)"; }

Value usagePair(int32_t page, int32_t usage) {
  return Value::dict({{"DeviceUsagePage", Value::i32(page)}, {"DeviceUsage", Value::i32(usage)}});
}

// A length in millimetres from its signed 16.16 fixed-point entry.
float fixedPointLength(const Value& entry) {
  // An entry with no integer value becomes 0, which usableLength refuses. As an example of the
  // scaling, 10,485,760 / 65536 = 160 mm.
  const int32_t raw = clampToInt32(entry.asInt().value_or(0));
  // The lowest 32-bit value marks an unknown length. Entries below the 32-bit range are clamped to
  // it and so end up as NaN too.
  if (raw == std::numeric_limits<int32_t>::min()) return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>(raw) * (1.0f / 65536.0f);
}

// A number's boolean value, or nothing for another kind.
std::optional<bool> booleanValue(const Value& value) {
  // Keeping "not a number" apart from false lets each caller choose: setProperty ignores such a
  // value for the two click settings, but reads it as screen off or as surface not covered in the
  // host state.
  if (!value.isNumber()) return std::nullopt;
  return value.asDouble().value_or(0) != 0;
}

bool usableLength(float mm) { return std::isfinite(mm) && mm > 0; }

}  // namespace

bool WencorServiceFilter::matchService(const HIDService& service, const Value& options, int64_t* score) {
  static constexpr const char* kName = "+[WencorServiceFilter matchService:options:score:]";
  LoggingServiceFilter().notice("%s %@, options: %@", kName, service, options);
  const bool matched = service.conformsTo(kDigitizerPage, kTouchPadUsage) &&
                       service.conformsTo(kDigitizerPage, kFingerUsage) &&
                       service.conformsTo(kGenericDesktopPage, kKeyboardUsage);
  // On a mismatch *score keeps whatever the caller put there, and the line below logs that value.
  if (matched && score) *score = kMatchScore;
  LoggingServiceFilter().notice("%s matched?: %@, score: %ld", kName, matched ? "YES" : "NO",
                                score ? *score : int64_t{0});
  return matched;
}

std::optional<WencorServiceFilter::Dimensions> WencorServiceFilter::surfaceDimensions(const Value& dictionary) {
  if (!dictionary.is(kelvo::Kind::Dict)) return std::nullopt;
  // Only the container's kind has been checked. Either length may still be NaN, zero or negative,
  // which is why initWithService tests both.
  return Dimensions{fixedPointLength(dictionary.get("Width")), fixedPointLength(dictionary.get("Height"))};
}

WencorServiceFilter::WencorServiceFilter(const HIDServiceRef& service) : service_(service) {}

std::shared_ptr<WencorServiceFilter> WencorServiceFilter::initWithService(const HIDServiceRef& service,
                                                                          const Value& bundleInfo) {
  static constexpr const char* kName = "-[WencorServiceFilter initWithService:]";
  if (!service) return nullptr;
  LoggingServiceFilter().notice("%s %@", kName, *service);
  // The private constructor is out of reach of make_shared. Shared ownership is required, because
  // the parser callback takes a weak pointer and cancel calls shared_from_this. parser_ stays null
  // until the dimensions have been accepted.
  std::shared_ptr<WencorServiceFilter> filter(new WencorServiceFilter(service));
  // The properties are written before the dimensions are read, so they stay on the service even
  // when null is returned below.
  filter->configureService();

  // The pipeline works in tenths of a millimetre of a surface it must know:
  // a missing, unknown or non-positive length would carry NaN or nonsense
  // into every position it reports.
  const std::optional<Dimensions> mm = surfaceDimensions(service->propertyForKey("SurfaceDimensions"));
  if (!mm || !usableLength(mm->width) || !usableLength(mm->height)) {
    LoggingServiceFilter().error("%s I don't know the physical dimensions of this trackpad", kName);
    return nullptr;
  }
  LoggingServiceFilter().notice("%s Trackpad dimensions: %f x %f", kName, mm->width, mm->height);

  // The filter owns the parser and the parser owns the callback. A strong pointer in the callback
  // would close that circle and the filter would never be destroyed.
  std::weak_ptr<WencorServiceFilter> weak = filter;
  // The lengths go in as tenths of a millimetre, height first: a surface 160 mm wide and 100 mm
  // high is passed as 1000, 1600.
  filter->parser_ = std::make_unique<HIDParser>(
      [weak](const HIDEventRef& event) {
        if (auto self = weak.lock()) self->dispatch(event);
      },
      mm->height * 10, mm->width * 10);

  filter->accelSettings_ = bundleInfo.get("Acceleration");
  Value keys = Value::array({});
  // Without an acceleration dictionary the list of names stays empty and set-up carries on.
  if (const kelvo::Dict* settings = filter->accelSettings_.dict()) {
    kelvo::Array names;
    for (const auto& [key, value] : *settings) names.push_back(Value::str(key));
    keys = Value::array(std::move(names));
  }
  LoggingServiceFilter().debug("%s Acceleration settings contains: %@", kName, keys);
  return filter;
}

WencorServiceFilter::~WencorServiceFilter() {
  LoggingServiceFilter().notice("%s Entered", "-[WencorServiceFilter dealloc]");
}

void WencorServiceFilter::dispatch(const HIDEventRef& event) {
  // The locked pointer also keeps the dispatcher alive until dispatchEvent returns.
  auto target = dispatcher_.lock();
  if (!target) return;  // no dispatcher: the event is dropped
  WENCOR_VERBOSE("%s %@", "-[WencorServiceFilter initWithService:]_block_invoke", *event);
  target->dispatchEvent(event);
}

void WencorServiceFilter::configureService() {
  auto service = service_.lock();
  if (!service) return;
  // A service that already conforms keeps its usage pairs and primary usage as they are; the
  // properties after this block are written in both cases.
  if (!service->conformsTo(kDigitizerPage, kMultipleDigitizerUsage)) {
    const Value existing = service->propertyForKey("DeviceUsagePairs");
    // The property is replaced as a whole, so the existing pairs are copied first and the new ones
    // appended. If it is missing or not an array, the list holds just the two new pairs.
    kelvo::Array pairs = existing.array() ? *existing.array() : kelvo::Array{};
    pairs.push_back(usagePair(kDigitizerPage, kMultipleDigitizerUsage));
    pairs.push_back(usagePair(kGenericDesktopPage, kMouseUsage));
    service->setPropertyForKey(Value::array(std::move(pairs)), "DeviceUsagePairs");
    service->setPropertyForKey(Value::i32(kDigitizerPage), "PrimaryUsagePage");
    service->setPropertyForKey(Value::i32(kMultipleDigitizerUsage), "PrimaryUsage");
  }
  service->setPropertyForKey(Value::str("Trackpad"), "DeviceTypeHint");
  service->setPropertyForKey(Value::array({Value::str("Scroll"), Value::str("Scale"), Value::str("Rotate"),
                                           Value::str("Translate")}),
                             "SupportedGestures");
  service->setPropertyForKey(Value::boolean(true), "NeedsHostState");
}

Value WencorServiceFilter::propertyForKey(const std::string& key, const HIDConnectionRef& client) {
  // Stays empty for a key that no branch below knows.
  Value result;
  if (key == kDebug) {
    result = Value::dict({
        {"FilterName", Value::str("WencorServiceFilter")},
        {"cancelHandler", Value::boolean(static_cast<bool>(cancelHandler_))},
        {"dispatchQueue", Value::boolean(queue_ != nullptr)},
        {"activated", Value::boolean(activated_)},
        {"clientAdded", Value::boolean(clientAdded_)},
        {"settings", Value::dict({{kTapToClick, Value::boolean(parser_->tapToClickEnabled())},
                                  {kTwoFingersSecondaryClick,
                                   Value::boolean(parser_->twoFingersSecondaryClickEnabled())}})},
    });
  } else if (Value stored = accelSettings_.get(key)) {
    // The acceleration settings are searched before the two click settings, so an entry there
    // under the same key would take precedence.
    result = stored;
  } else if (key == kTapToClick) {
    result = Value::boolean(parser_->tapToClickEnabled());
  } else if (key == kTwoFingersSecondaryClick) {
    result = Value::boolean(parser_->twoFingersSecondaryClickEnabled());
  }
  LoggingServiceFilter().debug("%s %@, client %@, result %@", "-[WencorServiceFilter propertyForKey:client:]", key,
                               describeClient(client), result);
  return result;
}

bool WencorServiceFilter::setProperty(const Value& value, const std::string& key, const HIDConnectionRef& client) {
  static constexpr const char* kName = "-[WencorServiceFilter setProperty:forKey:client:]";
  bool answer = false;
  if (key == kTapToClick || key == kTwoFingersSecondaryClick) {
    const bool tap = key == kTapToClick;
    const std::optional<bool> wanted = booleanValue(value);
    const bool current = tap ? parser_->tapToClickEnabled() : parser_->twoFingersSecondaryClickEnabled();
    // The answer is true only for a real change. Setting true while the setting is already true,
    // or passing something other than a number, leaves the parser alone and answers false.
    if (wanted && *wanted != current) {
      if (tap) {
        parser_->setTapToClickEnabled(*wanted);
      } else {
        parser_->setTwoFingersSecondaryClickEnabled(*wanted);
      }
      answer = true;
    }
  } else if (key == kHostState && value.is(kelvo::Kind::Dict)) {
    // If the service is gone nothing is written and the answer stays false.
    if (auto service = service_.lock()) {
      const bool screenOn = booleanValue(value.get("ScreenOn")).value_or(false);
      LoggingServiceFilter().notice("%s Setting %s to %u", kName, "DigitizerSurfaceSwitch", screenOn ? 1u : 0u);
      // Both writes must land for the host state to have reached the
      // device: a refused surface switch is not hidden by a keyboard write
      // that succeeds.
      const bool surfaceSet = service->setPropertyForKey(Value::boolean(screenOn), "DigitizerSurfaceSwitch");
      const std::optional<bool> covered = booleanValue(value.get("DigitizerSurfaceCovered"));
      // The keyboard follows the cover alone, not the screen: covered gives 0, uncovered gives 1,
      // and a missing entry counts as uncovered and gives 1.
      const bool keyboardEnabled = covered ? !*covered : true;
      LoggingServiceFilter().notice("%s Setting %s to %u", kName, "KeyboardEnabled", keyboardEnabled ? 1u : 0u);
      const bool keyboardSet = service->setPropertyForKey(Value::boolean(keyboardEnabled), "KeyboardEnabled");
      answer = surfaceSet && keyboardSet;
    }
  }
  LoggingServiceFilter().debug("%s %@, key %@, client %@, result %@", kName, value, key, describeClient(client),
                               Value::boolean(answer));
  return answer;
}

HIDEventRef WencorServiceFilter::filterEvent(const HIDEventRef& event) {
  if (!event) return nullptr;
  // Checked by hand instead of through WENCOR_VERBOSE, so that the children's descriptions are not
  // built for each event when tracing is off.
  if (verboseLoggingEnabled()) {
    std::string children;
    for (const HIDEventRef& child : event->children()) children += child->description();
    LoggingServiceFilterVerbose().debug("%s %@, childrens: %@", "-[WencorServiceFilter filterEvent:]", *event,
                                        children);
  }
  if (!event->conformsTo(kHIDEventTypeDigitizer)) return event;
  // A double holds tick values exactly up to 2^53; larger timestamps are rounded. The parser's
  // result replaces the incoming event.
  return parser_->handleContactFrame(static_cast<double>(event->timestamp()), event);
}

HIDEventRef WencorServiceFilter::filterEventMatching(const Value& options, const HIDEventRef& event,
                                                     const HIDConnectionRef& client) {
  if (event) {
    WENCOR_VERBOSE("%s %@, event: %@, client: %@", "-[WencorServiceFilter filterEventMatching:event:forClient:]",
                   options, *event, describeClient(client));
  }
  // The event passes unchanged for every client; options and client matter only to the trace.
  return event;
}

void WencorServiceFilter::setCancelHandler(std::function<void()> handler) {
  cancelHandler_ = std::move(handler);
  LoggingServiceFilter().notice("%s %p", "-[WencorServiceFilter setCancelHandler:]",
                                static_cast<const void*>(&cancelHandler_));
}

void WencorServiceFilter::activate() {
  // Within this class the flag only feeds the debug dictionary; filterEvent does not wait for it.
  activated_ = true;
  LoggingServiceFilter().notice("%s Entered", "-[WencorServiceFilter activate]");
}

void WencorServiceFilter::cancel() {
  LoggingServiceFilter().notice("%s Entered", "-[WencorServiceFilter cancel]");
  // The filter is a parameter, not a captured this, so that the queued task can supply the
  // reference it holds itself.
  auto callHandler = [](WencorServiceFilter& self) {
    LoggingServiceFilter().notice("%s Calling cancel handler", "-[WencorServiceFilter cancel]_block_invoke");
    // The member is emptied before the call, so a second cancel finds no handler to run, and a
    // handler that sets a new one does not overwrite the function being executed. The explicit
    // null is needed because a moved-from std::function has an unspecified value.
    std::function<void()> handler = std::move(self.cancelHandler_);
    self.cancelHandler_ = nullptr;
    if (handler) handler();
  };
  if (!queue_) {
    // Without a queue there is nowhere to post to: the handler runs now,
    // rather than never.
    callHandler(*this);
    return;
  }
  // The task keeps the filter until it has run: the event system may let go
  // of the filter right after cancelling it, and its cancel handler must
  // still be called.
  queue_->async([self = shared_from_this(), callHandler] { callHandler(*self); });
}

void WencorServiceFilter::setDispatchQueue(const kelvo::DispatchQueueRef& queue) {
  // cancel looks at the queue when it is called, so a queue set afterwards does not affect a
  // handler that has already run or been posted.
  queue_ = queue;
  LoggingServiceFilter().notice("%s %p", "-[WencorServiceFilter setDispatchQueue:]",
                                static_cast<const void*>(queue.get()));
}

void WencorServiceFilter::setEventDispatcher(const std::weak_ptr<HIDEventDispatcher>& dispatcher) {
  // Once the dispatcher is destroyed, or an empty pointer is set here, dispatch drops the parser's
  // own events; answers returned by filterEvent are unaffected.
  dispatcher_ = dispatcher;
  LoggingServiceFilter().notice("%s %@", "-[WencorServiceFilter setEventDispatcher:]",
                                kelvo::format("<HIDEventDispatcher %p>", static_cast<const void*>(dispatcher.lock().get())));
}

void WencorServiceFilter::clientNotification(const HIDConnectionRef& client, bool added) {
  LoggingServiceFilter().notice("%s %@, added: %d", "-[WencorServiceFilter clientNotification:added:]",
                                describeClient(client), added ? 1 : 0);
  // Records the last notification, not a count: after two clients are added and one is removed,
  // the flag is false and client_ is empty.
  clientAdded_ = added;
  client_ = added ? client : nullptr;
}

}  // namespace wencor
