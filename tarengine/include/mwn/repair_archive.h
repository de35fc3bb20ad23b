/* The call contract of the TAR engine library libMWN.so.
 *
 * The library has one exported entry, RepairArchive. A caller fills a
 * RepairRequest, scrambles it with ScrambleRepairRequest (every byte XOR
 * RequestKey), and passes the block's address. The engine copies the block,
 * unscrambles its copy and never writes to the caller's block. Everything the
 * caller learns about the run arrives through the callback before the call
 * returns; nothing thrown inside the library ever reaches the caller.
 *
 * Layout: six pointer-sized fields in this order, no padding. On a 64-bit
 * build every field is 8 bytes wide (48 bytes in all); a 32-bit build would
 * have the classic 24-byte block. Both sides must be built the same way.
 *
 * CallerData: the engine reads it only when it is a RepairOptionsBlock,
 * that is at least that long and starting with RepairOptionsMagic and
 * RepairOptionsVersion, or a block of version 1 (which ends after Flags);
 * any other block, or none, gives the default behaviour (GNU headers
 * only).
 *
 * Ownership: the paths (and CallerData) belong to the caller and must stay
 * valid until RepairArchive returns. Texts handed to the callback belong to
 * the engine and are valid only during that one callback.
 *
 * This header is plain C so that any front end can include it. */
#ifndef MWN_REPAIR_ARCHIVE_H
#define MWN_REPAIR_ARCHIVE_H

#include <stddef.h>
#include <stdint.h>

#include "qm/engine_messages.h"

#if defined(MWN_BUILDING_LIBRARY)
#define MWN_API __attribute__((visibility("default")))
#else
#define MWN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RepairRequest {
    const char* SourcePath;     /* NUL-terminated path of the damaged archive */
    const void* CallerData;     /* caller's constant block: options when a RepairOptionsBlock */
    uintptr_t CallerDataLength; /* its length in bytes */
    const char* DestPath;       /* NUL-terminated path of the fixed archive to write */
    RepairCallback Callback;    /* NULL: the engine sends nothing and never stops early */
    void* UserData;             /* passed back as the callback's third argument */
} RepairRequest;

#ifdef __cplusplus
static_assert(sizeof(RepairRequest) == 6 * sizeof(void*), "RepairRequest has six pointer-sized fields");
#else
_Static_assert(sizeof(RepairRequest) == 6 * sizeof(void*), "RepairRequest has six pointer-sized fields");
#endif

/* A place where the source's bytes do not follow on from the ones before
 * it: a caller that hands the engine a decompressed copy of a damaged
 * compressed archive says where the decompression passed over damage. The
 * bytes in [SuspectFrom, At) came from compressed data found damaged after
 * them, so nothing vouches for them; when Broken is nonzero, an unknown
 * number of bytes is missing at At. A member whose data reaches past a
 * break is cut there (partial), one with bytes in a suspect range is
 * damaged. */
typedef struct RepairSourceBreak {
    uint64_t SuspectFrom;
    uint64_t At;
    uint32_t Broken;
    uint32_t Reserved; /* zero */
} RepairSourceBreak;

/* Source bytes [From, To) that the caller checked: a decompressed copy's
 * bytes whose compression carried a checksum that held. A member whose
 * headers and data all lie in one such span is intact (repaired when its
 * header had to be mended). */
typedef struct RepairSourceSpan {
    uint64_t From;
    uint64_t To;
} RepairSourceSpan;

/* The options block a caller may pass as CallerData. Numbers are in the
 * machine's byte order; flag bits the engine does not know are ignored.
 * A block of Version 1 ends after Flags. */
typedef struct RepairOptionsBlock {
    char Magic[4];    /* RepairOptionsMagic, without a NUL */
    uint32_t Version; /* RepairOptionsVersion */
    uint32_t Flags;   /* RepairOption... bits */
    uint32_t BreakCount;
    const RepairSourceBreak* Breaks; /* BreakCount of them, in increasing At; the caller's */
    uint32_t VerifiedCount;
    const RepairSourceSpan* Verified; /* VerifiedCount of them, in increasing From; the caller's */
} RepairOptionsBlock;

#define RepairOptionsMagic "QMRO"
enum { RepairOptionsVersion = 2 };
enum {
    /* Also recognise POSIX headers (magic "ustar" NUL "00"): ustar members
     * and pax extended headers, whose path, linkpath and size records are
     * honoured for the member that follows. */
    RepairOptionPosix = 1u << 0,
    /* Ask whether to stop, and report progress, once per block of at most
     * 64 KiB of the source the scan examines instead of at every byte
     * position; what the scan finds and writes stays the same. */
    RepairOptionPollPerBlock = 1u << 1
};

/* The message codes are those of qm/engine_messages.h. Here MSG_REPORT
 * carries one report cell, the heading row ended by a "\r\n" cell, and
 * MSG_QUERY_ABORT is sent before each byte position the scan examines
 * (before each block of them with RepairOptionPollPerBlock).
 * MSG_VERDICT comes before the three cells of every member's row:
 * VERDICT_PARTIAL when its data was cut short by the end of the file or
 * its size had to be estimated, else VERDICT_NOT_VERIFIED (a header
 * checksum vouches for the header alone; nothing in TAR checks the
 * data), or VERDICT_PARTIAL and VERDICT_DAMAGED at a source break (see
 * RepairSourceBreak), VERDICT_INTACT and VERDICT_REPAIRED in a span the
 * caller checked (RepairSourceSpan). MSG_LEFT_OUT names each member of a POSIX header
 * passed over without RepairOptionPosix (by its pax path when it has one). */

/* The one-byte key shared by both sides of the call. */
enum { RequestKey = 0xA7 };

/* XORs every byte of the block with RequestKey. Scrambling and unscrambling
 * are the same operation. */
static inline void ScrambleRepairRequest(RepairRequest* block) {
    unsigned char* bytes = (unsigned char*)block;
    for (size_t i = 0; i < sizeof(RepairRequest); ++i) bytes[i] ^= (unsigned char)RequestKey;
}

/* Repairs one archive. `scrambled` is the address of a scrambled request.
 * Returns 1 when at least one entry was written to a complete fixed archive,
 * 0 otherwise (source not opened, destination not created, no entry found,
 * or the run failed). */
MWN_API int32_t RepairArchive(const RepairRequest* scrambled);

#ifdef __cplusplus
}
#endif

#endif /* MWN_REPAIR_ARCHIVE_H */
