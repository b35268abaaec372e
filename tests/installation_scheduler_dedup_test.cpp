/*
 * The software-installation, scheduler and deduplication-store protocols:
 * golden bytes and dumps of the forms they bring (strings bounded at 1,024
 * characters, secret ones among them; fixed and counted arrays of u_int and a
 * fixed array of u_longlong_t), the archive record's padding word, the list
 * elements whose field names differ by one capital, and the entry-point
 * tables of all three, with the scheduler serving the application manager's
 * GenericResp and a request identifier that carries a response record.
 */
#include <zrsmsg.h>

#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using zrs_test::LineCapture;
using zrs_test::MemStream;
using zrs_test::units;
using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;

namespace {

// The closing line of every Schedular dump. It is compared as the last of the five lines checked
// at the end of the scheduler list test.
const char *const kSchEnd = "Debug end (Message in Schedular subsystem) ****";

using ProtFn = int (*)(XDR *, uint64_t, char *, uint64_t *, int *);
using DbgFn = int (*)(uint64_t, const char *, zrs_line_fn);

// Encodes rec under id through the given protocol table. The 64 KiB buffer leaves room for the
// 1,025-character strings tested below. found must come back 1, meaning the table served id.
Bytes encoded(ProtFn prot, uint64_t id, const void *rec)
{
    MemStream s(XDR_ENCODE, 1 << 16);
    uint64_t len = 0;
    int found = 0;
    EXPECT_EQ(1, prot(&s.xdr, id, (char *)rec, &len, &found));
    EXPECT_EQ(1, found);
    return s.written();
}

// The dump counterpart of encoded: it collects the lines the dump function emits for rec.
Lines dumped(DbgFn dbg, uint64_t id, const void *rec)
{
    LineCapture cap;
    EXPECT_EQ(1, dbg(id, (const char *)rec, LineCapture::sink));
    return cap.take();
}

// Runs the protocol function with an XDR whose operation is XDR_FREE, to release what a decode
// allocated inside rec. Callers null any field that points at their own buffer first, so the free
// pass leaves that buffer alone.
void release(ProtFn prot, uint64_t id, void *rec)
{
    XDR f = {};
    f.x_op = XDR_FREE;
    uint64_t len = 0;
    int found = 0;
    EXPECT_EQ(1, prot(&f, id, (char *)rec, &len, &found));
}

// Matches whole lines only; a prefix is not enough.
bool has_line(const Lines &lines, const std::string &l)
{
    return std::find(lines.begin(), lines.end(), l) != lines.end();
}

/* A bounded string field of a record, reached through the record's buffer. */
struct BoundedCase {
    uint64_t id;
    // The record's byte size. It sets the size of zrs_test::Record and the length passed in when
    // decoding.
    size_t size;
    // Returns the address of the string pointer inside a raw record buffer, so one case can reach
    // a field of any record type.
    char **(*field)(char *rec);
    uint32_t bound;        /* 0 for an unbounded neighbour, for contrast */
    uint32_t before;       /* wire bytes of the fields before it */
    uint32_t null_size;    /* the record's wire size with every string null */
    const char *dump_line; /* how the field's dump line begins for a text of 1,024 'p' */
};

TEST(InstallationRecords, StringsBoundedAt1024EncodeUpToTheBoundAndNoFurther)
{
    const std::string at(1024, 'p'), over(1025, 'p');
    // FarmCredentials (before 580) and FarmGUID (before 596) are in the same record and share the
    // null size 600. Only FarmCredentials is unbounded. The V4 password comes 12 words later than
    // the V3 one.
    const BoundedCase cases[] = {
        /* netPassword: bounded and secret */
        {SIM_PREINSTALLV3_REQ, sizeof(SIM_PreInstallV3Req_t),
         [](char *r) { return &((SIM_PreInstallV3Req_t *)r)->netPassword; }, 1024, 820, 1136,
         "\t\tnetPassword=********"},
        {SIM_PREINSTALLV4_REQ, sizeof(SIM_PreInstallV4Req_t),
         [](char *r) { return &((SIM_PreInstallV4Req_t *)r)->jobResultsUserPassword; }, 1024,
         820 + 12 * 4, 1160, "\t\tjobResultsUserPassword=********"},
        /* FarmGUID: bounded, shown */
        {SIM_V22_PRECONFIGAAT_REQ, sizeof(SIM_V22_PreConfigAATReq_t),
         [](char *r) { return &((SIM_V22_PreConfigAATReq_t *)r)->FarmGUID; }, 1024, 596, 600,
         "\t\tFarmGUID=pppppppp"},
        /* FarmCredentials: unbounded and secret */
        {SIM_V22_PRECONFIGAAT_REQ, sizeof(SIM_V22_PreConfigAATReq_t),
         [](char *r) { return &((SIM_V22_PreConfigAATReq_t *)r)->FarmCredentials; }, 0, 580, 600,
         "\t\tFarmCredentials=********"},
    };
    for (const BoundedCase &c : cases) {
        SCOPED_TRACE(c.dump_line);
        zrs_test::Record rec(c.size);
        char **field = c.field(rec.data());
        // With every string null, each string costs one marker word, giving null_size.
        EXPECT_EQ(c.null_size, encoded(zrsProt_SoftwareInstallationManager, c.id, rec.data()).size());

        /* 1,024 characters: the length word and the text, no fill. */
        *field = const_cast<char *>(at.c_str());
        // 1,024 characters replace the marker word with a length word and add 1,024 bytes of text.
        // Since 1,024 is a multiple of 4 no fill is added, so the size grows by exactly 1,024.
        Bytes b = encoded(zrsProt_SoftwareInstallationManager, c.id, rec.data());
        EXPECT_EQ(c.null_size + 1024u, b.size());
        EXPECT_EQ(units({1024}), Bytes(b.begin() + c.before, b.begin() + c.before + 4));
        Lines lines = dumped(dbg_SoftwareInstallationManager, c.id, rec.data());
        // Only a prefix is compared, so a masked field must show "********" and FarmGUID must show
        // at least its first eight characters.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &l) {
            return l.compare(0, strlen(c.dump_line), c.dump_line) == 0;
        }));

        /* It decodes into a caller's buffer of 1,025 bytes. */
        zrs_test::Record back(c.size);
        // 1,025 bytes leave room for the 1,024 characters and a terminator. The 'z' fill makes a
        // missing terminator show up in the comparison below.
        std::vector<char> mine(1025, 'z');
        *c.field(back.data()) = mine.data();
        MemStream in(XDR_DECODE, std::vector<char>(b.begin(), b.end()));
        uint64_t len = c.size;
        int found = 0;
        EXPECT_EQ(1, zrsProt_SoftwareInstallationManager(&in.xdr, c.id, back.data(), &len, &found));
        EXPECT_EQ(at, std::string(mine.data()));
        *c.field(back.data()) = nullptr;
        release(zrsProt_SoftwareInstallationManager, c.id, back.data());

        /* 1,025 characters: a bounded field writes its length word, then fails. */
        *field = const_cast<char *>(over.c_str());
        MemStream s(XDR_ENCODE, 1 << 16);
        len = 0;
        found = 0;
        // The same record now holds 1,025 characters, one past the bound.
        int ok = zrsProt_SoftwareInstallationManager(&s.xdr, c.id, rec.data(), &len, &found);
        EXPECT_EQ(1, found);
        if (c.bound) {
            EXPECT_EQ(0, ok);
            // The bounded encode stops after writing the length word, so the stream position is
            // before + 4.
            EXPECT_EQ(c.before + 4, s.pos());
            /* The same bytes received: a caller's buffer refuses them, a null
             * pointer takes them, and the free operation releases them. */
            Bytes longer(b.begin(), b.begin() + c.before);
            Bytes word = units({1025});
            longer.insert(longer.end(), word.begin(), word.end());
            longer.insert(longer.end(), over.begin(), over.end());
            longer.insert(longer.end(), 3, 0);
            longer.insert(longer.end(), b.begin() + c.before + 4 + 1024, b.end());
            zrs_test::Record refuse(c.size);
            *c.field(refuse.data()) = mine.data();
            MemStream r1(XDR_DECODE, std::vector<char>(longer.begin(), longer.end()));
            len = c.size;
            // With the caller's 1,025-byte buffer in place, the decoder rejects the longer string
            // and returns 0.
            EXPECT_EQ(0, zrsProt_SoftwareInstallationManager(&r1.xdr, c.id, refuse.data(), &len, &found));
            *c.field(refuse.data()) = nullptr;
            release(zrsProt_SoftwareInstallationManager, c.id, refuse.data());
            zrs_test::Record take(c.size);
            MemStream r2(XDR_DECODE, std::vector<char>(longer.begin(), longer.end()));
            len = c.size;
            // With a null field, the decoder allocates the string itself and accepts all 1,025
            // characters. The release that follows frees it and leaves the field null.
            EXPECT_EQ(1, zrsProt_SoftwareInstallationManager(&r2.xdr, c.id, take.data(), &len, &found));
            EXPECT_EQ(over, std::string(*c.field(take.data())));
            release(zrsProt_SoftwareInstallationManager, c.id, take.data());
            EXPECT_EQ(nullptr, *c.field(take.data()));
        } else {
            EXPECT_EQ(1, ok);
            // The unbounded field accepts 1,025 characters plus 3 fill bytes, 1,028 in all, in
            // place of its null marker word.
            EXPECT_EQ(c.null_size + 1028u, s.pos());
        }
        *field = nullptr;
    }
}

