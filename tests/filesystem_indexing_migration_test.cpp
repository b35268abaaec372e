/*
 * The file-system restore, indexing, file-export and data-migration
 * protocols: enumerations nested in records (a frame around a value line with
 * an empty name) and the four entry-point tables, with their name-only and
 * pseudo identifiers.
 */
#include <zrsmsg.h>

#include "test_util.h"

#include <gtest/gtest.h>

using zrs_test::LineCapture;
using zrs_test::MemStream;
using zrs_test::units;
using Lines = std::vector<std::string>;

namespace {

// A record whose first field is an enumeration, followed by a string and four integer fields, is
// encoded, decoded and dumped.
TEST(FileSystemRecords, EnumerationFieldTravelsAsOneWordAndDumpsAsAFrame)
{
    FSRPreOpenArchive r = {};
    // -2 is not required to be a named value; it still travels as one word.
    r.type = (fsrPreOpenArchiveType)-2;
    r.reserved1 = 1;
    r.reserved4 = -1;
    MemStream s(XDR_ENCODE, 64);
    ASSERT_EQ(1, xdr_FSRPreOpenArchive(&s.xdr, &r));
    // The six words are: type -2 as 0xFFFFFFFE, the null reservedString as 0xFFFFFFFF, reserved1
    // 1, reserved2 and reserved3 0, and reserved4 -1 as 0xFFFFFFFF. That totals 24 bytes, which
    // the decode below reads.
    EXPECT_EQ(units({0xFFFFFFFE, 0xFFFFFFFF, 1, 0, 0, 0xFFFFFFFF}), s.written());

    MemStream d(XDR_DECODE, std::vector<char>(s.buf.begin(), s.buf.begin() + 24));
    FSRPreOpenArchive out = {};
    // out starts zeroed, so each field checked afterwards was set by the decoder.
    ASSERT_EQ(1, xdr_FSRPreOpenArchive(&d.xdr, &out));
    EXPECT_EQ(-2, (int)out.type);
    // The 0xFFFFFFFF marker decodes back to a null pointer, not an empty string.
    EXPECT_EQ(nullptr, out.reservedString);
    EXPECT_EQ(-1, out.reserved4);

    LineCapture cap;
    // The dump goes through the subsystem dispatcher. The enumeration appears as a nested frame
    // around a nameless value line, and the null string prints as "(null)".
    ASSERT_EQ(1, dbg_FileSystemRestore(FSR_MSG_PRE_OPEN_ARCHIVE, (const char *)&out, LineCapture::sink));
    EXPECT_EQ((Lines{"Debug start (Message in FileSystemRestore subsystem) ****",
                     "\tDebug FSRPreOpenArchive start==>", "\t\tDebug type start==>", "\t\t\t=-2",
                     "\t\t<==Debug type end", "\t\treservedString=(null)", "\t\treserved1=1",
                     "\t\treserved2=0", "\t\treserved3=0", "\t\treserved4=-1",
                     "\t<==Debug FSRPreOpenArchive end",
                     "Debug end (Message in FileSystemRestore subsystem) ****"}),
              cap.lines());
}

// A record that starts with a status enumeration and holds two 16-bit ports between strings is
// encoded through the TDFS table, counted and dumped.
TEST(FileSystemRecords, StatusEnumerationBesideSixteenBitPorts)
{
    /* status 0, null reason, nfsPort 1, mountPort 65535, null optional. */
    TdfsGetNetworkPortsResp r = {};
    r.nfsPort = 1;
    // 65535 is the top of the 16-bit range. It travels in a full word as 0x0000FFFF, as the
    // expected bytes show.
    r.mountPort = 65535;
    MemStream s(XDR_ENCODE, 64);
    uint64_t len = 0;
    int found = 0;
    ASSERT_EQ(1, zrsProt_TDFS(&s.xdr, TDFS_GET_NETWORK_PORTS_RESP, (char *)&r, &len, &found));
    // The five words are: status 0, null reason, nfsPort 1, mountPort 65535, and null optional.
    EXPECT_EQ(units({0, 0xFFFFFFFF, 1, 0x0000FFFF, 0xFFFFFFFF}), s.written());
    XDR c;
    // After the record is encoded into c, the byte count must match the 20 bytes (five words)
    // written above.
    zrs_counting_stream(&c);
    ASSERT_EQ(1, xdr_TdfsGetNetworkPortsResp(&c, &r));
    EXPECT_EQ(20u, zrs_counted_bytes(&c));

    LineCapture cap;
    // Level 1 puts one tab before the frame and two before its fields.
    ASSERT_EQ(1, xdr_TdfsGetNetworkPortsResp_dbg(LineCapture::sink, &r, "TdfsGetNetworkPortsResp", 1));
    EXPECT_EQ((Lines{"\tDebug TdfsGetNetworkPortsResp start==>", "\t\tDebug status start==>", "\t\t\t=0",
                     "\t\t<==Debug status end", "\t\treason=(null)", "\t\tnfsPort=1",
                     "\t\tmountPort=65535", "\t\toptional=(null)",
                     "\t<==Debug TdfsGetNetworkPortsResp end"}),
              cap.lines());
}

// Rows checked against the FileSystemRestore table. Sizes come from sizeof, except
// FSRHallwickFileRestore, which expects exactly 9896. The neighbours 0x17FFFFFF and 0x180000A4
// bracket the prefix and the highest served identifier, 0x180000A3. The last row sets bit 32 and
// still expects the name, but no record.
const zrs_test::EntryCase kFileSystemRestore[] = {
    {0x18000001, "FSR_MSG_INIT_DATA", "FSRInitData", sizeof(FSRInitData)},
    {0x180000A3, "FSR_MSG_SEEK_TO_OFFSET_METADATA", "FSRSeekArchiveArray_Metadata",
     sizeof(FSRSeekArchiveArray_Metadata)},
    {0x18000059, "FSR_MSG_PROGRESS_REPORT_11_14", "FSRProgressReport_11_14", sizeof(FSRProgressReport_11_14)},
    {0x1800006E, "MSSP_MSG_INIT_DATA", "MSSPInitData", sizeof(MSSPInitData)},
    {0x18000071, "MSSP_MSG_AFILE", "MSSPAfile", sizeof(MSSPAfile)},
    {0x18000078, "FSR_MSG_RESTORE_JOB_FAILED", "FSRRestoreJobFailed", sizeof(FSRRestoreJobFailed)},
    {0x18000033, "FSR_MSG_LOCK_VOLUME", "FSRSANVolume", sizeof(FSRSANVolume)},
    {0x18000034, "FSR_MSG_UNLOCK_VOLUME", "FSRSANVolume", sizeof(FSRSANVolume)},
    {0x18000079, "FSR_GET_META_DATA_FOLDER", "FSRMetaDataFolder", sizeof(FSRMetaDataFolder)},
    {0x1800007A, "FSR_SET_META_DATA_FOLDER", "FSRMetaDataFolder", sizeof(FSRMetaDataFolder)},
    {0x1800007B, "FSR_JOB_START", "FSRJobTransition", sizeof(FSRJobTransition)},
    {0x1800007C, "FSR_JOB_END", "FSRJobTransition", sizeof(FSRJobTransition)},
    {0x18000082, "FSR_HALLWICK_FILE_RESTORE", "FSRHallwickFileRestore", 9896},
    /* Names alone: named, never served. */
    {0x18000004, "FSR_MSG_CLOSE_ARCHIVE", nullptr, 0},
    {0x18000031, "FSR_MSG_KEEPALIVE", nullptr, 0},
    {0x1800009E, "FSR_MSG_START_VM_REPLICATION", nullptr, 0},
    {0x1800005A, "UNKNOWN", nullptr, 0},
    {0x1800006D, "UNKNOWN", nullptr, 0},
    {0x18000072, "UNKNOWN", nullptr, 0},
    {0x18000077, "UNKNOWN", nullptr, 0},
    {0x18000000, "UNKNOWN", nullptr, 0},
    {0x17FFFFFF, "UNKNOWN", nullptr, 0},
    {0x180000A4, "UNKNOWN", nullptr, 0},
    {0, "UNKNOWN", nullptr, 0},
    {0xFFFFFFFF, "UNKNOWN", nullptr, 0},
    {(1ull << 32) | 0x18000001, "FSR_MSG_INIT_DATA", nullptr, 0},
};

// Rows for the Indexing table. Several identifiers share one record type; the INIT90 identifiers
// use FSIUpdateIndexInit80. The "UNKNOWN" rows fall in gaps between served numbers or in the next
// prefix, 0x0F. The bit-32 row still expects its name.
const zrs_test::EntryCase kIndexing[] = {
    /* Pseudo identifiers: named, never served. */
    {0x0E000000, "FSI_PM_MINMSGTYPE", nullptr, 0},
    {0x0EFFFFFF, "FSI_PM_MAXMSGTYPE", nullptr, 0},
    {0x0E000020, "FSI_MSG_IS_IN_CACHE_REP", "FSIIsInCacheRep", sizeof(FSIIsInCacheRep)},
    {0x0E000100, "FSI_MSG_IS_IN_CACHE_REQ", "FSIIsInCacheReq", sizeof(FSIIsInCacheReq)},
    {0x0E00021F, "FSI_MSG_UI_REOPEN_INDEXCACHE_MA_RESP", "FSUIReopenIndexCacheMAResp",
     sizeof(FSUIReopenIndexCacheMAResp)},
    {0x0E000701, "ZRS_PM_CONTENTIDX_AF_PRUNE_REQ", "zrsCIPrune", sizeof(zrsCIPrune)},
    {0x0E000703, "ZRS_PM_CONTENTIDX_ERASE_DATA_REQ", "zrsCIEraseData", sizeof(zrsCIEraseData)},
    {0x0E000704, "ZRS_PM_CONTENTIDX_ERASE_DATA_RESP", "zrsCIEraseData", sizeof(zrsCIEraseData)},
    {0x0E000705, "ZRS_PM_CONTENTIDX_TURBO_PRUNE_REQ", "zrsCITruboPrune", sizeof(zrsCITruboPrune)},
    {0x0E000215, "FSI_MSG_UI_INIT70", "FSIUpdateIndexInit70", sizeof(FSIUpdateIndexInit70)},
    {0x0E000218, "FSI_MSG_VERIFY_SYNTH_FULL_INIT70", "FSIUpdateIndexInit70", sizeof(FSIUpdateIndexInit70)},
    {0x0E000806, "FSI_MSG_UI_INIT80", "FSIUpdateIndexInit80", sizeof(FSIUpdateIndexInit80)},
    {0x0E000808, "FSI_MSG_VERIFY_SYNTH_FULL_INIT80", "FSIUpdateIndexInit80", sizeof(FSIUpdateIndexInit80)},
    {0x0E00080D, "FSI_MSG_UI_INIT90", "FSIUpdateIndexInit80", sizeof(FSIUpdateIndexInit80)},
    {0x0E00080E, "FSI_MSG_VERIFY_SYNTH_FULL_INIT90", "FSIUpdateIndexInit80", sizeof(FSIUpdateIndexInit80)},
    {0x0E000815, "FSI_MSG_CACHE_PULL_CN_100", "FSICachePullCN_100", sizeof(FSICachePullCN_100)},
    {0x0E000919, "ZRS_PM_ANALYTICS_START_SVC_REQ", "zrsAnalyticsStartSvcReq", sizeof(zrsAnalyticsStartSvcReq)},
    {0x0E000920, "ZRS_PM_ANALYTICS_START_SVC_RESP", "zrsAnalyticsStartSvcResp",
     sizeof(zrsAnalyticsStartSvcResp)},
    {0x0E000923, "ZRS_INDEX_SERVER_COLLECTION_OPERATION_RESP", "zrsISCollectionOperationResp",
     sizeof(zrsISCollectionOperationResp)},
    {0x0E000702, "UNKNOWN", nullptr, 0},
    {0x0E000220, "UNKNOWN", nullptr, 0},
    {0x0E000709, "UNKNOWN", nullptr, 0},
    {0x0E000816, "UNKNOWN", nullptr, 0},
    {0x0E000905, "UNKNOWN", nullptr, 0},
    {0x0E00091A, "UNKNOWN", nullptr, 0},
    {0x0E00091F, "UNKNOWN", nullptr, 0},
    {0x0E000924, "UNKNOWN", nullptr, 0},
    {0x0E000101, "UNKNOWN", nullptr, 0},
    {0x0E00FFFF, "UNKNOWN", nullptr, 0},
    {0x0F000000, "UNKNOWN", nullptr, 0},
    {(1ull << 32) | 0x0E000201, "FSI_MSG_UI_ITEM", nullptr, 0},
};

// Rows for the TDFS table, whose prefix 0x0246 fills the top 16 bits. That is why 0x46000001 is
// unknown to it.
const zrs_test::EntryCase kTdfs[] = {
    {0x02460001, "TDFS_ACCESS_PATH", "TdfsAccessPath", sizeof(TdfsAccessPath)},
    {0x02460007, "TDFS_SHARE", "TdfsShare", sizeof(TdfsShare)},
    {0x02460008, "TDFS_UNEXPORT_RESP", "TdfsUnExportResp", sizeof(TdfsUnExportResp)},
    {0x0246000E, "TDFS_PREPARE_UNEXPORT_RESP", "TdfsPrepareUnExportResp", sizeof(TdfsPrepareUnExportResp)},
    {0x0246001D, "TDFS_COMMIT_CACHE", "TdfsCacheCommited", sizeof(TdfsCacheCommited)},
    {0x0246004B, "TDFS_VM_DISK_MAP", "TdfsVMDiskMap", sizeof(TdfsVMDiskMap)},
    {0x0246004D, "TDFS_GET_NETWORK_PORTS_RESP", "TdfsGetNetworkPortsResp", sizeof(TdfsGetNetworkPortsResp)},
    {0x02460000, "UNKNOWN", nullptr, 0},
    {0x0246004E, "UNKNOWN", nullptr, 0},
    {0x46000001, "UNKNOWN", nullptr, 0},
    {(1ull << 32) | 0x02460007, "TDFS_SHARE", nullptr, 0},
};

// Rows for the DataMigrator table. 0x4AFFFFFF and 0x4B00001B sit just outside the served range of
// 0x4B000001 to 0x4B00001A.
const zrs_test::EntryCase kDataMigrator[] = {
    {0x4B000001, "DMR_RESTORE_DONE_REQ", "DMRRestoreDoneReq", sizeof(DMRRestoreDoneReq)},
    {0x4B000015, "DMR_PSEUDO_DEVICE_CLEANUP_REQ", "DMRPseudoDeviceCleanUpReq", sizeof(DMRPseudoDeviceCleanUpReq)},
    {0x4B000016, "DMR_BKPAPI_STREAM_OPEN_REQ", "BAPI_SrvStreamReq", sizeof(BAPI_SrvStreamReq)},
    {0x4B000017, "DMR_BKPAPI_STREAM_CLOSE_REQ", "BAPI_SrvStreamReq", sizeof(BAPI_SrvStreamReq)},
    {0x4B00001A, "DMR_BKPAPI_RESTORE_RESP", "BAPI_SrvRestoreItemRep", sizeof(BAPI_SrvRestoreItemRep)},
    {0x4B000000, "UNKNOWN", nullptr, 0},
    {0x4AFFFFFF, "UNKNOWN", nullptr, 0},
    {0x4B00001B, "UNKNOWN", nullptr, 0},
    {(1ull << 32) | 0x4B000001, "DMR_RESTORE_DONE_REQ", nullptr, 0},
};

// The array reference lets N be deduced, so every row of a table is checked without passing a
// count.
template <size_t N>
void check_table(const zrs_test::EntryPoints &e, const zrs_test::EntryCase (&cases)[N])
{
    for (const zrs_test::EntryCase &c : cases)
        zrs_test::check_entry(e, c);
}

TEST(FileSystemEntryPoints, Tables)
{
    check_table(ZRS_ENTRY_POINTS(FileSystemRestore), kFileSystemRestore);
    check_table(ZRS_ENTRY_POINTS(Indexing), kIndexing);
    check_table(ZRS_ENTRY_POINTS(TDFS), kTdfs);
    check_table(ZRS_ENTRY_POINTS(DataMigrator), kDataMigrator);
}

} // namespace
