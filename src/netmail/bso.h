// The BinkleyTerm-style outbound (BSO) that a binkp mailer on Linux (binkd)
// sends from: per node, a flow file listing the files to
// send ("nnnnffff.Xlo", one host path a line) and a netmail packet
// ("nnnnffff.Xut"), both named from the node's net and node number in
// lower-case hexadecimal. Nodes of other zones lie in "outbound.zzz", points
// in "nnnnffff.pnt/pppppppp.*". A program that writes a node's files holds
// the node's lock "<base>.bsy", created exclusively, and the mailer stays
// away from the node meanwhile (and the other way round).
//
// Flow lines: "^path" deletes the file once it is sent, "#path" truncates
// it, a plain path keeps it; the mailer marks a line it has sent by
// overwriting its first character with '~' and removes the flow file when
// every line is done. Lines end with LF.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/packet.h"
#include "platform/env.h"
#include "platform/status.h"
#include "records/fido_node.h"
#include "run/host_config.h"

namespace kv {

// The letter of a node's flavour code in flow-file names: normal 'f',
// crash 'c', hold 'h', direct 'd', immediate 'i' (crash-direct goes as
// crash, hold-direct as hold; any other code as normal).
char FlowFlavourLetter(int flavour);
// The same in netmail-packet names, where normal is 'o' (".out").
char PacketFlavourLetter(int flavour);

// Where one node's files lie.
struct BsoPlace {
  std::string zone_dir;  // host directory of the node's zone
  std::string dir;       // host directory of the node's files (zone_dir or a point directory)
  std::string base;      // "nnnnffff", or "pppppppp" for a point
  // dir relative to the outbound's parent ("outb", "outb.001",
  // "outb/0139000a.pnt"), for log lines.
  std::string shown_dir;

  std::string File(std::string_view ext) const { return dir + "/" + base + "." + std::string(ext); }
  std::string Shown(std::string_view ext) const {
    return shown_dir + "/" + base + "." + std::string(ext);
  }
  std::string FlowExt(int flavour) const { return std::string(1, FlowFlavourLetter(flavour)) + "lo"; }
  std::string PacketExt(int flavour) const {
    return std::string(1, PacketFlavourLetter(flavour)) + "ut";
  }
  std::string BusyPath() const { return File("bsy"); }
};

// One flow file as read: its lines, and whether its node is locked now.
struct FlowFile {
  std::string path;
  FidoNode node{true};  // the node whose file it is
  bool busy = false;    // "<base>.bsy" exists
  struct Line {
    std::string path;   // host path, without its prefix character
    bool sent = false;  // marked '~' by the mailer
  };
  std::vector<Line> lines;
};

class BsoOutbound {
 public:
  // main_zone: the zone of our main address, used when the settings give
  // no default zone.
  BsoOutbound(BsoSettings settings, int main_zone);

  const BsoSettings& settings() const { return settings_; }
  int default_zone() const { return default_zone_; }

  // Where a node's files lie: the zone's directory, then for a point the
  // ".pnt" directory of its node. nullopt for an address without a net.
  std::optional<BsoPlace> PlaceOf(const FidoNode& node) const;
  // The host directory of a zone's outbound.
  std::string ZoneDir(int zone) const;

  // Creates the zone and point directories of a place when missing (the
  // outbound itself must exist).
  Status MakeDirs(Env* env, const BsoPlace& place) const;

  // Every flow file of the outbound, in the default zone's directory, the
  // other zones' directories and their point directories. A directory or
  // flow file that cannot be read fails the whole scan.
  Status ScanFlowFiles(Env* env, std::vector<FlowFile>* out) const;

 private:
  // Directories of every zone present: (zone, host dir, shown dir).
  struct ZoneDirEntry {
    int zone;
    std::string dir;
    std::string shown;
  };
  Status ZoneDirs(Env* env, std::vector<ZoneDirEntry>* out) const;
  Status ScanDir(Env* env, const std::string& dir, int zone, int net, int node,
                 std::vector<FlowFile>* out) const;

  BsoSettings settings_;
  int default_zone_;
};

// A node's lock, held while the object lives: "<base>.bsy" created
// exclusively, holding our process id, removed again by the destructor.
class BsoLock {
 public:
  // Exists when the file is there already: the mailer (or another program)
  // holds the node. A lock left by a killed run of ours on this host is
  // taken over.
  static Status Take(Env* env, const std::string& busy_path, std::unique_ptr<BsoLock>* out);
  ~BsoLock();
  BsoLock(const BsoLock&) = delete;
  BsoLock& operator=(const BsoLock&) = delete;

 private:
  BsoLock(Env* env, std::string path) : env_(env), path_(std::move(path)) {}
  Env* env_;
  std::string path_;
};

// One flow line: the prefix ('^' delete after sending, or none) and the
// host path. Empty when the path could not be sent as a line (a blank, a
// control character, not absolute).
std::string FlowLine(std::string_view host_path, bool delete_after_sending);
// The host path of a line that FlowLine made.
inline std::string_view FlowLinePath(std::string_view line) {
  return !line.empty() && line[0] == '^' ? line.substr(1) : line;
}

// Appends lines to a flow file (created when missing), each ended by LF; a
// last line of the file without its LF gets one first. Never rewrites what
// is there: the mailer may be reading the file. A failed write cuts the
// file back to its old size. The caller holds the node's lock.
Status AppendFlowLines(Env* env, const std::string& path, const std::vector<std::string>& lines);

// Appends one packed message to a netmail packet, or creates the packet
// with `header` when there is none; the packet ends with its zero word
// again. A packet whose header is not of type 2 is left alone (Corruption).
// The caller holds the node's lock.
Status AppendNetmailPacket(Env* env, const std::string& path, const PacketHeader& header,
                           std::string_view packed_message);

}  // namespace kv
