#pragma once

#include <string>

// Resolves an absolute device path ("/home/pi/...", "/mnt/mmcblk0p4/...",
// "/var/www/...", "/etc/issue", ...). With KESTRINE_ROOT set in the
// environment the path is placed under that folder, so a development run or a
// test never touches the real device locations. Relative paths are returned
// unchanged. The environment is read on every call, so a test may set it.
std::string devicePath(const std::string& absolutePath);

// The folder that device paths are placed under ("" when KESTRINE_ROOT is unset).
std::string deviceRoot();
