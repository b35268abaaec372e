/*
 * zrsmsg core: primitive wrappers and primitive dumpers.
 *
 * Every record routine of every protocol encodes, decodes, frees and counts
 * its primitive fields through the xdr_<kind>_nim wrappers below, and dumps
 * them through the xdr_<kind>_dbg dumpers.
 *
 * Counting: a stream whose x_op is XDR_ENCODE and whose x_public equals
 * x_base is a counting stream, unless both words are null and the stream has
 * operations (the platform's record and stdio streams set neither word, and
 * write for real). Every wrapper of a counting stream adds the number of
 * bytes it would write to the 64-bit counter kept in x_private and writes
 * nothing. See zrs_counting_stream() and zrs_counted_bytes(). Zero an XDR
 * before setting it up by hand.
 */
#ifndef ZRSMSG_CORE_H
#define ZRSMSG_CORE_H

#include <stddef.h>
#include <stdint.h>
#include <rpc/types.h>
#include <rpc/xdr.h>

#if defined(ZRSMSG_BUILDING)
#define ZRS_API __attribute__((visibility("default")))
#else
#define ZRS_API
#endif

/* 64-bit integer kinds of the records (two XDR units on the wire). */
typedef int64_t longlong_t;
typedef uint64_t u_longlong_t;

/* Receives one NUL-terminated dump line; the text is valid during the call. */
typedef void (*zrs_line_fn)(const char *line);

/* A dump routine of one element: callback, element, name, depth. */
typedef int (*zrs_dbg_fn)(zrs_line_fn, void *, const char *, u_int);