TEST(DedupStoreRecords, WordVectorsAndTheirSignedness)
{
    /* Thirty-two 64-bit words without a count, each high word first. */
    SIDBStopGroupRsp stop = {};
    // The 296 bytes break down as 40 bytes of other fields plus 32 * 8 for Reserved3, with no
    // count word in front of the array.
    stop.ErrorCode = 7;
    stop.Reserved3[0] = 0x0102030405060708ull;
    stop.Reserved3[31] = ~0ull;
    Bytes b = encoded(zrsProt_SIDB, SIDB_STOP_GROUP_RSP, &stop);
    ASSERT_EQ(296u, b.size());
    // ErrorCode 7 is at byte 28, and Reserved3[0] starts at byte 40 with its high word first.
    EXPECT_EQ(units({7, 0xFFFFFFFF, 0xFFFFFFFF, 0x01020304, 0x05060708}),
              Bytes(b.begin() + 28, b.begin() + 48));
    // Reserved3[31], all ones, fills the last 8 bytes.
    EXPECT_EQ(units({0xFFFFFFFF, 0xFFFFFFFF}), Bytes(b.end() - 8, b.end()));

    /* The same words, unsigned in the request and signed in the reply. */
    u_int uarr[] = {0xFFFFFFFFu};
    SIDBQueryPrimaryRecordReq q = {};
    q.Reserved[0] = 0xFFFFFFFFu;
    q.ReservedArr.ReservedArr_len = 1;
    q.ReservedArr.ReservedArr_val = uarr;
    int sarr[] = {-1};
    SIDBQueryPrimaryRecordRsp a = {};
    a.Reserved[0] = -1;
    a.ReservedArr.ReservedArr_len = 1;
    a.ReservedArr.ReservedArr_val = sarr;
    Bytes bq = encoded(zrsProt_SIDB, SIDB_QUERY_PRIMARY_REC_REQ, &q);
    Bytes ba = encoded(zrsProt_SIDB, SIDB_QUERY_PRIMARY_REC_RSP, &a);
    ASSERT_EQ(76u, bq.size());
    ASSERT_EQ(76u, ba.size());
    // 0xFFFFFFFF unsigned and -1 signed produce the same wire word, so the request and the reply
    // encode identically.
    EXPECT_EQ(units({0, 0, 0xFFFFFFFF}), Bytes(bq.begin() + 28, bq.begin() + 40));
    EXPECT_EQ(units({0, 0, 0xFFFFFFFF}), Bytes(ba.begin() + 28, ba.begin() + 40));
    // The counted array ends each encoding with its count of 1 and its single element.
    EXPECT_EQ(units({1, 0xFFFFFFFF}), Bytes(bq.end() - 8, bq.end()));
    EXPECT_EQ(Bytes(bq.end() - 8, bq.end()), Bytes(ba.end() - 8, ba.end()));
    Lines lq = dumped(dbg_SIDB, SIDB_QUERY_PRIMARY_REC_REQ, &q);
    Lines la = dumped(dbg_SIDB, SIDB_QUERY_PRIMARY_REC_RSP, &a);
    // Only the dumps differ: the unsigned fields print 4294967295 and the signed fields print -1.
    EXPECT_TRUE(has_line(lq, "\t\tReserved[0]=4294967295"));
    EXPECT_TRUE(has_line(lq, "\t\tReservedArr[0]=4294967295"));
    EXPECT_TRUE(has_line(la, "\t\tReserved[0]=-1"));
    EXPECT_TRUE(has_line(la, "\t\tReservedArr[0]=-1"));

    /* The archive record's fourth word, padding, is a field like any other. */
    CArchiveRecord rec = {};
    rec.afId = 3;
    rec.padding = 0xAABBCCDDu;
    rec.totalEntries = 1;
    MemStream s(XDR_ENCODE, 128);
    ASSERT_EQ(1, xdr_CArchiveRecord(&s.xdr, &rec));
    Bytes w = s.written();
    ASSERT_EQ(88u, w.size());
    // afId 3 is the third word and padding is the fourth, at byte 12; totalEntries 1 follows two
    // words later.
    EXPECT_EQ(units({0, 0, 3, 0xAABBCCDD, 0, 1}), Bytes(w.begin(), w.begin() + 24));
    LineCapture cap;
    // The return value is not checked. Only the captured lines matter here.
    xdr_CArchiveRecord_dbg(LineCapture::sink, &rec, "CArchiveRecord", 1);
    EXPECT_EQ("\t\tpadding=2864434397", cap.lines()[4]);
}

