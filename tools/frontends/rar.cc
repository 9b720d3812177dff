// RAR: extraction with unar. No Debian package writes RAR archives.
#include "formats.h"
#include "main_util.h"

using namespace kv::fe;

int main(int argc, char** argv) {
  SetName("RAR");
  std::vector<std::string> a = Arguments(argc, argv);
  // "e" takes no paths from the archive.
  if (Shape(a, {"e", "-std", "-r"}, 2, true)) return Extract(Format::kUnar, a[3], a[4], false);
  if (Shape(a, {"e", "-std"}, 2, true)) return Extract(Format::kUnar, a[2], a[3], false);
  if (Shape(a, {"a", "-std"}, 2) || Shape(a, {"c", "-std"}, 2) || Shape(a, {"d", "-std"}, 2)) {
    return Fail("cannot create or change RAR archives: no Debian package writes RAR", 5);
  }
  return NotUnderstood(a);
}
