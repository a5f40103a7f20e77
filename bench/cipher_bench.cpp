// Throughput of the sync protocol's buffer cipher beside OpenSSL's DES-ECB
// (through EVP, legacy provider) on the same buffers, and of CRC-32.
//
//   build/bench/cipher_bench --benchmark_min_time=2
#include "kavrinex/cipher.h"
#include "mervo/crc32.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <stdio.h>

#include <vector>

namespace {

// One chunk portion of the sync protocol.
const int kBufferSize = 1048576;

// Fills kBufferSize bytes from a fixed-seed linear congruential generator, keeping the top 8 bits
// of each 32-bit state (unsigned arithmetic wraps modulo 2^32), so every benchmark gets the same
// bytes.
std::vector<char> sample_buffer()
{
    std::vector<char> buffer(kBufferSize);
    unsigned int x = 12345;
    for (char& byte : buffer) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<char>(x >> 24);
    }
    return buffer;
}

// Each round ciphers, in place, the output of the round before, so the buffer is never reset; the
// key text is the same eight letters as the OpenSSL key below.
void buffer_cipher(benchmark::State& state, bool decrypt)
{
    std::vector<char> buffer = sample_buffer();
    CBufferEncode cipher;
    cipher.InitKey("quembrix");
    for (auto _ : state) {
        if (decrypt)
            cipher.DesDecodeString(buffer.data(), kBufferSize);
        else
            cipher.DesEncodeString(buffer.data(), kBufferSize);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kBufferSize));
}

void BM_BufferCipherEncrypt(benchmark::State& state)
{
    buffer_cipher(state, false);
}
BENCHMARK(BM_BufferCipherEncrypt);

void BM_BufferCipherDecrypt(benchmark::State& state)
{
    buffer_cipher(state, true);
}
BENCHMARK(BM_BufferCipherDecrypt);

// DES is only in OpenSSL's legacy provider; the default one stays loaded for
// everything else. Loaded once for the process.
bool load_providers()
{
    // A function-local static is initialised once, even across threads; if the legacy provider
    // fails to load, the default one is not tried and false stays for the whole process.
    static const bool loaded =
        OSSL_PROVIDER_load(nullptr, "legacy") != nullptr && OSSL_PROVIDER_load(nullptr, "default") != nullptr;
    return loaded;
}

void openssl_des_ecb(benchmark::State& state, bool decrypt)
{
    // Without the providers, des stays null and the check below skips the benchmark with an error.
    EVP_CIPHER* des = load_providers() ? EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr) : nullptr;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    static const unsigned char key[8] = {'q', 'u', 'e', 'm', 'b', 'r', 'i', 'x'};
    // Padding is switched off because, with it on, a decrypting update holds back the last block;
    // with it off and 1048576 being 131072 blocks of 8 bytes, every update writes exactly
    // kBufferSize bytes.
    if (des == nullptr || ctx == nullptr ||
        EVP_CipherInit_ex2(ctx, des, key, nullptr, decrypt ? 0 : 1, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        state.SkipWithError("OpenSSL DES-ECB is not available");
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(des);
        return;
    }
    std::vector<char> in = sample_buffer();
    std::vector<unsigned char> out(kBufferSize);
    // The context is reused across rounds without a final call; ECB chains nothing between blocks,
    // so each update stands on its own.
    for (auto _ : state) {
        int written = 0;
        if (EVP_CipherUpdate(ctx, out.data(), &written, reinterpret_cast<const unsigned char*>(in.data()),
                             kBufferSize) != 1 ||
            written != kBufferSize) {
            state.SkipWithError("EVP_CipherUpdate failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kBufferSize));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(des);
}

void BM_OpenSslDesEcbEncrypt(benchmark::State& state)
{
    openssl_des_ecb(state, false);
}
BENCHMARK(BM_OpenSslDesEcbEncrypt);

void BM_OpenSslDesEcbDecrypt(benchmark::State& state)
{
    openssl_des_ecb(state, true);
}
BENCHMARK(BM_OpenSslDesEcbDecrypt);

void BM_Crc32(benchmark::State& state)
{
    std::vector<char> buffer = sample_buffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(qelvor_crc32(reinterpret_cast<unsigned char*>(buffer.data()), kBufferSize));
    state.SetBytesProcessed(state.iterations() * int64_t(kBufferSize));
}
BENCHMARK(BM_Crc32);

}  // namespace

BENCHMARK_MAIN();
