#include "mervo/RwIni.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>

namespace {

// Bytes of a section or key name that count in CRwIni, and the most any
// variant counts (CRwIni_URL).
const unsigned int kNameMax = 96;
const unsigned int kLongestNameMax = 1024;
// Requested bucket count of the section table, and the first key-table size.
const unsigned int kSectionTableSize = 50;
const int kInitialKeyHint = 10;
// A section whose key count reaches this sets the size of later key tables.
const int kKeyHintThreshold = 11;
// Numbers are converted from at most this many characters of a value.
const size_t kNumberText = 31;
const long kMaxArrayCount = 1000000;

const char kSeparator[] = " = ";
const size_t kSeparatorLen = sizeof kSeparator - 1;
const char kLineEnd[] = "\r\n";
const char kEmpty[] = "";

// A key: the value pointer, followed in the same block by the line text
// "key = value" and its NUL; value points into that text.
struct rwini_key_t {
    char* value;
};

char* line_of(rwini_key_t* rec)
{
    return reinterpret_cast<char*>(rec) + sizeof(rwini_key_t);
}

// Length of the key part of a record's line.
size_t key_length(rwini_key_t* rec)
{
    return static_cast<size_t>(rec->value - line_of(rec)) - kSeparatorLen;
}

bool is_line_end(char c)
{
    return c == '\r' || c == '\n';
}

size_t trim_line_end(const char* text, size_t len)
{
    while (len > 0 && is_line_end(text[len - 1]))
        len--;
    return len;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;  // not checked: anything else reads as 0
}

// Two upper-case digits per byte, high nibble first; hex holds 2 * len + 1.
void bin2hex(const char* data, int len, char* hex)
{
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < len; i++) {
        unsigned char b = static_cast<unsigned char>(data[i]);
        hex[2 * i] = kDigits[b >> 4];
        hex[2 * i + 1] = kDigits[b & 0x0F];
    }
    hex[2 * len] = '\0';
}

// Decodes len digits into (len + 1) / 2 bytes; a last single digit is one byte.
size_t hex2bin(const char* hex, size_t len, char* out)
{
    size_t n = 0;
    for (size_t i = 0; i < len; i += 2) {
        int v = hex_digit(hex[i]);
        if (i + 1 < len)
            v = (v << 4) | hex_digit(hex[i + 1]);
        out[n++] = static_cast<char>(v);
    }
    return n;
}

// Copies text into dst of size bytes, cut and terminated.
void copy_text(char* dst, int size, const char* text)
{
    size_t n = strnlen(text, static_cast<size_t>(size) - 1);
    memcpy(dst, text, n);
    dst[n] = '\0';
}

// Appends len bytes to a malloc'ed text (null: empty). On failure the text
// stays as it was.
void append_text(char** text, const char* add, size_t len)
{
    size_t old = *text ? strlen(*text) : 0;
    char* grown = static_cast<char*>(realloc(*text, old + len + 1));
    if (!grown)
        return;
    memcpy(grown + old, add, len);
    grown[old + len] = '\0';
    *text = grown;
}

bool put(FILE* f, const char* text, size_t len, long& written)
{
    if (len > 0 && fwrite(text, 1, len, f) != len)
        return false;
    written += static_cast<long>(len);
    return true;
}

bool put(FILE* f, const char* text, long& written)
{
    return put(f, text, strlen(text), written);
}

// "<name>count" and "<name><index>", malloc'ed (null when out of memory).
char* array_count_key(const char* name)
{
    size_t size = strlen(name) + sizeof "count";
    char* key = static_cast<char*>(malloc(size));
    if (key)
        snprintf(key, size, "%scount", name);
    return key;
}

char* array_element_key(const char* name, long index)
{
    size_t size = strlen(name) + 24;
    char* key = static_cast<char*>(malloc(size));
    if (key)
        snprintf(key, size, "%s%ld", name, index);
    return key;
}

}  // namespace

