// Mailboxes: records sent by reference, ordered by priority, acknowledged
// by the receiver.
#include <cstring>

#include "kernel.h"

namespace rtxc {

void MboxWithdraw(rtxcmsg* msg) {
  if (!msg || msg->state != kMsgQueued) return;
  for (size_t i = 1; i < gTables.mboxRecords; ++i) {
    Mbox& m = gTables.mboxes[i];
    for (rtxcmsg** p = &m.head; *p; p = &(*p)->link) {
      if (*p != msg) continue;
      *p = msg->link;
      msg->link = nullptr;
      msg->state = kMsgIdle;
      m.count--;
      return;
    }
  }
}

namespace {

KSRC Send(MBOX id, rtxcmsg* msg, int priority, SEMA ack) {
  Mbox* m = MboxOf(id);
  if (!m || !msg) return RC_BAD_ID;
  msg->task = IdOf(Current());
  msg->ack = ack;
  msg->priority = priority;
  msg->link = nullptr;
  if (Tcb* receiver = Waiter(Wait::kMboxReceive, id)) {
    msg->state = kMsgReceived;
    *static_cast<rtxcmsg**>(receiver->transfer) = msg;
    Wake(receiver, RC_GOOD);
    return RC_GOOD;
  }
  msg->state = kMsgQueued;
  rtxcmsg** p = &m->head;
  while (*p && (*p)->priority <= priority) p = &(*p)->link;
  msg->link = *p;
  *p = msg;
  m->count++;
  if (m->arrival) Signal(m->arrival);
  return RC_GOOD;
}

KSRC SendAndWait(MBOX id, rtxcmsg* msg, int priority, SEMA ack, TICKS ticks) {
  KSRC rc = Send(id, msg, priority, ack);
  if (rc != RC_GOOD) return rc;
  if (msg->state == kMsgAcked) return RC_GOOD;
  if (ticks == 0) {
    if (msg->state == kMsgQueued) {
      MboxWithdraw(msg);
      return RC_TIMEOUT;
    }
    ticks = -1;  // taken already: the receiver writes into it
  }
  return Block(Wait::kMboxAck, 0, msg, nullptr, ticks);
}

rtxcmsg* Receive(MBOX id, TICKS ticks) {
  Mbox* m = MboxOf(id);
  if (!m) return nullptr;
  if (rtxcmsg* msg = m->head) {
    m->head = msg->link;
    msg->link = nullptr;
    msg->state = kMsgReceived;
    m->count--;
    return msg;
  }
  if (ticks == 0) return nullptr;
  rtxcmsg* got = nullptr;
  if (Block(Wait::kMboxReceive, id, nullptr, &got, ticks) != RC_GOOD) return nullptr;
  return got;
}

}  // namespace
}  // namespace rtxc

using namespace rtxc;

extern "C" {

KSRC KS_send(MBOX mbox, rtxcmsg* msg, int priority, SEMA ack) {
  return Service([&] { return Send(mbox, msg, priority, ack); });
}

KSRC KS_sendw(MBOX mbox, rtxcmsg* msg, int priority, SEMA ack) {
  return Service([&] { return SendAndWait(mbox, msg, priority, ack, -1); });
}

KSRC KS_sendt(MBOX mbox, rtxcmsg* msg, int priority, SEMA ack, TICKS ticks) {
  return Service([&] { return SendAndWait(mbox, msg, priority, ack, ticks < 0 ? -1 : ticks); });
}

rtxcmsg* KS_receive(MBOX mbox) {
  return Service([&] { return Receive(mbox, 0); });
}

rtxcmsg* KS_receivew(MBOX mbox) {
  return Service([&] { return Receive(mbox, -1); });
}

rtxcmsg* KS_receivet(MBOX mbox, TICKS ticks) {
  return Service([&] { return Receive(mbox, ticks < 0 ? -1 : ticks); });
}

KSRC KS_ack(rtxcmsg* msg) {
  return Service([&]() -> KSRC {
    if (!msg || msg->state != kMsgReceived) return RC_BAD_ID;
    msg->state = kMsgAcked;
    // A sender waiting in KS_sendw or KS_sendt is woken directly; one that
    // sent without waiting hears through its own semaphore.
    if (Tcb* sender = WaiterFor(Wait::kMboxAck, msg))
      Wake(sender, RC_GOOD);
    else if (msg->ack)
      Signal(msg->ack);
    return RC_GOOD;
  });
}

KSRC KS_defmboxsema(MBOX mbox, SEMA sema) {
  return Service([&]() -> KSRC {
    Mbox* m = MboxOf(mbox);
    if (!m || (sema && !SemaOf(sema))) return RC_BAD_ID;
    m->arrival = sema;
    return RC_GOOD;
  });
}

int KS_inqmbox(MBOX mbox) {
  Mbox* m = MboxOf(mbox);
  return m ? m->count : -1;
}
}
