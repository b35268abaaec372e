/*
 * The application manager's registry protocol: golden bytes and dumps of the
 * forms that stand out (a second name, nesting three deep, a fixed u_char
 * vector, counted arrays of records, secrets) and its entry-point table.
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

// These banner lines come first and last in every dump from AppMgr's dumper.
const char *const kStart = "Debug start (Message in AppMgr subsystem) ****";
const char *const kEnd = "Debug end (Message in AppMgr subsystem) ****";

// Encodes through the dispatcher into a 64 KiB memory stream, expects the identifier to be served,
// and returns only the bytes written.
Bytes encode_message(uint64_t id, void *rec)
{
    MemStream s(XDR_ENCODE, 1 << 16);
    uint64_t len = 0;
    int found = 0;
    EXPECT_EQ(1, zrsProt_AppMgr(&s.xdr, id, (char *)rec, &len, &found));
    EXPECT_EQ(1, found);
    return s.written();
}

// The returned lines include both banner lines.
Lines dump_message(uint64_t id, const void *rec)
{
    LineCapture cap;
    EXPECT_EQ(1, dbg_AppMgr(id, (const char *)rec, LineCapture::sink));
    return cap.take();
}

// The encoder's result is ignored; only the byte total taken by the counting stream comes back.
uint64_t counted(int (*fn)(XDR *, AppMgrProps *), AppMgrProps *p)
{
    XDR x;
    zrs_counting_stream(&x);
    fn(&x, p);
    return zrs_counted_bytes(&x);
}

TEST(AppMgrRecords, PropertyDumpAndCount)
{
    char name[] = "color", val[] = "blue";
    AppMgrProps p = {name, 7, val};
    LineCapture cap;
    ASSERT_EQ(1, xdr_AppMgrProps_dbg(LineCapture::sink, &p, "AppMgrProps", 1));
    EXPECT_EQ((Lines{"\tDebug AppMgrProps start==>", "\t\tpropName=color", "\t\tpropType=7",
                     "\t\tpropVal=blue", "\t<==Debug AppMgrProps end"}),
              cap.lines());
    AppMgrProps empty = {nullptr, 0, nullptr};
    // Each null string costs one marker unit, plus one unit for the type: three units, 12 bytes.
    EXPECT_EQ(12u, counted(xdr_AppMgrProps, &empty));
    AppMgrProps five = {name, 0, nullptr};
    // "color" costs a length word plus eight padded bytes, 12 in all; the type and the null
    // value's marker bring the total to 20.
    EXPECT_EQ(20u, counted(xdr_AppMgrProps, &five));
    /* Every length around the short-string shortcut counts what it encodes. */
    for (size_t n = 0; n <= 20; n++) {
        std::string text(n, 'x');
        AppMgrProps p2 = {&text[0], 1, nullptr};
        MemStream s(XDR_ENCODE, 64);
        ASSERT_EQ(1, xdr_AppMgrProps(&s.xdr, &p2));
        EXPECT_EQ(s.pos(), counted(xdr_AppMgrProps, &p2)) << n;
    }
}

TEST(AppMgrRecords, ListOfNumbersDumpsEachElementFramed)
{
    LongList ids[2] = {{5}, {6}};
    GenericIdListResp r = {};
    r.header.myVersion = 1;
    r.ids.ids_len = 2;
    r.ids.ids_val = ids;
    Lines lines = dump_message(APPMGR_GET_IDS_WITH_PROP_RESP, &r);
    // These are the last eight lines: both framed elements, the record's closing frame and the end
    // banner.
    Lines tail(lines.end() - 8, lines.end());
    EXPECT_EQ((Lines{"\t\tDebug ids[0] start==>", "\t\t\tvalue=5", "\t\t<==Debug ids[0] end",
                     "\t\tDebug ids[1] start==>", "\t\t\tvalue=6", "\t\t<==Debug ids[1] end",
                     "\t<==Debug GenericIdListResp end", kEnd}),
              tail);
    Bytes b = encode_message(APPMGR_GET_IDS_WITH_PROP_RESP, &r);
    // The header is version 1, error code 0, a null error string, then seqNo and continued at 0;
    // the count word 2 and the two values follow.
    Bytes expect = units({1, 0, 0xFFFFFFFF, 0, 0, 2, 5, 6});
    EXPECT_EQ(expect, b);
}

