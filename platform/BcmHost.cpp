#include "platform/BcmHost.h"

#include "platform/StreamEncoder.h"

// The host interface starts before any camera or encoder component: the
// encoder stand-in's files left behind by a process that ended without
// removing them (a crash, a kill) go now.
void bcm_host_init(void)
{
    mmalStandIn::StreamEncoder::removeLeftovers();
}

void bcm_host_deinit(void) {}
