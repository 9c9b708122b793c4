/* The renderer, one text for the CPU, OpenCL C and CUDA. */
#ifndef KELVANE_KERNEL_H
#define KELVANE_KERNEL_H

#include "KelvaneTypes.h"
#include "zr_compat.h"
#include "zr_layout.h"
#include "zr_math.h"
#include "zr_coverage.h"
#include "zr_cell.h"
#include "zr_pixel.h"
#include "zr_tables.h"
#include "zr_tabled.h"
#include "zr_step.h"

#endif
