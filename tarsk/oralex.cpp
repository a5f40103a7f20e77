/*
 * Turns SQL text into tokens that remember their byte range in the source, and reads token ranges
 * with a cursor that advances only on a match. oraTokenize skips blanks and comments, then
 * classifies each token by its first byte as a word, number, quoted string, quoted name or symbol,
 * taking the two-byte operators whole. COraReader holds pointers to the text and the token vector
 * plus a position and an end. Its matching methods either consume and return true or leave the
 * position as it was, so callers can try alternatives in turn. group and raw recover sub-ranges
 * and their exact source text, which lets callers cut statements apart without losing their
 * spelling.
 */
#include "tarsk/oralex.h"

#include <cctype>
#include <cstdlib>
#include <strings.h>

namespace {

bool isWordStart(unsigned char c)
{
    // Every byte from 0x80 up counts as a letter, so a UTF-8 name stays one word token.
    return std::isalpha(c) || c == '_' || c >= 0x80;
}

bool isWordPart(unsigned char c)
{
    // "$" and "#" may continue a word but never begin one, so "$x" yields the symbol "$" and then
    // the word "x".
    return std::isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80;
}

// Reads a text closed by `quote`, where a doubled quote stands for one.
// `pos` is on the opening quote; afterwards it is past the closing one.
bool readQuoted(const std::string& text, size_t& pos, char quote, std::string& value)
{
    // Starts one past the opening quote. Example: 'it''s' gives the value it's, and pos ends just
    // past the final quote.
    for (++pos; pos < text.size(); ++pos) {
        if (text[pos] != quote) {
            value += text[pos];
        } else if (pos + 1 < text.size() && text[pos + 1] == quote) {
            value += quote;
            ++pos;
        } else {
            ++pos;
            return true;
        }
    }
    // The text ended before a closing quote; pos is then text.size().
    return false;
}

// Skips blanks and comments; false when a comment is not closed.
bool skipSpace(const std::string& text, size_t& pos)
{
    while (pos < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[pos]))) {
            ++pos;
        } else if (text.compare(pos, 2, "--") == 0) {
            // A "--" comment ends at its newline, which the isspace branch then consumes; without
            // a newline it runs to the end of the text.
            pos = text.find('\n', pos);
            if (pos == std::string::npos)
                pos = text.size();
        } else if (text.compare(pos, 2, "/*") == 0) {
            size_t close = text.find("*/", pos + 2);
            if (close == std::string::npos)
                return false;
            pos = close + 2;
        } else {
            break;
        }
    }
    return true;
}

}  // namespace

bool oraTokenize(const std::string& text, std::vector<COraToken>& tokens)
{
    // Each pair is compared with the two bytes at pos; any match makes the symbol two bytes long.
    static const char* const kPairs[] = {"<=", ">=", "<>", "!=", "||"};
    tokens.clear();
    size_t pos = 0;
    while (true) {
        if (!skipSpace(text, pos))
            return false;
        if (pos >= text.size())
            return true;
        // begin is fixed here; end is set once the token has been read, so both span any quotes.
        COraToken token{COraTokenKind::Symbol, "", pos, pos};
        unsigned char c = static_cast<unsigned char>(text[pos]);
        if (isWordStart(c)) {
            token.kind = COraTokenKind::Word;
            while (pos < text.size() && isWordPart(static_cast<unsigned char>(text[pos])))
                ++pos;
            token.text = text.substr(token.begin, pos - token.begin);
        } else if (std::isdigit(c)) {
            token.kind = COraTokenKind::Number;
            // Dots are taken without limit, so "1.2.3" is one Number token, while a leading "." is
            // a Symbol.
            while (pos < text.size() &&
                   (std::isdigit(static_cast<unsigned char>(text[pos])) || text[pos] == '.'))
                ++pos;
            token.text = text.substr(token.begin, pos - token.begin);
        } else if (c == '\'' || c == '"') {
            token.kind = c == '\'' ? COraTokenKind::String : COraTokenKind::QuotedName;
            // text receives the unquoted value with doubled quotes undone, while begin and end
            // still cover the quotes.
            if (!readQuoted(text, pos, static_cast<char>(c), token.text))
                return false;
        } else {
            size_t length = 1;
            // Any other byte is a one-byte symbol, for example "(" or "-"; "<>" or "||" take two
            // bytes.
            for (const char* pair : kPairs) {
                if (text.compare(pos, 2, pair) == 0)
                    length = 2;
            }
            token.text = text.substr(pos, length);
            pos += length;
        }
        token.end = pos;
        tokens.push_back(token);
    }
}

bool oraIsWord(const COraToken& token, const char* word)
{
    return token.kind == COraTokenKind::Word && strcasecmp(token.text.c_str(), word) == 0;
}