// Two list-element record types are dumped: the scheduler's element names its field "Value", and
// the application list's element names it "value".
TEST(SchedulerRecords, StringListElementsNameTheirFieldApart)
{
    char a[] = "a", b[] = "b";
    SchedStringList mine[] = {{a}};
    RemoveTaskFilesReq rm = {};
    rm.fileList.fileList_len = 1;
    rm.fileList.fileList_val = mine;
    Lines lr = dumped(dbg_Schedular, SCH_REMOVE_LIST_FILES_REQ, &rm);
    EXPECT_TRUE(has_line(lr, "\t\tDebug fileList[0] start==>"));
    EXPECT_TRUE(has_line(lr, "\t\t\tValue=a"));

    AppStringList theirs[] = {{b}};
    BackupFilesResp bk = {};
    bk.names.names_len = 1;
    bk.names.names_val = theirs;
    Lines lb = dumped(dbg_Schedular, SCH_GET_BKUP_FILES_LIST_RESP, &bk);
    // The last five lines are the element frame, the lower-case field, the element end, the record
    // end and the subsystem closing line.
    EXPECT_EQ((Lines{"\t\tDebug names[0] start==>", "\t\t\tvalue=b", "\t\t<==Debug names[0] end",
                     "\t<==Debug BackupFilesResp end", kSchEnd}),
              Lines(lb.end() - 5, lb.end()));
    /* The response header, its string null, then the count and the element. */
    EXPECT_EQ(units({0, 0, 0xFFFFFFFF, 0, 0, 1, 1, 'b' << 24}),
              encoded(zrsProt_Schedular, SCH_GET_BKUP_FILES_LIST_RESP, &bk));
}