TEST(AppMgrRecords, SecondNameFramesTheRecordOnceMore)
{
    GetWildcardExpListReq w = {};
    w.header.myVersion = 2;
    w.header.processId = 3;
    w.header.threadId = 4;
    w.backupsetId = 9;
    // Both identifiers encode the same record to the same bytes; the second name changes only the
    // dump.
    EXPECT_EQ(encode_message(APPMGR_GET_STORE_LIST_REQ, &w),
              encode_message(APPMGR_GET_WILDCARD_EXP_LIST_REQ, &w));
    EXPECT_EQ(units({2, 0xFFFFFFFF, 3, 4, 9}), encode_message(APPMGR_GET_WILDCARD_EXP_LIST_REQ, &w));
    // Under the wildcard identifier the record is framed twice by its own name, one tab deeper
    // each time, which puts the header fields at four tabs.
    EXPECT_EQ((Lines{kStart,
                     "\tDebug GetWildcardExpListReq start==>",
                     "\t\tDebug GetWildcardExpListReq start==>",
                     "\t\t\tDebug header start==>",
                     "\t\t\t\tmyVersion=2",
                     "\t\t\t\tmachine=(null)",
                     "\t\t\t\tprocessId=3",
                     "\t\t\t\tthreadId=4",
                     "\t\t\t<==Debug header end",
                     "\t\t\tbackupsetId=9",
                     "\t\t<==Debug GetWildcardExpListReq end",
                     "\t<==Debug GetWildcardExpListReq end",
                     kEnd}),
              dump_message(APPMGR_GET_WILDCARD_EXP_LIST_REQ, &w));
    Lines plain = dump_message(APPMGR_GET_STORE_LIST_REQ, &w);
    EXPECT_EQ("\tDebug GetStoreListReq start==>", plain[1]);
    // The 11 lines are two banners, one frame pair, the header's six lines and backupsetId, two
    // fewer than the doubled framing.
    EXPECT_EQ(11u, plain.size());

    XDR x;
    zrs_counting_stream(&x);
    uint64_t len = 0;
    int found = 0;
    zrsProt_AppMgr(&x, APPMGR_GET_WILDCARD_EXP_LIST_REQ, (char *)&w, &len, &found);
    // Even under the wildcard identifier, the reported length is the size of GetStoreListReq.
    EXPECT_EQ(sizeof(GetStoreListReq), len);
    EXPECT_STREQ("APPMGR_GET_WILDCARD_EXP_LIST_REQ", ZRS_AppMgr_PM_STRING(0x340000D0));
}

TEST(AppMgrRecords, RecordInsideARecordWithItsOwnHeader)
{
    char host[] = "h";
    GetBackupsetContentReq r = {};
    r.header.myVersion = 1;
    r.appId.header.myVersion = 2;
    r.appId.header.machine = host;
    r.appId.appId = 77;
    r.appId.accessMode = -1;
    r.refTime = 5;
    r.includeDeleted = 1;
    Lines lines = dump_message(APPMGR_GET_BACKUPSET_CONTENT_REQ, &r);
    // Indexes 2 to 7 hold the outer header's frame and its four fields, so appId's frame starts at
    // 8 and its own header at 9.
    ASSERT_GT(lines.size(), 12u);
    EXPECT_EQ("\tDebug GetBackupsetContentReq start==>", lines[1]);
    EXPECT_EQ("\t\tDebug appId start==>", lines[8]);
    EXPECT_EQ("\t\t\tDebug header start==>", lines[9]);
    EXPECT_EQ("\t\t\t\tmyVersion=2", lines[10]);
    EXPECT_EQ("\t\t\t\tmachine=h", lines[11]);
    EXPECT_EQ("\t\t\taccessMode=-1", lines[lines.size() - 6]);
    EXPECT_EQ("\t\t<==Debug appId end", lines[lines.size() - 5]);
    EXPECT_EQ("\t\trefTime=5", lines[lines.size() - 4]);

    Bytes b = encode_message(APPMGR_GET_BACKUPSET_CONTENT_REQ, &r);
    // The outer header takes four units with a null machine, followed by the inner header's
    // version 2 and the length 1 of "h".
    Bytes head = units({1, 0xFFFFFFFF, 0, 0, 2, 1});
    ASSERT_GT(b.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), b.begin()));
    /* Outer header 16, inner header 20, nine ids 36, three null names 12,
     * the access mode 4, then the reference time and the flag. */
    EXPECT_EQ(16u + 20 + 36 + 12 + 4 + 8, b.size());
}

