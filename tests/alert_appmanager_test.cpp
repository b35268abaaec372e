/*
 * Golden bytes and dumps of the application-manager headers, the alert test
 * protocol and the header-less lookup protocol, and the entry-point contract.
 */
#include <zrsmsg.h>

#include "test_util.h"

#include <gtest/gtest.h>

using zrs_test::LineCapture;
using zrs_test::MemStream;
using zrs_test::units;
using Bytes = std::vector<unsigned char>;

namespace {

// The dispatcher's dumper opens and closes every dump with these two banner lines, even a dump of
// an identifier it does not serve.
const char *const kAlertStart = "Debug start (Message in Alert subsystem) ****";
const char *const kAlertEnd = "Debug end (Message in Alert subsystem) ****";

// The record borrows the caller's machine buffer, so that buffer must outlive every use of the
// returned request; only the header fields and Id are set, and every other field stays zero.
AlertTestReq sample_alert_req(char *machine)
{
    AlertTestReq r = {};
    r.header.myVersion = 3;
    r.header.machine = machine;
    r.header.processId = 100;
    r.header.threadId = 200;
    r.Id = 42;
    return r;
}

TEST(Alert, RequestBytesAndDumpLineByLine)
{
    char machine[] = "hostA";
    AlertTestReq req = sample_alert_req(machine);
    MemStream s(XDR_ENCODE, 64);
    uint64_t len = 0;
    int found = 0;
    // The length goes in as 0 and comes back as the record's size, so an encode does not check the
    // length against the record.
    ASSERT_EQ(1, zrsProt_Alert(&s.xdr, ALERT_TEST_REQ, (char *)&req, &len, &found));
    EXPECT_EQ(1, found);
    EXPECT_EQ(sizeof(AlertTestReq), len);
    EXPECT_EQ(40u, sizeof(AlertTestReq));
    // The expected wire form is version 3, the machine's length word 5, and the five characters
    // padded with three zeros to a whole unit; then processId, threadId and Id follow, one unit
    // each.
    Bytes expect = units({3, 5});
    expect.insert(expect.end(), {'h', 'o', 's', 't', 'A', 0, 0, 0});
    Bytes tail = units({100, 200, 42});
    expect.insert(expect.end(), tail.begin(), tail.end());
    EXPECT_EQ(expect, s.written());

    LineCapture cap;
    // Each nesting level adds one tab: the request's frame is at one tab, its header's fields at
    // three, and Id is back at two.
    EXPECT_EQ(1, dbg_Alert(ALERT_TEST_REQ, (const char *)&req, LineCapture::sink));
    EXPECT_EQ((std::vector<std::string>{
                  kAlertStart,
                  "\tDebug AlertTestReq start==>",
                  "\t\tDebug header start==>",
                  "\t\t\tmyVersion=3",
                  "\t\t\tmachine=hostA",
                  "\t\t\tprocessId=100",
                  "\t\t\tthreadId=200",
                  "\t\t<==Debug header end",
                  "\t\tId=42",
                  "\t<==Debug AlertTestReq end",
                  kAlertEnd,
              }),
              cap.lines());
}

TEST(Alert, NullMachineIsOneUnitBetweenItsNeighbours)
{
    AlertTestReq req = sample_alert_req(nullptr);
    MemStream s(XDR_ENCODE, 64);
    ASSERT_EQ(1, xdr_AlertTestReq(&s.xdr, &req));
    // The null machine takes one unit, 0xFFFFFFFF, with no bytes after it, so processId follows
    // straight on.
    EXPECT_EQ(units({3, 0xFFFFFFFF, 100, 200, 42}), s.written());
}

TEST(Alert, ResponseHeaderAndGenericResponseShareTheirUnits)
{
    char text[] = "ok";
    GenericResp g = {};
    g.header.myVersion = 1;
    // -7 goes on the wire in two's complement, as 0xFFFFFFF9.
    g.header.errorCode = -7;
    g.header.errorString = text;
    g.header.seqNo = 9;
    // continued is 5 in memory but goes on the wire as 1, the last expected unit, while the dump
    // still shows 5.
    g.header.continued = 5;
    MemStream a(XDR_ENCODE, 64), b(XDR_ENCODE, 64);
    ASSERT_EQ(1, xdr_GenericResp(&a.xdr, &g));
    // Encoding the header alone gives the same bytes, so a GenericResp adds nothing on the wire
    // beyond its header.
    ASSERT_EQ(1, xdr_AppMgrRespHdr(&b.xdr, &g.header));
    Bytes expect = units({1, 0xFFFFFFF9, 2});
    expect.insert(expect.end(), {'o', 'k', 0, 0});
    Bytes tail = units({9, 1});
    expect.insert(expect.end(), tail.begin(), tail.end());
    EXPECT_EQ(expect, a.written());
    EXPECT_EQ(expect, b.written());

    LineCapture cap;
    // Called directly at depth 1, the record dumper writes no banner lines, only the record framed
    // at one tab.
    xdr_GenericResp_dbg(LineCapture::sink, &g, "GenericResp", 1);
    EXPECT_EQ((std::vector<std::string>{
                  "\tDebug GenericResp start==>", "\t\tDebug header start==>",
                  "\t\t\tmyVersion=1", "\t\t\terrorCode=-7", "\t\t\terrorString=ok",
                  "\t\t\tseqNo=9", "\t\t\tcontinued=5", "\t\t<==Debug header end",
                  "\t<==Debug GenericResp end"}),
              cap.lines());
}

/* The entry-point contract, case by case, over the alert protocol. */
TEST(EntryPoints, Contract)
{
    char machine[] = "m";
    AlertTestReq req = sample_alert_req(machine);
    const uint64_t size = sizeof(AlertTestReq);
    // Each case gives the operation, whether the stream counts, the identifier and length passed
    // in, and the result, found flag and length expected back.
    struct Case {
        const char *what;
        xdr_op op;
        bool counting;
        uint64_t id;
        uint64_t len_in;
        int result, found;
        uint64_t len_out;
    };
    // Unserved identifiers, zero, and one that matches ALERT_TEST_REQ only in its low 32 bits all
    // return 1 with found 0 and leave the length at 77. A decode one byte short returns 0 and
    // reports the size, and encode and free accept length 0.
    const Case cases[] = {
        {"unserved identifier", XDR_ENCODE, false, 0x4A000003, 77, 1, 0, 77},
        {"identifier zero", XDR_DECODE, false, 0, 77, 1, 0, 77},
        {"upper bits set", XDR_ENCODE, false, (1ull << 32) | ALERT_TEST_REQ, 77, 1, 0, 77},
        {"decode, buffer one short", XDR_DECODE, false, ALERT_TEST_REQ, size - 1, 0, 0, size},
        {"decode, buffer exact", XDR_DECODE, false, ALERT_TEST_REQ, size, 1, 1, size},
        {"encode with length 0", XDR_ENCODE, false, ALERT_TEST_REQ, 0, 1, 1, size},
        {"free with length 0", XDR_FREE, false, ALERT_TEST_REQ, 0, 1, 1, size},
        {"counting", XDR_ENCODE, true, ALERT_TEST_REQ, 0, 1, 1, size},
    };
    // These bytes feed every decode case and give the size that a counting run must report.
    MemStream wire(XDR_ENCODE, 64);
    ASSERT_EQ(1, xdr_AlertTestReq(&wire.xdr, &req));
    Bytes bytes = wire.written();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemStream s(c.op, std::vector<char>(bytes.begin(), bytes.end()));
        if (c.counting)
            zrs_counting_stream(&s.xdr);
        // Decodes start from a zeroed record, so a found decode must allocate the machine string
        // itself.
        AlertTestReq rec = c.op == XDR_ENCODE ? req : AlertTestReq{};
        uint64_t len = c.len_in;
        // 9 is neither 0 nor 1, so each case shows that the entry point writes found.
        int found = 9;
        EXPECT_EQ(c.result, zrsProt_Alert(&s.xdr, c.id, (char *)&rec, &len, &found));
        EXPECT_EQ(c.found, found);
        EXPECT_EQ(c.len_out, len);
        if (c.counting) {
            EXPECT_EQ(bytes.size(), zrs_counted_bytes(&s.xdr));
        }
        // When the identifier is not taken, or the length is too short, the decode reads nothing
        // and the stream stays at position 0.
        if (c.op == XDR_DECODE && c.found == 0) {
            EXPECT_EQ(0u, xdr_getpos(&s.xdr));
        }
        if (c.op == XDR_DECODE && c.found == 1) {
            EXPECT_STREQ("m", rec.header.machine);
            // A stream with only x_op set is enough to free, and freeing sets the decoded string
            // pointer back to null.
            XDR f = {};
            f.x_op = XDR_FREE;
            EXPECT_EQ(1, zrsProt_Alert(&f, c.id, (char *)&rec, &len, &found));
            EXPECT_EQ(nullptr, rec.header.machine);
        }
    }
}

