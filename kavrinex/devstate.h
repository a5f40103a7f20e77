// The device state file: one section per device id text with the online
// flags of its two channels (state_conf, state_real) and the texts it
// reported.
//
// The server keeps the file's content in memory and is its only writer: a
// change is made in memory under state_mutex and written out by a writer
// thread shortly after (many changes at once under a storm of reconnecting
// devices), at the latest kStateWriteDelayMs later plus the write itself. The
// file is always replaced whole (a complete copy, flushed to disk, renamed
// over it), so a reader never sees half of one, even after a power loss.
#ifndef QELVOR_KAVRINEX_DEVSTATE_H
#define QELVOR_KAVRINEX_DEVSTATE_H

#include <string>

class CRwIni;

// How long a change may wait in memory so that it is written together with
// the changes that follow it.
constexpr int kStateWriteDelayMs = 200;

// Makes sure the state file exists (created empty, mode 0644) and reads it
// into memory, dropping whatever was held before. 0 when the file exists or
// was created; -1 otherwise. A file that exists but cannot be read is
// reported by the next reset_state_ini or set_state_ini.
int create_state_ini();

// Reads the file into memory, dropping whatever was held before. 0 or -1.
int load_state_ini();

// Reads the file afresh, marks every device offline (both flags 0) keeping
// its texts, forgets every session, and writes the file now. 0 or -1.
int reset_state_ini();

// Sets state_real (realtime non-zero) or state_conf to value in section, and
// each of the texts that is not null (bytes below 0x20 and 0x7F become
// blanks, so no text can start a line of its own). Creates the section when
// needed. 0 once the change is held (it reaches the file shortly after); -1
// when the file could not be read.
int set_state_ini(const char* section, int realtime, long value, const char* local_ip, const char* dev_name,
                  const char* city);

// A session that authenticated a device holds that device's channel online
// until it ends: the channel's flag is 1 while any session holds it and
// drops to 0 when the last one lets go, so a stale session of a device that
// reconnected does not mark it offline. 0, or -1 as for set_state_ini.
int hold_state_channel(const char* section, int realtime);
void release_state_channel(const char* section, int realtime);

// Writes the changes held in memory now. 0 (also when there were none) or -1.
int flush_state_ini();

// Writes ini to path + ".tmp" (created with mode 0644 whatever the file mode
// mask), flushes it to disk, renames it over path and flushes the directory.
// 0, or -1 with nothing left behind but the old file.
int save_ini(CRwIni& ini, std::string path);

#endif
