// The instances StdInstances.h declares.
#include "StdInstances.h"

NURVO_STD_INSTANCES(template);