TEST(EntryPoints, FailedDecodeReportsFoundAndTheSize)
{
    /* The version decodes; the machine's length meets the end of the stream. */
    MemStream s(XDR_DECODE, std::vector<char>(6));
    // These values show what a failed decode touches: the version, decoded before the failure,
    // becomes 0, while processId and Id, which lie behind the failing string, keep 77 and 78.
    AlertTestReq rec = {};
    rec.header.myVersion = 5;
    rec.header.processId = 77;
    rec.Id = 78;
    uint64_t len = sizeof rec;
    int found = 0;
    // From six zero bytes, four give the version; the machine's length word needs four more and
    // finds two. The decode fails even though found is 1 and the length reports the full size.
    EXPECT_EQ(0, zrsProt_Alert(&s.xdr, ALERT_TEST_REQ, (char *)&rec, &len, &found));
    EXPECT_EQ(1, found);
    EXPECT_EQ(sizeof rec, len);
    EXPECT_EQ(0u, rec.header.myVersion);
    EXPECT_EQ(77u, rec.header.processId);
    EXPECT_EQ(78u, rec.Id);
    XDR f = {};
    f.x_op = XDR_FREE;
    // Free still succeeds on the partly decoded record and leaves machine null.
    EXPECT_EQ(1, zrsProt_Alert(&f, ALERT_TEST_REQ, (char *)&rec, &len, &found));
    EXPECT_EQ(nullptr, rec.header.machine);
}