TEST(AppMgrRecords, FixedVectorOfUnsignedChars)
{
    zrs_test::Record rec(sizeof(CheckPairConflictResp));
    auto *r = (CheckPairConflictResp *)rec.data();
    // The last byte has its high bit set, to show how a u_char above 127 goes on the wire.
    memcpy(r->srcPairConflict.clientName, "srv\xe9", 4);
    Bytes b = encode_message(APPMGR_CHECK_PAIR_CONFLICT_RESP, r);
    /* The header with a null string, two conflicts of 6,160 bytes, the flag. */
    EXPECT_EQ(20u + 12320 + 4, b.size());
    /* Each u_char is a whole unit; the vector has no count word. */
    Bytes first = units({'s', 'r', 'v', 0xE9, 0});
    // The first conflict starts after the 20-byte header, and its clientName starts 16 bytes into
    // it; 0xE9 goes out as the unit 0x000000E9, with no sign extension.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), b.begin() + 20 + 16));

    Lines lines = dump_message(APPMGR_CHECK_PAIR_CONFLICT_RESP, r);
    EXPECT_EQ(2u + 2 + 7 + 2 * (2 + 5 + 1535) + 1, lines.size());
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "\t\t\tclientName[0]=s"));
    // A zero element still gets its own line, with an empty value.
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "\t\t\tconflictingPath[1023]="));
}

TEST(AppMgrRecords, PasswordsNeverReachTheDump)
{
    char pw[] = "s3cr3t", name[] = "c1";
    ClientInfoReq7 c = {};
    c.shortName = name;
    c.password = pw;
    // All three identifiers use this record type, and each one masks the password.
    for (uint64_t id : {APPMGR_CREATE_CLIENT_REQ7, APPMGR_LOOKUP_CLIENT_REQ7, APPMGR_UPDATE_CLIENT_REQ7}) {
        Lines lines = dump_message(id, &c);
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "\t\tpassword=********"));
        for (const std::string &l : lines)
            EXPECT_EQ(std::string::npos, l.find("s3cr3t")) << l;
    }
    // The mask appears only for a set password; a null one dumps as (null).
    c.password = nullptr;
    Lines lines = dump_message(APPMGR_CREATE_CLIENT_REQ7, &c);
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "\t\tpassword=(null)"));
}

TEST(AppMgrRecords, EmptyListAndWideNumbers)
{
    APPFLRSystemStateInfo info = {};
    info.repsetid = 1;
    MemStream s(XDR_ENCODE, 64);
    ASSERT_EQ(1, xdr_APPFLRSystemStateInfo(&s.xdr, &info));
    // An empty list sends only its count word, and the dump prints no pairInfo line at all.
    EXPECT_EQ(units({1, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF}), s.written());
    LineCapture cap;
    xdr_APPFLRSystemStateInfo_dbg(LineCapture::sink, &info, "i", 0);
    for (const std::string &l : cap.lines())
        EXPECT_EQ(std::string::npos, l.find("pairInfo"));

    nasSubClientInfo nas = {};
    // 1 << 40 goes out as 0 because subclientId is sent as one unit, and type -2 goes out as
    // 0xFFFFFFFE.
    nas.subclientId = 1L << 40;
    nas.type = -2;
    nas.clientId = 3;
    MemStream n(XDR_ENCODE, 64);
    ASSERT_EQ(1, xdr_nasSubClientInfo(&n.xdr, &nas));
    EXPECT_EQ(units({0, 0xFFFFFFFE, 3, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}), n.written());

    VSAJobLinkTableInfo link = {};
    // Hyper values go high unit first: (1 << 32) + 2 becomes 1 then 2, and -1 becomes two all-ones
    // units.
    link.parentJobId = (1LL << 32) + 2;
    link.childJobId = -1;
    MemStream v(XDR_ENCODE, 64);
    ASSERT_EQ(1, xdr_VSAJobLinkTableInfo(&v.xdr, &link));
    EXPECT_EQ(units({1, 2, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0}), v.written());
}

