#include "kavrinex/lzma.h"

#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>

#include <stdlib.h>

static_assert(kLzmaOk == SZ_OK && kLzmaErrorData == SZ_ERROR_DATA && kLzmaErrorMem == SZ_ERROR_MEM &&
                  kLzmaErrorUnsupported == SZ_ERROR_UNSUPPORTED && kLzmaErrorParam == SZ_ERROR_PARAM &&
                  kLzmaErrorInputEof == SZ_ERROR_INPUT_EOF && kLzmaErrorOutputEof == SZ_ERROR_OUTPUT_EOF,
              "result codes are the SDK's");
static_assert(kLzmaPropsBytes == LZMA_PROPS_SIZE, "property bytes");

namespace {

void* sdk_alloc(void*, size_t size)
{
    return malloc(size);
}

void sdk_free(void*, void* address)
{
    free(address);
}

ISzAlloc g_alloc = {sdk_alloc, sdk_free};

}  // namespace

int LzmaCompress(unsigned char* dest, size_t* destLen, const unsigned char* src, size_t srcLen,
                 unsigned char* outProps, size_t* outPropsSize, int level, unsigned dictSize, int lc, int lp,
                 int pb, int fb, int numThreads)
{
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = level;
    props.dictSize = dictSize;
    props.lc = lc;
    props.lp = lp;
    props.pb = pb;
    props.fb = fb;
    props.numThreads = numThreads;
    return LzmaEncode(dest, destLen, src, srcLen, &props, outProps, outPropsSize, 0, nullptr, &g_alloc,
                      &g_alloc);
}

int LzmaUncompress(unsigned char* dest, size_t* destLen, const unsigned char* src, size_t* srcLen,
                   const unsigned char* props, size_t propsSize)
{
    // LZMA_FINISH_END: at the end of the output the stream must end too,
    // either exactly (no marker) or with an end marker right there. Anything
    // else that follows is data that would not fit, and is refused.
    ELzmaStatus status;
    return LzmaDecode(dest, destLen, src, srcLen, props, (unsigned)propsSize, LZMA_FINISH_END, &status,
                      &g_alloc);
}
