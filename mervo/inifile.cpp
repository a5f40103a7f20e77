#include "mervo/inifile.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "mervo/jhash.h"
#include "mervo/listex.h"

namespace {

const size_t kPathSize = 4096;
const unsigned int kSlotCount = 2048;  // _nhash_val yields 11 bits
const int kLongTextSize = 128;
const int kBinaryTextSize = 4096;
const int kMaxBinaryBytes = (kBinaryTextSize - 1) / 2;

const int kModeWrite = 'w';
const int kModeRead = 'r';
const int kModeNone = 'n';

// The one open profile: its file, how it was opened, whether the lines
// changed since loading, and the lines (each its own allocation, in file
// order). Every section header line is also listed in the index slot of its
// name: the slot holds pointers to the line nodes.
struct Profile {
    FILE* file;
    int mode;
    int dirty;
    char path[kPathSize];
    listex_t lines;
    listex_t index[kSlotCount];

    Profile() : file(nullptr), mode(kModeNone), dirty(0), path()
    {
        listex_init(&lines);
        for (listex_t& slot : index)
            listex_init(&slot);
    }
};

Profile& inifile()
{
    static Profile profile;
    return profile;
}

char* lineOf(listex_t* node)
{
    return static_cast<char*>(node->data);
}

bool isHeader(const char* line)
{
    return line[0] == '[' && strchr(line, ']');
}

// The section name of a header line: from after '[' to the last ']'.
size_t headerName(const char* line, const char** name)
{
    *name = line + 1;
    return static_cast<size_t>(strrchr(line, ']') - *name);
}

listex_t* slotOf(const char* name, size_t len)
{
    return &inifile().index[_nhash_val(name, static_cast<unsigned int>(len))];
}

bool indexHeader(listex_t* headerNode)
{
    const char* name;
    size_t len = headerName(lineOf(headerNode), &name);
    return listex_push_back(slotOf(name, len), headerNode) != nullptr;
}

void unindexHeader(listex_t* headerNode)
{
    const char* name;
    size_t len = headerName(lineOf(headerNode), &name);
    listex_t* slot = slotOf(name, len);
    for (listex_t* node = listex_begin(slot); node != listex_end(slot); node = listex_next(node)) {
        if (node->data == headerNode) {
            listex_erase(slot, node, nullptr);
            return;
        }
    }
}

void clearLines()
{
    Profile& p = inifile();
    listex_clear(&p.lines, free);
    for (listex_t& slot : p.index)
        listex_clear(&slot, nullptr);
}

// Forgets the file without writing it.
void clearProfile()
{
    Profile& p = inifile();
    clearLines();
    p.file = nullptr;
    p.mode = kModeNone;
    p.dirty = 0;
    p.path[0] = '\0';
}

// Stores one line read from the file (its end already removed).
bool storeLine(const char* text, size_t len)
{
    while (len > 0 && isspace(static_cast<unsigned char>(*text))) {
        ++text;
        --len;
    }
    char* line = strndup(text, len);  // cut at a NUL byte inside the line
    if (!line)
        return false;
    if (line[0] == '\0') {
        free(line);
        return true;
    }
    listex_t* node = listex_push_back(&inifile().lines, line);
    if (!node) {
        free(line);
        return false;
    }
    return !isHeader(line) || indexHeader(node);
}

// Reads every line of the open file, however long. False when reading
// fails or memory runs out.
bool _load_profile()
{
    Profile& p = inifile();
    clearLines();
    char* buffer = nullptr;
    size_t capacity = 0;
    bool ok = true;
    ssize_t n;
    while (ok && (n = getline(&buffer, &capacity, p.file)) != -1) {
        size_t len = static_cast<size_t>(n);
        if (len > 0 && buffer[len - 1] == '\n')
            --len;
        if (len > 0 && buffer[len - 1] == '\r')
            --len;
        ok = storeLine(buffer, len);
    }
    ok = ok && !ferror(p.file);
    free(buffer);
    return ok;
}

FILE* openProfileFile(const char* path, int* mode)
{
    *mode = kModeWrite;
    FILE* file = fopen(path, "r+");
    // Create only what is missing: never truncate a file that exists.
    if (!file && errno == ENOENT)
        file = fopen(path, "w+");
    if (file)
        return file;
    *mode = kModeRead;
    file = fopen(path, "r");
    if (!file)
        *mode = kModeNone;
    return file;
}

// Makes `path` the open profile, loading it unless it is open already.
// 0, or -1 when it can be neither opened nor read.
int _init_profile(const char* path)
{
    Profile& p = inifile();
    if (!path)
        return -1;
    if (p.file && strcmp(p.path, path) == 0)
        return 0;
    ini_release();
    // A longer path is refused rather than cut to the name of another file.
    if (strlen(path) >= kPathSize)
        return -1;
    p.file = openProfileFile(path, &p.mode);
    if (!p.file)
        return -1;
    strcpy(p.path, path);
    if (!_load_profile()) {
        fclose(p.file);
        clearProfile();
        return -1;
    }
    return 0;
}

// Needs the profile open for writing.
bool openForWriting(const char* path)
{
    return _init_profile(path) == 0 && inifile().mode == kModeWrite;
}

// The header line node of the section, or null. Only the slot of the name's
// exact bytes is searched; inside it names are compared ignoring case.
listex_t* _findapp(const char* section)
{
    size_t len = strlen(section);
    listex_t* slot = slotOf(section, len);
    for (listex_t* node = listex_begin(slot); node != listex_end(slot); node = listex_next(node)) {
        listex_t* header = static_cast<listex_t*>(node->data);
        const char* name;
        if (headerName(lineOf(header), &name) == len && strncasecmp(name, section, len) == 0)
            return header;
    }
    return nullptr;
}

// The value of a key line ("key", optional blanks, "="), or null.
const char* keyValue(const char* line, const char* key)
{
    size_t len = strlen(key);
    if (strncasecmp(line, key, len) != 0)
        return nullptr;
    const char* p = line + len;
    while (*p == ' ')
        ++p;
    return *p == '=' ? p + 1 : nullptr;
}

// The first line of the section that sets the key, or null.
listex_t* _findkey(listex_t* header, const char* key)
{
    listex_t* end = listex_end(&inifile().lines);
    for (listex_t* node = listex_next(header); node != end && !isHeader(lineOf(node));
         node = listex_next(node)) {
        if (keyValue(lineOf(node), key))
            return node;
    }
    return nullptr;
}

const char* findValue(const char* section, const char* key, const char* path)
{
    if (!section || !key || _init_profile(path) != 0)
        return nullptr;
    listex_t* header = _findapp(section);
    listex_t* line = header ? _findkey(header, key) : nullptr;
    return line ? keyValue(lineOf(line), key) : nullptr;
}

void copyBounded(char* dst, int dst_len, const char* src)
{
    size_t n = strnlen(src, static_cast<size_t>(dst_len - 1));
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void _copy_default_string(char* dst, int dst_len, const char* def)
{
    if (def)
        copyBounded(dst, dst_len, def);
    else
        dst[0] = '\0';
}

// Marks the lines changed (0) or writes them back to the file (1): each
// line and CR LF from the start, then the file cut to what was written.
// -1 with errno set when writing fails (the file is then cut to the bytes
// written so far).
int _put_profile(int write)
{
    Profile& p = inifile();
    if (!write) {
        p.dirty = 1;
        return 0;
    }
    std::string text;
    for (listex_t* node = listex_begin(&p.lines); node != listex_end(&p.lines); node = listex_next(node))
        text.append(lineOf(node)).append("\r\n");
    int fd = fileno(p.file);
    size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (ftruncate(fd, static_cast<off_t>(done)) != 0 && !error)
        error = errno;
    if (error) {
        errno = error;
        return -1;
    }
    p.dirty = 0;
    return 0;
}

bool hasLineBreak(const char* text)
{
    return strpbrk(text, "\r\n") != nullptr;
}

// Whether "key=value" under "[section]" reads back as that same section,
// key and value once the file is written and loaded again.
bool readsBackAsWritten(const char* section, const char* key, const char* value)
{
    if (!section || !key || !value)
        return false;
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        return false;
    return key[0] != '[' && !isspace(static_cast<unsigned char>(key[0]));
}

// The three texts joined into an allocated line, or null.
char* joinLine(const char* a, const char* b, const char* c)
{
    char* line = nullptr;
    return asprintf(&line, "%s%s%s", a, b, c) < 0 ? nullptr : line;
}

// Appends "[section]" and the key line at the end of the file.
bool appendSection(const char* section, char* keyLine)
{
    listex_t* lines = &inifile().lines;
    char* headerLine = joinLine("[", section, "]");
    listex_t* header = headerLine ? listex_push_back(lines, headerLine) : nullptr;
    if (!header) {
        free(headerLine);
        return false;
    }
    if (!indexHeader(header)) {
        listex_erase(lines, header, free);
        return false;
    }
    if (!listex_push_back(lines, keyLine)) {
        unindexHeader(header);
        listex_erase(lines, header, free);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

char* ini_getstring(const char* section, const char* key, const char* def, char* dst, int dst_len,
                    const char* path)
{
    if (!dst || dst_len <= 0)
        return dst;
    const char* value = findValue(section, key, path);
    if (!value) {
        _copy_default_string(dst, dst_len, def);
        return dst;
    }
    while (*value == ' ' || *value == '\t')
        ++value;
    copyBounded(dst, dst_len, value);
    return dst;
}

char* ini_getclrfstr(const char* section, const char* key, const char* def, char* dst, int dst_len,
                     const char* path)
{
    ini_getstring(section, key, def, dst, dst_len, path);
    return dst && dst_len > 0 ? ini_convert_clrf(dst) : dst;
}

char* ini_convert_clrf(char* text)
{
    if (!text)
        return text;
    for (char* p = text; *p; ++p) {
        if (p[0] == '\\' && (p[1] == 'r' || p[1] == 'n')) {
            p[0] = '\r';
            p[1] = '\n';
            ++p;
        }
    }
    return text;
}

long ini_getlong(const char* section, const char* key, long def, const char* path)
{
    char text[kLongTextSize];
    ini_getstring(section, key, nullptr, text, sizeof text, path);
    return text[0] ? strtol(text, nullptr, 10) : def;
}

int ini_getbinary(const char* section, const char* key, unsigned char* buf, int max, const char* path)
{
    char text[kBinaryTextSize];
    ini_getstring(section, key, nullptr, text, sizeof text, path);
    int n = 0;
    const char* p = text;
    while (buf && n < max && isxdigit(static_cast<unsigned char>(p[0]))) {
        char pair[3] = {p[0], p[1], '\0'};
        if (isxdigit(static_cast<unsigned char>(p[1])))
            p += 2;
        else if (p[1] == '\0')
            p += 1;
        else
            break;
        buf[n++] = static_cast<unsigned char>(strtoul(pair, nullptr, 16));
    }
    return n;
}

int ini_writestring(const char* section, const char* key, const char* value, const char* path)
{
    if (!readsBackAsWritten(section, key, value) || !openForWriting(path))
        return -1;
    char* line = joinLine(key, "=", value);
    if (!line)
        return -1;
    listex_t* header = _findapp(section);
    listex_t* keyLine = header ? _findkey(header, key) : nullptr;
    if (keyLine) {
        free(keyLine->data);
        keyLine->data = line;
    } else if (header ? !listex_insert_after(&inifile().lines, header, line)
                      : !appendSection(section, line)) {
        free(line);
        return -1;
    }
    return _put_profile(0);
}

int ini_writelong(const char* section, const char* key, long value, const char* path)
{
    char text[kLongTextSize];
    snprintf(text, sizeof text, "%ld", value);
    return ini_writestring(section, key, text, path);
}

int ini_writebinary(const char* section, const char* key, const unsigned char* data, int len,
                    const char* path)
{
    char text[kBinaryTextSize];
    int n = data && len > 0 ? (len < kMaxBinaryBytes ? len : kMaxBinaryBytes) : 0;
    for (int i = 0; i < n; ++i)
        snprintf(text + 2 * i, 3, "%02X", data[i]);
    text[2 * n] = '\0';
    return ini_writestring(section, key, text, path) == 0 ? 2 * n : 0;
}

int ini_rmkey(const char* section, const char* key, const char* path)
{
    if (!section || !key || !openForWriting(path))
        return -1;
    listex_t* header = _findapp(section);
    listex_t* line = header ? _findkey(header, key) : nullptr;
    if (!line)
        return 0;
    listex_erase(&inifile().lines, line, free);
    return _put_profile(0);
}

int ini_rmsection(const char* section, const char* path)
{
    if (!section || !openForWriting(path))
        return -1;
    listex_t* header = _findapp(section);
    if (!header)
        return 0;
    unindexHeader(header);
    listex_t* lines = &inifile().lines;
    listex_t* node = listex_erase(lines, header, free);
    while (node != listex_end(lines) && !isHeader(lineOf(node)))
        node = listex_erase(lines, node, free);
    return _put_profile(0);
}

int ini_release(void)
{
    Profile& p = inifile();
    int error = 0;
    if (p.file) {
        if (p.dirty && _put_profile(1) != 0)
            error = errno;
        if (fclose(p.file) != 0 && !error)
            error = errno;
    }
    clearProfile();
    errno = error;
    return error ? -1 : 0;
}

}  // extern "C"
