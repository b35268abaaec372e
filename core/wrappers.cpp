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

/*
 * Decoding allocates only as the data arrives: a length or count word from
 * the network costs memory in proportion to the bytes that actually follow
 * it, never up front. A read that stops halfway leaves no stale bytes behind:
 * array blocks start cleared, and byte blocks are cleared where the read did
 * not fill them.
 */
static const size_t k_read_chunk = 64 * 1024; /* a multiple of 4 */

static size_t grown(size_t cap, size_t need, size_t limit)
{
    size_t c = cap * 2 > need ? cap * 2 : need;
    return c < limit ? c : limit;
}

/* Grows a cleared block of cap to ncap elements of elsize bytes. */
static char *grow_cleared(char *p, size_t cap, size_t ncap, size_t elsize)
{
    char *n = (char *)realloc(p, ncap * elsize);
    if (n != NULL)
        memset(n + cap * elsize, 0, (ncap - cap) * elsize);
    return n;
}

/*
 * Reads len opaque bytes (and their padding) into a block it allocates and
 * stores in *out, with extra zero bytes behind them. *got receives the number
 * of bytes the block holds, also on failure. The bytes are not cleared before
 * they are read; a read that fails clears what it did not fill, so that no
 * stale bytes are ever left behind.
 */
static int read_growing(XDR *xdrs, char **out, u_int len, size_t extra, u_int *got)
{
    size_t cap = len < k_read_chunk ? len : k_read_chunk;
    char *buf = (char *)malloc(cap + extra ? cap + extra : 1);
    *got = 0;
    if (buf == NULL)
        return 0;
    *out = buf;
    *got = (u_int)cap;
    size_t done = 0;
    while (done < len) {
        size_t n = len - done < k_read_chunk ? len - done : k_read_chunk;
        if (done + n > cap) {
            size_t ncap = grown(cap, done + n, len);
            char *nb = (char *)realloc(buf, ncap + extra);
            if (nb == NULL)
                break;
            *out = buf = nb;
            *got = (u_int)(cap = ncap);
        }
        /* Whole chunks are multiples of 4, so only the last one is padded,
         * exactly as one read of len bytes would be. */
        if (!xdr_opaque(xdrs, buf + done, (u_int)n))
            break;
        done += n;
    }
    memset(buf + done, 0, cap + extra - done);
    return done == len;
}

void zrs_copy_long(void *to, const void *from, size_t n)
{
    memcpy(to, from, n);
}

zrs_ops zrs_memory_stream_ops = NULL;
zrs_ops zrs_record_stream_ops = NULL;

__attribute__((constructor)) static void probe_at_load(void)
{
    zrs_memory_stream_ops = zrs_probe_memory_ops();
    zrs_record_stream_ops = zrs_probe_record_ops();
}

zrs_ops zrs_probe_memory_ops(void)
{
    alignas(8) char buf[8] = {};
    XDR enc = {}, dec = {};
    xdrmem_create(&enc, buf, sizeof buf, XDR_ENCODE);
    xdrmem_create(&dec, buf, sizeof buf, XDR_DECODE);
    if (enc.x_ops == NULL || enc.x_ops != dec.x_ops || enc.x_ops->x_inline == NULL ||
        enc.x_private != buf || enc.x_handy != sizeof buf)
        return NULL;
    int32_t v = 0x01020304;
    if ((char *)XDR_INLINE(&enc, 4) != buf || enc.x_private != buf + 4 || enc.x_handy != 4 ||
        !XDR_PUTINT32(&enc, &v) || enc.x_private != buf + 8 || enc.x_handy != 0 ||
        memcmp(buf + 4, "\1\2\3\4", 4) != 0 || XDR_INLINE(&enc, 4) != NULL)
        return NULL;
    return enc.x_ops;
}

static int never_moves(void *, void *, int)
{
    return -1;
}

