/*
 * Turns configuration text into record-file bytes, dumps existing record files back into
 * configuration text, and writes built files into a system directory. BuildConfig parses the TOML,
 * sends [drives] and [bso] to their own builders and every other section through EncodeRecord by
 * its Schema, then cross-checks the records and joins them into files in Schemas() order.
 * DumpConfig decodes each record, encodes the decoded text again to find the bytes that only a raw
 * table can keep, and finally builds the whole dump to confirm it writes back the same bytes.
 * WriteSystem holds the semaphore, can create the directories the records name, and replaces files
 * through temporary names.
 */
#include "setup.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "driver/semaphore.h"
#include "platform/dos_paths.h"
#include "records/area_record.h"
#include "records/echo_record.h"
#include "records/fido_node.h"
#include "records/lookups.h"
#include "records/node_record.h"
#include "records/system_record.h"
#include "platform/terminal.h"
#include "run/host_config.h"
#include "text_codec.h"

namespace kv::setup {

// Linear search by exact name; returns the first match or nullptr.
const BuiltFile* BuiltSystem::Find(std::string_view name) const {
  for (const BuiltFile& f : files) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

namespace {

// The header starts with ';', which MakeSystemDirs skips when it reads map lines from memory.
constexpr const char* kDriveMapHeader =
    "; Drive letters of the DOS paths in the record files. Written by kestova-setup.\n";

// A host path in the configuration: UTF-8 as it is, quoted for TOML.
std::string HostQuote(std::string_view path) {
  // A TOML literal string ('...') cannot hold a single quote or a control character, so either one
  // switches to a basic string with escapes.
  bool literal = true;
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\'' || c < 0x20 || c == 0x7F) literal = false;
  }
  if (literal) return "'" + std::string(path) + "'";
  std::string out = "\"";
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// A single-record section is named by its section alone. Otherwise the name key's string value is
// used, or else the 1-based position, as in "area 'FILES'" or "echo #3" for a third echo whose tag
// is not a string.
std::string RecordName(const Schema& schema, const toml::table& t, size_t index) {
  std::string where = schema.section;
  if (!schema.many) return where;
  if (schema.name_key != nullptr) {
    if (const toml::node* n = t.get(schema.name_key); n != nullptr && n->is_string()) {
      return where + " '" + n->as_string()->get() + "'";
    }
  }
  return where + " #" + std::to_string(index + 1);
}

// records[i] and names[i] describe the same configuration table.
struct Parsed {
  const Schema* schema;
  std::vector<EncodedRecord> records;
  std::vector<std::string> names;  // "area 'FILES'"...
};

// A view of the string's bytes without a copy, valid only while `s` lives and is unchanged.
Bytes AsBytes(const std::string& s) {
  return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Copies the first R::kSize bytes, so e.bytes must hold at least that many.
template <class R>
R AsRecord(const EncodedRecord& e) {
  R r;
  std::copy(e.bytes.begin(), e.bytes.begin() + R::kSize, r.raw.begin());
  return r;
}

// The drive map of [drives]: letter -> absolute host directory.
bool BuildDrives(const toml::node& node, const std::string& file, const std::string& base_dir,
                 std::map<char, std::string>* drives, Diagnostics* diag) {
  // Reports every bad entry and keeps going, so one run lists all errors; returns false when any
  // entry failed.
  const toml::table* t = node.as_table();
  if (t == nullptr) {
    diag->push_back({file, LineOf(node), "drives", "", "must be a table: C = '/srv/bbs/c'"});
    return false;
  }
  bool good = true;
  for (auto&& [key, v] : *t) {
    const std::string k(key.str());
    auto error = [&](std::string message) {
      diag->push_back({file, LineOf(v), "drives", k, std::move(message)});
      good = false;
    };
    // Only a one-character key can be a drive. Lower case is accepted ("c" becomes 'C'), and
    // longer keys give 0, which fails the range check.
    char letter = k.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(k[0]))) : 0;
    if (letter < 'A' || letter > 'Z') {
      error("a drive is one letter A to Z");
      continue;
    }
    const auto* s = v.as_string();
    if (s == nullptr || s->get().empty()) {
      error("must be a directory in quotes");
      continue;
    }
    std::string dir = s->get();
    // The drive map file has one line per drive, so a line end in a directory would break it.
    if (dir.find_first_of("\r\n") != std::string::npos) {
      error("a directory cannot hold a line end");
      continue;
    }
    std::filesystem::path p(dir);
    // A relative directory lies under base_dir, so 'c' with base '/srv/bbs' gives '/srv/bbs/c'.
    // Trailing slashes are trimmed, but '/' itself is kept.
    if (p.is_relative()) p = std::filesystem::path(base_dir) / p;
    std::string abs = p.lexically_normal().string();
    while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
    // TOML keys are unique, so the only duplicates here are case variants such as c and C; the
    // second one is reported.
    if (drives->count(letter) != 0) {
      error(std::string("drive ") + letter + ": is given twice");
      continue;
    }
    (*drives)[letter] = abs;
  }
  return good;
}

// The [bso] table: the BinkleyTerm-style outbound of KESTOVA.CFG. Relative
// directories lie in base_dir.
bool BuildBso(const toml::node& node, const std::string& file, const std::string& base_dir,
              BsoSettings* bso, Diagnostics* diag) {
  // Like BuildDrives, it reports every bad key and returns false when any key failed.
  const toml::table* t = node.as_table();
  if (t == nullptr) {
    diag->push_back({file, LineOf(node), "bso", "", "must be a [bso] table"});
    return false;
  }
  bool good = true;
  auto error = [&](const toml::node& at, const std::string& key, std::string message) {
    diag->push_back({file, LineOf(at), "bso", key, std::move(message)});
    good = false;
  };
  // Uses the same resolving and trimming as drive directories, and also requires a plain host
  // directory.
  auto directory = [&](const toml::node& v, const std::string& key, std::string* out) {
    const auto* s = v.as_string();
    if (s == nullptr || s->get().empty()) {
      error(v, key, "must be a directory in quotes");
      return false;
    }
    std::filesystem::path p(s->get());
    if (p.is_relative()) p = std::filesystem::path(base_dir) / p;
    std::string abs = p.lexically_normal().string();
    while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
    if (!IsPlainHostDir(abs)) {
      error(v, key, "a directory without blanks or control characters: the mailer reads it");
      return false;
    }
    *out = abs;
    return true;
  };
  // Accepts zones 1 to kMaxBsoZone and stores the value only when it is in range.
  auto zone = [&](const toml::node& at, const std::string& key, int64_t v, int* out) {
    if (v < 1 || v > kMaxBsoZone) {
      error(at, key, "a zone is 1 to " + std::to_string(kMaxBsoZone));
      return false;
    }
    *out = static_cast<int>(v);
    return true;
  };
  // Enabled defaults to true, so a [bso] table without that key turns BSO on.
  bso->enabled = true;
  for (auto&& [key, v] : *t) {
    const std::string k(key.str());
    if (k == "Enabled") {
      if (const auto* b = v.as_boolean()) {
        bso->enabled = b->get();
      } else {
        error(v, k, "true or false");
      }
    } else if (k == "Outbound") {
      directory(v, k, &bso->outbound);
    } else if (k == "DefaultZone") {
      if (const auto* i = v.as_integer()) {
        zone(v, k, i->get(), &bso->default_zone);
      } else {
        error(v, k, "a zone number");
      }
    } else if (k == "ZoneOutbounds") {
      const toml::table* zones = v.as_table();
      if (zones == nullptr) {
        error(v, k, "a table of zone = directory: { 1 = '/var/spool/ftn/outb.001' }");
        continue;
      }
      for (auto&& [zkey, zv] : *zones) {
        int z = 0;
        std::string dir;
        const std::string zk(zkey.str());
        char* end = nullptr;
        // A zone key must be all digits: "2" passes, while "2a" and "" are rejected. Values out of
        // range are caught by zone().
        const long n = std::strtol(zk.c_str(), &end, 10);
        if (zk.empty() || *end != '\0') {
          error(zv, k, "'" + zk + "' is not a zone number");
          continue;
        }
        // The directory is checked only when the zone is valid, so each bad entry gives one error.
        if (zone(zv, k, n, &z) && directory(zv, k, &dir)) bso->zone_outbounds[z] = dir;
      }
    } else {
      error(v, k, "unknown key (known: Enabled, Outbound, DefaultZone, ZoneOutbounds)");
    }
  }
  // Does not report a missing outbound when Outbound was given but rejected above, so there is no
  // second error for the same key.
  if (bso->enabled && bso->outbound.empty() && !t->contains("Outbound")) {
    error(node, "Outbound", "the outbound directory is needed when BSO is enabled");
  }
  return good;
}

// The [bso] table of a configuration as the dump prints it.
std::string BsoSection(const BsoSettings& b) {
  // Emits only what BuildBso accepts back: an empty Outbound and a zero DefaultZone are left out.
  // The leading newline suits insertion into the dump.
  std::string out = "\n[bso]\n";
  out += std::string("Enabled = ") + (b.enabled ? "true" : "false") + "\n";
  if (!b.outbound.empty()) out += "Outbound = " + HostQuote(b.outbound) + "\n";
  if (b.default_zone != 0) out += "DefaultZone = " + std::to_string(b.default_zone) + "\n";
  if (!b.zone_outbounds.empty()) {
    out += "ZoneOutbounds = {";
    bool first = true;
    for (const auto& [zone, dir] : b.zone_outbounds) {
      out += (first ? " " : ", ") + std::to_string(zone) + " = " + HostQuote(dir);
      first = false;
    }
    out += " }\n";
  }
  return out;
}

// The map is ordered by letter, so lines come out sorted, as in "C: /srv/bbs/c".
std::string DriveMapText(const std::map<char, std::string>& drives) {
  std::string out = kDriveMapHeader;
  for (const auto& [letter, dir] : drives) out += std::string(1, letter) + ": " + dir + "\n";
  return out;
}

// Checks that span records: unique names, echo areas and links that name
// records which exist.
void CrossCheck(const std::string& file, const std::map<std::string, Parsed>& parsed,
                const std::optional<std::map<char, std::string>>& drives, Diagnostics* diag,
                std::vector<std::string>* warnings) {
  // Runs only on records that encoded without error. Names, tags and addresses are compared with
  // duplicates reported at the later record, citing the first record's line.
  auto find = [&](const char* section) -> const Parsed* {
    auto it = parsed.find(section);
    return it == parsed.end() ? nullptr : &it->second;
  };
  const Parsed* areas = find("area");
  const Parsed* echoes = find("echo");
  const Parsed* nodes = find("node");
  const Parsed* system = find("system");

  // Line of the key when the table gave it, otherwise the line of the record's table.
  auto line_of = [](const EncodedRecord& r, const char* key) {
    auto it = r.lines.find(key);
    return it == r.lines.end() ? r.line : it->second;
  };

  std::vector<std::string> area_names;
  if (areas != nullptr) {
    // Upper-casing the key makes "files" and "FILES" collide.
    std::map<std::string, int> first;  // upper-case name -> line
    for (size_t i = 0; i < areas->records.size(); ++i) {
      const EncodedRecord& e = areas->records[i];
      std::string name = AsRecord<AreaRecord>(e).AreaName();
      area_names.push_back(name);
      std::string key = name;
      std::transform(key.begin(), key.end(), key.begin(), ::toupper);
      int line = line_of(e, "AreaName");
      auto [it, fresh] = first.emplace(key, line);
      if (!fresh) {
        diag->push_back({file, line, areas->names[i], "AreaName",
                         "duplicate area name '" + Cp437HighToUtf8(name) + "' (first given at line " +
                             std::to_string(it->second) + ")"});
      }
    }
  }

  // Every node is kept, even one without a valid address, so a link can still match its
  // AltAddress.
  std::vector<std::pair<std::string, std::string>> node_keys;  // canonical NodeAddress, AltAddress
  if (nodes != nullptr) {
    std::map<std::string, int> first;
    for (size_t i = 0; i < nodes->records.size(); ++i) {
      const EncodedRecord& e = nodes->records[i];
      NodeRecord n = AsRecord<NodeRecord>(e);
      std::string canonical = CanonicalAddress(n.NodeAddress());
      node_keys.emplace_back(canonical, CanonicalAddress(n.AltAddress()));
      // A node whose address has no canonical form is not checked for duplicates.
      if (canonical.empty()) continue;
      int line = line_of(e, "NodeAddress");
      auto [it, fresh] = first.emplace(canonical, line);
      if (!fresh) {
        diag->push_back({file, line, nodes->names[i], "NodeAddress",
                         "duplicate node " + canonical + " (first given at line " +
                             std::to_string(it->second) + ")"});
      }
    }
  }

  if (echoes != nullptr) {
    std::map<std::string, int> first;
    for (size_t i = 0; i < echoes->records.size(); ++i) {
      const EncodedRecord& e = echoes->records[i];
      EchoRecord echo = AsRecord<EchoRecord>(e);
      std::string key = echo.EchoTag();
      std::transform(key.begin(), key.end(), key.begin(), ::toupper);
      int line = line_of(e, "EchoTag");
      auto [it, fresh] = first.emplace(key, line);
      if (!fresh) {
        diag->push_back({file, line, echoes->names[i], "EchoTag",
                         "duplicate echo tag '" + Cp437HighToUtf8(echo.EchoTag()) + "' (first given at line " +
                             std::to_string(it->second) + ")"});
      }
      // An empty EchoArea names no area and passes; any other name must match an area ignoring
      // case.
      std::string area = echo.EchoArea();
      if (!area.empty() &&
          std::none_of(area_names.begin(), area_names.end(),
                       [&](const std::string& a) { return EqualNoCase(a, area); })) {
        diag->push_back({file, line_of(e, "EchoArea"), echoes->names[i], "EchoArea",
                         "'" + Cp437HighToUtf8(area) + "' names no area"});
      }
      for (const LinkRef& link : e.links) {
        // A link is known when it equals a node's canonical address or its non-empty alternate
        // address.
        bool known = std::any_of(node_keys.begin(), node_keys.end(), [&](const auto& k) {
          return k.first == link.canonical || (!k.second.empty() && k.second == link.canonical);
        });
        if (!known) {
          diag->push_back({file, link.line, echoes->names[i], "Links",
                           "link to " + link.canonical + ", which has no node record"});
        }
      }
    }
  }

  // Only the first system record is checked. A missing BAD_FILES area gives a warning, not an
  // error, so the build still succeeds.
  if (system != nullptr && !system->records.empty()) {
    SystemRecord sys = AsRecord<SystemRecord>(system->records[0]);
    // Compared exactly, case included, unlike the other name checks here.
    bool has_bad = std::any_of(area_names.begin(), area_names.end(),
                               [](const std::string& a) { return a == AreaRecord::kBadFilesName; });
    if (sys.UseBadFilesArea() == 'Y' && !has_bad) {
      warnings->push_back(file + ": UseBadFilesArea is on, but no area is named BAD_FILES");
    }
  }

  // DOS paths on drives that the map does not name lead nowhere.
  if (drives) {
    // Only kText and kTextArray fields are checked, since other kinds give a count of 0. For
    // example, AreaDir 'D:\FILES' with only C mapped gives a warning.
    for (const auto& [section, p] : parsed) {
      for (size_t i = 0; i < p.records.size(); ++i) {
        const EncodedRecord& e = p.records[i];
        for (const Field& f : p.schema->fields) {
          size_t count = f.kind == Kind::kText ? 1 : f.kind == Kind::kTextArray ? f.count : 0;
          for (size_t k = 0; k < count; ++k) {
            std::string text = GetText(AsBytes(e.bytes), f.off + k * f.width, f.width);
            char d = DosPaths::DriveOf(text);
            if (d != 0 && drives->count(d) == 0) {
              warnings->push_back(file + ":" + std::to_string(line_of(e, f.key)) + ": " +
                                  p.names[i] + ": " + f.key + ": drive " + std::string(1, d) +
                                  ": is not in [drives]");
            }
          }
        }
      }
    }
  }
}

}  // namespace

