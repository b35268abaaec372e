/*
 * The SQL Server agent protocol: the forms it brings to the library
 * (enumerations, optional pointers, fixed arrays of records and of numbers
 * sent whole whatever the counts say), records shared by several
 * identifiers, and its entry-point table.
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

// Banner lines that dbg_ZrSQL writes first and last around every message dump, so a full dump is
// two lines longer than the record's own frame.
const char *const kStart = "Debug start (Message in ZrSQL subsystem) ****";
const char *const kEnd = "Debug end (Message in ZrSQL subsystem) ****";

// Encodes through the subsystem dispatcher rather than the record routine, so each call also
// checks that the identifier is mapped (found must come back 1); the 32 KiB stream is ample for
// the largest message encoded here, 7752 bytes.
Bytes encode_message(uint64_t id, void *rec, uint64_t *len = nullptr)
{
    MemStream s(XDR_ENCODE, 1 << 15);
    uint64_t l = 0;
    int found = 0;
    EXPECT_EQ(1, zrsProt_ZrSQL(&s.xdr, id, (char *)rec, &l, &found));
    EXPECT_EQ(1, found);
    if (len)
        *len = l;
    return s.written();
}

// Collects the dispatcher's dump as separate lines through the capture sink, banners included.
Lines dump_message(uint64_t id, const void *rec)
{
    LineCapture cap;
    EXPECT_EQ(1, dbg_ZrSQL(id, (const char *)rec, LineCapture::sink));
    return cap.take();
}

// Runs one record routine over a counting stream, which writes nothing and only totals the bytes
// an encode would produce, so large records can be sized without a buffer.
template <typename T> uint64_t counted(int (*fn)(XDR *, T *), T *rec)
{
    XDR x;
    zrs_counting_stream(&x);
    EXPECT_EQ(1, fn(&x, rec));
    return zrs_counted_bytes(&x);
}

// The XDR is zeroed and only x_op is set; this pass releases what a decode allocated, and the
// optional-pointer test shows it also resets the freed pointer to null.
template <typename T> void release(int (*fn)(XDR *, T *), T *rec)
{
    XDR f = {};
    f.x_op = XDR_FREE;
    EXPECT_EQ(1, fn(&f, rec));
}

TEST(ZrSQLRecords, EnumerationIsOneWordAnyValueAndAFrameWithAnEmptyName)
{
    ZRNetSQLDBTransactionReq_t r = {};
    r.op = (ZRNetSQLDBTransOpCode)0xDEADBEEF; /* no enumerator names it */
    Bytes b = encode_message(ZRSQL_DBTRANSACTION_REQ, &r);
    // The enumeration takes exactly one 4-byte word holding the raw value, with no range check on
    // encode.
    EXPECT_EQ(units({0xDEADBEEF}), b);
    MemStream d(XDR_DECODE, std::vector<char>(b.begin(), b.end()));
    ZRNetSQLDBTransactionReq_t back = {};
    ASSERT_EQ(1, xdr_ZRNetSQLDBTransactionReq_t(&d.xdr, &back));
    EXPECT_EQ(r.op, back.op);
    // The enumeration frame has an empty field name, so its value line is just "=" and the value
    // printed as a signed int, 0xDEADBEEF giving -559038737.
    EXPECT_EQ((Lines{kStart, "\tDebug ZRNetSQLDBTransactionReq_t start==>", "\t\tDebug op start==>",
                     "\t\t\t=-559038737", "\t\t<==Debug op end",
                     "\t<==Debug ZRNetSQLDBTransactionReq_t end", kEnd}),
              dump_message(ZRSQL_DBTRANSACTION_REQ, &r));

    /* The status record: its enumeration frame, four numbers, then the 513
     * bytes of argList as a size line and 17 rows; 27 lines in all. */
    zrs_test::Record rec(sizeof(ZRNetSQLStatusRsp_t));
    auto *s = (ZRNetSQLStatusRsp_t *)rec.data();
    s->op.status = (ZRNetSQLOperationStatus)3;
    s->op.lastError = 5;
    s->op.argCount = 99; /* read by nobody: argList goes whole */
    // 536 = 4 for the status enumeration + 16 for the four numbers + 516 for the 513 argList bytes
    // padded up to a multiple of 4.
    EXPECT_EQ(536u, counted(xdr_ZRNetSQLStatusRsp_t, s));
    Lines l = dump_message(ZRSQL_STATUS_RSP, s);
    // Two banners, the record's start and end lines, and the 27 lines of op: its start, 3 for the
    // status frame, 4 numbers, the size line, 17 rows and its end.
    ASSERT_EQ(2u + 2 + 27, l.size());
    // l[0] is the start banner and l[1] the record's start line, so the op frame begins at index
    // 2; the size line keeps its own trailing newline.
    EXPECT_EQ((Lines{"\t\tDebug op start==>", "\t\t\tDebug status start==>", "\t\t\t\t=3",
                     "\t\t\t<==Debug status end", "\t\t\tlastError=5", "\t\t\tseverity=0",
                     "\t\t\targCount=99", "\t\t\targLength=0", "\t\t\targList Total bytes: 513\n"}),
              Lines(l.begin() + 2, l.begin() + 11));
    // The last three lines are op's end, the record's end and the end banner.
    EXPECT_EQ("\t\t<==Debug op end", l[l.size() - 3]);
}