zrs_ops zrs_probe_record_ops(void)
{
    /* The stream asks the system where its handle, taken as a descriptor,
     * stands; this one is no descriptor. */
    void *const no_descriptor = (void *)(uintptr_t)-1;
    XDR rec = {};
    xdrrec_create(&rec, 0, 0, no_descriptor, never_moves, never_moves);
    const zrs_ops ops = rec.x_ops;
    if (ops == NULL)
        return NULL;
    rec.x_op = XDR_ENCODE;
    bool gives_back = false;
    if (ops->x_inline != NULL && ops->x_getpostn != NULL && ops->x_setpostn != NULL) {
        /* Twelve bytes taken, the last eight given back, and the next four
         * taken just behind the first four. */
        const u_int start = XDR_GETPOS(&rec);
        char *at = (char *)XDR_INLINE(&rec, 12);
        gives_back = at != NULL && XDR_GETPOS(&rec) == start + 12 &&
                     XDR_SETPOS(&rec, start + 4) && XDR_GETPOS(&rec) == start + 4 &&
                     (char *)XDR_INLINE(&rec, 4) == at + 4;
    }
    XDR_DESTROY(&rec);
    return gives_back ? ops : NULL;
}

/*
 * Strings and byte fields straight through a memory stream's buffer: the
 * whole field or nothing (null or false), in which case the platform's
 * routines do it as they always do. Nothing is done here that they would not
 * do: a field that fails a bound, needs more room than the buffer has, or
 * finds no memory is left to them untouched, to fail or succeed as it always
 * did.
 */
static inline u_int padded(u_int n)
{
    return (n + 3u) & ~3u;
}

/* The length word that the buffer holds next, if it holds one. */
static inline bool peek_length(const char *p, const char *end, u_int *len)
{
    if (!zrs_fits(p, end, 4))
        return false;
    uint32_t w;
    memcpy(&w, p, 4);
    *len = ntohl(w);
    return true;
}

/* Writes a length word and len bytes, padded, at p, which has the room;
 * returns the cursor after them. */
__attribute__((always_inline)) static inline char *put_counted(char *p, const char *from,
                                                              u_int len)
{
    zrs_put(p, len);
    if (len & 3u)
        memset(p + (len & ~3u), 0, 4); /* the padding, before the bytes land */
    if (len <= 16)
        zrs_copy_short(p, from, len);
    else
        memcpy(p, from, len);
    return p + padded(len);
}

__attribute__((always_inline)) static inline char *put_string_direct(char *p, const char *end,
                                                                    const char *s,
                                                                    u_int maxsize)
{
    if (s == NULL) {
        if (!zrs_fits(p, end, 4))
            return NULL;
        zrs_put(p, ZRS_NULL_STRING);
        return p;
    }
    const size_t len = strlen(s);
    if (len > maxsize || len >= ZRS_NULL_STRING - 3 || !zrs_fits(p, end, 4 + zrs_padded(len)))
        return NULL;
    return put_counted(p, s, (u_int)len);
}

__attribute__((always_inline)) static inline char *get_string_direct(char *p, const char *end,
                                                                    char **sp, u_int maxsize)
{
    u_int len;
    if (!peek_length(p, end, &len))
        return NULL;
    if (len == ZRS_NULL_STRING)
        return p + 4;
    if (!zrs_fits(p + 4, end, zrs_padded(len)))
        return NULL;
    char *s = *sp;
    if (s == NULL) {
        /* The bytes are all in the buffer: this allocation is theirs. */
        if ((s = (char *)malloc((size_t)len + 1)) == NULL)
            return NULL;
        *sp = s;
    } else if (len > maxsize) {
        return NULL;
    }
    if (len <= 16)
        zrs_copy_short(s, p + 4, len);
    else
        memcpy(s, p + 4, len);
    s[len] = '\0';
    return p + 4 + zrs_padded(len);
}

static bool put_bytes_direct(XDR *xdrs, const char *p, u_int len, u_int maxsize)
{
    char *at = zrs_cursor(xdrs);
    const char *end = zrs_limit(xdrs);
    if (len > maxsize || (p == NULL && len != 0) || !zrs_fits(at, end, 4 + zrs_padded(len)))
        return false;
    zrs_commit(xdrs, put_counted(at, p, len), end);
    return true;
}

static bool get_bytes_direct(XDR *xdrs, char **cpp, u_int *sizep, u_int maxsize)
{
    char *at = zrs_cursor(xdrs);
    const char *end = zrs_limit(xdrs);
    u_int len;
    if (!peek_length(at, end, &len) || len > maxsize || !zrs_fits(at + 4, end, zrs_padded(len)))
        return false;
    if (len != 0 && *cpp == NULL) {
        /* The bytes are all in the buffer: this allocation is theirs. */
        char *b = (char *)malloc(len);
        if (b == NULL)
            return false;
        *cpp = b;
    }
    if (len != 0)
        memcpy(*cpp, at + 4, len);
    *sizep = len;
    zrs_commit(xdrs, at + 4 + zrs_padded(len), end);
    return true;
}

