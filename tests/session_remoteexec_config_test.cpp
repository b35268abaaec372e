/*
 * The session, remote-execution and host-configuration protocols: golden
 * bytes and dumps of the forms they bring (enumerations nested in a record,
 * a counted array of char, a fixed array of records), their credentials kept
 * out of the dump, and the entry-point tables of all ten protocols, with the
 * names alone and the range and mask names that only the name functions know.
 */
#include <zrsmsg.h>

#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using zrs_test::LineCapture;
using zrs_test::MemStream;
using zrs_test::units;
using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;

namespace {

// Checks the XDR encoding, decoding and dumps of session, remote-execution and update records
// against golden values, and the entry-point tables of ten protocols. A typical test fills a
// record, encodes it into a `MemStream` and compares the bytes with `units` words. It then dumps
// the record through a `LineCapture` via `dumped`, decodes the bytes back and hands the result to
// `release`, which frees what decoding allocated. Credential fields are checked to show their name
// or length but never their value. The table test builds rows for each protocol and passes each
// row to `check_entry`.
template <class T>
Lines dumped(int (*fn)(zrs_line_fn, T *, const char *, u_int), T *rec, const char *name)
{
    // While it lives, the capture is the thread's target for `LineCapture::sink`, so it must be
    // created before the dump runs; `take` moves the lines out before it is destroyed.
    LineCapture cap;
    // Depth 1 puts the record's banner at one tab and its fields at two, which is the indentation
    // every expected dump below assumes.
    EXPECT_EQ(1, fn(LineCapture::sink, rec, name, 1));
    return cap.take();
}

template <class T>
void release(int (*fn)(XDR *, T *), T *rec)
{
    // A zeroed XDR needs no stream for freeing: with `XDR_FREE` the routine only walks the record
    // and releases the memory that decoding allocated.
    XDR f = {};
    f.x_op = XDR_FREE;
    EXPECT_EQ(1, fn(&f, rec));
}

// Every value is outside its enumeration, so the wire shows the raw words: -2 is sent as
// 0xFFFFFFFE and 7 as 7, and each enumeration gets its own nested block in the dump.
TEST(SessionRecords, AbortStatusFramesEachEnumeration)
{
    zrsStatus st = {};
    st.errtype = (zrsStatusErrorType)-2;
    st.errnum = 0xFFFFFFFFu;
    st.close = (zrsStatusCloseType)7;
    MemStream s(XDR_ENCODE, 64);
    uint64_t len = 0;
    int found = 0;
    // The dispatcher picks the record by message identifier; `len` comes back as the record's
    // size, which the next check compares with `sizeof st`.
    ASSERT_EQ(1, zrsProt_ZrSession(&s.xdr, ZRS_PM_SABORT_RSP, (char *)&st, &len, &found));
    EXPECT_EQ(units({0xFFFFFFFE, 0xFFFFFFFF, 7}), s.written());
    EXPECT_EQ(sizeof st, len);

    LineCapture cap;
    // The protocol-level dumper wraps the record's dump in the subsystem's start and end banners.
    ASSERT_EQ(1, dbg_ZrSession(ZRS_PM_SABORT_RSP, (const char *)&st, LineCapture::sink));
    EXPECT_EQ((Lines{"Debug start (Message in ZrSession subsystem) ****",
                     "\tDebug zrsStatus start==>",
                     "\t\tDebug errtype start==>",
                     "\t\t\t=-2",
                     "\t\t<==Debug errtype end",
                     "\t\terrnum=4294967295",
                     "\t\tDebug close start==>",
                     "\t\t\t=7",
                     "\t\t<==Debug close end",
                     "\t<==Debug zrsStatus end",
                     "Debug end (Message in ZrSession subsystem) ****"}),
              cap.lines());
}

// Each char of the counted array fills a whole 4-byte unit after the count of 3, and the dump
// gives each byte its own line, so the NUL shows as an empty value.
TEST(RemoteExecRecords, CountedCharArrayIsOneUnitAndOneLinePerByte)
{
    char data[] = {'a', 'b', '\0'};
    ZRExecReadDataForDriveRsp r = {};
    r.cBuf.cBuf_len = 3;
    r.cBuf.cBuf_val = data;
    r.lActualByteLen = 3;
    r.success = 1;
    r.ulLastError = 0x100000000u; /* out of the 32-bit range: sent as 0 */
    MemStream s(XDR_ENCODE, 64);
    ASSERT_EQ(1, xdr_ZRExecReadDataForDriveRsp(&s.xdr, &r));
    const Bytes wire = s.written();
    // Units in order: count 3, 'a', 'b', 0, lActualByteLen 3, success 1, ulLastError 0, then
    // 0xFFFFFFFF for the null sLastError.
    EXPECT_EQ(units({3, 'a', 'b', 0, 3, 1, 0, 0xFFFFFFFF}), wire);
    // The dump prints ulLastError from memory as 4294967296, while the wire carries 0.
    EXPECT_EQ((Lines{"\tDebug ZRExecReadDataForDriveRsp start==>", "\t\tcBuf[0]=a", "\t\tcBuf[1]=b",
                     "\t\tcBuf[2]=", "\t\tlActualByteLen=3", "\t\tsuccess=1", "\t\tulLastError=4294967296",
                     "\t\tsLastError=(null)", "\t<==Debug ZRExecReadDataForDriveRsp end"}),
              dumped(xdr_ZRExecReadDataForDriveRsp_dbg, &r, "ZRExecReadDataForDriveRsp"));

    ZRExecReadDataForDriveRsp back = {};
    MemStream d(XDR_DECODE, std::vector<char>(wire.begin(), wire.end()));
    ASSERT_EQ(1, xdr_ZRExecReadDataForDriveRsp(&d.xdr, &back));
    ASSERT_EQ(3u, back.cBuf.cBuf_len);
    EXPECT_EQ(0, memcmp(data, back.cBuf.cBuf_val, 3));
    // The 0 that went on the wire comes back, not the in-memory 2^32.
    EXPECT_EQ(0u, back.ulLastError);
    release(xdr_ZRExecReadDataForDriveRsp, &back);
    // Freeing also nulls the array pointer, so a second release does not free it again.
    EXPECT_EQ(nullptr, back.cBuf.cBuf_val);
}

// The array has no count on the wire: each of the fourteen entries takes 6 units (24 bytes), and
// one zero unit follows them, so the size is 4 + 14×24 + 4 = 344.
TEST(UpdateRecords, FixedArrayOfRecordsTravelsWholeWithoutACount)
{
    ZRSP_UpdatesForVersion v = {};
    v.relid = 9;
    for (int i = 0; i < 14; i++)
        v.eachos[i].osid = 100 + i;
    MemStream s(XDR_ENCODE, 512);
    ASSERT_EQ(1, xdr_ZRSP_UpdatesForVersion(&s.xdr, &v));
    const Bytes wire = s.written();
    ASSERT_EQ(344u, wire.size());
    /* relid, then the first entry: osid, null spname, isSPValid, three empty lists. */
    EXPECT_EQ(units({9, 100, 0xFFFFFFFF, 0, 0, 0, 0, 101}), Bytes(wire.begin(), wire.begin() + 32));
    // The last 28 bytes are entry 13 (osid 113, null spname, isSPValid, three empty lists) and
    // then the trailing zero unit.
    EXPECT_EQ(units({113, 0xFFFFFFFF, 0, 0, 0, 0, 0}), Bytes(wire.end() - 28, wire.end()));

    Lines lines = dumped(xdr_ZRSP_UpdatesForVersion_dbg, &v, "ZRSP_UpdatesForVersion");
    // 73 = opening line + relid + 14 blocks of 5 lines + closing line; the empty lists and the
    // trailing unit add no lines.
    ASSERT_EQ(73u, lines.size());
    EXPECT_EQ((Lines{"\tDebug ZRSP_UpdatesForVersion start==>", "\t\trelid=9", "\t\tDebug eachos[0] start==>",
                     "\t\t\tosid=100", "\t\t\tspname=(null)", "\t\t\tisSPValid=0", "\t\t<==Debug eachos[0] end"}),
              Lines(lines.begin(), lines.begin() + 7));
    // Entry 13 begins at 2 + 13×5 = 67.
    EXPECT_EQ("\t\tDebug eachos[13] start==>", lines[67]);
    EXPECT_EQ("\t<==Debug ZRSP_UpdatesForVersion end", lines.back());

    /* Decoding fills the fourteen entries in place. */
    ZRSP_UpdatesForVersion back = {};
    MemStream d(XDR_DECODE, std::vector<char>(wire.begin(), wire.end()));
    ASSERT_EQ(1, xdr_ZRSP_UpdatesForVersion(&d.xdr, &back));
    // Decoding consumes exactly the 344 encoded bytes.
    EXPECT_EQ(344u, d.pos());
    EXPECT_EQ(113, back.eachos[13].osid);
    release(xdr_ZRSP_UpdatesForVersion, &back);
}

TEST(SessionRecords, CredentialsShowTheirNameButNotTheirValue)
{
    // `hunter2` serves as the secret marker: no dump line may contain it.
    char user[] = "admin", pw[] = "hunter2";
    zrsRemoteExecuteAsUserRequestType r = {};
    r.userName.userName_len = 5;
    r.userName.userName_val = user;
    r.password.password_len = 7;
    r.password.password_val = pw;
    Lines lines = dumped(xdr_zrsRemoteExecuteAsUserRequestType_dbg, &r, "r");
    // A counted-bytes password shows only its byte count, on a line that keeps its own newline,
    // and the record's end line follows it directly.
    auto at = std::find(lines.begin(), lines.end(), "\t\tpassword Total bytes: 7\n");
    ASSERT_NE(lines.end(), at);
    EXPECT_EQ("\t<==Debug r end", *(at + 1));
    /* The user name is no secret: its bytes show. */
    auto name = std::find(lines.begin(), lines.end(), "\t\tuserName Total bytes: 5\n");
    ASSERT_NE(lines.end(), name);
    // The user name gets a row of hex bytes after its count; "admin" is 61 64 6d 69 6e.
    EXPECT_EQ(0u, (name + 1)->find("\t\t[0-4] :\t[61 64 6d 69 6e ")) << *(name + 1);

    zrsvcReqAddMountPointOntap90 m = {};
    m.sDomainUserName = user;
    m.sDomainUserPw = pw;
    ZRSP_AutoUpdateDataReq a = {};
    a.svCSUserName = user;
    a.svCSPassword = pw;
    for (const Lines &l : {dumped(xdr_zrsvcReqAddMountPointOntap90_dbg, &m, "m"),
                           dumped(xdr_ZRSP_AutoUpdateDataReq_dbg, &a, "a")}) {
        // String credentials are masked as `=********` exactly once per record, while the user
        // name shows as `=admin` exactly once.
        EXPECT_EQ(1, std::count_if(l.begin(), l.end(),
                                   [](const std::string &s) { return s.find("=********") != std::string::npos; }));
        EXPECT_EQ(1, std::count_if(l.begin(), l.end(),
                                   [](const std::string &s) { return s.find("=admin") != std::string::npos; }));
        for (const std::string &s : l)
            EXPECT_EQ(std::string::npos, s.find("hunter2")) << s;
    }
}

// Sets bit 32. The dispatcher and dumper take the full 64-bit identifier, so `kHigh | 0x09000001`
// is not served (size 0), while the name function takes `(uint32_t)c.id` and still names the low
// 0x09000001.
constexpr uint64_t kHigh = uint64_t{1} << 32;

// One protocol's three functions and banners, with the rows to check against them.
struct ProtocolCases {
    zrs_test::EntryPoints e;
    std::vector<zrs_test::EntryCase> cases;
};

TEST(SessionEntryPoints, Tables)
{
    // Rows with size 0 expect no record found, `len` unchanged and a dump of only the two banners;
    // that holds for range and mask names such as `ZRRCM_PM_MAXMSGTYPE` and
    // `ZRSVC_PM_VERSION_MASK`, which have names but no record.
    const ProtocolCases protocols[] = {
        {ZRS_ENTRY_POINTS(ZrSession),
         {{0x0900010D, "ZRS_PM_AUTHENTICATE_SUCCESS", nullptr, 0},
          {0x09000000, "UNKNOWN", nullptr, 0},
          {0x09000112, "UNKNOWN", nullptr, 0},
          {0x0900040A, "ZRS_PM_FILEXFER_END_RSP", "zrsFilexferRequest", sizeof(zrsFilexferRequest)},
          {0x09000502, "ZRS_PM_REMOTE_EXECUTE_RSP", "zrsRemoteExecuteResponseType",
           sizeof(zrsRemoteExecuteResponseType)},
          {kHigh | 0x09000001, "ZRS_PM_HEADER", nullptr, 0}}},
        {ZRS_ENTRY_POINTS(RemoteCopyMgr),
         {{0x38000001, "ZRRCM_PM_REQ_QUERY_VERSION", nullptr, 0},
          {0x38000000, "ZRRCM_PM_MINMSGTYPE", nullptr, 0},
          {0x380F0000, "ZRRCM_PM_RSP_MESSAGE_NOT_HANDLED", nullptr, 0},
          {0x38FFFFFF, "ZRRCM_PM_MAXMSGTYPE", nullptr, 0},
          {0x38000009, "UNKNOWN", nullptr, 0},
          {0x37FFFFFF, "UNKNOWN", nullptr, 0},
          {0x38000007, "ZRRCM_PM_REQ_V2_COPY_VOLUME_TO_SNAPVAULT", "zrrcmReqCopyVolumeToSnapVaultV2",
           sizeof(zrrcmReqCopyVolumeToSnapVaultV2)}}},
        {ZRS_ENTRY_POINTS(ZRSVCRemoteConfig),
         {{0x2F00002D, "ZRSVC_PM_HOST_REQ_DETECT_VOLUMES_3", nullptr, 0},
          {0x2F00FFFF, "ZRSVC_PM_VERSION_MASK", nullptr, 0},
          {0x2F00006F, "UNKNOWN", nullptr, 0},
          {0x2F000041, "ZRSVC_PM_GET_VOL_MOINT_POINT_REQ", "zrsvcReqGetVolMountPoint", sizeof(zrsvcReqGetVolMountPoint)},
          {0x2F000069, "ZRSVC_PM_HOST_RSP_ADD_MOUNTPOINT_ONTAP_90", "zrsvcRspAddMountPoint61",
           sizeof(zrsvcRspAddMountPoint61)},
          {0x2F000060, "ZRSVC_PM_HOST_RSP_REMOVE_MOUNTPOINT_80", "zrsvcRspRemoveMountPoint",
           sizeof(zrsvcRspRemoveMountPoint)},
          {kHigh | 0x2F000005, "ZRSVC_PM_HOST_REQ_ADD_MOUNTPOINT", nullptr, 0}}},
        {ZRS_ENTRY_POINTS(ZrSyncProxy),
         {{0x024A0000, "UNKNOWN", nullptr, 0},
          {0x024A000F, "UNKNOWN", nullptr, 0},
          {0x024A002B, "UNKNOWN", nullptr, 0},
          {0x024A001C, "ZRSYNC_PROXY_UNLINK_PAUSE_REQ", "SyncDBPauseReq", sizeof(SyncDBPauseReq)},
          {kHigh | 0x024A0014, "ZRSYNC_PROXY_LOOKUP_RSP", nullptr, 0}}},
        {ZRS_ENTRY_POINTS(MLM_RemoteConfig),
         {{0x1F000027, "MLMRC_PM_HOST_RSP_EMC_LIST_FAIL", nullptr, 0},
          {0x1F0F0000, "MLMRC_PM_RSP_MESSAGE_NOT_HANDLED", nullptr, 0},
          {0x1F00001A, "UNKNOWN", nullptr, 0},
          {0x1F00004F, "UNKNOWN", nullptr, 0},
          {0x1F010008, "UNKNOWN", nullptr, 0},
          {0x1F01100A, "UNKNOWN", nullptr, 0},
          {0x1F020011, "UNKNOWN", nullptr, 0},
          {0x1F000037, "MLMRC_PM_HOST_RSP_VOZOREZ_DRIVEINFO", "mlmrcDriveInfoRespone", sizeof(mlmrcDriveInfoRespone)},
          {0x1F000018, "MLMRC_PM_HOST_RSP_IP_LIB_ITEM", "mlmrcIPItem", sizeof(mlmrcIPItem)},
          {0x1F000025, "MLMRC_PM_HOST_RSP_EMC_ITEM", "mlmrcEMCItem", sizeof(mlmrcEMCItem)},
          {0x1F020010, "MLMRC_PM_RSP_VERIFYSERVICE", "mlmrcResponse", sizeof(mlmrcResponse)},
          {kHigh | 0x1F011009, "MLMRC_PM_DMS_REQ_UPDATESERVICE", nullptr, 0}}},
        {ZRS_ENTRY_POINTS(RemoteSPUpdate),
         {{0x3C000017, "ZRSP_GETUACACHEPROP_REQ", nullptr, 0},
          {0x3C000000, "UNKNOWN", nullptr, 0},
          {0x3C00001D, "UNKNOWN", nullptr, 0},
          {0x3C000003, "ZRSP_REMOTESPDATA_REQ", "ZRSP_LocalSPDataReq", sizeof(ZRSP_LocalSPDataReq)},
          {0x3C000004, "ZRSP_REMOTESPDATA_RSP", "ZRSP_LocalSPDataRsp", sizeof(ZRSP_LocalSPDataRsp)}}},
        {ZRS_ENTRY_POINTS(ZRRemoteExec),
         {{0x3A000001, "ZREXEC_PM_REQ_IS_ALIVE", nullptr, 0},
          {0x3AFFFFFF, "ZREXEC_PM_MAXMSGTYPE", nullptr, 0},
          {0x3A00002A, "UNKNOWN", nullptr, 0},
          {0x3A000034, "UNKNOWN", nullptr, 0},
          {0x3A000032, "ZREXEC_PM_HOST_REQ_RECALL_FILE_RESPONSE", "ZRExecRecallResponse", sizeof(ZRExecRecallResponse)},
          {0x3A000007, "ZREXEC_PM_REQ_TEST_ZRSESSION_SERVER_CONNECTION", "ZRExecTestServerConnectionReq",
           sizeof(ZRExecTestServerConnectionReq)},
          {kHigh | 0x3A000003, "ZREXEC_PM_REQ_TEST_SERVER_CONNECTION", nullptr, 0}}},
        {ZRS_ENTRY_POINTS(NasClientWizard),
         {{0x29000300, "NCW_PM_NasStoragePolicyList_REQ", nullptr, 0},
          {0x29FFFFFF, "NCW_PM_MAXMSGTYPE", nullptr, 0},
          {0x2900FFFF, "UNKNOWN", nullptr, 0},
          {0x29000703, "UNKNOWN", nullptr, 0},
          {0x29001406, "UNKNOWN", nullptr, 0},
          {0x29001404, "NB_PM_QRVolToTape_RSP", "nbSnapToTapeRsp", sizeof(nbSnapToTapeRsp)},
          {0x29000901, "NCW_PM_AddNasClientMA_V2_REQ", "ncwAddNasClientV2", sizeof(ncwAddNasClientV2)}}},
        {ZRS_ENTRY_POINTS(Snap),
         {{0x37000000, "SNAP_PM_MINMSGTYPE", nullptr, 0},
          {0x37000005, "UNKNOWN", nullptr, 0},
          {0x37000004, "ZRVS_Quiesce_MSG", "ZRVSQuiesceResponse", sizeof(ZRVSQuiesceResponse)}}},
        {ZRS_ENTRY_POINTS(ZrIDA),
         {{0x023E0000, "UNKNOWN", nullptr, 0},
          {0x023E0007, "UNKNOWN", nullptr, 0},
          {0x023E0006, "GENERIC_MESSAGE", "GenericMessage_t", sizeof(GenericMessage_t)},
          {kHigh | 0x023E0001, "GET_NEXT_ITEM_REQ", nullptr, 0}}},
    };
    for (const ProtocolCases &p : protocols) {
        // The banner tells which protocol a failing row belongs to.
        SCOPED_TRACE(p.e.start_banner);
        for (const zrs_test::EntryCase &c : p.cases)
            zrs_test::check_entry(p.e, c);
    }
}

} // namespace
