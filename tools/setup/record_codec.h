// One record between its configuration table and its bytes, driven by the
// record's Schema. The same encoder serves writing and the dump's round-trip
// check, so a dump always says exactly what a write will produce.
//
// Bytes that no field of the configuration sets (unknown ranges, the slack
// after a text's NUL, free link slots) come from the record's optional
// `raw` table ("offset = 'hex'"); fields always win over raw bytes.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "schema.h"

namespace kv::setup {

struct Diagnostic {
  std::string file;
  int line = 0;
  std::string where;    // "system", "area 'FILES'", "node 2:345/6"...
  std::string field;    // configuration key, may be empty
  std::string message;
  std::string ToString() const;
};
using Diagnostics = std::vector<Diagnostic>;

struct Place {
  std::string file;
  std::string where;
};

struct LinkRef {
  std::string canonical;  // canonical address text
  int line = 0;
};

struct EncodedRecord {
  std::string bytes;          // Schema::size bytes
  std::vector<bool> owned;    // bytes set by a field
  int line = 0;               // line of the record's table
  std::map<std::string, int> lines;  // line of each key given
  std::vector<LinkRef> links;        // Links entries
};

// Encodes one record; false when any field is invalid (each error added).
bool EncodeRecord(const Schema& schema, const toml::table& table, const Place& place,
                  Diagnostics* diag, EncodedRecord* out);

// The configuration lines of a record's fields (no section header, no raw
// table), from its bytes.
std::string DecodeRecordFields(const Schema& schema, std::string_view bytes);

// The raw table lines ("offset = 'hex'") for the bytes of `original` that
// the encoded fields do not set; empty when there are none.
std::string RawLines(std::string_view original, const EncodedRecord& encoded);

// Line of a node in the configuration (0 when unknown).
int LineOf(const toml::node& node);

}  // namespace kv::setup
