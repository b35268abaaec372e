/*
 * Walking generated records through their test-only descriptions: filling
 * them with distinct values, comparing two of them, finding what a free left
 * behind, and encoding them.
 */
#ifndef ZRSMSG_RECORD_WALK_H
#define ZRSMSG_RECORD_WALK_H

#include "zrs_meta.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace zrs_test {

// Filler allocates through ZF_POINTER fields only while depth is below 3, so a record type that
// points to itself gets at most three nested pointees along any chain, and the pointer slot in the
// deepest one stays zero from its calloc.
constexpr int kMaxPointerDepth = 3;

// Fills a record in place from its description, drawing every value from one counter and taking
// strings, counted blocks and pointees from malloc or calloc, so two fresh Fillers walking the
// same type write equal records.
struct Filler {
    // Starts at 1 and moves once per drawn value, so each value depends on how many were drawn
    // before it in walk order.
    uint32_t next = 1;
    uint32_t array_len = 2;  /* elements per counted array */
    uint32_t bytes_len = 0;  /* bytes per counted byte string; 0: see varied_bytes_len */
    // Written into secret fields in place of counter values, so every secret byte has a known
    // content.
    char secret_mark = 'S';

    // Returns the value before incrementing: the first call gives 1, the next 2.
    uint32_t bump() { return next++; }

    /* Lengths from field to field, around every padding: multiples of 4
     * and lengths that need 1, 2 or 3 padding bytes. */
    uint32_t varied_bytes_len() const
    {
        static const uint32_t lengths[] = {5, 8, 3, 4, 12, 1, 16, 2, 7};
        // The index follows the counter, so neighbouring fields get different lengths; with next
        // at 10, 10 % 9 is 1 and the length is 8.
        return lengths[next % (sizeof lengths / sizeof lengths[0])];
    }

    // Returns a malloc'd copy the caller owns: the stem plus a counter value, cut to at most bound
    // characters; with bound 6 and stem "secret-", "secret-12" becomes "secret".
    char *text(uint32_t bound, const char *stem)
    {
        std::string s = stem + std::to_string(bump());
        if (s.size() > bound)
            s.resize(bound);
        // One more byte than the text, for the terminator copied on the next line.
        char *p = (char *)malloc(s.size() + 1);
        memcpy(p, s.c_str(), s.size() + 1);
        return p;
    }

    // Each case derives one value from a single counter draw; an unlisted kind aborts rather than
    // leaving the slot unwritten.
    void prim(zrs_meta_kind kind, char *p)
    {
        uint32_t v = bump();
        switch (kind) {
        // The product wraps in 32 bits before the cast, so consecutive draws give values that are
        // not small consecutive numbers.
        case ZK_INT: *(int *)p = (int)(v * 2654435761u); break;
        case ZK_U_INT: *(u_int *)p = v * 2246822519u; break;
        case ZK_BOOL: *(bool_t *)p = (bool_t)(v & 1); break;
        case ZK_SHORT: *(short *)p = (short)(v * 40503u); break;
        case ZK_U_SHORT: *(u_short *)p = (u_short)(v * 40503u); break;
        // Starts at 0x21, so a char field is never zero.
        case ZK_CHAR: *p = (char)(0x21 + v % 200); break;
        case ZK_U_CHAR: *(u_char *)p = (u_char)(0x30 + v % 200); break;
        // Halves and quarters are exact in binary, so the values survive a round trip and compare
        // equal byte for byte.
        case ZK_FLOAT: *(float *)p = (float)v + 0.5f; break;
        case ZK_DOUBLE: *(double *)p = (double)v + 0.25; break;
        // The product is taken through int32_t, so the long holds a value that fits in 32 bits
        // even where long is wider.
        case ZK_LONG: *(long *)p = (int32_t)(v * 2654435761u); break;
        case ZK_U_LONG: *(u_long *)p = v * 2246822519u; break;
        // Both 32-bit words come out nonzero: draw 3 gives -0x300000003.
        case ZK_LONGLONG: *(longlong_t *)p = -(longlong_t)v * 0x100000001LL; break;
        case ZK_U_LONGLONG: *(u_longlong_t *)p = (u_longlong_t)v * 0x1000000010001ULL; break;
        default: abort();
        }
    }

