#include "nimreld/testing/PointerScenario.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "ContactScript.h"
#include "TrackpadService.h"
#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/TextForm.h"
#include "kelvo/hid/HIDEventSystem.h"
#include "kelvo/hid/HIDTimebase.h"
#include "kelvo/pointer/MousePointerService.h"
#include "kelvo/pointer/PointerClientService.h"
#include "kelvo/pointer/PointerValueCoding.h"
#include "kelvo/services/KeepAliveTransaction.h"
#include "kelvo/services/ServiceClient.h"
#include "kelvo/ui/LayerContexts.h"
#include "kelvo/ui/RenderServer.h"
#include "nimreld/KelbAppDelegate.h"
#include "nimreld/KelbBundle.h"
#include "nimreld/KelbPointerShapeView.h"
#include "nimreld/testing/DaemonSetUp.h"
#include "nimreld/testing/StableIds.h"

namespace nimreld::testing {
namespace {

using kelvo::Array;
using kelvo::Value;
using kelvo::hid::HIDEvent;
using kelvo::hid::HIDServiceRef;
using kelvo::services::ServiceClient;
using kelvo::ui::BezierPath;
using kelvo::ui::Point;
using kelvo::ui::Rect;
namespace pointer = kelvo::pointer;

constexpr double kScreenWidth = 320, kScreenHeight = 200;
constexpr double kFrameStep = 1.0 / 60;
// Client A's window: its layer context, the card the pointer moves over
// and the button on it that the pointer hovers.
constexpr uint32_t kContextA = 9;
constexpr Rect kCardA{{150, 40}, {150, 120}};
constexpr Rect kButtonA{{195, 85}, {60, 30}};
// A glide that ends over the card snaps to the button's centre.
constexpr Point kSnapPointA{225, 100};

// A speech bubble and a diamond: the two custom shapes of the morph.
BezierPath SpeechBubble() {
  BezierPath path;
  path.moveTo({-28, -18});
  path.lineTo({28, -18});
  path.lineTo({28, 10});
  path.lineTo({8, 10});
  path.lineTo({0, 22});
  path.lineTo({-8, 10});
  path.lineTo({-28, 10});
  path.close();
  return path;
}

BezierPath Diamond() {
  BezierPath path;
  path.moveTo({0, -28});
  path.lineTo({28, 0});
  path.lineTo({0, 28});
  path.lineTo({-28, 0});
  path.close();
  return path;
}

struct NamedClient {
  std::string name;
  std::shared_ptr<ServiceClient> client;
  size_t received = 0;
  size_t replies = 0;
};

class Run {
 public:
  explicit Run(const PointerScenarioOptions& options) : options_(options) {}
  PointerScenarioResult go();

 private:
  bool boot();
  void play();

  // Input through the HID event system.
  void mouseTo(Point p, uint32_t buttons = 0);
  void trackpad(const std::string& contacts);
  // Clients.
  NamedClient& connect(const std::string& name, int32_t pid, kelvo::Dict entitlements, bool launching = false);
  void request(NamedClient& c, const char* selector, const Array& arguments);
  void send(NamedClient& c, const char* selector, const Array& arguments);
  pointer::PointerHoverRegion regionA(pointer::PointerShape shape, bool underlaying) const;
  // The clock, frames and checkpoints.
  void advance(double seconds, int captureEvery = 0);
  void capture();
  PointerScenarioCheckpoint& checkpoint(const std::string& label);
  void note(const std::string& line) { notes_.push_back(line); }
  double morphProgress() const;
  // What the display shows: A's window with the system pointer window over it.
  void buildDisplay();
  void giveSourcesToWindowA();

