// The PiPL bytes alone in a section of their own, so the build can copy them out of this object
// into the "PIPL" resource: the resource is then exactly what pipl.h computes for this target.
#include "pipl.h"

extern const std::array<unsigned char, kPipl.size()> vl_pipl_resource_bytes;
__attribute__((section(".pipl"), used)) const std::array<unsigned char, kPipl.size()> vl_pipl_resource_bytes = kPipl;
