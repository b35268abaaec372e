/*
 * The database agent protocols: the Oracle agent's entry-point table, the
 * identifiers of other agents that it serves on its own records, the
 * irregular numbering of the other agents' tables, and the one enumeration.
 */
#include <zrsmsg.h>

#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

using zrs_test::EntryCase;
using zrs_test::EntryPoints;
using zrs_test::LineCapture;
using zrs_test::MemStream;
using zrs_test::units;
using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;

namespace {

// The Oracle agent's entry points, built once at namespace scope and read by OracleTable;
// DbAgentsOracle calls the Oracle protocol and dump functions directly instead.
const EntryPoints kOra = ZRS_ENTRY_POINTS(OraBackupRestore);

// Each row gives an identifier and the name, record type name and size that check_entry compares
// against kOra; a null type name with size 0 marks an identifier that is named but carries no
// record.
TEST(DbAgentsEntryPoints, OracleTable)
{
    // The listed identifiers skip numbers such as 0x12000004 and 0x12000006. The two "UNKNOWN"
    // rows sit one below the lowest listed identifier and one past the highest (0x12000042). The
    // last row sets bit 32 above a served identifier, and for this table it expects a null name as
    // well as no record.
    const EntryCase cases[] = {
        {0x12000001, "ORA_MSG_INIT_DATA", "OraInitData_t", 72},
        {0x12000002, "ORA_MSG_BROWSE_START", nullptr, 0},
        {0x12000003, "ORA_MSG_BROWSE_FAILED", nullptr, 0},
        {0x12000005, "ORA_MSG_BROWSE_COMPLETE", "OraObjList_t", 24},
        {0x12000007, "ORA_MSG_RMAN_START", nullptr, 0},
        {0x12000008, "ORA_MSG_RMAN_FAILED", nullptr, 0},
        {0x1200000E, "ORA_MSG_THREAD_CONTINUE", "OraThreadInfo_t", 56},
        {0x12000010, "ORA_MSG_CTRLTHREAD_START", "OraCtrlThreadStatus_t", 32},
        {0x12000016, "ORA_MSG_BROWSE_FAILED_ERR", "OraBrowseErr_t", 16},
        {0x1200001B, "ORA_MSG_INIT410_DATA", "OraInit410Data_t", 112},
        {0x1200001F, "ORA_MSG_INIT610_DATA", "OraInit610Data_t", 56},
        {0x12000023, "ORA_MSG_TABLE_RESTORE_DATA", "OraTableRestoreData_t", 240},
        {0x12000024, "ORA_MSG_SNAP_DATA", "OraInstanceSnapData_t", 160},
        {0x12000025, "ORA_MSG_SNAP_DATA_AGING_ELEMENT", "OraSnapDataAgingElement_t", 56},
        {0x12000029, "ORA_MSG_CONTROLAGENT_CREAT_SUCCESS", nullptr, 0},
        {0x1200002A, "ORA_MSG_TABLE_RESTORE90_DATA", "OraTableRestoreData90_t", 256},
        {0x1200002C, "ORA_MSG_CONTROLAGENT_CREAT_FAILED", "OraControlAgentCreateJob_t", 24},
        {0x1200002E, "ORA_MSG_DBFILEBKP_THREAD_CONTINUE", "OraDBFileBkpThreadInfo_t", 96},
        {0x12000035, "CLDB_MSG_DATA", "ClDbSvcData_t", 40},
        {0x1200003C, "CLDB_MSG_RESTORE_FILE", "ClDbSvcRestoreFile_t", 152},
        {0x1200003F, "CLDB_MSG_BACKUP_FILE_RESP", "ClDbSvcBackupFileResp_t", 168},
        {0x12000040, "ORA_MSG_SQL_REQUEST", "OracleQueryRequest_t", 96},
        {0x12000042, "ORA_MSG_BROWSE_RESPONSE", "OracleBrowseResponse_t", 72},
        {0x12000000, "UNKNOWN", nullptr, 0},
        {0x12000043, "UNKNOWN", nullptr, 0},
        {(1ull << 32) | 0x12000001, nullptr, nullptr, 0},
    };
    // Rows are checked independently, so one failing row does not hide the rest.
    for (const EntryCase &c : cases)
        zrs_test::check_entry(kOra, c);
}

/* Release numbers that cross, a gap, a 16-bit prefix, unassigned numbers and
 * identifiers known to the name function alone, in the other agents' tables. */
TEST(DbAgentsEntryPoints, IrregularNumbering)
{
    // Eight tables are built locally, one for each agent whose numbering this test covers.
    const EntryPoints db2 = ZRS_ENTRY_POINTS(Db2BackupRestore), ifx = ZRS_ENTRY_POINTS(IfxBackupRestore),
                      sap = ZRS_ENTRY_POINTS(Sap), exch = ZRS_ENTRY_POINTS(exchangedbrestore),
                      mysql = ZRS_ENTRY_POINTS(MySql), pg = ZRS_ENTRY_POINTS(PostgreSQL),
                      syb = ZRS_ENTRY_POINTS(Sybase), iq = ZRS_ENTRY_POINTS(SybaseIQ);
    // Each row pairs a table with a case so that one loop can check rows from several tables. The
    // DB2 rows cross: the name without a suffix serves the 50 record, and the name ending in 59
    // serves the record without a suffix. Informix leaves 0x0B, 0x0D and 0x0F unassigned between
    // served numbers. SAP uses the 16-bit prefix 0x023A, so 0x3A000001 is unknown to it.
    // MONAD_JRNL_MBX's record type has no _t suffix.
    const struct {
        const EntryPoints *e;
        EntryCase c;
    } cases[] = {
        {&db2, {0x3B000006, "DB2_MSG_BROWSE_DB_CONTENTS", "Db2BrowseDbContents50_t", 72}},
        {&db2, {0x3B000009, "DB2_MSG_RESTORE_DATA", "Db2RestoreData50_t", 280}},
        {&db2, {0x3B000016, "DB2_MSG_BROWSE_DB_CONTENTS59", "Db2BrowseDbContents_t", 72}},
        {&db2, {0x3B000019, "DB2_MSG_RESTORE_DATA59", "Db2RestoreData_t", 280}},
        {&db2, {0x3B00001C, "DB2_MSG_BACKUP_DPF_DATA", "Db2BackupDPFData_t", 80}},
        {&db2, {0x3B00001D, "DB2_MSG_BACKUP_DPF_LOGS", "Db2BackupDPFLogs_t", 88}},
        {&db2, {0x3B000023, "DB2_MSG_TABLESPACE_STORAGE_TYPE", "Db2DbStorageType_t", 24}},
        {&db2, {0x3B000024, "UNKNOWN", nullptr, 0}},
        {&ifx, {0x2D000007, "IFX_MSG_ONBAR_START", nullptr, 0}},
        {&ifx, {0x2D00000A, "IFX_MSG_ONBAR_COMPLETE", "IfxOnbarLog_t", 8}},
        {&ifx, {0x2D00000B, "UNKNOWN", nullptr, 0}},
        {&ifx, {0x2D00000D, "UNKNOWN", nullptr, 0}},
        {&ifx, {0x2D00000F, "UNKNOWN", nullptr, 0}},
        {&ifx, {0x2D000010, "IFX_MSG_CTRLTHREAD_START", "IfxCtrlThreadStatus_t", 32}},
        {&ifx, {0x2D000017, "IFX_MSG_BROWSE410_CONTINUE", "IfxObj410List_t", 32}},
        {&sap, {0x023A0001, "SAP_DDR_MSG_INIT_REPLICATE", "SapDDRInitRepUpdt_t", 32}},
        {&sap, {0x023A000A, "SAP_SPLIT_MSG_SNAP_BEGIN", "SapSPLITCompleted_t", 16}},
        {&sap, {0x023A000C, "SAP_SPLIT_MSG_SNAP_FAILED", "SapSPLITCompleted_t", 16}},
        {&sap, {0x023A0000, "UNKNOWN", nullptr, 0}},
        {&sap, {0x023A000D, "UNKNOWN", nullptr, 0}},
        {&sap, {0x3A000001, "UNKNOWN", nullptr, 0}},
        {&exch, {0x21000003, "MSEDR_MSG_RESTORE_STOP", nullptr, 0}},
        {&exch, {0x21000006, "MONAD_JRNL_MBX", "MonadJrnlMbx", 8}},
        {&mysql, {0x57000006, "UNKNOWN", nullptr, 0}},
        {&pg, {0x5E000006, "UNKNOWN", nullptr, 0}},
        {&syb, {0x4700001F, "SYB_JOB_KILLED", nullptr, 0}},
        {&iq, {0x5F000005, "SYBIQ_MSG_SNAP_BACKUP_INIT", "SybIQSnapInit_t", 32}},
    };
    // row.e is dereferenced because the rows hold pointers to the locally built tables.
    for (const auto &row : cases)
        zrs_test::check_entry(*row.e, row.c);
}

// The result of one send: the encoded words, the length out-parameter and the dump lines. The
// Informix test compares every part of it between two identifiers.
struct Sent {
    Bytes bytes;
    // Whatever zrsProt_OraBackupRestore stores through its length argument, which starts at 0
    // before each call.
    uint64_t len;
    Lines dump;
};

// Encodes rec under id through the Oracle table into a 512-byte memory stream, then dumps it. The
// checks use EXPECT, so a failure still returns whatever was written. rec must point at the record
// type that id dispatches to.
Sent send(uint64_t id, void *rec)
{
    MemStream s(XDR_ENCODE, 512);
    uint64_t len = 0;
    int found = 0;
    // A return of 1 with found set to 1 means the table has a record for id and encoded it.
    EXPECT_EQ(1, zrsProt_OraBackupRestore(&s.xdr, id, (char *)rec, &len, &found));
    EXPECT_EQ(1, found);
    // cap is created before the dump call so that the lines passed to LineCapture::sink are
    // collected in it.
    LineCapture cap;
    EXPECT_EQ(1, dbg_OraBackupRestore(id, (const char *)rec, LineCapture::sink));
    return {s.written(), len, cap.take()};
}

/* The Informix job and thread identifiers of the Oracle table run the Oracle
 * records of the same role: the same bytes, length and dump, the Oracle type's
 * name in the frame; the thread progress keeps its three archive-file fields. */
TEST(DbAgentsOracle, InformixIdentifiersOnOracleRecords)
{
    // The first field goes out as two words, high first: (1 << 32) + 5 becomes the words 1 and 5,
    // then 7 follows.
    OraJobStatus_t job = {(1LL << 32) + 5, 7};
    // The words are 0 and 9 for the first field, -2 as 0xFFFFFFFE, then 3, 4 and 5.
    OraThreadStatus_t thread = {9, -2, 3, 4, 5};
    // (1 << 32) + 1 becomes the words 1 and 1. The null pointer goes out as the word 0xFFFFFFFF. 2
    // and 3 go out as the word pairs 0,2 and 0,3. The last three values, 11, 12 and 13, are the
    // archive-file fields the heading mentions.
    OraThreadInfo_t info = {(1LL << 32) + 1, 6, nullptr, 2, 3, 4, 11, 12, 13};
    const struct {
        uint64_t ifx, ora;
        void *rec;
        const char *name;
        const char *frame;
        Bytes bytes;
    } cases[] = {
        {0x12000037, 0x1200000B, &job, "IFX_MSG_JOB_START", "\tDebug OraJobStatus_t start==>",
         units({1, 5, 7})},
        {0x12000038, 0x1200000C, &job, "IFX_MSG_JOB_COMPLETE", "\tDebug OraJobStatus_t start==>",
         units({1, 5, 7})},
        {0x12000039, 0x1200000D, &thread, "IFX_MSG_THREAD_START",
         "\tDebug OraThreadStatus_t start==>", units({0, 9, 0xFFFFFFFE, 3, 4, 5})},
        {0x1200003A, 0x1200000E, &info, "IFX_MSG_THREAD_CONTINUE",
         "\tDebug OraThreadInfo_t start==>",
         units({1, 1, 6, 0xFFFFFFFF, 0, 2, 0, 3, 4, 11, 12, 13})},
        {0x1200003B, 0x1200000F, &thread, "IFX_MSG_THREAD_COMPLETE",
         "\tDebug OraThreadStatus_t start==>", units({0, 9, 0xFFFFFFFE, 3, 4, 5})},
    };
    // Each case sends the same record under the Informix identifier and under its Oracle
    // counterpart.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // SCOPED_TRACE sits just above this line so that a failure in either send reports which
        // case it came from.
        Sent ifx = send(c.ifx, c.rec), ora = send(c.ora, c.rec);
        EXPECT_EQ(c.bytes, ifx.bytes);
        EXPECT_EQ(ora.bytes, ifx.bytes);
        EXPECT_EQ(ora.len, ifx.len);
        EXPECT_EQ(ora.dump, ifx.dump);
        ASSERT_LT(1u, ifx.dump.size());
        EXPECT_EQ(c.frame, ifx.dump[1]);
        // The name lookup takes a 32-bit identifier, hence the cast. The Informix name is expected
        // even though the frame shows the Oracle type.
        EXPECT_STREQ(c.name, ZRS_OraBackupRestore_PM_STRING((uint32_t)c.ifx));
    }
}