bool BuildConfig(std::string_view toml_text, const std::string& source_name,
                 const std::string& base_dir, BuiltSystem* out, Diagnostics* diag) {
  // The caller's diag may already hold entries, so success means no entries were added after this
  // point.
  const size_t errors_before = diag->size();
  *out = BuiltSystem();
  toml::table root;
  try {
    root = toml::parse(toml_text, source_name);
  } catch (const toml::parse_error& e) {
    // A parse error gives one diagnostic at its line, and nothing else is built.
    diag->push_back({source_name, static_cast<int>(e.source().begin.line), "", "",
                     std::string(e.description())});
    return false;
  }

  std::map<std::string, Parsed> parsed;
  std::optional<std::map<char, std::string>> drives;
  std::optional<HostConfig> host;
  for (auto&& [key, node] : root) {
    const std::string k(key.str());
    // drives and bso are matched before the schema lookup, so neither can be taken as a record
    // section.
    if (k == "drives") {
      drives.emplace();
      BuildDrives(node, source_name, base_dir, &*drives, diag);
      continue;
    }
    if (k == "bso") {
      // Only a [bso] table produces the host configuration file.
      host.emplace();
      BuildBso(node, source_name, base_dir, &host->bso, diag);
      continue;
    }
    const Schema* schema = FindSchema(k.c_str());
    if (schema == nullptr) {
      std::string known = "drives, bso";
      for (const Schema* s : Schemas()) known += std::string(", ") + s->section;
      diag->push_back({source_name, LineOf(node), "", k, "unknown section (known: " + known + ")"});
      continue;
    }
    // The section's entry exists from here on, even when the shape check below rejects it; that
    // rejection adds an error, so the build stops anyway.
    Parsed& p = parsed[k];
    p.schema = schema;
    std::vector<const toml::table*> tables;
    if (schema->many) {
      const toml::array* a = node.as_array();
      bool good = a != nullptr;
      if (good) {
        for (const toml::node& e : *a) {
          // One entry that is not a table rejects the whole section.
          if (e.as_table() == nullptr) good = false;
          else tables.push_back(e.as_table());
        }
      }
      if (!good) {
        diag->push_back({source_name, LineOf(node), "", k,
                         std::string("each entry is a [[") + schema->section + "]] table"});
        continue;
      }
    } else {
      const toml::table* t = node.as_table();
      if (t == nullptr) {
        diag->push_back({source_name, LineOf(node), "", k,
                         std::string("must be a [") + schema->section + "] table"});
        continue;
      }
      tables.push_back(t);
    }
    for (size_t i = 0; i < tables.size(); ++i) {
      std::string where = RecordName(*schema, *tables[i], i);
      EncodedRecord rec;
      // The result is not checked here: a failure shows up as new diagnostics, tested after
      // sorting. The record is still kept so records and names stay parallel.
      EncodeRecord(*schema, *tables[i], Place{source_name, where}, diag, &rec);
      p.records.push_back(std::move(rec));
      p.names.push_back(where);
    }
  }
  if (parsed.count("system") == 0) {
    diag->push_back({source_name, 0, "", "", "no [system] section"});
  }
  auto by_line = [&]() {
    // Sorts only this call's diagnostics by line; stable, so entries on the same line keep the
    // order they were reported in.
    std::stable_sort(diag->begin() + static_cast<long>(errors_before), diag->end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
  };
  by_line();
  // Stops before CrossCheck, so cross checks only ever read records that encoded cleanly.
  if (diag->size() != errors_before) return false;

  CrossCheck(source_name, parsed, drives, diag, &out->warnings);
  by_line();
  if (diag->size() != errors_before) return false;

  // Files follow Schemas() order. A section that is absent still gives an empty file when its
  // schema is always_written.
  for (const Schema* schema : Schemas()) {
    auto it = parsed.find(schema->section);
    if (it == parsed.end() && !schema->always_written) continue;
    BuiltFile f{schema->file_name, {}};
    if (it != parsed.end()) {
      for (const EncodedRecord& r : it->second.records) f.bytes += r.bytes;
    }
    out->files.push_back(std::move(f));
  }
  // The drive map and host configuration are written only when their sections were given.
  if (drives) out->files.push_back(BuiltFile{kDriveMapName, DriveMapText(*drives)});
  if (host) {
    out->files.push_back(BuiltFile{std::string(kHostConfigName), FormatHostConfig(*host)});
  }
  return true;
}

namespace {

// Host path of a file in dir, found without regard to case when it exists.
std::string FileIn(Env* env, const std::string& dir, std::string_view name) {
  // ToHost may find an existing file whose name differs in case; otherwise the name is used as
  // spelled.
  DosPaths paths(env);
  std::string spelled = dir + "/" + std::string(name);
  if (auto host = paths.ToHost(spelled)) return *host;
  return spelled;
}

}  // namespace

Status DumpConfig(Env* env, const std::string& dir, std::string* text,
                  std::vector<std::string>* warnings) {
  std::string out =
      "# Kestova system configuration, dumped by kestova-setup.\n"
      "# Write it back with: kestova-setup write <this file>\n";
  std::map<std::string, std::string> originals;  // file name -> bytes dumped
  for (const Schema* schema : Schemas()) {
    std::string path = FileIn(env, dir, schema->file_name);
    std::string data;
    Status s = env->ReadFileToString(path, &data);
    // A missing file is skipped, but any other read error ends the dump.
    if (s.IsNotFound()) continue;
    if (!s.ok()) return s;
    // Whole records only: a 450-byte file of 200-byte records gives 2 records, and its 50-byte
    // tail is dropped below.
    size_t records = schema->many ? data.size() / schema->size : 1;
    // A single-record file of the wrong size is padded with NULs or cut to the schema size, so a
    // 100-byte file with a 120-byte schema gets 20 zero bytes.
    if (!schema->many && data.size() != schema->size) {
      warnings->push_back(std::string(schema->file_name) + " holds " + std::to_string(data.size()) +
                          " bytes, not " + std::to_string(schema->size) +
                          "; it is dumped as one record");
      data.resize(schema->size, '\0');
    } else if (schema->many && data.size() % schema->size != 0) {
      warnings->push_back(std::string(schema->file_name) + " ends in a torn record of " +
                          std::to_string(data.size() % schema->size) +
                          " bytes; it is not dumped");
      data.resize(records * schema->size);
    }
    // Keeps the adjusted bytes, so the round-trip check compares against what was dumped rather
    // than the file as it was.
    originals[schema->file_name] = data;
    for (size_t i = 0; i < records; ++i) {
      std::string_view rec = std::string_view(data).substr(i * schema->size, schema->size);
      std::string header = schema->many ? std::string("[[") + schema->section + "]]"
                                        : std::string("[") + schema->section + "]";
      std::string fields = DecodeRecordFields(*schema, rec);
      std::string snippet = header + "\n" + fields;
      // Encode what the dump says, to find the bytes only the raw table keeps.
      EncodedRecord encoded;
      Diagnostics d;
      std::string where = std::string(schema->file_name) + " record " + std::to_string(i + 1);
      try {
        toml::table t = toml::parse(snippet, where);
        // A [[section]] snippet parses to an array, so the record is element 0; a [section]
        // snippet parses to a table.
        const toml::table* table = schema->many ? t[schema->section][0].as_table()
                                                : t[schema->section].as_table();
        EncodeRecord(*schema, *table, Place{where, ""}, &d, &encoded);
      } catch (const toml::parse_error& e) {
        // Decoded text that the parser rejects ends the whole dump, since nothing after it could
        // be checked.
        return Status::Corruption(where + ": dump is not valid TOML: " + std::string(e.description()));
      }
      for (const Diagnostic& x : d) warnings->push_back(where + ": " + x.field + ": " + x.message);
      out += "\n" + snippet;
      // The owned map and encoded bytes are compared only when encoding gave no errors.
      if (d.empty()) {
        for (size_t k = 0; k < rec.size(); ++k) {
          // Warns once per record, at the first byte a field sets differently from the file.
          if (encoded.owned[k] && rec[k] != encoded.bytes[k]) {
            warnings->push_back(where + ": byte " + std::to_string(k) +
                                " is not shown exactly by its field");
            break;
          }
        }
        // Placed right after its record, a [section.raw] table belongs to the last [[section]]
        // entry in TOML, so each record keeps its own raw bytes.
        std::string raw = RawLines(rec, encoded);
        if (!raw.empty()) {
          out += std::string("[") + schema->section + ".raw]\n" +
                 "# bytes that no field above sets: offset = hex\n" + raw;
        }
      }
    }
  }

  // The loaded map is printed drive by drive from A to Z, skipping drives without a root.
  DosPaths drives(env);
  std::string map_path = FileIn(env, dir, kDriveMapName);
  if (env->Exists(map_path)) {
    Status s = drives.LoadDriveMap(map_path);
    if (!s.ok()) warnings->push_back(s.ToString());
    std::string section = "\n[drives]\n";
    for (char d = 'A'; d <= 'Z'; ++d) {
      std::string root = drives.DriveRoot(d);
      if (!root.empty()) section += std::string(1, d) + " = " + HostQuote(root) + "\n";
    }
    // The system section first: drives follow it.
    size_t pos = out.find("\n[[");
    // Inserted before the first [[...]] header, so [drives] follows [system] and its raw table;
    // with no such header it goes at the end.
    out.insert(pos == std::string::npos ? out.size() : pos, section);
    std::string map_text;
    // The map's text is kept so the build below can compare it byte for byte.
    if (env->ReadFileToString(map_path, &map_text).ok()) originals[kDriveMapName] = map_text;
  }

  std::string host_path = FileIn(env, dir, kHostConfigName);
  std::string host_text;
  // Any result except not-found gives a warning or a [bso] section; the original text is kept even
  // when it does not parse, so the comparison reports it.
  if (Status read = env->ReadFileToString(host_path, &host_text); !read.IsNotFound()) {
    HostConfig host;
    Status s = read.ok() ? ParseHostConfig(host_text, &host) : read;
    if (!s.ok()) {
      warnings->push_back(s.ToString());
    } else {
      std::string section = BsoSection(host.bso);
      size_t pos = out.find("\n[[");
      out.insert(pos == std::string::npos ? out.size() : pos, section);
    }
    if (read.ok()) originals[std::string(kHostConfigName)] = host_text;
  }

  // The whole dump must write back what was read.
  BuiltSystem built;
  Diagnostics d;
  // Builds with dir as the base, so relative directories resolve as they did when read.
  if (!BuildConfig(out, "dump", dir, &built, &d)) {
    for (const Diagnostic& x : d) {
      warnings->push_back("written back, this dump would fail: " + x.ToString());
    }
  } else {
    for (const auto& [name, bytes] : originals) {
      const BuiltFile* f = built.Find(name);
      // Each file that was read must come back byte for byte; built files that were never read are
      // not compared.
      if (f == nullptr || f->bytes != bytes) {
        warnings->push_back(name + " would not be written back identically");
      }
    }
  }
  *text = std::move(out);
  // Returns OK once the files were read; every other problem is left in warnings.
  return Status::OK();
}

namespace {

// mkdir -p of a host path.
Status MakeDirs(Env* env, const std::string& path) {
  // Creates each prefix at the slashes in turn: "/a/b" gives "", "/a", "/a/b", and the empty one
  // is skipped.
  std::string sofar;
  size_t pos = 0;
  // The <= bound lets the last component, which has no slash after it, be created; pos then passes
  // the size and the loop ends.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    sofar = path.substr(0, slash);
    pos = slash + 1;
    if (sofar.empty()) continue;
    if (env->IsDirectory(sofar)) continue;
    Status s = env->CreateDir(sofar);
    // A failed create is accepted when the directory exists afterwards.
    if (!s.ok() && !env->IsDirectory(sofar)) return s;
  }
  return Status::OK();
}

// Gathers host directories from the drive map, the BSO outbounds and the DOS directories in the
// system and area records, then creates them. Every DOS path is mapped before anything is created,
// so an unmapped drive stops the call without changes.
Status MakeSystemDirs(Env* env, const std::string& dir, const BuiltSystem& sys) {
  DosPaths paths(env);
  std::vector<std::string> host_dirs;
  if (const BuiltFile* map = sys.Find(kDriveMapName)) {
    // The new map is not in place yet: read it from memory.
    size_t pos = 0;
    while (pos < map->bytes.size()) {
      size_t end = map->bytes.find('\n', pos);
      if (end == std::string::npos) end = map->bytes.size();
      std::string line = map->bytes.substr(pos, end - pos);
      pos = end + 1;
      if (line.size() > 3 && line[1] == ':' && line[0] != ';') {
        paths.MapDrive(line[0], line.substr(3));
        host_dirs.push_back(line.substr(3));
      }
    }
  } else {
    // With no new map, the existing map in dir is loaded; a failure stops the call.
    Status s = paths.LoadDriveMap(FileIn(env, dir, kDriveMapName));
    if (!s.ok()) return s;
  }
  if (const BuiltFile* f = sys.Find(kHostConfigName)) {
    HostConfig host;
    // An unparsable host configuration adds no directories here.
    if (ParseHostConfig(f->bytes, &host).ok()) {
      if (!host.bso.outbound.empty()) host_dirs.push_back(host.bso.outbound);
      for (const auto& [zone, d] : host.bso.zone_outbounds) host_dirs.push_back(d);
    }
  }
  std::vector<std::string> dos;
  // SYSINFO.DAT is read only when it is exactly one system record.
  if (const BuiltFile* f = sys.Find("SYSINFO.DAT"); f != nullptr && f->bytes.size() == SystemRecord::kSize) {
    SystemRecord r;
    std::copy(f->bytes.begin(), f->bytes.end(), r.raw.begin());
    for (const std::string& d :
         {r.InboundDir(), r.TemplateDir(), r.PassThruDir(), r.NetmailDir(), r.ReplyNetmailDir(),
          r.WorkDir(), r.FileBaseDir(), r.UplinkListDir(), r.EmbeddedDir(), r.AnnouncePktDir()}) {
      dos.push_back(d);
    }
    if (!r.FileBaseDir().empty()) {
      for (const char* sub : {"IDX", "HDR", "TXT"}) dos.push_back(DosPaths::Join(r.FileBaseDir(), sub));
    }
    std::string log = r.LogPath();
    size_t cut = log.find_last_of("\\/");
    // The directory part of LogPath: "C:\KV\LOG\KV.LOG" gives "C:\KV\LOG", while cut 0 ("\KV.LOG")
    // gives nothing.
    if (cut != std::string::npos && cut > 0) dos.push_back(log.substr(0, cut));
  }
  if (const BuiltFile* f = sys.Find(AreaRecord::kFileName)) {
    for (size_t off = 0; off + AreaRecord::kSize <= f->bytes.size(); off += AreaRecord::kSize) {
      AreaRecord a;
      std::copy(f->bytes.begin() + off, f->bytes.begin() + off + AreaRecord::kSize, a.raw.begin());
      dos.push_back(a.AreaDir());
      std::string listing = a.ListingPath();
      size_t cut = listing.find_last_of("\\/");
      // cut > 2 leaves out drive roots: in "C:\X.LST" the cut is 2, so nothing is added.
      if (cut != std::string::npos && cut > 2) dos.push_back(listing.substr(0, cut));
    }
  }
  for (const std::string& d : dos) {
    if (d.empty()) continue;
    std::string spelled = d;
    // A path with no drive and no leading slash is taken under the system directory.
    if (DosPaths::DriveOf(d) == 0 && d[0] != '/' && d[0] != '\\') spelled = dir + "/" + d;
    auto host = paths.ToHostForCreate(spelled);
    if (!host) return Status::Invalid("'" + d + "': its drive is not mapped");
    host_dirs.push_back(*host);
  }
  for (const std::string& h : host_dirs) {
    Status s = MakeDirs(env, h);
    if (!s.ok()) return s;
  }
  return Status::OK();
}

}  // namespace

