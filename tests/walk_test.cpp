/*
 * Walks every generated record type of every protocol through its routines:
 * fill with distinct values, count, encode, decode into a zeroed record,
 * compare, dump, free. Then every served message through its protocol's
 * dispatcher, dumper and name function.
 */
#include "zrs_meta.h"
#include "record_walk.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

using zrs_test::Filler;
using zrs_test::differs;
using zrs_test::encoded;
using zrs_test::still_allocated;

namespace {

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

    /* A stream without direct buffer access takes the field-by-field path:
     * the same bytes, the same record. */
    {
        std::vector<char> slow(counted);
        XDR s = {};
        xdrmem_create(&s, slow.data(), (u_int)counted, XDR_ENCODE);
        zrs_test::NoDirectAccess ops(&s);
        ASSERT_EQ(1, t->xdr(&s, orig.data()));
        EXPECT_TRUE(std::equal(slow.begin(), slow.end(), wire.begin()));
        zrs_test::Record back(t->size);
        XDR d = {};
        xdrmem_create(&d, slow.data(), (u_int)counted, XDR_DECODE);
        d.x_ops = s.x_ops;
        ASSERT_EQ(1, t->xdr(&d, back.data()));
        EXPECT_EQ("", differs(t, orig.data(), back.data()));
        release(t, back.data());
    }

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

/* A record filled with distinct values, and its encoding. */
struct Filled {
    zrs_test::Record rec;
    std::vector<char> wire;
    explicit Filled(const zrs_meta_type *t) : rec(t->size)
    {
        Filler().type(t, rec.data(), 0);
        wire = encoded(t, rec.data());
    }
};

/* Decodes every prefix (up to 64 of them) of a record's encoding: each one
 * fails, the half-decoded record dumps safely, and a free releases it all.
 * Encoding into a buffer of each of those sizes fails too, having written
 * the same bytes and stopped at the same place as the field-by-field path. */
void walk_truncations(const zrs_meta_type *t)
{
    SCOPED_TRACE(t->name);
    Filled filled(t);
    zrs_test::Record &orig = filled.rec;
    std::vector<char> &wire = filled.wire;
    ASSERT_FALSE(wire.empty());
    size_t units = wire.size() / 4;
    size_t step = units / 64 + 1;
    for (size_t u = 0; u < units; u += step) {
        zrs_test::Record copy(t->size), slow(t->size);
        XDR dec = {};
        xdrmem_create(&dec, wire.data(), (u_int)(u * 4), XDR_DECODE);
        EXPECT_EQ(0, t->xdr(&dec, copy.data())) << u;
        /* The field-by-field path stops at the same place, leaving the same record. */
        XDR sdec = {};
        xdrmem_create(&sdec, wire.data(), (u_int)(u * 4), XDR_DECODE);
        zrs_test::NoDirectAccess ops(&sdec);
        EXPECT_EQ(0, t->xdr(&sdec, slow.data())) << u;
        EXPECT_EQ(xdr_getpos(&dec), xdr_getpos(&sdec)) << u;
        EXPECT_EQ("", differs(t, copy.data(), slow.data())) << u;
        dump(t, copy.data());
        release(t, copy.data());
        release(t, slow.data());

        std::vector<char> fast_out(u * 4 + 1, '\x5a'), slow_out(u * 4 + 1, '\x5a');
        XDR enc = {}, senc = {};
        xdrmem_create(&enc, fast_out.data(), (u_int)(u * 4), XDR_ENCODE);
        xdrmem_create(&senc, slow_out.data(), (u_int)(u * 4), XDR_ENCODE);
        zrs_test::NoDirectAccess eops(&senc);
        EXPECT_EQ(0, t->xdr(&enc, orig.data())) << u;
        EXPECT_EQ(0, t->xdr(&senc, orig.data())) << u;
        EXPECT_EQ(xdr_getpos(&enc), xdr_getpos(&senc)) << u;
        EXPECT_EQ(fast_out, slow_out) << u;
    }
    release(t, orig.data());
}

/*
 * ONC RPC's record-marking stream over a byte vector. Small buffers make the
 * fragments split records, so that the direct-buffer path often finds no
 * room; reads come a few bytes at a time, as a socket may deliver them.
 */
struct RecordPipe {
    std::vector<char> framed; /* the fragments, marks included */
    size_t read_at = 0;
    XDR xdr = {};