TEST(ZrSQLRecords, OptionalPointerForm)
{
    zrs_test::Record rec(sizeof(ZRNetSQLDatabaseNameListRsp_t));
    auto *r = (ZRNetSQLDatabaseNameListRsp_t *)rec.data();
    r->count = 3; /* still one element at most */
    // The same 536-byte status block comes first, then count and a presence flag of 4 bytes each;
    // with list null nothing follows the flag.
    EXPECT_EQ(544u, counted(xdr_ZRNetSQLDatabaseNameListRsp_t, r));
    LineCapture none;
    // Called directly, the record dumper prints no banners; with the depth argument 1 its fields
    // carry two tabs, as inside a full dump.
    xdr_ZRNetSQLDatabaseNameListRsp_t_dbg(LineCapture::sink, r, "r", 1);
    ASSERT_EQ(31u, none.lines().size());
    EXPECT_EQ(0u, none.lines()[29].find("\t\tlist Pointer value: "));

    ZRNetSQLDatabaseInfo_t name = {};
    memcpy(name.name, "master", 7);
    r->list = &name;
    MemStream s(XDR_ENCODE, 1024);
    ASSERT_EQ(1, xdr_ZRNetSQLDatabaseNameListRsp_t(&s.xdr, r));
    Bytes w = s.written();
    ASSERT_EQ(676u, w.size());
    // Bytes 536 to 543 hold count 3 and the presence flag 1; the pointee, one 129-byte name padded
    // to 132, brings the total to 676.
    EXPECT_EQ(units({3, 1}), Bytes(w.begin() + 536, w.begin() + 544));
    EXPECT_EQ(Bytes({'m', 'a', 's', 't', 'e', 'r', 0}), Bytes(w.begin() + 544, w.begin() + 551));
    LineCapture one;
    xdr_ZRNetSQLDatabaseNameListRsp_t_dbg(LineCapture::sink, r, "r", 1);
    // The pointee adds eight lines: its start frame, the 129-byte size line, the rows of name and
    // its end frame.
    ASSERT_EQ(39u, one.lines().size());
    EXPECT_EQ("\t\tDebug list start==>", one.lines()[30]);
    EXPECT_EQ("\t\t\tname Total bytes: 129\n", one.lines()[31]);

    /* Decoding allocates the pointee for the flag 1 and nothing for 0. */
    zrs_test::Record out(sizeof(ZRNetSQLDatabaseNameListRsp_t));
    auto *o = (ZRNetSQLDatabaseNameListRsp_t *)out.data();
    MemStream d(XDR_DECODE, std::vector<char>(w.begin(), w.end()));
    ASSERT_EQ(1, xdr_ZRNetSQLDatabaseNameListRsp_t(&d.xdr, o));
    ASSERT_NE(nullptr, o->list);
    EXPECT_STREQ("master", (const char *)o->list->name);
    release(xdr_ZRNetSQLDatabaseNameListRsp_t, o);
    EXPECT_EQ(nullptr, o->list);
    // Zeroing the low byte of the flag word turns the flag into 0, and the stream is cut right
    // after it, so the decode needs no name bytes and must leave list null.
    w[543] = 0;
    MemStream d0(XDR_DECODE, std::vector<char>(w.begin(), w.begin() + 544));
    ASSERT_EQ(1, xdr_ZRNetSQLDatabaseNameListRsp_t(&d0.xdr, o));
    EXPECT_EQ(nullptr, o->list);
}

