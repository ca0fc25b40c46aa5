/*
 * Tracks open transactions in a process-wide list of plain pointers: open() appends, the
 * destructor removes, so the list owns nothing and keeps opening order.
 */
#include "kelvo/services/KeepAliveTransaction.h"

#include <algorithm>

namespace kelvo::services {
namespace {

std::vector<const KeepAliveTransaction*>& openList() {
  static std::vector<const KeepAliveTransaction*> list;
  return list;
}

}  // namespace

std::shared_ptr<KeepAliveTransaction> KeepAliveTransaction::open(std::string name) {
  std::shared_ptr<KeepAliveTransaction> transaction(new KeepAliveTransaction(std::move(name)));
  openList().push_back(transaction.get());
  return transaction;
}

// A transaction closes when its last shared_ptr goes; the entry must leave now, or
// openTransactions() would read a destroyed object.
KeepAliveTransaction::~KeepAliveTransaction() { std::erase(openList(), this); }

std::vector<std::string> KeepAliveTransaction::openTransactions() {
  std::vector<std::string> names;
  for (const KeepAliveTransaction* t : openList()) names.push_back(t->name());
  return names;
}

}  // namespace kelvo::services