    // Nested record types recurse with the same depth; a secret primitive gets the mark in its
    // first byte only.
    void element(const zrs_meta_field &f, char *p, int depth)
    {
        if (f.kind == ZK_TYPE)
            type(f.type, p, depth);
        else if (f.secret)
            *p = secret_mark;
        else
            prim(f.kind, p);
    }

    void field(const zrs_meta_field &f, char *base, int depth)
    {
        // The field's slot; every form below writes from here.
        char *p = base + f.offset;
        switch (f.form) {
        case ZF_ONE:
            element(f, p, depth);
            break;
        case ZF_STRING:
            *(char **)p = text(f.bound, f.secret ? "secret-" : "text-");
            if (f.secret)
                memset(*(char **)p, secret_mark, strlen(*(char **)p));
            break;
        case ZF_OPAQUE:
            for (uint32_t i = 0; i < f.n; i++)
                p[i] = f.secret ? secret_mark : (char)bump();
            break;
        // A counted byte string is a u_int count in the slot and the block pointer 8 bytes further
        // on; its length is the smaller of the bound and the wanted length.
        case ZF_BYTES: {
            const uint32_t want = bytes_len ? bytes_len : varied_bytes_len();
            uint32_t n = f.bound < want ? f.bound : want;
            // A zero count still gets a non-null one-byte block.
            char *b = (char *)malloc(n ? n : 1);
            for (uint32_t i = 0; i < n; i++)
                b[i] = f.secret ? secret_mark : (char)bump();
            *(u_int *)p = n;
            *(char **)(p + 8) = b;
            break;
        }
        // A fixed-length array lies in the slot itself, f.n elements of elem_size bytes each.
        case ZF_VECTOR:
            for (uint32_t i = 0; i < f.n; i++)
                element(f, p + (size_t)i * f.elem_size, depth);
            break;
        case ZF_ARRAY: {
            uint32_t n = f.bound < array_len ? f.bound : array_len;
            // Zeroed, so pointer fields inside elements that are not filled past the depth limit
            // read as null.
            char *b = (char *)calloc(n ? n : 1, f.elem_size);
            for (uint32_t i = 0; i < n; i++)
                element(f, b + (size_t)i * f.elem_size, depth);
            *(u_int *)p = n;
            *(char **)(p + 8) = b;
            break;
        }
        // Past the depth limit the slot is left as the caller's buffer had it.
        case ZF_POINTER:
            if (depth < kMaxPointerDepth) {
                char *b = (char *)calloc(1, f.elem_size);
                element(f, b, depth + 1);
                *(char **)p = b;
            }
            break;
        }
    }

    // Entry point for a whole record: callers pass depth 0.
    void type(const zrs_meta_type *t, char *p, int depth)
    {
        switch (t->kind) {
        case ZT_STRUCT:
            for (uint32_t i = 0; i < t->count; i++)
                field(t->fields[i], p, depth);
            break;
        case ZT_ENUM:
            /* An enumeration that names no values passes any value. */
            *(int32_t *)p = t->count ? t->enum_values[bump() % t->count]
                                     : (int32_t)(bump() * 2654435761u);
            break;
        case ZT_STRING_ALIAS:
            *(char **)p = text(t->bound, "id-");
            break;
        case ZT_RECORD_ALIAS:
            // Aliases add no level: the target is filled at the same place and depth.
            type(t->target, p, depth);
            break;
        }
    }

    /* Gives every secret value other bytes of the same length. */
    void resecret(const zrs_meta_type *t, char *p)
    {
        // Only structures hold fields, so aliases are followed and any other kind has nothing to
        // change.
        if (t->kind == ZT_RECORD_ALIAS)
            return resecret(t->target, p);
        if (t->kind != ZT_STRUCT)
            return;
        for (uint32_t i = 0; i < t->count; i++) {
            const zrs_meta_field &f = t->fields[i];
            char *q = p + f.offset;
            // Secret contents become 'T' bytes: a string over its strlen, a counted byte string or
            // array over its current count, anything else over f.n bytes.
            if (f.secret) {
                if (f.form == ZF_STRING && *(char **)q)
                    memset(*(char **)q, 'T', strlen(*(char **)q));
                else if (f.form == ZF_BYTES)
                    memset(*(char **)(q + 8), 'T', *(u_int *)q);
                else if (f.form == ZF_ARRAY)
                    memset(*(char **)(q + 8), 'T', *(u_int *)q);
                else
                    memset(q, 'T', f.n);
            } else if (f.kind == ZK_TYPE) {
                // Non-secret nested records are searched for secrets through each form that holds
                // them; a counted array uses its current count.
                if (f.form == ZF_ONE)
                    resecret(f.type, q);
                else if (f.form == ZF_VECTOR)
                    for (uint32_t k = 0; k < f.n; k++)
                        resecret(f.type, q + (size_t)k * f.elem_size);
                else if (f.form == ZF_ARRAY)
                    for (uint32_t k = 0; k < *(u_int *)q; k++)
                        resecret(f.type, *(char **)(q + 8) + (size_t)k * f.elem_size);
                else if (f.form == ZF_POINTER && *(char **)q)
                    resecret(f.type, *(char **)q);
            }
        }
    }
};