TEST(ZrSQLRecords, FixedArraysGoWholeWhateverTheCounts)
{
    zrs_test::Record rec(sizeof(ZRNetSQLBSIdListRsp_t));
    auto *r = (ZRNetSQLBSIdListRsp_t *)rec.data();
    // Encoded as an 8-byte hyper, the high word 1 then the low word 2.
    r->restoreByteSize = (1ULL << 32) + 2;
    r->totalCount = -1;
    r->sqlBackupSetIdList[1800] = 7;
    Bytes b = encode_message(ZRSQL_BSIDLIST_RSP, r);
    // 536 status bytes + 8 for restoreByteSize + 4 for totalCount + 7204 for 1801 four-byte
    // elements of sqlBackupSetIdList = 7752.
    ASSERT_EQ(7752u, b.size());
    EXPECT_EQ(units({1, 2, 0xFFFFFFFF}), Bytes(b.begin() + 536, b.begin() + 548));
    // Element 1800 is the array's last, so its word ends the message.
    EXPECT_EQ(units({7}), Bytes(b.end() - 4, b.end()));
    Lines l = dump_message(ZRSQL_BSIDLIST_RSP, r);
    // 1832 = record start + 27 op lines + restoreByteSize + totalCount + 1801 element lines +
    // record end; every element is printed, zeros included.
    ASSERT_EQ(2u + 1832, l.size());
    EXPECT_EQ("\t\ttotalCount=-1", l[30]);
    EXPECT_EQ("\t\tsqlBackupSetIdList[0]=0", l[31]);
    EXPECT_EQ("\t\tsqlBackupSetIdList[1800]=7", l[l.size() - 3]);

    /* A vector of records: all 50 names whatever the counts, 8 lines each. */
    zrs_test::Record names(sizeof(ZRNetSQLDatabaseNameListRspInternal_t));
    auto *n = (ZRNetSQLDatabaseNameListRspInternal_t *)names.data();
    n->count = 0;
    memcpy(n->list[49].name, "last", 4);
    Bytes nb = encode_message(ZRSQL_DATABASENAMELIST_RSP, n);
    // 50 names of 132 bytes each fill the last 6600 bytes, after the 536-byte status block and two
    // further words; with count 0 all of them are still sent.
    ASSERT_EQ(7144u, nb.size());
    // list[49].name starts 132 bytes before the end, so its first letter sits there.
    EXPECT_EQ('l', nb[7144 - 132]);
    Lines nl = dump_message(ZRSQL_DATABASENAMELIST_RSP, n);
    // 431 = record start + 27 op lines + 2 lines for the fields between op and list + 50 names of
    // 8 lines + record end.
    ASSERT_EQ(2u + 431, nl.size());
    EXPECT_EQ("\t\tDebug list[49] start==>", nl[nl.size() - 10]);
    EXPECT_EQ("\t\t<==Debug list[49] end", nl[nl.size() - 3]);
}

TEST(ZrSQLMessages, OneRecordUnderSeveralIdentifiers)
{
    char file[] = "abc";
    SQLGetFileSizeReqRsp_t f = {file, 5};
    // The string goes as a length word 3, its three bytes padded with one zero to four, then
    // fileSize as one word.
    const Bytes golden = {0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 0, 5};
    // Request and answer identifiers map to one record type, so both must give identical bytes and
    // identical dump lines.
    for (uint64_t id : {ZRSQL_GET_FILE_SIZE_REQ, ZRSQL_GET_FILE_SIZE_RSP}) {
        EXPECT_EQ(golden, encode_message(id, &f));
        EXPECT_EQ((Lines{kStart, "\tDebug SQLGetFileSizeReqRsp_t start==>", "\t\tfile=abc",
                         "\t\tfileSize=5", "\t<==Debug SQLGetFileSizeReqRsp_t end", kEnd}),
                  dump_message(id, &f));
    }

    /* The general XML exchange sends the generic answer both ways. */
    SQLGenericErrorXmlRsp_t x = {};
    // Four identifiers, requests and answers alike, map to the same generic record.
    for (uint64_t id : {ZRSQL_V1_XML_REQ, ZRSQL_V1_XML_RSP, ZRSQL_CREATE_DIR_RSP,
                        ZRSQL_COPY_MULTI_FILES_REMOTE_RSP}) {
        XDR c;
        zrs_counting_stream(&c);
        uint64_t len = 0;
        int found = 0;
        ASSERT_EQ(1, zrsProt_ZrSQL(&c, id, (char *)&x, &len, &found));
        EXPECT_EQ(1, found);
        // len reports 8, the in-memory size the entry table gives for this record, while the
        // zeroed record takes only 4 bytes on the wire.
        EXPECT_EQ(8u, len);
        EXPECT_EQ(4u, zrs_counted_bytes(&c));
        EXPECT_EQ("\tDebug SQLGenericErrorXmlRsp_t start==>", dump_message(id, &x)[1]);
    }
}

