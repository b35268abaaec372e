/*
 * Internal helpers shared by the core and the generated record and protocol
 * routines. Nothing here is exported from the shared object.
 */
#ifndef ZRSMSG_INTERNAL_H
#define ZRSMSG_INTERNAL_H

#include <zrsmsg/core.h>

#include <arpa/inet.h>
#include <stdlib.h>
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

/*
 * Whether the stream counts instead of writing: it encodes, its x_public
 * equals its x_base, and that word is either a real address or the stream
 * has no operations at all. A zeroed XDR in encode (as zrs_counting_stream
 * leaves it) counts; so does any stream whose x_public was set to its
 * non-null x_base. A stream with operations whose two words are both null
 * is an ordinary stream: the platform's record and stdio streams set
 * neither word, and must write what they are given.
 */
static inline bool zrs_is_counting(const XDR *xdrs)
{
    /* Worked out without branches but the first: this runs for every record. */
    const uintptr_t differ = (uintptr_t)xdrs->x_public ^ (uintptr_t)xdrs->x_base;
    const uintptr_t ordinary = (uintptr_t)((xdrs->x_base == NULL) & (xdrs->x_ops != NULL));
    return zrs_op(xdrs) == XDR_ENCODE && (differ | ordinary) == 0;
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
 * The dispatcher's step before it runs a record routine. A decode into a
 * buffer smaller than the record is answered with the record's size in *len
 * (false: nothing is read). Otherwise the size and the found flag are stored
 * for the routine that runs next (true), whose result the dispatcher then
 * returns as it is; storing them first lets that call be the last one.
 */
static inline bool zrs_accept(const XDR *xdrs, uint64_t *len, int *found, uint64_t size)
{
    const bool short_buffer = zrs_op(xdrs) == XDR_DECODE && *len < size;
    *len = size;
    if (short_buffer)
        return false;
    *found = 1;
    return true;
}

/* A record routine as the dispatcher calls it, and what it knows of each
 * record type it serves. */
typedef int (*zrs_record_fn)(XDR *, void *);
struct zrs_served {
    zrs_record_fn xdr;
    uint64_t size;
};

/* Counted sizes of a string and of a counted byte string of len bytes. */
static inline uint64_t zrs_size_string(const char *s)
{
    if (s == NULL)
        return 4;
    /* Most strings are short: look at a few bytes before calling strlen
     * (unrolled: a branch per byte predicts far better than a loop's exit). */
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++)
        if (s[i] == '\0')
            return (((uint64_t)i - 1) | 3) + 5;
    return (((uint64_t)strlen(s) - 1) | 3) + 5;
}

static inline uint64_t zrs_size_bytes(u_int len)
{
    return ((len - 1) | 3u) + 5u;
}

/* A stream's operation table, as the platform's XDR declares it. */
typedef decltype(((XDR *)nullptr)->x_ops) zrs_ops;

/*
 * The platform's memory stream over a 4-byte aligned buffer, once a probe has
 * shown that it keeps its cursor in x_private and the room left in x_handy
 * and that taking bytes moves the one and shrinks the other, and nothing
 * else; null where it does not.
 */
ZRS_HIDDEN zrs_ops zrs_probe_memory_ops(void);

/*
 * The platform's record stream (ONC RPC's record marking), once a probe has
 * shown that bytes it handed out through XDR_INLINE can be given back by
 * setting its position; null where they cannot.
 */
ZRS_HIDDEN zrs_ops zrs_probe_record_ops(void);

/* Set once, when the library is loaded, by the probes; null until then. */
extern ZRS_HIDDEN zrs_ops zrs_memory_stream_ops;
extern ZRS_HIDDEN zrs_ops zrs_record_stream_ops;

static inline bool zrs_is_memory_stream(const XDR *xdrs)
{
    return xdrs->x_ops == zrs_memory_stream_ops && xdrs->x_ops != NULL;
}

/*
 * The next `bytes` bytes of a memory stream's buffer, taken exactly as the
 * stream's own XDR_INLINE takes them but without the call; null where the
 * stream is of another kind or has not the room.
 */
__attribute__((always_inline)) static inline char *zrs_take(XDR *xdrs, u_int bytes)
{
    if (!zrs_is_memory_stream(xdrs) || xdrs->x_handy < bytes)
        return NULL;
    char *buf = (char *)xdrs->x_private;
    xdrs->x_private = buf + bytes;
    xdrs->x_handy -= bytes;
    return buf;
}

