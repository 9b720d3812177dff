// ARC, PKARC and PKPAK: ARC archives with arc (nomarch reads what arc
// cannot). ARC archives hold no directories and no comment.
#pragma once

int ArcFamilyMain(const char* name, int argc, char** argv);
