/*
 * The replication manager's protocol and the replication client protocol:
 * both entry-point tables, the V3 identifiers that the V2 records serve, the
 * list requests that are names alone, and the two layouts that are easy to
 * get wrong (a counted array of chars, a counted array after a u_int).
 */
#include <zrsmsg.h>

#include "test_util.h"

#include <gtest/gtest.h>

#include <cstddef>

using zrs_test::EntryCase;
using zrs_test::LineCapture;
using zrs_test::MemStream;
using zrs_test::units;
using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;

namespace {


const zrs_test::EntryPoints kRep = ZRS_ENTRY_POINTS(ReplicationMgr);
const zrs_test::EntryPoints kFlr = ZRS_ENTRY_POINTS(FLRClientApi);

Bytes encode_rep(uint64_t id, void *rec, uint64_t *len)
{
    MemStream s(XDR_ENCODE, 4096);
    int found = 0;
    EXPECT_EQ(1, zrsProt_ReplicationMgr(&s.xdr, id, (char *)rec, len, &found));
    EXPECT_EQ(1, found);
    return s.written();
}

TEST(ReplicationMgrEntryPoints, Table)
{
    const EntryCase cases[] = {
        /* pseudo names, known to the name function alone */
        {0x35000000, "REPLICA_PM_MINMSGTYPE", nullptr, 0},
        {0x35FFFFFF, "REPLICA_PM_MAXMSGTYPE", nullptr, 0},
        /* list requests that carry no record, and the responses after them */
        {0x3500000F, "REPLICA_PM_GetRVScratchVolPoolList_REQ", nullptr, 0},
        {0x35000010, "REPLICA_PM_GetRVScratchVolPoolList_RESP", "repGetRVScratchVolumePoolListResponse",
         sizeof(repGetRVScratchVolumePoolListResponse)},
        {0x350001D9, "REPLICA_PM_GET_COPY_MGR_CTRLS_REQ", nullptr, 0},
        {0x35000243, "REPLICA_PM_GetQRJobHistoryList80_REQ", nullptr, 0},
        /* holes, the decimal-looking gaps among them */
        {0x35000041, "UNKNOWN", nullptr, 0},
        {0x3500004A, "UNKNOWN", nullptr, 0},
        {0x3500013F, "UNKNOWN", nullptr, 0},
        {0x3500023E, "UNKNOWN", nullptr, 0},
        /* outside the range; the name function sees the low 32 bits only */
        {0x34FFFFFF, "UNKNOWN", nullptr, 0},
        {0x35000258, "UNKNOWN", nullptr, 0},
        {0x135000001, "REPLICA_PM_AddSNRDevice_REQ", nullptr, 0},
        /* served */
        {0x35000001, "REPLICA_PM_AddSNRDevice_REQ", "repAddSNRDeviceReq", sizeof(repAddSNRDeviceReq)},
        {0x35000003, "REPLICA_PM_DeleteSNRDevice_REQ", "repDeleteSNRDeviceReq", sizeof(repDeleteSNRDeviceReq)},
        {0x35000050, "REPLICA_PM_QueryReplicationVolumeById_RESP", "repQueryReplicationVolumeByIdResp",
         sizeof(repQueryReplicationVolumeByIdResp)},
        {0x35000140, "REPLICA_PM_GetSnapEngineInfoV3List_RESP", "repGetSnapEngineInfoV3ListResp",
         sizeof(repGetSnapEngineInfoV3ListResp)},
        {0x35000102, "REPLICA_PM_UnconfiguredDevice_RESP", "repUnconfigureDeviceResp",
         sizeof(repUnconfigureDeviceResp)},
        {0x3500019D, "REPLICA_PM_DEL_QR_USER_APPL_DEF_REQ", "repDeleteQRUserApplDefReq",
         sizeof(repDeleteQRUserApplDefReq)},
        {0x350001FD, "REPLICA_PM_CREATE_CP_REQ2", "repCreateCPByClientIdReq", sizeof(repCreateCPByClientIdReq)},
        {0x35000236, "REPLICA_PM_SAPORCLE_JobListReq", "repSAPOracleJobListReq", sizeof(repSAPOracleJobListReq)},
        {0x35000257, "REPLICA_PM_GET_RPS_BY_DEST_CLIENT_ID_RESP", "repGetRPsByDstClientIdResp",
         sizeof(repGetRPsByDstClientIdResp)},
        /* the five V3 identifiers that the V2 records serve */
        {0x3500024D, "REPLICA_PM_CREATE_CP_V3_RESP", "repCreateCPRespV2", sizeof(repCreateCPRespV2)},
        {0x3500024E, "REPLICA_PM_QUERY_CP_BY_CLIENT_AND_APPV3_REQ", "repQueryFLRCPsByClientIdAndAppTypeReqV2",
         sizeof(repQueryFLRCPsByClientIdAndAppTypeReqV2)},
        {0x35000250, "REPLICA_PM_QueryFLRCPointsByFLRSetIdV3_REQ", "repQueryFLRCPointsByFLRSetIdReqV2",
         sizeof(repQueryFLRCPointsByFLRSetIdReqV2)},
        {0x35000252, "REPLICA_PM_QUERY_FLRSCPS_BY_JOB_ID_V3_REQ", "repQueryFLRCPByJobIdReqV2",
         sizeof(repQueryFLRCPByJobIdReqV2)},
        {0x35000254, "REPLICA_PM_QUERY_REP_SET_LAST_CP_V3_REQ", "repQueryRepSetLastCPReqV2",
         sizeof(repQueryRepSetLastCPReqV2)},
    };
    for (const EntryCase &c : cases)
        zrs_test::check_entry(kRep, c);
}

TEST(FLRClientApiEntryPoints, Table)
{
    const EntryCase cases[] = {
        {0x4C000000, "FLRCLI_PM_MINMSGTYPE", nullptr, 0},
        {0x4CFFFFFF, "FLRCLI_PM_MAXMSGTYPE", nullptr, 0},
        {0x4BFFFFFF, "UNKNOWN", nullptr, 0},
        {0x4C000026, "UNKNOWN", nullptr, 0},
        {0x14C000001, "FLRCLI_PM_ADD_PATH_REQ", nullptr, 0},
        {0x4C000001, "FLRCLI_PM_ADD_PATH_REQ", "FLRAddPathReq", sizeof(FLRAddPathReq)},
        {0x4C000005, "FLRCLI_PM_QUERY_PAIR_STATUS_RSP", "FLRQueryPairStatusResp", sizeof(FLRQueryPairStatusResp)},
        {0x4C000009, "FLRCLI_PM_SET_CP_REQ", "FLRMarkCP", sizeof(FLRMarkCP)},
        {0x4C00000E, "FLRCLI_PM_SET_CPEX_REQ", "FLRMarkCPEx", 64},
        {0x4C000015, "FLRCLI_PM_UX_SET_SNAP_ENGINE_TYPE_REQ", "FLRUXSetSnapEngineTypeReq",
         sizeof(FLRUXSetSnapEngineTypeReq)},
        {0x4C00001A, "FLRCLI_PM_JOBRESULTS_FILE_REQ_STATUS_UPDATE", "FLRJobResultsFileReqStatusUpdate",
         sizeof(FLRJobResultsFileReqStatusUpdate)},
        {0x4C000022, "DDR_SNAP_ENGINE_GEN_REQ", "DDRSnapEngineGenReq", sizeof(DDRSnapEngineGenReq)},
        {0x4C000025, "FLRCLI_PM_UX_VM_UP_DOWN_RESP", "FLRUXVMUpDownResp", sizeof(FLRUXVMUpDownResp)},
    };
    for (const EntryCase &c : cases)
        zrs_test::check_entry(kFlr, c);
}

/* A V3 identifier runs the V2 record: the same bytes and length, the V2 name
 * in the dump; only the name function tells the two identifiers apart. */
TEST(ReplicationMgrMessages, V3IdentifierServedByItsV2Record)
{
    repFLRSnapPairRec pair = {5, 6, 7};
    repCreateCPRespV2 r = {};
    r.status = 1;
    r.ErrCode = 2;
    r.CPId = 9;
    r.vSnapPair.vSnapPair_len = 1;
    r.vSnapPair.vSnapPair_val = &pair;
    uint64_t len2 = 0, len3 = 0;
    const Bytes v2 = encode_rep(REPLICA_PM_CREATE_CP_V2_RESP, &r, &len2);
    const Bytes v3 = encode_rep(REPLICA_PM_CREATE_CP_V3_RESP, &r, &len3);
    EXPECT_EQ(units({1, 2, 0xFFFFFFFF, 9, 0, 1, 5, 6, 7, 0}), v3);
    EXPECT_EQ(v2, v3);
    EXPECT_EQ(sizeof(repCreateCPRespV2), len3);
    EXPECT_EQ(len2, len3);
    LineCapture cap;
    EXPECT_EQ(1, dbg_ReplicationMgr(REPLICA_PM_CREATE_CP_V3_RESP, (const char *)&r, LineCapture::sink));
    const Lines lines = cap.take();
    ASSERT_EQ(2u + 2 + 4 + 5, lines.size());
    EXPECT_EQ("\tDebug repCreateCPRespV2 start==>", lines[1]);
    EXPECT_EQ("\t\tDebug vSnapPair[0] start==>", lines[6]);
    EXPECT_STREQ("REPLICA_PM_CREATE_CP_V2_RESP", ZRS_ReplicationMgr_PM_STRING(0x350001FF));
    EXPECT_STREQ("REPLICA_PM_CREATE_CP_V3_RESP", ZRS_ReplicationMgr_PM_STRING(0x3500024D));

    /* The V3 job lookup decodes into the V2 request: JobId as two words. */
    const Bytes wire = units({1, 2});
    MemStream d(XDR_DECODE, std::vector<char>(wire.begin(), wire.end()));
    repQueryFLRCPByJobIdReqV2 q = {};
    uint64_t len = sizeof q;
    int found = 0;
    EXPECT_EQ(1, zrsProt_ReplicationMgr(&d.xdr, REPLICA_PM_QUERY_FLRSCPS_BY_JOB_ID_V3_REQ, (char *)&q, &len,
                                        &found));
    EXPECT_EQ(1, found);
    EXPECT_EQ((1LL << 32) + 2, q.JobId);
}

/* A list request is a name alone: no routine reads the stream for it, even
 * to decode; its response, at the next identifier, is served. */
TEST(ReplicationMgrMessages, NameAloneIsNotServed)
{
    const Bytes wire = units({0, 0xFFFFFFFF, 0});
    MemStream d(XDR_DECODE, std::vector<char>(wire.begin(), wire.end()));
    zrs_test::Record rec(sizeof(repGetRVScratchVolumePoolListResponse));
    uint64_t len = 0;
    int found = 7;
    EXPECT_EQ(1, zrsProt_ReplicationMgr(&d.xdr, REPLICA_PM_GetRVScratchVolPoolList_REQ, rec.data(), &len, &found));
    EXPECT_EQ(0, found);
    EXPECT_EQ(0u, len);
    EXPECT_EQ(0u, d.pos());
    /* Too small a buffer for the response: the size comes back, nothing is read. */
    EXPECT_EQ(0, zrsProt_ReplicationMgr(&d.xdr, REPLICA_PM_GetRVScratchVolPoolList_RESP, rec.data(), &len, &found));
    EXPECT_EQ(sizeof(repGetRVScratchVolumePoolListResponse), len);
    EXPECT_EQ(0, found);
    EXPECT_EQ(1, zrsProt_ReplicationMgr(&d.xdr, REPLICA_PM_GetRVScratchVolPoolList_RESP, rec.data(), &len, &found));
    EXPECT_EQ(1, found);
    EXPECT_EQ(12u, d.pos());
    auto *r = (repGetRVScratchVolumePoolListResponse *)rec.data();
    EXPECT_EQ(nullptr, r->ErrorMsg);
    EXPECT_EQ(0u, r->RVScratchVolumePool.RVScratchVolumePool_len);
}

/* FLRMarkCPEx: a whole FLRMarkCP, the u_int, then the count and pointer of
 * Ids as an aligned pair (64 bytes, not 56). With no Ids it encodes as the
 * FLRMarkCP, IsFanIn and the count 0. */
TEST(FLRClientApiRecords, MarkCPExLayoutAndWire)
{
    static_assert(sizeof(FLRMarkCP) == 40, "five 8-byte members");
    static_assert(offsetof(FLRMarkCPEx, IsFanIn) == 40, "after the whole FLRMarkCP");
    static_assert(offsetof(FLRMarkCPEx, Ids) == 48, "the pair is 8-aligned");
    static_assert(sizeof(FLRMarkCPEx) == 64, "count and pointer take 16 bytes");
    FLRMarkCPEx m = {};
    m.MarkCP.Request = 1;
    m.MarkCP.RepSetId = 2;
    m.MarkCP.IsRecovery = 3;
    m.MarkCP.JobId = (1ULL << 32) + 4;
    m.IsFanIn = 5;
    MemStream s(XDR_ENCODE, 256);
    uint64_t len = 0;
    int found = 0;
    ASSERT_EQ(1, zrsProt_FLRClientApi(&s.xdr, FLRCLI_PM_SET_CPEX_REQ, (char *)&m, &len, &found));
    EXPECT_EQ(64u, len);
    EXPECT_EQ(units({1, 2, 3, 1, 4, 0xFFFFFFFF, 5, 0}), s.written());
    /* An FLRMarkCP decoder reading the same bytes stops after JobToken. */
    const Bytes w = s.written();
    MemStream d(XDR_DECODE, std::vector<char>(w.begin(), w.end()));
    FLRMarkCP cp = {};
    ASSERT_EQ(1, xdr_FLRMarkCP(&d.xdr, &cp));
    EXPECT_EQ(24u, d.pos());
    EXPECT_EQ((1ULL << 32) + 4, cp.JobId);
}

/* A counted array of chars: the count, then one unit per char; one dump line
 * per char under the array's name and index, at the field depth. */
TEST(ReplicationMgrRecords, CountedCharArray)
{
    char reserved[] = {'a', 'b', 'c'};
    repQRFileRec f = {};
    f.Id = 1;
    f.Reserved.Reserved_len = 3;
    f.Reserved.Reserved_val = reserved;
    f.Flags = 2;
    MemStream s(XDR_ENCODE, 256);
    ASSERT_EQ(1, xdr_repQRFileRec(&s.xdr, &f));
    EXPECT_EQ(units({1, 0, 0xFFFFFFFF, 0xFFFFFFFF, 3, 'a', 'b', 'c', 2}), s.written());
    LineCapture cap;
    xdr_repQRFileRec_dbg(LineCapture::sink, &f, "QRFile", 1);
    const Lines lines = cap.take();
    ASSERT_EQ(2u + 5 + 3, lines.size());
    EXPECT_EQ((Lines{"\t\tReserved[0]=a", "\t\tReserved[1]=b", "\t\tReserved[2]=c", "\t\tFlags=2"}),
              Lines(lines.begin() + 5, lines.end() - 1));
    const Bytes empty = units({1, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 2});
    f.Reserved.Reserved_len = 0;
    f.Reserved.Reserved_val = nullptr;
    MemStream e(XDR_ENCODE, 256);
    ASSERT_EQ(1, xdr_repQRFileRec(&e.xdr, &f));
    EXPECT_EQ(empty, e.written());
}

} // namespace
