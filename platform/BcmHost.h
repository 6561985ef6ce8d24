#pragma once

// Start-up and shut-down of the device's video core host interface. Nothing to
// do on this machine; kept so that start-up calls them as on the device.
void bcm_host_init(void);
void bcm_host_deinit(void);
