// ZOO: extraction with unar. No Debian package writes ZOO archives.
#include "formats.h"
#include "main_util.h"

using namespace kv::fe;

int main(int argc, char** argv) {
  SetName("ZOO");
  std::vector<std::string> a = Arguments(argc, argv);
  if (Shape(a, {"e", "//"}, 2, true)) return Extract(Format::kUnar, a[2], a[3], false);
  if (Shape(a, {"e"}, 2, true)) return Extract(Format::kUnar, a[1], a[2], true);
  // Every form that would create or change an archive ("-c", "a", "-a", "-D") is refused with exit
  // 5, kept apart from the 16 of an unrecognised command line.
  if (Shape(a, {"-c"}, 2, true) || Shape(a, {"a"}, 2) || Shape(a, {"-a"}, 2) ||
      Shape(a, {"-D"}, 2)) {
    return Fail("cannot create or change ZOO archives: no Debian package writes ZOO", 5);
  }
  return NotUnderstood(a);
}