CRwIni::CRwIni(const char* path) : CRwIni(kNameMax, true, false, nullptr)
{
    if (path)
        Load(path);
}

CRwIni::CRwIni(CBlockAlloc* alloc) : CRwIni(kNameMax, true, false, alloc) {}

CRwIni::CRwIni(unsigned int nameMax, bool foldCase, bool heapTables, CBlockAlloc* alloc)
    : m_nKeyHint(kInitialKeyHint),
      m_nameMax(nameMax < kLongestNameMax ? nameMax : kLongestNameMax),
      m_foldCase(foldCase),
      m_heapTables(heapTables),
      m_alloc(alloc)
{
    Reset();
}

CRwIni::~CRwIni()
{
    _freeall();
}

void CRwIni::Release()
{
    _freeall();
}

// Clears the file state and the (already freed) content; the key hint and
// the allocator are kept.
void CRwIni::Reset()
{
    m_path.clear();
    m_stamp = FileStamp{};
    m_dirty = false;
    m_headComment = nullptr;
    memset(&m_sections, 0, sizeof m_sections);
}

void CRwIni::_freeall()
{
    free(m_headComment);
    m_headComment = nullptr;
    RmAll();
    Reset();
}

void* CRwIni::Alloc(size_t size)
{
    return m_alloc ? m_alloc->Alloc(size) : malloc(size);
}

void CRwIni::Free(void* ptr)
{
    if (m_alloc)
        m_alloc->Free(ptr);
    else
        free(ptr);
}

CRwIni::FileStamp CRwIni::getftime(const char* path)
{
    FileStamp stamp{};
    struct stat st;
    if (stat(path, &st) != 0)
        return stamp;
    stamp.valid = true;
    stamp.mtime = st.st_mtim.tv_sec;
    stamp.mtimeNsec = st.st_mtim.tv_nsec;
    stamp.size = st.st_size;
    stamp.ino = st.st_ino;
    stamp.dev = st.st_dev;
    return stamp;
}

int CRwIni::Load(const char* path)
{
    if (!path || m_path == path) {
        FileStamp now = getftime(m_path.c_str());
        if (m_stamp.valid && now.valid && now.mtime == m_stamp.mtime && now.mtimeNsec == m_stamp.mtimeNsec &&
            now.size == m_stamp.size && now.ino == m_stamp.ino && now.dev == m_stamp.dev)
            return 0;
    }
    std::string target = path ? path : m_path;
    _freeall();
    m_path = target;
    return _load();
}

bool CRwIni::IsLoadOk() const
{
    return !m_path.empty() && m_stamp.valid;
}

int CRwIni::IsFileDiff(const char* path) const
{
    return path && m_path != path;
}

bool CRwIni::IsDirty() const
{
    return m_dirty;
}

