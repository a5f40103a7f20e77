#include "ostrel/encoding.h"

#include <errno.h>
#include <iconv.h>
#include <strings.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

const char* const local_encoding = "GBK";

namespace {

// Bytes below 0x80 that may appear in text: bell, backspace, tab, LF, FF, CR,
// escape and the printable range.
bool isPlainText(unsigned char c)
{
    return c == 7 || c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == 27 || (c >= 32 && c <= 126);
}

// The number of continuation bytes announced by a UTF-8 lead byte, or -1 for a
// byte that cannot start a character (10xxxxxx, 0xFE, 0xFF).
int continuationCount(unsigned char c)
{
    if ((c & 0xE0) == 0xC0)
        return 1;
    if ((c & 0xF0) == 0xE0)
        return 2;
    if ((c & 0xF8) == 0xF0)
        return 3;
    if ((c & 0xFC) == 0xF8)
        return 4;
    if ((c & 0xFE) == 0xFC)
        return 5;
    return -1;
}

// Runs the whole input through the converter, dropping invalid sequences and
// an incomplete sequence at the end. glibc's //IGNORE skips invalid input but
// still reports EILSEQ, sometimes before the input is used up; a call that
// makes no progress has its offending byte skipped here. True when all input
// was consumed and the output fitted; count receives the irreversible
// conversions.
bool convertAll(iconv_t cd, const char* src, size_t srclen, char* dst, size_t* outleft, size_t* count)
{
    char* in = const_cast<char*>(src);
    size_t inleft = srclen;
    char* out = dst;
    *count = 0;
    while (inleft > 0) {
        const size_t before = inleft;
        const size_t r = iconv(cd, &in, &inleft, &out, outleft);
        if (r != static_cast<size_t>(-1)) {
            *count += r;
            break;
        }
        if (errno == EINVAL)
            break;  // a character cut at the end of the text: dropped
        if (errno != EILSEQ)
            return false;  // E2BIG or a broken converter
        if (inleft == before) {
            ++in;
            --inleft;
        }
    }
    if (iconv(cd, nullptr, nullptr, &out, outleft) == static_cast<size_t>(-1))
        return false;
    *out = '\0';
    return true;
}

}  // namespace

int IsUTF8(const char* text, unsigned int len)
{
    if (text == nullptr)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    int found = 0;
    unsigned int i = 0;
    while (i < len && p[i] != 0) {
        if (p[i] < 0x80) {
            if (!isPlainText(p[i]))
                break;
            ++i;
            continue;
        }
        const int follow = continuationCount(p[i]);
        if (follow < 0)
            break;
        if (follow >= 2)
            found = 1;
        for (int k = 1; k <= follow; ++k) {
            const unsigned int at = i + k;
            if (at >= len || p[at] == 0 || (p[at] & 0xC0) != 0x80)
                return 0;
        }
        i += follow + 1;
    }
    return i == len ? found : 0;
}

int SplitUTF8(char* text, unsigned int len)
{
    if (text == nullptr)
        return 0;
    unsigned char* p = reinterpret_cast<unsigned char*>(text);
    unsigned int i = 0;
    while (i < len) {
        if (p[i] < 0x80) {
            if (!isPlainText(p[i])) {
                p[i] = 0;
                return 0;
            }
            ++i;
            continue;
        }
        const int follow = continuationCount(p[i]);
        if (follow < 0 || len - i <= static_cast<unsigned int>(follow)) {
            p[i] = 0;
            return 0;
        }
        i += follow + 1;
    }
    return 1;
}

int CopyTo(const char* src, int srclen, char* dst, unsigned int* dstlen)
{
    if (src == dst || dst == nullptr || dstlen == nullptr)
        return 0;
    if (src == nullptr)
        srclen = 0;
    size_t n = srclen < 0 ? 0 : static_cast<size_t>(srclen);
    if (n > *dstlen)
        n = *dstlen;
    n = n == 0 ? 0 : strnlen(src, n);
    if (n > 0)
        memcpy(dst, src, n);
    dst[n] = '\0';
    SplitUTF8(dst, static_cast<unsigned int>(n));
    *dstlen -= static_cast<unsigned int>(strlen(dst));
    return 0;
}

int EncodeConvert(const char* src, unsigned int srclen, char* dst, unsigned int* dstlen, const char* from,
                  const char* to)
{
    if (dst == nullptr || dstlen == nullptr)
        return 0;
    if (src == nullptr)
        srclen = 0;
    if (src == nullptr || from == nullptr || to == nullptr || *from == '\0' || *to == '\0' ||
        strcasecmp(from, to) == 0) {
        CopyTo(src, static_cast<int>(srclen), dst, dstlen);
        return 0;
    }

    // glibc drops invalid input only when told so at open time (//IGNORE); a
    // pair that opens only without it is one that cannot be configured.
    iconv_t cd = iconv_open((std::string(to) + "//IGNORE").c_str(), from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        iconv_t plain = iconv_open(to, from);
        int result = -1;
        if (plain != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(plain);
            result = -2;
        }
        CopyTo(src, static_cast<int>(srclen), dst, dstlen);
        return result;
    }

    // Converting in place needs the input kept apart from the output; without
    // memory for it nothing is written.
    std::unique_ptr<char[]> copy;
    const char* input = src;
    if (src == dst) {
        copy.reset(new (std::nothrow) char[static_cast<size_t>(srclen) + 1]);
        if (!copy) {
            iconv_close(cd);
            return 0;
        }
        memcpy(copy.get(), src, srclen);
        copy[srclen] = '\0';
        input = copy.get();
    }

    const unsigned int capacity = *dstlen;
    size_t outleft = capacity;
    size_t count = 0;
    int result;
    if (convertAll(cd, input, srclen, dst, &outleft, &count)) {
        *dstlen = static_cast<unsigned int>(outleft);
        result = static_cast<int>(count);
    } else {
        *dstlen = capacity;
        CopyTo(input, static_cast<int>(srclen), dst, dstlen);
        result = -3;
    }
    iconv_close(cd);
    return result;
}

void LocalToUtf8_1(const char* src, char* dst, unsigned int cap)
{
    if (dst == nullptr || cap == 0)
        return;
    if (src == nullptr) {
        dst[0] = '\0';
        return;
    }
    unsigned int room = cap - 1;
    EncodeConvert(src, static_cast<unsigned int>(strlen(src)), dst, &room, local_encoding, "utf-8");
}
