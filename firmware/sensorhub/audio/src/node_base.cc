// The node base and the node list (node.h).
#include <cstring>

#include "audio/node.h"

namespace lumbre {

namespace {
// Keeps a node's identity, state and attachment in a property table keyed by number and gives
// access to it on several levels. setProperty takes the node's lock, stores through _setProperty,
// which derived nodes extend, and then tells the listeners, finding them by identifier in the
// provider's node list; that lookup works once init has stored the provider. The host entry points
// put existence and write checks in front of the same calls. The node list at the end is a
// fixed-capacity array of pointers searched in order.
constexpr const char* kFile = "VelmorLUMBREAudioNodeBase";
}

// The table is kept by pointer and must outlive the node. Nodes start detached.
VelmorLUMBREAudioNodeBase::VelmorLUMBREAudioNodeBase(uint32_t identifier, uint32_t type,
                                                     VelmorLUMBREAudioPropertyTable* table, uint32_t attachable)
    : mPropertyTable(table) {
  initValue(NodeProperties::kIdentifier, identifier);
  initValue(NodeProperties::kType, type);
  initValue(NodeProperties::kAttachable, attachable);
  initValue(NodeProperties::kAttachedClient, kDetached);
}

uint32_t VelmorLUMBREAudioNodeBase::init(AudioProvider* provider, RunLoop* run_loop) {
  if (provider == nullptr || run_loop == nullptr) {
    LUMBRE_PTR_FAIL(kFile, provider == nullptr ? "inProvider" : "inRunLoop", kBadArgument);
    return kBadArgument;
  }
  mProvider = provider;
  mRunLoop = run_loop;
  return kSuccess;
}

// An absent property reads as 0, so a caller cannot tell it from a stored 0. The result is cut to
// 32 bits.
uint32_t VelmorLUMBREAudioNodeBase::value(uint32_t id) {
  PropertyDescriptor* d = mPropertyTable->findDescriptor(id);
  return d != nullptr ? static_cast<uint32_t>(d->value) : 0;
}

// A node whose table has no number 100 reports state 0.
uint32_t VelmorLUMBREAudioNodeBase::getState() { return value(100); }
uint32_t VelmorLUMBREAudioNodeBase::getIdentifier() { return value(NodeProperties::kIdentifier); }
uint32_t VelmorLUMBREAudioNodeBase::getType() { return value(NodeProperties::kType); }

// Three numbers are computed from the table itself. Other numbers go through findOrAddDescriptor,
// so reading an unknown one can create an entry; hostGetProperty asks hasProperty first to keep
// host reads from doing that.
uint32_t VelmorLUMBREAudioNodeBase::getProperty(uint32_t id, void* out, uint64_t* inout_size) {
  if (out == nullptr || inout_size == nullptr || *inout_size < 4) {
    LUMBRE_COND_FAIL(kFile, "outPropertyData && inoutPropertyDataSize && *inoutPropertyDataSize >= 4", kBadArgument);
    return kBadArgument;
  }
  uint32_t v;
  switch (id) {
    case NodeProperties::kPropertyCount:
      v = mPropertyTable->descriptorCount();
      break;
    case NodeProperties::kLongestChain:
      v = mPropertyTable->longestChain();
      break;
    case NodeProperties::kFreeDescriptors:
      v = mPropertyTable->descriptorsLeft();
      break;
    default:
      if (GetPropertyData(mPropertyTable->findOrAddDescriptor(id), out, inout_size) != kSuccess) {
        LUMBRE_COND_FAIL(kFile,
                         "!(mPropertyTable[inProperty].GetPropertyData(outPropertyData, inoutPropertyDataSize) != "
                         "kSuccess)",
                         kBadArgument);
        return kBadArgument;
      }
      return kSuccess;
  }
  // Copied bytewise because the caller's buffer has no promised alignment. The size is set to 4
  // even if the buffer was larger.
  std::memcpy(out, &v, 4);
  *inout_size = 4;
  return kSuccess;
}

uint32_t VelmorLUMBREAudioNodeBase::getProperty32(uint32_t id, uint32_t* out) {
  uint64_t size = 4;
  return getProperty(id, out, &size);
}

uint32_t VelmorLUMBREAudioNodeBase::setProperty32(uint32_t id, uint32_t v) { return setProperty(id, &v, 4); }

// Stores without locking or notifying; setProperty does both around it. Data shorter than 4 bytes
// is refused.
uint32_t VelmorLUMBREAudioNodeBase::_setProperty(uint32_t id, const void* data, uint64_t size) {
  if (data == nullptr || size < 4) {
    LUMBRE_COND_FAIL(kFile, "inPropertyData && inPropertyDataSize >= 4", kBadArgument);
    return kBadArgument;
  }
  // A new number is written only while the table's pool has room: writes
  // never grow a table from the heap.
  PropertyDescriptor* d = mPropertyTable->findDescriptor(id);
  // With no descriptors left, a write to a new number gives kNoResources, while numbers already in
  // the table can still be written.
  if (d == nullptr) {
    if (mPropertyTable->descriptorsLeft() == 0) {
      LUMBRE_COND_FAIL(kFile, "mPropertyTable.descriptorsLeft() > 0", kNoResources);
      return kNoResources;
    }
    d = mPropertyTable->findOrAddDescriptor(id);
  }
  const uint32_t r = SetPropertyData(d, data, size);
  if (r == kSuccess) return kSuccess;
  LUMBRE_COND_FAIL(kFile, "SetPropertyData(inPropertyData, inPropertyDataSize) == kSuccess", kBadArgument);
  // The pointer argument is a constant null, so the line does not show the data's address.
  LUMBRE_log(kFile, __LINE__, "Node<%s>::_setProperty(%d, %p, %zu) status 0x%x",
             FourCCString(getIdentifier()).text, int(id), static_cast<const void*>(nullptr),
             static_cast<size_t>(size), kBadArgument);
  return kBadArgument;
}

// The lock stays held while listeners run, so propertyChanged handlers execute under this node's
// lock. They receive the caller's data and size, not the stored copy.
uint32_t VelmorLUMBREAudioNodeBase::setProperty(uint32_t id, const void* data, uint64_t size) {
  if (data == nullptr) return kBadArgument;
  LumbreLocked hold(&mLock);
  const uint32_t st = _setProperty(id, data, size);
  if (st != kSuccess) return st;
  // Looked up again because a derived _setProperty may accept a number without making a
  // descriptor; then there are no listeners to tell.
  PropertyDescriptor* d = mPropertyTable->findDescriptor(id);
  for (PropertyListener* l = d != nullptr ? d->listeners : nullptr; l != nullptr; l = l->next) {
    // Listeners are kept as identifiers and resolved at each change, so one that is not in the
    // node list is skipped.
    VelmorLUMBREAudioNodeBase* n = findNode(l->id);
    if (n != nullptr) n->propertyChanged(getIdentifier(), id, data, size);
  }
  return kSuccess;
}

// Gives null before init has stored a provider, or when the provider has no list.
VelmorLUMBREAudioNodeBase* VelmorLUMBREAudioNodeBase::findNode(uint32_t id) {
  return mProvider != nullptr && mProvider->nodes != nullptr ? mProvider->nodes->find(id) : nullptr;
}

// Subscribes this node to a property of another one. The owner's table records this node's
// identifier, so the owner must already be in the provider's list.
uint32_t VelmorLUMBREAudioNodeBase::registerPropertyChangeNotificationFrom(uint32_t owner, uint32_t id) {
  VelmorLUMBREAudioNodeBase* n = findNode(owner);
  if (n == nullptr) {
    LUMBRE_PTR_FAIL(kFile, "propertyOwnerNode", kBadArgument);
    return kBadArgument;
  }
  const uint32_t st = n->registerPropertyChangeNotificationFor(getIdentifier(), id);
  if (st != kSuccess) LUMBRE_STAT_FAIL(kFile, st);
  return st;
}

uint32_t VelmorLUMBREAudioNodeBase::registerPropertyChangeNotificationFor(uint32_t listener, uint32_t id) {
  return mPropertyTable->registerListener(id, listener);
}

uint32_t VelmorLUMBREAudioNodeBase::readRegister(uint32_t address_size, uint64_t address, uint32_t data_size,
                                                 void* out) {
  // The underscore hook runs with the lock held, as it does in writeRegister.
  LumbreLocked hold(&mLock);
  return _readRegister(address_size, address, data_size, out);
}

uint32_t VelmorLUMBREAudioNodeBase::writeRegister(uint32_t address_size, uint64_t address, uint32_t data_size,
                                                  const void* data) {
  LumbreLocked hold(&mLock);
  return _writeRegister(address_size, address, data_size, data);
}

// Admits one client at a time; a second attach is refused until detach. kDetached marks a free
// node, so it cannot serve as a client's identifier.
uint32_t VelmorLUMBREAudioNodeBase::attach(uint32_t client) {
  if (value(NodeProperties::kAttachable) == 0) {
    LUMBRE_COND_FAIL(kFile, "mPropertyTable[NodeProperties::kAttachable].value", kNotPermitted);
    return kNotPermitted;
  }
  if (!isDetached()) {
    LUMBRE_COND_FAIL(kFile, "isDetached()", kNotPermitted);
    return kNotPermitted;
  }
  setValue(NodeProperties::kAttachedClient, client);
  return kSuccess;
}

uint32_t VelmorLUMBREAudioNodeBase::detach(uint32_t) {
  // Detaching a free node is an error, not a silent success.
  if (!isAttached()) {
    LUMBRE_COND_FAIL(kFile, "isAttached()", kNotPermitted);
    return kNotPermitted;
  }
  setValue(NodeProperties::kAttachedClient, kDetached);
  return kSuccess;
}

bool VelmorLUMBREAudioNodeBase::isDetached() { return value(NodeProperties::kAttachedClient) == kDetached; }
bool VelmorLUMBREAudioNodeBase::isAttached() { return !isDetached(); }

uint32_t VelmorLUMBREAudioNodeBase::clientIOCompletion(uint32_t kind, uint32_t v) {
  LumbreLocked hold(&mLock);
  _clientIOCompletion(kind, v);
  return kSuccess;
}

bool VelmorLUMBREAudioNodeBase::hasProperty(uint32_t id) {
  // The three computed numbers have no descriptor of their own, so they are named here.
  return id == NodeProperties::kPropertyCount || id == NodeProperties::kLongestChain ||
         id == NodeProperties::kFreeDescriptors || mPropertyTable->findDescriptor(id) != nullptr;
}

// Relies on the numeric order: numbers up to and including kAttachedClient are closed to the host.
// A new property's number therefore decides its access.
bool VelmorLUMBREAudioNodeBase::hostWritable(uint32_t id) {
  return id > NodeProperties::kAttachedClient && id != NodeProperties::kPropertyCount &&
         id != NodeProperties::kLongestChain && id != NodeProperties::kFreeDescriptors;
}

uint32_t VelmorLUMBREAudioNodeBase::hostGetProperty(uint32_t id, void* out, uint64_t* inout_size) {
  if (!hasProperty(id)) return kUnsupported;
  return getProperty(id, out, inout_size);
}

uint32_t VelmorLUMBREAudioNodeBase::hostSetProperty(uint32_t id, const void* data, uint64_t size) {
  // Existence is tested first, so an unknown number gives kUnsupported and is not created by the
  // host's write.
  if (!hasProperty(id)) return kUnsupported;
  if (!hostWritable(id)) return kNotWritable;
  return setProperty(id, data, size);
}

// ---- AudioNodeList ------------------------------------------------------------

bool AudioNodeList::AddNode(VelmorLUMBREAudioNodeBase* node) {
  // Null pointers and duplicates are accepted; a full list refuses without change.
  if (count_ >= capacity_) return false;
  items_[count_++] = node;
  return true;
}

// Replaces the contents from a null-terminated array. The capacity is tested before the next entry
// is read, so an array that fills the list needs no terminator, and entries beyond the capacity
// are dropped.
void AudioNodeList::setFrom(VelmorLUMBREAudioNodeBase* const* nodes) {
  count_ = 0;
  while (count_ < capacity_ && nodes[count_] != nullptr) {
    items_[count_] = nodes[count_];
    ++count_;
  }
}

// Stops at the first failing node and returns its status; nodes visited before it keep their
// effect.
uint32_t AudioNodeList::forEach(Fn fn, uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  for (uint32_t i = 0; i < count_; ++i) {
    if (items_[i] == nullptr) continue;
    const uint32_t st = fn(items_[i], a, b, c, d);
    if (st != kSuccess) return st;
  }
  return kSuccess;
}

// With duplicate identifiers the lowest position wins. When nothing matches, the output is left
// untouched.
uint32_t AudioNodeList::findOrdByIdentifier(uint32_t id, uint32_t* ord) {
  for (uint32_t i = 0; i < count_; ++i) {
    if (items_[i] != nullptr && items_[i]->getIdentifier() == id) {
      *ord = i;
      return kSuccess;
    }
  }
  return kNotInList;
}

VelmorLUMBREAudioNodeBase* AudioNodeList::find(uint32_t id) {
  uint32_t ord = 0;
  return findOrdByIdentifier(id, &ord) == kSuccess ? items_[ord] : nullptr;
}

uint32_t AudioNodeList::toSelector32Vec(void* out, uint64_t size) {
  if (out == nullptr) return kBadArgument;
  // The sum is done in 64 bits so that a large count cannot wrap.
  if (!(sizeof(uint32_t) * (uint64_t{count_} + 1) < size)) {
    LUMBRE_COND_FAIL("AudioNodeList", "sizeof(uint32_t) * (count+1) < inoutDataSize", kTooSmall);
    return kTooSmall;
  }
  auto* w = static_cast<uint8_t*>(out);
  // Writes the count, then one identifier per slot: two nodes give the words 2, id, id.
  std::memcpy(w, &count_, 4);
  for (uint32_t i = 0; i < count_; ++i) {
    // An empty slot is written as 0, which keeps positions equal to those in the list.
    const uint32_t id = items_[i] != nullptr ? items_[i]->getIdentifier() : 0;
    std::memcpy(w + 4 * (i + 1), &id, 4);
  }
  return kSuccess;
}

}  // namespace lumbre
