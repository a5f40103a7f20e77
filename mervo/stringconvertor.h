// Character-set conversion of texts over iconv.
//
// A converter is set once with setEncoding and then converts any number of
// texts. Input that is invalid in the source encoding or cannot be written in
// the target encoding is skipped, and a character cut off at the end of the
// input is dropped, so a conversion always yields a text. Without an encoding
// pair (or with two equal names) texts are copied unchanged.
#ifndef QELVOR_MERVO_STRINGCONVERTOR_H
#define QELVOR_MERVO_STRINGCONVERTOR_H

#include <iconv.h>

#include <stdexcept>
#include <string>

class CStringConvertor {
public:
    // Thrown by setEncoding when iconv cannot convert between the two names.
    class CBadEncoding : public std::runtime_error {
    public:
        CBadEncoding(const char* from, const char* to);
        // Out of line: the class's type information lives in this library.
        ~CBadEncoding() override;
    };

    CStringConvertor();
    ~CStringConvertor();
    CStringConvertor(const CStringConvertor&) = delete;
    CStringConvertor& operator=(const CStringConvertor&) = delete;

    // Converts from `from` into `to` from now on. Equal names (ignoring case)
    // change nothing. Throws CBadEncoding when the pair is not supported; the
    // converter then copies texts unchanged.
    void setEncoding(const char* from, const char* to);

    std::string operator()(const char* text) const;
    std::string& operator()(const char* text, std::string& out) const;
    // A null text converts to an empty one.
    std::string& convert(const char* text, std::string& out) const;
    std::string& convert(const char* text, unsigned long length, std::string& out) const;

private:
    void close();

    iconv_t m_cd;
};

#endif
