// PKPAK: see arc_family.h.
#include "arc_family.h"

int main(int argc, char** argv) { return ArcFamilyMain("PKPAK", argc, argv); }
