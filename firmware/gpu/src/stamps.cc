// The stamp graph: channel rings parsed into stamp entries, barriers as
// dependency edges (or soft checks, or parked rows), and the start and
// retire passes that hand entries to the data masters.
#include "access.h"
#include "gfx/firmware.h"
#include "nimbra/format.h"

namespace gfx {

namespace {
// The group maps cover 32 * 32 groups of 6 words, or 6144 = 0x1800, so no index that
// TakeDependencyWord returns can equal this marker.
constexpr uint32_t kLink = 0x1800;  // the next word is the one just before
// A dependency word holds the waiting row in bits 0-6, its entry index in bits 7-13 and the link
// to the next word in bits 14-27, below these two flags.
constexpr uint32_t kInUse = 1u << 28, kLast = 1u << 29;
constexpr uint32_t kRetired = 0xABCDABC0u;

// An unknown type gets the length of the type word alone.
uint32_t CommandLength(uint32_t type) {
  static constexpr uint32_t kLengths[7] = {1440, 2208, 1576, 688, 32, 24, 32};
  return type < 7 ? kLengths[type] : 4;
}
// Stamp row byte and stamp value of work commands 0 to 3.
constexpr uint32_t kRowAt[4] = {0x570, 0x854, 0x5c8, 0x284};
constexpr uint32_t kValueAt[4] = {0x56c, 0x850, 0x5c4, 0x280};
constexpr uint32_t kWorkDm[4] = {0, 1, 1, 2};

// Selects the bytes of the packed ready counters, one byte per priority, whose change cuts a pass
// short. Fragment passes yield to lower-numbered priorities only, the others to their own as well:
// priority 2 gives 0xffff for fragment and 0xffffff otherwise.
uint32_t ByteMask(uint32_t priority, bool fragment) {
  static constexpr uint32_t kFragment[4] = {0, 0xff, 0xffff, 0xffffff};
  static constexpr uint32_t kOther[4] = {0xff, 0xffff, 0xffffff, 0xffffffff};
  return fragment ? kFragment[priority & 3] : kOther[priority & 3];
}
}  // namespace

// The index wraps at 128 but the row is not checked, so callers must keep it below 128. An unbound
// row gives null.
uint8_t* Firmware::EntryOf(uint32_t row, uint32_t index) {
  return rows_[row].entries != nullptr ? rows_[row].entries + (index & 0x7f) * kStampEntrySize : nullptr;
}

// Ties row r to a channel and makes it empty at the given index. The entry array and priority come
// from the channel block and are checked before the row is touched, so a refusal leaves the old
// binding whole.
bool Firmware::BindRow(uint32_t r, uint8_t* ch, uint32_t dm, uint32_t index) {
  uint8_t* entries = HostPtr(Ld64(ch, 0x18), 128 * kStampEntrySize);
  if (entries == nullptr || Ld32(ch, 0x28) > 3) {
    Log("Channel %u refused: stamp entries or priority changed", Ld32(ch, 0x44));
    return false;
  }
  StampRow& row = rows_[r];
  // A row belongs to one priority set and one data-master set; leaving the old bits would make it
  // a candidate in passes for its former channel.
  if (row.channel != nullptr) {
    priority_rows_[row.priority & 3].Clear(r);
    dm_rows_[row.dm % 3].Clear(r);
  }
  row.channel = ch;
  row.entries = entries;
  row.priority = static_cast<uint8_t>(Ld32(ch, 0x28) & 3);
  row.dm = dm;
  // All four cursors start equal, which means nothing is recorded, started, ended or retired. They
  // run modulo 128.
  row.fill = row.start = row.retire = static_cast<uint8_t>(index & 0x7f);
  row.done = index & 0x7f;
  priority_rows_[row.priority].Set(r);
  dm_rows_[dm].Set(r);
  return true;
}

// Finds a free word through two levels of full marks: a map bit per 32 groups, then a bit per
// group of 6 words. Map word 1 and group bit 2 give group 34, words 204 to 209. Returns -1 when
// all groups are full.
int32_t Firmware::TakeDependencyWord() {
  if (dep_full_map_ == 0xffffffffu) return -1;
  const uint32_t map_word = LowestBit(~uint64_t{dep_full_map_} & 0xffffffffu);
  const uint32_t group_bit = LowestBit(~uint64_t{dep_full_groups_[map_word]} & 0xffffffffu);
  const uint32_t group = map_word * 32 + group_bit;
  int32_t found = -1;
  // Stays true when the word found was the group's only free one, in which case the group, and
  // perhaps its map word, must now be marked full.
  bool last_free = true;
  for (uint32_t i = 0; i < 6; ++i) {
    if ((dep_[group * 6 + i] & kInUse) != 0) continue;
    if (found < 0) {
      found = static_cast<int32_t>(group * 6 + i);
    } else {
      last_free = false;
    }
  }
  if (last_free) {
    dep_full_groups_[map_word] |= 1u << group_bit;
    if (dep_full_groups_[map_word] == 0xffffffffu) dep_full_map_ |= 1u << map_word;
  }
  return found;
}

// Both full marks can be cleared without a look at the neighbours, since one free word already
// makes the group usable.
void Firmware::FreeDependencyWord(uint32_t word) {
  dep_[word] &= ~kInUse;
  const uint32_t group = word / 6;
  dep_full_groups_[group / 32] &= ~(1u << (group % 32));
  dep_full_map_ &= ~(1u << (group / 32));
}

uint32_t Firmware::free_dependency_words() const {
  uint32_t n = 0;
  for (uint32_t w : dep_)
    if ((w & kInUse) == 0) ++n;
  return n;
}

// Fills the row's next entry from a work command. A refused bind also returns true, so parsing
// passes over the command; false comes only after the firmware has been stopped.
bool Firmware::RecordStampEntry(uint8_t* command, uint32_t r, uint32_t value, uint8_t* ch, uint32_t dm,
                                uint32_t slot) {
  if (rows_[r].channel != ch && !BindRow(r, ch, dm, value & 0x7f)) return true;
  StampRow& row = rows_[r];
  const uint32_t index = value & 0x7f;
  // Stamps must arrive one by one. A row bound just above took its fill index from this very
  // value, so its first entry matches.
  if (index != row.fill) {
    char text[200];
    _nbrk_format(text, sizeof text,
                 "DAG: Non Sequential Stamp Updates seen entryIdx 0x%x roots.dag 0x%x stampIdx 0x%x stampValue 0x%x "
                 "channel %p channelRingCommandIndex 0x%x",
                 index, row.fill, r, value, static_cast<void*>(ch), slot);
    stopped_ = true;
    port_->Stop(text);
    return false;
  }
  uint8_t* e = EntryOf(r, index);
  // The command address is 16-byte aligned, which leaves four low bits free: priority 2 on data
  // master 1 stores 9 there. The start and retire passes mask them off.
  St64(e, 0x10, Va(command) | uint64_t{row.priority} << 2 | dm);
  St32(e, 4, 0);
  // Only the row field is replaced, because barriers parsed ahead of this command may already have
  // set edge and check bits here. The wait count at +0 is left alone for the same reason.
  St32(e, 8, (Ld32(e, 8) & ~(0x7fu << 14)) | r << 14);
  St32(e, 0x20, slot);
  // Readiness is judged at the head of the row, so an entry queued behind others does not mark it.
  if (row.fill == row.start) {
    port_->Take(Lock::kReady, false);
    if (Ld32(e, 0) == 0) ready_rows_.Set(r);
    port_->Give(Lock::kReady);
  }
  row.fill = (row.fill + 1) & 0x7f;
  return true;
}

// Walks the ring from the channel's read index to its write index. Returns 1 with the producer row
// set when a barrier must park the channel; the read index then rests on that barrier, so the next
// parse resumes there without repeating earlier commands. Every other outcome returns 0.
uint32_t Firmware::ParseChannel(uint8_t* ch, uint32_t r, uint32_t dm, uint32_t* producer) {
  ChannelRing cr;
  const uint32_t w = Ld32(ch, 0x24);
  if (!RingOf(ch, &cr) || w >= cr.slots || Ld32(ch, 0x20) >= cr.slots) {
    Log("Channel %u refused: its ring changed", Ld32(ch, 0x44));
    return 0;
  }
  const uint32_t n = cr.slots;
  const uint8_t* ring = cr.ring;
  for (uint32_t i = Ld32(ch, 0x20); i != w; i = (i + 1) % n) {
    const uint64_t va = Ld64(ring, 8 * i);
    // The type word is mapped and read first, because the full length to map depends on it.
    uint8_t* head = HostPtr(va, 4);
    if (head != nullptr) port_->CleanInvalidate(va, 4);
    const uint32_t type = head != nullptr ? Ld32(head, 0) : 0;
    uint8_t* c = HostPtr(va, CommandLength(type));
    // Work items are named together with their priority and data master
    // in one word, so they must be 16-byte aligned.
    if (c == nullptr || (type < 4 && (va & 0xf) != 0)) {
      Log("Channel command VA_%lX at slot %u refused", static_cast<unsigned long>(va), i);
      continue;
    }
    if (type < 7) port_->CleanInvalidate(va, CommandLength(type));
    if (type < 4) {
      // The row comes from the command itself and EntryOf does not check it, so it is bounded
      // here.
      const uint32_t row = Ld8(c, kRowAt[type]);
      if (row >= 128) {
        Log("Channel command VA_%lX at slot %u refused: stamp row %u", static_cast<unsigned long>(va), i, row);
        continue;
      }
      if (!RecordStampEntry(c, row, Ld32(c, kValueAt[type]), ch, kWorkDm[type], i)) return 0;
    } else if (type == 4) {
      const uint32_t consumer = Ld32(c, 0x14) & 0x7f;
      if (rows_[r].channel != ch && !BindRow(r, ch, dm, consumer)) continue;
      uint8_t* e = EntryOf(r, consumer);
      const uint32_t p = Ld8(c, 0x10);
      const uint8_t* word = HostPtr(Ld64(c, 4), 4);
      if (p >= 128 || word == nullptr) {
        Log("Barrier VA_%lX at slot %u refused", static_cast<unsigned long>(va), i);
        continue;
      }
      const int32_t target = static_cast<int32_t>(Ld32(c, 0xc));
      const bool soft = Ld32(c, 0x1c) != 0;
      // EndStampEntry writes the stamp under this same lock after walking the edges. Holding it
      // from the comparison to the insertion means a barrier either sees the new stamp or has its
      // edge in place before the walk; otherwise a wakeup could be lost.
      port_->Take(Lock::kEntry, false);
      // The signed difference survives wraparound: target 2 against a stamp of 0xfffffffe gives 4,
      // so the barrier still waits.
      if (static_cast<int32_t>(target - static_cast<int32_t>(Ld32(word, 0))) > 0) {
        uint8_t* pe = EntryOf(p, static_cast<uint32_t>(target) & 0x7f);
        // With the producer row unbound there is no entry to hang an edge on, so the channel stops
        // at this barrier.
        if (pe == nullptr && !soft) {
          *producer = p;
          St32(ch, 0x20, i);
          port_->Give(Lock::kEntry);
          return 1;
        }
        const int32_t dw = pe != nullptr && !soft ? TakeDependencyWord() : -1;
        if (dw >= 0) {
          // New edges go in at the front of the producer's list, whose first word index sits in
          // the low 13 bits with bit 13 marking a list present. If the old first word is 40 and
          // the new one is 41, the link is the marker and a walk steps from 41 to 40; otherwise
          // the old index is stored.
          const uint32_t pflags = Ld32(pe, 8);
          const uint32_t first = pflags & 0x1fff;
          uint32_t word_value = r | consumer << 7 | kInUse;
          if ((pflags & (1u << 13)) == 0) {
            word_value |= kLast | kLink << 14;
          } else if (static_cast<uint32_t>(dw) == first + 1) {
            word_value |= kLink << 14;
          } else {
            word_value |= first << 14;
          }
          dep_[dw] = word_value;
          St32(pe, 8, (pflags & ~0x1fffu) | 1u << 13 | static_cast<uint32_t>(dw));
          // Counts the edges still open; EndStampEntry takes one off for each producer that ends.
          St32(e, 0, Ld32(e, 0) + 1);
        } else {
          // Soft, or no free dependency word: checked again when the entry
          // is about to start.
          St32(e, 8, Ld32(e, 8) | 1u << 21);
        }
      }
      // Every accepted barrier is counted, even one already satisfied, because CheckSoftBarriers
      // walks back over them all.
      const uint32_t flags = Ld32(e, 8);
      St32(e, 8, (flags & ~(7u << 22)) | ((((flags >> 22) & 7) + 1) & 7) << 22);
      port_->Give(Lock::kEntry);
    } else if (type == 5 || type == 6) {
      const uint32_t index = Ld32(c, type == 5 ? 0x14 : 0x1c) & 0x7f;
      if (rows_[r].channel != ch && !BindRow(r, ch, dm, index)) continue;
      // The attachment goes to the entry the next work command will fill, where Start finds it for
      // data master 0.
      St64(EntryOf(r, rows_[r].fill), 0x18, va);
    }
  }
  St32(ch, 0x20, w);
  return 0;
}

// Parses a channel unless its row is parked, then, if other rows were waiting for this one, parses
// the parked rows again.
void Firmware::IntakeChannel(uint8_t* ch, uint32_t r, uint32_t dm) {
  if (parked_count_ != 0 && parked_rows_.Has(r)) return;
  uint32_t producer = 0;
  if (ParseChannel(ch, r, dm, &producer) == 1) {
    if (rows_[r].channel == nullptr && !BindRow(r, ch, dm, 0)) return;
    parked_rows_.Set(r);
    ++parked_count_;
    // The count is of awaited rows, not of waiters, so a row already in the set must not add to
    // it.
    if (!awaited_rows_.Has(producer)) {
      awaited_rows_.Set(producer);
      ++awaited_count_;
    }
  }
  if (stopped_ || awaited_count_ == 0 || !awaited_rows_.Has(r)) return;
  // Which parked row waits for which producer is not kept, so all are tried; one that parks again
  // registers its producer anew.
  for (uint32_t p = 0; p < 128; ++p) {
    if (!parked_rows_.Has(p) || rows_[p].channel == nullptr) continue;
    uint32_t waits = 0;
    if (ParseChannel(rows_[p].channel, p, rows_[p].dm, &waits) == 0) {
      parked_rows_.Clear(p);
      --parked_count_;
    } else if (!awaited_rows_.Has(waits)) {
      awaited_rows_.Set(waits);
      ++awaited_count_;
    }
    if (stopped_) return;
  }
  awaited_rows_.Clear(r);
  --awaited_count_;
}

// Steps back through the ring from the work command's slot until `count` barriers have been seen,
// passing over types 5 and 6. Returns 1 when the entry may start. Any other command in between
// stops the firmware.
uint32_t Firmware::CheckSoftBarriers(uint8_t* ch, uint32_t slot, uint32_t count) {
  if (count == 0) return 1;
  ChannelRing cr;
  if (!RingOf(ch, &cr)) return 1;
  const uint32_t n = cr.slots;
  const uint8_t* ring = cr.ring;
  uint32_t left = count;
  for (uint32_t step = 0, i = slot; step < n && left != 0; ++step) {
    // Adding n first keeps the unsigned step from going below zero: slot 0 of a 256-slot ring goes
    // to 255.
    i = (i + n - 1) % n;
    // The type first: an attachment of 24 bytes may end where its mapping
    // ends, so only a barrier is read at its full length.
    const uint64_t va = Ld64(ring, 8 * i);
    const uint8_t* head = HostPtr(va, 4);
    const uint32_t type = head != nullptr ? Ld32(head, 0) : ~0u;
    if (type == 5 || type == 6) continue;
    const uint8_t* c = type == 4 ? HostPtr(va, 32) : nullptr;
    if (c == nullptr) {
      char text[160];
      _nbrk_format(text, sizeof text, "command type is %d channel %p commandIndex %d totalBarriers %d index %d",
                   static_cast<int>(type), static_cast<void*>(ch), static_cast<int>(slot), static_cast<int>(left),
                   static_cast<int>(i));
      stopped_ = true;
      port_->Stop(text);
      return 0;
    }
    const uint8_t* word = HostPtr(Ld64(c, 4), 4);
    if (Ld32(c, 0x1c) != 0 && word != nullptr &&
        static_cast<int32_t>(Ld32(c, 0xc) - Ld32(word, 0)) > 0) {
      retry_ = true;
      return 0;
    }
    --left;
  }
  return 1;
}

// Starts entries in row order for priority c on data master d. Returns true when the pass was cut
// short in favour of other work, and false when it ran through or the firmware stopped.
bool Firmware::StartReadyEntries(uint32_t c, uint32_t d) {
  RowSet candidates = ready_rows_.And(priority_rows_[c]).And(dm_rows_[d]);
  bool stopped = false;
  for (uint32_t r = 0; r < 128 && !stopped; ++r) {
    if (!candidates.Has(r)) continue;
    StampRow& row = rows_[r];
    uint8_t* ch = row.channel;
    if (ch == nullptr) continue;
    const uint32_t noted = fragment_ready_count_;
    while (row.start != row.fill) {
      uint8_t* e = EntryOf(r, row.start);
      port_->Take(Lock::kReady, false);
      // The count is tested and the row dropped under one lock, so a wakeup from EndStampEntry
      // cannot fall between the two and be erased.
      if (Ld32(e, 0) != 0) {
        ready_rows_.Clear(r);
        port_->Give(Lock::kReady);
        break;
      }
      port_->Give(Lock::kReady);
      const uint32_t flags = Ld32(e, 8);
      if ((flags & (1u << 21)) != 0 && !CheckSoftBarriers(ch, Ld32(e, 0x20), (flags >> 22) & 7)) break;
      if (stopped_) return false;
      // Set before the kick, so that it cannot overwrite the 3 that EndStampEntry writes when the
      // job ends.
      St32(e, 4, 2);
      // The restart word index before the start callback clears it.
      const uint32_t group = (Ld32(e, 0xc) >> 1) & 0x3fffffffu;
      const uint32_t result = Start(d, ch, Ptr(Ld64(e, 0x10) & ~uint64_t{0xf}), e);
      if (stopped_) return false;
      if (result == 2) {
        // A partial render went out (or cannot): the entry waits at the
        // head of its row until the vertex entry to resume after it ends.
        port_->Take(Lock::kEntry, false);
        port_->Take(Lock::kReady, false);
        if (group < 8) {
          const uint16_t w = restart_[16 + group];
          const uint8_t* ve = EntryOf((w >> 7) & 0x7f, w & 0x7f);
          if (ve == nullptr || Ld32(ve, 4) != 3) ready_rows_.Clear(r);
          restart_[16 + group] &= static_cast<uint16_t>(~0xC000u);
        }
        port_->Give(Lock::kReady);
        port_->Give(Lock::kEntry);
        break;
      }
      // A result of 0 means the gate was shut or no slot was free; the entry stays at the head for
      // a later pass.
      if (result != 1) break;
      row.start = (row.start + 1) & 0x7f;
      if (((fragment_ready_count_ ^ noted) & ByteMask(c, d == 1)) != 0) {
        stopped = true;
        break;
      }
      bool restart_pending = false;
      // While any of the first eight restart words has 0x4000 set, passes for data masters other
      // than 1 give way.
      for (uint32_t g = 0; g < 8; ++g) restart_pending |= (restart_[g] & 0x4000) != 0;
      if (d != 1 && restart_pending) {
        stopped = true;
        break;
      }
      if (row.start == row.fill) break;
    }
    if (row.start == row.fill) {
      if (Ld32(ch, 0x20) == Ld32(ch, 0x24)) St32(ch, 0x78, 0);
      port_->Take(Lock::kReady, false);
      ready_rows_.Clear(r);
      port_->Give(Lock::kReady);
    }
  }
  if (!stopped) Idle(d);
  return stopped;
}

// Retires ended entries in row order. Complete is called in three phases sharing one accumulator:
// 0 for each entry, 1 for each channel that retired something, and 2 once at the end.
bool Firmware::RetireEndedEntries(uint32_t c, uint32_t d) {
  RowSet candidates = completed_rows_.And(priority_rows_[c]).And(dm_rows_[d]);
  if (candidates.Empty()) return false;
  Accumulator acc = {};
  bool stopped = false, any = false;
  for (uint32_t r = 0; r < 128 && !stopped; ++r) {
    if (!candidates.Has(r)) continue;
    StampRow& row = rows_[r];
    uint8_t* ch = row.channel;
    if (ch == nullptr) continue;
    const uint32_t noted = ready_count_;
    // Taken once, so entries that end during the loop wait for another pass; the fresh read after
    // the loop then keeps the row in the completed set.
    const uint32_t done = row.done & 0x7f;
    uint32_t retired = 0;
    while (row.retire != done) {
      uint8_t* e = EntryOf(r, row.retire);
      if (Complete(d, &acc, ch, Ptr(Ld64(e, 0x10) & ~uint64_t{0xf}), 0, e) == 0) break;
      if (stopped_) return false;
      ++retired;
      ++progress_;
      const uint32_t flags = Ld32(e, 8);
      if ((flags & (1u << 13)) != 0) {
        port_->Take(Lock::kEntry, false);
        uint32_t w = flags & 0x1fff;
        // The step limit, range check and in-use test end the walk even if the chain is broken.
        for (uint32_t steps = 0; steps < kDependencyWords && w < kDependencyWords && (dep_[w] & kInUse); ++steps) {
          const uint32_t word = dep_[w];
          FreeDependencyWord(w);
          if ((word & kLast) != 0) break;
          const uint32_t link = (word >> 14) & 0x3fff;
          w = link == kLink ? w - 1 : link;
        }
        port_->Give(Lock::kEntry);
      }
      St32(e, 0, 0);
      // The entry is reused 128 stamps later, and barriers add to these bits before the work
      // command arrives, so they must be cleared now.
      St32(e, 8, Ld32(e, 8) & ~(1u << 13 | 1u << 21 | 7u << 22));
      St64(e, 0x10, kRetired);
      St64(e, 0x18, 0);
      St32(e, 0x20, kRetired);
      row.retire = (row.retire + 1) & 0x7f;
      if (((ready_count_ ^ noted) & ByteMask(c, false)) != 0) {
        stopped = true;
        break;
      }
    }
    if ((row.done & 0x7f) == row.retire) {
      port_->Take(Lock::kRow, false);
      completed_rows_.Clear(r);
      port_->Give(Lock::kRow);
    }
    if (retired != 0) {
      any = true;
      Complete(d, &acc, ch, nullptr, 1, nullptr);
      if (stopped_) return false;
    }
    // A parked row keeps its channel even when empty, since IntakeChannel resumes it through that
    // pointer.
    if (row.fill == row.retire && !parked_rows_.Has(r)) {
      // The channel's priority word may differ from the one noted at binding, so both sets are
      // cleared.
      priority_rows_[Ld32(ch, 0x28) & 3].Clear(r);
      priority_rows_[row.priority].Clear(r);
      dm_rows_[d].Clear(r);
      ChannelRing cr;
      if (RingOf(ch, &cr)) St32(cr.info, 0, Ld32(ch, 0x20));
      port_->Barrier();
      row.entries = nullptr;
      row.channel = nullptr;
    }
  }
  if (any) Complete(d, &acc, nullptr, nullptr, 2, nullptr);
  return stopped;
}

// Ends one entry: wakes the entries that depend on it, advances the row's done cursor and writes
// the stamp.
void Firmware::EndStampEntry(uint8_t* entry, uint64_t stamp_address, uint32_t stamp_value) {
  const uint32_t r = (Ld32(entry, 8) >> 14) & 0x7f;
  StampRow& row = rows_[r];
  // Drops an entry that no longer lies in the array its row is bound to.
  if (row.entries == nullptr || entry < row.entries || entry >= row.entries + 128 * kStampEntrySize) return;
  // StartReadyEntries nests these locks in the same order; reversing it in one place could
  // deadlock.
  port_->Take(Lock::kEntry, false);
  port_->Take(Lock::kReady, false);
  St32(entry, 4, 3);
  const uint32_t flags = Ld32(entry, 8);
  if ((flags & (1u << 13)) != 0) {
    uint32_t w = flags & 0x1fff;
    for (uint32_t steps = 0; steps < kDependencyWords && w < kDependencyWords && (dep_[w] & kInUse); ++steps) {
      const uint32_t word = dep_[w];
      const uint32_t cr = word & 0x7f;
      uint8_t* ce = EntryOf(cr, (word >> 7) & 0x7f);
      // A count already at zero is left alone, as taking one off would wrap it to a huge value.
      if (ce != nullptr && Ld32(ce, 0) != 0) {
        St32(ce, 0, Ld32(ce, 0) - 1);
        if (Ld32(ce, 0) == 0) {
          ready_rows_.Set(cr);
          const uint32_t shift = 8 * (rows_[cr].priority & 3);
          // Adds one in the priority's own byte, 0x10000 for priority 2, which is how a running
          // pass notices new work.
          ready_count_ += 1u << shift;
          if (rows_[cr].dm == 1) fragment_ready_count_ += 1u << shift;
        }
      }
      if ((word & kLast) != 0) break;
      const uint32_t link = (word >> 14) & 0x3fff;
      w = link == kLink ? w - 1 : link;
    }
  }
  // Entries ended out of order are taken up when the one before them ends.
  while (row.done != row.fill && Ld32(EntryOf(r, row.done), 4) == 3) {
    row.done = (row.done + 1) & 0x7f;
    port_->Take(Lock::kRow, false);
    completed_rows_.Set(r);
    port_->Give(Lock::kRow);
  }
  if (uint8_t* stamp = HostPtr(stamp_address, 4)) St32(stamp, 0, stamp_value);
  port_->Give(Lock::kReady);
  port_->Give(Lock::kEntry);
}

}  // namespace gfx
