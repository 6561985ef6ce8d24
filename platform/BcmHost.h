#pragma once

// Start-up and shut-down of the device's video core host interface, called by
// start-up as on the device. Here start-up only removes what the encoder
// stand-in's earlier processes left behind.
void bcm_host_init(void);
void bcm_host_deinit(void);