// The "UNKNOWN" rows include the lowest and highest neighbours of the served range. The bit-32 row
// still expects its name but no record.
TEST(InstallationEntryPoints, SoftwareInstallationManagerTable)
{
    const zrs_test::EntryCase cases[] = {
        {0x04000000, "UNKNOWN", nullptr, 0},
        {0x04000103, "UNKNOWN", nullptr, 0},
        {0x04000005, "UNKNOWN", nullptr, 0},
        {0x04000006, "UNKNOWN", nullptr, 0},
        {(1ull << 32) | 0x04000001, "SIM_INSTALL_REQ", nullptr, 0},
        {0x04000001, "SIM_INSTALL_REQ", "SIM_InstallReq_t", sizeof(SIM_InstallReq_t)},
        {0x04000007, "SIM_VENDORPRODUCT_RSP", "SIM_VendorProductRsp_t", sizeof(SIM_VendorProductRsp_t)},
        {0x04000021, "SIM_GETCLIENTINFO_REQ", "SIM_GetClientInfoReq_t", sizeof(SIM_GetClientInfoReq_t)},
        {0x04000040, "SIM_GETCLIENTPATCHINFO_REQ", "SIM_GetClientInfoReq_t", sizeof(SIM_GetClientInfoReq_t)},
        {0x04000046, "SIM_GETCLIENTTIMEZONEINFO_REQ", "SIM_GetClientInfoReq_t", sizeof(SIM_GetClientInfoReq_t)},
        {0x04000056, "SIM_NASCLIENTCONFIGURED_REQ", "SIM_ArchiveGroupPresentReq_t",
         sizeof(SIM_ArchiveGroupPresentReq_t)},
        {0x04000057, "SIM_NASCLIENTCONFIGURED_RSP", "SIM_ArchiveGroupPresentRsp_t",
         sizeof(SIM_ArchiveGroupPresentRsp_t)},
        {0x0400003B, "SIM_PRECONFIGDB_REQ", "SIM_PreConfigDBReq_t", sizeof(SIM_PreConfigDBReq_t)},
        {0x04000049, "SIM_CLIENTAPPTYPELIST_RSP", "SIM_ClientAppTypeListRsp_t",
         sizeof(SIM_ClientAppTypeListRsp_t)},
        {0x04000098, "SIM_GET_GET_ALL_NW_CLIENT_NAMES_REQ", "SIM_GetAllNetwareClientNamesReq_t",
         sizeof(SIM_GetAllNetwareClientNamesReq_t)},
        {0x0400009A, "SIM_INSTALL_INDEPENDENT_IDAS_REQ", "SIM_InstallIndepndentIDAsReq_t",
         sizeof(SIM_InstallIndepndentIDAsReq_t)},
        {0x040000E3, "SIM_SYSTEMOSLOOKUPF2_RSP", "SIM_SystemOSLookupRspV2_t",
         sizeof(SIM_SystemOSLookupRspV2_t)},
        {0x040000F1, "SIM_GETOEMINFOV2_REQ", "SIM_GetOEMInfoReq_t", sizeof(SIM_GetOEMInfoReq_t)},
        {0x040000F2, "SIM_GETOEMINFOV2_RSP", "SIM_GetOEMInfoV2Rsp_t", sizeof(SIM_GetOEMInfoV2Rsp_t)},
        {0x04000102, "SIM_IS_ClientFreshly_Installed_OnOrBefore_Release_RESP",
         "SIM_IsClientFreshlyInstalledOnOrBeforeReleaseResp_t",
         sizeof(SIM_IsClientFreshlyInstalledOnOrBeforeReleaseResp_t)},
    };
    const zrs_test::EntryPoints e = ZRS_ENTRY_POINTS(SoftwareInstallationManager);
    for (const zrs_test::EntryCase &c : cases)
        zrs_test::check_entry(e, c);
}

