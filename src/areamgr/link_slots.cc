/*
 * Adds or removes a node among an echo record's link slots, using the record's own FindLink and
 * FindFreeLink lookups, so used slots stay packed from slot 0.
 */
#include "areamgr/link_slots.h"

namespace kv {

AddResult AddLink(EchoRecord* echo, const FidoNode& node) {
  if (echo->FindLink(node) >= 0) return AddResult::kAlreadyLinked;
  const int free = echo->FindFreeLink();
  if (free < 0) return AddResult::kNoFreeSlot;
  const size_t i = static_cast<size_t>(free);
  // The free slot's existing flags byte is kept and only the manager bit is ORed in.
  echo->SetLink(i, node, static_cast<uint8_t>(echo->LinkFlags(i) | EchoRecord::kLinkManager));
  return AddResult::kAdded;
}

bool RemoveLink(EchoRecord* echo, const FidoNode& node) {
  const int found = echo->FindLink(node);
  if (found < 0) return false;
  // Shifting every later slot down one place closes the gap, so the next FindFreeLink finds the
  // first empty slot after the used ones.
  for (size_t i = static_cast<size_t>(found); i + 1 < EchoRecord::kLinkCount; ++i) {
    echo->SetLinkZone(i, echo->LinkZone(i + 1));
    echo->SetLinkNet(i, echo->LinkNet(i + 1));
    echo->SetLinkNode(i, echo->LinkNode(i + 1));
    echo->SetLinkPoint(i, echo->StoredLinkPoint(i + 1));
    echo->SetLinkFlags(i, echo->LinkFlags(i + 1));
  }
  echo->ClearLink(EchoRecord::kLinkCount - 1);
  return true;
}

}  // namespace kv
