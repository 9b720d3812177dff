// Automatic creation of an echo that an inbound TIC names and FECHO.DAT
// does not hold. The new echo is a clone of the template echo of the
// sending node; by the node's AutoAreaMode it also gets a new file area,
// cloned from the node's template area with a directory and a file-base
// name of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tic/record_cache.h"

namespace kv {

struct RunContext;
struct TicRecord;
struct NodeRecord;

// The letters and digits of an area name, upper-cased and cut to 8
// characters: the first candidate for a directory or file-base name.
std::string UniqueNameStem(std::string_view area_name);

// The next candidate after *name: the character at *pos steps A..Z, 0..9;
// past 9 the position moves one to the left. False when no position is
// left. *pos starts at the last character.
bool NextUniqueName(std::string* name, int* pos);

// A new directory below parent (a DOS path) named after the stem: the
// first candidate that names nothing existing is created. Returns its DOS
// path, or "" on failure.
std::string MakeUniqueDir(RunContext& ctx, std::string_view parent, std::string_view stem);

// A new file-base name: the first candidate that no area uses and for
// which none of the HDR, IDX and TXT files exists; the three files are
// created empty, each exclusively. Returns the name, or "" on failure
// (nothing of it is left behind).
std::string MakeUniqueFileBase(RunContext& ctx, const AreaTable& areas, std::string_view stem);

// The parent of a template area's directory: cut at its last backslash
// that stands after the fourth character ("C:\FILES\UTILS" gives
// "C:\FILES"; "C:\FILES" stays).
std::string AreaParentDir(std::string_view area_dir);

struct CreatedEcho {
  uint64_t echo_index = 0;
  bool area_made = false;
  uint64_t area_index = 0;
};

// Creates the echo tic.AreaTag for the sending node (null when the sender
// has no node record). On success the new echo is appended to FECHO.DAT
// and in *echo; a new area, when one was made, is appended to FAREAS.DAT
// and in *area. Every refusal is logged with '!'; on failure no record
// file is changed and nothing made on disk is left behind.
bool CreateEcho(RunContext& ctx, const TicRecord& tic, const NodeRecord* sender,
                EchoTable& echoes, AreaTable& areas, EchoRecord* echo, AreaRecord* area,
                CreatedEcho* created);

}  // namespace kv
