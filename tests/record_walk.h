/*
 * Walking generated records through their test-only descriptions: filling
 * them with distinct values, comparing two of them, finding what a free left
 * behind, and encoding them.
 */
#ifndef ZRSMSG_RECORD_WALK_H
#define ZRSMSG_RECORD_WALK_H

#include "zrs_meta.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace zrs_test {

constexpr int kMaxPointerDepth = 3;

struct Filler {
    uint32_t next = 1;
    uint32_t array_len = 2;  /* elements per counted array */
    uint32_t bytes_len = 5;  /* bytes per counted byte string */
    char secret_mark = 'S';

    uint32_t bump() { return next++; }

    char *text(uint32_t bound, const char *stem)
    {
        std::string s = stem + std::to_string(bump());
        if (s.size() > bound)
            s.resize(bound);
        char *p = (char *)malloc(s.size() + 1);
        memcpy(p, s.c_str(), s.size() + 1);
        return p;
    }

    void prim(zrs_meta_kind kind, char *p)
    {
        uint32_t v = bump();
        switch (kind) {
        case ZK_INT: *(int *)p = (int)(v * 2654435761u); break;
        case ZK_U_INT: *(u_int *)p = v * 2246822519u; break;
        case ZK_BOOL: *(bool_t *)p = (bool_t)(v & 1); break;
        case ZK_SHORT: *(short *)p = (short)(v * 40503u); break;
        case ZK_U_SHORT: *(u_short *)p = (u_short)(v * 40503u); break;
        case ZK_CHAR: *p = (char)(0x21 + v % 200); break;
        case ZK_U_CHAR: *(u_char *)p = (u_char)(0x30 + v % 200); break;
        case ZK_FLOAT: *(float *)p = (float)v + 0.5f; break;
        case ZK_DOUBLE: *(double *)p = (double)v + 0.25; break;
        case ZK_LONG: *(long *)p = (int32_t)(v * 2654435761u); break;
        case ZK_U_LONG: *(u_long *)p = v * 2246822519u; break;
        case ZK_LONGLONG: *(longlong_t *)p = -(longlong_t)v * 0x100000001LL; break;
        case ZK_U_LONGLONG: *(u_longlong_t *)p = (u_longlong_t)v * 0x1000000010001ULL; break;
        default: abort();
        }
    }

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
        case ZF_BYTES: {
            uint32_t n = f.bound < bytes_len ? f.bound : bytes_len;
            char *b = (char *)malloc(n ? n : 1);
            for (uint32_t i = 0; i < n; i++)
                b[i] = f.secret ? secret_mark : (char)bump();
            *(u_int *)p = n;
            *(char **)(p + 8) = b;
            break;
        }
        case ZF_VECTOR:
            for (uint32_t i = 0; i < f.n; i++)
                element(f, p + (size_t)i * f.elem_size, depth);
            break;
        case ZF_ARRAY: {
            uint32_t n = f.bound < array_len ? f.bound : array_len;
            char *b = (char *)calloc(n ? n : 1, f.elem_size);
            for (uint32_t i = 0; i < n; i++)
                element(f, b + (size_t)i * f.elem_size, depth);
            *(u_int *)p = n;
            *(char **)(p + 8) = b;
            break;
        }
        case ZF_POINTER:
            if (depth < kMaxPointerDepth) {
                char *b = (char *)calloc(1, f.elem_size);
                element(f, b, depth + 1);
                *(char **)p = b;
            }
            break;
        }
    }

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
            type(t->target, p, depth);
            break;
        }
    }

    /* Gives every secret value other bytes of the same length. */
    void resecret(const zrs_meta_type *t, char *p)
    {
        if (t->kind == ZT_RECORD_ALIAS)
            return resecret(t->target, p);
        if (t->kind != ZT_STRUCT)
            return;
        for (uint32_t i = 0; i < t->count; i++) {
            const zrs_meta_field &f = t->fields[i];
            char *q = p + f.offset;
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

inline std::string differs_element(const zrs_meta_field &f, const char *a, const char *b)
{
    if (f.kind == ZK_TYPE)
        return differs(f.type, a, b);
    size_t n = f.elem_size;
    return memcmp(a, b, n) == 0 ? "" : "value";
}

inline std::string differs_field(const zrs_meta_field &f, const char *a, const char *b)
{
    switch (f.form) {
    case ZF_ONE:
        return differs_element(f, a, b);
    case ZF_STRING: {
        const char *x = *(char *const *)a, *y = *(char *const *)b;
        if (!x || !y)
            return x == y ? "" : "null string";
        return strcmp(x, y) == 0 ? "" : "string";
    }
    case ZF_OPAQUE:
        return memcmp(a, b, f.n) == 0 ? "" : "bytes";
    case ZF_VECTOR:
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
    return "form";
}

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
    std::remove_const_t<std::remove_pointer_t<decltype(XDR::x_ops)>> ops;
    explicit NoDirectAccess(XDR *x) : ops(*x->x_ops)
    {
        ops.x_inline = nullptr;
        x->x_ops = &ops;
    }
};

/* A record's encoding, sized by a counting pass first. Empty on failure. */
inline std::vector<char> encoded(const zrs_meta_type *t, void *rec)
{
    XDR counter;
    zrs_counting_stream(&counter);
    t->xdr(&counter, rec);
    std::vector<char> wire(zrs_counted_bytes(&counter));
    XDR enc = {};
    xdrmem_create(&enc, wire.data(), (u_int)wire.size(), XDR_ENCODE);
    if (!t->xdr(&enc, rec) || xdr_getpos(&enc) != wire.size())
        wire.clear();
    return wire;
}

} // namespace zrs_test

#endif /* ZRSMSG_RECORD_WALK_H */
