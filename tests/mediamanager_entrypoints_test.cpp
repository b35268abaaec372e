/*
 * The media manager's protocol, whole: the entry points over its table of
 * 1,261 slots, the dispatcher's answers in every operation, the release-8.0
 * create-snapshot identifiers (which carry the current create records) and
 * the one record that carries both headers.
 */
#include <zrsmsg.h>

#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using zrs_test::LineCapture;
using zrs_test::MemStream;
using zrs_test::units;
using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;

namespace {

// The opening and closing lines that frame every dbg_MediaManager dump, as the active-snapshot
// test's expected lines show. Calling a record's own debug routine prints neither.
const char *const kStart = "Debug start (Message in MediaManager subsystem) ****";
const char *const kEnd = "Debug end (Message in MediaManager subsystem) ****";

// Gathered once at namespace scope and used by the table test.
const zrs_test::EntryPoints kMediaManager = ZRS_ENTRY_POINTS(MediaManager);

TEST(MediaManagerEntryPoints, Table)
{
    // Cases are grouped by how identifiers map to records: one record under several identifiers,
    // release layouts, one record for both directions, and empty or out-of-range slots. Sizes come
    // from sizeof, so they follow the headers. The last case sets bit 32 over the first slot: its
    // name is still found from the low 32 bits, but no record is served.
    const zrs_test::EntryCase cases[] = {
        /* The first and the last slot. */
        {0x2000000F, "REL59_MM_EXCHANGE_VOL_RESERVE_REQ", "REL59MMExchangeVolReserveReq",
         sizeof(REL59MMExchangeVolReserveReq)},
        {0x200004FB, "MM_ADD_DEVICE_REQ", "MMAddDeviceReq", sizeof(MMAddDeviceReq)},
        {0x20000286, "MM_ADD_DEVICE_RESP", "MMAddDeviceResp", sizeof(MMAddDeviceResp)},
        /* A reply whose identifier comes before its request's. */
        {0x20000391, "MM_PERFORM_OS_SCAN_FOR_NEW_DEVICES_RESP", "MMPerformOSScanForNewDevicesResp",
         sizeof(MMPerformOSScanForNewDevicesResp)},
        {0x200003A4, "MM_PERFORM_OS_SCAN_FOR_NEW_DEVICES_REQ", "MMPerformOSScanForNewDevicesReq",
         sizeof(MMPerformOSScanForNewDevicesReq)},
        /* One record under several identifiers, each with its own name. */
        {0x20000152, "MM_CREATE_DIR_ZRMARESP", "MMMagneticResp", sizeof(MMMagneticResp)},
        {0x20000153, "MM_PATH_EXISTS_ZRMARESP", "MMMagneticResp", sizeof(MMMagneticResp)},
        {0x20000163, "MM_MAGNETIC_INITVOL_ZRMARESP", "MMMagneticResp", sizeof(MMMagneticResp)},
        {0x2000044D, "REL100_MM_MAGNETIC_INITVOL_ZRMARESP", "REL100MMMagneticResp", sizeof(REL100MMMagneticResp)},
        {0x20000452, "REL100_MM_CREATE_DIR_ZRMARESP", "REL100MMMagneticResp", sizeof(REL100MMMagneticResp)},
        {0x2000041C, "MM_UPDATE_MA_SEARCH_SERVER_CORE_INFO_RESP", "MMUpdateMASearchServerCoreInfoResp",
         sizeof(MMUpdateMASearchServerCoreInfoResp)},
        {0x200004BC, "MM_UPDATE_MA_SEARCH_SERVER_CORE_INFO_V2_RESP", "MMUpdateMASearchServerCoreInfoResp",
         sizeof(MMUpdateMASearchServerCoreInfoResp)},
        {0x200004F6, "MM_UPDATE_MA_SEARCH_SERVER_CORE_INFO_V3_RESP", "MMUpdateMASearchServerCoreInfoResp",
         sizeof(MMUpdateMASearchServerCoreInfoResp)},
        {0x200003B3, "MM_GET_SIDBSTORE_INFO_80_REQ", "MMGetSIDBStoreInfoReq", sizeof(MMGetSIDBStoreInfoReq)},
        {0x200003DE, "MM_GET_SIDBSTORE_INFO_REQ", "MMGetSIDBStoreInfoReq", sizeof(MMGetSIDBStoreInfoReq)},
        /* Release layouts: each identifier runs its own generation. */
        {0x200003FB, "REL100_MM_GET_SIDB_SUBSTORE_LIST_REQ", "MMGetSIDBSubStoreListReq",
         sizeof(MMGetSIDBSubStoreListReq)},
        {0x20000472, "MM_GET_SIDB_SUBSTORE_LIST_REQ", "MMGetSIDBSubStoreListReq", sizeof(MMGetSIDBSubStoreListReq)},
        {0x200003FC, "REL100_MM_GET_SIDB_SUBSTORE_LIST_RESP", "REL100MMGetSIDBSubStoreListResp",
         sizeof(REL100MMGetSIDBSubStoreListResp)},
        {0x20000473, "MM_GET_SIDB_SUBSTORE_LIST_RESP", "MMGetSIDBSubStoreListResp", sizeof(MMGetSIDBSubStoreListResp)},
        {0x20000359, "REL90_MM_MAGNETIC_PRUNE_SIDB_RSP", "REL90MMPruneSIDBRsp", sizeof(REL90MMPruneSIDBRsp)},
        {0x20000455, "MM_MAGNETIC_PRUNE_SIDB_RSP", "MMPruneSIDBRsp", sizeof(MMPruneSIDBRsp)},
        {0x2000031C, "REL100_MM_ADD_DEVICE_REQ", "REL100MMAddDeviceReq", sizeof(REL100MMAddDeviceReq)},
        {0x2000031D, "REL100_MM_ADD_DEVICE_CONTROLLER_REQ", "REL100MMAddDeviceControllerReq",
         sizeof(REL100MMAddDeviceControllerReq)},
        {0x200004B1, "REL110SP12_MM_ADD_DEVICE_REQ", "REL110SP12MMAddDeviceReq", sizeof(REL110SP12MMAddDeviceReq)},
        {0x200004B2, "REL110SP12_MM_ADD_DEVICE_CONTROLLER_REQ", "REL110SP12MMAddDeviceControllerReq",
         sizeof(REL110SP12MMAddDeviceControllerReq)},
        /* The create, prepare and delete records of the data agents. */
        {0x20000397, "REL80_MM_IDA_CREATE_SNAP_REQ", "MM_IDACreateSnapReq_t", sizeof(MM_IDACreateSnapReq_t)},
        {0x200003D2, "MM_IDA_CREATE_SNAP_REQ", "MM_IDACreateSnapReq_t", sizeof(MM_IDACreateSnapReq_t)},
        {0x20000402, "MM_IDA_PREPARE_SNAP_REQ", "MM_IDACreateSnapReq_t", sizeof(MM_IDACreateSnapReq_t)},
        {0x200004F7, "MM_IDA_DELETE_SNAP_REQ", "MM_IDACreateSnapReq_t", sizeof(MM_IDACreateSnapReq_t)},
        {0x20000398, "REL80_MM_IDA_CREATE_SNAP_RESP", "MM_IDACreateSnapResp_t", sizeof(MM_IDACreateSnapResp_t)},
        {0x200004F8, "MM_IDA_DELETE_SNAP_RESP", "MM_IDACreateSnapResp_t", sizeof(MM_IDACreateSnapResp_t)},
        {0x200003AF, "REL80_MM_IDA_PREPARE_SNAP_REQ", "REL80_MM_IDAPrepareSnapReq_t",
         sizeof(REL80_MM_IDAPrepareSnapReq_t)},
        {0x200003B0, "REL80_MM_IDA_PREPARE_SNAP_RESP", "REL80_MM_IDAPrepareSnapResp_t",
         sizeof(REL80_MM_IDAPrepareSnapResp_t)},
        {0x200003AE, "MM_IDA_SNAP_PREPOOST_REP", "MM_IDASnapPrePostResp_t", sizeof(MM_IDASnapPrePostResp_t)},
        /* One record for both directions. */
        {0x20000492, "MM_SM_ACTIVE_SNAP_REQ", "MM_SMActiveSnapInfoMsg", sizeof(MM_SMActiveSnapInfoMsg)},
        {0x20000493, "MM_SM_ACTIVE_SNAP_RESP", "MM_SMActiveSnapInfoMsg", sizeof(MM_SMActiveSnapInfoMsg)},
        /* Messages without a header, and names that keep their spelling. */
        {0x200004F4, "MM_PERF_COUNTERS_MESSAGE", "MM_JobPerfCounterCollectionXDR",
         sizeof(MM_JobPerfCounterCollectionXDR)},
        {0x200004B7, "MM_SM_SET_SNAP_INDEX_MA_INFO", "MM_SMSetSnapIndexMAInfo", sizeof(MM_SMSetSnapIndexMAInfo)},
        {0x20000429, "MM_DATA_XFER_STATUS_UPDATE_REQ", "MMDataTransferStatusUpdateReq",
         sizeof(MMDataTransferStatusUpdateReq)},
        {0x200004EF, "MM_SEND_ZRMA_MAGNETIC_UPDATE_FOR_A_MP", "MMSendZRMAMagenticUpdateForMP",
         sizeof(MMSendZRMAMagenticUpdateForMP)},
        {0x2000045F, "AM_CHUNK_HANDLER_GET_CHUNKS_REQ", "AM_ChunkHandler_GetChunksToProcessReq",
         sizeof(AM_ChunkHandler_GetChunksToProcessReq)},
        /* Replies that open with the request header. */
        {0x200004D6, "MM_SCALE_GLUSTER_REPLACE_ZRMARESP", "MMGlusterReplaceActionZRMAResp",
         sizeof(MMGlusterReplaceActionZRMAResp)},
        {0x200004DE, "MM_SCALE_GLUSTER_REPLACE_DISK_RESP", "MMGlusterReplaceDiskActionResp",
         sizeof(MMGlusterReplaceDiskActionResp)},
        /* Empty slots: the first two, both ends of the longest run, the last. */
        {0x20000011, "UNKNOWN", nullptr, 0},
        {0x20000012, "UNKNOWN", nullptr, 0},
        {0x200000F3, "UNKNOWN", nullptr, 0},
        {0x2000012B, "UNKNOWN", nullptr, 0},
        {0x20000179, "UNKNOWN", nullptr, 0},
        {0x20000471, "UNKNOWN", nullptr, 0},
        {0x2000047D, "UNKNOWN", nullptr, 0},
        {0x20000480, "UNKNOWN", nullptr, 0},
        {0x200004BA, "UNKNOWN", nullptr, 0},
        /* Outside the range, and another protocol's identifier. */
        {0x2000000E, "UNKNOWN", nullptr, 0},
        {0x200004FC, "UNKNOWN", nullptr, 0},
        {0x20000000, "UNKNOWN", nullptr, 0},
        {0x00000000, "UNKNOWN", nullptr, 0},
        {0xFFFFFFFF, "UNKNOWN", nullptr, 0},
        {0x0D000001, "UNKNOWN", nullptr, 0},
        /* Not served in 64 bits; the name function sees the low 32. */
        {(1ull << 32) | 0x2000000F, "REL59_MM_EXCHANGE_VOL_RESERVE_REQ", nullptr, 0},
    };
    for (const zrs_test::EntryCase &c : cases)
        zrs_test::check_entry(kMediaManager, c);
    // Two identifiers outside the table, whose names are checked with their spelling as it stands.
    EXPECT_STREQ("MM_IDA_SNAP_PREPOOST_REQ", ZRS_MediaManager_PM_STRING(0x200003AD));
    EXPECT_STREQ("MM_SM_THIRD_PARTY_REGISTERATION_REQ", ZRS_MediaManager_PM_STRING(0x20000408));
}

/* Every served slot has a name; the empty ones answer "UNKNOWN" everywhere. */
TEST(MediaManagerEntryPoints, SlotsServedAndEmpty)
{
    // The range 0x2000000F..0x200004FB holds 1261 identifiers (0x4FB - 0xF + 1). 1150 of them are
    // served, which leaves 111 that must name themselves UNKNOWN.
    int served = 0;
    for (uint32_t id = 0x2000000F; id <= 0x200004FB; id++) {
        XDR x;
        // The counting stream only totals bytes, as zrs_counted_bytes reads back later. Each
        // served routine can therefore run over the 32 KiB record without a destination buffer.
        zrs_counting_stream(&x);
        zrs_test::Record rec(1 << 15);
        uint64_t len = 0;
        int found = 0;
        // Only found matters here; the routine's return value is not checked.
        zrsProt_MediaManager(&x, id, rec.data(), &len, &found);
        served += found;
        // Serving and naming must agree both ways: a served slot needs a real name, and an
        // unserved one must answer UNKNOWN.
        EXPECT_EQ(found == 1, strcmp("UNKNOWN", ZRS_MediaManager_PM_STRING(id)) != 0) << std::hex << id;
    }
    EXPECT_EQ(1150, served);
}

/* One call of the dispatcher and what it must answer. */
struct DispatchCase {
    // Label shown through SCOPED_TRACE when a case fails.
    const char *what;
    xdr_op op;
    uint64_t id;
    int64_t len_delta; /* the length passed: the record's size plus this; INT64_MIN for 0 */
    int wire_cut;      /* bytes removed from the end of the message fed to a decode */
    // Expected return value. It is 1 when the routine ran and succeeded, and also when nothing ran
    // at all. It is 0 when a decode was refused or ran out of bytes.
    int result;
    // Expected found flag, which is 1 only when the identifier is served.
    int found;
    bool len_is_size;  /* the length comes back as the record's size (else untouched) */
};

TEST(MediaManagerDispatcher, AnswersInEveryOperation)
{
    const uint64_t kId = AM_CHUNK_HANDLER_GET_CHUNKS_REQ;
    const uint64_t kSize = sizeof(AM_ChunkHandler_GetChunksToProcessReq);
    // INT64_MIN can never be a real delta, so it marks the cases that pass a zero length.
    const int64_t kZero = INT64_MIN;
    // Read across the cases: a decode into a buffer even one byte short of the record is refused
    // with found 0 and len set to the size needed. Encode and free accept a zero length. Unserved
    // identifiers return 1 with found 0 and len untouched. A decode that runs out of bytes returns
    // 0 with found 1.
    const DispatchCase cases[] = {
        {"decode, buffer one byte short", XDR_DECODE, kId, -1, 0, 0, 0, true},
        {"decode, buffer of the size", XDR_DECODE, kId, 0, 0, 1, 1, true},
        {"decode, larger buffer", XDR_DECODE, kId, 100, 0, 1, 1, true},
        {"decode, message cut short", XDR_DECODE, kId, 0, 4, 0, 1, true},
        {"encode, length 0", XDR_ENCODE, kId, kZero, 0, 1, 1, true},
        {"free, length 0", XDR_FREE, kId, kZero, 0, 1, 1, true},
        {"decode, empty slot", XDR_DECODE, 0x20000011, 0, 0, 1, 0, false},
        {"encode, empty slot", XDR_ENCODE, 0x20000011, 0, 0, 1, 0, false},
        {"free, empty slot", XDR_FREE, 0x20000011, 0, 0, 1, 0, false},
        {"encode, one below", XDR_ENCODE, 0x2000000E, 0, 0, 1, 0, false},
        {"decode, one above", XDR_DECODE, 0x200004FC, 0, 0, 1, 0, false},
        {"encode, bit 32 set", XDR_ENCODE, (1ull << 32) | kId, 0, 0, 1, 0, false},
    };

    AM_ChunkHandler_GetChunksToProcessReq msg = {};
    msg.jobId = 77;
    memcpy(msg.srcHostName, "hostA", 5);
    // The reference message is encoded by the record's routine directly, so each case's decode
    // input does not depend on the dispatcher under test.
    MemStream enc(XDR_ENCODE, 4096);
    ASSERT_EQ(1, xdr_AM_ChunkHandler_GetChunksToProcessReq(&enc.xdr, &msg));
    const Bytes wire = enc.written();

    for (const DispatchCase &c : cases) {
        SCOPED_TRACE(c.what);
        // wire_cut drops bytes from the end. Cutting 4 leaves jobId intact, which is why that case
        // still finds 77 below.
        Bytes fed(wire.begin(), wire.end() - c.wire_cut);
        MemStream s(c.op, std::vector<char>(fed.begin(), fed.end()));
        // The 128 spare bytes leave room for the "larger buffer" case, which passes kSize + 100.
        zrs_test::Record rec(kSize + 128);
        // Encode and free read the record, so they start from the reference message; decode fills
        // the record in itself.
        if (c.op != XDR_DECODE)
            memcpy(rec.data(), &msg, sizeof msg);
        // For example, the one-byte-short case passes kSize - 1, and the zero-length cases pass 0.
        const uint64_t len_in = c.len_delta == kZero ? 0 : kSize + c.len_delta;
        uint64_t len = len_in;
        int found = 1; /* cleared by every call that runs no routine */
        EXPECT_EQ(c.result, zrsProt_MediaManager(&s.xdr, c.id, rec.data(), &len, &found));
        EXPECT_EQ(c.found, found);
        // Cases that report the size include the refused short-buffer decode, even though its
        // found is 0. Unserved identifiers leave len as it was passed.
        EXPECT_EQ(c.len_is_size ? kSize : len_in, len);
        // A refused or unserved decode must not consume any input.
        if (c.op == XDR_DECODE && !c.found) {
            EXPECT_EQ(0u, s.pos()); /* nothing read */
        }
        // Decode cases with found 1 include the cut-short one. Its result is 0, yet jobId was read
        // before the bytes ran out, and the free releases whatever the partial decode allocated.
        if (c.op == XDR_DECODE && c.found) {
            auto *back = (AM_ChunkHandler_GetChunksToProcessReq *)rec.data();
            EXPECT_EQ(77u, back->jobId);
            XDR f = {};
            f.x_op = XDR_FREE;
            xdr_AM_ChunkHandler_GetChunksToProcessReq(&f, back);
        }
    }
}

/* The release-8.0 create identifiers carry the current create records, as
 * the create, prepare and delete identifiers do; the release-8.0 records keep
 * their routines but no identifier reaches them. */
TEST(MediaManagerCreateSnapshot, Release80IdentifiersCarryTheCurrentRecords)
{
    EXPECT_STREQ("REL80_MM_IDA_CREATE_SNAP_REQ", ZRS_MediaManager_PM_STRING(REL80_MM_IDA_CREATE_SNAP_REQ));
    EXPECT_STREQ("REL80_MM_IDA_CREATE_SNAP_RESP", ZRS_MediaManager_PM_STRING(REL80_MM_IDA_CREATE_SNAP_RESP));
    // The sizes differ, so the release-8.0 request is a distinct layout and not another name for
    // the current one.
    EXPECT_NE(sizeof(MM_IDACreateSnapReq_t), sizeof(REL80_MM_IDACreateSnapReq_t));

    // Four request/response pairs, all expected to produce identical bytes and dumps.
    const struct {
        uint64_t req, resp;
    } ids[] = {{REL80_MM_IDA_CREATE_SNAP_REQ, REL80_MM_IDA_CREATE_SNAP_RESP},
               {MM_IDA_CREATE_SNAP_REQ, MM_IDA_CREATE_SNAP_RESP},
               {MM_IDA_PREPARE_SNAP_REQ, MM_IDA_PREPARE_SNAP_RESP},
               {MM_IDA_DELETE_SNAP_REQ, MM_IDA_DELETE_SNAP_RESP}};

    MM_IDACreateSnapReq_t req = {};
    req.snapEngineType = 3;
    req.VolSnapInfo.JobId = 41;
    // A negative value lets the decode below check that the sign of this field survives the round
    // trip.
    req.reserveField2 = -1;
    MM_IDACreateSnapResp_t resp = {};
    memcpy(resp.response.zrmaRequestID, "rq-1", 4);
    resp.response.status = 2;
    resp.VolSnapInfo.JobId = 41;

    Bytes req_wire, resp_wire;
    Lines req_dump, resp_dump;
    for (const auto &p : ids) {
        SCOPED_TRACE(p.req);
        /* Encoding under each identifier runs the current record's routine. */
        MemStream a(XDR_ENCODE, 8192), b(XDR_ENCODE, 8192);
        // Encoding reports the record's size in len. Because len is reused, the response call
        // overwrites the request call's answer.
        uint64_t len = 0;
        int found = 0;
        ASSERT_EQ(1, zrsProt_MediaManager(&a.xdr, p.req, (char *)&req, &len, &found));
        EXPECT_EQ(sizeof(MM_IDACreateSnapReq_t), len);
        ASSERT_EQ(1, zrsProt_MediaManager(&b.xdr, p.resp, (char *)&resp, &len, &found));
        EXPECT_EQ(sizeof(MM_IDACreateSnapResp_t), len);
        LineCapture c1;
        EXPECT_EQ(1, dbg_MediaManager(p.req, (const char *)&req, LineCapture::sink));
        Lines d1 = c1.take();
        LineCapture c2;
        EXPECT_EQ(1, dbg_MediaManager(p.resp, (const char *)&resp, LineCapture::sink));
        Lines d2 = c2.take();
        ASSERT_GE(d1.size(), 4u);
        ASSERT_GE(d2.size(), 4u);
        // Index 1 is the record's start line after the subsystem's opening line. It names the
        // current type even under the release-8.0 identifiers.
        EXPECT_EQ("\tDebug MM_IDACreateSnapReq_t start==>", d1[1]);
        EXPECT_EQ("\t\tsnapEngineType=3", d1[2]);
        EXPECT_EQ("\tDebug MM_IDACreateSnapResp_t start==>", d2[1]);
        EXPECT_EQ("\t\tDebug response start==>", d2[2]);
        // The first pair's output becomes the reference that the other three must match, byte for
        // byte and line for line.
        if (req_wire.empty()) {
            req_wire = a.written();
            resp_wire = b.written();
            req_dump = d1;
            resp_dump = d2;
        }
        /* The same bytes and lines under all four identifiers. */
        EXPECT_EQ(req_wire, a.written());
        EXPECT_EQ(resp_wire, b.written());
        EXPECT_EQ(req_dump, d1);
        EXPECT_EQ(resp_dump, d2);
    }
    /* The request opens with the engine type and the bundle; the reply with
     * the 256-byte request id of the media agent's common reply. */
    EXPECT_EQ(units({3, 0, 0, 0, 0, 0, 0, 41}), Bytes(req_wire.begin(), req_wire.begin() + 32));
    // The request id travels as raw bytes, four characters then zeros, not as one word per
    // character. It fills 256 bytes, so status 2 is the word at offset 256.
    EXPECT_EQ(0, memcmp(resp_wire.data(), "rq-1\0\0\0\0", 8));
    EXPECT_EQ(units({2}), Bytes(resp_wire.begin() + 256, resp_wire.begin() + 260));

    /* Decoding a message under the release-8.0 identifier gives the current
     * record back; the release-8.0 layout (engine type and a snapshot list,
     * 8 bytes when the list is empty) is too short to be read as one. */
    zrs_test::Record back(sizeof(MM_IDACreateSnapReq_t));
    {
        MemStream d(XDR_DECODE, std::vector<char>(req_wire.begin(), req_wire.end()));
        uint64_t len = back.size();
        int found = 0;
        ASSERT_EQ(1, zrsProt_MediaManager(&d.xdr, REL80_MM_IDA_CREATE_SNAP_REQ, back.data(), &len, &found));
        auto *r = (MM_IDACreateSnapReq_t *)back.data();
        EXPECT_EQ(41, r->VolSnapInfo.JobId);
        EXPECT_EQ(-1, r->reserveField2);
        XDR f = {};
        f.x_op = XDR_FREE;
        EXPECT_EQ(1, xdr_MM_IDACreateSnapReq_t(&f, r));
    }
    REL80_MM_IDACreateSnapReq_t old = {};
    old.snapEngineType = 3;
    MemStream o(XDR_ENCODE, 64);
    ASSERT_EQ(1, xdr_REL80_MM_IDACreateSnapReq_t(&o.xdr, &old));
    // The old layout with an empty snapshot list encodes to just {3, 0}, 8 bytes in all.
    EXPECT_EQ(units({3, 0}), o.written());
    {
        const Bytes w = o.written();
        MemStream d(XDR_DECODE, std::vector<char>(w.begin(), w.end()));
        zrs_test::Record r2(sizeof(MM_IDACreateSnapReq_t));
        uint64_t len = r2.size();
        int found = 0;
        // Under the release-8.0 identifier, the current routine runs (found 1) but fails for lack
        // of bytes and returns 0. The free that follows releases anything allocated before it
        // stopped.
        EXPECT_EQ(0, zrsProt_MediaManager(&d.xdr, REL80_MM_IDA_CREATE_SNAP_REQ, r2.data(), &len, &found));
        EXPECT_EQ(1, found);
        XDR f = {};
        f.x_op = XDR_FREE;
        xdr_MM_IDACreateSnapReq_t(&f, (MM_IDACreateSnapReq_t *)r2.data());
    }
    LineCapture c;
    // Called directly with a name and indent level 1, the routine prints only its framed block,
    // without the subsystem's opening and closing lines.
    EXPECT_EQ(1, xdr_REL80_MM_IDACreateSnapReq_t_dbg(LineCapture::sink, &old, "REL80_MM_IDACreateSnapReq_t", 1));
    EXPECT_EQ((Lines{"\tDebug REL80_MM_IDACreateSnapReq_t start==>", "\t\tsnapEngineType=3",
                     "\t<==Debug REL80_MM_IDACreateSnapReq_t end"}),
              c.take());
}

/* The row line of a 4-byte version field. */
std::string version_row(const char *indent, const char *hex, const char *chars)
{
    // Builds the dump's row for bytes 0..3. It shows the given hex bytes, then zero bytes in
    // tab-separated groups out to a fixed width, then the character column, where each zero byte
    // shows as a dot.
    return std::string(indent) + "[0-3] :\t[" + hex +
           " 00 00 00 00 00 \t00 00 00 00 00 00 00 00 \t00 00 00 00 00 00 00 00 \t00 00 00 00 00 00 00 ] : [" +
           chars + ".....\t........\t........\t.......]";
}

/* The active-snapshot record carries the request header and then the response
 * header, whichever way it travels. */
TEST(MediaManagerActiveSnapshots, BothHeadersInBothDirections)
{
    // Local char arrays feed the string fields; only the decoded copy is ever freed.
    char machine[] = "ma", array[] = "arr1", target[] = "t", err[] = "bad";
    MM_SMActiveSnapInfo snap = {};
    snap.SMSnapId = 21;
    snap.sArrayName = array;
    snap.sTargetDevice = target;
    snap.nStatus = 3;
    snap.nFlags = 4;
    MM_SMActiveSnapInfoMsg m = {};
    m.requestHeader.magicNo = 0x4D4D5301;
    memcpy(m.requestHeader.myversion, "\x01\x02\x03\x04", 4);
    m.requestHeader.machine = machine;
    m.requestHeader.processID = 10;
    m.requestHeader.threadID = 11;
    m.requestHeader.seqNo = 12;
    m.requestHeader.timeout = 13;
    m.responseHeader.magicNo = 0x4D4D5302;
    memcpy(m.responseHeader.myversion, "\x05\x06\x07\x08", 4);
    m.responseHeader.statusCode = -2;
    m.responseHeader.sequenceNo = 14;
    m.responseHeader.continued = 1;
    m.activeSnapInfoList.activeSnapInfoList_len = 1;
    m.activeSnapInfoList.activeSnapInfoList_val = &snap;
    m.nOpType = 5;
    m.nStatus = 6;
    // The 64-bit jobId travels as words 1, 2 and prints as 4294967298.
    m.jobId = 0x100000002ll;
    m.nErrCode = -7;
    m.sErrString = err;
    m.nReserveField1 = 8;
    m.nReserveField2 = 9;

    // A string is a length word followed by its characters packed into zero-padded words. A null
    // string, such as statusString or sSourceDevice, is the all-ones word. Negative ints appear in
    // two's complement, for example statusCode -2 as 0xFFFFFFFE. Each 4-byte version array travels
    // as one word, byte for byte.
    const Bytes wire = units({/* request header */ 0x4D4D5301, 0x01020304, 2, 0x6D610000, 10, 11, 12, 13,
                              /* response header */ 0x4D4D5302, 0x05060708, 0xFFFFFFFE, 0xFFFFFFFF, 14, 1,
                              /* one active snapshot */ 1, 21, 4, 0x61727231, 0xFFFFFFFF, 1, 0x74000000, 3, 4, 0,
                              0, 0xFFFFFFFF, 0xFFFFFFFF,
                              /* the rest */ 5, 6, 1, 2, 0xFFFFFFF9, 3, 0x62616400, 8, 9, 0xFFFFFFFF,
                              0xFFFFFFFF});
    // Magic numbers print in decimal. A version array prints a byte-count line ending in a
    // newline, then its hex row. Null strings print (null), and list elements are framed under
    // their index.
    const Lines lines = {kStart,
                         "\tDebug MM_SMActiveSnapInfoMsg start==>",
                         "\t\tDebug requestHeader start==>",
                         "\t\t\tmagicNo=1296913153",
                         "\t\t\tmyversion Total bytes: 4\n",
                         version_row("\t\t\t", "01 02 03 04", "...."),
                         "\t\t\tmachine=ma",
                         "\t\t\tprocessID=10",
                         "\t\t\tthreadID=11",
                         "\t\t\tseqNo=12",
                         "\t\t\ttimeout=13",
                         "\t\t<==Debug requestHeader end",
                         "\t\tDebug responseHeader start==>",
                         "\t\t\tmagicNo=1296913154",
                         "\t\t\tmyversion Total bytes: 4\n",
                         version_row("\t\t\t", "05 06 07 08", "...."),
                         "\t\t\tstatusCode=-2",
                         "\t\t\tstatusString=(null)",
                         "\t\t\tsequenceNo=14",
                         "\t\t\tcontinued=1",
                         "\t\t<==Debug responseHeader end",
                         "\t\tDebug activeSnapInfoList[0] start==>",
                         "\t\t\tSMSnapId=21",
                         "\t\t\tsArrayName=arr1",
                         "\t\t\tsSourceDevice=(null)",
                         "\t\t\tsTargetDevice=t",
                         "\t\t\tnStatus=3",
                         "\t\t\tnFlags=4",
                         "\t\t\tnReserveField1=0",
                         "\t\t\tnReserveField2=0",
                         "\t\t\tsReserveField1=(null)",
                         "\t\t\tsReserveField2=(null)",
                         "\t\t<==Debug activeSnapInfoList[0] end",
                         "\t\tnOpType=5",
                         "\t\tnStatus=6",
                         "\t\tjobId=4294967298",
                         "\t\tnErrCode=-7",
                         "\t\tsErrString=bad",
                         "\t\tnReserveField1=8",
                         "\t\tnReserveField2=9",
                         "\t\tsReserveField1=(null)",
                         "\t\tsReserveField2=(null)",
                         "\t<==Debug MM_SMActiveSnapInfoMsg end",
                         kEnd};

    // One record and one routine serve both identifiers, so each must give the same bytes and the
    // same lines.
    for (uint64_t id : {(uint64_t)MM_SM_ACTIVE_SNAP_REQ, (uint64_t)MM_SM_ACTIVE_SNAP_RESP}) {
        SCOPED_TRACE(id);
        MemStream s(XDR_ENCODE, 1024);
        uint64_t len = 0;
        int found = 0;
        ASSERT_EQ(1, zrsProt_MediaManager(&s.xdr, id, (char *)&m, &len, &found));
        EXPECT_EQ(wire, s.written());
        LineCapture cap;
        EXPECT_EQ(1, dbg_MediaManager(id, (const char *)&m, LineCapture::sink));
        EXPECT_EQ(lines, cap.take());

        /* Decoding reads both headers, the request header first. */
        MM_SMActiveSnapInfoMsg back = {};
        MemStream d(XDR_DECODE, std::vector<char>(wire.begin(), wire.end()));
        // len is set to the buffer's size so the dispatcher accepts the decode.
        len = sizeof back;
        ASSERT_EQ(1, zrsProt_MediaManager(&d.xdr, id, (char *)&back, &len, &found));
        // Every byte is consumed, with the request header read before the response header, in
        // encoding order.
        EXPECT_EQ(wire.size(), d.pos());
        EXPECT_STREQ("ma", back.requestHeader.machine);
        EXPECT_EQ(13, back.requestHeader.timeout);
        EXPECT_EQ(-2, back.responseHeader.statusCode);
        // The all-ones word decodes back to a null string.
        EXPECT_EQ(nullptr, back.responseHeader.statusString);
        ASSERT_EQ(1u, back.activeSnapInfoList.activeSnapInfoList_len);
        EXPECT_STREQ("arr1", back.activeSnapInfoList.activeSnapInfoList_val[0].sArrayName);
        EXPECT_EQ(0x100000002ll, back.jobId);
        XDR f = {};
        f.x_op = XDR_FREE;
        // Freeing through the dispatcher releases every text and the list, nulling each pointer,
        // as the checks after it show.
        ASSERT_EQ(1, zrsProt_MediaManager(&f, id, (char *)&back, &len, &found));
        EXPECT_EQ(nullptr, back.requestHeader.machine);
        EXPECT_EQ(nullptr, back.activeSnapInfoList.activeSnapInfoList_val);
        EXPECT_EQ(nullptr, back.sErrString);

        /* Empty list and null texts: 28 + 24 + 44 bytes. */
        MM_SMActiveSnapInfoMsg empty = {};
        XDR c;
        zrs_counting_stream(&c);
        // len still holds sizeof back from the decode, and a count needs no particular length.
        ASSERT_EQ(1, zrsProt_MediaManager(&c, id, (char *)&empty, &len, &found));
        EXPECT_EQ(96u, zrs_counted_bytes(&c));
    }
}

} // namespace
