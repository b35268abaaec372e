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
        zrs_test::RecordPipe out(XDR_ENCODE);
        ASSERT_EQ(1, t->xdr(&out.xdr, orig.data()));
        ASSERT_EQ(1, xdrrec_endofrecord(&out.xdr, TRUE));
        size_t fragments = 0;
        EXPECT_EQ(wire, out.payload(&fragments));
        *split_records += fragments > 1;
        framed = out.framed;
    }
    {
        zrs_test::RecordPipe in(XDR_DECODE, framed);
        ASSERT_EQ(1, xdrrec_skiprecord(&in.xdr));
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

/*
 * A record over one of its bounds fails to encode. Through a record stream,
 * with buffers that hold it or that it straddles, and through a stdio
 * stream, each right after a valid record of the same type, the failure
 * leaves exactly what it leaves in a memory stream: none of the valid
 * record's bytes that the stream's buffer still held. The last bounded
 * field is overfilled, so that the most is written before the failure.
 */
void walk_failed_encodes(const zrs_meta_type *t, size_t *checked)
{
    std::vector<zrs_test::Bounded> fields;
    zrs_test::find_bounded(t, 0, &fields);
    while (!fields.empty() && (uint64_t)fields.back().bound + 1 > (1u << 16))
        fields.pop_back();
    if (fields.empty())
        return;
    const zrs_test::Bounded &b = fields.back();
    SCOPED_TRACE(std::string(t->name) + "." + b.field->name);
    ++*checked;
    Filled valid(t), over(t);
    ASSERT_FALSE(valid.wire.empty());
    zrs_test::fill_bounded(b, over.rec.data(), b.bound + 1);

    XDR counter;
    zrs_counting_stream(&counter);
    ASSERT_EQ(1, t->xdr(&counter, over.rec.data()));
    const size_t room = zrs_counted_bytes(&counter);
    std::vector<char> mem(room, 'Z'), slow(room, 'Z');
    XDR enc = {}, senc = {};
    xdrmem_create(&enc, mem.data(), (u_int)room, XDR_ENCODE);
    xdrmem_create(&senc, slow.data(), (u_int)room, XDR_ENCODE);
    zrs_test::NoDirectAccess ops(&senc);
    ASSERT_EQ(0, t->xdr(&enc, over.rec.data()));
    EXPECT_EQ(0, t->xdr(&senc, over.rec.data()));
    EXPECT_EQ(xdr_getpos(&enc), xdr_getpos(&senc));
    EXPECT_EQ(mem, slow);
    mem.resize(xdr_getpos(&enc));

    for (u_int buffer : {100u, 1u << 16}) {
        SCOPED_TRACE(buffer);
        zrs_test::RecordPipe out(XDR_ENCODE, {}, buffer);
        ASSERT_EQ(1, t->xdr(&out.xdr, valid.rec.data()));
        ASSERT_EQ(1, xdrrec_endofrecord(&out.xdr, TRUE));
        const size_t first = out.framed.size();
        EXPECT_EQ(0, t->xdr(&out.xdr, over.rec.data()));
        ASSERT_EQ(1, xdrrec_endofrecord(&out.xdr, TRUE));
        size_t fragments = 0;
        EXPECT_EQ(mem, out.payload(&fragments, first));
    }

    FILE *f = tmpfile();
    ASSERT_NE(nullptr, f);
    XDR out = {};
    xdrstdio_create(&out, f, XDR_ENCODE);
    EXPECT_EQ(1, t->xdr(&out, valid.rec.data()));
    EXPECT_EQ(0, t->xdr(&out, over.rec.data()));
    xdr_destroy(&out); /* flushes */
    std::vector<char> expected = valid.wire;
    expected.insert(expected.end(), mem.begin(), mem.end());
    std::vector<char> written(expected.size() + 1);
    rewind(f);
    written.resize(fread(written.data(), 1, written.size(), f));
    fclose(f);
    EXPECT_EQ(expected, written);
    release(t, valid.rec.data());
    release(t, over.rec.data());
}

std::vector<const zrs_meta_type *> all_types()
{
    std::vector<const zrs_meta_type *> out;
    for (unsigned i = 0; i < zrs_meta_nprotocols; i++)
        for (uint32_t k = 0; k < zrs_meta_protocols[i]->ntypes; k++)
            out.push_back(zrs_meta_protocols[i]->types[k]);
    return out;
}

/* What the tables hold in all: every walk visits as many. */
struct Totals {
    size_t protocols = 0, types = 0, served = 0, names_only = 0;
};

Totals table_totals()
{
    Totals n;
    n.protocols = zrs_meta_nprotocols;
    for (unsigned i = 0; i < zrs_meta_nprotocols; i++) {
        const zrs_meta_protocol *p = zrs_meta_protocols[i];
        n.types += p->ntypes;
        for (uint32_t k = 0; k < p->nmessages; k++)
            ++(p->messages[k].type ? n.served : n.names_only);
    }
    return n;
}

/* The library's figures: protocols, record types, identifiers that carry a
 * record and identifiers that are names alone. */
TEST(EveryRecord, TablesHoldTheLibrarysFigures)
{
    const Totals n = table_totals();
    EXPECT_EQ(37u, n.protocols);
    EXPECT_EQ(5272u, n.types);
    EXPECT_EQ(4819u, n.served);
    EXPECT_EQ(176u, n.names_only);
    EXPECT_EQ(n.types, all_types().size());
}

TEST(EveryRecord, RoundTripsCountsDumpsAndFrees)
{
    std::vector<const zrs_meta_type *> types = all_types();
    ASSERT_FALSE(types.empty());
    size_t visited = 0;
    for (const zrs_meta_type *t : types) {
        walk_type(t);
        if (HasFatalFailure())
            return;
        visited++;
    }
    EXPECT_EQ(table_totals().types, visited);
}

TEST(EveryRecord, ShortBuffersFailAsFieldByFieldAndFreeCleanly)
{
    size_t visited = 0;
    for (const zrs_meta_type *t : all_types()) {
        walk_truncations(t);
        if (HasFatalFailure())
            return;
        visited++;
    }
    EXPECT_EQ(table_totals().types, visited);
}

TEST(EveryRecord, RecordAndStdioStreamsMatchTheMemoryStream)
{
    size_t split = 0, visited = 0;
    for (const zrs_meta_type *t : all_types()) {
        walk_other_streams(t, &split);
        if (HasFatalFailure())
            return;
        visited++;
    }
    EXPECT_EQ(table_totals().types, visited);
    /* The small record buffers really did split records into fragments. */
    EXPECT_GT(split, 0u);
}

TEST(EveryRecord, FailedEncodesLeaveWhatTheyLeaveInAMemoryStream)
{
    size_t checked = 0;
    for (const zrs_meta_type *t : all_types()) {
        walk_failed_encodes(t, &checked);
        if (HasFatalFailure())
            return;
    }
    /* Every record type that holds a bounded field, in place or nested. */
    EXPECT_EQ(152u, checked);
}

TEST(EveryRecord, EmptyRecordRoundTrips)
{
    /* Null strings, empty arrays and null pointers throughout. */
    size_t visited = 0;
    for (const zrs_meta_type *t : all_types()) {
        SCOPED_TRACE(t->name);
        visited++;
        zrs_test::Record orig(t->size), copy(t->size);
        std::vector<char> wire = encoded(t, orig.data());
        ASSERT_FALSE(wire.empty());
        XDR dec = {};
        xdrmem_create(&dec, wire.data(), (u_int)wire.size(), XDR_DECODE);
        ASSERT_EQ(1, t->xdr(&dec, copy.data()));
        EXPECT_EQ("", differs(t, orig.data(), copy.data()));
        release(t, copy.data());
    }
    EXPECT_EQ(table_totals().types, visited);
}

TEST(EveryMessage, DispatcherDumperAndNameAgreeWithTheTable)
{
    size_t protocols = 0, served = 0, names_only = 0;
    for (unsigned i = 0; i < zrs_meta_nprotocols; i++) {
        const zrs_meta_protocol *p = zrs_meta_protocols[i];
        if (p->prot == nullptr)
            continue;
        SCOPED_TRACE(p->name);
        protocols++;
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
            ++(m.type ? served : names_only);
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
    const Totals n = table_totals();
    EXPECT_EQ(n.protocols, protocols);
    EXPECT_EQ(n.served, served);
    EXPECT_EQ(n.names_only, names_only);
}

} // namespace
