/*
 * Walks every generated record type of every protocol through its routines:
 * fill with distinct values, count, encode, decode into a zeroed record,
 * compare, dump, free. Then every served message through its protocol's
 * dispatcher, dumper and name function.
 */
#include "zrs_meta.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kMaxPointerDepth = 3;

struct Filler {
    uint32_t next = 1;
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
        default: FAIL() << "not a primitive kind";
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
            uint32_t n = f.bound < 5 ? f.bound : 5;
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
            uint32_t n = f.bound < 2 ? f.bound : 2;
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
            *(int32_t *)p = t->enum_values[bump() % t->count];
            break;
        case ZT_STRDEF:
            *(char **)p = text(t->bound, "id-");
            break;
        case ZT_RECDEF:
            type(t->target, p, depth);
            break;
        }
    }

    /* Gives every secret value other bytes of the same length. */
    void resecret(const zrs_meta_type *t, char *p)
    {
        if (t->kind == ZT_RECDEF)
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
std::string differs(const zrs_meta_type *t, const char *a, const char *b);

std::string differs_element(const zrs_meta_field &f, const char *a, const char *b)
{
    if (f.kind == ZK_TYPE)
        return differs(f.type, a, b);
    size_t n = f.elem_size;
    return memcmp(a, b, n) == 0 ? "" : "value";
}

std::string differs_field(const zrs_meta_field &f, const char *a, const char *b)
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

std::string differs(const zrs_meta_type *t, const char *a, const char *b)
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
    case ZT_STRDEF: {
        const char *x = *(char *const *)a, *y = *(char *const *)b;
        if (!x || !y)
            return x == y ? "" : "null string";
        return strcmp(x, y) == 0 ? "" : "string";
    }
    case ZT_RECDEF:
        return differs(t->target, a, b);
    }
    return "kind";
}

/* Every pointer that the free operation must have cleared, or "". */
std::string still_allocated(const zrs_meta_type *t, const char *p)
{
    if (t->kind == ZT_RECDEF)
        return still_allocated(t->target, p);
    if (t->kind == ZT_STRDEF)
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

std::vector<std::string> dump(const zrs_meta_type *t, void *rec)
{
    zrs_test::LineCapture cap;
    EXPECT_EQ(1, t->dbg(zrs_test::LineCapture::sink, rec, t->name, 1));
    std::vector<std::string> lines = cap.take();
    /* Pointer values differ between two copies of one record. */
    for (std::string &l : lines) {
        size_t at = l.find(" Pointer value: ");
        if (at != std::string::npos)
            l.resize(at);
    }
    return lines;
}

void release(const zrs_meta_type *t, void *rec)
{
    XDR x = {};
    x.x_op = XDR_FREE;
    ASSERT_EQ(1, t->xdr(&x, rec)) << t->name;
    EXPECT_EQ("", still_allocated(t, (const char *)rec)) << t->name;
}

void walk_type(const zrs_meta_type *t)
{
    SCOPED_TRACE(t->name);
    zrs_test::Record orig(t->size), copy(t->size);
    Filler fill;
    fill.type(t, orig.data(), 0);

    XDR counter;
    zrs_counting_stream(&counter);
    ASSERT_EQ(1, t->xdr(&counter, orig.data()));
    uint64_t counted = zrs_counted_bytes(&counter);

    std::vector<char> wire(counted + 64);
    XDR enc = {};
    xdrmem_create(&enc, wire.data(), (u_int)wire.size(), XDR_ENCODE);
    ASSERT_EQ(1, t->xdr(&enc, orig.data()));
    ASSERT_EQ(counted, xdr_getpos(&enc));
    ASSERT_EQ(0u, counted % 4);

    XDR dec = {};
    xdrmem_create(&dec, wire.data(), (u_int)counted, XDR_DECODE);
    ASSERT_EQ(1, t->xdr(&dec, copy.data()));
    EXPECT_EQ(counted, xdr_getpos(&dec));
    EXPECT_EQ("", differs(t, orig.data(), copy.data()));

    std::vector<std::string> lines = dump(t, orig.data());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::string("\tDebug ") + t->name + " start==>", lines.front());
    EXPECT_EQ(std::string("\t<==Debug ") + t->name + " end", lines.back());
    EXPECT_EQ(lines, dump(t, copy.data()));

    /* A secret never reaches the dump: other secrets, the same lines. */
    fill.resecret(t, copy.data());
    EXPECT_EQ(lines, dump(t, copy.data()));

    release(t, copy.data());
    release(t, orig.data());
    /* A second free pass finds nothing left and succeeds. */
    release(t, copy.data());
}

std::vector<const zrs_meta_type *> all_types()
{
    std::vector<const zrs_meta_type *> out;
    for (unsigned i = 0; i < zrs_meta_nprotocols; i++)
        for (uint32_t k = 0; k < zrs_meta_protocols[i]->ntypes; k++)
            out.push_back(zrs_meta_protocols[i]->types[k]);
    return out;
}

TEST(EveryRecord, RoundTripsCountsDumpsAndFrees)
{
    std::vector<const zrs_meta_type *> types = all_types();
    ASSERT_FALSE(types.empty());
    for (const zrs_meta_type *t : types) {
        walk_type(t);
        if (HasFatalFailure())
            return;
    }
}