/* A string's encoding and decoding through the platform's routines. */
static int put_string_platform(XDR *xdrs, char **sp, u_int maxsize)
{
    u_int size;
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
}

static int get_string_platform(XDR *xdrs, char **sp, u_int maxsize)
{
    u_int size;
    if (!xdr_u_int(xdrs, &size))
        return 0;
    if (size == ZRS_NULL_STRING)
        return 1;
    if (*sp == NULL) {
        u_int got;
        return read_growing(xdrs, sp, size, 1, &got);
    }
    if (size > maxsize)
        return 0;
    (*sp)[size] = '\0';
    return xdr_opaque(xdrs, *sp, size);
}

char *zrs_put_string_at(XDR *xdrs, char *p, const char *end, char **sp, u_int maxsize)
{
    char *q = put_string_direct(p, end, *sp, maxsize);
    if (q != NULL)
        return q;
    zrs_commit(xdrs, p, end);
    return put_string_platform(xdrs, sp, maxsize) ? zrs_cursor(xdrs) : NULL;
}

char *zrs_get_string_any(XDR *xdrs, char *p, const char *end, char **sp, u_int maxsize)
{
    char *q = get_string_direct(p, end, sp, maxsize);
    if (q != NULL)
        return q;
    zrs_commit(xdrs, p, end);
    return get_string_platform(xdrs, sp, maxsize) ? zrs_cursor(xdrs) : NULL;
}

/* A string's encoding (on a stream that is not counting) or decoding by
 * xdr_string_nim: at a memory stream's cursor as the record routines do it,
 * else through the platform's routines. */
static int put_string(XDR *xdrs, char **sp, u_int maxsize)
{
    if (!zrs_is_memory_stream(xdrs))
        return put_string_platform(xdrs, sp, maxsize);
    const char *end = zrs_limit(xdrs);
    char *q = zrs_put_string_at(xdrs, zrs_cursor(xdrs), end, sp, maxsize);
    if (q != NULL)
        zrs_commit(xdrs, q, end);
    return q != NULL;
}

static int get_string(XDR *xdrs, char **sp, u_int maxsize)
{
    if (!zrs_is_memory_stream(xdrs))
        return get_string_platform(xdrs, sp, maxsize);
    const char *end = zrs_limit(xdrs);
    char *q = zrs_get_string_any(xdrs, zrs_cursor(xdrs), end, sp, maxsize);
    if (q != NULL)
        zrs_commit(xdrs, q, end);
    return q != NULL;
}

/* The most bytes a record encoded in a block of its own may take; a larger
 * one is mostly bulk bytes, which the stream takes in one piece anyway. */
static const uint64_t k_whole_block_max = 32 * 1024;

/*
 * An encoding that failed in the `size` bytes taken at `at` from a record
 * stream wrote only the first `kept`: the stream gives the others back, so
 * that it holds what the field-by-field path would have written and nothing
 * of what its buffer held before. They are cleared first, so that even a
 * stream that would not move back sends nothing of an earlier message.
 */
static void give_back(XDR *xdrs, char *at, u_int size, u_int kept)
{
    if (kept >= size)
        return;
    memset(at + kept, 0, size - kept);
    (void)XDR_SETPOS(xdrs, XDR_GETPOS(xdrs) - (size - kept));
}

