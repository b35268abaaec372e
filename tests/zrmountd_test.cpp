/*
 * The media-agent mount protocol: the standard block with its bounded request
 * identifier, char vectors, records of bytes alone, header-less and silo
 * messages, and its entry-point table.
 */
#include <zrsmsg.h>

#include "test_util.h"

#include <gtest/gtest.h>

using zrs_test::LineCapture;
using zrs_test::MemStream;
using zrs_test::units;
using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;

namespace {

// First line of every message dump from dbg_ZrMountd; the record's own dump begins on the second
// line.
const char *const kStart = "Debug start (Message in ZrMountd subsystem) ****";

// Dumps a message through the protocol's dumper rather than a record routine, so the result starts
// with the kStart banner; a failing dump is reported but the captured lines are still returned.
Lines dump_message(uint64_t id, const void *rec)
{
    LineCapture cap;
    EXPECT_EQ(1, dbg_ZrMountd(id, (const char *)rec, LineCapture::sink));
    return cap.take();
}

TEST(ZrMountdFrame, IsAliveWithNullStrings)
{
    ZRMAIsAliveReq r = {};
    r.hdr.vers = 3;
    r.stdBlock.TargetType = 4;
    r.stdBlock.TargetID = 5;
    r.stdBlock.controllerId = 6;
    r.stdBlock.jobId = (1LL << 32) + 7;
    r.stdBlock.resourceReservationId = 8;
    r.stdBlock.reserveStruct.reserveInt = 9;
    r.stdBlock.reserveStruct.reserveLonglong = 10;
    // Fifteen units, 60 bytes: vers 3, a null requestID as 0xFFFFFFFF, TargetType 4, TargetID 5,
    // three null strings, controllerId 6, jobId split high 1 then low 7, resourceReservationId 8,
    // reserveInt 9, reserveLonglong as 0 and 10, and a null reserveString.
    const Bytes expect = units({3, 0xFFFFFFFF, 4, 5, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 6, 1, 7,
                                8, 9, 0, 10, 0xFFFFFFFF});
    // Each of these four identifiers must encode the record to the same bytes and count the same
    // 60.
    for (uint64_t id : {ZRMA_ISALIVE_REQ, ZRMA_EXIT_REQ, ZRMA_EXIT_RSP, ZRMA_REMOVE_REQUEST_REQ}) {
        MemStream s(XDR_ENCODE, 256);
        uint64_t len = 0;
        int found = 0;
        ASSERT_EQ(1, zrsProt_ZrMountd(&s.xdr, id, (char *)&r, &len, &found));
        EXPECT_EQ(expect, s.written());
        XDR c;
        zrs_counting_stream(&c);
        zrsProt_ZrMountd(&c, id, (char *)&r, &len, &found);
        EXPECT_EQ(60u, zrs_counted_bytes(&c));
    }
}

TEST(ZrMountdFrame, StandardBlockDump)
{
    char id[] = "req-1";
    ZRMAStdBlock b = {};
    b.requestID = id;
    LineCapture cap;
    // Depth 2 puts two tabs before the banner, and each field sits one tab deeper; requestID is
    // dumped as a nested block of its own, and null strings print as (null).
    xdr_ZRMAStdBlock_dbg(LineCapture::sink, &b, "stdBlock", 2);
    EXPECT_EQ((Lines{"\t\tDebug stdBlock start==>",
                     "\t\t\tDebug requestID start==>",
                     "\t\t\t\tZRMArequestID=req-1",
                     "\t\t\t<==Debug requestID end",
                     "\t\t\tTargetType=0",
                     "\t\t\tTargetID=0",
                     "\t\t\tlibraryName=(null)",
                     "\t\t\tclientName=(null)",
                     "\t\t\tcontrollerName=(null)",
                     "\t\t\tcontrollerId=0",
                     "\t\t\tjobId=0",
                     "\t\t\tresourceReservationId=0",
                     "\t\t\tDebug reserveStruct start==>",
                     "\t\t\t\treserveInt=0",
                     "\t\t\t\treserveLonglong=0",
                     "\t\t\t\treserveString=(null)",
                     "\t\t\t<==Debug reserveStruct end",
                     "\t\t<==Debug stdBlock end"}),
              cap.lines());
}

TEST(ZrMountdFrame, RequestIdentifierBound)
{
    std::string id255(255, 'r'), id256(256, 'r');
    ZRMAIsAliveReq r = {};
    r.stdBlock.requestID = &id255[0];
    {
        MemStream s(XDR_ENCODE, 1024);
        ASSERT_EQ(1, xdr_ZRMAIsAliveReq(&s.xdr, &r));
        Bytes w = s.written();
        // The length unit follows the 4-byte header; 255 characters are padded to 256 with a zero
        // byte, so the total is header 4, length 4, 256 characters, and the 52 bytes of the
        // remaining fields.
        EXPECT_EQ(units({255}), Bytes(w.begin() + 4, w.begin() + 8));
        EXPECT_EQ(0, w[8 + 255]);
        EXPECT_EQ(4u + 4 + 256 + 56 - 4, w.size());
    }
    r.stdBlock.requestID = &id256[0];
    MemStream s(XDR_ENCODE, 1024);
    // Over the bound, encoding fails right after the length unit, at position 8.
    EXPECT_EQ(0, xdr_ZRMAIsAliveReq(&s.xdr, &r));
    EXPECT_EQ(8u, s.pos());
    XDR c;
    zrs_counting_stream(&c);
    EXPECT_EQ(1, xdr_ZRMAIsAliveReq(&c, &r));
    // The counting stream does not enforce the bound: it counts 256 characters as though the
    // encode had succeeded.
    EXPECT_EQ(4u + 4 + 256 + 52, zrs_counted_bytes(&c));

    /* Decoding an over-long identifier: a null pointer takes it, a caller's
     * buffer of 256 bytes refuses it and reads no further. */
    r.stdBlock.requestID = &id255[0];
    MemStream ok(XDR_ENCODE, 1024);
    ASSERT_EQ(1, xdr_ZRMAIsAliveReq(&ok.xdr, &r));
    Bytes wire = ok.written();
    // Bytes 4 to 7 become 0, 0, 1, 0, a big-endian length of 256.
    wire[7] = 0; /* length 256 over 255 characters and the zero pad byte */
    wire[6] = 1;
    {
        MemStream d(XDR_DECODE, std::vector<char>(wire.begin(), wire.end()));
        ZRMAIsAliveReq out = {};
        EXPECT_EQ(1, xdr_ZRMAIsAliveReq(&d.xdr, &out));
        /* 256 bytes read: the 255 characters and the zero that padded them. */
        EXPECT_EQ(255u, strlen(out.stdBlock.requestID));
        EXPECT_EQ(8u + 256 + 52, d.pos());
        XDR f = {};
        f.x_op = XDR_FREE;
        EXPECT_EQ(1, xdr_ZRMAIsAliveReq(&f, &out));
        // The free pass releases the string the decoder allocated and clears the pointer.
        EXPECT_EQ(nullptr, out.stdBlock.requestID);
    }
    MemStream d(XDR_DECODE, std::vector<char>(wire.begin(), wire.end()));
    char buf[256];
    ZRMAIsAliveReq out = {};
    out.stdBlock.requestID = buf;
    out.stdBlock.TargetType = 99;
    EXPECT_EQ(0, xdr_ZRMAIsAliveReq(&d.xdr, &out));
    EXPECT_EQ(8u, d.pos());
    // Refusal comes before any later field is read, so TargetType keeps its 99.
    EXPECT_EQ(99, out.stdBlock.TargetType);
}

TEST(ZrMountdRecords, CharVectorIsOneUnitAndOneLinePerChar)
{
    ZRMADrivePrivateData p = {};
    p.driveId = 1;
    memcpy(p.sDrivePrivateData, "a\xff", 2);
    MemStream s(XDR_ENCODE, 2048);
    ASSERT_EQ(1, xdr_ZRMADrivePrivateData(&s.xdr, &p));
    Bytes w = s.written();
    // Twelve bytes come before the vector, and each of its 256 chars takes a whole 4-byte unit.
    ASSERT_EQ(12u + 256 * 4, w.size());
    // The byte 0xFF goes out as the unit 0xFF, not sign-extended.
    EXPECT_EQ(units({'a', 0xFF, 0}), Bytes(w.begin() + 12, w.begin() + 24));
    LineCapture cap;
    xdr_ZRMADrivePrivateData_dbg(LineCapture::sink, &p, "p", 0);
    const Lines &l = cap.lines();
    // Two banners, three lines for the other fields, and one line per char; element 0 is therefore
    // l[4], element 255 is l[259], and a zero char prints nothing after '='.
    ASSERT_EQ(2u + 3 + 256, l.size());
    EXPECT_EQ("\tsDrivePrivateData[0]=a", l[4]);
    EXPECT_EQ("\tsDrivePrivateData[2]=", l[6]);
    EXPECT_EQ("\tsDrivePrivateData[255]=", l[259]);
}

TEST(ZrMountdRecords, SecretCharVectorHidesEveryCharacter)
{
    zrs_test::Record rec(sizeof(ZRMASILODiskCleanupParams));
    auto *p = (ZRMASILODiskCleanupParams *)rec.data();
    memcpy(p->sPassword, "pw", 2);
    memcpy(p->sPath, "/x", 2);
    LineCapture cap;
    xdr_ZRMASILODiskCleanupParams_dbg(LineCapture::sink, p, "p", 0);
    size_t hidden = 0;
    for (const std::string &l : cap.lines()) {
        if (l.rfind("\tsPassword[", 0) == 0) {
            EXPECT_EQ('*', l.back()) << l;
            hidden++;
        }
    }
    // Every element of sPassword prints as '*', whatever it holds, while sPath beside it prints
    // its characters.
    EXPECT_EQ(sizeof p->sPassword, hidden);
    EXPECT_NE(cap.lines().end(), std::find(cap.lines().begin(), cap.lines().end(), "\tsPath[1]=x"));
}

TEST(ZrMountdRecords, LayoutsTheDispatcherReports)
{
    EXPECT_EQ(33u, sizeof(ZRMARsmMediaPools));
    EXPECT_EQ(66u, sizeof(ZRMARsmResources));
    EXPECT_EQ(99u, sizeof(ZRMAMoveToFreePool));
    // Alignment 1 means these records have no padding, so each size is exactly the sum of its
    // members.
    EXPECT_EQ(1u, alignof(ZRMAMoveToFreePool));
    EXPECT_EQ(19376u, sizeof(MM_SMSnapShotInfo));
    /* An array of 99-byte elements steps by 99 bytes. */
    ZRMAMoveToFreePool pools[2] = {};
    pools[1].mediaGUID[0] = 'm';
    ZRMAMoveToFreePoolParams params = {};
    params.moveToFreePool.moveToFreePool_len = 2;
    params.moveToFreePool.moveToFreePool_val = pools;
    MemStream s(XDR_ENCODE, 1024);
    ASSERT_EQ(1, xdr_ZRMAMoveToFreePoolParams(&s.xdr, &params));
    Bytes w = s.written();
    // On the wire each 99-byte element takes 108 bytes, after 36 bytes of other fields and a
    // 4-byte count.
    ASSERT_EQ(36u + 4 + 2 * 108, w.size());
    // The second element's encoding starts at 36 + 4 + 108 = 148, and its first byte is the 'm'
    // set in pools[1].
    EXPECT_EQ('m', w[36 + 4 + 108]);
}

TEST(ZrMountdMessages, HeaderLessAndSiloMessages)
{
    ZRMATranLogStartTransactionReq t = {};
    t.flags = 1;
    t.jobId = 2;
    // These three identifiers carry the same record, which has no header; each encodes to 44 bytes
    // and reports the record's size as its length.
    for (uint64_t id : {ZRMA_TRANLOG_START_TRANSACTION_REQ, ZRMA_TRANLOG_START_DOWNLOAD_REQ,
                        ZRMA_TRANLOG_TRANSFER_CALLBACK_REQ}) {
        MemStream s(XDR_ENCODE, 256);
        uint64_t len = 0;
        int found = 0;
        ASSERT_EQ(1, zrsProt_ZrMountd(&s.xdr, id, (char *)&t, &len, &found));
        EXPECT_EQ(44u, s.pos());
        EXPECT_EQ(sizeof t, len);
        Lines l = dump_message(id, &t);
        EXPECT_EQ("\tDebug ZRMATranLogStartTransactionReq start==>", l[1]);
        EXPECT_EQ("\t\tflags=1", l[2]);
    }

    zrs_test::Record rec(sizeof(ZRMASILODBOpenReq));
    auto *o = (ZRMASILODBOpenReq *)rec.data();
    o->hdr.EngineId = 7;
    o->hdr.ulJobId = 0x100000003ULL;
    memcpy(o->mountPath, "/mp", 3);
    MemStream s(XDR_ENCODE, 2048);
    uint64_t len = 0;
    int found = 0;
    ASSERT_EQ(1, zrsProt_ZrMountd(&s.xdr, ZRMA_SILODB_OPENDB_REQ, rec.data(), &len, &found));
    Bytes w = s.written();
    ASSERT_EQ(12u + 1024, w.size());
    // The header's 64-bit ulJobId goes out high unit first: 0x100000003 becomes 1 then 3, after
    // EngineId 7.
    EXPECT_EQ(units({7, 1, 3}), Bytes(w.begin(), w.begin() + 12));
    EXPECT_EQ('/', w[12]);
    Lines l = dump_message(ZRMA_SILODB_OPENDB_REQ, rec.data());
    EXPECT_EQ((Lines{kStart, "\tDebug ZRMASILODBOpenReq start==>", "\t\tDebug hdr start==>",
                     "\t\t\tEngineId=7", "\t\t\tulJobId=4294967299", "\t\t<==Debug hdr end",
                     "\t\tmountPath Total bytes: 1024\n"}),
              Lines(l.begin(), l.begin() + 7));
    // 41 lines in all: the seven checked above, 32 more, and two closing lines.
    EXPECT_EQ(7u + 32 + 2, l.size());
}

TEST(ZrMountdEntryPoints, Table)
{
    // Each case gives an identifier, the name pm_string should return, the record type it should
    // carry and that record's size; several identifiers share ZRMAMagneticDeleteFileReq, unserved
    // identifiers beside served ones name "UNKNOWN", and an identifier with bit 32 set expects no
    // name.
    const zrs_test::EntryCase cases[] = {
        {0x19000010, "REL61_ZRMA_RESYNC_REQ", "REL61ZRMAResyncReq", sizeof(REL61ZRMAResyncReq)},
        {0x19000062, "ZRMA_MAGNETIC_DELETEFILE_REQ", "ZRMAMagneticDeleteFileReq",
         sizeof(ZRMAMagneticDeleteFileReq)},
        {0x19000066, "ZRMA_MAGNETIC_ARCHIVE_PRUNE_REQ", "ZRMAMagneticDeleteFileReq",
         sizeof(ZRMAMagneticDeleteFileReq)},
        {0x190000D4, "ZRMA_MAGNETIC_UPDATE_VOLUME_SIZE_REQ", "ZRMAMagneticDeleteFileReq",
         sizeof(ZRMAMagneticDeleteFileReq)},
        {0x19000141, nullptr, nullptr, 1},
        {0x19000117, "ZRMA_SILODB_FIND_VOL_REQ", "ZRMASILODBFindVolumeReq",
         sizeof(ZRMASILODBFindVolumeReq)},
        {0x1900000F, "UNKNOWN", nullptr, 0},
        {0x19000142, "UNKNOWN", nullptr, 0},
        {0x19000000, "UNKNOWN", nullptr, 0},
        {(1ull << 32) | 0x19000011, nullptr, nullptr, 0},
    };
    // Gathers the protocol's entry-point routines so check_entry can test each case against them.
    const zrs_test::EntryPoints e = ZRS_ENTRY_POINTS(ZrMountd);
    for (const zrs_test::EntryCase &c : cases)
        zrs_test::check_entry(e, c);
}

} // namespace