TEST(EntryPoints, DumperAndNames)
{
    AlertTestResp resp = {};
    {
        LineCapture cap;
        // An unserved identifier still returns 1 and writes only the two banners.
        EXPECT_EQ(1, dbg_Alert(0x4A000003, (const char *)&resp, LineCapture::sink));
        EXPECT_EQ((std::vector<std::string>{kAlertStart, kAlertEnd}), cap.lines());
    }
    {
        LineCapture cap;
        // With bit 32 set the identifier counts as unserved, so only the banners appear.
        EXPECT_EQ(1, dbg_Alert((1ull << 32) | ALERT_TEST_RESP, (const char *)&resp,
                               LineCapture::sink));
        EXPECT_EQ(2u, cap.lines().size());
    }
    {
        LineCapture cap;
        // A null record or a null sink still returns 1 and writes nothing.
        EXPECT_EQ(1, dbg_Alert(ALERT_TEST_RESP, nullptr, LineCapture::sink));
        EXPECT_EQ(1, dbg_Alert(ALERT_TEST_RESP, (const char *)&resp, nullptr));
        EXPECT_TRUE(cap.lines().empty());
    }
    EXPECT_STREQ("ALERT_TEST_REQ", ZRS_Alert_PM_STRING(0x4A000001));
    EXPECT_STREQ("ALERT_TEST_RESP", ZRS_Alert_PM_STRING(0x4A000002));
    EXPECT_STREQ("UNKNOWN", ZRS_Alert_PM_STRING(0x4A000003));
}