int zrs_whole_record(XDR *xdrs, zrs_record_fn xdr, void *objp, u_int fixed)
{
    const unsigned op = zrs_op(xdrs);
    if ((op != XDR_ENCODE && (op != XDR_DECODE || fixed == 0)) || xdrs->x_ops == NULL ||
        xdrs->x_ops->x_inline == NULL || zrs_is_memory_stream(xdrs))
        return -1;
    uint64_t size = fixed;
    if (op == XDR_ENCODE) {
        XDR counter;
        zrs_counting_stream(&counter);
        if (!xdr(&counter, objp) || (size = zrs_counted_bytes(&counter)) > UINT32_MAX)
            return -1;
    }
    /* A record is encoded in the stream's own buffer only where a failure
     * can be undone: in the platform's record stream, which gives bytes back. */
    XDR mem = {};
    char *at = xdrs->x_ops == zrs_record_stream_ops || op == XDR_DECODE
                   ? (char *)XDR_INLINE(xdrs, (u_int)size)
                   : NULL;
    if (at != NULL) {
        xdrmem_create(&mem, at, (u_int)size, (xdr_op)op);
        if (xdr(&mem, objp) && xdr_getpos(&mem) == size)
            return 1;
        if (op == XDR_ENCODE)
            give_back(xdrs, at, (u_int)size, xdr_getpos(&mem));
        return 0;
    }
    if (op == XDR_DECODE || size > k_whole_block_max)
        return -1;
    /* Encoded in a block of our own and handed over in one piece: the whole
     * record, or where the encoding fails, what it wrote before failing. */
    char *block = (char *)malloc(size ? size : 1);
    if (block == NULL)
        return -1;
    xdrmem_create(&mem, block, (u_int)size, XDR_ENCODE);
    int r = xdr(&mem, objp) && xdr_getpos(&mem) == size;
    const u_int written = xdr_getpos(&mem);
    if (written > 0 && !XDR_PUTBYTES(xdrs, block, written))
        r = 0;
    free(block);
    return r;
}

/*
 * One unit through the stream's own operations, exactly as the platform's
 * xdr_int and xdr_u_int move it, without the call to them: `put` is sent
 * (a signed unit as its long, an unsigned one as its unsigned long), or a
 * unit is read into *got, whose low 32 bits the caller keeps. An operation
 * that moves nothing answers what those routines answer: true for the free
 * operation, false for any other.
 */
static inline int move_unit(XDR *xdrs, long put, long *got)
{
    switch (zrs_op(xdrs)) {
    case XDR_ENCODE:
        return XDR_PUTLONG(xdrs, &put);
    case XDR_DECODE:
        return XDR_GETLONG(xdrs, got);
    default:
        return zrs_op(xdrs) == XDR_FREE;
    }
}