bool COraReader::word(const char* word)
{
    // The comparison ignores case, so word("commit") also matches COMMIT.
    if (atEnd() || !oraIsWord(token(), word))
        return false;
    ++m_pos;
    return true;
}

bool COraReader::symbol(const char* symbol)
{
    if (atEnd() || token().kind != COraTokenKind::Symbol || token().text != symbol)
        return false;
    ++m_pos;
    return true;
}

bool COraReader::string(std::string& value)
{
    if (atEnd() || token().kind != COraTokenKind::String)
        return false;
    value = token().text;
    ++m_pos;
    return true;
}

bool COraReader::quoted(std::string& value)
{
    // The two token kinds differ, so at most one of the two readers can match.
    return quotedName(value) || string(value);
}

bool COraReader::quotedName(std::string& value)
{
    if (atEnd() || token().kind != COraTokenKind::QuotedName)
        return false;
    value = token().text;
    ++m_pos;
    return true;
}

bool COraReader::name(std::string& value)
{
    // Consumes word, ".", word, and so on. A trailing dot ("A.") leaves a "." as the last consumed
    // token, so the reader resets and fails.
    size_t start = m_pos;
    while (!atEnd() && token().kind == COraTokenKind::Word) {
        ++m_pos;
        if (!symbol("."))
            break;
    }
    if (m_pos == start || (*m_tokens)[m_pos - 1].kind != COraTokenKind::Word) {
        m_pos = start;
        return false;
    }
    // The value is the source text of the range, so "s . t" keeps its blanks.
    value = raw(start, m_pos);
    return true;
}

bool COraReader::identifier(std::string& value)
{
    if (atEnd())
        return false;
    if (token().kind == COraTokenKind::Word) {
        value = token().text;
    } else if (token().kind == COraTokenKind::QuotedName) {
        // A quoted name is wrapped in quotes again with inner quotes doubled, so the value can be
        // pasted back into SQL as one identifier.
        value = "\"";
        for (char c : token().text)
            value += c == '"' ? std::string("\"\"") : std::string(1, c);
        value += '"';
    } else {
        return false;
    }
    ++m_pos;
    return true;
}

bool COraReader::number(std::string& value)
{
    if (atEnd() || token().kind != COraTokenKind::Number)
        return false;
    value = token().text;
    ++m_pos;
    return true;
}

bool COraReader::skip()
{
    if (atEnd())
        return false;
    // A "(" whose group never closes is stepped over as a single token.
    COraReader inner;
    std::string text;
    if (!group(inner, text))
        ++m_pos;
    return true;
}

bool COraReader::group(COraReader& inner, std::string& text)
{
    if (atEnd() || token().kind != COraTokenKind::Symbol || token().text != "(")
        return false;
    // Counts parentheses from the opening one. An unmatched "(" returns false with the position
    // unchanged, and inner excludes both parentheses.
    int depth = 0;
    for (size_t i = m_pos; i < m_end; ++i) {
        const COraToken& t = (*m_tokens)[i];
        if (t.kind != COraTokenKind::Symbol)
            continue;
        if (t.text == "(")
            ++depth;
        if (t.text == ")" && --depth == 0) {
            inner = COraReader(m_text, m_tokens, m_pos + 1, i);
            text = raw(m_pos + 1, i);
            m_pos = i + 1;
            return true;
        }
    }
    return false;
}

bool COraReader::separator(char& value)
{
    size_t start = m_pos;
    std::string text;
    // X'hh' needs exactly two hex digits. Example: X'09' gives a tab. On failure the x is given
    // back.
    if (word("x")) {
        if (!string(text) || text.size() != 2) {
            m_pos = start;
            return false;
        }
        value = static_cast<char>(std::strtol(text.c_str(), nullptr, 16));
        return true;
    }
    if (!string(text))
        return false;
    // The two characters backslash and t stand for a tab, since the string token holds them
    // literally.
    if (text == "\\t") {
        value = '\t';
    } else if (text.size() == 1) {
        value = text[0];
    } else {
        m_pos = start;
        return false;
    }
    return true;
}

std::string COraReader::rest()
{
    // Only the source bytes from the first token's start to the last token's end are taken, so
    // blanks around the range drop out and blanks inside it stay.
    std::string text = raw(m_pos, m_end);
    m_pos = m_end;
    return text;
}

std::string COraReader::raw(size_t first, size_t last) const
{
    // An empty range gives "". Note that last is exclusive here.
    if (first >= last)
        return "";
    size_t begin = (*m_tokens)[first].begin;
    return m_text->substr(begin, (*m_tokens)[last - 1].end - begin);
}
