/*
 * The media manager's lists: a reply whose response header
 * comes second, after its volume list, and a counted array of long
 * elements (64 bits each in memory, one signed unit each on the wire).
 */
#include <zrsmsg.h>

#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using zrs_test::LineCapture;
using zrs_test::MemStream;
using zrs_test::units;
using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;

namespace {

const char *const kStart = "Debug start (Message in MediaManager subsystem) ****";
const char *const kEnd = "Debug end (Message in MediaManager subsystem) ****";

/* Runs the dispatcher over a stream; returns the result, checks the flag. */
int dispatch(XDR *x, uint64_t id, void *rec, uint64_t size)
{
    uint64_t len = size;
    int found = 0;
    int r = zrsProt_MediaManager(x, id, (char *)rec, &len, &found);
    EXPECT_EQ(1, found);
    EXPECT_EQ(size, len);
    return r;
}

Bytes encode(uint64_t id, void *rec, uint64_t size)
{
    MemStream s(XDR_ENCODE, 4096);
    EXPECT_EQ(1, dispatch(&s.xdr, id, rec, size));
    Bytes w = s.written();
    XDR c;
    zrs_counting_stream(&c);
    EXPECT_EQ(1, dispatch(&c, id, rec, size));
    EXPECT_EQ(w.size(), zrs_counted_bytes(&c));
    return w;
}

int decode(uint64_t id, const Bytes &wire, void *rec, uint64_t size)
{
    MemStream s(XDR_DECODE, std::vector<char>(wire.begin(), wire.end()));
    return dispatch(&s.xdr, id, rec, size);
}

void release(uint64_t id, void *rec, uint64_t size)
{
    XDR f = {};
    f.x_op = XDR_FREE;
    EXPECT_EQ(1, dispatch(&f, id, rec, size));
}

void append(Bytes &to, std::initializer_list<uint32_t> words)
{
    Bytes w = units(words);
    to.insert(to.end(), w.begin(), w.end());
}

Lines dump(uint64_t id, const void *rec)
{
    LineCapture cap;
    EXPECT_EQ(1, dbg_MediaManager(id, (const char *)rec, LineCapture::sink));
    return cap.take();
}

TEST(MediaManagerVolumeList, ListGoesBeforeTheResponseHeader)
{
    int ids[3] = {7, -1, 0x01020304};
    char status[] = "ok";
    MMVolumeListResp r = {};
    r.volumeIdList.volumeIdList_len = 3;
    r.volumeIdList.volumeIdList_val = ids;
    r.responseHeader.magicNo = 0x4D4D5301;
    memcpy(r.responseHeader.myversion, "\x01\x02\x03\x04", 4);
    r.responseHeader.statusCode = -5;
    r.responseHeader.statusString = status;
    r.responseHeader.sequenceNo = 9;
    r.responseHeader.continued = 1;

    /* The count and its three ints, then the header. */
    const Bytes wire = units({3, 7, 0xFFFFFFFF, 0x01020304,
                              0x4D4D5301, 0x01020304, 0xFFFFFFFB, 2, 0x6F6B0000, 9, 1});
    EXPECT_EQ(wire, encode(MM_VOLUME_LIST_RESP, &r, sizeof r));

    EXPECT_EQ((Lines{kStart,
                     "\tDebug MMVolumeListResp start==>",
                     "\t\tvolumeIdList[0]=7",
                     "\t\tvolumeIdList[1]=-1",
                     "\t\tvolumeIdList[2]=16909060",
                     "\t\tDebug responseHeader start==>",
                     "\t\t\tmagicNo=1296913153",
                     "\t\t\tmyversion Total bytes: 4\n",
                     "\t\t\t[0-3] :\t[01 02 03 04 00 00 00 00 00 \t00 00 00 00 00 00 00 00 \t00 00 00 00 "
                     "00 00 00 00 \t00 00 00 00 00 00 00 ] : [.........\t........\t........\t.......]",
                     "\t\t\tstatusCode=-5",
                     "\t\t\tstatusString=ok",
                     "\t\t\tsequenceNo=9",
                     "\t\t\tcontinued=1",
                     "\t\t<==Debug responseHeader end",
                     "\t<==Debug MMVolumeListResp end",
                     kEnd}),
              dump(MM_VOLUME_LIST_RESP, &r));

    /* Decoding reads the list first, then the header. */
    MMVolumeListResp back = {};
    ASSERT_EQ(1, decode(MM_VOLUME_LIST_RESP, wire, &back, sizeof back));
    ASSERT_EQ(3u, back.volumeIdList.volumeIdList_len);
    EXPECT_EQ(0, memcmp(ids, back.volumeIdList.volumeIdList_val, sizeof ids));
    EXPECT_EQ(-5, back.responseHeader.statusCode);
    EXPECT_STREQ("ok", back.responseHeader.statusString);
    EXPECT_EQ(1, back.responseHeader.continued);
    release(MM_VOLUME_LIST_RESP, &back, sizeof back);
    EXPECT_EQ(nullptr, back.volumeIdList.volumeIdList_val);
    EXPECT_EQ(nullptr, back.responseHeader.statusString);

    /* An empty list is its count word alone, directly before the header. */
    MMVolumeListResp empty = {};
    EXPECT_EQ(units({0, 0, 0, 0, 0xFFFFFFFF, 0, 0}), encode(MM_VOLUME_LIST_RESP, &empty, sizeof empty));

    /* A list cut short fails before the header is read: the header stays as
     * it was, and the free operation releases what the list allocated. */
    const Bytes cut(wire.begin(), wire.begin() + 12);
    MMVolumeListResp part = {};
    EXPECT_EQ(0, decode(MM_VOLUME_LIST_RESP, cut, &part, sizeof part));
    EXPECT_EQ(0, part.responseHeader.magicNo);
    EXPECT_EQ(nullptr, part.responseHeader.statusString);
    release(MM_VOLUME_LIST_RESP, &part, sizeof part);
    EXPECT_EQ(nullptr, part.volumeIdList.volumeIdList_val);
}

/* One element of a counted array of long: what the record holds, the unit
 * on the wire, what decoding gives back and the dump's value. */
struct LongCase {
    uint64_t held;
    uint32_t unit;
    uint64_t back;
    const char *shown;
};

TEST(MediaManagerLongArray, ElementsTravelAsOneSignedUnitEach)
{
    const LongCase longs[] = {
        {(uint64_t)-1L, 0xFFFFFFFF, (uint64_t)-1L, "-1"},
        {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, "2147483647"},
        {(uint64_t)(-0x7FFFFFFFL - 1), 0x80000000, (uint64_t)(-0x7FFFFFFFL - 1), "-2147483648"},
        {0x80000000, 0, 0, "2147483648"},          /* out of the signed range: sent as 0 */
        {(uint64_t)-0x80000001L, 0, 0, "-2147483649"},
    };
    const size_t nl = sizeof longs / sizeof longs[0];

    /* The long elements of an export cancellation, with one int list. */
    long req[nl];
    for (size_t i = 0; i < nl; i++)
        req[i] = (long)longs[i].held;
    int media[1] = {42};
    MMCancelExportReq c = {};
    c.param.requestId.requestId_len = nl;
    c.param.requestId.requestId_val = req;
    c.param.mediaId.mediaId_len = 1;
    c.param.mediaId.mediaId_val = media;
    Bytes w = encode(MM_CANCEL_EXPORT_REQ, &c, sizeof c);
    /* A zeroed request header (null machine), then the long list, the int
     * list of one and the empty int list, each with its count word. */
    Bytes expect = units({0, 0, 0xFFFFFFFF, 0, 0, 0, 0, (uint32_t)nl});
    for (const LongCase &e : longs)
        append(expect, {e.unit});
    append(expect, {1, 42, 0});
    EXPECT_EQ(expect, w);

    MMCancelExportReq cb = {};
    ASSERT_EQ(1, decode(MM_CANCEL_EXPORT_REQ, w, &cb, sizeof cb));
    ASSERT_EQ(nl, cb.param.requestId.requestId_len);
    for (size_t i = 0; i < nl; i++)
        EXPECT_EQ((long)longs[i].back, cb.param.requestId.requestId_val[i]) << i;
    EXPECT_EQ(0u, cb.param.slotElementAddress.slotElementAddress_len);
    release(MM_CANCEL_EXPORT_REQ, &cb, sizeof cb);

    Lines l = dump(MM_CANCEL_EXPORT_REQ, &c);
    auto it = std::find(l.begin(), l.end(), "\t\tDebug param start==>");
    ASSERT_NE(l.end(), it);
    for (size_t i = 0; i < nl; i++)
        EXPECT_EQ("\t\t\trequestId[" + std::to_string(i) + "]=" + longs[i].shown, *++it);
    EXPECT_EQ("\t\t\tmediaId[0]=42", *++it);
    EXPECT_EQ("\t\t<==Debug param end", *++it);
}

} // namespace
