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

#if defined(DMW_BUILDING_LIBRARY)
#define DMW_API __attribute__((visibility("default")))
#else
#define DMW_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* code: one of the DMW_MSG_ values; data: depends on the code; user: the
 * caller's value, unchanged. The answer matters only for
 * DMW_MSG_QUERY_ABORT, where nonzero stops the run. */
typedef int32_t (*DmwCallback)(int32_t code, const void* data, void* user);

/* The options block a caller may pass as CallerData. */
typedef struct DmwOptionsBlock {
    char Magic[4];    /* "QMRO", without a NUL */
    uint32_t Version; /* DMW_OPTIONS_VERSION */
    uint32_t Flags;   /* no flag is defined yet; unknown bits are ignored */
} DmwOptionsBlock;

#define DMW_OPTIONS_MAGIC "QMRO"
enum { DMW_OPTIONS_VERSION = 1 };

/* Message codes and what `data` points to (the same values as the other
 * engines). */
enum {
    DMW_MSG_PROGRESS = 0,     /* one unsigned byte, 0..100; 0 first, 100 last */
    DMW_MSG_SOURCE = 11,      /* the source path, once, before it is opened */
    DMW_MSG_LOG = 44,         /* one log line; "-" asks for a separator line */
    DMW_MSG_REPORT = 45,      /* one report cell: the headings, then "\r\n" before each row */
    DMW_MSG_QUERY_ABORT = 51, /* NULL; sent often during the run */
    DMW_MSG_ERROR = 1000      /* the error text; at most once, when the run fails */
};

/* Repairs one cabinet. Returns 1 when at least one file was written to a
 * complete fixed cabinet, 0 otherwise (source not opened, destination not
 * created, nothing recoverable found, stopped before anything was found,
 * or the run failed). The destination is written whole or not at all. */
DMW_API int32_t RepairArchive(const char* sourcePath, const void* callerData, uintptr_t callerDataLength,
                              const char* destPath, DmwCallback callback, void* user);

#ifdef __cplusplus
}
#endif

#endif /* DMW_REPAIR_ARCHIVE_H */
