// Profile functions: get and write values of INI files by section and key,
// one call per value, each naming its file.
//
// The process holds one file at a time, in memory as the list of its lines,
// so comments and the order of lines survive a rewrite (blank lines and
// leading white space do not; lines are written back ending in CR LF).
// Changes are written when the file is released: by ini_release, or when a
// call names another file. Nothing is locked: one thread at a time.
#ifndef QELVOR_MERVO_INIFILE_H
#define QELVOR_MERVO_INIFILE_H

extern "C" {

// Copies the value (leading blanks and tabs skipped), or else `def` (when
// not null), at most dst_len - 1 bytes, into dst and returns dst. Nothing is
// done when dst is null or dst_len is not positive.
char* ini_getstring(const char* section, const char* key, const char* def, char* dst, int dst_len,
                    const char* path);
// ini_getstring, then ini_convert_clrf on the result.
char* ini_getclrfstr(const char* section, const char* key, const char* def, char* dst, int dst_len,
                     const char* path);
// Replaces, in place, each backslash followed by 'r' or 'n' with CR LF.
char* ini_convert_clrf(char* text);
// The value as a number; def when the value is missing or empty.
long ini_getlong(const char* section, const char* key, long def, const char* path);
// Decodes the value's hex digit pairs into buf (at most max bytes; a final
// single digit is one byte; decoding stops at the first pair that is not
// hexadecimal). Returns the number of bytes stored.
int ini_getbinary(const char* section, const char* key, unsigned char* buf, int max, const char* path);

// Sets "key=value": in place when the key exists, else directly under the
// section header, else in a new section at the end of the file. 0, or -1
// when the file is not writable, memory runs out, or the line could not be
// read back as written (a line break anywhere, a key that starts with '['
// or white space).
int ini_writestring(const char* section, const char* key, const char* value, const char* path);
// The value written with "%ld".
int ini_writelong(const char* section, const char* key, long value, const char* path);
// Writes the bytes (at most 2047) as hex digit pairs; returns the number of
// digits written, 0 when writing fails.
int ini_writebinary(const char* section, const char* key, const unsigned char* data, int len,
                    const char* path);
// Remove one key line, or a section with every line up to the next header.
// 0 also when absent; -1 when the file is not writable.
int ini_rmkey(const char* section, const char* key, const char* path);
int ini_rmsection(const char* section, const char* path);

// Writes the file when changed, closes it and forgets it. 0; or -1 with the
// error of the failed write or close in errno (errno is 0 on success).
int ini_release(void);

}  // extern "C"

#endif
