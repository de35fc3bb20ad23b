/* The call contract of the CAB engine library libDMW.so.
 *
 * The library has one exported entry, RepairArchive, which takes the six
 * request values directly as arguments, in this order: the source path, the
 * caller's constant block and its length, the destination path, the callback
 * and the value handed back to it. Everything the caller learns about the
 * run arrives through the callback before the call returns; nothing thrown
 * inside the library ever reaches the caller.
 *
 * CallerData: the engine reads it only when it is a DmwOptionsBlock (magic
 * "QMRO", version 1); any other block, or none, gives the default
 * behaviour. No flag is defined yet: the block is there so that a later
 * option needs no change of the call.
 *
 * Ownership: the paths and CallerData belong to the caller and must stay
 * valid until RepairArchive returns. Texts handed to the callback belong to
 * the engine and are valid only during that one callback.
 *
 * This header is plain C so that any front end can include it. */
#ifndef DMW_REPAIR_ARCHIVE_H
#define DMW_REPAIR_ARCHIVE_H

#include <stddef.h>
#include <stdint.h>

#include "qm/engine_messages.h"

#if defined(DMW_BUILDING_LIBRARY)
#define DMW_API __attribute__((visibility("default")))
#else
#define DMW_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The options block a caller may pass as CallerData. */
typedef struct DmwOptionsBlock {
    char Magic[4];    /* "QMRO", without a NUL */
    uint32_t Version; /* DMW_OPTIONS_VERSION */
    uint32_t Flags;   /* no flag is defined yet; unknown bits are ignored */
} DmwOptionsBlock;

#define DMW_OPTIONS_MAGIC "QMRO"
enum { DMW_OPTIONS_VERSION = 1 };

/* The message codes are those of qm/engine_messages.h. Here MSG_REPORT
 * carries one report cell: the headings, then "\r\n" before each row. */

/* Repairs one cabinet. Returns 1 when at least one file was written to a
 * complete fixed cabinet, 0 otherwise (source not opened, destination not
 * created, nothing recoverable found, stopped before anything was found,
 * or the run failed). The destination is written whole or not at all. */
DMW_API int32_t RepairArchive(const char* sourcePath, const void* callerData, uintptr_t callerDataLength,
                              const char* destPath, RepairCallback callback, void* user);

#ifdef __cplusplus
}
#endif

#endif /* DMW_REPAIR_ARCHIVE_H */
