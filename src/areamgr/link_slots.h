// Linking a node to an echo and unlinking it, as the area manager does it
// in the 250 link slots of an echo record.
#pragma once

#include "records/echo_record.h"
#include "records/fido_node.h"

namespace kv {

enum class AddResult { kAdded, kAlreadyLinked, kNoFreeSlot };

// The node goes into the first free slot (the manager bit set in its flags
// byte) unless a slot anywhere already holds it: a node linked twice would
// get every file twice.
AddResult AddLink(EchoRecord* echo, const FidoNode& node);

// The node's slot is removed: every later slot, flags byte included, moves
// one place down and the last slot is cleared. False when no slot holds it.
bool RemoveLink(EchoRecord* echo, const FidoNode& node);

}  // namespace kv