extern "C" {

/*
 * Primitive wrappers, one per primitive field kind, 1 on success, 0 on
 * failure. Each takes the arguments of the platform's (libtirpc's) routine
 * xdr_<kind> for the same kind and, where it has nothing of its own to do,
 * hands them on to it; but it is not that routine:
 *  - on a counting stream it adds the bytes the field would take to the
 *    counter and writes nothing;
 *  - long and u_long are 64 bits in memory and one 32-bit unit on the wire,
 *    a value outside the 32-bit range going as 0; a char travels as the
 *    unsigned value of its byte (0 to 255) whatever the signedness of char;
 *    a null string is the single unit 0xFFFFFFFF;
 *  - strings, byte strings and counted arrays decoded into a null pointer
 *    never trust the length or count word: their block grows as the data
 *    arrives, and a decode that fails halfway leaves a count that the dump
 *    and the free operation can trust;
 *  - on a memory stream, strings, byte strings and fixed opaque bytes go
 *    straight through its buffer.
 * The suffix _nim sets them apart: every program linked with libtirpc also
 * has the xdr_<kind> routines, and the wrappers, which differ from those as
 * above, must neither clash with them nor be taken for them. The names are
 * exported symbols of the library and stay as they are.
 */
ZRS_API int xdr_bool_nim(XDR *xdrs, bool_t *bp);
ZRS_API int xdr_char_nim(XDR *xdrs, char *cp);
ZRS_API int xdr_u_char_nim(XDR *xdrs, u_char *cp);
ZRS_API int xdr_short_nim(XDR *xdrs, short *sp);
ZRS_API int xdr_u_short_nim(XDR *xdrs, u_short *sp);
ZRS_API int xdr_enum_nim(XDR *xdrs, enum_t *ep);
ZRS_API int xdr_int_nim(XDR *xdrs, int *ip);
ZRS_API int xdr_u_int_nim(XDR *xdrs, u_int *up);
ZRS_API int xdr_float_nim(XDR *xdrs, float *fp);
ZRS_API int xdr_long_nim(XDR *xdrs, long *lp);
ZRS_API int xdr_u_long_nim(XDR *xdrs, u_long *ulp);
ZRS_API int xdr_u_longlong_t_nim(XDR *xdrs, u_longlong_t *p);
ZRS_API int xdr_longlong_t_nim(XDR *xdrs, longlong_t *p);
ZRS_API int xdr_hyper_nim(XDR *xdrs, longlong_t *p);
ZRS_API int xdr_string_nim(XDR *xdrs, char **sp, u_int maxsize);
ZRS_API int xdr_opaque_nim(XDR *xdrs, char *cp, u_int cnt);
ZRS_API int xdr_bytes_nim(XDR *xdrs, char **cpp, u_int *sizep, u_int maxsize);
ZRS_API int xdr_array_nim(XDR *xdrs, char **addrp, u_int *sizep, u_int maxsize,
                          u_int elsize, xdrproc_t elproc);
ZRS_API int xdr_vector_nim(XDR *xdrs, char *basep, u_int nelem, u_int elsize,
                           xdrproc_t elproc);
ZRS_API int xdr_reference_nim(XDR *xdrs, char **pp, u_int size, xdrproc_t proc);
ZRS_API int xdr_pointer_nim(XDR *xdrs, char **objpp, u_int objsize, xdrproc_t proc);

/* Primitive dumpers. Always 1. */
ZRS_API int xdr_long_dbg(zrs_line_fn cb, long *p, const char *name, u_int depth);
ZRS_API int xdr_u_long_dbg(zrs_line_fn cb, u_long *p, const char *name, u_int depth);
ZRS_API int xdr_short_dbg(zrs_line_fn cb, short *p, const char *name, u_int depth);
ZRS_API int xdr_u_short_dbg(zrs_line_fn cb, u_short *p, const char *name, u_int depth);
ZRS_API int xdr_int_dbg(zrs_line_fn cb, int *p, const char *name, u_int depth);
ZRS_API int xdr_u_int_dbg(zrs_line_fn cb, u_int *p, const char *name, u_int depth);
ZRS_API int xdr_enum_dbg(zrs_line_fn cb, enum_t *p, const char *name, u_int depth);
ZRS_API int xdr_bool_dbg(zrs_line_fn cb, bool_t *p, const char *name, u_int depth);
ZRS_API int xdr_longlong_t_dbg(zrs_line_fn cb, longlong_t *p, const char *name, u_int depth);
ZRS_API int xdr_u_longlong_t_dbg(zrs_line_fn cb, u_longlong_t *p, const char *name, u_int depth);
ZRS_API int xdr_hyper_dbg(zrs_line_fn cb, longlong_t *p, const char *name, u_int depth);
ZRS_API int xdr_u_hyper_dbg(zrs_line_fn cb, u_longlong_t *p, const char *name, u_int depth);
ZRS_API int xdr_float_dbg(zrs_line_fn cb, float *p, const char *name, u_int depth);
ZRS_API int xdr_char_dbg(zrs_line_fn cb, char *p, const char *name, u_int depth);
ZRS_API int xdr_u_char_dbg(zrs_line_fn cb, u_char *p, const char *name, u_int depth);
ZRS_API int xdr_string_dbg(zrs_line_fn cb, char **p, u_int maxsize, const char *name,
                           u_int depth);
ZRS_API int xdr_opaque_dbg(zrs_line_fn cb, char *p, u_int cnt, const char *name, u_int depth);
ZRS_API int xdr_bytes_dbg(zrs_line_fn cb, char **pp, u_int *sizep, u_int maxsize,
                          const char *name, u_int depth);
ZRS_API int xdr_array_dbg(zrs_line_fn cb, char **addrp, u_int *sizep, u_int maxsize,
                          u_int elsize, zrs_dbg_fn eldbg, const char *name, u_int depth);
ZRS_API int xdr_vector_dbg(zrs_line_fn cb, char *basep, u_int nelem, u_int elsize,
                           zrs_dbg_fn eldbg, const char *name, u_int depth);
ZRS_API int xdr_pointer_dbg(zrs_line_fn cb, char **objpp, u_int objsize, zrs_dbg_fn eldbg,
                            const char *name, u_int depth);

} /* extern "C" */

/* The double wrapper has C++ linkage, like the record routines. */
ZRS_API int xdr_double_nim(XDR *xdrs, double *dp);

/* Bound of an unbounded string, byte string or counted array. */
#define ZRS_UNBOUNDED (~0u)

/*
 * Turns *xdrs into a counting stream with its counter at 0. The stream keeps
 * no buffer; only x_op, x_public, x_base and x_private are used.
 */
static inline void zrs_counting_stream(XDR *xdrs)
{
    xdrs->x_op = XDR_ENCODE;
    xdrs->x_ops = NULL;
    xdrs->x_public = NULL;
    xdrs->x_base = NULL;
    xdrs->x_private = NULL;
    xdrs->x_handy = 0;
}

/* The bytes counted so far on a counting stream. */
static inline uint64_t zrs_counted_bytes(const XDR *xdrs)
{
    return (uint64_t)(uintptr_t)xdrs->x_private;
}

#endif /* ZRSMSG_CORE_H */
