// The layout of every record file that kestova-setup writes, as a table of
// fields per file: the configuration key of each field (the record field's
// own name), where it lies and how its value is written.
//
// Adding a record file (ARCHIVER.DAT, for instance) means adding one Schema
// with its fields to Schemas() in schema.cc; reading, writing, dumping and
// the byte-exact round trip then come from the generic code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kv::setup {

// A name for an enumerated value or for one flag bit.
struct Name {
  const char* name;
  int64_t value;
};

enum class Kind {
  kText,          // ASCIIZ text of `width` bytes (at most width-1 characters)
  kAddress,       // kText that must be a network address
  kTextArray,     // `count` texts of `width` bytes, one after the other
  kAddressArray,  // kTextArray of addresses
  kInt,           // little-endian integer of `width` bytes; `names` name values
  kIntArray,      // `count` integers of `width` bytes
  kYesNo,         // one byte: true = 'Y', false = 'N', or a number
  kFlags,         // bit set of `width` bytes; `names` name the bits
  kGroups,        // NodeRecord GroupAccess: 256 bytes, one per group
  kLinks,         // EchoRecord link slots
};

struct Field {
  const char* key;
  Kind kind;
  size_t off;
  size_t width = 0;
  size_t count = 0;
  bool is_signed = false;
  std::span<const Name> names = {};
  bool required = false;
};

struct Schema {
  const char* section;    // configuration key: [system] or [[area]]...
  const char* file_name;  // record file written
  size_t size;            // bytes per record
  bool many;              // a sequence of records ([[section]]) or one ([section])
  bool always_written;    // written even when the configuration has no such section
  const char* name_key;   // field that names a record in messages, or nullptr
  std::span<const Field> fields;
};

// Every record file, in the order they are written and dumped.
const std::vector<const Schema*>& Schemas();
const Schema* FindSchema(const char* section);

// ARCHIVER.DAT (archiver_section.cc), and the built-in archiver table as
// configuration text.
const Schema& ArchiverSchema();
std::string BuiltInArchiverConfig();

}  // namespace kv::setup