// Besides the unserved numbers, this table has a name with no record, a request identifier served
// by a response record, and identifiers served by GenericResp.
TEST(InstallationEntryPoints, SchedularTable)
{
    const zrs_test::EntryCase cases[] = {
        {0x49000000, "UNKNOWN", nullptr, 0},
        {0x4900007C, "UNKNOWN", nullptr, 0},
        {0x4900000A, "UNKNOWN", nullptr, 0},
        {0x49000015, "UNKNOWN", nullptr, 0},
        {0x4900005E, "UNKNOWN", nullptr, 0},
        {0x49000070, "UNKNOWN", nullptr, 0},
        /* A name alone: neither dispatched nor dumped. */
        {0x4900002E, "SCH_GET_DEFAULTS_REQ", nullptr, 0},
        {(1ull << 32) | 0x49000001, "SCH_QR_TASK_OPTIONS_REQ", nullptr, 0},
        {0x49000001, "SCH_QR_TASK_OPTIONS_REQ", "QrRestoreTaskOptionReq", sizeof(QrRestoreTaskOptionReq)},
        {0x49000010, "SCH_GET_RST_FILES_LIST_RESP", "RestoreFilesResp", sizeof(RestoreFilesResp)},
        {0x49000014, "SCH_TASK_OPTION_RESP2", "TaskOptionResp", sizeof(TaskOptionResp)},
        /* A request identifier that carries the response record. */
        {0x49000024, "SCH_PLACE_HOLDER_REQ", "GenericTaskApiResp", sizeof(GenericTaskApiResp)},
        /* The application manager's record, served here. */
        {0x49000023, "SCH_UPDATE_RESP", "GenericResp", sizeof(GenericResp)},
        {0x4900004D, "SCH_SET_ENTITY_INFO_RESP", "GenericResp", sizeof(GenericResp)},
        {0x4900002F, "SCH_GET_DEFAULTS_RESP", "GenericGetOptionsResp", sizeof(GenericGetOptionsResp)},
        {0x49000052, "SCH_GET_COMPLIANCE_OPTON_LIST_REQ", "ComplianceOptionListReq",
         sizeof(ComplianceOptionListReq)},
        {0x49000053, "SCH_GET_COMPLIANCE_OPTON_LIST_RESP", "ComplianceOptionListResp",
         sizeof(ComplianceOptionListResp)},
        {0x4900006E, "SCH_GET_AUTO_PATTERN_REQ", "GetPatternReq", sizeof(GetPatternReq)},
        {0x4900007B, "SCH_GET_OPERATION_RESP", "CreateTaskResp", sizeof(CreateTaskResp)},
    };
    const zrs_test::EntryPoints e = ZRS_ENTRY_POINTS(Schedular);
    for (const zrs_test::EntryCase &c : cases)
        zrs_test::check_entry(e, c);
}

