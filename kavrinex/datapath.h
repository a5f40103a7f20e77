// Where device uploads land: the kind directories of the data tree, one
// directory per device below each, and the rule for the file names that a
// device may use in them.
#ifndef QELVOR_KAVRINEX_DATAPATH_H
#define QELVOR_KAVRINEX_DATAPATH_H

#include <stdint.h>

#include <string>

// Kind directories, in the order they are created when a device
// authenticates.
extern const char* const kDeviceKinds[7];

// Kind directory of an uploaded file type, or null for types above 7.
const char* kind_of_file_type(uint32_t file_type);

// Data root + kind + "/" + device id text + "/".
std::string device_dir(const char* kind, const char* dev_id_text);

// True for a plain file name: ASCII letters, digits, "-", "_" and "." only,
// not starting with "." and without "..". Anything else could leave the
// device directory or carry quotes and blanks into later SQL.
bool is_plain_file_name(const std::string& name);

// Creates every directory of an absolute path ending in "/" (mode 0771); a
// last component without "/" is not created. 0, or -1 on failure.
int MakeDIR(const char* dir);

#endif
