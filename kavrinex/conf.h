// The sync server's configuration file: the listening port, read once at
// start-up, and the list of configuration files that devices may fetch.
#ifndef QELVOR_KAVRINEX_CONF_H
#define QELVOR_KAVRINEX_CONF_H

#include <string>

// Reads the port from the configuration file. 0 when read and within
// 1..65535; -1 otherwise, and the port is then the default 8199.
int conf_load();

// The configured port.
int getport();

// Whether a device may fetch the configuration file `name` with cmd 10: a
// name listed with the value 1 in the [csv] section of the configuration
// file ("wlan_hotspot.csv = 1"), or, when the file or that section does not
// exist, any name ending in ".csv". The server's own files (password, port,
// device state, policies, templates) and their copies are never served, and
// nothing is served while the configuration file exists but cannot be read.
// The file is read at each call, so a changed list applies at once.
bool is_served_file(const std::string& name);

#endif
