// The device state file: one section per device id text with the online
// flags of its two channels (state_conf, state_real) and the texts it
// reported. Every load-modify-save holds state_mutex, and the file is
// replaced by renaming a complete copy over it, so readers never see half of
// one.
#ifndef QELVOR_KAVRINEX_DEVSTATE_H
#define QELVOR_KAVRINEX_DEVSTATE_H

#include <mutex>
#include <string>

class CRwIni;

extern std::mutex state_mutex;

// 0 when the state file exists and is readable and writable, or was created
// (empty, mode 0700); -1 otherwise.
int create_state_ini();

// Marks every device offline (both flags 0), keeping its texts. 0 or -1.
int reset_state_ini();

// Sets state_real (realtime non-zero) or state_conf to value in section, and
// each of the texts that is not null (bytes below 0x20 and 0x7F become
// blanks, so no text can start a line of its own). Creates the section when
// needed. 0 or -1.
int set_state_ini(const char* section, int realtime, long value, const char* local_ip, const char* dev_name,
                  const char* city);

// Writes ini to path + ".tmp" and renames that over path. 0 or -1.
int save_ini(CRwIni& ini, std::string path);

#endif
