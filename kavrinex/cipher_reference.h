// A plain model of the buffer cipher for the tests: every bit in its own byte,
// each step done as written, no precomputed tables. The production cipher
// (cipher.h) must agree with it on every key and block.
//
// The substitution offset is a parameter: with cipher_tables::kSubstitutionOffset
// it is the buffer cipher, with 0 it is standard DES on bit-reversed bytes,
// which lets the tests check the tables against the published DES vectors.
#ifndef QELVOR_KAVRINEX_CIPHER_REFERENCE_H
#define QELVOR_KAVRINEX_CIPHER_REFERENCE_H

class CBufferEncodeReference {
public:
    explicit CBufferEncodeReference(int substitution_offset);

    void InitKey(const char* key);
    void DES(char* out, const char* in, bool decrypt);

private:
    void F_func(char R[32], const char K[48]);
    void S_func(char out[32], const char in[48]);

    const int m_substitution_offset;
    char m_subkey[16][48];
};

#endif
