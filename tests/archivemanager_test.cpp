/*
 * The archive manager's protocol: its entry-point table (holes, identifiers
 * with a name alone, records shared by several identifiers, the two largest
 * records), the optional pointer to one character, and a cloud-laptop
 * backup-information response, which nests media-manager responses whole,
 * header first: its bytes and its dump.
 */
#include <zrsmsg.h>

#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

using zrs_test::LineCapture;
using zrs_test::MemStream;
using zrs_test::units;
using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;

namespace {

const char *const kStart = "Debug start (Message in ArchiveManager subsystem) ****";
const char *const kEnd = "Debug end (Message in ArchiveManager subsystem) ****";

TEST(ArchiveManagerEntryPoints, Table)
{
    const zrs_test::EntryCase cases[] = {
        {0x0D000000, "UNKNOWN", nullptr, 0},
        {0x0D000207, "UNKNOWN", nullptr, 0},
        {0x0D000042, "UNKNOWN", nullptr, 0},
        {0x0D0001CC, "UNKNOWN", nullptr, 0},
        {0x0D0001F3, "UNKNOWN", nullptr, 0},
        {0x13000001, "UNKNOWN", nullptr, 0},
        {(1ull << 32) | 0x0D000001, nullptr, nullptr, 0},
        /* Named, and served by neither the dispatcher nor the dumper. */
        {0x0D00002B, "ZRA_GET_TARNSERVETIME_REQ", nullptr, 0},
        {0x0D00006F, "REMOTE_SNAP_SUCCESS", nullptr, 0},
        {0x0D0001C5, "ZRA_FORGET_ENC_KEYS_RESP", nullptr, 0},
        {0x0D000001, "ZRA_ALLOC_AFILEID_REQ", "ZRA_AllocAfileIdReq_t", 112},
        {0x0D000206, "ZRA_DELETE_ARCHIVE_FILES_FOR_ORACLE_RESP", "ZRA_DeleteArchiveFilesForOracleResp_t", 32},
        {0x0D0001CB, "ZRA_ARE_ALL_SNAPS_IN_PREVIOUS_SP_MATERIALIZED_REQ",
         "ZRA_AreAllSnapsInPreviousSPMaterializedReq_t", 16},
        {0x0D0001F4, "ZRA_ARE_ALL_SNAPS_IN_PREVIOUS_SP_MATERIALIZED_RESP",
         "ZRA_AreAllSnapsInPreviousSPMaterializedResp_t", 32},
        /* One record under several identifiers, each with its own name. */
        {0x0D000039, "ZRA_AUXCOPY_COPYAFILE_PROGRESS", "ZRA_CopyAfileSucceded_t", 40},
        {0x0D00003A, "ZRA_AUXCOPY_COPYAFILE_SUCCEDED", "ZRA_CopyAfileSucceded_t", 40},
        {0x0D00012A, "ZRA_AUXCOPY_FREE_STREAM_RESP", "AuxCopyReportStatus_t", 64},
        {0x0D0001B7, "ZRA_SET_ANALYTICS_DATA_REQ", "ZRNewAnalyticsDataResp_t", 16},
        /* A response of the first subsystem's records served late, with no
         * prefix on its type. */
        {0x0D00005B, "ZRA_GET_LASTAFILEBYAPP_RESP", "AfileInfoListMsg_t", 136},
        {0x0D000104, "ZRA_AUXCOPY_COMMIT_DEST_CHUNK_REQ", "ZRA_AuxCopyCommitDestinationChunkReq_t", 32},
        {0x0D0001C0, "ZRA_GET_CLOUD_LAPTOP_BACKUPINFO_RESP", "ZRA_GetCloudLaptopBackupInfoResp_t", 19760},
        {0x0D0001FA, "ZRA_GET_CLOUD_LAPTOP_BACKUPINFO110_RESP", "ZRA_GetCloudLaptopBackupInfo110Resp_t", 19808},
    };
    const zrs_test::EntryPoints e = ZRS_ENTRY_POINTS(ArchiveManager);
    for (const zrs_test::EntryCase &c : cases)
        zrs_test::check_entry(e, c);
}

/*
 * A pointer to one character, not a string: a presence word, then the
 * character alone as one word; decoding allocates the one byte.
 */
TEST(ArchiveManagerRecords, OptionalPointerToOneCharacter)
{
    char text[] = "xyz";
    ZRA_AuxCopyCommitDestinationChunkReq_t r = {1, 2, -1, nullptr};
    const uint64_t id = ZRA_AUXCOPY_COMMIT_DEST_CHUNK_REQ;
    uint64_t len = 0;
    int found = 0;
    for (char *p : {(char *)nullptr, text}) {
        SCOPED_TRACE(p ? "set" : "null");
        r.reserveStr = p;
        MemStream s(XDR_ENCODE, 64);
        ASSERT_EQ(1, zrsProt_ArchiveManager(&s.xdr, id, (char *)&r, &len, &found));
        const Bytes wire = p ? units({1, 2, 0xFFFFFFFF, 1, 'x'}) : units({1, 2, 0xFFFFFFFF, 0});
        EXPECT_EQ(wire, s.written());

        MemStream d(XDR_DECODE, std::vector<char>(wire.begin(), wire.end()));
        ZRA_AuxCopyCommitDestinationChunkReq_t back = {};
        len = sizeof back;
        ASSERT_EQ(1, zrsProt_ArchiveManager(&d.xdr, id, (char *)&back, &len, &found));
        EXPECT_EQ(-1, back.reserveLong);
        ASSERT_EQ(p != nullptr, back.reserveStr != nullptr);

        LineCapture cap;
        ASSERT_EQ(1, dbg_ArchiveManager(id, (const char *)&back, LineCapture::sink));
        const Lines l = cap.take();
        ASSERT_EQ(p ? 9u : 8u, l.size());
        EXPECT_EQ("\t\treserveLong=-1", l[4]);
        if (p) {
            EXPECT_EQ('x', *back.reserveStr);
            EXPECT_EQ(0u, l[5].find("\t\treserveStr Pointer value: 0x"));
            EXPECT_EQ("\t\treserveStr=x", l[6]);
        } else {
            EXPECT_EQ("\t\treserveStr Pointer value: (nil)", l[5]);
        }
        XDR f = {};
        f.x_op = XDR_FREE;
        EXPECT_EQ(1, zrsProt_ArchiveManager(&f, id, (char *)&back, &len, &found));
        EXPECT_EQ(nullptr, back.reserveStr);
    }
}

/* The row line of a byte field of n zero bytes (n at most 9). */
std::string zero_row(const std::string &indent, int n)
{
    std::string hex;
    for (int j = 0; j < 32; j++)
        hex += j == 8 || j == 16 || j == 24 ? "00 \t" : "00 ";
    return indent + "[0-" + std::to_string(n - 1) + "] :\t[" + hex + "] : [" + std::string(9, '.') + "\t" +
           std::string(8, '.') + "\t" + std::string(8, '.') + "\t" + std::string(7, '.') + "]";
}

TEST(ArchiveManagerCloudLaptop, NestedMediaManagerResponseBytesAndDump)
{
    zrs_test::Record rec(sizeof(ZRA_GetCloudLaptopBackupInfo110Resp_t));
    auto *r = (ZRA_GetCloudLaptopBackupInfo110Resp_t *)rec.data();
    char ok[] = "ok", dp[] = "dp", key[] = "k3y";
    r->archStatusCode = -1;
    r->mmStatusCode = 2;
    r->statusString = ok;
    MMGetDrvPoolAndDMTypeWithIACInfoResp &mm = r->mmGetDrvPoolAndDMTypeWithIACInfoResp;
    mm.responseHeader.magicNo = 1;
    mm.responseHeader.statusCode = -7;
    mm.responseHeader.statusString = dp;
    mm.responseHeader.sequenceNo = 9;
    mm.responseHeader.continued = 1;
    mm.drivePoolType = 3;
    mm.datamoverType = 4;
    mm.Enabled = 1;
    MMInlineAuxCopyInfo2 iac = {5, 6, 7, 8, 9};
    mm.inlineAuxCopyInfo2List.inlineAuxCopyInfo2List_len = 1;
    mm.inlineAuxCopyInfo2List.inlineAuxCopyInfo2List_val = &iac;
    ZRA_AfileEncKey_t k = {};
    k.encKey = key;
    ZRA_CloudLaptopBkpStreamInfo_t stream = {};
    stream.aFileEncKeyResp.keys.keys_len = 1;
    stream.aFileEncKeyResp.keys.keys_val = &k;
    r->streams.streams_len = 1;
    r->streams.streams_val = &stream;

    /* The nested response goes out whole, header first, exactly as the media
     * manager sends it: after the three leading fields and the pipeline
     * information. */
    MemStream s(XDR_ENCODE, 1 << 16);
    uint64_t len = 0;
    int found = 0;
    ASSERT_EQ(1, zrsProt_ArchiveManager(&s.xdr, ZRA_GET_CLOUD_LAPTOP_BACKUPINFO110_RESP, (char *)r, &len, &found));
    EXPECT_EQ(19808u, len);
    Bytes all = s.written();
    XDR c;
    zrs_counting_stream(&c);
    ASSERT_EQ(1, xdr_ZRA_GetPipelineInfo110Resp_t(&c, &r->pipelineInfo));
    const size_t at = 4 + 4 + 8 + zrs_counted_bytes(&c);
    const Bytes nested = units({1, 0, 0xFFFFFFF9, 2, 0x64700000, 9, 1, 3, 4, 1, 1, 5, 6, 7, 8, 9});
    ASSERT_GT(all.size(), at + nested.size());
    EXPECT_EQ(nested, Bytes(all.begin() + at, all.begin() + at + nested.size()));
    MemStream m(XDR_ENCODE, 256);
    ASSERT_EQ(1, zrsProt_MediaManager(&m.xdr, MM_GET_DP_AND_DM_TYPE_WITH_IAC_INFO_RESP, (char *)&mm, &len, &found));
    EXPECT_EQ(nested, m.written());
    EXPECT_EQ(units({0xFFFFFFFF, 2, 2, 0x6F6B0000}), Bytes(all.begin(), all.begin() + 16));

    LineCapture cap;
    ASSERT_EQ(1, dbg_ArchiveManager(ZRA_GET_CLOUD_LAPTOP_BACKUPINFO110_RESP, (const char *)r, LineCapture::sink));
    const Lines lines = cap.take();
    ASSERT_GT(lines.size(), 8u);
    EXPECT_EQ((Lines{kStart, "\tDebug ZRA_GetCloudLaptopBackupInfo110Resp_t start==>", "\t\tarchStatusCode=-1",
                     "\t\tmmStatusCode=2", "\t\tstatusString=ok", "\t\tDebug pipelineInfo start==>"}),
              Lines(lines.begin(), lines.begin() + 6));
    const Lines golden = {
        "\t\tDebug mmGetDrvPoolAndDMTypeWithIACInfoResp start==>",
        "\t\t\tDebug responseHeader start==>",
        "\t\t\t\tmagicNo=1",
        "\t\t\t\tmyversion Total bytes: 4\n",
        zero_row("\t\t\t\t", 4),
        "\t\t\t\tstatusCode=-7",
        "\t\t\t\tstatusString=dp",
        "\t\t\t\tsequenceNo=9",
        "\t\t\t\tcontinued=1",
        "\t\t\t<==Debug responseHeader end",
        "\t\t\tdrivePoolType=3",
        "\t\t\tdatamoverType=4",
        "\t\t\tEnabled=1",
        "\t\t\tDebug inlineAuxCopyInfo2List[0] start==>",
        "\t\t\t\tmediaGroupId=5",
        "\t\t\t\tcopyId=6",
        "\t\t\t\tstreamId=7",
        "\t\t\t\tdrivePoolType=8",
        "\t\t\t\tdatamoverType=9",
        "\t\t\t<==Debug inlineAuxCopyInfo2List[0] end",
        "\t\t<==Debug mmGetDrvPoolAndDMTypeWithIACInfoResp end",
        "\t\tDebug getMediaAgentResp start==>",
    };
    auto it = std::find(lines.begin(), lines.end(), golden.front());
    ASSERT_NE(lines.end(), it);
    ASSERT_GE(lines.end() - it, (long)golden.size());
    EXPECT_EQ(golden, Lines(it, it + golden.size()));

    /* The nested dump is the media-manager response's own dump under the
     * field's name, one level deeper than the record's start line. */
    LineCapture own;
    ASSERT_EQ(1, xdr_MMGetDrvPoolAndDMTypeWithIACInfoResp_dbg(LineCapture::sink, &mm,
                                                              "mmGetDrvPoolAndDMTypeWithIACInfoResp", 2));
    EXPECT_EQ(Lines(golden.begin(), golden.end() - 1), own.lines());

    /* The stream record is dumped as streams[0] among the response's fields;
     * the archive file's key inside it shows its name and never its value. */
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "\t\tDebug streams[0] start==>"));
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "\t\t\t\tDebug keys[0] start==>"));
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "\t\t\t\t\tencKey=********"));
    for (const std::string &l : lines)
        EXPECT_EQ(std::string::npos, l.find("k3y")) << l;
    EXPECT_EQ((Lines{"\t\treservedString2=(null)", "\t<==Debug ZRA_GetCloudLaptopBackupInfo110Resp_t end", kEnd}),
              Lines(lines.end() - 3, lines.end()));
}

} // namespace