TEST(EveryRecord, EmptyRecordRoundTrips)
{
    /* Null strings, empty arrays and null pointers throughout. */
    for (const zrs_meta_type *t : all_types()) {
        SCOPED_TRACE(t->name);
        zrs_test::Record orig(t->size), copy(t->size);
        XDR counter;
        zrs_counting_stream(&counter);
        t->xdr(&counter, orig.data());
        std::vector<char> wire(zrs_counted_bytes(&counter));
        XDR enc = {};
        xdrmem_create(&enc, wire.data(), (u_int)wire.size(), XDR_ENCODE);
        ASSERT_EQ(1, t->xdr(&enc, orig.data()));
        XDR dec = {};
        xdrmem_create(&dec, wire.data(), (u_int)wire.size(), XDR_DECODE);
        ASSERT_EQ(1, t->xdr(&dec, copy.data()));
        EXPECT_EQ("", differs(t, orig.data(), copy.data()));
        release(t, copy.data());
    }
}

TEST(EveryMessage, DispatcherDumperAndNameAgreeWithTheTable)
{
    for (unsigned i = 0; i < zrs_meta_nprotocols; i++) {
        const zrs_meta_protocol *p = zrs_meta_protocols[i];
        if (p->prot == nullptr)
            continue;
        SCOPED_TRACE(p->name);
        std::set<uint32_t> ids;
        for (uint32_t k = 0; k < p->nmessages; k++) {
            const zrs_meta_message &m = p->messages[k];
            SCOPED_TRACE(m.name);
            ids.insert(m.id);
            EXPECT_STREQ(m.name, p->pm_string(m.id));
            zrs_test::Record rec(m.type ? m.type->size : 8);
            uint64_t len = 12345;
            int found = 7;
            XDR counter;
            zrs_counting_stream(&counter);
            int r = p->prot(&counter, m.id, rec.data(), &len, &found);
            zrs_test::LineCapture cap;
            int dr = p->dbg(m.id, rec.data(), zrs_test::LineCapture::sink);
            std::vector<std::string> lines = cap.take();
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(p->start_banner, lines.front());
            EXPECT_EQ(p->end_banner, lines.back());
            EXPECT_EQ(1, dr);
            if (m.type == nullptr) {
                EXPECT_EQ(1, r);
                EXPECT_EQ(0, found);
                EXPECT_EQ(12345u, len);
                EXPECT_EQ(2u, lines.size());
                continue;
            }
            EXPECT_EQ(1, r);
            EXPECT_EQ(1, found);
            EXPECT_EQ(m.type->size, len);
            /* The dispatcher counted what the record routine counts. */
            XDR direct;
            zrs_counting_stream(&direct);
            m.type->xdr(&direct, rec.data());
            EXPECT_EQ(zrs_counted_bytes(&direct), zrs_counted_bytes(&counter));
            ASSERT_GE(lines.size(), 4u);
            EXPECT_EQ(std::string("\tDebug ") + m.type->name + " start==>", lines[1]);

            /* A decode buffer one byte short is answered with the size. */
            std::vector<char> wire(zrs_counted_bytes(&counter));
            XDR enc = {};
            xdrmem_create(&enc, wire.data(), (u_int)wire.size(), XDR_ENCODE);
            ASSERT_EQ(1, p->prot(&enc, m.id, rec.data(), &len, &found));
            XDR dec = {};
            xdrmem_create(&dec, wire.data(), (u_int)wire.size(), XDR_DECODE);
            zrs_test::Record out(m.type->size);
            len = m.type->size - 1;
            EXPECT_EQ(0, p->prot(&dec, m.id, out.data(), &len, &found));
            EXPECT_EQ(0, found);
            EXPECT_EQ(m.type->size, len);
            EXPECT_EQ(0u, xdr_getpos(&dec));
            EXPECT_EQ(1, p->prot(&dec, m.id, out.data(), &len, &found));
            EXPECT_EQ(1, found);
            XDR fr = {};
            fr.x_op = XDR_FREE;
            EXPECT_EQ(1, p->prot(&fr, m.id, out.data(), &len, &found));
        }
        /* Identifiers next to served ones, and with upper bits set, are not served. */
        for (uint32_t k = 0; k < p->nmessages; k++) {
            const zrs_meta_message &m = p->messages[k];
            for (uint64_t probe : {(uint64_t)m.id + 1, (uint64_t)m.id - 1,
                                   (uint64_t)m.id | (uint64_t{1} << 32)}) {
                if (probe <= 0xFFFFFFFFu && ids.count((uint32_t)probe))
                    continue;
                uint64_t len = 99;
                int found = 5;
                char buf[8] = {};
                XDR counter;
                zrs_counting_stream(&counter);
                EXPECT_EQ(1, p->prot(&counter, probe, buf, &len, &found)) << probe;
                EXPECT_EQ(0, found);
                EXPECT_EQ(99u, len);
                if (probe <= 0xFFFFFFFFu)
                    EXPECT_STREQ("UNKNOWN", p->pm_string((uint32_t)probe));
            }
        }
    }
}

} // namespace