  PointerScenarioOptions options_;
  PointerScenarioResult result_;
  std::shared_ptr<KelbApplication> app_;
  std::unique_ptr<kelvo::hid::HIDEventSystem> system_;
  HIDServiceRef mouse_, trackpad_;
  std::vector<std::unique_ptr<NamedClient>> clients_;
  NamedClient* a_ = nullptr;
  size_t logged_ = 0, calls_ = 0;
  std::string unwritten_;  // the first frame that could not be written
  StableIds stableIds_;  // the addresses in the service's log lines
  std::vector<std::string> notes_;
  kelvo::ui::LayerRef display_, pointerPortalA_, buttonA_, overlayPortalA_;
  std::vector<std::shared_ptr<const kelvo::ui::Image>> frames_;
  std::vector<std::string> newFrames_;
};

KelbAppDelegate& Delegate(const std::shared_ptr<KelbApplication>& app) { return *app->delegate(); }

bool Run::boot() {
  kelvo::ResetRuntime();
  KelbPointerDomain::rootSettings()->restoreDefaultValues();
  auto& screen = kelvo::ui::Screen::main();
  screen.scale = 1;
  screen.rotation = 0;
  screen.referenceBounds = {kScreenWidth, kScreenHeight};
  TakeDaemonIdentity();

  // The daemon: the shell grants the system pointer scene it asks for and
  // creates its own system UI service scene; the event-fetch run loop
  // appears a little later.
  auto& workspace = kelvo::ui::Workspace::shared();
  app_ = KelbApplicationMain();
  kelvo::RunUntilIdle();
  workspace.createScene(KelbApplication::systemUIServiceIdentifier(), KelbApplication::systemUIServiceClientSettings());
  kelvo::RunForSeconds(0.003);
  workspace.setEventFetchRunLoopExists(true);
  kelvo::RunForSeconds(0.002);
  KelbAppDelegate& delegate = Delegate(app_);
  if (!delegate.pointerController()) {
    result_.error = "the pointer controller was not created";
    return false;
  }
  const Value info = KelbBundleInfoDictionary();
  note("daemon: bundle " + kelvo::describe(info.get("BundleIdentifier")) + ", ShowsViewsWhileLocked " +
       kelvo::describe(info.get("ShowsViewsWhileLocked")) + ", SystemWindowsSecureKey " +
       kelvo::describe(info.get("SystemWindowsSecureKey")));
  for (const auto& [identifier, settings] : workspace.requests()) {
    note("daemon: asked the shell for " + identifier + " at level " + kelvo::describe(Value::f64(settings.preferredLevel)));
  }
  note("daemon: temporary directory suffix " + workspace.temporaryDirectorySuffix() + ", main thread priority " +
       std::to_string(workspace.mainThreadPriority()) + ", event-fetch thread priority " +
       std::to_string(workspace.eventFetchThreadPriority()));
  for (const auto* window : {delegate.pointerRenderingWindow().get(), delegate.systemPointerWindow().get()}) {
    note("daemon: window of " + window->windowScene()->identifier() + " in context " +
         std::to_string(window->contextID()) + (window->isSecure() ? ", secure" : "") +
         (window->bindingHitTests() ? "" : ", clicks pass through") + (window->isVisible() ? ", visible" : ""));
  }
  if (const auto& touch = delegate.touchStream()) {
    note("daemon: touch stream " + std::to_string(touch->identifier) + " for context " +
         std::to_string(touch->contextID) + ", dispatch mode " + std::to_string(touch->eventDispatchMode));
  }

  // The HID event system with a mouse and a trackpad keyboard; the
  // trackpad's frames go through the plug-in it loads.
  system_ = std::make_unique<kelvo::hid::HIDEventSystem>();
  std::string error;
  if (!system_->loadPlugin(options_.pluginBundle, &error)) {
    result_.error = "cannot load " + options_.pluginBundle + ": " + error;
    return false;
  }
  mouse_ = system_->addService({{"DeviceUsagePairs", Value::array({wencor::fixtures::UsagePair(0x01, 0x02)})}});
  trackpad_ = system_->addService(wencor::fixtures::TrackpadServiceProperties());
  if (!system_->filterFor(trackpad_)) {
    result_.error = "the plug-in did not match the trackpad";
    return false;
  }
  note("hid: WencorServiceFilter filters the trackpad; the mouse passes through");
  const uint64_t trackpadID = trackpad_->registryID();
  system_->setSink([trackpadID](const kelvo::hid::HIDDelivery& delivery) {
    pointer::MousePointerService::shared().handleHIDPointerEvent(
        delivery.event,
        delivery.service == trackpadID ? pointer::kPointerEventSourceTrackpad : pointer::kPointerEventSourceMouse);
  });

  // The platform's hit-testing: A's card, nothing elsewhere.
  pointer::MousePointerService::shared().setHitTestAnswer([](const pointer::ContextRelativePoint& p) {
    if (!kCardA.contains(p.point)) return pointer::MousePointerService::HitTestAnswer{};
    return pointer::MousePointerService::HitTestAnswer{{{501, kContextA}}, {p.point}};
  });

  if (!options_.framesDirectory.empty()) {
    std::error_code made;
    std::filesystem::create_directories(options_.framesDirectory, made);
    if (made) {
      result_.error = "cannot write frames to " + options_.framesDirectory + ": " + made.message();
      return false;
    }
    buildDisplay();
  }
  return true;
}

kelvo::ui::LayerRef FullScreenLayer() {
  auto layer = kelvo::ui::Layer::make();
  layer->setAnchorPoint({0, 0});
  layer->setFrame(Rect::make(0, 0, kScreenWidth, kScreenHeight));
  return layer;
}

kelvo::ui::LayerRef RoundedLayer(const Rect& frame, double radius, kelvo::ui::Color color) {
  auto layer = kelvo::ui::Layer::make();
  layer->setFrame(frame);
  layer->setCornerRadius(radius);
  layer->setBackgroundColor(color);
  return layer;
}

// A's window as A's process builds it: its page, its card, and between the
// card and the button the place of the pointer's portal, above the button
// that of the overlay effect's portal (both empty until A has its sources).
void Run::buildDisplay() {
  auto windowA = FullScreenLayer();
  windowA->setBackgroundColor(kelvo::ui::Color{0.95, 0.95, 0.97, 1});
  windowA->addSublayer(RoundedLayer(kCardA, 12, kelvo::ui::Color{0.16, 0.2, 0.3, 1}));
  pointerPortalA_ = FullScreenLayer();
  windowA->addSublayer(pointerPortalA_);
  buttonA_ = RoundedLayer(kButtonA, 8, kelvo::ui::Color{0.2, 0.45, 0.9, 1});
  windowA->addSublayer(buttonA_);
  overlayPortalA_ = FullScreenLayer();
  windowA->addSublayer(overlayPortalA_);
  kelvo::ui::SetContextRootLayer(kContextA, windowA);
  display_ = FullScreenLayer();
  display_->addSublayer(windowA);
  display_->addSublayer(Delegate(app_).systemPointerRootViewController()->view()->layer());
}

// The sources A was given: the pointer shows beneath the button through its
// portal, the overlay above it, and the button follows its match-move source.
void Run::giveSourcesToWindowA() {
  if (!display_) return;
  const auto collection = pointer::decodePortalSourceCollection(a_->client->replies().at(0).arguments.at(0));
  const auto sources = pointer::decodeMatchMoveSources(a_->client->replies().at(1).arguments.at(0));
  if (!collection || !sources || sources->empty()) return;
  auto portal = [](const std::optional<pointer::PortalSource>& source) {
    return source ? std::optional<kelvo::ui::LayerPortal>(
                        kelvo::ui::LayerPortal{{}, source->renderingContextID, source->layerRenderID})
                  : std::nullopt;
  };
  pointerPortalA_->setPortal(portal(collection->pointerPortalSource));
  overlayPortalA_->setPortal(portal(collection->overlayEffectPortalSource));
  buttonA_->addMatchMoveAnimation(
      "content", kelvo::ui::MatchMoveAnimation{sources->front().renderingContextID, sources->front().layerRenderID, {}});
}

void Run::mouseTo(Point p, uint32_t buttons) {
  Point at = pointer::MousePointerService::shared().pointerPosition();
  system_->post(mouse_, HIDEvent::pointerEvent(kelvo::hid::HIDTimebaseNow(), p.x - at.x, p.y - at.y, 0, buttons, 0));
  kelvo::RunUntilIdle();
}

// Plays contacts given relative to now (milliseconds from the next frame),
// each frame at its time on the virtual clock.
void Run::trackpad(const std::string& contacts) {
  const double start = std::ceil(kelvo::NowSeconds() * 1000) + 8;
  std::string description;
  std::istringstream lines(contacts);
  for (std::string line; std::getline(lines, line);) {
    // "finger I FROM UNTIL ..." with FROM and UNTIL relative to the start.
    char kind[16];
    int index;
    double from, until;
    int used = 0;
    if (std::sscanf(line.c_str(), "%15s %d %lf %lf%n", kind, &index, &from, &until, &used) == 4) {
      char head[96];
      std::snprintf(head, sizeof head, "%s %d %.0f %.0f", kind, index, start + from, start + until);
      line = head + line.substr(static_cast<size_t>(used));
    }
    description += line + "\n";
  }
  for (const auto& frame : wencor::fixtures::makeScript(description).frames()) {
    kelvo::RunUntil(kelvo::Seconds(frame.timeMs / 1000));
    system_->post(trackpad_, frame.event);
    kelvo::RunUntilIdle();
  }
}

NamedClient& Run::connect(const std::string& name, int32_t pid, kelvo::Dict entitlements, bool launching) {
  const auto& service = launching ? pointer::DefaultLaunchingPointerClientServiceDescription()
                                  : pointer::DefaultPointerClientServiceDescription();
  auto client = std::make_unique<NamedClient>();
  client->name = name;
  client->client = ConnectPointerClient({pid, "com.example." + name, std::move(entitlements)}, launching);
  note(name + " (pid " + std::to_string(pid) + ") connects to " + service.service);
  kelvo::RunUntilIdle();
  clients_.push_back(std::move(client));
  return *clients_.back();
}

void Run::request(NamedClient& c, const char* selector, const Array& arguments) {
  note(c.name + " -> " + selector);
  c.client->request(selector, arguments);
  kelvo::RunUntilIdle();
}

void Run::send(NamedClient& c, const char* selector, const Array& arguments) {
  note(c.name + " -> " + selector + " " + kelvo::describe(Value::array(arguments)));
  c.client->send(selector, arguments);
  kelvo::RunUntilIdle();
}

pointer::PointerHoverRegion Run::regionA(pointer::PointerShape shape, bool underlaying) const {
  pointer::PointerHoverRegion region;
  region.pointerPortalSourceCollection = pointer::decodePortalSourceCollection(a_->client->replies().at(0).arguments.at(0));
  region.contentMatchMoveSource = pointer::decodeMatchMoveSources(a_->client->replies().at(1).arguments.at(0))->at(0);
  region.shouldPointerUnderlayContent = underlaying;
  region.pointerVisualIntensity = 1;
  region.hitTestBounds = kCardA;
  region.contentBounds = kButtonA;
  region.pointerSlipValue = Point{0.25, 0.25};
  region.contentSlipValue = Point{0.1, 0.1};
  region.coordinateSpaceSourceContextID = kContextA;
  region.pointerRecenteringAxes = pointer::kPointerRecenteringAxisVertical;
  region.pointerShape = std::move(shape);
  return region;
}

void Run::advance(double seconds, int captureEvery) {
  const int steps = static_cast<int>(std::lround(seconds / kFrameStep));
  for (int i = 1; i <= steps; ++i) {
    kelvo::RunForSeconds(kFrameStep);
    if (captureEvery > 0 && i % captureEvery == 0) capture();
  }
}

void Run::capture() {
  if (!display_) return;
  auto image = kelvo::ui::RenderServer::render(*display_, {{kScreenWidth, kScreenHeight}, options_.frameScale, std::nullopt, {}});
  char name[32];
  std::snprintf(name, sizeof name, "frame-%04zu.png", frames_.size());
  const std::string path = (std::filesystem::path(options_.framesDirectory) / name).string();
  if (!kelvo::ui::RenderServer::writePNG(*image, path) && unwritten_.empty()) unwritten_ = path;
  frames_.push_back(image);
  newFrames_.push_back(name);
}

double Run::morphProgress() const {
  const auto& morphing = Delegate(app_).renderingRootViewController()->pointerShapeView()->shapeMorphingView();
  return morphing && morphing->animatableProperty() ? morphing->animatableProperty()->presentationValue() : 1;
}

PointerScenarioCheckpoint& Run::checkpoint(const std::string& label) {
  kelvo::RunUntilIdle();
  PointerScenarioCheckpoint c;
  c.label = label;
  c.time = kelvo::NowSeconds();
  if (const auto& state = Delegate(app_).pointerController()->pointerState()) {
    c.owner = state->debugRequestingClientString().value_or("");
    c.shapeType = state->pointerShape() ? state->pointerShape()->shapeType : 0;
    c.position = state->modelPointerReferencePosition();
    c.hidden = state->isPointerAutoHidden();
    c.pressed = state->isPressed();
    c.underlaying = state->isPointerUnderlayingContent();
  }
  c.happenings = std::move(notes_);
  notes_.clear();
  const auto& calls = pointer::MousePointerService::shared().calls();
  for (; calls_ < calls.size(); ++calls_) c.happenings.push_back("mouse service: " + calls[calls_]);
  const auto& entries = kelvo::LogSink::entries();
  for (; logged_ < entries.size(); ++logged_) {
    const auto& e = entries[logged_];
    if (e.subsystem != "com.velmor.Nimrel" || e.level == kelvo::LogLevel::Debug) continue;
    c.happenings.push_back("log [" + e.category + "]: " + stableIds_(e.message));
  }
  for (auto& client : clients_) {
    const auto& received = client->client->received();
    for (; client->received < received.size(); ++client->received) {
      c.happenings.push_back(client->name + " received " + received[client->received].selector + " " +
                             kelvo::describe(Value::array(received[client->received].arguments)));
    }
    const auto& replies = client->client->replies();
    for (; client->replies < replies.size(); ++client->replies) {
      c.happenings.push_back(client->name + " got the reply to " + replies[client->replies].selector + " " +
                             kelvo::describe(Value::array(replies[client->replies].arguments)));
    }
  }
  if (!c.owner.empty()) {
    const auto& renderer = Delegate(app_).renderingRootViewController();
    c.values["layerX"] = renderer->pointerShapeView()->layer()->position().x;
    c.values["rendererVisibility"] = double(renderer->visibilityState());
  }
  c.frames = std::move(newFrames_);
  newFrames_.clear();
  result_.checkpoints.push_back(std::move(c));
  return result_.checkpoints.back();
}

void Run::play() {
  auto& mouseService = pointer::MousePointerService::shared();
  KelbAppDelegate& delegate = Delegate(app_);
  checkpoint("start-up");
  if (options_.startUpOnly) return;

  // 1. The first mouse event: the system pointer where the mouse is.
  a_ = &connect("A", 501, {});
  mouseTo({100, 100});
  capture();
  checkpoint("first mouse event");

  // 2. No input for 8 s: the pointer hides; clients hear state 0.
  advance(7.9);
  advance(0.5, 6);
  checkpoint("idle");

  // 3. The mouse moves onto A's card: the platform's hit test names A's
  //    context. A, hearing the pointer is back, makes its sources and a
  //    region over the card, and gets the pointer with the next move. A
  //    press, and a release the pointer shows a little later.
  for (int i = 1; i <= 6; ++i) {
    mouseTo({100.0 + 10 * i, 100});
    advance(kFrameStep, 1);
  }
  advance(0.5, 5);
  checkpoint("onto A's card");
  request(*a_, pointer::kCreatePointerPortalSourceCollection, {});
  request(*a_, pointer::kCreateContentMatchMoveSources, {Value::i64(2)});
  giveSourcesToWindowA();
  request(*a_, pointer::kSetActiveHoverRegion,
          {pointer::encodeHoverRegion(regionA(pointer::PointerShape::roundedRect(Rect::make(-34, -20, 68, 40), 10), true))});
  advance(0.25, 3);
  checkpoint("A takes the pointer");
  // Moves on the card and a click right after them: the pointer is off the
  //    button's middle, so a button-down reposition assertion holds its
  //    centre line. Pressed at once; the quick release shows when the press
  //    lock ends.
  for (int i = 1; i <= 2; ++i) {
    mouseTo({160.0 + 10 * i, 110});
    advance(kFrameStep, 1);
  }
  const Point at = mouseService.pointerPosition();
  const double heldBeforePress = double(mouseService.heldRepositionAssertionCount());
  mouseTo(at, 1);
  advance(kFrameStep, 1);
  // The press lands on the assertion's point, the button's centre line, so
  //    the assertion is no longer needed.
  auto& press = checkpoint("press");
  press.values["heldRepositionAssertionsBeforePress"] = heldBeforePress;
  press.values["heldRepositionAssertions"] = double(mouseService.heldRepositionAssertionCount());
  press.values["pressX"] = mouseService.pointerPosition().x;
  press.values["pressY"] = mouseService.pointerPosition().y;
  advance(kFrameStep * 3, 1);
  mouseTo(mouseService.pointerPosition(), 0);
  checkpoint("quick release");
  advance(0.1, 2);
  checkpoint("release shown");
  // A move with the button up: A's region centres the pointer vertically
  // once the mouse rests, and the assertion is no longer needed.
  mouseTo({at.x + 5, at.y});
  advance(0.25, 3);
  checkpoint("recentering on A's button").values["heldRepositionAssertions"] =
      double(mouseService.heldRepositionAssertionCount());

  // Entitlements: A may not hide the pointer or set the system cursor
  // context; B may hide it.
  send(*a_, pointer::kSetPointerPersistentlyHiddenForReasons, {Value::array({Value::i64(1)})});
  send(*a_, pointer::kSetSystemCursorInteractionContextID, {Value::u32(kContextA)});
  checkpoint("A not entitled").values["systemCursorContextSet"] =
      delegate.pointerController()->systemCursorInteractionContext() ? 1 : 0;
  NamedClient& b = connect("B", 502, {{kPersistentlyHidePointerEntitlement, Value::boolean(true)}});
  send(b, pointer::kSetPointerPersistentlyHiddenForReasons, {Value::array({Value::i64(1)})});
  advance(0.3, 6);
  checkpoint("B hides the pointer");
  send(b, pointer::kSetPointerPersistentlyHiddenForReasons, {Value::array({})});
  advance(0.3, 6);
  checkpoint("B shows it again");

  // 4. A launching client keeps the service alive; its going away hides
  //    the pointer.
  NamedClient& keeper = connect("C", 503, {{kServiceKeepAliveAssertionEntitlement, Value::boolean(true)}}, true);
  send(keeper, pointer::kSetWantsServiceKeepAlive, {Value::boolean(true)});
  checkpoint("keep-alive").values["openTransactions"] =
      double(kelvo::services::KeepAliveTransaction::openTransactions().size());
  keeper.client->invalidate();
  note("C goes away");
  advance(0.3, 6);
  checkpoint("no keep-alive").values["openTransactions"] =
      double(kelvo::services::KeepAliveTransaction::openTransactions().size());

  // 5. A flick on the trackpad: one finger lands, moves fast to the right
  //    and lifts. The pointer glides on, the service looks up what lies at
  //    the glide's end, A names its snap point, and the glide is redirected
  //    there, restricted to A's process.
  a_->client->setAnswer(pointer::kAdjustedDecelerationTarget,
                        [](const Array&) { return Array{pointer::encodePoint(kSnapPointA), Value::null()}; });
  const double startX = mouseService.pointerPosition().x;
  trackpad("finger 0 0 64 at 300 300 move 8 0");
  auto& flick = checkpoint("trackpad flick");
  flick.values["liftOffX"] = mouseService.pointerPosition().x;
  flick.values["fingerTravel"] = mouseService.pointerPosition().x - startX;
  flick.values["velocityX"] = delegate.pointerController()->pointerVelocity().x;
  advance(0.6, 3);
  checkpoint("glide ends").values["pointerX"] = mouseService.pointerPosition().x;

  // 6. A changes its region to one with a custom path, over the content:
  //    the pointer morphs.
  //    A second region arrives mid-morph: the interrupted outline is kept
  //    as a snapshot and the new morph starts with what velocity is left.
  request(*a_, pointer::kSetActiveHoverRegion,
          {pointer::encodeHoverRegion(regionA(pointer::PointerShape::customPath(SpeechBubble()), false))});
  for (int i = 0; i < 30 && morphProgress() < 0.3; ++i) advance(kFrameStep, 1);
  const double interruptedAt = morphProgress();
  request(*a_, pointer::kSetActiveHoverRegion,
          {pointer::encodeHoverRegion(regionA(pointer::PointerShape::customPath(Diamond()), false))});
  auto& morph = checkpoint("morph interrupted");
  const auto& morphing = delegate.renderingRootViewController()->pointerShapeView()->shapeMorphingView();
  morph.values["progressWhenInterrupted"] = interruptedAt;
  morph.values["snapshotOfInterruptedMorph"] = morphing && morphing->animationSnapshotView() ? 1 : 0;
  morph.values["newMorphVelocity"] =
      morphing && morphing->animatableProperty() ? morphing->animatableProperty()->velocity() : 0;
  capture();
  advance(0.8, 2);
  checkpoint("morph settles").values["morphProgress"] = morphProgress();

  // A goes away: the system pointer is back.
  a_->client->invalidate();
  note("A goes away");
  advance(0.5, 5);
  checkpoint("A gone");
}

PointerScenarioResult Run::go() {
  if (!boot()) return result_;
  play();
  if (!frames_.empty()) {
    auto sheet = kelvo::ui::RenderServer::contactSheet(frames_, 6, int(kScreenWidth * options_.frameScale / 2),
                                                   int(kScreenHeight * options_.frameScale / 2));
    result_.contactSheet = (std::filesystem::path(options_.framesDirectory) / "contact-sheet.png").string();
    if (!kelvo::ui::RenderServer::writePNG(*sheet, result_.contactSheet) && unwritten_.empty())
      unwritten_ = result_.contactSheet;
  }
  if (!unwritten_.empty()) {
    result_.error = "cannot write the frame " + unwritten_;
    return result_;
  }
  result_.ok = true;
  return result_;
}

}  // namespace

PointerScenarioResult RunPointerScenario(const PointerScenarioOptions& options) {
  // The run sizes the main screen for its frames; others find it as it was.
  const kelvo::ui::Screen screen = kelvo::ui::Screen::main();
  PointerScenarioResult result = Run(options).go();
  kelvo::ui::Screen::main() = screen;
  return result;
}

std::string DescribeCheckpoint(const PointerScenarioCheckpoint& c) {
  char head[256];
  if (c.owner.empty()) {
    std::snprintf(head, sizeof head, "t=%.3fs == %s: no pointer state yet\n", c.time, c.label.c_str());
  } else {
    std::snprintf(head, sizeof head, "t=%.3fs == %s: %s, shape %lld at (%.2f, %.2f)%s%s%s\n", c.time, c.label.c_str(),
                  c.owner.c_str(), static_cast<long long>(c.shapeType), c.position.x, c.position.y,
                  c.hidden ? ", hidden" : "", c.pressed ? ", pressed" : "", c.underlaying ? ", under the content" : "");
  }
  std::string text = head;
  for (const auto& line : c.happenings) text += "    " + line + "\n";
  for (const auto& [name, value] : c.values) {
    char line[128];
    std::snprintf(line, sizeof line, "    %s = %.4f\n", name.c_str(), value);
    text += line;
  }
  if (!c.frames.empty()) text += "    frames " + c.frames.front() + " .. " + c.frames.back() + "\n";
  return text;
}

}  // namespace nimreld::testing