/* Deep comparison; returns the path of the first difference, or "". */
inline std::string differs(const zrs_meta_type *t, const char *a, const char *b);

// Primitives compare as elem_size raw bytes, so any differing byte counts as a difference; nested
// types recurse and return their own path.
inline std::string differs_element(const zrs_meta_field &f, const char *a, const char *b)
{
    if (f.kind == ZK_TYPE)
        return differs(f.type, a, b);
    size_t n = f.elem_size;
    return memcmp(a, b, n) == 0 ? "" : "value";
}

// Returns the path suffix inside this field, or an empty string when equal.
inline std::string differs_field(const zrs_meta_field &f, const char *a, const char *b)
{
    switch (f.form) {
    case ZF_ONE:
        return differs_element(f, a, b);
    case ZF_STRING: {
        const char *x = *(char *const *)a, *y = *(char *const *)b;
        // Two nulls are equal; a single null differs.
        if (!x || !y)
            return x == y ? "" : "null string";
        return strcmp(x, y) == 0 ? "" : "string";
    }
    case ZF_OPAQUE:
        return memcmp(a, b, f.n) == 0 ? "" : "bytes";
    case ZF_VECTOR:
        // The index leads the element's path, so a difference in element 2 reads like "[2].name
        // string".
        for (uint32_t i = 0; i < f.n; i++) {
            std::string d = differs_element(f, a + (size_t)i * f.elem_size,
                                            b + (size_t)i * f.elem_size);
            if (!d.empty())
                return "[" + std::to_string(i) + "]" + d;
        }
        return "";
    case ZF_BYTES:
    case ZF_ARRAY: {
        u_int n = *(const u_int *)a;
        // Counts must match first, so the element loop below runs over the same length on both
        // sides.
        if (n != *(const u_int *)b)
            return "count";
        const char *x = *(char *const *)(a + 8), *y = *(char *const *)(b + 8);
        /* A decode that failed at the count leaves it with no block. */
        if (!x || !y)
            return x == y ? "" : "null block";
        for (u_int i = 0; i < n; i++) {
            std::string d = f.form == ZF_BYTES
                                ? (x[i] == y[i] ? "" : "byte")
                                : differs_element(f, x + (size_t)i * f.elem_size,
                                                  y + (size_t)i * f.elem_size);
            if (!d.empty())
                return "[" + std::to_string(i) + "]" + d;
        }
        return "";
    }
    case ZF_POINTER: {
        const char *x = *(char *const *)a, *y = *(char *const *)b;
        if (!x || !y)
            return x == y ? "" : "null pointer";
        return differs_element(f, x, y);
    }
    }
    // A form the switch does not know reports a difference rather than equality.
    return "form";
}

// Builds the path outward: each structure level prefixes "." and the field name, giving paths like
// ".a.b[1]value".
inline std::string differs(const zrs_meta_type *t, const char *a, const char *b)
{
    switch (t->kind) {
    case ZT_STRUCT:
        for (uint32_t i = 0; i < t->count; i++) {
            const zrs_meta_field &f = t->fields[i];
            std::string d = differs_field(f, a + f.offset, b + f.offset);
            if (!d.empty())
                return std::string(".") + f.name + d;
        }
        return "";
    case ZT_ENUM:
        // Enumerations are compared as 4-byte values.
        return memcmp(a, b, 4) == 0 ? "" : "enum";
    case ZT_STRING_ALIAS: {
        const char *x = *(char *const *)a, *y = *(char *const *)b;
        if (!x || !y)
            return x == y ? "" : "null string";
        return strcmp(x, y) == 0 ? "" : "string";
    }
    case ZT_RECORD_ALIAS:
        return differs(t->target, a, b);
    }
    return "kind";
}