extern "C" {

int xdr_bool_nim(XDR *xdrs, bool_t *bp)
{
    ZRS_COUNT_AS(xdrs, 4);
    long l;
    if (!move_unit(xdrs, *bp ? 1 : 0, &l))
        return 0;
    if (zrs_op(xdrs) == XDR_DECODE)
        *bp = l == 0 ? FALSE : TRUE;
    return 1;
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
    /* An enumeration is an int, as the platform's xdr_enum sends it. */
    static_assert(sizeof(enum_t) == sizeof(int), "enum_t is an int");
    return xdr_int_nim(xdrs, (int *)ep);
}

int xdr_int_nim(XDR *xdrs, int *ip)
{
    ZRS_COUNT_AS(xdrs, 4);
    long l;
    if (!move_unit(xdrs, *ip, &l))
        return 0;
    if (zrs_op(xdrs) == XDR_DECODE)
        *ip = (int)l;
    return 1;
}

int xdr_u_int_nim(XDR *xdrs, u_int *up)
{
    ZRS_COUNT_AS(xdrs, 4);
    long l;
    if (!move_unit(xdrs, (long)(u_long)*up, &l))
        return 0;
    if (zrs_op(xdrs) == XDR_DECODE)
        *up = (u_int)l;
    return 1;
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
    const unsigned op = zrs_op(xdrs);
    long l;
    if (op != XDR_ENCODE && op != XDR_DECODE)
        return 1;
    if (!move_unit(xdrs, *lp >= INT32_MIN && *lp <= INT32_MAX ? (int)*lp : 0, &l))
        return 0;
    if (op == XDR_DECODE)
        *lp = (int)l;
    return 1;
}

/* u_long: 64 bits in memory, one unsigned 32-bit unit on the wire. */
int xdr_u_long_nim(XDR *xdrs, u_long *ulp)
{
    ZRS_COUNT_AS(xdrs, 4);
    const unsigned op = zrs_op(xdrs);
    long l;
    if (op != XDR_ENCODE && op != XDR_DECODE)
        return 1;
    if (!move_unit(xdrs, (long)(u_long)(*ulp <= UINT32_MAX ? (u_int)*ulp : 0u), &l))
        return 0;
    if (op == XDR_DECODE)
        *ulp = (u_int)l;
    return 1;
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
    switch (zrs_op(xdrs)) {
    case XDR_ENCODE:
        return put_string(xdrs, sp, maxsize);
    case XDR_DECODE:
        return get_string(xdrs, sp, maxsize);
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
    const unsigned op = zrs_op(xdrs);
    if ((op == XDR_ENCODE || op == XDR_DECODE) && padded(cnt) >= cnt) {
        char *buf = zrs_take(xdrs, padded(cnt));
        if (buf != NULL) {
            if (op == XDR_ENCODE)
                zrs_put_opaque(buf, cp, cnt);
            else
                zrs_get_opaque(buf, cp, cnt);
            return 1;
        }
    }
    return xdr_opaque(xdrs, cp, cnt);
}

/*
 * Counted byte strings and counted arrays have the wire form and the results
 * of the platform's xdr_bytes and xdr_array, but allocate as the data
 * arrives (see read_growing): a decode that fails halfway leaves the count
 * at the number of bytes or elements the block holds, so that a dump or the
 * free operation never reads past it.
 */
int xdr_bytes_nim(XDR *xdrs, char **cpp, u_int *sizep, u_int maxsize)
{
    ZRS_COUNT_AS(xdrs, ((*sizep - 1) | 3) + 5);
    const unsigned op = zrs_op(xdrs);
    if (zrs_is_memory_stream(xdrs) &&
        ((op == XDR_ENCODE && put_bytes_direct(xdrs, *cpp, *sizep, maxsize)) ||
         (op == XDR_DECODE && get_bytes_direct(xdrs, cpp, sizep, maxsize))))
        return 1;
    if (!xdr_u_int(xdrs, sizep))
        return 0;
    u_int size = *sizep;
    switch (zrs_op(xdrs)) {
    case XDR_ENCODE:
        return size <= maxsize && xdr_opaque(xdrs, *cpp, size);
    case XDR_DECODE:
        if (size > maxsize)
            return 0;
        if (size == 0)
            return 1;
        if (*cpp == NULL) {
            return read_growing(xdrs, cpp, size, 0, sizep);
        }
        return xdr_opaque(xdrs, *cpp, size);
    case XDR_FREE:
        free(*cpp);
        *cpp = NULL;
        return 1;
    default:
        return 0;
    }
}

/* Decodes count elements into a block it allocates and grows as they arrive. */
static int decode_new_array(XDR *xdrs, char **addrp, u_int *sizep, u_int elsize,
                            xdrproc_t elproc)
{
    size_t count = *sizep;
    size_t per_chunk = elsize ? k_read_chunk / elsize : count;
    size_t cap = count < per_chunk ? count : (per_chunk ? per_chunk : 1);
    char *buf = (char *)calloc(cap, elsize ? elsize : 1);
    if (buf == NULL) {
        *sizep = 0;
        return 0;
    }
    *addrp = buf;
    for (size_t i = 0; i < count; i++) {
        if (i == cap) {
            size_t ncap = grown(cap, i + 1, count);
            char *nb = grow_cleared(buf, cap, ncap, elsize);
            if (nb == NULL) {
                *sizep = (u_int)cap;
                return 0;
            }
            *addrp = buf = nb;
            cap = ncap;
        }
        if (!(*elproc)(xdrs, buf + i * elsize, ZRS_UNBOUNDED)) {
            *sizep = (u_int)cap;
            return 0;
        }
    }
    return 1;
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
    if (!xdr_u_int(xdrs, sizep))
        return 0;
    u_int count = *sizep;
    unsigned op = zrs_op(xdrs);
    if (op != XDR_FREE && (count > maxsize || (elsize != 0 && UINT32_MAX / elsize < count)))
        return 0;
    char *base = *addrp;
    if (base == NULL) {
        if (op == XDR_DECODE)
            return count == 0 ? 1 : decode_new_array(xdrs, addrp, sizep, elsize, elproc);
        if (op == XDR_FREE)
            return 1;
    }
    int ok = 1;
    for (u_int i = 0; i < count && ok; i++)
        ok = (*elproc)(xdrs, base + (size_t)i * elsize, ZRS_UNBOUNDED);
    if (op == XDR_FREE) {
        free(base);
        *addrp = NULL;
    }
    return ok;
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
