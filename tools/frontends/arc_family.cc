/*
 * Runs the ARC, PKARC and PKPAK command lines, chosen by the name passed in, through the shared
 * ARC operations. The argument shapes are tested in order and the first match wins; anything else
 * is reported as not understood.
 */
#include "arc_family.h"

#include <string_view>

#include "formats.h"
#include "main_util.h"

using namespace kv::fe;

namespace {

int Add(const std::string& archive, const std::vector<std::string>& specs) {
  std::vector<std::string> files;
  std::string err;
  // List files are marked with '@', read with drive mapping, and every resulting path must be an
  // existing regular file; a failure exits with code 12.
  if (!ExpandAddSpecs(specs, '@', &files, &err)) return Fail(err, 12);
  return AddFiles(Format::kArc, archive, files);
}

}  // namespace

int ArcFamilyMain(const char* name, int argc, char** argv) {
  SetName(name);
  std::string_view n = name;
  std::vector<std::string> a = Arguments(argc, argv);
  bool pkpak = n == "PKPAK", pkarc = n == "PKARC";
  if ((pkpak || pkarc) && Shape(a, {"-x"}, 1, true)) {
    // The comment command spells an extract switch; it must never extract.
    return Fail("cannot set a comment: ARC archives hold none that a Debian archiver writes", 5);
  }
  if ((pkpak || n == "ARC") && Shape(a, {"-x"}, 2, true)) {
    return Extract(Format::kArc, a[1], a[2], false);
  }
  if ((pkarc || n == "ARC") && Shape(a, {"a"}, 2)) return Add(a[1], Rest(a, 2));
  if (Shape(a, {"-a"}, 2)) return Add(a[1], Rest(a, 2));
  if (Shape(a, {"-d"}, 2)) return Delete(Format::kArc, a[1], Rest(a, 2), '@');
  return NotUnderstood(a);
}
