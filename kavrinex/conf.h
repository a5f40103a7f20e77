// The sync server's configuration file: the listening port, read once at
// start-up.
#ifndef QELVOR_KAVRINEX_CONF_H
#define QELVOR_KAVRINEX_CONF_H

// Reads the port from the configuration file. 0 when read and within
// 1..65535; -1 otherwise, and the port is then the default 8199.
int conf_load();

// The configured port.
int getport();

#endif
