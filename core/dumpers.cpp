/*
 * Primitive dumpers: one indented text line per scalar or string field, a
 * size line and hex rows for byte fields, one dump per element for arrays and
 * vectors, and a pointer line followed by the pointee for optional pointers.
 */
#include "zrs_internal.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Source of the leading tabs; zrs_line copies indent(depth) of them and never the terminator.
static const char k_tabs[ZRS_MAX_INDENT + 1] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";

// Clamps depth so the copy never reads past k_tabs: any depth above ZRS_MAX_INDENT gets
// ZRS_MAX_INDENT tabs.
static inline int indent(u_int depth)
{
    return depth > ZRS_MAX_INDENT ? ZRS_MAX_INDENT : (int)depth;
}

// The tabs go in unterminated, vsnprintf appends the formatted text behind them and terminates it,
// cutting anything beyond ZRS_LINE_MAX; the callback then receives one whole line per call.
void zrs_line(zrs_line_fn cb, u_int depth, const char *fmt, ...)
{
    char line[ZRS_LINE_MAX];
    int n = indent(depth);
    memcpy(line, k_tabs, (size_t)n);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line + n, sizeof line - (size_t)n, fmt, ap);
    va_end(ap);
    cb(line);
}

void zrs_dbg_start(zrs_line_fn cb, const char *name, u_int depth)
{
    zrs_line(cb, depth, "Debug %s start==>", name);
}

// Returns 1 so that a record dumper can end with its result.
int zrs_dbg_end(zrs_line_fn cb, const char *name, u_int depth)
{
    zrs_line(cb, depth, "<==Debug %s end", name);
    return 1;
}

static const char *or_null(const char *s)
{
    return s ? s : "(null)";
}

// Only the difference between null and set shows; a set string always prints as eight asterisks.
int zrs_secret_string_dbg(zrs_line_fn cb, const char *s, const char *name, u_int depth)
{
    zrs_line(cb, depth, "%s=%s", name, s ? "********" : "(null)");
    return 1;
}

// One line per element with the value hidden, e.g. "keys[2]=*".
int zrs_secret_vector_dbg(zrs_line_fn cb, u_int nelem, const char *name, u_int depth)
{
    for (u_int i = 0; i < nelem; i++)
        zrs_line(cb, depth, "%s[%d]=*", name, (int)i);
    return 1;
}

// Prints the same size line as xdr_opaque_dbg, but never the bytes themselves.
int zrs_secret_bytes_dbg(zrs_line_fn cb, u_int cnt, const char *name, u_int depth)
{
    zrs_line(cb, depth, "%s Total bytes: %u\n", name, cnt);
    return 1;
}