/* SAP_MSG_INIT800_DATA belongs to the Oracle table, on the SAP-on-Oracle
 * initialisation; the SAP agent's own table does not know the name. */
TEST(DbAgentsOracle, SapOnOracleInitialisation)
{
    // The record fields are non-const char pointers, so the strings live in writable arrays.
    char db[] = "PRD", pw[] = "s3cret";
    SapOracleInstance800_t inst = {};
    inst.OraPassword = pw;
    inst.Status = 1;
    SapOracleInit800Data_t init = {};
    init.databaseName = db;
    init.Options = 0x100000000ULL; /* above 32 bits: travels as 0 */
    init.intReserved4 = 8;
    // First pass with no instances: the reported length is 104. In the expected words, 3 is the
    // length of "PRD", whose three bytes share one zero-padded word, and each 0xFFFFFFFF is a null
    // string as elsewhere in these tests.
    Sent empty = send(0x12000027, &init);
    EXPECT_EQ(104u, empty.len);
    EXPECT_EQ(units({3, 'P' << 24 | 'R' << 16 | 'D' << 8, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0,
                     0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 8}),
              empty.bytes);
    EXPECT_EQ("\tDebug SapOracleInit800Data_t start==>", empty.dump[1]);
    EXPECT_STREQ("SAP_MSG_INIT800_DATA", ZRS_OraBackupRestore_PM_STRING(0x12000027));

    // One instance pointed at the caller's inst. The counted array then carries its element.
    init.oracleInstances.oracleInstances_len = 1;
    init.oracleInstances.oracleInstances_val = &inst;
    Sent one = send(0x12000027, &init);
    // The single instance adds 23 * 4 + 8 = 100 bytes to the encoding.
    EXPECT_EQ(empty.bytes.size() + 23 * 4 + 8, one.bytes.size());
    // The password field is dumped masked, and the loop below checks that the clear text appears
    // on no line.
    EXPECT_NE(one.dump.end(),
              std::find(one.dump.begin(), one.dump.end(), "\t\t\tOraPassword=********"));
    for (const std::string &l : one.dump)
        EXPECT_EQ(std::string::npos, l.find(pw)) << l;

    // Every identifier under the SAP prefix, 0x023A0000 to 0x023A00FF, is swept to show that the
    // SAP table never yields this name.
    for (uint32_t id = 0x023A0000; id <= 0x023A00FF; id++)
        EXPECT_STRNE("SAP_MSG_INIT800_DATA", ZRS_Sap_PM_STRING(id));
}

