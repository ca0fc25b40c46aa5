// Pointer state, handler collection, event stream, touch history and the
// small utilities.
#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "nimreld/KelbPointerEventStreamController.h"
#include "nimreld/KelbPointerState.h"
#include "nimreld/KelbPointerStateUpdateHandlerCollection.h"
#include "nimreld/KelbPointerUtilities.h"
#include "nimreld/KelbTouchHistory.h"

namespace nimreld {
namespace {

using kelvo::hid::HIDEvent;
using kelvo::ui::Point;

// A fresh state is not all zeros: the transform must start as the identity and the inverse scale
// as 1, because a zero in either would collapse whatever is multiplied by it. Values that have not
// been set are described as <nil>, so the text still has an entry for them.
TEST(KelbPointerStateTest, NewStateDefaults) {
  auto state = KelbMutablePointerState::make();
  EXPECT_TRUE(state->clientCoordinateSpaceTransformToDisplay().isIdentity());
  EXPECT_EQ(state->contentHoverInverseScale(), 1.0);
  EXPECT_FALSE(state->pointerShape());
  EXPECT_FALSE(state->isPressed());
  std::string text = state->description();
  EXPECT_NE(text.find("_contentSlipValue = <nil>;"), std::string::npos) << text;
  EXPECT_NE(text.find("_pointerSlipValue = <nil>;"), std::string::npos);
  // The matrix is printed one element to a line with six decimals, and a space stands before each
  // line break; the match is on exact text, so that space counts.
  EXPECT_NE(text.find(" m11: 1.000000 \n m12: 0.000000 \n"), std::string::npos);
  // The immutable class is built by its own make(), so its identity default is checked separately
  // from that of the mutable one.
  EXPECT_TRUE(KelbPointerState::make()->clientCoordinateSpaceTransformToDisplay().isIdentity());
}

// The order of the entries is part of what is tested, so a field moved within the description
// fails here even though its name is still printed.
TEST(KelbPointerStateTest, DescriptionNamesEveryFieldInOrder) {
  std::string text = KelbMutablePointerState::make()->description();
  const char* names[] = {"_contentBounds", "_clientCoordinateSpaceTransformToDisplay", "_contentHoverInverseScale",
                         "_contentMatchMoveSource", "_contentSlipValue", "_modelPointerReferencePosition",
                         "_overlayEffectStyle", "_pointerMaterialLuminance", "_pointerPortalSourceCollection",
                         "_pointerShape", "_pointerSlipValue", "_debugRequestingClientString",
                         "_pointerVisualIntensity", "_pointerAutoHidden", "_pointerUnderlayingContent", "_pressed"};
  size_t at = 0;
  for (const char* name : names) {
    size_t found = text.find(std::string(name) + " = ", at);
    ASSERT_NE(found, std::string::npos) << name;
    // The next search starts where this name was found. As the names differ, it can succeed only
    // further on, which turns the separate lookups into a check of order.
    at = found;
  }
  EXPECT_NE(text.find("KelbPointerState"), std::string::npos);
}

TEST(KelbPointerStateTest, CopiesAreSnapshots) {
  auto immutable = KelbPointerState::make();
  // An immutable state has no setters to guard against, so copy() may hand back the same object;
  // the comparison is of addresses, not of fields.
  EXPECT_EQ(immutable->copy().get(), immutable.get());

  auto mutableState = KelbMutablePointerState::make();
  mutableState->setModelPointerReferencePosition({10, 20});
  mutableState->setPointerShape(kelvo::pointer::PointerShape::circle(kelvo::ui::Rect::make(0, 0, 8, 8)));
  mutableState->setDebugRequestingClientString(std::string("A"));
  auto snapshot = mutableState->copy();
  EXPECT_NE(snapshot.get(), mutableState.get());
  // The snapshot must not be a mutable state seen through a const pointer, or a cast would let a
  // holder change it. The failed dynamic_cast shows that its real type is the immutable one.
  EXPECT_EQ(dynamic_cast<const KelbMutablePointerState*>(snapshot.get()), nullptr);
  mutableState->setModelPointerReferencePosition({1, 1});
  mutableState->setPressed(true);
  // The source has since moved to {1, 1} and been pressed, while the snapshot keeps {10, 20} and
  // not pressed, the values at the time of copy().
  EXPECT_EQ(snapshot->modelPointerReferencePosition(), (Point{10, 20}));
  EXPECT_FALSE(snapshot->isPressed());
  EXPECT_EQ(snapshot->pointerShape()->shapeType, kelvo::pointer::kPointerShapeTypeCircle);

  // This copy is taken after setPressed(true), so it starts out pressed; a mutable copy is a new
  // object even when its source is mutable too.
  auto second = mutableState->mutableCopy();
  EXPECT_NE(second.get(), mutableState.get());
  EXPECT_TRUE(second->isPressed());
  EXPECT_EQ(immutable->mutableCopy()->contentHoverInverseScale(), 1.0);
  // An object given to a setter and changed afterwards does not change the state.
  std::string name = "client";
  mutableState->setDebugRequestingClientString(name);
  name += "-changed";
  EXPECT_EQ(*mutableState->debugRequestingClientString(), "client");
}

// Every field, set away from its default, is carried by each copy and
// named with its value in the description.
TEST(KelbPointerStateTest, EveryFieldIsCopiedAndDescribed) {
  using kelvo::pointer::MatchMoveSource;
  using kelvo::pointer::PointerPortalSourceCollection;
  using kelvo::pointer::PortalSource;
  // Numbers of the same kind differ from field to field, for example the points {5, 6}, {7, 8} and
  // {10, 11}, so a copy that mixes up two such fields fails as surely as one that drops a field.
  auto source = KelbMutablePointerState::make();
  kelvo::ui::Transform3D transform;
  // Element k holds k + 1, which ties the storage order to the printed names: m[0] = 1 appears as
  // m11, m[4] = 5 as m21 and m[15] = 16 as m44. A transposed printout would show 2 at m21.
  for (int k = 0; k < 16; ++k) transform.m[k] = k + 1;
  PointerPortalSourceCollection portals;
  portals.pointerPortalSource = PortalSource{3, 4};
  portals.samplingMatchMoveSource = MatchMoveSource{5, 6};
  source->setContentBounds(kelvo::ui::Rect::make(1, 2, 3, 4));
  source->setClientCoordinateSpaceTransformToDisplay(transform);
  source->setContentHoverInverseScale(0.5);
  source->setContentMatchMoveSource(MatchMoveSource{1, 2});
  source->setContentSlipValue(Point{5, 6});
  source->setModelPointerReferencePosition({7, 8});
  source->setOverlayEffectStyle(-3);
  source->setPointerMaterialLuminance(9);
  source->setPointerPortalSourceCollection(portals);
  source->setPointerShape(kelvo::pointer::PointerShape::circle(kelvo::ui::Rect::make(0, 0, 8, 8)));
  source->setPointerSlipValue(Point{10, 11});
  source->setDebugRequestingClientString(std::string("client"));
  source->setPointerVisualIntensity(0.75);
  source->setPointerAutoHidden(true);
  source->setPointerUnderlayingContent(true);
  source->setPressed(true);

  // Compares one copy with the values set above, mostly as literals, so that a getter wrong in
  // both the source and the copy is still noticed. The label tells which of the three copies
  // failed.
  auto sameFields = [&](const KelbPointerState& s, const char* what) {
    EXPECT_EQ(s.contentBounds(), source->contentBounds()) << what;
    EXPECT_EQ(s.clientCoordinateSpaceTransformToDisplay(), transform) << what;
    EXPECT_EQ(s.contentHoverInverseScale(), 0.5) << what;
    EXPECT_EQ(s.contentMatchMoveSource(), (MatchMoveSource{1, 2})) << what;
    EXPECT_EQ(s.contentSlipValue(), (Point{5, 6})) << what;
    EXPECT_EQ(s.modelPointerReferencePosition(), (Point{7, 8})) << what;
    EXPECT_EQ(s.overlayEffectStyle(), -3) << what;
    EXPECT_EQ(s.pointerMaterialLuminance(), 9u) << what;
    EXPECT_EQ(s.pointerPortalSourceCollection(), portals) << what;
    EXPECT_EQ(s.pointerShape(), source->pointerShape()) << what;
    EXPECT_EQ(s.pointerSlipValue(), (Point{10, 11})) << what;
    EXPECT_EQ(s.debugRequestingClientString(), std::string("client")) << what;
    EXPECT_EQ(s.pointerVisualIntensity(), 0.75) << what;
    EXPECT_TRUE(s.isPointerAutoHidden()) << what;
    EXPECT_TRUE(s.isPointerUnderlayingContent()) << what;
    EXPECT_TRUE(s.isPressed()) << what;
  };
  // The three calls cover mutable to immutable, mutable to mutable, and immutable back to mutable;
  // the last would show a field lost on either leg of the round trip.
  auto snapshot = source->copy();
  sameFields(*snapshot, "copy");
  sameFields(*source->mutableCopy(), "mutable copy");
  sameFields(*snapshot->mutableCopy(), "mutable copy of the snapshot");
  // Equal fields do not make the same state.
  EXPECT_NE(source->copy().get(), snapshot.get());

  std::string text = source->description();
  // The entries stand in printing order, and the closing semicolon makes each match cover the end
  // of the value, so -3 cannot pass for -30. The matrix is checked at its beginning and its end;
  // its last element is followed by a line break before the semicolon.
  const std::string entries[] = {
      "_contentBounds = {{1, 2}, {3, 4}};",
      "_clientCoordinateSpaceTransformToDisplay =  m11: 1.000000 \n m12: 2.000000 \n m13: 3.000000 \n"
      " m14: 4.000000 \n m21: 5.000000 \n",
      " m44: 16.000000 \n;",
      "_contentHoverInverseScale = 0.500000;",
      "_contentMatchMoveSource = " + MatchMoveSource{1, 2}.description() + ";",
      "_contentSlipValue = {5, 6};",
      "_modelPointerReferencePosition = {7, 8};",
      "_overlayEffectStyle = -3;",
      "_pointerMaterialLuminance = 9;",
      "_pointerPortalSourceCollection = " + portals.description() + ";",
      "_pointerShape = " + source->pointerShape()->description() + ";",
      "_pointerSlipValue = {10, 11};",
      "_debugRequestingClientString = client;",
      "_pointerVisualIntensity = 0.750000;",
      "_pointerAutoHidden = YES;",
      "_pointerUnderlayingContent = YES;",
      "_pressed = YES;",
  };
  size_t at = 0;
  for (const std::string& entry : entries) {
    size_t found = text.find(entry, at);
    // The whole description goes into the failure message, because an entry can be missing either
    // through a wrong value or through a wrong place.
    ASSERT_NE(found, std::string::npos) << entry << "\n" << text;
    at = found;
  }
}

// The order of the calls belongs to the collection and not to the order of the setters. Running
// the handlers does not use them up, so whoever performs them twice gets each completion twice.
TEST(KelbPointerStateUpdateHandlerCollectionTest, FixedOrderAndRepeatable) {
  auto collection = KelbPointerStateUpdateHandlerCollection::make();
  collection->performAllHandlersWithFinished(true, false);  // nothing set: nothing happens
  std::vector<std::string> calls;
  // Builds a handler that writes its name and both flags into the shared list: "shape-f+r" means
  // that the first argument was false and the second true. The list is captured by reference, so
  // it must exist whenever a handler runs.
  auto record = [&](const char* name) {
    return [&calls, name](bool f, bool r) { calls.push_back(std::string(name) + (f ? "+f" : "-f") + (r ? "+r" : "-r")); };
  };
  // These two are set in the reverse of the order expected below, which is what shows that the
  // setters' order has no influence.
  collection->setContentMatchMoveSourceTransitionCompletion(record("matchMove"));
  collection->setShapeTransitionCompletion(record("shape"));
  collection->performAllHandlersWithFinished(false, true);
  EXPECT_EQ(calls, (std::vector<std::string>{"shape-f+r", "matchMove-f+r"}));
  collection->setPortalSourceTransitionCompletion(record("portal"));
  collection->setVisibilityTransitionCompletion(record("visibility"));
  collection->setOverlayEffectTransitionCompletion(record("overlay"));
  calls.clear();
  // The shape and matchMove handlers are not set again after the first run, yet they are expected
  // here, in first and last place with the new ones between them.
  collection->performAllHandlersWithFinished(true, false);
  EXPECT_EQ(calls, (std::vector<std::string>{"shape+f-r", "visibility+f-r", "portal+f-r", "overlay+f-r",
                                             "matchMove+f-r"}));
}

// Keeps one line for each callback, so a test can check the kind of callback, the event chosen and
// the number of calls in a single comparison. The x value is cut to an integer to keep the text
// simple, and serves to tell one pointer event from another.
struct RecordingObserver : KelbPointerEventStreamProviderObserving {
  std::vector<std::string> seen;
  void pointerEventStreamProviderDidReceivePointerEvent(KelbPointerEventStreamProviding&,
                                                        const kelvo::hid::HIDEventRef& e) override {
    seen.push_back("pointer " + std::to_string(e->type()) + " x=" +
                   std::to_string(static_cast<int>(e->doubleValue(kelvo::hid::kHIDEventFieldPointerX))));
  }
  void pointerEventStreamProviderDidReceiveNonPointerEvent(KelbPointerEventStreamProviding&,
                                                           const kelvo::hid::HIDEventRef& e) override {
    seen.push_back("other " + std::to_string(e->type()));
  }
};

// One handled event leads to at most one callback for the observer: the first pointer event found
// in the tree, or the event itself as a non-pointer event if the tree holds none.
TEST(KelbPointerEventStreamControllerTest, FindsTheFirstPointerEventDepthFirst) {
  KelbPointerEventStreamController stream;
  auto observer = std::make_shared<RecordingObserver>();
  // Events are not stored for later observers; x = 5 must not turn up in the list after the
  // observer is added.
  stream.handleEvent({HIDEvent::pointerEvent(1, 5, 5, 0, 0, 0)});  // no observer yet: nothing
  stream.addPointerEventStreamObserver(observer);

  stream.handleEvent({nullptr});  // no HID event: no call
  // The root's children are a button, a digitizer holding the pointer event x = 7, and the pointer
  // event x = 9. Going depth first reaches 7 before 9, whereas a search level by level would
  // report 9.
  auto digitizer = HIDEvent::create(kelvo::hid::kHIDEventTypeDigitizer, 1);
  auto child = HIDEvent::create(kelvo::hid::kHIDEventTypeDigitizer, 1);
  child->appendChild(HIDEvent::pointerEvent(1, 7, 0, 0, 0, 0));  // a grandchild
  digitizer->appendChild(HIDEvent::create(kelvo::hid::kHIDEventTypeButton, 1));
  digitizer->appendChild(child);
  digitizer->appendChild(HIDEvent::pointerEvent(1, 9, 0, 0, 0, 0));
  stream.handleEvent({digitizer});
  // With no pointer event anywhere in it, this digitizer event is reported through the other
  // callback, as type 11.
  stream.handleEvent({HIDEvent::create(kelvo::hid::kHIDEventTypeDigitizer, 1)});
  EXPECT_EQ(observer->seen, (std::vector<std::string>{"pointer 17 x=7", "other 11"}));

  // Adding takes the shared pointer but removing takes the plain address, which serves purely to
  // identify the observer.
  stream.removePointerEventStreamObserver(observer.get());
  stream.handleEvent({HIDEvent::pointerEvent(1, 5, 5, 0, 0, 0)});
  EXPECT_EQ(observer->seen.size(), 2u);
}

// The observers are a set: one added twice hears each event once, and one
// removal takes it out.
TEST(KelbPointerEventStreamControllerTest, AnObserverAddedTwiceIsCalledOnce) {
  KelbPointerEventStreamController stream;
  auto observer = std::make_shared<RecordingObserver>();
  stream.addPointerEventStreamObserver(observer);
  stream.addPointerEventStreamObserver(observer);
  // Sent while the observer has been added twice; a list in place of a set would record x=4 two
  // times.
  stream.handleEvent({HIDEvent::pointerEvent(1, 4, 0, 0, 0, 0)});
  EXPECT_EQ(observer->seen, (std::vector<std::string>{"pointer 17 x=4"}));
  stream.removePointerEventStreamObserver(observer.get());
  stream.handleEvent({HIDEvent::pointerEvent(1, 5, 0, 0, 0, 0)});
  EXPECT_EQ(observer->seen.size(), 1u);
}

// Says into a log that outlives it when it is called and when it goes.
struct WitnessObserver : KelbPointerEventStreamProviderObserving {
  // The log is borrowed, not owned, and the destructor writes to it, so it has to be declared
  // before the observers in a test: locals are destroyed in reverse order.
  WitnessObserver(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  ~WitnessObserver() override { log->push_back(name + " released"); }
  void pointerEventStreamProviderDidReceivePointerEvent(KelbPointerEventStreamProviding&,
                                                        const kelvo::hid::HIDEventRef&) override {
    log->push_back(name + " called");
  }
  void pointerEventStreamProviderDidReceiveNonPointerEvent(KelbPointerEventStreamProviding&,
                                                           const kelvo::hid::HIDEventRef&) override {
    log->push_back(name + " called");
  }
  std::vector<std::string>* log;
  std::string name;
};

// The stream does not keep an observer alive: one its owner released goes
// at once and is never called; one still held is.
TEST(KelbPointerEventStreamControllerTest, ObserversAreHeldWeakly) {
  std::vector<std::string> log;
  KelbPointerEventStreamController stream;
  auto released = std::make_shared<WitnessObserver>(&log, "released one");
  auto kept = std::make_shared<WitnessObserver>(&log, "kept one");
  // A weak pointer can watch the object without keeping it alive, which a second shared pointer
  // would do.
  std::weak_ptr<WitnessObserver> watch = released;
  stream.addPointerEventStreamObserver(released);
  stream.addPointerEventStreamObserver(kept);
  stream.handleEvent({HIDEvent::pointerEvent(1, 5, 5, 0, 0, 0)});
  released.reset();
  // With the owner's reference gone, any strong reference inside the stream would keep the object
  // alive and make this fail.
  EXPECT_TRUE(watch.expired());
  stream.handleEvent({HIDEvent::pointerEvent(1, 6, 6, 0, 0, 0)});
  // The release is logged before the second event's call, and that event reaches just the observer
  // still held, so the expired entry is passed over without stopping the delivery.
  EXPECT_EQ(log, (std::vector<std::string>{"released one called", "kept one called", "released one released",
                                           "kept one called"}));
}

class KelbTouchHistoryTest : public ::testing::Test {
 protected:
  // The window tests measure sample times against kelvo::NowSeconds(), so time run by an earlier
  // test must not carry over; AverageVelocity gives its samples small absolute times such as 0 and
  // 0.01.
  void SetUp() override { kelvo::ResetRuntime(); }
};

TEST_F(KelbTouchHistoryTest, KeepsDepthMinusOneNewestFirst) {
  // Forty samples, x = 0 to 39, go into a history of the default depth, and the last 31 stay:
  // index 0 is x = 39 and index 30 is x = 9. By the same rule a depth of 1 leaves room for none.
  KelbTouchHistory history;
  for (int i = 0; i < 40; ++i) history.updateWithLocation({double(i), 0}, i * 0.01);
  EXPECT_EQ(history.count(), 31u);
  EXPECT_EQ(history.location(0).x, 39);
  EXPECT_EQ(history.location(30).x, 9);
  KelbTouchHistory tiny(1);
  tiny.updateWithLocation({1, 1}, 0);
  EXPECT_EQ(tiny.count(), 0u);
}

TEST_F(KelbTouchHistoryTest, DepthForAWindow) {
  KelbTouchHistory history;
  // Running the clock for a second first puts the oldest sample, 0.305 s back, still after the
  // reset.
  kelvo::RunForSeconds(1.0);
  double now = kelvo::NowSeconds();
  // Ages 0.005, 0.015, ... : entry 10 (0.105 s) is the first at least 0.1 s old.
  for (int i = 30; i >= 0; --i) history.updateWithLocation({double(i), 0}, now - (0.005 + 0.01 * i));
  // With true the entry that reaches the window's edge is counted too, giving entries 0 to 10,
  // hence 11; with false just the 10 younger ones count.
  EXPECT_EQ(history.touchHistoryDepthForTimeDuration(0.1, true), 11u);
  EXPECT_EQ(history.touchHistoryDepthForTimeDuration(0.1, false), 10u);
  EXPECT_EQ(history.touchHistoryDepthForTimeDuration(100, true), 30u);  // limited to the pairs there are
}

TEST_F(KelbTouchHistoryTest, AverageVelocity) {
  KelbTouchHistory history;
  // A velocity needs two samples. With one there is no pair, so the depth is 0 and the average
  // must come out as zero rather than as a division by zero.
  history.updateWithLocation({0, 0}, 0);
  EXPECT_EQ(history.touchHistoryDepthForTimeDuration(0.1, true), 0u);
  EXPECT_EQ(history.averageTouchVelocityOverTimeDuration(0.1), (Point{0, 0}));
  history.updateWithLocation({10, -20}, 0.01);
  history.updateWithLocation({30, -20}, 0.01);  // the same time: adds nothing, still counts
  // Makes the samples 0.04 to 0.05 s old, which leaves them all inside the 0.1 s window.
  kelvo::RunForSeconds(0.05);
  Point v = history.averageTouchVelocityOverTimeDuration(0.1);
  // The older pair gives 10 / 0.01 = 1000 and -20 / 0.01 = -2000. The newer pair has no time
  // between its samples, so it adds 0 but still raises the divisor to 2, giving 500 and -1000.
  EXPECT_NEAR(v.x, 1000.0 / 2, 1e-6);
  EXPECT_NEAR(v.y, -2000.0 / 2, 1e-6);
}

// Contexts c and d each differ from a in one field, the optional string or the last number. Equal
// contexts must have equal hashes; the hashes of unequal ones are not compared, since they may
// collide.
TEST(KelbPointerUtilitiesTest, RecenteringContextEqualityAndHash) {
  KelbPointerRecenteringContext a({{10, 20}, 3}, std::nullopt, 501);
  KelbPointerRecenteringContext b({{10, 20}, 3}, std::nullopt, 501);
  KelbPointerRecenteringContext c({{10, 20}, 3}, std::string("display"), 501);
  KelbPointerRecenteringContext d({{10, 20}, 3}, std::nullopt, -1);
  EXPECT_TRUE(a.isEqual(b));
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a.isEqual(c));
  EXPECT_FALSE(a.isEqual(d));
}

TEST(KelbPointerUtilitiesTest, RightAngles) {
  // Odd multiples of a quarter turn count, in either direction; 0 and a half turn do not. M_PI is
  // rounded, so the cosine of M_PI / 2 is about 6e-17, and a check that wanted a cosine of exactly
  // zero would reject these angles.
  const std::pair<double, bool> cases[] = {{M_PI / 2, true},  {-M_PI / 2, true}, {3 * M_PI / 2, true},
                                           {-3 * M_PI / 2, true}, {M_PI, false},  {0, false}};
  for (const auto& [angle, right] : cases) EXPECT_EQ(IsRightAngle(angle), right) << angle;
}

}  // namespace
}  // namespace nimreld
