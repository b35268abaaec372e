/* The primitive wrappers and dumpers: wire forms (long fields of a record too),
 * counting, strings, dumps. */
#include <zrsmsg.h>

#include "record_walk.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include <malloc.h>

using zrs_test::LineCapture;
using zrs_test::MemStream;
using zrs_test::units;
using Bytes = std::vector<unsigned char>;

namespace {

template <typename F>
Bytes encode(F &&fn)
{
    // The buffer holds 256 bytes, which is room for every encoding made through this helper here;
    // the largest is a 33-byte field with its length word and padding, 40 bytes.
    MemStream s(XDR_ENCODE, 256);
    EXPECT_EQ(1, fn(&s.xdr));
    return s.written();
}

// Memory streams are built from a vector of char, so byte expectations are turned back into that
// form before they are decoded.
std::vector<char> chars(const Bytes &b)
{
    return std::vector<char>(b.begin(), b.end());
}

// The counting stream adds each encoded size to x_private, so seeding x_private with start makes
// the result start plus the size. For example, start 100 plus "hello" (a 4-byte length word and 5
// bytes padded to 8) gives 112.
template <typename F>
uint64_t counted(F &&fn, uint64_t start = 0)
{
    XDR x;
    zrs_counting_stream(&x);
    x.x_private = (void *)(uintptr_t)start;
    EXPECT_EQ(1, fn(&x));
    return zrs_counted_bytes(&x);
}

/*
 * long and u_long values and the unit each travels as: outside the 32-bit
 * range the unit is 0, whatever the value's low 32 bits hold.
 */
struct LongCase { long value; uint32_t wire; long back; };
// Only values inside the signed 32-bit range travel as their own unit, and -1 goes as 0xFFFFFFFF.
// Anything outside goes as 0 and decodes to 0, even 0x100000005, whose low 32 bits hold 5.
const LongCase kLongCases[] = {
    {2147483648L, 0, 0}, {-2147483649L, 0, 0}, {-1, 0xFFFFFFFF, -1},
    {2147483647L, 0x7FFFFFFF, 2147483647L}, {-2147483648L, 0x80000000, -2147483648L},
    {0x100000005L, 0, 0}, {-2147483648L - 7, 0, 0}, {0x123456789L, 0, 0},
    {LONG_MIN + 3, 0, 0}, {LONG_MAX, 0, 0}, {0x100000000L, 0, 0}, {5, 5, 5},
};
struct ULongCase { u_long value; uint32_t wire; u_long back; };
// Only values up to 0xFFFFFFFF travel as themselves, and 0xFFFFFFFF decodes back without sign
// extension. ULONG_MAX - 0x7FFFFFFF is far above that limit, so it goes as 0 like the other large
// values.
const ULongCase kULongCases[] = {
    {0x100000000UL, 0, 0}, {0x100000005UL, 0, 0}, {0x123456789UL, 0, 0},
    {ULONG_MAX, 0, 0}, {ULONG_MAX - 0x7FFFFFFFUL, 0, 0}, {0xFFFFFFFFUL, 0xFFFFFFFF, 0xFFFFFFFFUL},
    {0x80000000UL, 0x80000000, 0x80000000UL}, {0, 0, 0}, {7, 7, 7},
};

/* A long and a u_long, in that order, moved by the two wrappers or as the
 * two fields of a record (whose routine moves them itself over a memory
 * stream's buffer, and through the wrappers on any other stream). */
struct LongPair { long l; u_long ul; };

int through_wrappers(XDR *x, LongPair *p)
{
    // The long goes first and then the u_long, so the wire holds two units in that order; && stops
    // at the first failure.
    return xdr_long_nim(x, &p->l) && xdr_u_long_nim(x, &p->ul);
}

int through_record(XDR *x, LongPair *p)
{
    // The pair is copied into the record's appId and archGroupId and copied back afterwards, so a
    // decode through the record routine lands in p just as the wrapper path does.
    ZRA_AreAllSnapsInPreviousSPMaterializedReq_t rec = {p->l, p->ul};
    const int r = xdr_ZRA_AreAllSnapsInPreviousSPMaterializedReq_t(x, &rec);
    *p = {rec.appId, rec.archGroupId};
    return r;
}

/* Both ways, on a memory stream and on one without direct access. */
TEST(LongWrappers, OutOfRangeValuesTravelAsZero)
{
    const struct {
        const char *what;
        int (*move)(XDR *, LongPair *);
    } ways[] = {{"wrappers", through_wrappers}, {"record", through_record}};
    for (const auto &way : ways)
        for (bool direct : {true, false})
            for (size_t i = 0; i < std::size(kLongCases) || i < std::size(kULongCases); i++) {
                const LongCase &lc = kLongCases[i % std::size(kLongCases)];
                const ULongCase &uc = kULongCases[i % std::size(kULongCases)];
                SCOPED_TRACE(std::string(way.what) + (direct ? ", direct " : ", not direct ") +
                             std::to_string(lc.value) + " " + std::to_string(uc.value));
                LongPair v = {lc.value, uc.value};
                // Eight bytes hold exactly the two units, so a wrapper that wrote more than one
                // unit per field would fail here.
                MemStream e(XDR_ENCODE, 8);
                std::optional<zrs_test::NoDirectAccess> eops;
                // Emplacing NoDirectAccess only on the indirect pass lets the same loop drive both
                // kinds of stream; the optional is destroyed at the end of each iteration.
                if (!direct)
                    eops.emplace(&e.xdr);
                ASSERT_EQ(1, way.move(&e.xdr, &v));
                EXPECT_EQ(units({lc.wire, uc.wire}), e.written());
                MemStream d(XDR_DECODE, e.buf);
                std::optional<zrs_test::NoDirectAccess> dops;
                if (!direct)
                    dops.emplace(&d.xdr);
                // 12345 is not among the expected results, so a decode that leaves a field
                // unassigned shows up as a mismatch.
                LongPair out = {12345, 12345};
                ASSERT_EQ(1, way.move(&d.xdr, &out));
                EXPECT_EQ(lc.back, out.l);
                EXPECT_EQ(uc.back, out.ul);
            }
    // 0xFFFFFFFF read as a u_long must come back as 4294967295 and not be sign-extended to
    // ULONG_MAX.
    MemStream d(XDR_DECODE, chars(units({0xFFFFFFFF})));
    u_long out = 0;
    ASSERT_EQ(1, xdr_u_long_nim(&d.xdr, &out));
    EXPECT_EQ(4294967295UL, out);
}

TEST(LongWrappers, FailedReadLeavesTheFieldAlone)
{
    // A two-byte buffer cannot hold even one 4-byte unit, so every read fails before it assigns
    // anything.
    MemStream d(XDR_DECODE, 2);
    long l = 77;
    u_long ul = 78;
    u_longlong_t ull = 79;
    EXPECT_EQ(0, xdr_long_nim(&d.xdr, &l));
    EXPECT_EQ(0, xdr_u_long_nim(&d.xdr, &ul));
    EXPECT_EQ(0, xdr_u_longlong_t_nim(&d.xdr, &ull));
    EXPECT_EQ(77, l);
    EXPECT_EQ(78u, ul);
    EXPECT_EQ(79u, ull);
    /* Half a 64-bit value is no value either. */
    MemStream half(XDR_DECODE, chars(units({1})));
    EXPECT_EQ(0, xdr_u_longlong_t_nim(&half.xdr, &ull));
    EXPECT_EQ(79u, ull);
}

TEST(HyperWrappers, HighWordFirst)
{
    // (1 << 32) + 2 travels as the high word 1 and then the low word 2.
    u_longlong_t u = (1ULL << 32) + 2;
    EXPECT_EQ(units({1, 2}), encode([&](XDR *x) { return xdr_u_longlong_t_nim(x, &u); }));
    longlong_t s = -2;
    Bytes b = encode([&](XDR *x) { return xdr_hyper_nim(x, &s); });
    EXPECT_EQ(units({0xFFFFFFFF, 0xFFFFFFFE}), b);
    MemStream d(XDR_DECODE, chars(b));
    longlong_t back = 0;
    ASSERT_EQ(1, xdr_longlong_t_nim(&d.xdr, &back));
    EXPECT_EQ(-2, back);
    XDR other = {};
    const unsigned seven = 7;
    // The operation 7 lies outside the xdr_op enumerators. memcpy stores it without an enum
    // assignment, and the wrapper must answer it with 0.
    memcpy(&other.x_op, &seven, sizeof seven);
    EXPECT_EQ(0, xdr_u_longlong_t_nim(&other, &u));
}

TEST(CharWrapper, ByteTravelsUnsignedAndDecodeKeepsTheLowByte)
{
    // The byte 0xE9 travels as the unit 0xE9 and not as the sign-extended 0xFFFFFFE9.
    char c = (char)0xE9;
    EXPECT_EQ(units({0xE9}), encode([&](XDR *x) { return xdr_char_nim(x, &c); }));
    // The first unit, 0x1FF, decodes to its low byte 0xFF. The second, 0x41, shows that the read
    // moved on by one whole unit.
    MemStream d(XDR_DECODE, chars(units({0x1FF, 0x41})));
    char out = 0;
    ASSERT_EQ(1, xdr_char_nim(&d.xdr, &out));
    EXPECT_EQ((char)0xFF, out);
    ASSERT_EQ(1, xdr_char_nim(&d.xdr, &out));
    EXPECT_EQ('A', out);
}

TEST(BoolWrapper, AnyTrueValueIsSentAsOne)
{
    bool_t b = 5;
    // The value 5 counts as true and is normalized to 1 on the wire.
    EXPECT_EQ(units({1}), encode([&](XDR *x) { return xdr_bool_nim(x, &b); }));
}

/* The one-unit wrappers move their units through the stream's operations
 * themselves: each answers every operation exactly as the platform routine
 * it stands for, with the same bytes and the same value left behind. */
TEST(UnitWrappers, AnswerEveryOperationAsThePlatformRoutines)
{
    using Wrap = int (*)(XDR *, void *);
    struct Case {
        const char *name;
        Wrap ours, platform;
    };
    const Case cases[] = {
        {"int", (Wrap)xdr_int_nim, (Wrap)xdr_int},
        {"u_int", (Wrap)xdr_u_int_nim, (Wrap)xdr_u_int},
        {"bool", (Wrap)xdr_bool_nim, (Wrap)xdr_bool},
        {"enum", (Wrap)xdr_enum_nim, (Wrap)xdr_enum},
    };
    // 7 is an unknown operation. Both routines are held to the same answer for it, as for encode,
    // decode and free.
    const unsigned ops[] = {XDR_ENCODE, XDR_DECODE, XDR_FREE, 7};
    const int32_t values[] = {0, 1, 2, -1, INT32_MIN, INT32_MAX};
    for (const Case &c : cases)
        for (unsigned op : ops)
            for (int32_t v : values) {
                SCOPED_TRACE(std::string(c.name) + " op " + std::to_string(op) + " value " +
                             std::to_string(v));
                // The buffer holds v followed by a zero unit, but the streams below see only the
                // first 4 bytes. This gives decode a value to read and encode room for exactly one
                // unit.
                std::vector<char> a = chars(units({(uint32_t)v, 0})), b = a;
                XDR x = {}, y = {};
                xdrmem_create(&x, a.data(), 4, XDR_DECODE);
                xdrmem_create(&y, b.data(), 4, XDR_DECODE);
                // The operation is overwritten after xdrmem_create, so that free and the unknown
                // operation 7 can be tested on an ordinary memory stream.
                memcpy(&x.x_op, &op, sizeof op);
                memcpy(&y.x_op, &op, sizeof op);
                // Starting from v ^ 0x5A5A makes the variable differ from the buffer's value, so a
                // decode must really overwrite it. The four checks compare the result, the value
                // left behind, the buffer bytes and the stream position.
                int32_t mine = v ^ 0x5A5A, theirs = mine;
                EXPECT_EQ(c.platform(&y, &theirs), c.ours(&x, &mine));
                EXPECT_EQ(theirs, mine);
                EXPECT_EQ(b, a);
                EXPECT_EQ(xdr_getpos(&y), xdr_getpos(&x));
            }
}

TEST(Counting, AddsEncodedSizesOnTopOfTheCounter)
{
    char five[] = "hello";
    char empty[] = "";
    char *null = nullptr;
    char *s5 = five, *s0 = empty;
    // A null string costs one length word when counted, the same as an empty string.
    EXPECT_EQ(4u, counted([&](XDR *x) { return xdr_string_nim(x, &null, ZRS_UNBOUNDED); }));
    EXPECT_EQ(4u, counted([&](XDR *x) { return xdr_string_nim(x, &s0, ZRS_UNBOUNDED); }));
    EXPECT_EQ(12u, counted([&](XDR *x) { return xdr_string_nim(x, &s5, ZRS_UNBOUNDED); }));
    // Counting does not enforce the bound of 2 and still adds all 12 bytes of "hello" on top of
    // the seeded 100.
    EXPECT_EQ(112u, counted([&](XDR *x) { return xdr_string_nim(x, &s5, 2); }, 100));

    char bytes[5] = {1, 2, 3, 4, 5};
    // A fixed-size byte field has no length word, so 0 bytes count 0 and 5 bytes count their
    // padded 8.
    EXPECT_EQ(0u, counted([&](XDR *x) { return xdr_opaque_nim(x, bytes, 0); }));
    EXPECT_EQ(8u, counted([&](XDR *x) { return xdr_opaque_nim(x, bytes, 5); }));
    char *bp = nullptr;
    u_int blen = 0;
    EXPECT_EQ(4u, counted([&](XDR *x) { return xdr_bytes_nim(x, &bp, &blen, ZRS_UNBOUNDED); }));
    bp = bytes;
    blen = 5;
    EXPECT_EQ(12u, counted([&](XDR *x) { return xdr_bytes_nim(x, &bp, &blen, ZRS_UNBOUNDED); }));

    u_long longs[3] = {1, 2, 3};
    char *lp = (char *)longs;
    u_int n = 3;
    // The count is 4 for the count word plus 4 per element, because each u_long travels as one
    // unit although it takes 8 bytes in memory. The bound of 1 is below the count of 3, and
    // counting still succeeds.
    EXPECT_EQ(16u, counted([&](XDR *x) {
        return xdr_array_nim(x, &lp, &n, 1, sizeof(u_long), (xdrproc_t)xdr_u_long_nim);
    }));
    // A vector has a fixed count and no count word, so three units give 12.
    EXPECT_EQ(12u, counted([&](XDR *x) {
        return xdr_vector_nim(x, lp, 3, sizeof(u_long), (xdrproc_t)xdr_u_long_nim);
    }));
    char *np = nullptr;
    // A null pointer is only a presence word. A set pointer adds its element, so 4 + 4 = 8, while
    // a reference has no presence word and counts only the element's 4 bytes.
    EXPECT_EQ(4u, counted([&](XDR *x) {
        return xdr_pointer_nim(x, &np, 1, (xdrproc_t)xdr_char_nim);
    }));
    char one = 'x';
    char *cp = &one;
    EXPECT_EQ(8u, counted([&](XDR *x) {
        return xdr_pointer_nim(x, &cp, 1, (xdrproc_t)xdr_char_nim);
    }));
    EXPECT_EQ(4u, counted([&](XDR *x) {
        return xdr_reference_nim(x, &cp, 1, (xdrproc_t)xdr_char_nim);
    }));
    double dbl = 1.5;
    EXPECT_EQ(8u, counted([&](XDR *x) { return xdr_double_nim(x, &dbl); }));
}

/* Strings and byte fields of every length up to a few units, multiples of 4
 * among them: a length word where the form has one, the bytes and their
 * padding, and exactly what an encoding writes. */
TEST(Counting, StringAndByteLengthsAroundEveryPadding)
{
    const u_int lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 20, 32, 33};
    for (u_int len : lengths) {
        SCOPED_TRACE(len);
        std::string text(len, 'a');
        char *s = &text[0];
        char *b = &text[0];
        u_int blen = len;
        // The length is rounded up to a multiple of 4; for example, 5 gives 8, 12 stays 12 and 0
        // stays 0.
        const uint64_t padded = (len + 3) / 4 * 4;
        struct Form {
            uint64_t size;
            std::function<int(XDR *)> run;
        } forms[] = {
            {4 + padded, [&](XDR *x) { return xdr_string_nim(x, &s, ZRS_UNBOUNDED); }},
            {padded, [&](XDR *x) { return xdr_opaque_nim(x, b, len); }},
            {4 + padded, [&](XDR *x) { return xdr_bytes_nim(x, &b, &blen, ZRS_UNBOUNDED); }},
        };
        for (const Form &f : forms) {
            EXPECT_EQ(f.size, counted(f.run));
            // Counting must agree with what a real encoding writes, for the string, the fixed
            // field and the byte field alike.
            EXPECT_EQ(f.size, encode(f.run).size());
        }
    }
}

