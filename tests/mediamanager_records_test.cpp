/*
 * The media manager's records: golden bytes and dumps of the
 * request and response headers, a record of byte fields alone (aligned to
 * one byte) as the element of a counted array, and the odd byte widths, the
 * int vector and the lone char that its records carry.
 */
#include <zrsmsg.h>

#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

using zrs_test::LineCapture;
using zrs_test::MemStream;
using zrs_test::units;
using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;

namespace {

/* The row line of a byte field of at most 32 bytes, as the dump writes it. */
std::string byte_row(const std::string &indent, const unsigned char *p, int n, int first)
{
    std::string hex, chr;
    char b[4];
    for (int j = 0; j < 32; j++) {
        unsigned char c = j < n ? p[j] : 0;
        snprintf(b, sizeof b, "%02x ", c);
        hex += b;
        chr += (j < n && isprint(c)) ? (char)c : '.';
        if (j == 8 || j == 16 || j == 24) {
            hex += "\t";
            chr += "\t";
        }
    }
    return indent + "[" + std::to_string(first) + "-" + std::to_string(first + n - 1) + "] :\t[" +
           hex + "] : [" + chr + "]";
}

template <class T>
uint64_t counted(int (*fn)(XDR *, T *), T *rec)
{
    XDR x;
    zrs_counting_stream(&x);
    EXPECT_EQ(1, fn(&x, rec));
    return zrs_counted_bytes(&x);
}

template <class T>
Bytes encoded(int (*fn)(XDR *, T *), T *rec)
{
    MemStream s(XDR_ENCODE, 1 << 16);
    EXPECT_EQ(1, fn(&s.xdr, rec));
    return s.written();
}

template <class T>
Lines dumped(int (*fn)(zrs_line_fn, T *, const char *, u_int), T *rec, const char *name)
{
    LineCapture cap;
    EXPECT_EQ(1, fn(LineCapture::sink, rec, name, 1));
    return cap.take();
}

const unsigned char kVersion[4] = {0x07, 0x00, 0xFF, 'A'};

TEST(MediaManagerHeaders, RequestHeaderBytesCountsAndDump)
{
    char machine[] = "hostA", empty[] = "";
    MMSRequestHdr h = {};
    h.magicNo = 0x4D4D5301;
    memcpy(h.myversion, kVersion, 4);
    h.machine = machine;
    h.processID = -2;
    h.threadID = 3;
    h.seqNo = 4;
    h.timeout = 5;
    const Bytes five = units({0x4D4D5301, 0x0700FF41, 5, 0x686F7374, 0x41000000, 0xFFFFFFFE, 3, 4, 5});
    EXPECT_EQ(five, encoded(xdr_MMSRequestHdr, &h));
    EXPECT_EQ(36u, counted(xdr_MMSRequestHdr, &h));
    EXPECT_EQ((Lines{"\tDebug requestHeader start==>",
                     "\t\tmagicNo=1296913153",
                     "\t\tmyversion Total bytes: 4\n",
                     byte_row("\t\t", kVersion, 4, 0),
                     "\t\tmachine=hostA",
                     "\t\tprocessID=-2",
                     "\t\tthreadID=3",
                     "\t\tseqNo=4",
                     "\t\ttimeout=5",
                     "\t<==Debug requestHeader end"}),
              dumped(xdr_MMSRequestHdr_dbg, &h, "requestHeader"));

    /* A null and an empty machine both count 28, but go out apart. */
    h.machine = nullptr;
    const Bytes null_machine = units({0x4D4D5301, 0x0700FF41, 0xFFFFFFFF, 0xFFFFFFFE, 3, 4, 5});
    EXPECT_EQ(null_machine, encoded(xdr_MMSRequestHdr, &h));
    EXPECT_EQ(28u, counted(xdr_MMSRequestHdr, &h));
    h.machine = empty;
    EXPECT_EQ(units({0x4D4D5301, 0x0700FF41, 0, 0xFFFFFFFE, 3, 4, 5}), encoded(xdr_MMSRequestHdr, &h));
    EXPECT_EQ(28u, counted(xdr_MMSRequestHdr, &h));

    /* A null machine decodes into a zeroed header as null, and encodes back
     * to the same bytes. */
    MemStream d(XDR_DECODE, std::vector<char>(null_machine.begin(), null_machine.end()));
    MMSRequestHdr back = {};
    ASSERT_EQ(1, xdr_MMSRequestHdr(&d.xdr, &back));
    EXPECT_EQ(nullptr, back.machine);
    EXPECT_EQ(0, memcmp(back.myversion, kVersion, 4));
    EXPECT_EQ(null_machine, encoded(xdr_MMSRequestHdr, &back));
}

TEST(MediaManagerHeaders, ResponseHeaderBytesCountsAndDump)
{
    char status[] = "ok";
    MMSResponseHdr h = {};
    h.magicNo = 1;
    memcpy(h.myversion, kVersion, 4);
    h.statusCode = -7;
    h.statusString = status;
    h.sequenceNo = 9;
    h.continued = 7;
    const Bytes wire = units({1, 0x0700FF41, 0xFFFFFFF9, 2, 0x6F6B0000, 9, 1});
    EXPECT_EQ(wire, encoded(xdr_MMSResponseHdr, &h));
    EXPECT_EQ(28u, counted(xdr_MMSResponseHdr, &h));
    EXPECT_EQ((Lines{"\tDebug responseHeader start==>",
                     "\t\tmagicNo=1",
                     "\t\tmyversion Total bytes: 4\n",
                     byte_row("\t\t", kVersion, 4, 0),
                     "\t\tstatusCode=-7",
                     "\t\tstatusString=ok",
                     "\t\tsequenceNo=9",
                     "\t\tcontinued=7",
                     "\t<==Debug responseHeader end"}),
              dumped(xdr_MMSResponseHdr_dbg, &h, "responseHeader"));

    /* A continuation of 7 goes out as 1 and comes back as 1; the string is
     * allocated and the free operation clears it. */
    MemStream d(XDR_DECODE, std::vector<char>(wire.begin(), wire.end()));
    MMSResponseHdr back = {};
    ASSERT_EQ(1, xdr_MMSResponseHdr(&d.xdr, &back));
    EXPECT_EQ(1, back.continued);
    EXPECT_STREQ("ok", back.statusString);
    XDR f = {};
    f.x_op = XDR_FREE;
    EXPECT_EQ(1, xdr_MMSResponseHdr(&f, &back));
    EXPECT_EQ(nullptr, back.statusString);

    /* A reply that is the response header alone: 24 bytes with a null status
     * string, and eleven dump lines around the nine of its header. */
    MMDeleteScmInfoResp r = {};
    EXPECT_EQ(24u, counted(xdr_MMDeleteScmInfoResp, &r));
    Lines l = dumped(xdr_MMDeleteScmInfoResp_dbg, &r, "MMDeleteScmInfoResp");
    ASSERT_EQ(11u, l.size());
    EXPECT_EQ("\tDebug MMDeleteScmInfoResp start==>", l[0]);
    EXPECT_EQ("\t\tDebug responseHeader start==>", l[1]);
    EXPECT_EQ("\t\t\tstatusString=(null)", l[6]);
    EXPECT_EQ("\t\t<==Debug responseHeader end", l[9]);
    EXPECT_EQ("\t<==Debug MMDeleteScmInfoResp end", l[10]);
}

TEST(MediaManagerRecords, ByteOnlyRecordsFollowOneAnotherInACountedArray)
{
    static_assert(sizeof(MMExportMediaList) == 33, "a 33-byte GUID alone");
    static_assert(alignof(MMExportMediaList) == 1, "byte fields alone align to one byte");
    MMExportMediaList guids[3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 33; j++)
            guids[i].mediaGUID[j] = (char)('a' + i + j % 2);
    /* Three elements occupy 99 bytes in memory. */
    EXPECT_EQ(99, (char *)&guids[2] + sizeof guids[2] - (char *)&guids[0]);
    struct { u_int len; MMExportMediaList *val; } list = {3, guids};
    auto run = [&](XDR *x) {
        return xdr_array_nim(x, (char **)&list.val, &list.len, ZRS_UNBOUNDED, sizeof *list.val,
                             (xdrproc_t)xdr_MMExportMediaList);
    };
    MemStream s(XDR_ENCODE, 256);
    ASSERT_EQ(1, run(&s.xdr));
    Bytes w = s.written();
    /* On the wire each element is its 33 bytes and three zero bytes. */
    ASSERT_EQ(4u + 3 * 36, w.size());
    EXPECT_EQ(units({3}), Bytes(w.begin(), w.begin() + 4));
    for (int i = 0; i < 3; i++) {
        const unsigned char *e = &w[4 + 36 * i];
        EXPECT_EQ(0, memcmp(e, guids[i].mediaGUID, 33)) << i;
        EXPECT_EQ(Bytes(3, 0), Bytes(e + 33, e + 36)) << i;
    }
    XDR c;
    zrs_counting_stream(&c);
    ASSERT_EQ(1, run(&c));
    EXPECT_EQ(112u, zrs_counted_bytes(&c));

    /* Decoding allocates one block of 99 bytes and stores 33 of every 36. */
    MemStream d(XDR_DECODE, std::vector<char>(w.begin(), w.end()));
    list = {0, nullptr};
    ASSERT_EQ(1, run(&d.xdr));
    ASSERT_EQ(3u, list.len);
    EXPECT_EQ(0, memcmp(list.val, guids, 99));

    LineCapture cap;
    xdr_array_dbg(LineCapture::sink, (char **)&list.val, &list.len, ZRS_UNBOUNDED, sizeof *list.val,
                  (zrs_dbg_fn)xdr_MMExportMediaList_dbg, "exportMediaList", 1);
    const Lines &l = cap.lines();
    ASSERT_EQ(3u * 5, l.size());
    const unsigned char *g1 = (const unsigned char *)guids[1].mediaGUID;
    EXPECT_EQ((Lines{"\tDebug exportMediaList[1] start==>", "\t\tmediaGUID Total bytes: 33\n",
                     byte_row("\t\t", g1, 32, 0), byte_row("\t\t", g1 + 32, 1, 32),
                     "\t<==Debug exportMediaList[1] end"}),
              Lines(l.begin() + 5, l.begin() + 10));

    XDR f = {};
    f.x_op = XDR_FREE;
    EXPECT_EQ(1, run(&f));
    EXPECT_EQ(nullptr, list.val);
}

struct LayoutCase {
    const char *type;
    size_t size, align;
    uint64_t wire;  /* a zeroed record, counted */
};

template <class T>
LayoutCase layout(const char *name, int (*fn)(XDR *, T *))
{
    zrs_test::Record rec(sizeof(T));
    return {name, sizeof(T), alignof(T), counted(fn, (T *)rec.data())};
}

#define LAYOUT(T) layout<T>(#T, xdr_##T)

TEST(MediaManagerRecords, OddWidthsVectorsAndALoneChar)
{
    const LayoutCase cases[] = {
        /* byte fields of 257 bytes each take 260 on the wire */
        {"MMSolrHealthInfo", 536, 8, 532},
        /* 513, 577, 257 and 1,021 bytes take 516, 580, 260 and 1,024 */
        {"AM_ChunkHandler_CopyStreamReportMsg", 6776, 8, 6764},
        {"AM_ChunkHandler_CopyStreamReport110Msg", 6784, 8, 6768},
        /* the 10-byte cartridge identifier takes 12 */
        {"MMGetMediaInfoResp", 1048, 8, 1012},
        /* a 33-byte GUID, four ints in place */
        {"MMLibInfo70", 1056, 8, 1048},
        /* one char, one unit */
        {"MMLibraryParams2", 3528, 4, 3528},
        /* byte fields alone */
        {"MMNewMediaGUIDInfo", 486, 1, 504},
    };
    const LayoutCase got[] = {
        LAYOUT(MMSolrHealthInfo), LAYOUT(AM_ChunkHandler_CopyStreamReportMsg),
        LAYOUT(AM_ChunkHandler_CopyStreamReport110Msg), LAYOUT(MMGetMediaInfoResp),
        LAYOUT(MMLibInfo70), LAYOUT(MMLibraryParams2), LAYOUT(MMNewMediaGUIDInfo),
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        SCOPED_TRACE(cases[i].type);
        EXPECT_STREQ(cases[i].type, got[i].type);
        EXPECT_EQ(cases[i].size, got[i].size);
        EXPECT_EQ(cases[i].align, got[i].align);
        EXPECT_EQ(cases[i].wire, got[i].wire);
    }

    /* The char goes out as one unit and dumps as the character; the four
     * ints go out without a count and dump one line each. */
    zrs_test::Record rec(sizeof(MMLibraryParams2));
    auto *p = (MMLibraryParams2 *)rec.data();
    p->barCodeReader = 'Y';
    p->controllerType = 6;
    Bytes w = encoded(xdr_MMLibraryParams2, p);
    const size_t at = 4 + 128 + 128 + 16 + 32 + 32 + 32 + 64 + 32 + 1024 + 4 + 144;
    EXPECT_EQ(units({'Y', 6}), Bytes(w.begin() + at, w.begin() + at + 8));
    Lines l = dumped(xdr_MMLibraryParams2_dbg, p, "libraryParams");
    EXPECT_NE(l.end(), std::find(l.begin(), l.end(), "\t\tbarCodeReader=Y"));

    zrs_test::Record lib(sizeof(MMLibInfo70));
    auto *q = (MMLibInfo70 *)lib.data();
    for (int i = 0; i < 4; i++)
        q->ExtendedAttributes[i] = 10 + i;
    q->DefaultMediaTypeId = 99;
    w = encoded(xdr_MMLibInfo70, q);
    const size_t ext = 4 + 128 + 128 + 4 + 4 + 16 + 32 + 32 + 32 + 64 + 36 + 4 + 4 + 4 + 256 + 4 + 256 + 4;
    EXPECT_EQ(units({10, 11, 12, 13, 99}), Bytes(w.begin() + ext, w.begin() + ext + 20));
    l = dumped(xdr_MMLibInfo70_dbg, q, "lib");
    auto it = std::find(l.begin(), l.end(), "\t\tExtendedAttributes[0]=10");
    ASSERT_NE(l.end(), it);
    EXPECT_EQ((Lines{"\t\tExtendedAttributes[0]=10", "\t\tExtendedAttributes[1]=11",
                     "\t\tExtendedAttributes[2]=12", "\t\tExtendedAttributes[3]=13",
                     "\t\tDefaultMediaTypeId=99"}),
              Lines(it, it + 5));
}

} // namespace
