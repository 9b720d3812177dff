/*
 * Creates a new echo, and in one mode a new file area, when an inbound TIC names an echo that is
 * not on file. CreateEcho clones the sending node's template echo; for kAutoEchoAndArea it calls
 * MakeArea, which clones the node's template area and gets a fresh directory from MakeUniqueDir
 * and a fresh file-base name from MakeUniqueFileBase. Both name makers start from UniqueNameStem
 * and step through candidates with NextUniqueName until one is free. The area record is appended
 * before the echo record, and a failed area append removes the directory and file-base files just
 * made.
 */
#include "tic/auto_create.h"

#include <cctype>
#include <memory>

#include "filebase/filebase_paths.h"
#include "records/fido_node.h"
#include "records/node_record.h"
#include "run/run_context.h"
#include "tic/tic_record.h"

namespace kv {
namespace {

// A record field holds its width less the terminating zero.
bool Fits(std::string_view text, size_t width) { return text.size() < width; }

}  // namespace

// Punctuation and non-ASCII bytes are dropped: "file-echo.2" gives "FILEECHO" and stops at 8
// characters. A name with no letters or digits gives an empty stem, which both name makers refuse.
std::string UniqueNameStem(std::string_view area_name) {
  std::string stem;
  for (char c : area_name) {
    unsigned char u = static_cast<unsigned char>(c);
    // The u < 128 test lets only ASCII letters and digits pass, whatever the locale's isalnum
    // accepts.
    if (u < 128 && std::isalnum(u)) stem += static_cast<char>(std::toupper(u));
    if (stem.size() == 8) break;
  }
  return stem;
}

// Only the character at *pos changes per call, and *pos only moves left, so characters to its
// right keep their last value. For "AB" with pos 1 the calls give AC … AZ, A0 … A9, then pos 0
// gives B9, C9 … 99, and the next call returns false.
bool NextUniqueName(std::string* name, int* pos) {
  while (*pos >= 0) {
    char& c = (*name)[static_cast<size_t>(*pos)];
    if (c >= 'A' && c <= 'Y') {
      ++c;
      return true;
    }
    if (c == 'Z') {
      c = '0';
      return true;
    }
    if (c >= '0' && c <= '8') {
      ++c;
      return true;
    }
    --*pos;  // a 9 stays; the next position to the left changes
  }
  return false;
}

// The backslash must stand at index 4 or later, so the kept part has at least four characters;
// without such a backslash the directory itself is returned as the parent.
std::string AreaParentDir(std::string_view area_dir) {
  size_t slash = area_dir.rfind('\\');
  if (slash != std::string_view::npos && slash >= 4) return std::string(area_dir.substr(0, slash));
  return std::string(area_dir);
}

std::string MakeUniqueDir(RunContext& ctx, std::string_view parent, std::string_view stem) {
  // An empty stem would leave pos at -1 with no position to step, so it fails at once.
  if (stem.empty()) return {};
  std::string name(stem);
  // The stem itself is tried first, then each candidate from NextUniqueName.
  int pos = static_cast<int>(name.size()) - 1;
  do {
    std::string dos = DosPaths::Join(parent, name);
    std::optional<std::string> host = ctx.Host(dos);
    if (!host) return {};
    FileInfo info;
    // Only a not-found result leads to creation; a candidate that exists, or whose Stat fails for
    // another reason, is passed over for the next one.
    if (ctx.env->Stat(*host, &info).IsNotFound()) {
      std::optional<std::string> create = ctx.paths->ToHostForCreate(dos);
      if (!create) return {};
      Status s = ctx.env->CreateDir(*create);
      if (s.ok()) return dos;
      if (!s.IsExists()) return {};  // made meanwhile by someone else: go on
    }
  } while (NextUniqueName(&name, &pos));
  // Every candidate was taken or could not be made.
  return {};
}

std::string MakeUniqueFileBase(RunContext& ctx, const AreaTable& areas, std::string_view stem) {
  if (stem.empty()) return {};
  const std::string base = ctx.sys.FileBaseDir();
  const FileBaseFile kinds[] = {FileBaseFile::kHeader, FileBaseFile::kIndex,
                                FileBaseFile::kText};
  // A name counts as used when some area's file-base name, passed through AreaTable::Key, equals
  // it, whether or not that area's files exist.
  auto used_by_area = [&](const std::string& name) {
    for (const AreaRecord& a : areas.records()) {
      if (AreaTable::Key(a.FileBaseName()) == name) return true;
    }
    return false;
  };
  std::string name(stem);
  int pos = static_cast<int>(name.size()) - 1;
  do {
    // continue in a do-while jumps to the condition, so a used or existing name moves on to the
    // next candidate instead of being tried again.
    if (used_by_area(name)) continue;
    std::vector<std::string> hosts;
    bool free = true;
    for (FileBaseFile k : kinds) {
      std::optional<std::string> host =
          ctx.paths->ToHostForCreate(FileBaseDosPath(base, k, name));
      // A path that cannot be mapped ends the search; no file of this round has been opened yet,
      // so nothing is left behind.
      if (!host) return {};
      if (ctx.env->Exists(*host)) free = false;
      hosts.push_back(*host);
    }
    if (!free) continue;
    // Exclusive creation: a file made by anyone else meanwhile is never
    // taken over or emptied.
    size_t made = 0;
    Status s;
    // made counts the files created and closed in this round, in the order header, index, text.
    for (; made < hosts.size(); ++made) {
      std::unique_ptr<RandomFile> f;
      s = ctx.env->Open(hosts[made], OpenMode::kCreateExclusive, &f);
      if (s.ok()) s = f->Close();
      if (!s.ok()) break;
    }
    if (made == hosts.size()) return name;
    // On any failure the files already made in this round are deleted, so a partial set never
    // stays; only an Exists failure, meaning another creator took the name, lets the search go on.
    for (size_t i = 0; i < made; ++i) ctx.env->Delete(hosts[i]);
    if (!s.IsExists()) return {};
  } while (NextUniqueName(&name, &pos));
  return {};
}

namespace {

// Removes the three files of a file base; paths that cannot be mapped are passed over and delete
// results are ignored.
void RemoveFileBase(RunContext& ctx, const std::string& stem) {
  const FileBaseFile kinds[] = {FileBaseFile::kHeader, FileBaseFile::kIndex,
                                FileBaseFile::kText};
  for (FileBaseFile k : kinds) {
    if (auto host = ctx.Host(FileBaseDosPath(ctx.sys.FileBaseDir(), k, stem))) {
      ctx.env->Delete(*host);
    }
  }
}

void RemoveDir(RunContext& ctx, const std::string& dos) {
  if (auto host = ctx.Host(dos)) ctx.env->RemoveDir(*host);
}

// Zeroes the six in, out and hatched counters that the clone copied from its template.
void ZeroCounters(EchoRecord* e) {
  e->SetEchoFilesIn(0);
  e->SetEchoKBytesIn(0);
  e->SetEchoFilesOut(0);
  e->SetEchoKBytesOut(0);
  e->SetEchoFilesHatched(0);
  e->SetEchoKBytesHatched(0);
}

// The new area of AutoAreaMode 2; false after logging why not.
bool MakeArea(RunContext& ctx, const TicRecord& tic, const NodeRecord& node, AreaTable& areas,
              AreaRecord* out, std::string* made_dir, std::string* made_stem) {
  // Every refusal that needs no disk work (template, name width, duplicate tag, directory and
  // listing widths) comes before the directory is made; the directory comes before the file base
  // and is removed again if the file base fails.
  const std::string from = tic.FromAddr();
  const std::string tag = tic.AreaTag();
  std::optional<uint64_t> t = areas.Find(node.TemplateArea());
  if (!t) {
    ctx.Report("Error     : " + node.TemplateArea() + " file area not found, Auto-Add", '!');
    return false;
  }
  const AreaRecord& tmpl = areas.at(*t);
  ctx.Report("Cloning   : " + tmpl.AreaName() + "(File Area) for " + from, '!');

  AreaRecord area = tmpl;
  area.SetAreaDesc("New Area");
  // With a width of 9, a tag of 8 characters fits and one of 9 does not, leaving room for the
  // terminating zero.
  if (!Fits(tag, AreaRecord::kAreaNameWidth)) {
    ctx.Report("Error     : Area name " + tag + " too long, Auto-Add", '!');
    return false;
  }
  if (areas.Find(tag)) {
    ctx.Report("Error     : File area " + tag + " exists already, Auto-Add", '!');
    return false;
  }
  area.SetAreaName(tag);

  const std::string parent = AreaParentDir(tmpl.AreaDir());
  const std::string stem = UniqueNameStem(tag);
  // Every candidate has the stem's length: the fields are checked once,
  // before anything is made.
  const std::string dir_shape = DosPaths::Join(parent, stem);
  // Only BbsType 2 gets a FILES.BBS listing path; every other type gets an empty one.
  const bool listing = ctx.sys.BbsType() == 2;
  // An empty stem skips the width checks; MakeUniqueDir then returns "" and the area is refused.
  if (!stem.empty() && !Fits(dir_shape, AreaRecord::kAreaDirWidth)) {
    ctx.Report("Error     : Directory " + dir_shape + " too long, Auto-Add", '!');
    return false;
  }
  if (!stem.empty() && listing &&
      !Fits(dir_shape + "\\FILES.BBS", AreaRecord::kListingPathWidth)) {
    ctx.Report("Error     : Listing path " + dir_shape + "\\FILES.BBS too long, Auto-Add", '!');
    return false;
  }
  std::string dir = MakeUniqueDir(ctx, parent, stem);
  if (dir.empty()) {
    ctx.Report("Error     : Could not generate unique Dir. name," + parent, '!');
    return false;
  }
  area.SetAreaDir(dir);
  area.SetListingPath(listing ? dir + "\\FILES.BBS" : std::string());

  std::string base = MakeUniqueFileBase(ctx, areas, stem);
  if (base.empty()) {
    ctx.Report("Error     : Could not create a file base for " + tag + ", Auto-Add", '!');
    RemoveDir(ctx, dir);
    return false;
  }
  // The outputs are written only here, so on any refusal *out, *made_dir and *made_stem keep what
  // the caller passed.
  area.SetFileBaseName(base);
  *made_dir = dir;
  *made_stem = base;
  *out = area;
  return true;
}

}  // namespace

// An unknown sender, a node set to kAutoNone or a missing template echo refuses the echo before
// anything is cloned or made.
bool CreateEcho(RunContext& ctx, const TicRecord& tic, const NodeRecord* sender,
                EchoTable& echoes, AreaTable& areas, EchoRecord* echo, AreaRecord* area,
                CreatedEcho* created) {
  const std::string from = tic.FromAddr();
  const std::string tag = tic.AreaTag();
  if (sender == nullptr) {
    ctx.Report(from + " just struck out, not recognized! : " + tag, '!');
    return false;
  }
  const NodeRecord& node = *sender;
  const uint8_t mode = node.AutoAreaMode();
  if (mode == NodeRecord::kAutoNone) {
    ctx.Report("This Node is not Set Up for Auto Area Add : " + from, '!');
    return false;
  }
  std::optional<uint64_t> t = echoes.Find(node.TemplateEcho());
  if (!t) {
    ctx.Report("Error   : " + node.TemplateEcho() + " area not found in echo database", '!');
    return false;
  }
  const EchoRecord& tmpl = echoes.at(*t);
  ctx.Report("Cloning   : " + tmpl.EchoTag() + "(Echo Area) for " + from, '!');

  FidoNode address(from);
  EchoRecord fresh = tmpl;
  fresh.SetEchoTag(tag);
  fresh.SetEchoDesc("Added by : " + address.text());
  // The clone starts its own traffic counts.
  ZeroCounters(&fresh);
  ctx.Report("New Earea : " + tag + " ", '!');

  // The sender takes a free link slot of the clone, keeping that slot's flags with kLinkUplink
  // added; Export skips uplink slots, so files are not sent back to the sender through it.
  int slot = fresh.FindFreeLink();
  if (slot < 0) {
    ctx.Report("Error     : No free link slot in " + tag + " for " + from, '!');
    return false;
  }
  const uint8_t flags = fresh.LinkFlags(static_cast<size_t>(slot));
  fresh.SetLink(static_cast<size_t>(slot), address, flags | EchoRecord::kLinkUplink);

  // Mode 3 binds the new echo to the template's own file area.
  if (mode != NodeRecord::kAutoEchoToArea) fresh.SetEchoArea("");

  AreaRecord new_area;
  std::string made_dir, made_stem;
  // A new area is made only for kAutoEchoAndArea and a template echo that is not pass-through;
  // otherwise the echo area stays cleared, or for kAutoEchoToArea stays the template's.
  const bool make_area = !tmpl.IsPassThrough() && mode == NodeRecord::kAutoEchoAndArea;
  if (make_area) {
    if (!MakeArea(ctx, tic, node, areas, &new_area, &made_dir, &made_stem)) return false;
    fresh.SetEchoArea(new_area.AreaName());
    fresh.SetHomeArea(new_area.AreaName());
    ctx.Report("New Farea : " + new_area.AreaName() + " ", '!');
    // The area is appended before the echo so the echo names an area already on file; if this
    // append fails, the file base and directory made by MakeArea are removed.
    Status s = areas.Append(new_area, &created->area_index);
    if (!s.ok()) {
      ctx.Report("Error     : Cannot write " + std::string(AreaRecord::kFileName) + " : " +
                     s.ToString(),
                 '!');
      RemoveFileBase(ctx, made_stem);
      RemoveDir(ctx, made_dir);
      return false;
    }
    *area = areas.at(created->area_index);
    created->area_made = true;
  }

  // The echo record is appended last, after any area record.
  Status s = echoes.Append(fresh, &created->echo_index);
  if (!s.ok()) {
    ctx.Report("Error     : Cannot write " + std::string(EchoRecord::kFileName) + " : " +
                   s.ToString(),
               '!');
    return false;
  }
  *echo = echoes.at(created->echo_index);
  return true;
}

}  // namespace kv