/* Collects what a record stream writes. */
int collect(void *sink, void *data, int len)
{
    // The sink is the vector handed to xdrrec_create. Returning len tells the record stream that
    // everything was written.
    auto *out = static_cast<std::vector<char> *>(sink);
    out->insert(out->end(), (char *)data, (char *)data + len);
    return len;
}

// The record stream here only encodes, so its read callback reports failure if it is ever called.
int nothing_to_read(void *, void *, int) { return -1; }

TEST(Counting, WhichStreamsCount)
{
    /* A counting stream adds 4 to x_private for an int and writes nothing;
     * an ordinary stream writes the int, or fails where it has no room. */
    std::vector<char> sink;
    char buf[8];
    FILE *file = tmpfile();
    ASSERT_NE(nullptr, file);
    const Bytes one_int = units({0x01020304u});
    struct Case {
        const char *what;
        std::function<void(XDR *)> make;
        bool counts;
        std::function<Bytes(XDR *)> written; /* what an ordinary stream wrote */
    } cases[] = {
        {"zeroed, no operations", [](XDR *x) { x->x_op = XDR_ENCODE; }, true, nullptr},
        {"the helper's stream", [](XDR *x) { zrs_counting_stream(x); }, true, nullptr},
        {"x_public set to a real x_base",
         [&](XDR *x) {
             xdrmem_create(x, buf, sizeof buf, XDR_ENCODE);
             // A memory stream whose x_public equals its x_base is expected to count instead of
             // write, so buf stays all zero.
             x->x_public = x->x_base;
         },
         true, nullptr},
        {"memory stream", [&](XDR *x) { xdrmem_create(x, buf, sizeof buf, XDR_ENCODE); }, false,
         [&](XDR *) { return Bytes(buf, buf + 4); }},
        {"memory stream without room",
         [](XDR *x) { xdrmem_create(x, nullptr, 0, XDR_ENCODE); }, false, nullptr},
        {"record stream",
         [&](XDR *x) {
             xdrrec_create(x, 0, 0, &sink, nothing_to_read, collect);
             x->x_op = XDR_ENCODE;
         },
         false,
         [&](XDR *x) {
             // The record is ended and flushed, and the first 4 bytes skipped below are the record
             // mark written before the data.
             EXPECT_EQ(1, xdrrec_endofrecord(x, TRUE));
             xdr_destroy(x);
             return Bytes(sink.begin() + 4, sink.end());
         }},
        {"stdio stream", [&](XDR *x) { xdrstdio_create(x, file, XDR_ENCODE); }, false,
         [&](XDR *x) {
             xdr_destroy(x); /* flushes */
             // Once the stream is destroyed, the temporary file is rewound and its first 4 bytes
             // are read back.
             Bytes b(4);
             rewind(file);
             EXPECT_EQ(4u, fread(b.data(), 1, 4, file));
             return b;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XDR x = {};
        // buf is cleared for every case, so the counting cases can show that nothing reached it.
        memset(buf, 0, sizeof buf);
        c.make(&x);
        void *before = x.x_private;
        int v = 0x01020304;
        int r = xdr_int_nim(&x, &v);
        if (c.counts) {
            EXPECT_EQ(1, r);
            // A counting stream moves x_private forward by exactly the 4 bytes of one int.
            EXPECT_EQ((char *)before + 4, (char *)x.x_private);
            EXPECT_EQ(Bytes(8), Bytes(buf, buf + 8));
        } else if (c.written) {
            EXPECT_EQ(1, r);
            EXPECT_EQ(one_int, c.written(&x));
        } else {
            // The memory stream without room must fail and leave x_private as it was.
            EXPECT_EQ(0, r);
            EXPECT_EQ(before, x.x_private);
        }
    }
    fclose(file);
}

TEST(Counting, DecodeAndFreeStreamsAreNeverCounting)
{
    XDR x = {};
    x.x_op = XDR_FREE;
    // The string comes from malloc because the free operation releases it. The stream with
    // XDR_FREE must not count, so x_private stays null.
    char *s = (char *)malloc(4);
    strcpy(s, "abc");
    EXPECT_EQ(1, xdr_string_nim(&x, &s, ZRS_UNBOUNDED));
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ(nullptr, x.x_private);
}

TEST(StringWrapper, NullAndEmptyStrings)
{
    char *null = nullptr;
    Bytes b = encode([&](XDR *x) { return xdr_string_nim(x, &null, ZRS_UNBOUNDED); });
    // A null string encodes as the length word 0xFFFFFFFF, which keeps it apart from the empty
    // string's length 0.
    EXPECT_EQ(units({0xFFFFFFFF}), b);
    {
        MemStream d(XDR_DECODE, chars(b));
        char *out = nullptr;
        EXPECT_EQ(1, xdr_string_nim(&d.xdr, &out, ZRS_UNBOUNDED));
        EXPECT_EQ(nullptr, out);
    }
    {
        MemStream d(XDR_DECODE, chars(b));
        // Decoding the null marker into a caller's buffer succeeds and writes nothing, even with a
        // bound of 3.
        char buf[4] = {'a', 'b', 'c', 'd'};
        char *out = buf;
        EXPECT_EQ(1, xdr_string_nim(&d.xdr, &out, 3));
        EXPECT_EQ(0, memcmp(buf, "abcd", 4));
    }
    char empty[] = "";
    char *e = empty;
    b = encode([&](XDR *x) { return xdr_string_nim(x, &e, ZRS_UNBOUNDED); });
    EXPECT_EQ(units({0}), b);
    MemStream d(XDR_DECODE, chars(b));
    char buf[1] = {'z'};
    char *out = buf;
    // The empty string fits a bound of 0, and decoding it writes only the terminator into the
    // caller's one-byte buffer.
    EXPECT_EQ(1, xdr_string_nim(&d.xdr, &out, 0));
    EXPECT_EQ('\0', buf[0]);
}

TEST(StringWrapper, StringLongerThanItsBound)
{
    char text[] = "hello";
    char *s = text;
    /* Encode fails after the length word. */
    MemStream e(XDR_ENCODE, 64);
    EXPECT_EQ(0, xdr_string_nim(&e.xdr, &s, 4));
    // The length word 5 is already written when the bound of 4 stops the encode, so the stream
    // holds 4 bytes.
    EXPECT_EQ(units({5}), e.written());

    Bytes wire = encode([&](XDR *x) { return xdr_string_nim(x, &s, ZRS_UNBOUNDED); });
    EXPECT_EQ(Bytes({0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o', 0, 0, 0}), wire);
    /* A caller's buffer refuses it, untouched. */
    {
        MemStream d(XDR_DECODE, chars(wire));
        char buf[5] = {'q', 'q', 'q', 'q', 'q'};
        char *out = buf;
        EXPECT_EQ(0, xdr_string_nim(&d.xdr, &out, 4));
        EXPECT_EQ(0, memcmp(buf, "qqqqq", 5));
    }
    /* A null pointer accepts it, and the free operation releases it. */
    MemStream d(XDR_DECODE, chars(wire));
    char *out = nullptr;
    // The bound of 4 is not enforced when the decode allocates. "hello" arrives whole, and the
    // caller must release it with the free operation.
    ASSERT_EQ(1, xdr_string_nim(&d.xdr, &out, 4));
    EXPECT_STREQ("hello", out);
    XDR f = {};
    f.x_op = XDR_FREE;
    EXPECT_EQ(1, xdr_string_nim(&f, &out, 4));
    EXPECT_EQ(nullptr, out);
    // A second free on the now-null pointer succeeds and does nothing.
    EXPECT_EQ(1, xdr_string_nim(&f, &out, 4));
}

TEST(StringWrapper, ShortReadLeavesAClearedBuffer)
{
    /* Length 8, but only four characters follow. */
    Bytes wire = units({8});
    wire.insert(wire.end(), {'a', 'b', 'c', 'd'});
    MemStream d(XDR_DECODE, chars(wire));
    char *out = nullptr;
    // The length word says 8, but only 4 bytes follow, so the read fails. The allocated block of 9
    // bytes, room for 8 characters and a terminator, is left all zero, even the four bytes that
    // did arrive.
    EXPECT_EQ(0, xdr_string_nim(&d.xdr, &out, ZRS_UNBOUNDED));
    ASSERT_NE(nullptr, out);
    for (int i = 0; i <= 8; i++)
        EXPECT_EQ('\0', out[i]) << i;
    XDR f = {};
    f.x_op = XDR_FREE;
    EXPECT_EQ(1, xdr_string_nim(&f, &out, ZRS_UNBOUNDED));
    EXPECT_EQ(nullptr, out);
}

/* Heap bytes in use, as the C library counts them. */
size_t heap_in_use()
{
    // mallinfo2 is a glibc call. uordblks counts bytes in ordinary allocations and hblkhd counts
    // bytes in mmapped blocks, so large allocations are included.
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

/*
 * A length or count word from the network costs memory only as its data
 * arrives: an 8-byte message cannot ask for gigabytes. A failed decode leaves
 * the count at what the block holds, so that dump and free stay inside it.
 */
TEST(HostileInput, HugeLengthsAllocateOnlyWhatArrives)
{
    XDR f = {};
    f.x_op = XDR_FREE;
    {
        // A count of 0x01000000 elements of 16 bytes would need 256 MiB, but only one unit
        // follows. Heap growth must stay under 1 MiB.
        MemStream d(XDR_DECODE, chars(units({0x01000000, 1})));
        char *arr = nullptr;
        u_int n = 0;
        size_t before = heap_in_use();
        EXPECT_EQ(0, xdr_array_nim(&d.xdr, &arr, &n, ZRS_UNBOUNDED, 16,
                                   (xdrproc_t)xdr_u_longlong_t_nim));
        EXPECT_LT(heap_in_use() - before, 1u << 20);
        // After the failure, the count is cut to what the block holds: at most (1 << 20) / 16 =
        // 65536 elements.
        EXPECT_LE(n, (1u << 20) / 16);
        // The free uses the reduced count, so it walks only elements that exist.
        EXPECT_EQ(1, xdr_array_nim(&f, &arr, &n, ZRS_UNBOUNDED, 16,
                                   (xdrproc_t)xdr_u_longlong_t_nim));
        EXPECT_EQ(nullptr, arr);
    }
    {
        // A byte length of 0xFFFFFFF0 is followed by only 4 bytes of data.
        MemStream d(XDR_DECODE, chars(units({0xFFFFFFF0, 0x41414141})));
        char *bytes = nullptr;
        u_int n = 0;
        size_t before = heap_in_use();
        EXPECT_EQ(0, xdr_bytes_nim(&d.xdr, &bytes, &n, ZRS_UNBOUNDED));
        EXPECT_LT(heap_in_use() - before, 1u << 20);
        ASSERT_NE(nullptr, bytes);
        EXPECT_LE(n, 1u << 20);
        LineCapture cap;
        // The dump's result is ignored. It runs so that it reads the block with the count left by
        // the failed decode.
        xdr_bytes_dbg(LineCapture::sink, &bytes, &n, ZRS_UNBOUNDED, "b", 0);
        EXPECT_EQ(1, xdr_bytes_nim(&f, &bytes, &n, ZRS_UNBOUNDED));
        EXPECT_EQ(nullptr, bytes);
    }
    {
        MemStream d(XDR_DECODE, chars(units({0xFFFFFFF0, 0x41414141})));
        char *s = nullptr;
        size_t before = heap_in_use();
        EXPECT_EQ(0, xdr_string_nim(&d.xdr, &s, ZRS_UNBOUNDED));
        EXPECT_LT(heap_in_use() - before, 1u << 20);
        ASSERT_NE(nullptr, s);
        // The failed string read leaves a block that reads as an empty string, so a later dump or
        // strlen stops at once.
        EXPECT_EQ(0u, strlen(s));
        EXPECT_EQ(1, xdr_string_nim(&f, &s, ZRS_UNBOUNDED));
    }
}

TEST(HostileInput, LongDataStillDecodesAcrossChunks)
{
    /* 200,003 bytes: several read chunks and a padded tail. */
    std::string big(200003, 'z');
    big[0] = 'a';
    big[big.size() - 1] = 'q';
    char *in = &big[0];
    // The buffer of 200016 bytes is larger than the 200008 needed.
    MemStream e(XDR_ENCODE, 200016);
    ASSERT_EQ(1, xdr_string_nim(&e.xdr, &in, ZRS_UNBOUNDED));
    // 4 bytes of length plus 200003 bytes padded to 200004 give 200008.
    EXPECT_EQ(200008u, e.pos());
    MemStream d(XDR_DECODE, e.buf);
    char *out = nullptr;
    ASSERT_EQ(1, xdr_string_nim(&d.xdr, &out, ZRS_UNBOUNDED));
    EXPECT_EQ(200008u, d.pos());
    EXPECT_EQ(big, out);
    free(out);

    // The same bytes decode as a byte field, because a string and a byte field share one wire
    // form; the field holds 200003 bytes and no terminator.
    MemStream d2(XDR_DECODE, e.buf);
    char *bytes = nullptr;
    u_int n = 0;
    ASSERT_EQ(1, xdr_bytes_nim(&d2.xdr, &bytes, &n, ZRS_UNBOUNDED));
    EXPECT_EQ(200003u, n);
    EXPECT_EQ(0, memcmp(bytes, big.data(), n));
    free(bytes);

    std::vector<u_int> vals(70000);
    for (size_t i = 0; i < vals.size(); i++)
        vals[i] = (u_int)(i * 7);
    char *vp = (char *)vals.data();
    u_int count = (u_int)vals.size();
    // 70000 units take 280000 bytes, plus one count word, so the buffer is exact.
    MemStream ea(XDR_ENCODE, 4 + 4 * vals.size());
    ASSERT_EQ(1, xdr_array_nim(&ea.xdr, &vp, &count, ZRS_UNBOUNDED, 4, (xdrproc_t)xdr_u_int_nim));
    MemStream da(XDR_DECODE, ea.buf);
    char *back = nullptr;
    u_int bn = 0;
    ASSERT_EQ(1, xdr_array_nim(&da.xdr, &back, &bn, ZRS_UNBOUNDED, 4, (xdrproc_t)xdr_u_int_nim));
    ASSERT_EQ(count, bn);
    EXPECT_EQ(0, memcmp(back, vals.data(), 4 * vals.size()));
    free(back);
}

TEST(Bounds, CountedFieldsOverTheirBoundFail)
{
    char b[3] = {1, 2, 3};
    char *bp = b;
    u_int n = 3;
    MemStream e(XDR_ENCODE, 64);
    // Three bytes over a bound of 2 fail on encode.
    EXPECT_EQ(0, xdr_bytes_nim(&e.xdr, &bp, &n, 2));
    MemStream d(XDR_DECODE, chars(units({3, 0})));
    char *out = nullptr;
    // On decode, a length word of 3 over a bound of 2 fails before anything is allocated, so out
    // stays null. The array case with count 3 below works the same way.
    EXPECT_EQ(0, xdr_bytes_nim(&d.xdr, &out, &n, 2));
    EXPECT_EQ(nullptr, out);
    MemStream da(XDR_DECODE, chars(units({3, 1, 2, 3})));
    u_int cnt = 0;
    EXPECT_EQ(0, xdr_array_nim(&da.xdr, &out, &cnt, 2, 4, (xdrproc_t)xdr_u_int_nim));
    EXPECT_EQ(nullptr, out);
}

/*
 * A bounded string over its bound: a decode into a null pointer takes it
 * whole (encoding it again fails; the free operation releases it, and the
 * leak sanitizer sees any leak), a decode into the caller's buffer refuses
 * it and leaves the buffer as it was. Through the wrapper, the record
 * routines' own string paths and a second name's routine, on a memory
 * stream and on one without direct buffer access.
 */
template <typename T, int (*F)(XDR *, T *)>
int untyped(XDR *x, void *p)
{
    // The template wraps a typed routine as a void-pointer routine, so one table can hold routines
    // for unrelated record types.
    return F(x, static_cast<T *>(p));
}

int string_of_1024(XDR *x, char **sp)
{
    return xdr_string_nim(x, sp, 1024);
}

// Each entry says where a bounded string's pointer sits inside a record, so one check can reach
// the string through the whole record's routine.
struct BoundedString {
    const char *what;
    u_int bound;
    size_t size;   /* of the record */
    size_t offset; /* of the string's pointer in it */
    int (*xdr)(XDR *, void *);
};

const BoundedString kBoundedStrings[] = {
    {"xdr_string_nim, bound 1024", 1024, sizeof(char *), 0, untyped<char *, string_of_1024>},
    {"SIM_NASMAConfigReq_t.installDirectory<1024>, after a run of fixed fields", 1024,
     sizeof(SIM_NASMAConfigReq_t), offsetof(SIM_NASMAConfigReq_t, installDirectory),
     untyped<SIM_NASMAConfigReq_t, xdr_SIM_NASMAConfigReq_t>},
    {"ZRMAStdBlock.requestID, a ZRMArequestID<255> before other strings", 255,
     sizeof(ZRMAStdBlock), offsetof(ZRMAStdBlock, requestID),
     untyped<ZRMAStdBlock, xdr_ZRMAStdBlock>},
    {"xdr_ZRMArequestID, bound 255", 255, sizeof(ZRMArequestID), 0,
     untyped<ZRMArequestID, xdr_ZRMArequestID>},
    {"MM_SProvCommonInfo.requestId, a RequestIdStr<256>", 256, sizeof(MM_SProvCommonInfo),
     offsetof(MM_SProvCommonInfo, requestId), untyped<MM_SProvCommonInfo, xdr_MM_SProvCommonInfo>},
};

/* The record's wire form, zeroed but for its string, which holds `text`:
 * encoded with a four-byte marker in the string, which is then replaced. */
std::vector<char> wire_with_string(const BoundedString &s, const std::string &text)
{
    // The zeroed record leaves every other pointer null. The 4-byte marker encodes as length word
    // 4 plus one unit with no padding, which is the sequence searched for below.
    zrs_test::Record rec(s.size);
    char marker[] = "\x7f@#\x7f";
    *(char **)(rec.data() + s.offset) = marker;
    MemStream e(XDR_ENCODE, s.size + 64);
    EXPECT_EQ(1, s.xdr(&e.xdr, rec.data()));
    Bytes small = e.written();
    const Bytes at = units({4, 0x7f40237f});
    auto hit = std::search(small.begin(), small.end(), at.begin(), at.end());
    if (hit == small.end()) {
        ADD_FAILURE() << "no marker in the encoding";
        return {};
    }
    // The bytes before the marker are kept, its length word and unit are replaced by the text's
    // length, text and zero padding, and the bytes after it follow unchanged.
    Bytes wire(small.begin(), hit);
    const Bytes length = units({(uint32_t)text.size()});
    wire.insert(wire.end(), length.begin(), length.end());
    wire.insert(wire.end(), text.begin(), text.end());
    // The padding rounds up to a multiple of 4; for example, a text of 1025 bytes gets 3 zero
    // bytes and one of 1024 + 65536 bytes gets none.
    wire.resize(wire.size() + (4 - text.size() % 4) % 4, 0);
    wire.insert(wire.end(), hit + at.size(), small.end());
    return chars(wire);
}

/* A memory stream, with or without direct buffer access. */
struct TestStream {
    MemStream mem;
    // ops is declared after mem, so it is built once the stream exists and destroyed before the
    // stream.
    std::optional<zrs_test::NoDirectAccess> ops;
    TestStream(xdr_op op, std::vector<char> bytes, bool direct) : mem(op, std::move(bytes))
    {
        if (!direct)
            ops.emplace(&mem.xdr);
    }
    XDR *xdr() { return &mem.xdr; }
};

void check_over_bound(const BoundedString &s, const std::string &text,
                      const std::vector<char> &wire, bool direct)
{
    XDR freeing = {};
    freeing.x_op = XDR_FREE;

    /* Into a null pointer: decoded whole. */
    TestStream d(XDR_DECODE, wire, direct);
    zrs_test::Record rec(s.size);
    char *&field = *(char **)(rec.data() + s.offset);
    ASSERT_EQ(1, s.xdr(d.xdr(), rec.data()));
    // The decode consumes the whole wire, so every field after the string was read in step.
    EXPECT_EQ(wire.size(), d.mem.pos());
    ASSERT_NE(nullptr, field);
    EXPECT_EQ(text, field);
    /* Its encode fails, whatever the room. */
    TestStream e(XDR_ENCODE, std::vector<char>(wire.size() + 64), direct);
    EXPECT_EQ(0, s.xdr(e.xdr(), rec.data()));
    /* The free operation releases it. */
    EXPECT_EQ(1, s.xdr(&freeing, rec.data()));
    EXPECT_EQ(nullptr, field);

    /* Into the caller's buffer of bound + 1 bytes: refused, untouched. */
    const std::vector<char> untouched(s.bound + 1, 'q');
    std::vector<char> buf = untouched;
    zrs_test::Record mine(s.size);
    char *&into = *(char **)(mine.data() + s.offset);
    into = buf.data();
    TestStream d2(XDR_DECODE, wire, direct);
    EXPECT_EQ(0, s.xdr(d2.xdr(), mine.data()));
    EXPECT_EQ(buf.data(), into);
    EXPECT_TRUE(buf == untouched);
    // The pointer is cleared before the free, so the free never touches the vector's storage.
    into = nullptr;
    EXPECT_EQ(1, s.xdr(&freeing, mine.data()));
}

TEST(Bounds, AStringOverItsBoundDecodesIntoANullPointerOnly)
{
    for (const BoundedString &s : kBoundedStrings)
        for (u_int over : {1u, 65536u}) {
            std::string text(s.bound + over, '\0');
            for (size_t i = 0; i < text.size(); i++)
                text[i] = (char)('a' + i % 26);
            // One wire is built per string and reused for both kinds of stream.
            const std::vector<char> wire = wire_with_string(s, text);
            for (bool direct : {true, false}) {
                SCOPED_TRACE(std::string(s.what) + ", " + std::to_string(over) + " over, " +
                             (direct ? "memory stream" : "no direct access"));
                check_over_bound(s, text, wire, direct);
            }
        }
}

std::vector<std::string> lines_of(std::function<void(zrs_line_fn)> fn)
{
    LineCapture cap;
    fn(LineCapture::sink);
    return cap.take();
}

TEST(Dumpers, ScalarLines)
{
    int i70k = 70000, neg = -5;
    u_int big = 4000000000u;
    enum_t e = 3;
    bool_t bt = 5;
    short sh = -3;
    u_short us = 65535;
    long l = -9;
    u_long ul = 18446744073709551615UL;
    longlong_t ll = -123456789012LL;
    u_longlong_t ull = 18446744073709551615ULL;
    float fl = 1.5f;
    char c = 'Q', nul = 0;
    struct Case { std::function<int(zrs_line_fn)> dump; std::string line; };
    std::vector<Case> cases = {
        {[&](zrs_line_fn cb) { return xdr_int_dbg(cb, &i70k, "n", 2); }, "\t\tn=70000"},
        {[&](zrs_line_fn cb) { return xdr_int_dbg(cb, &neg, "n", 1); }, "\tn=-5"},
        {[&](zrs_line_fn cb) { return xdr_u_int_dbg(cb, &big, "n", 0); }, "n=4000000000"},
        {[&](zrs_line_fn cb) { return xdr_enum_dbg(cb, &e, "", 2); }, "\t\t=3"},
        {[&](zrs_line_fn cb) { return xdr_bool_dbg(cb, &bt, "b", 0); }, "b=5"},
        {[&](zrs_line_fn cb) { return xdr_short_dbg(cb, &sh, "s", 0); }, "s=-3"},
        {[&](zrs_line_fn cb) { return xdr_u_short_dbg(cb, &us, "s", 0); }, "s=65535"},
        {[&](zrs_line_fn cb) { return xdr_long_dbg(cb, &l, "l", 0); }, "l=-9"},
        {[&](zrs_line_fn cb) { return xdr_u_long_dbg(cb, &ul, "l", 0); },
         "l=18446744073709551615"},
        {[&](zrs_line_fn cb) { return xdr_hyper_dbg(cb, &ll, "h", 0); }, "h=-123456789012"},
        {[&](zrs_line_fn cb) { return xdr_u_hyper_dbg(cb, &ull, "h", 0); },
         "h=18446744073709551615"},
        {[&](zrs_line_fn cb) { return xdr_float_dbg(cb, &fl, "f", 0); }, "f=1.500000"},
        {[&](zrs_line_fn cb) { return xdr_char_dbg(cb, &c, "c", 0); }, "c=Q"},
        {[&](zrs_line_fn cb) { return xdr_u_char_dbg(cb, (u_char *)&nul, "c", 0); }, "c="},
        {[&](zrs_line_fn cb) { return xdr_int_dbg(cb, &neg, "deep", 25); },
         std::string(20, '\t') + "deep=-5"},
    };
    for (const Case &k : cases) {
        int r = 0;
        // Each dumper must return 1 and emit exactly one line: indent tabs, the name, '=' and the
        // value. An empty name gives "=3", the bool 5 prints as 5, a zero char prints nothing
        // after '=', and an indent of 25 is capped at 20 tabs.
        auto lines = lines_of([&](zrs_line_fn cb) { r = k.dump(cb); });
        EXPECT_EQ(1, r);
        EXPECT_EQ(std::vector<std::string>{k.line}, lines);
    }
}

TEST(Dumpers, Strings)
{
    char *null = nullptr;
    EXPECT_EQ(std::vector<std::string>{"\ts=(null)"}, lines_of([&](zrs_line_fn cb) {
                  xdr_string_dbg(cb, &null, ZRS_UNBOUNDED, "s", 1);
              }));
    std::string longtext(5000, 'x');
    char *lt = &longtext[0];
    // The bound of 1 does not stop the dump. The line, prefix included, is cut to 1023 characters.
    auto lines = lines_of([&](zrs_line_fn cb) { xdr_string_dbg(cb, &lt, 1, "s", 3); });
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(1023u, lines[0].size());
}

TEST(Dumpers, ByteFields)
{
    char hello[] = "hello";
    auto lines = lines_of([&](zrs_line_fn cb) { xdr_opaque_dbg(cb, hello, 5, "data", 1); });
    std::string hex = "68 65 6c 6c 6f ";
    std::string chr = "hello";
    // Missing positions are shown as 00 in hex and '.' in text. A tab follows the 9th, 17th and
    // 25th positions, so the row's groups hold 9, 8, 8 and 7 bytes.
    for (int j = 5; j < 32; j++) {
        hex += "00 ";
        chr += ".";
        if (j == 8 || j == 16 || j == 24) {
            hex += "\t";
            chr += "\t";
        }
    }
    // The header line ends with its own newline. The single row covers bytes 0 to 4 and is always
    // padded out to 32 positions.
    EXPECT_EQ((std::vector<std::string>{"\tdata Total bytes: 5\n",
                                         "\t[0-4] :\t[" + hex + "] : [" + chr + "]"}),
              lines);

    // A zero-length field prints only its header.
    EXPECT_EQ(std::vector<std::string>{"data Total bytes: 0\n"},
              lines_of([&](zrs_line_fn cb) { xdr_opaque_dbg(cb, hello, 0, "data", 0); }));

    char block[64];
    for (int i = 0; i < 64; i++)
        block[i] = (char)i;
    lines = lines_of([&](zrs_line_fn cb) { xdr_opaque_dbg(cb, block, 64, "b", 0); });
    // 64 bytes take two rows of 32. The 33-byte case below also takes two rows, and its second row
    // shows one byte followed by zeros.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(0u, lines[1].find("[0-31] :\t[00 01 02 03 04 05 06 07 08 \t09 "));
    EXPECT_EQ(0u, lines[2].find("[32-63] :\t[20 21 "));
    lines = lines_of([&](zrs_line_fn cb) { xdr_opaque_dbg(cb, block, 33, "b", 0); });
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(0u, lines[2].find("[32-32] :\t[20 00 00 "));

    char *bp = hello;
    u_int blen = 2;
    lines = lines_of([&](zrs_line_fn cb) { xdr_bytes_dbg(cb, &bp, &blen, 9, "b", 0); });
    ASSERT_EQ(2u, lines.size());
    // A byte field of length 2 under a bound of 9 prints its header and one row.
    EXPECT_EQ("b Total bytes: 2\n", lines[0]);
}

TEST(Dumpers, ArraysVectorsAndPointers)
{
    u_long vals[2] = {5, 6};
    char *vp = (char *)vals;
    u_int n = 2;
    auto lines = lines_of([&](zrs_line_fn cb) {
        xdr_array_dbg(cb, &vp, &n, ZRS_UNBOUNDED, sizeof(u_long), (zrs_dbg_fn)xdr_u_long_dbg,
                      "list", 2);
    });
    // Each element is dumped under the field name with its index and at the field's own indent.
    EXPECT_EQ((std::vector<std::string>{"\t\tlist[0]=5", "\t\tlist[1]=6"}), lines);

    u_int zero = 0;
    // A count of zero prints nothing, for an array and for a vector alike.
    EXPECT_TRUE(lines_of([&](zrs_line_fn cb) {
                    xdr_array_dbg(cb, &vp, &zero, 9, 8, (zrs_dbg_fn)xdr_u_long_dbg, "l", 0);
                    xdr_vector_dbg(cb, vp, 0, 8, (zrs_dbg_fn)xdr_u_long_dbg, "v", 0);
                }).empty());

    char *null = nullptr;
    EXPECT_EQ(std::vector<std::string>{"\tp Pointer value: (nil)"}, lines_of([&](zrs_line_fn cb) {
                  xdr_pointer_dbg(cb, &null, 1, (zrs_dbg_fn)xdr_char_dbg, "p", 1);
              }));
    char c = 'k';
    char *cp = &c;
    lines = lines_of([&](zrs_line_fn cb) {
        xdr_pointer_dbg(cb, &cp, 1, (zrs_dbg_fn)xdr_char_dbg, "p", 1);
    });
    // A set pointer prints its address line, then its element under the same name and indent.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find("\tp Pointer value: 0x"));
    EXPECT_EQ("\tp=k", lines[1]);
}

} // namespace
