/* The callback messages of the engine libraries libMWN.so and libDMW.so.
 *
 * Both libraries talk to their front end through one callback with these
 * codes, so a front end delivers them through one routine whichever engine
 * it calls. What `data` points to depends on the code; texts belong to the
 * engine and are valid only during the one callback that passes them.
 *
 * This header is plain C so that any front end can include it. */
#ifndef QM_ENGINE_MESSAGES_H
#define QM_ENGINE_MESSAGES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* code: one of the MSG_ values; data: depends on the code (see below);
 * user: the caller's value, unchanged. The answer matters only for
 * MSG_QUERY_ABORT, where nonzero stops the run. */
typedef int32_t (*RepairCallback)(int32_t code, const void* data, void* user);

/* Message codes and what `data` points to. */
enum {
    MSG_PROGRESS = 0,     /* one unsigned byte, 0..100; 0 first, 100 last */
    MSG_SOURCE = 11,      /* the source path, once, before it is opened */
    MSG_LOG = 44,         /* one log line; "-" asks for a separator line */
    MSG_REPORT = 45,      /* one report cell (the layouts are each engine's; see its header) */
    MSG_VERDICT = 46,     /* one unsigned byte: the verdict of the report row whose cells come next */
    MSG_LEFT_OUT = 47,    /* the name of an entry of the source that the output leaves out */
    MSG_QUERY_ABORT = 51, /* NULL; sent often during the run (see each engine's header) */
    MSG_ERROR = 1000      /* the error text; at most once, when the run fails */
};

/* MSG_VERDICT values, in the order of qm::Verdict (qm/verdict.h). A row sent
 * without one takes the verdict the front end reads from its cells. */
enum {
    VERDICT_INTACT = 0,       /* checks out as it stood, or whole by other evidence */
    VERDICT_REPAIRED = 1,     /* checks out once a wrong value was corrected */
    VERDICT_PARTIAL = 2,      /* only part of the data recovered (cut short, size estimated) */
    VERDICT_DAMAGED = 3,      /* the data is there but does not check out */
    VERDICT_NOT_VERIFIED = 4, /* kept as found; nothing could check it */
    VERDICT_LOST = 5          /* known to have existed, nothing of it recovered */
};

#ifdef __cplusplus
}
#endif

#endif /* QM_ENGINE_MESSAGES_H */