TEST(AppMgrRecords, RegistrationCheck)
{
    CheckZLokRegistrationResp r = {};
    r.bRegistered = 1;
    // A zeroed response header takes five units, and the flag follows as 1.
    EXPECT_EQ(units({0, 0, 0xFFFFFFFF, 0, 0, 1}), encode_message(APPMGR_CHECK_ZLOK_REG_RESP, &r));
    GenericReq q = {};
    // A zeroed request header is version 0, a null machine, then processId and threadId at 0.
    EXPECT_EQ(encode_message(APPMGR_CHECK_ZLOK_REG_REQ, &q), units({0, 0xFFFFFFFF, 0, 0}));
}

/* A short string decoded in place keeps nothing of the fields behind it
 * after its terminating NUL, whatever its length. */
TEST(AppMgrRecords, ShortStringsKeepNothingOfTheNextFields)
{
    for (uint32_t len = 0; len <= 16; len++) {
        SCOPED_TRACE(len);
        // Version 7 and error code 9 come first, then the string's length word and its characters
        // padded to a whole unit.
        Bytes wire = units({7, 9, len});
        for (uint32_t i = 0; i < (len + 3) / 4 * 4; i++)
            wire.push_back(i < len ? (unsigned char)('a' + i) : 0);
        // Nonzero units follow the string, so if any of their bytes landed inside the decoded
        // string, the zero checks below would catch it.
        Bytes tail = units({0x5EC2E7AA, 0xFFFFFFFF, 0x41414141, 0x41414141, 0x41414141});
        wire.insert(wire.end(), tail.begin(), tail.end());
        MemStream d(XDR_DECODE, std::vector<char>(wire.begin(), wire.end()));
        AppMgrRespHdr h = {};
        ASSERT_EQ(1, xdr_AppMgrRespHdr(&d.xdr, &h));
        EXPECT_EQ(std::string("abcdefghijklmnop", len), h.errorString);
        // Indexes len through 16 are read, so the decoded string must own at least 17 bytes, all
        // zero past its text.
        for (uint32_t i = len; i < 17; i++)
            EXPECT_EQ(0, h.errorString[i]) << i;
        XDR fr = {};
        fr.x_op = XDR_FREE;
        // Each round frees the decoded string; the result is not checked.
        xdr_AppMgrRespHdr(&fr, &h);
    }
}

TEST(AppMgrEntryPoints, Table)
{
    // In-range identifiers that name no message resolve to UNKNOWN with no type. 0x340000D0
    // reports its second name with GetStoreListReq's size, and the last case differs from
    // 0x34000001 only in bit 32.
    const zrs_test::EntryCase cases[] = {
        {0x34000000, "UNKNOWN", nullptr, 0},
        {0x34000327, "UNKNOWN", nullptr, 0},
        {0x340000B2, "UNKNOWN", nullptr, 0},
        {0x3400010A, "UNKNOWN", nullptr, 0},
        {0x340001FF, "UNKNOWN", nullptr, 0},
        {0x34000001, "APPMGR_GET_APPID_REQ", "AppIdInfoReq", sizeof(AppIdInfoReq)},
        {0x34000003, "APPMGR_CREATE_APPID_REQ", "AppIdInfoReq", sizeof(AppIdInfoReq)},
        {0x34000006, "APPMGR_REMOVE_APPID_RESP", "GenericResp", sizeof(GenericResp)},
        {0x3400000A, nullptr, nullptr, 1},
        {0x3400019F, nullptr, nullptr, 1},
        {0x34000200, nullptr, nullptr, 1},
        {0x34000196, "APPMAN_", nullptr, 1},
        {0x34000326, "APPMGR_CHECK_CLIENTS_TENANT_RESP", "CheckClientsTenantResp",
         sizeof(CheckClientsTenantResp)},
        {0x340000D0, "APPMGR_GET_WILDCARD_EXP_LIST_REQ", "GetWildcardExpListReq",
         sizeof(GetStoreListReq)},
        {(1ull << 32) | 0x34000001, nullptr, nullptr, 0},
    };
    const zrs_test::EntryPoints e = ZRS_ENTRY_POINTS(AppMgr);
    for (const zrs_test::EntryCase &c : cases)
        zrs_test::check_entry(e, c);
}

} // namespace