// The "UNKNOWN" rows fall in gaps between served numbers and just past the highest listed number,
// 0x4F000125. Two request identifiers share SIDBCommitPrimaryRecsReq.
TEST(InstallationEntryPoints, SIDBTable)
{
    const zrs_test::EntryCase cases[] = {
        {0x4F000000, "UNKNOWN", nullptr, 0},
        {0x4F00000F, "UNKNOWN", nullptr, 0},
        {0x4F000126, "UNKNOWN", nullptr, 0},
        {0x4F00001A, "UNKNOWN", nullptr, 0},
        {0x4F000036, "UNKNOWN", nullptr, 0},
        {0x4F000042, "UNKNOWN", nullptr, 0},
        {0x4F000066, "UNKNOWN", nullptr, 0},
        {0x4F00011A, "UNKNOWN", nullptr, 0},
        {(1ull << 32) | 0x4F000010, "SIDB_LAUNCH_AND_GET_PORT_V1_REQ", nullptr, 0},
        {0x4F000010, "SIDB_LAUNCH_AND_GET_PORT_V1_REQ", "SIDBLaunchAndGetPort_V1_Req",
         sizeof(SIDBLaunchAndGetPort_V1_Req)},
        {0x4F000014, "SIDB_PRUNE_AFILES_REQ_90", "SIDBPruneAFilesReq_V9", sizeof(SIDBPruneAFilesReq_V9)},
        {0x4F000035, "SIDB_COMMIT_PRIMARY_RECS_NO_WAIT_REQ", "SIDBCommitPrimaryRecsReq",
         sizeof(SIDBCommitPrimaryRecsReq)},
        {0x4F000060, "SIDB_COMMIT_PRIMARY_RECS_REQ", "SIDBCommitPrimaryRecsReq",
         sizeof(SIDBCommitPrimaryRecsReq)},
        {0x4F00004F, "SIDB_QUERY_AND_LOCK_PRIMARY_REQ", "SIDBQueryAndLockSignaturesReq",
         sizeof(SIDBQueryAndLockSignaturesReq)},
        {0x4F00005A, "SIDB_COMMIT_INFO", "SIDBCommintInfo", sizeof(SIDBCommintInfo)},
        {0x4F000084, "SIDB_STOP_GROUP_REQ", "SIDBStopGroupReq", sizeof(SIDBStopGroupReq)},
        {0x4F000080, "CLDB_QUERY_REQ", "CLDBQueryReq", sizeof(CLDBQueryReq)},
        {0x4F000102, "SIDB_CONVERT_ERROR_RSP", "SIDBConvertErrorRsp", sizeof(SIDBConvertErrorRsp)},
        {0x4F000121, "SIDB_UPDATE_PRIMARY_RECS_NO_WAIT_REQ", "SIDBUpdatePrimaryRecsReq",
         sizeof(SIDBUpdatePrimaryRecsReq)},
        {0x4F000125, "SIDB_GET_COUNTERS_RSP", "SIDBGetCountersRsp", sizeof(SIDBGetCountersRsp)},
    };
    const zrs_test::EntryPoints e = ZRS_ENTRY_POINTS(SIDB);
    for (const zrs_test::EntryCase &c : cases)
        zrs_test::check_entry(e, c);
}

} // namespace
