#include "mervo/stringconvertor.h"

#include <assert.h>
#include <errno.h>
#include <string.h>
#include <strings.h>

namespace {

const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);
const size_t kFailed = static_cast<size_t>(-1);
const size_t kOutputBufferSize = 4096;

// glibc's iconv skips invalid and unconvertible input when the target name
// carries this suffix.
const char kDiscardInvalid[] = "//IGNORE";

}  // namespace

CStringConvertor::CBadEncoding::CBadEncoding(const char* from, const char* to)
    : std::runtime_error(std::string("can't convert from ") + from + " to " + to)
{
}

CStringConvertor::CBadEncoding::~CBadEncoding() = default;

CStringConvertor::CStringConvertor() : m_cd(kNoConversion) {}

CStringConvertor::~CStringConvertor()
{
    close();
}

void CStringConvertor::close()
{
    if (m_cd != kNoConversion)
        iconv_close(m_cd);
    m_cd = kNoConversion;
}

void CStringConvertor::setEncoding(const char* from, const char* to)
{
    assert(from && to);
    if (strcasecmp(from, to) == 0)
        return;
    close();
    m_cd = iconv_open((std::string(to) + kDiscardInvalid).c_str(), from);
    if (m_cd == kNoConversion)
        throw CBadEncoding(from, to);
}

std::string CStringConvertor::operator()(const char* text) const
{
    std::string out;
    return convert(text, out);
}

std::string& CStringConvertor::operator()(const char* text, std::string& out) const
{
    return convert(text, out);
}

std::string& CStringConvertor::convert(const char* text, std::string& out) const
{
    return convert(text, text ? strlen(text) : 0, out);
}

// Converts through one output buffer that is emptied into `out` after every
// iconv call. With invalid input discarded glibc still ends a call that
// skipped something with EILSEQ; that is an error only when the call made no
// progress at all. A cut-off character at the end (EINVAL) is dropped. The
// final call writes any sequence that returns the target to its initial
// shift state, so every text converts on its own, whatever came before.
std::string& CStringConvertor::convert(const char* text, unsigned long length, std::string& out) const
{
    if (m_cd == kNoConversion) {
        out.assign(text ? text : "", text ? length : 0);
        return out;
    }
    out.clear();
    char buffer[kOutputBufferSize];
    char* in = const_cast<char*>(text ? text : "");
    size_t inLeft = text ? length : 0;
    bool inputDone = false;
    for (;;) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const char* inBefore = in;
        size_t rc = inputDone ? iconv(m_cd, nullptr, nullptr, &outPtr, &outLeft)
                              : iconv(m_cd, &in, &inLeft, &outPtr, &outLeft);
        int error = errno;
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc == kFailed && error == E2BIG)
            continue;
        if (inputDone)
            break;
        bool progress = in != inBefore || outPtr != buffer;
        if (rc == kFailed && error == EILSEQ && inLeft > 0 && progress)
            continue;
        // Success, skipped input at the end, a cut-off final character, or
        // an error that cannot be got past: keep what was converted.
        inputDone = true;
    }
    return out;
}