int CRwIni::_load()
{
    FILE* f = fopen(m_path.c_str(), "r");
    if (!f)
        return -1;
    // The stamp of the file as opened: a change made while reading shows later.
    FileStamp stamp{};
    struct stat st;
    if (fstat(fileno(f), &st) == 0) {
        stamp = FileStamp{true, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size, st.st_ino, st.st_dev};
    }
    // Whole lines of any length, so that every value written by Save reads
    // back as it was. A NUL ends the text of a line.
    char* line = nullptr;
    size_t capacity = 0;
    std::string pending;  // comment lines not yet attached
    rwini_section_t* current = nullptr;
    // Comments gathered per section while reading (a section may come back
    // many times), given to the sections at the end.
    std::unordered_map<rwini_section_t*, std::string> comments;
    auto attach = [&]() {
        if (pending.empty())
            return;
        if (current)
            comments[current] += pending;
        else
            append_text(&m_headComment, pending.data(), pending.size());
        pending.clear();
    };
    int rc = 0;
    while (rc == 0 && getline(&line, &capacity, f) != -1) {
        const char* p = line;
        while (*p && isspace(static_cast<unsigned char>(*p)))
            p++;
        if (*p == ';' || *p == '#') {
            pending += line;
        } else if (*p == '[') {
            // The name ends at the first ']' that ends the line; without one,
            // it is the rest of the line.
            const char* name = p + 1;
            const char* close = strchr(name, ']');
            while (close && !is_line_end(close[1]))
                close = strchr(close + 1, ']');
            size_t len = close ? static_cast<size_t>(close - name) : trim_line_end(name, strlen(name));
            attach();
            current = _insert_section(name, len);
            if (!current)
                rc = -2;
        } else if (current) {
            // "key = value": one space on each side of the first '=' belongs
            // to the separator.
            const char* eq = strchr(p, '=');
            if (!eq || eq == p)
                continue;
            size_t klen = static_cast<size_t>(eq - p);
            if (p[klen - 1] == ' ')
                klen--;
            const char* value = eq + 1;
            if (*value == ' ')
                value++;
            _insert_key(current, p, klen, value, trim_line_end(value, strlen(value)), false);
        }
    }
    if (rc == 0 && (ferror(f) || !feof(f)))
        rc = -1;  // a read error, or no memory for a line
    free(line);
    fclose(f);
    if (rc == 0) {
        // Comments after the last section stay with it (before any section:
        // they are the head comment).
        attach();
        m_stamp = stamp;
    }
    for (const auto& gathered : comments)
        append_text(&gathered.first->comment, gathered.second.data(), gathered.second.size());
    if (rc == -1) {
        std::string path = m_path;
        _freeall();
        m_path = path;
    }
    return rc;
}

unsigned int CRwIni::LookupName(const char* name, char* dst) const
{
    return LookupName(name, strnlen(name, m_nameMax), dst);
}