Status WriteSystem(Env* env, const std::string& dir, const BuiltSystem& sys,
                   const WriteOptions& options) {
  std::unique_ptr<Semaphore> held;
  std::string detail;
  switch (Semaphore::Take(env, dir, &held, &detail)) {
    // A semaphore that was taken over is treated like one that was taken freshly.
    case Semaphore::Result::kTaken:
    case Semaphore::Result::kTakenOver:
      break;
    case Semaphore::Result::kBusy:
      return Status::Exists(dir + "/" + Semaphore::kFileName +
                            ": a Kestova run is active; nothing written");
    case Semaphore::Result::kError:
      return Status::IOError(dir + "/" + Semaphore::kFileName + ": cannot be created (" + detail +
                             "); nothing written");
  }

  if (options.make_dirs) {
    Status s = MakeSystemDirs(env, dir, sys);
    if (!s.ok()) return s;
  }

  // Every file to a temporary name first, so a failure leaves the old
  // files as they were.
  struct Pending {
    // tmp is the name written first; target is the existing file's host name when it exists in
    // another case.
    std::string tmp, target;
  };
  std::vector<Pending> pending;
  auto drop = [&]() {
    for (const Pending& p : pending) env->Delete(p.tmp);
  };
  // The process id keeps two setup runs' temporary names apart.
  const std::string suffix = ".kvsetup" + std::to_string(::getpid());
  for (const BuiltFile& f : sys.files) {
    Pending p{dir + "/" + f.name + suffix, FileIn(env, dir, f.name)};
    // A stale temporary file is deleted first, since an exclusive create fails on an existing
    // file.
    env->Delete(p.tmp);
    std::unique_ptr<RandomFile> file;
    Status s = env->Open(p.tmp, OpenMode::kCreateExclusive, &file);
    if (s.ok()) {
      // Recorded as soon as it exists, so drop() also removes a file left half written.
      pending.push_back(p);
      s = file->Write(0, f.bytes);
      if (s.ok()) s = file->Sync();
      Status c = file->Close();
      // A close error counts only when the write and sync succeeded.
      if (s.ok()) s = c;
    }
    if (!s.ok()) {
      drop();
      return s;
    }
  }
  // pending[i] matches sys.files[i], since each file was added in order. A failed rename deletes
  // the remaining temporary files and reports the files already replaced; those replacements stay
  // in place.
  for (size_t i = 0; i < pending.size(); ++i) {
    Status s = env->RenameReplace(pending[i].tmp, pending[i].target);
    if (!s.ok()) {
      std::string done;
      for (size_t k = 0; k < i; ++k) done += " " + sys.files[k].name;
      for (size_t k = i; k < pending.size(); ++k) env->Delete(pending[k].tmp);
      return Status::IOError(s.ToString() + (done.empty() ? "" : "; already replaced:" + done));
    }
  }
  return Status::OK();
}

}  // namespace kv::setup