/* Every pointer that the free operation must have cleared, or "". */
inline std::string still_allocated(const zrs_meta_type *t, const char *p)
{
    // After a free every owned pointer must be null; only pointer slots are checked, and blocks of
    // counted arrays are not entered because the block pointer itself must already be null.
    if (t->kind == ZT_RECORD_ALIAS)
        return still_allocated(t->target, p);
    if (t->kind == ZT_STRING_ALIAS)
        return *(char *const *)p ? "string" : "";
    if (t->kind != ZT_STRUCT)
        return "";
    for (uint32_t i = 0; i < t->count; i++) {
        const zrs_meta_field &f = t->fields[i];
        const char *q = p + f.offset;
        std::string d;
        // Strings and pointers are a single pointer at the slot; counted forms keep theirs 8 bytes
        // in.
        if (f.form == ZF_STRING || f.form == ZF_POINTER)
            d = *(char *const *)q ? "pointer" : "";
        else if (f.form == ZF_BYTES || f.form == ZF_ARRAY)
            d = *(char *const *)(q + 8) ? "pointer" : "";
        else if (f.kind == ZK_TYPE && f.form == ZF_ONE)
            d = still_allocated(f.type, q);
        else if (f.kind == ZK_TYPE && f.form == ZF_VECTOR)
            for (uint32_t k = 0; k < f.n && d.empty(); k++)
                d = still_allocated(f.type, q + (size_t)k * f.elem_size);
        if (!d.empty())
            return std::string(".") + f.name + " " + d;
    }
    return "";
}

/* Takes direct buffer access away from a memory stream, which then goes
 * through the field-by-field path; it must outlive the stream's use. */
struct NoDirectAccess {
    // A private copy of the stream's operation table, so changing it leaves the original table
    // untouched.
    std::remove_const_t<std::remove_pointer_t<decltype(XDR::x_ops)>> ops;
    explicit NoDirectAccess(XDR *x) : ops(*x->x_ops)
    {
        ops.x_inline = nullptr;
        // From here the stream uses the member, which is why this object must outlive the stream.
        x->x_ops = &ops;
    }
};

/* A field, in place in a record or in a record nested in it, whose bound
 * encoding checks: a string, a second name of a string, a counted byte
 * string or a counted array, bounded. */
struct Bounded {
    const zrs_meta_field *field;
    // Offsets from nested records are added up by find_bounded, so this one applies to the
    // outermost record directly.
    size_t offset;  /* in the outermost record */
    uint32_t bound;
    // True for a char pointer slot; false for a count and pointer pair.
    bool string;
};

inline void find_bounded(const zrs_meta_type *t, size_t base, std::vector<Bounded> *out)
{
    // Aliases are followed down to the record they name.
    while (t->kind == ZT_RECORD_ALIAS)
        t = t->target;
    if (t->kind != ZT_STRUCT)
        return;
    for (uint32_t i = 0; i < t->count; i++) {
        const zrs_meta_field &f = t->fields[i];
        const size_t at = base + f.offset;
        // Unbounded fields are skipped; pointers, vectors and counted arrays of records are not
        // entered.
        if (f.form == ZF_STRING || f.form == ZF_BYTES || f.form == ZF_ARRAY) {
            if (f.bound != ZRS_UNBOUNDED)
                out->push_back({&f, at, f.bound, f.form == ZF_STRING});
        } else if (f.form == ZF_ONE && f.kind == ZK_TYPE) {
            const zrs_meta_type *ft = f.type;
            while (ft->kind == ZT_RECORD_ALIAS)
                ft = ft->target;
            // A field whose type is a bounded string alias is recorded as a string with the
            // alias's bound.
            if (ft->kind == ZT_STRING_ALIAS && ft->bound != ZRS_UNBOUNDED)
                out->push_back({&f, at, ft->bound, true});
            else
                find_bounded(ft, at, out);
        }
    }
}