/*
 * Copies n bytes: a short copy of a known size in place, a longer one
 * through the C library's copy (an inlined string instruction starts slowly).
 */
ZRS_HIDDEN void zrs_copy_long(void *to, const void *from, size_t n);

__attribute__((always_inline)) static inline void zrs_copy(void *to, const void *from, size_t n)
{
    if (n <= 64)
        memcpy(to, from, n);
    else
        zrs_copy_long(to, from, n);
}

/*
 * Copies n bytes, n at most 16, in place: two moves that overlap where n is
 * not a whole number of them, so no byte outside either block is touched.
 */
__attribute__((always_inline)) static inline void zrs_copy_short(char *to, const char *from,
                                                                 size_t n)
{
    if (n >= 8) {
        uint64_t a, b;
        memcpy(&a, from, 8);
        memcpy(&b, from + n - 8, 8);
        memcpy(to, &a, 8);
        memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        memcpy(&a, from, 4);
        memcpy(&b, from + n - 4, 4);
        memcpy(to, &a, 4);
        memcpy(to + n - 4, &b, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

/* The bytes a field of n bytes takes on the wire, padding included. */
static inline size_t zrs_padded(size_t n)
{
    return (n + 3u) & ~(size_t)3u;
}

/*
 * The generated routines move a record through a memory stream's buffer with
 * a cursor of their own, held in a register: p, where the next unit goes or
 * comes from, and end, where the buffer ends. Between the two the stream is
 * not touched; zrs_commit brings it up to p before anything else uses it.
 */
static inline char *zrs_cursor(const XDR *xdrs)
{
    return (char *)xdrs->x_private;
}

static inline char *zrs_limit(const XDR *xdrs)
{
    return (char *)xdrs->x_private + xdrs->x_handy;
}

static inline void zrs_commit(XDR *xdrs, char *p, const char *end)
{
    xdrs->x_private = p;
    xdrs->x_handy = (u_int)(end - p);
}

/* Whether n more bytes fit between p and end. */
static inline bool zrs_fits(const char *p, const char *end, size_t n)
{
    return (size_t)(end - p) >= n;
}

/*
 * A whole record on a stream other than a memory stream that offers
 * XDR_INLINE (ONC RPC's record stream, say), before it goes field by field:
 * where the stream hands over all of the record's bytes at once, the
 * record's routine `xdr` encodes or decodes it there as through a memory
 * stream, and its result is returned. -1 where the stream has no such
 * access, or the operation is another, or a decoding finds not the room:
 * nothing has then been taken. An encoding counts the record's bytes first.
 * It is done in the stream's buffer only on the platform's record stream,
 * which gives back the bytes that a failed encoding did not write; on any
 * other stream, or without the room, it is done in a block of our own,
 * which is handed over in one piece: the whole record, or what a failed
 * encoding wrote. So a failed encoding leaves in the stream exactly what it
 * leaves in a memory stream. A decoding needs the record's fixed wire size,
 * `fixed` (0 where its size varies).
 */
ZRS_HIDDEN int zrs_whole_record(XDR *xdrs, zrs_record_fn xdr, void *objp, u_int fixed);

/* One unit at the cursor, and the cursor moved past it. */
static inline void zrs_put(char *&p, uint32_t w)
{
    w = htonl(w);
    memcpy(p, &w, 4);
    p += 4;
}

static inline uint32_t zrs_get(char *&p)
{
    uint32_t w;
    memcpy(&w, p, 4);
    p += 4;
    return ntohl(w);
}

static inline void zrs_put64(char *&p, uint64_t v)
{
    zrs_put(p, (uint32_t)(v >> 32));
    zrs_put(p, (uint32_t)v);
}

static inline uint64_t zrs_get64(char *&p)
{
    uint64_t hi = zrs_get(p);
    return hi << 32 | zrs_get(p);
}

/* A fixed byte field: the bytes, then zeros up to the next unit. */
__attribute__((always_inline)) static inline void zrs_put_opaque(char *&p, const char *src, u_int n)
{
    if (n & 3u)
        memset(p + (n & ~3u), 0, 4);
    zrs_copy(p, src, n);
    p += zrs_padded(n);
}

__attribute__((always_inline)) static inline void zrs_get_opaque(char *&p, char *dst, u_int n)
{
    zrs_copy(dst, p, n);
    p += zrs_padded(n);
}

/* The unit of each one-unit kind, and back, as its wrapper sends and reads it. */
static inline uint32_t zrs_w_int(int v) { return (uint32_t)v; }
static inline uint32_t zrs_w_u_int(u_int v) { return v; }
static inline uint32_t zrs_w_enum(int v) { return (uint32_t)v; }
static inline uint32_t zrs_w_bool(bool_t v) { return v ? 1u : 0u; }
static inline uint32_t zrs_w_short(short v) { return (uint32_t)(int32_t)v; }
static inline uint32_t zrs_w_u_short(u_short v) { return v; }
static inline uint32_t zrs_w_char(char v) { return (u_char)v; }
static inline uint32_t zrs_w_u_char(u_char v) { return v; }
static inline uint32_t zrs_w_long(long v)
{
    return v >= INT32_MIN && v <= INT32_MAX ? (uint32_t)(int32_t)v : 0u;
}
static inline uint32_t zrs_w_u_long(u_long v) { return v <= UINT32_MAX ? (uint32_t)v : 0u; }
static inline uint32_t zrs_w_float(float v)
{
    uint32_t w;
    memcpy(&w, &v, sizeof w);
    return w;
}

static inline int zrs_r_int(uint32_t w) { return (int)w; }
static inline u_int zrs_r_u_int(uint32_t w) { return w; }
static inline int zrs_r_enum(uint32_t w) { return (int)w; }
static inline bool_t zrs_r_bool(uint32_t w) { return w != 0; }
static inline short zrs_r_short(uint32_t w) { return (short)(int32_t)w; }
static inline u_short zrs_r_u_short(uint32_t w) { return (u_short)w; }
static inline char zrs_r_char(uint32_t w) { return (char)(u_char)(w & 0xFFu); }
static inline u_char zrs_r_u_char(uint32_t w) { return (u_char)w; }
static inline long zrs_r_long(uint32_t w) { return (int32_t)w; }
static inline u_long zrs_r_u_long(uint32_t w) { return w; }
static inline float zrs_r_float(uint32_t w)
{
    float v;
    memcpy(&v, &w, sizeof v);
    return v;
}

/*
 * A string field's encoding (on a stream that is not counting) or decoding
 * at a cursor over a memory stream's buffer, as xdr_string_nim does it: the
 * string is written or read at p where the whole of it lies before end and
 * its bound allows it; otherwise the stream is brought up to p and the
 * platform's routines do it. The cursor after the string, or null where
 * they fail.
 */
ZRS_HIDDEN char *zrs_put_string_at(XDR *xdrs, char *p, const char *end, char **sp,
                                   u_int maxsize);
ZRS_HIDDEN char *zrs_get_string_any(XDR *xdrs, char *p, const char *end, char **sp,
                                    u_int maxsize);

/* Sixteen bytes at once, in a register. */
typedef signed char zrs_bytes16 __attribute__((vector_size(16)));

/*
 * Decoding takes the common case in place: a record that holds no string
 * yet, and a string of at most 16 bytes with 16 bytes of buffer behind its
 * length word. Such a string gets a block of 17 bytes whatever its length
 * (the C library hands out no smaller block anyway), filled by one 16-byte
 * move with every byte from the string's length on cleared: nothing of the
 * fields that follow it lands behind its terminating NUL.
 */
__attribute__((always_inline)) static inline char *zrs_get_string_at(XDR *xdrs, char *p,
                                                                    const char *end,
                                                                    char **sp, u_int maxsize)
{
    if (*sp == NULL && zrs_fits(p, end, 4 + 16)) {
        char *q = p;
        const uint32_t len = zrs_get(q);
        char *s;
        if (len <= 16 && (s = (char *)malloc(17)) != NULL) {
            static const zrs_bytes16 index = {0, 1, 2, 3, 4, 5, 6, 7,
                                              8, 9, 10, 11, 12, 13, 14, 15};
            zrs_bytes16 v;
            memcpy(&v, q, 16);
            v &= index < (signed char)len;
            memcpy(s, &v, 16);
            s[16] = '\0';
            *sp = s;
            return q + zrs_padded(len);
        }
    }
    return zrs_get_string_any(xdrs, p, end, sp, maxsize);
}

#endif /* ZRSMSG_INTERNAL_H */
