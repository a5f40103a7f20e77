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

#endif