/* Puts n elements into the field, whatever its bound: 'A's, or zeros. */
inline void fill_bounded(const Bounded &b, char *rec, uint32_t n)
{
    char *q = rec + b.offset;
    if (b.string) {
        // The old string is freed before the replacement of n 'A's is stored.
        free(*(char **)q);
        char *s = (char *)malloc((size_t)n + 1);
        memset(s, 'A', n);
        s[n] = '\0';
        *(char **)q = s;
        return;
    }
    const zrs_meta_field &f = *b.field;
    char *old = *(char **)(q + 8);
    // Elements of a record type may own memory, so each is freed through its type's XDR_FREE
    // routine before the block goes.
    if (f.form == ZF_ARRAY && f.kind == ZK_TYPE)
        for (u_int i = 0; i < *(u_int *)q; i++) {
            XDR fr = {};
            fr.x_op = XDR_FREE;
            f.type->xdr(&fr, old + (size_t)i * f.elem_size);
        }
    free(old);
    const size_t elem = f.form == ZF_BYTES ? 1 : f.elem_size;
    // Zeroed, and at least one element long so a zero count still has a block; array elements stay
    // zero and only byte strings get 'A's.
    char *block = (char *)calloc(n ? n : 1, elem);
    if (f.form == ZF_BYTES)
        memset(block, 'A', n);
    *(u_int *)q = n;
    *(char **)(q + 8) = block;
}

/*
 * ONC RPC's record-marking stream over a byte vector, with buffers of
 * `buffer` bytes. Small buffers make the fragments split records, so that
 * the direct-buffer path often finds no room; reads come a few bytes at a
 * time, as a socket may deliver them. A reader first skips to a record.
 */
struct RecordPipe {
    std::vector<char> framed; /* the fragments, marks included */
    size_t read_at = 0;
    XDR xdr = {};

    // Decoders pass the framed bytes to read; encoders start empty and collect fragments in
    // framed.
    RecordPipe(xdr_op op, std::vector<char> bytes = {}, u_int buffer = 100)
        : framed(std::move(bytes))
    {
        // Both buffer sizes are `buffer`; the stream reads through read_some and writes through
        // write_all with this object as the handle.
        xdrrec_create(&xdr, buffer, buffer, this, read_some, write_all);
        xdr.x_op = op;
    }
    ~RecordPipe() { xdr_destroy(&xdr); }

    // Appends each flushed fragment whole and always reports the full length as written.
    static int write_all(void *self, void *data, int len)
    {
        auto &out = static_cast<RecordPipe *>(self)->framed;
        out.insert(out.end(), (char *)data, (char *)data + len);
        return len;
    }

    static int read_some(void *self, void *data, int len)
    {
        auto *p = static_cast<RecordPipe *>(self);
        // At most 7 bytes a call: a 100-byte request with 10 bytes left gets 7, then 3, then -1
        // for end of input.
        size_t n = std::min({(size_t)len, (size_t)7, p->framed.size() - p->read_at});
        if (n == 0)
            return -1;
        memcpy(data, p->framed.data() + p->read_at, n);
        p->read_at += n;
        return (int)n;
    }

    /* The bytes without the fragment marks from framed byte `from` on, and
     * how many fragments held them. */
    std::vector<char> payload(size_t *fragments, size_t from = 0) const
    {
        std::vector<char> out;
        *fragments = 0;
        // Each fragment starts with a 4-byte big-endian mark whose low 31 bits give its length;
        // the top bit marks a record's last fragment and is dropped.
        for (size_t at = from; at + 4 <= framed.size();) {
            uint32_t mark = (uint32_t)(u_char)framed[at] << 24 | (u_char)framed[at + 1] << 16 |
                            (u_char)framed[at + 2] << 8 | (u_char)framed[at + 3];
            size_t n = mark & 0x7FFFFFFFu;
            out.insert(out.end(), framed.begin() + at + 4, framed.begin() + at + 4 + n);
            at += 4 + n;
            ++*fragments;
        }
        return out;
    }
};

/* A record's encoding, sized by a counting pass first. Empty on failure. */
inline std::vector<char> encoded(const zrs_meta_type *t, void *rec)
{
    XDR counter;
    zrs_counting_stream(&counter);
    // The counting pass measures the encoding, so the buffer is exactly its size.
    t->xdr(&counter, rec);
    std::vector<char> wire(zrs_counted_bytes(&counter));
    XDR enc = {};
    xdrmem_create(&enc, wire.data(), (u_int)wire.size(), XDR_ENCODE);
    // A failed encode, or one whose length disagrees with the count, gives an empty result.
    if (!t->xdr(&enc, rec) || xdr_getpos(&enc) != wire.size())
        wire.clear();
    return wire;
}

} // namespace zrs_test

#endif /* ZRSMSG_RECORD_WALK_H */
