#include "platform/BcmHost.h"

void bcm_host_init(void) {}

void bcm_host_deinit(void) {}
