/*
 * Passes only non-null, non-empty ranges to OpenSSL's wipe; others are a no-op.
 */
#include "core/cleanse.h"

#include <openssl/crypto.h>

void memory_cleanse(void* p, size_t n)
{
    if (p && n)
        OPENSSL_cleanse(p, n);
}
