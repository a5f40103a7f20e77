// DES and triple DES (EDE, two or three keys), electronic-codebook mode.
//
// Two interfaces over one engine: the DES class (one key schedule for one
// direction, with padding helpers), and the des_/des3_ functions over a
// caller-owned context that holds the encryption and decryption schedules.
// Schedules are kept in the "cooked" form that desfunc reads: two words per
// round holding the eight 6-bit subkey groups.
#ifndef QELVOR_MERVO_DES_H
#define QELVOR_MERVO_DES_H

#include <array>

extern "C" {

typedef struct {
    unsigned long esk[32];  // encryption schedule
    unsigned long dsk[32];  // decryption schedule
} des_context;

typedef struct {
    unsigned long esk[96];  // three schedules in a row
    unsigned long dsk[96];
} des3_context;

// Builds both schedules of one key; returns 0.
int des_set_key(des_context* ctx, unsigned char key[8]);
// The encryption schedule of one key.
void des_main_ks(unsigned long schedule[32], unsigned char key[8]);
void des_encrypt(des_context* ctx, unsigned char input[8], unsigned char output[8]);
void des_decrypt(des_context* ctx, unsigned char input[8], unsigned char output[8]);
void des_crypt(unsigned long schedule[32], unsigned char input[8], unsigned char output[8]);

// Encryption E(k1) D(k2) E(k1), decryption D(k1) E(k2) D(k1); returns 0.
int des3_set_2keys(des3_context* ctx, unsigned char k1[8], unsigned char k2[8]);
// Encryption E(k1) D(k2) E(k3), decryption D(k3) E(k2) D(k1); returns 0.
int des3_set_3keys(des3_context* ctx, unsigned char k1[8], unsigned char k2[8], unsigned char k3[8]);
void des3_encrypt(des3_context* ctx, unsigned char input[8], unsigned char output[8]);
void des3_decrypt(des3_context* ctx, unsigned char input[8], unsigned char output[8]);
void des3_crypt(unsigned long schedule[96], unsigned char input[8], unsigned char output[8]);

}  // extern "C"

// One DES key schedule for one direction. Blocks of 8 bytes are transformed
// each on its own; input and output may be the same buffer.
class DES {
public:
    enum Mode { ENCRYPT = 0, DECRYPT = 1 };

    // Set the schedule from the 8-byte key for the direction, then transform
    // `blocks` blocks. False, with nothing done, on an absent buffer or key or
    // blocks <= 0.
    bool encrypt(char* key, char* in, char* out, int blocks);
    bool decrypt(char* key, char* in, char* out, int blocks);

    // Pads len bytes with 8 - len % 8 copies of the complement of the last
    // byte and encrypts the (len / 8 + 1) * 8 bytes in place: the caller
    // provides room for 8 bytes beyond len. False, with nothing written, if the
    // key or data is absent or len < 1.
    bool yencrypt(char* key, char* data, int len);
    // Decrypts `blocks` blocks in place; when len is given, checks and strips
    // the padding and stores the data length there. False if data is absent,
    // blocks <= 0 or the padding is not valid (the decrypted bytes stay).
    bool ydecrypt(char* key, char* data, int blocks, int* len);

    void des(unsigned char* in, unsigned char* out, int blocks);
    void des_block(unsigned char* in, unsigned char* out);
    void deskey(unsigned char* key, Mode mode);
    // Turns the raw schedule (two words of 24 bits per round) into the cooked
    // form and installs it.
    void cookey(unsigned long* raw);
    void usekey(unsigned long* cooked);

    // 8 bytes to two big-endian words, and back.
    static void scrunch(const unsigned char* bytes, unsigned long* words);
    static void unscrun(const unsigned long* words, unsigned char* bytes);
    // One block (two words) through IP, the 16 rounds of `keys` and IP^-1.
    static void desfunc(unsigned long* block, const unsigned long* keys);

    static const unsigned char pc1[56];
    static const unsigned char pc2[48];
    static const unsigned char totrot[16];
    static const unsigned short bytebit[8];
    static const unsigned long bigbyte[24];
    static const std::array<unsigned long, 64> SP1, SP2, SP3, SP4, SP5, SP6, SP7, SP8;

private:
    friend void des_main_ks(unsigned long schedule[32], unsigned char key[8]);

    unsigned long m_KnL[32] = {};
};

#endif