/* The one enumeration: one XDR enum on the wire, its value line one level
 * below its frame under an empty field name. */
TEST(DbAgentsRecords, EnumerationWithoutNamedValues)
{
    // -3 is cast in, so the value need not be a named enumerator. XDR sends it as one 4-byte
    // two's-complement word, 0xFFFFFFFD.
    MSEDRIntegrityCheckResponseStatus st = (MSEDRIntegrityCheckResponseStatus)-3;
    MemStream s(XDR_ENCODE, 16);
    ASSERT_EQ(1, xdr_MSEDRIntegrityCheckResponseStatus(&s.xdr, &st));
    EXPECT_EQ(units({0xFFFFFFFD}), s.written());
    // Decoding reads exactly the four bytes written, taken from the start of the encode buffer.
    MemStream d(XDR_DECODE, std::vector<char>(s.buf.begin(), s.buf.begin() + 4));
    // back starts zeroed, so an equal result proves the decoder wrote -3.
    MSEDRIntegrityCheckResponseStatus back = {};
    ASSERT_EQ(1, xdr_MSEDRIntegrityCheckResponseStatus(&d.xdr, &back));
    EXPECT_EQ(st, back);
    LineCapture cap;
    // At level 0 the frame has no leading tab. The value line is one tab deeper and has an empty
    // field name, hence "=-3".
    ASSERT_EQ(1, xdr_MSEDRIntegrityCheckResponseStatus_dbg(LineCapture::sink, &st, "st", 0));
    EXPECT_EQ((Lines{"Debug st start==>", "\t=-3", "<==Debug st end"}), cap.lines());
}

} // namespace