extern "C" {

int xdr_long_dbg(zrs_line_fn cb, long *p, const char *name, u_int depth)
{
    zrs_line(cb, depth, "%s=%ld", name, *p);
    return 1;
}

int xdr_u_long_dbg(zrs_line_fn cb, u_long *p, const char *name, u_int depth)
{
    zrs_line(cb, depth, "%s=%lu", name, *p);
    return 1;
}

int xdr_short_dbg(zrs_line_fn cb, short *p, const char *name, u_int depth)
{
    zrs_line(cb, depth, "%s=%hd", name, *p);
    return 1;
}

int xdr_u_short_dbg(zrs_line_fn cb, u_short *p, const char *name, u_int depth)
{
    zrs_line(cb, depth, "%s=%hu", name, *p);
    return 1;
}

// Widened to long and printed through xdr_long_dbg, so int, enum and bool share its format.
int xdr_int_dbg(zrs_line_fn cb, int *p, const char *name, u_int depth)
{
    long v = *p;
    return xdr_long_dbg(cb, &v, name, depth);
}

int xdr_u_int_dbg(zrs_line_fn cb, u_int *p, const char *name, u_int depth)
{
    u_long v = *p;
    return xdr_u_long_dbg(cb, &v, name, depth);
}

int xdr_enum_dbg(zrs_line_fn cb, enum_t *p, const char *name, u_int depth)
{
    return xdr_int_dbg(cb, p, name, depth);
}

int xdr_bool_dbg(zrs_line_fn cb, bool_t *p, const char *name, u_int depth)
{
    return xdr_int_dbg(cb, p, name, depth);
}

int xdr_longlong_t_dbg(zrs_line_fn cb, longlong_t *p, const char *name, u_int depth)
{
    zrs_line(cb, depth, "%s=%lld", name, (long long)*p);
    return 1;
}

int xdr_u_longlong_t_dbg(zrs_line_fn cb, u_longlong_t *p, const char *name, u_int depth)
{
    zrs_line(cb, depth, "%s=%llu", name, (unsigned long long)*p);
    return 1;
}

int xdr_hyper_dbg(zrs_line_fn cb, longlong_t *p, const char *name, u_int depth)
{
    return xdr_longlong_t_dbg(cb, p, name, depth);
}

int xdr_u_hyper_dbg(zrs_line_fn cb, u_longlong_t *p, const char *name, u_int depth)
{
    return xdr_u_longlong_t_dbg(cb, p, name, depth);
}

// Promoted to double and printed with %f, six decimals.
int xdr_float_dbg(zrs_line_fn cb, float *p, const char *name, u_int depth)
{
    zrs_line(cb, depth, "%s=%f", name, (double)*p);
    return 1;
}

/* The raw byte: a NUL ends the line right after the '='. */
int xdr_char_dbg(zrs_line_fn cb, char *p, const char *name, u_int depth)
{
    zrs_line(cb, depth, "%s=%c", name, *p);
    return 1;
}

int xdr_u_char_dbg(zrs_line_fn cb, u_char *p, const char *name, u_int depth)
{
    return xdr_char_dbg(cb, (char *)p, name, depth);
}

// maxsize is unused; a null string prints as "(null)".
int xdr_string_dbg(zrs_line_fn cb, char **p, u_int, const char *name, u_int depth)
{
    zrs_line(cb, depth, "%s=%s", name, or_null(*p));
    return 1;
}

/*
 * Byte fields: a size line, then rows of 32 bytes, each with a hex column and
 * a character column; a short last row is padded with zero bytes. Both
 * columns get a TAB after the 9th, 17th and 25th entry.
 */
int xdr_opaque_dbg(zrs_line_fn cb, char *p, u_int cnt, const char *name, u_int depth)
{
    static const char hexdigits[] = "0123456789abcdef";
    zrs_line(cb, depth, "%s Total bytes: %u\n", name, cnt);
    // The size line is printed even for an empty or null field; hex rows follow only when there
    // are bytes.
    if (cnt == 0 || p == NULL)
        return 1;
    for (u_int first = 0; first < cnt; first += 32) {
        // For example, with cnt 40 the first row spans 0-31; the second has first 32 and 8 bytes
        // left, so last is 39, and its other 24 entries are zero padding shown as "00" and '.'.
        u_int last = cnt - first > 32 ? first + 31 : cnt - 1;
        u_char row[32] = {0};
        memcpy(row, p + first, (size_t)(last - first + 1));
        // A row takes 32 three-character hex entries plus 3 tabs, 99 characters and a terminator,
        // so ZRS_LINE_MAX must be at least 100; the character column needs 36.
        char hex[ZRS_LINE_MAX];
        char chr[ZRS_LINE_MAX];
        char *h = hex;
        char *c = chr;
        for (int j = 0; j < 32; j++) {
            *h++ = hexdigits[row[j] >> 4];
            *h++ = hexdigits[row[j] & 15];
            *h++ = ' ';
            *c++ = isprint(row[j]) ? (char)row[j] : '.';
            if (j == 8 || j == 16 || j == 24) {
                *h++ = '\t';
                *c++ = '\t';
            }
        }
        *h = '\0';
        *c = '\0';
        zrs_line(cb, depth, "[%u-%u] :\t[%s] : [%s]", first, last, hex, chr);
    }
    return 1;
}

int xdr_bytes_dbg(zrs_line_fn cb, char **pp, u_int *sizep, u_int, const char *name,
                  u_int depth)
{
    return xdr_opaque_dbg(cb, *pp, *sizep, name, depth);
}

// Elements lie elsize bytes apart, with the offset computed in size_t; each one is dumped under
// the name "name[i]", which is cut at ZRS_LINE_MAX.
static void dump_elements(zrs_line_fn cb, char *base, u_int nelem, u_int elsize,
                          zrs_dbg_fn eldbg, const char *name, u_int depth)
{
    char elname[ZRS_LINE_MAX];
    for (u_int i = 0; i < nelem; i++) {
        snprintf(elname, sizeof elname, "%s[%d]", name, (int)i);
        // The element dumper's result is ignored, so one element never stops the rest.
        eldbg(cb, base + (size_t)i * elsize, elname, depth);
    }
}

int xdr_array_dbg(zrs_line_fn cb, char **addrp, u_int *sizep, u_int, u_int elsize,
                  zrs_dbg_fn eldbg, const char *name, u_int depth)
{
    /* A freed array keeps its count but has no elements left to show. */
    if (*addrp != NULL)
        dump_elements(cb, *addrp, *sizep, elsize, eldbg, name, depth);
    return 1;
}

// A fixed-count array held in place: every element is dumped, with no null test on basep.
int xdr_vector_dbg(zrs_line_fn cb, char *basep, u_int nelem, u_int elsize, zrs_dbg_fn eldbg,
                   const char *name, u_int depth)
{
    dump_elements(cb, basep, nelem, elsize, eldbg, name, depth);
    return 1;
}

int xdr_pointer_dbg(zrs_line_fn cb, char **objpp, u_int, zrs_dbg_fn eldbg, const char *name,
                    u_int depth)
{
    // The address line comes first, then the pointee, at the same depth and under the same name.
    zrs_line(cb, depth, "%s Pointer value: %p", name, (void *)*objpp);
    if (*objpp != NULL)
        eldbg(cb, *objpp, name, depth);
    return 1;
}

} /* extern "C" */
