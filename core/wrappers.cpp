/*
 * Primitive wrappers: encode, decode, free and count every primitive field
 * kind. Outside counting mode most of them hand their arguments, unchanged,
 * to the platform routine of the same name; long/u_long, the 64-bit kinds,
 * char and strings follow the library's own wire conventions.
 */
#include "zrs_internal.h"

#include <stdlib.h>
#include <string.h>

#define ZRS_COUNT_AS(xdrs, n)              \
    do {                                   \
        if (zrs_is_counting(xdrs)) {       \
            zrs_count(xdrs, (n));          \
            return 1;                      \
        }                                  \
    } while (0)

extern "C" {

int xdr_bool_nim(XDR *xdrs, bool_t *bp)
{
    ZRS_COUNT_AS(xdrs, 4);
    return xdr_bool(xdrs, bp);
}

/*
 * A char travels as the unsigned value of its byte (0..255) whatever the
 * signedness of char on the building platform; decoding keeps the low byte.
 */
int xdr_char_nim(XDR *xdrs, char *cp)
{
    ZRS_COUNT_AS(xdrs, 4);
    u_int u = (u_char)*cp;
    if (!xdr_u_int(xdrs, &u))
        return 0;
    if (zrs_op(xdrs) == XDR_DECODE)
        *cp = (char)(u_char)(u & 0xFFu);
    return 1;
}

int xdr_u_char_nim(XDR *xdrs, u_char *cp)
{
    ZRS_COUNT_AS(xdrs, 4);
    return xdr_u_char(xdrs, cp);
}

int xdr_short_nim(XDR *xdrs, short *sp)
{
    ZRS_COUNT_AS(xdrs, 4);
    return xdr_short(xdrs, sp);
}

int xdr_u_short_nim(XDR *xdrs, u_short *sp)
{
    ZRS_COUNT_AS(xdrs, 4);
    return xdr_u_short(xdrs, sp);
}

int xdr_enum_nim(XDR *xdrs, enum_t *ep)
{
    ZRS_COUNT_AS(xdrs, 4);
    return xdr_enum(xdrs, ep);
}

int xdr_int_nim(XDR *xdrs, int *ip)
{
    ZRS_COUNT_AS(xdrs, 4);
    return xdr_int(xdrs, ip);
}

int xdr_u_int_nim(XDR *xdrs, u_int *up)
{
    ZRS_COUNT_AS(xdrs, 4);
    return xdr_u_int(xdrs, up);
}

int xdr_float_nim(XDR *xdrs, float *fp)
{
    ZRS_COUNT_AS(xdrs, 4);
    return xdr_float(xdrs, fp);
}

/* long: 64 bits in memory, one signed 32-bit unit on the wire. */
int xdr_long_nim(XDR *xdrs, long *lp)
{
    ZRS_COUNT_AS(xdrs, 4);
    int v = 0;
    switch (zrs_op(xdrs)) {
    case XDR_ENCODE:
        if (*lp >= INT32_MIN && *lp <= INT32_MAX)
            v = (int)*lp;
        return xdr_int(xdrs, &v);
    case XDR_DECODE:
        if (!xdr_int(xdrs, &v))
            return 0;
        *lp = v;
        return 1;
    default:
        return 1;
    }
}

/* u_long: 64 bits in memory, one unsigned 32-bit unit on the wire. */
int xdr_u_long_nim(XDR *xdrs, u_long *ulp)
{
    ZRS_COUNT_AS(xdrs, 4);
    u_int v = 0;
    switch (zrs_op(xdrs)) {
    case XDR_ENCODE:
        if (*ulp <= UINT32_MAX)
            v = (u_int)*ulp;
        return xdr_u_int(xdrs, &v);
    case XDR_DECODE:
        if (!xdr_u_int(xdrs, &v))
            return 0;
        *ulp = v;
        return 1;
    default:
        return 1;
    }
}

/* 64-bit integers: two units, high word first (an RFC 4506 hyper). */
int xdr_u_longlong_t_nim(XDR *xdrs, u_longlong_t *p)
{
    ZRS_COUNT_AS(xdrs, 8);
    u_int hi, lo;
    switch (zrs_op(xdrs)) {
    case XDR_ENCODE:
        hi = (u_int)(*p >> 32);
        lo = (u_int)*p;
        return xdr_u_int(xdrs, &hi) && xdr_u_int(xdrs, &lo);
    case XDR_DECODE:
        if (!xdr_u_int(xdrs, &hi) || !xdr_u_int(xdrs, &lo))
            return 0;
        *p = ((u_longlong_t)hi << 32) | lo;
        return 1;
    case XDR_FREE:
        return 1;
    default:
        return 0;
    }
}

int xdr_longlong_t_nim(XDR *xdrs, longlong_t *p)
{
    return xdr_u_longlong_t_nim(xdrs, (u_longlong_t *)p);
}

int xdr_hyper_nim(XDR *xdrs, longlong_t *p)
{
    return xdr_longlong_t_nim(xdrs, p);
}

/*
 * Strings may be null: a null string is the single unit 0xFFFFFFFF. The
 * bound applies on encode and when decoding into a caller's buffer; a decode
 * into a null pointer allocates whatever the length.
 */
int xdr_string_nim(XDR *xdrs, char **sp, u_int maxsize)
{
    if (zrs_is_counting(xdrs)) {
        zrs_count(xdrs, *sp ? (((uint64_t)strlen(*sp) - 1) | 3) + 5 : 4);
        return 1;
    }
    u_int size;
    switch (zrs_op(xdrs)) {
    case XDR_ENCODE:
        if (*sp == NULL) {
            size = ZRS_NULL_STRING;
            return xdr_u_int(xdrs, &size);
        }
        size = (u_int)strlen(*sp);
        if (!xdr_u_int(xdrs, &size))
            return 0;
        if (size > maxsize)
            return 0;
        return xdr_opaque(xdrs, *sp, size);
    case XDR_DECODE:
        if (!xdr_u_int(xdrs, &size))
            return 0;
        if (size == ZRS_NULL_STRING)
            return 1;
        if (*sp == NULL) {
            /* Cleared, so that a short read leaves no stale bytes behind. */
            *sp = (char *)calloc((size_t)size + 1, 1);
            if (*sp == NULL)
                return 0;
        } else if (size > maxsize) {
            return 0;
        }
        (*sp)[size] = '\0';
        return xdr_opaque(xdrs, *sp, size);
    case XDR_FREE:
        /* Released whatever its length: a decode may have accepted a string
         * longer than the bound, and it must not leak. */
        free(*sp);
        *sp = NULL;
        return 1;
    default:
        return 0;
    }
}

int xdr_opaque_nim(XDR *xdrs, char *cp, u_int cnt)
{
    ZRS_COUNT_AS(xdrs, ((cnt - 1) | 3) + 1);
    return xdr_opaque(xdrs, cp, cnt);
}

int xdr_bytes_nim(XDR *xdrs, char **cpp, u_int *sizep, u_int maxsize)
{
    ZRS_COUNT_AS(xdrs, ((*sizep - 1) | 3) + 5);
    return xdr_bytes(xdrs, cpp, sizep, maxsize);
}

int xdr_array_nim(XDR *xdrs, char **addrp, u_int *sizep, u_int maxsize, u_int elsize,
                  xdrproc_t elproc)
{
    if (zrs_is_counting(xdrs)) {
        zrs_count(xdrs, 4);
        char *base = *addrp;
        for (u_int i = 0; i < *sizep; i++)
            (*elproc)(xdrs, base + (size_t)i * elsize, ZRS_UNBOUNDED);
        return 1;
    }
    return xdr_array(xdrs, addrp, sizep, maxsize, elsize, elproc);
}

int xdr_vector_nim(XDR *xdrs, char *basep, u_int nelem, u_int elsize, xdrproc_t elproc)
{
    if (zrs_is_counting(xdrs)) {
        for (u_int i = 0; i < nelem; i++)
            (*elproc)(xdrs, basep + (size_t)i * elsize, ZRS_UNBOUNDED);
        return 1;
    }
    return xdr_vector(xdrs, basep, nelem, elsize, elproc);
}

int xdr_reference_nim(XDR *xdrs, char **pp, u_int size, xdrproc_t proc)
{
    if (zrs_is_counting(xdrs)) {
        (*proc)(xdrs, *pp, ZRS_UNBOUNDED);
        return 1;
    }
    return xdr_reference(xdrs, pp, size, proc);
}

int xdr_pointer_nim(XDR *xdrs, char **objpp, u_int objsize, xdrproc_t proc)
{
    if (zrs_is_counting(xdrs)) {
        zrs_count(xdrs, 4);
        if (*objpp != NULL)
            (*proc)(xdrs, *objpp, ZRS_UNBOUNDED);
        return 1;
    }
    return xdr_pointer(xdrs, objpp, objsize, proc);
}

} /* extern "C" */

int xdr_double_nim(XDR *xdrs, double *dp)
{
    ZRS_COUNT_AS(xdrs, 8);
    return xdr_double(xdrs, dp);
}
