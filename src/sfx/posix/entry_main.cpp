// Entry point of the Linux module.
#include "sfx/sfx_main.h"

int main() { return kez::SfxMain(); }