    RecordPipe(xdr_op op, std::vector<char> bytes = {}) : framed(std::move(bytes))
    {
        xdrrec_create(&xdr, 100, 100, this, read_some, write_all);
        xdr.x_op = op;
        if (op == XDR_DECODE) {
            EXPECT_EQ(1, xdrrec_skiprecord(&xdr));
        }
    }
    ~RecordPipe() { xdr_destroy(&xdr); }

    static int write_all(void *self, void *data, int len)
    {
        auto &out = static_cast<RecordPipe *>(self)->framed;
        out.insert(out.end(), (char *)data, (char *)data + len);
        return len;
    }

    static int read_some(void *self, void *data, int len)
    {
        auto *p = static_cast<RecordPipe *>(self);
        size_t n = std::min({(size_t)len, (size_t)7, p->framed.size() - p->read_at});
        if (n == 0)
            return -1;
        memcpy(data, p->framed.data() + p->read_at, n);
        p->read_at += n;
        return (int)n;
    }

    /* The record's bytes without the fragment marks, and how many fragments. */
    std::vector<char> payload(size_t *fragments) const
    {
        std::vector<char> out;
        *fragments = 0;
        for (size_t at = 0; at + 4 <= framed.size();) {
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

/* Encodes through a record stream and a stdio stream, and decodes from them:
 * the same bytes and the same record as through a memory stream. */
void walk_other_streams(const zrs_meta_type *t, size_t *split_records)
{
    SCOPED_TRACE(t->name);
    Filled filled(t);
    zrs_test::Record &orig = filled.rec;
    std::vector<char> &wire = filled.wire;
    ASSERT_FALSE(wire.empty());

    std::vector<char> framed;
    {
        RecordPipe out(XDR_ENCODE);
        ASSERT_EQ(1, t->xdr(&out.xdr, orig.data()));
        ASSERT_EQ(1, xdrrec_endofrecord(&out.xdr, TRUE));
        size_t fragments = 0;
        EXPECT_EQ(wire, out.payload(&fragments));
        *split_records += fragments > 1;
        framed = out.framed;
    }
    {
        RecordPipe in(XDR_DECODE, framed);
        zrs_test::Record copy(t->size);
        ASSERT_EQ(1, t->xdr(&in.xdr, copy.data()));
        EXPECT_EQ("", differs(t, orig.data(), copy.data()));
        release(t, copy.data());
    }

    FILE *f = tmpfile();
    ASSERT_NE(nullptr, f);
    XDR out = {};
    xdrstdio_create(&out, f, XDR_ENCODE);
    EXPECT_EQ(1, t->xdr(&out, orig.data()));
    xdr_destroy(&out); /* flushes */
    std::vector<char> written(wire.size() + 1);
    rewind(f);
    written.resize(fread(written.data(), 1, written.size(), f));
    EXPECT_EQ(wire, written);
    rewind(f);
    XDR in = {};
    xdrstdio_create(&in, f, XDR_DECODE);
    zrs_test::Record copy(t->size);
    EXPECT_EQ(1, t->xdr(&in, copy.data()));
    EXPECT_EQ("", differs(t, orig.data(), copy.data()));
    xdr_destroy(&in);
    fclose(f);
    release(t, copy.data());
    release(t, orig.data());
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

TEST(EveryRecord, ShortBuffersFailAsFieldByFieldAndFreeCleanly)
{
    for (const zrs_meta_type *t : all_types()) {
        walk_truncations(t);
        if (HasFatalFailure())
            return;
    }
}

TEST(EveryRecord, RecordAndStdioStreamsMatchTheMemoryStream)
{
    size_t split = 0;
    for (const zrs_meta_type *t : all_types()) {
        walk_other_streams(t, &split);
        if (HasFatalFailure())
            return;
    }
    /* The small record buffers really did split records into fragments. */
    EXPECT_GT(split, 0u);
}

TEST(EveryRecord, EmptyRecordRoundTrips)
{
    /* Null strings, empty arrays and null pointers throughout. */
    for (const zrs_meta_type *t : all_types()) {
        SCOPED_TRACE(t->name);
        zrs_test::Record orig(t->size), copy(t->size);
        std::vector<char> wire = encoded(t, orig.data());
        ASSERT_FALSE(wire.empty());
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
                if (probe <= 0xFFFFFFFFu) {
                    EXPECT_STREQ("UNKNOWN", p->pm_string((uint32_t)probe));
                }
            }
        }
    }
}

} // namespace
