// Crc32Update: zlib's table-driven CRC-32 costs about a fifth of a
// verification's time on a deflate archive. On x86-64 processors with
// PCLMULQDQ the bulk of each block is folded 64 bytes at a time by
// carry-less multiplication instead (the folding method Intel published
// for this polynomial), which runs several times faster; the tail of fewer
// than 16 bytes, short blocks and other processors stay with zlib.
#include "zipengine/decoders/crc32.h"

#include <zlib.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QM_CRC32_FOLDING 1
#endif

namespace qm::zip {

namespace {

uint32_t Crc32Table(uint32_t crc, const uint8_t* data, size_t count) {
    return static_cast<uint32_t>(crc32_z(crc, data, count));
}

#ifdef QM_CRC32_FOLDING

#define QM_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

QM_FOLDING_TARGET inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// a carried forward by the distance k's two constants stand for, plus next.
QM_FOLDING_TARGET inline __m128i Fold(__m128i a, __m128i k, __m128i next) {
    __m128i lo = _mm_clmulepi64_si128(a, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(a, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Format notes: the state here is the raw shift register (the CRC before
// its final inversion), so callers pass ~crc and invert the answer. The
// constants are x^(4*128+32), x^(4*128-32), x^(128+32), x^(128-32) and
// x^64 mod P, bit-reflected, then P itself and floor(x^64 / P) for the
// Barrett reduction from 64 to 32 bits. count is a multiple of 16, >= 64.
QM_FOLDING_TARGET uint32_t FoldRegister(uint32_t state, const uint8_t* buf, size_t count) {
    alignas(16) static const uint64_t kFold4[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t kFold1[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t kFold64[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t kBarrett[] = {0x01db710641, 0x01f7011641};

    __m128i x1 = _mm_xor_si128(Load(buf), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x2 = Load(buf + 16);
    __m128i x3 = Load(buf + 32);
    __m128i x4 = Load(buf + 48);
    buf += 64;
    count -= 64;

    // Four independent lanes keep the multiplier busy.
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
    while (count >= 64) {
        x1 = Fold(x1, k, Load(buf));
        x2 = Fold(x2, k, Load(buf + 16));
        x3 = Fold(x3, k, Load(buf + 32));
        x4 = Fold(x4, k, Load(buf + 48));
        buf += 64;
        count -= 64;
    }

    // The four lanes into one, then the remaining 16-byte blocks.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
    x1 = Fold(x1, k, x2);
    x1 = Fold(x1, k, x3);
    x1 = Fold(x1, k, x4);
    while (count >= 16) {
        x1 = Fold(x1, k, Load(buf));
        buf += 16;
        count -= 16;
    }

    // 128 bits to 64.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i t = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), t);

    // Barrett reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
    t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), k, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool HasCarrylessMultiply() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

#endif

}  // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t count) {
#ifdef QM_CRC32_FOLDING
    if (count >= 64 && HasCarrylessMultiply()) {
        const size_t bulk = count & ~static_cast<size_t>(15);
        crc = ~FoldRegister(~crc, data, bulk);
        data += bulk;
        count -= bulk;
    }
#endif
    // zlib answers a null buffer with the initial value, which would lose a
    // running CRC: nothing to add changes nothing.
    if (count == 0) return crc;
    return Crc32Table(crc, data, count);
}

}  // namespace qm::zip