/* The header-less lookup protocol. */
TEST(AppManager, TwinResponsesEncodeAlikeAndDumpUnderTheirOwnNames)
{
    char name[] = "cell", pw[] = "hunter2";
    appmanTarnCellByIdRsp a = {};
    a.id = 1;
    a.number = 2;
    a.clientNumber = 3;
    a.key = 0x100000004UL; /* out of range: sent as 0 */
    a.name = name;
    a.password = pw;
    a.flags = 5;
    a.parent = 6;
    a.refTime = 7;
    a.errCode = -1;
    // The twin types share a layout, so a byte copy gives b the same field values under the other
    // identifier.
    appmanTarnCellByNameRsp b;
    static_assert(sizeof a == sizeof b, "twins");
    memcpy(&b, &a, sizeof a);
    MemStream sa(XDR_ENCODE, 128), sb(XDR_ENCODE, 128);
    // len and found are reused across both calls; on encode each call sets len to the record's
    // size.
    uint64_t len = 0;
    int found = 0;
    ASSERT_EQ(1, zrsProt_AppManager(&sa.xdr, APPMAN_TARN_CELLBYID_RSP, (char *)&a, &len, &found));
    ASSERT_EQ(1, zrsProt_AppManager(&sb.xdr, APPMAN_TARN_CELLBYNAME_RSP, (char *)&b, &len, &found));
    EXPECT_EQ(sa.written(), sb.written());
    // The expected head is id, number and clientNumber, then the key sent as 0, then 4, the length
    // word of the name.
    Bytes head = units({1, 2, 3, 0, 4});
    EXPECT_TRUE(std::equal(head.begin(), head.end(), sa.written().begin()));

    std::vector<std::string> la;
    {
        LineCapture ca;
        dbg_AppManager(APPMAN_TARN_CELLBYID_RSP, (const char *)&a, LineCapture::sink);
        la = ca.take();
    }
    {
        LineCapture c2;
        dbg_AppManager(APPMAN_TARN_CELLBYNAME_RSP, (const char *)&b, LineCapture::sink);
        std::vector<std::string> lb = c2.take();
        ASSERT_EQ(la.size(), lb.size());
        EXPECT_EQ("\tDebug appmanTarnCellByNameRsp start==>", lb[1]);
        EXPECT_EQ("\t<==Debug appmanTarnCellByNameRsp end", lb[lb.size() - 2]);
        // Only the banners and the two frame lines, at 1 and size minus 2, may differ; every field
        // line between them must match.
        for (size_t i = 2; i + 2 < la.size(); i++)
            EXPECT_EQ(la[i], lb[i]);
    }
    EXPECT_EQ("Debug start (Message in AppManager subsystem) ****", la.front());
    EXPECT_EQ("\tDebug appmanTarnCellByIdRsp start==>", la[1]);
    /* The password keeps its line but never shows its value. */
    EXPECT_NE(la.end(), std::find(la.begin(), la.end(), "\t\tpassword=********"));
    // No line anywhere in the dump may carry the password's text.
    for (const std::string &l : la)
        EXPECT_EQ(std::string::npos, l.find("hunter2"));
}

TEST(AppManager, SharedRecordTypesAndGaps)
{
    // Several identifiers share one record type, so the type name differs from the identifier's
    // name. Each value one past a listed identifier lies in a gap and resolves to UNKNOWN with no
    // record type.
    const zrs_test::EntryCase cases[] = {
        {APPMAN_CLIENTBYHOSTNAME_REQ, "APPMAN_CLIENTBYHOSTNAME_REQ", "appmanClientByNameReq",
         sizeof(appmanClientByNameReq)},
        {APPMAN_CLIENTBYHOSTNAME_RSP, "APPMAN_CLIENTBYHOSTNAME_RSP", "appmanClientByNameRsp",
         sizeof(appmanClientByNameRsp)},
        {APPMAN_CLIENTPROPBYID_REQ, "APPMAN_CLIENTPROPBYID_REQ", "appmanClientByIdReq",
         sizeof(appmanClientByIdReq)},
        {APPMAN_CLIENTPROPS_SET_REQ, nullptr, "appmanClientContentMsg",
         sizeof(appmanClientContentMsg)},
        {APPMAN_CLIENTPROPS_BYID_SET_REQ, nullptr, "appmanContentByIdMsg",
         sizeof(appmanContentByIdMsg)},
        {APPMAN_GENERAL_MSG_ID, "APPMAN_GENERAL_MSG_ID", "appmanGeneralMsg",
         sizeof(appmanGeneralMsg)},
        {APPMAN_TARN_CELLBYID_RSP + 1, "UNKNOWN", nullptr, 0},
        {APPMAN_GLOBAL_PARAM_RSP + 1, "UNKNOWN", nullptr, 0},
        {APPMAN_CLIENTPROPBYID_REQ + 1, "UNKNOWN", nullptr, 0},
        {APPMAN_DISCOVERY_PERCENT_DONE + 1, "UNKNOWN", nullptr, 0},
    };
    const zrs_test::EntryPoints e = ZRS_ENTRY_POINTS(AppManager);
    for (const zrs_test::EntryCase &c : cases)
        zrs_test::check_entry(e, c);
}

TEST(AppManager, NullNameIsTheNullMarkerAlone)
{
    appmanGlobalParamReq req = {};
    MemStream s(XDR_ENCODE, 16);
    // A zeroed request encodes as the null marker alone: one unit, 0xFFFFFFFF.
    ASSERT_EQ(1, xdr_appmanGlobalParamReq(&s.xdr, &req));
    EXPECT_EQ(units({0xFFFFFFFF}), s.written());
    // Decoding exactly those four bytes gives back a null name, not an empty string.
    MemStream d(XDR_DECODE, std::vector<char>(s.buf.begin(), s.buf.begin() + 4));
    appmanGlobalParamReq out = {};
    ASSERT_EQ(1, xdr_appmanGlobalParamReq(&d.xdr, &out));
    EXPECT_EQ(nullptr, out.name);
}

} // namespace
