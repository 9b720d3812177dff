// PKARC: see arc_family.h.
#include "arc_family.h"

int main(int argc, char** argv) { return ArcFamilyMain("PKARC", argc, argv); }
