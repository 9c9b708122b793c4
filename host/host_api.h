/* The host interface in one include: stands in for the host's SDK (see host_types.h). */
#ifndef VIRELOOM_HOST_API_H
#define VIRELOOM_HOST_API_H

#include "host_types.h"
#include "host_effect.h"
#include "host_extras.h"
#include "host_suites.h"

#endif
