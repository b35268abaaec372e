/*
 * Internal helpers shared by the core and the generated record and protocol
 * routines. Nothing here is exported from the shared object.
 */
#ifndef ZRSMSG_INTERNAL_H
#define ZRSMSG_INTERNAL_H

#include <zrsmsg/core.h>

#include <string.h>

#define ZRS_HIDDEN __attribute__((visibility("hidden")))

/* The length word of a null string. */
#define ZRS_NULL_STRING 0xFFFFFFFFu

/* Size of every dump line buffer, terminating NUL included. */
#define ZRS_LINE_MAX 1024

/* Indentation is one TAB per level, at most this many. */
#define ZRS_MAX_INDENT 20

/*
 * The stream's operation as a plain number. Callers may leave any value
 * there, not only the three the enumeration names, so it is never read as
 * the enumeration itself.
 */
static inline unsigned zrs_op(const XDR *xdrs)
{
    unsigned op;
    static_assert(sizeof op == sizeof xdrs->x_op, "x_op is one word");
    memcpy(&op, &xdrs->x_op, sizeof op);
    return op;
}

static inline bool zrs_is_counting(const XDR *xdrs)
{
    return zrs_op(xdrs) == XDR_ENCODE && xdrs->x_public == xdrs->x_base;
}

static inline void zrs_count(XDR *xdrs, uint64_t n)
{
    xdrs->x_private = (void *)((uintptr_t)xdrs->x_private + (uintptr_t)n);
}

/* Writes one formatted dump line, indented by depth TABs. */
ZRS_HIDDEN void zrs_line(zrs_line_fn cb, u_int depth, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* The start and end lines that frame a record's dump. */
ZRS_HIDDEN void zrs_dbg_start(zrs_line_fn cb, const char *name, u_int depth);
ZRS_HIDDEN int zrs_dbg_end(zrs_line_fn cb, const char *name, u_int depth);

/* Dumps of secret fields: the name, never the value. */
ZRS_HIDDEN int zrs_secret_string_dbg(zrs_line_fn cb, const char *s, const char *name,
                                     u_int depth);
ZRS_HIDDEN int zrs_secret_vector_dbg(zrs_line_fn cb, u_int nelem, const char *name,
                                     u_int depth);
ZRS_HIDDEN int zrs_secret_bytes_dbg(zrs_line_fn cb, u_int cnt, const char *name, u_int depth);

/*
 * Dispatcher steps shared by every protocol. zrs_short_buffer() answers a
 * decode into a buffer smaller than the record with the record's size;
 * zrs_ran() records that the record routine ran and passes its result on.
 */
static inline bool zrs_short_buffer(const XDR *xdrs, uint64_t *len, uint64_t size)
{
    if (zrs_op(xdrs) == XDR_DECODE && *len < size) {
        *len = size;
        return true;
    }
    return false;
}

static inline int zrs_ran(uint64_t *len, int *found, uint64_t size, int result)
{
    *len = size;
    *found = 1;
    return result;
}

#endif /* ZRSMSG_INTERNAL_H */
