// Text encoding helpers of the CSV reader: a UTF-8 detector, a cutter for
// incomplete UTF-8 tails and a converter between encodings over iconv.
//
// Buffers follow one rule: a capacity (*dstlen, cap) counts the text bytes a
// buffer may receive, and the buffer has one byte more for the terminating NUL.
#ifndef QELVOR_OSTREL_ENCODING_H
#define QELVOR_OSTREL_ENCODING_H

// The local encoding of the operators' files: "GBK".
extern const char* const local_encoding;

// 1 when the first len bytes are valid UTF-8 (no NUL, no control byte outside
// bell, backspace, tab, LF, FF, CR and escape) holding at least one character
// of 3 or more bytes; else 0. Pure ASCII and text of 2-byte characters only
// give 0: such text is as likely to be GBK.
int IsUTF8(const char* text, unsigned int len);

// Cuts text in place (writes a NUL) before the first byte that cannot be kept:
// a character that would reach beyond len, a control byte, a stray
// continuation byte, 0xFE, 0xFF or a NUL. 1 when all len bytes were kept.
int SplitUTF8(char* text, unsigned int len);

// Copies at most min(srclen, *dstlen) bytes (stopping at a NUL), terminates the
// copy, cuts it with SplitUTF8 and subtracts its length from *dstlen. Does
// nothing when src and dst are the same buffer. 0.
int CopyTo(const char* src, int srclen, char* dst, unsigned int* dstlen);

// Converts srclen bytes of src from encoding `from` to `to` into dst, dropping
// invalid input sequences (and an incomplete sequence at the end), and
// terminates the output; *dstlen is dst's capacity on entry and the space left
// on return. Returns the converter's count of irreversible conversions
// (normally 0); 0 when no conversion is needed (no or equal encodings: the
// text is copied); -1 when the pair is not supported, -2 when invalid input
// cannot be set to be dropped, -3 when the conversion failed (for -1 to -3
// the text is copied as CopyTo does).
int EncodeConvert(const char* src, unsigned int srclen, char* dst, unsigned int* dstlen, const char* from,
                  const char* to);

// Converts the NUL-terminated src from the local encoding to UTF-8 into dst,
// which holds cap bytes, terminator included.
void LocalToUtf8_1(const char* src, char* dst, unsigned int cap);

#endif