unsigned int CRwIni::LookupName(const char* name, size_t len, char* dst) const
{
    if (len > m_nameMax)
        len = m_nameMax;
    for (size_t i = 0; i < len; i++) {
        char c = name[i];
        dst[i] = (m_foldCase && c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    dst[len] = '\0';
    return static_cast<unsigned int>(len);
}

rwini_section_t* CRwIni::FindSection(const char* section)
{
    if (!section)
        return nullptr;
    char lookup[kLongestNameMax + 1];
    unsigned int len = LookupName(section, lookup);
    return static_cast<rwini_section_t*>(hash_finddata(&m_sections, lookup, len, nullptr));
}

char* CRwIni::FindValue(const char* section, const char* key)
{
    rwini_section_t* sec = FindSection(section);
    if (!sec || !key)
        return nullptr;
    char lookup[kLongestNameMax + 1];
    unsigned int len = LookupName(key, lookup);
    rwini_key_t* rec = static_cast<rwini_key_t*>(hash_finddata(&sec->keys, lookup, len, nullptr));
    return rec ? rec->value : nullptr;
}

rwini_section_t* CRwIni::_insert_section(const char* name, size_t len)
{
    char lookup[kLongestNameMax + 1];
    unsigned int lookupLen = LookupName(name, strnlen(name, len), lookup);
    rwini_section_t* sec =
        static_cast<rwini_section_t*>(hash_finddata(&m_sections, lookup, lookupLen, nullptr));
    if (sec)
        return sec;
    CBlockAlloc* tableAlloc = m_heapTables ? nullptr : m_alloc;
    if (!m_sections.arBuckets &&
        hash_create_alloc(&m_sections, kSectionTableSize, nullptr, nullptr, tableAlloc) != 0)
        return nullptr;
    sec = static_cast<rwini_section_t*>(Alloc(sizeof(rwini_section_t)));
    if (!sec)
        return nullptr;
    sec->name = static_cast<char*>(Alloc(len + 1));
    sec->comment = nullptr;
    memset(&sec->keys, 0, sizeof sec->keys);
    if (!sec->name ||
        hash_create_alloc(&sec->keys, static_cast<unsigned int>(m_nKeyHint), nullptr, nullptr, tableAlloc) !=
            0 ||
        hash_insert(&m_sections, lookup, lookupLen, sec) != 0) {
        FreeSection(sec);
        return nullptr;
    }
    memcpy(sec->name, name, len);
    sec->name[len] = '\0';
    return sec;
}

// 0 inserted; 1 the key exists and replace is false (nothing changed);
// -3 no memory for the record; -4 the record could not be inserted.
int CRwIni::_insert_key(rwini_section_t* sec, const char* key, size_t klen, const char* value, size_t vlen,
                        bool replace)
{
    char lookup[kLongestNameMax + 1];
    unsigned int lookupLen = LookupName(key, klen, lookup);
    if (!replace && hash_finddata(&sec->keys, lookup, lookupLen, nullptr))
        return 1;
    rwini_key_t* rec =
        static_cast<rwini_key_t*>(Alloc(sizeof(rwini_key_t) + klen + vlen + kSeparatorLen + 1));
    if (!rec)
        return -3;
    char* line = line_of(rec);
    memcpy(line, key, klen);
    memcpy(line + klen, kSeparator, kSeparatorLen);
    rec->value = line + klen + kSeparatorLen;
    memcpy(rec->value, value, vlen);
    rec->value[vlen] = '\0';
    if (replace) {
        void* old = hash_remove(&sec->keys, lookup, lookupLen, nullptr);
        if (old)
            Free(old);
    }
    if (hash_insert(&sec->keys, lookup, lookupLen, rec) != 0) {
        Free(rec);
        return -4;
    }
    if (sec->keys.nNumOfElements >= kKeyHintThreshold)
        m_nKeyHint = sec->keys.nNumOfElements;
    return 0;
}

void CRwIni::FreeSection(rwini_section_t* sec)
{
    // Records taken from an allocator go back with its FreeAll.
    hash_destroy(&sec->keys, m_alloc ? nullptr : free);
    if (sec->name)
        Free(sec->name);
    free(sec->comment);
    Free(sec);
}

int CRwIni::Save(const char* path)
{
    if (!path || m_path == path) {
        if (!m_dirty)
            return 0;
        path = m_path.c_str();
    }
    FILE* f = fopen(path, "w");
    if (!f)
        return -1;
    // Where each part written whole ends (the head comment, every section).
    std::vector<long> ends{0};
    long written = 0;
    bool ok = !m_headComment || (put(f, m_headComment, written) && put(f, kLineEnd, written));
    if (ok)
        ends.push_back(written);
    for (Bucket* b = m_sections.pListHead; ok && b; b = b->pListNext) {
        ok = _save_section(f, static_cast<rwini_section_t*>(b->pData), written) == 0;
        if (ok)
            ends.push_back(written);
    }
    if (ok && fflush(f) == 0) {
        if (fclose(f) != 0)
            return -1;
        m_dirty = false;
        return 0;
    }
    KeepWholeParts(f, ends);
    fclose(f);
    return -1;
}

// Writes show on disk only as the stream flushes them, so after a failed
// write the file may end inside any part: cut it back to the last part that
// reached the disk whole.
void CRwIni::KeepWholeParts(FILE* f, const std::vector<long>& ends)
{
    int fd = fileno(f);
    struct stat st;
    long keep = 0;
    if (fstat(fd, &st) == 0) {
        for (long end : ends) {
            if (end <= st.st_size)
                keep = end;
        }
    }
    int truncated = ftruncate(fd, keep);
    (void)truncated;  // the save has failed either way
}

int CRwIni::_save_section(FILE* f, rwini_section_t* sec, long& written)
{
    if (!put(f, "[", written) || !put(f, sec->name, written) || !put(f, "]", written) ||
        !put(f, kLineEnd, written))
        return -1;
    if (sec->comment && (!put(f, sec->comment, written) || !put(f, kLineEnd, written)))
        return -1;
    for (Bucket* b = sec->keys.pListHead; b; b = b->pListNext) {
        rwini_key_t* rec = static_cast<rwini_key_t*>(b->pData);
        if (!put(f, line_of(rec), written) || !put(f, kLineEnd, written) || ferror(f))
            return -1;
    }
    return put(f, kLineEnd, written) ? 0 : -1;
}

int CRwIni::ExistSection(const char* section)
{
    return FindSection(section) ? 1 : 0;
}

int CRwIni::ExistKey(const char* section, const char* key)
{
    return FindValue(section, key) ? 1 : 0;
}

int CRwIni::RmSection(const char* section)
{
    if (!section)
        return 0;
    char lookup[kLongestNameMax + 1];
    unsigned int len = LookupName(section, lookup);
    rwini_section_t* sec = static_cast<rwini_section_t*>(hash_remove(&m_sections, lookup, len, nullptr));
    if (!sec)
        return 0;
    FreeSection(sec);
    m_dirty = true;
    return 1;
}

int CRwIni::RmKey(const char* section, const char* key)
{
    rwini_section_t* sec = FindSection(section);
    if (!sec || !key)
        return 0;
    char lookup[kLongestNameMax + 1];
    unsigned int len = LookupName(key, lookup);
    void* rec = hash_remove(&sec->keys, lookup, len, nullptr);
    if (!rec)
        return 0;
    Free(rec);
    m_dirty = true;
    return 1;
}

int CRwIni::RmAll()
{
    for (Bucket* b = m_sections.pListHead; b; b = b->pListNext)
        FreeSection(static_cast<rwini_section_t*>(b->pData));
    hash_destroy(&m_sections, nullptr);
    if (m_alloc)
        m_alloc->FreeAll();
    memset(&m_sections, 0, sizeof m_sections);
    m_dirty = true;
    return 1;
}

int CRwIni::RmArray(const char* section, const char* prefix)
{
    rwini_section_t* sec = FindSection(section);
    if (!sec || !prefix)
        return 0;
    size_t plen = strlen(prefix);
    Bucket* b = sec->keys.pListHead;
    while (b) {
        Bucket* next = b->pListNext;
        rwini_key_t* rec = static_cast<rwini_key_t*>(b->pData);
        const char* name = line_of(rec);
        if (key_length(rec) >= plen &&
            (m_foldCase ? strncasecmp(name, prefix, plen) : strncmp(name, prefix, plen)) == 0) {
            hash_removebucket(&sec->keys, b);
            Free(rec);
        }
        b = next;
    }
    m_dirty = true;
    return 1;
}

std::vector<std::string> CRwIni::GetSections()
{
    std::vector<std::string> names;
    for (Bucket* b = m_sections.pListHead; b; b = b->pListNext)
        names.emplace_back(static_cast<rwini_section_t*>(b->pData)->name);
    return names;
}

std::vector<std::string> CRwIni::GetKeys(const char* section)
{
    std::vector<std::string> keys;
    rwini_section_t* sec = FindSection(section);
    if (!sec)
        return keys;
    for (Bucket* b = sec->keys.pListHead; b; b = b->pListNext)
        keys.emplace_back(b->arKey, b->nKeyLength);
    return keys;
}

const char* CRwIni::GetString(const char* section, const char* key, char* dst, int size, const char* def)
{
    const char* value = FindValue(section, key);
    if (!value) {
        if (dst && def && size > 0)
            copy_text(dst, size, def);
        return kEmpty;
    }
    if (!dst || size <= 0)
        return value;
    copy_text(dst, size, value);
    return dst;
}

long CRwIni::GetLong(const char* section, const char* key, long def)
{
    const char* value = FindValue(section, key);
    return (value && *value) ? atol(value) : def;
}

unsigned long CRwIni::GetULong(const char* section, const char* key, unsigned long def)
{
    const char* value = FindValue(section, key);
    if (!value || !*value)
        return def;
    char text[kNumberText + 1];
    copy_text(text, sizeof text, value);
    return strtoul(text, nullptr, 10);
}

unsigned long long CRwIni::GetULongLong(const char* section, const char* key, unsigned long long def)
{
    const char* value = FindValue(section, key);
    if (!value || !*value)
        return def;
    char text[kNumberText + 1];
    copy_text(text, sizeof text, value);
    return strtoull(text, nullptr, 10);
}

int CRwIni::GetBin(const char* section, const char* key, char* dst, int size, const char* def)
{
    if (!dst || size <= 0)
        return -1;
    const char* value = FindValue(section, key);
    if (!value) {
        if (def)
            copy_text(dst, size, def);
        return -1;
    }
    size_t digits = strnlen(value, 2 * static_cast<size_t>(size));
    size_t n = hex2bin(value, digits, dst);
    if (n < static_cast<size_t>(size))
        dst[n] = '\0';
    return 0;
}

const char** CRwIni::GetStringArray(const char* section, const char* name)
{
    if (!name)
        return nullptr;
    char* countKey = array_count_key(name);
    if (!countKey)
        return nullptr;
    long count = GetLong(section, countKey, 0);
    free(countKey);
    if (count < 1 || count > kMaxArrayCount)
        return nullptr;
    const char** items = static_cast<const char**>(calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
    if (!items)
        return nullptr;
    for (long i = 0; i < count; i++) {
        char* key = array_element_key(name, i);
        if (!key) {
            free(items);
            return nullptr;
        }
        items[i] = GetString(section, key);
        free(key);
    }
    return items;
}

int CRwIni::SetVal(const char* section, const char* key, const char* value)
{
    if (!section)
        return -1;
    if (!key)
        return -4;
    rwini_section_t* sec = _insert_section(section, strlen(section));
    if (!sec)
        return -1;
    m_dirty = true;
    if (!value)
        value = "";
    return _insert_key(sec, key, strlen(key), value, strlen(value), true);
}

int CRwIni::SetVal(const char* section, const char* key, long value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", static_cast<int>(value));
    return SetVal(section, key, text);
}

int CRwIni::SetVal(const char* section, const char* key, int value)
{
    return SetVal(section, key, static_cast<long>(value));
}

int CRwIni::SetULong(const char* section, const char* key, unsigned long value)
{
    char text[16];
    snprintf(text, sizeof text, "%u", static_cast<unsigned int>(value));
    return SetVal(section, key, text);
}

int CRwIni::SetULongLong(const char* section, const char* key, unsigned long long value)
{
    char text[24];
    snprintf(text, sizeof text, "%llu", value);
    return SetVal(section, key, text);
}

int CRwIni::SetBin(const char* section, const char* key, const char* data, int len)
{
    if (len < 0 || (!data && len > 0))
        return -1;
    char* hex = static_cast<char*>(malloc(2 * static_cast<size_t>(len) + 1));
    if (!hex)
        return -1;
    bin2hex(data, len, hex);
    int rc = SetVal(section, key, hex);
    free(hex);
    return rc;
}

int CRwIni::SetStringArray(const char* section, const char* name, const char* value)
{
    if (!name)
        return -1;
    char* countKey = array_count_key(name);
    if (!countKey)
        return -1;
    long count = GetLong(section, countKey, 0);
    char* elementKey = array_element_key(name, count);
    if (!elementKey) {
        free(countKey);
        return -1;
    }
    // The count comes from the file: step it without overflow (only its low
    // 32 bits are written).
    long next = static_cast<long>(static_cast<unsigned long>(count) + 1);
    int rc = 0;
    if (SetVal(section, countKey, next) != 0)
        rc = -2;
    else if (SetVal(section, elementKey, value) != 0)
        rc = -3;
    free(countKey);
    free(elementKey);
    return rc;
}