TEST(ZrSQLEntryPoints, Table)
{
    // Each case gives an identifier, its expected name, the record type name and the record's
    // size, or nullptr and 0 where no record is served; the UNKNOWN rows cover unused identifiers
    // inside the range, the ones just below and above those listed, and another subsystem's
    // prefix.
    const zrs_test::EntryCase cases[] = {
        {0x1E000001, "ZRSQL_SERVER_REQ", "ZRNetSQLServerReq_t", sizeof(ZRNetSQLServerReq_t)},
        {0x1E000122, "ZRSQL_COPY_MULTI_FILES_REMOTE_RSP", "SQLGenericErrorXmlRsp_t", 8},
        {0x1E000025, "ZRSQL_VERIFYUSER_REQ", "ZRNetSQLVerifyUserReq_t", 1153},
        {0x1E000028, "ZRSQL_BSIDLIST_RSP", "ZRNetSQLBSIdListRsp_t", 14984},
        {0x1E000037, "ZRSQL_DATABASESTATE_REQ", "ZRNetSQLDatabaseStateReq_t", 258},
        {0x1E000086, "ZRSQL_DATABASESTATEV2_REQ", "ZRNetSQLDatabaseStateReq_t", 258},
        {0x1E00004D, "ZRSQL_RESTORETASK3_REQ", "ZRNetSQLRestoreTaskReq_t", 8},
        {0x1E000059, "ZRSQL_SERVERLIST_REQ", "ZRNetSQLServerListReq_t", 8},
        {0x1E000060, "ZRSQL_SERVERLIST_RSP", "ZRNetSQLServerListRspInternal_t", 8000},
        {0x1E000070, "ZRSQL_BACKUPFILEEXIST_RSP", "ZRNetSQLBackupFileExistRsp_t", 568},
        {0x1E00009D, "RTM_6_1_ZRSQL_V2_RSTAFILELIST_REQ", "RTM_6_1_SQLDbAFileRestoreInfoReq_t", 32},
        {0x1E0000AF, "ZRSQL_V2_RSTAFILELIST_REQ", "SQLDbAFileRestoreInfoReq_t", 48},
        {0x1E0000CC, "ZRSQL_V3_SERVERLIST_RSP", "SQLServerListRsp_VER1_t", 32},
        {0x1E0000D0, "ZRSQL_V3_ANALYSISRESTORETASK_RSP", "SQLAnalysisRestoreTaskRsp_t", 120},
        {0x1E0000EC, "ZRSQL_DATABASELIST_RSP", "SQLDatabaseListRsp_11_t", 32},
        {0x1E0000FE, "ZRSQL_COPY_FILE_REMOTE_REQ", "SQLCopySingleRemoteFileReq_t", 24},
        {0x1E000114, "ZRSQL_V1_XML_REQ", "SQLGenericErrorXmlRsp_t", 8},
        {0x1E00011C, "ZRSQL_V2_BACKUPSETINFO_AZURE_VER2_REQ", "SQLBackupSetInfoReq_Azure_VER2_t", 256},
        {0x1E0000F1, "ZRSQL_GET_ARCHIVE_INFO", "GetSQLArchiveInfo_t", 8},
        {0x1E000000, "UNKNOWN", nullptr, 0},
        {0x1E00005A, "UNKNOWN", nullptr, 0},
        {0x1E00005F, "UNKNOWN", nullptr, 0},
        {0x1E00006A, "UNKNOWN", nullptr, 0},
        {0x1E00006F, "UNKNOWN", nullptr, 0},
        {0x1E0000E2, "UNKNOWN", nullptr, 0},
        {0x1E000123, "UNKNOWN", nullptr, 0},
        {0x1F000001, "UNKNOWN", nullptr, 0},
        /* Not served in 64 bits; the name function sees the low 32. */
        {(1ull << 32) | 0x1E000001, "ZRSQL_SERVER_REQ", nullptr, 0},
    };
    // Collects the subsystem's entry points into one set that check_entry tests case by case.
    const zrs_test::EntryPoints e = ZRS_ENTRY_POINTS(ZrSQL);
    for (const zrs_test::EntryCase &c : cases)
        zrs_test::check_entry(e, c);
    // The name macro is checked apart from the table, on a versioned identifier and on the first
    // one.
    EXPECT_STREQ("ZRSQL_V2_RSTAFILELIST_REQ", ZRS_ZrSQL_PM_STRING(0x1E0000AF));
    EXPECT_STREQ("ZRSQL_SERVER_REQ", ZRS_ZrSQL_PM_STRING(0x1E000001));
}

} // namespace
