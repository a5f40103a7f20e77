// Splits SQL text, and SQL*Loader control files, into tokens. Each token keeps
// its place in the text, so that a statement can be rewritten piece by piece
// while everything else stays exactly as written.
#ifndef QELVOR_TARSK_ORALEX_H
#define QELVOR_TARSK_ORALEX_H

#include <cstddef>
#include <string>
#include <vector>

enum class COraTokenKind {
    Word,        // a name or keyword: letter or "_" first, then letters, digits, "_", "$", "#"
    Number,      // digits, with an optional fraction
    String,      // '...': text holds the value ('' undone)
    QuotedName,  // "...": text holds the name without its quotes
    Symbol,      // one punctuation character, or one of <= >= <> != ||
};

struct COraToken {
    COraTokenKind kind;
    std::string text;
    size_t begin;  // first byte in the source text
    size_t end;    // one past the last byte
};

// Tokenizes `text`, skipping blanks and comments (-- to the line end, /* */).
// False when a string, quoted name or comment is not closed.
bool oraTokenize(const std::string& text, std::vector<COraToken>& tokens);

// True when `token` is the word `word`, compared without regard to case.
bool oraIsWord(const COraToken& token, const char* word);

// Reads a range of tokens from left to right; each reader consumes its token(s)
// only when they match. The text and the tokens must outlive the reader.
class COraReader {
public:
    COraReader() = default;
    COraReader(const std::string* text, const std::vector<COraToken>* tokens, size_t from, size_t to)
        : m_text(text), m_tokens(tokens), m_pos(from), m_end(to)
    {
    }

    bool atEnd() const { return m_pos >= m_end; }
    size_t remaining() const { return atEnd() ? 0 : m_end - m_pos; }
    // A reader of the same range that starts `offset` tokens further on.
    COraReader from(size_t offset) const { return COraReader(m_text, m_tokens, m_pos + offset, m_end); }
    // A reader of the next `count` tokens only.
    COraReader prefix(size_t count) const
    {
        return COraReader(m_text, m_tokens, m_pos, count < remaining() ? m_pos + count : m_end);
    }

    bool word(const char* word);
    bool symbol(const char* symbol);
    // A '...' string: its value.
    bool string(std::string& value);
    // A '...' string or a "..." quoted name: its value.
    bool quoted(std::string& value);
    // A "..." quoted name: its value.
    bool quotedName(std::string& value);
    // A plain or dotted name (WLAN_0012AB34.KPI), as written.
    bool name(std::string& value);
    // One name as SQL reads it: a plain name as written, a "quoted" one with its quotes.
    bool identifier(std::string& value);
    // A number, as written.
    bool number(std::string& value);
    // Steps over one token, or over a whole parenthesised group; false at the end.
    bool skip();
    // A parenthesised group: `inner` reads its content, `text` is that content as written.
    bool group(COraReader& inner, std::string& text);
    // A field terminator or enclosure: 'c', '\t' or X'hh'.
    bool separator(char& value);
    // The rest of the range as written, without surrounding blanks.
    std::string rest();

private:
    const COraToken& token() const { return (*m_tokens)[m_pos]; }
    std::string raw(size_t first, size_t last) const;

    const std::string* m_text = nullptr;
    const std::vector<COraToken>* m_tokens = nullptr;
    size_t m_pos = 0;
    size_t m_end = 0;
};

#endif
