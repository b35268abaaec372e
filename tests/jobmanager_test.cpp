/*
 * The job-manager protocol: the forms it is the first to use (optional
 * pointees, float fields, counted arrays of u_long, 64-bit padding fields
 * named with two underscores), its secret tokens, and its entry-point table.
 */
#include <zrsmsg.h>

#include "test_util.h"
#include "zrs_meta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;

namespace {

/* One message identifier of the protocol, run through its three functions. */
struct Message {
    // The message identifier. Every helper below passes it to the protocol's dispatcher or debug
    // printer, so one Message value serves a whole test.
    uint64_t id;

    // Encodes into a 64 KiB memory stream and returns only the bytes written. Tests can then
    // compare the exact wire image with words built by zrs_test::units.
    Bytes encode(void *rec) const
    {
        zrs_test::MemStream s(XDR_ENCODE, 1 << 16);
        EXPECT_EQ(1, call(&s.xdr, rec));
        return s.written();
    }
    // The stream holds exactly the given bytes, and the position check fails the test if the
    // routine leaves any of them unread. The ASSERT returns only from this helper, so the caller
    // still goes on to inspect rec.
    void decode(const Bytes &wire, void *rec) const
    {
        zrs_test::MemStream s(XDR_DECODE, std::vector<char>(wire.begin(), wire.end()));
        ASSERT_EQ(1, call(&s.xdr, rec));
        EXPECT_EQ(wire.size(), s.pos());
    }
    // Runs the record's routine in free mode on a zeroed XDR with no stream behind it. This
    // releases what a decode allocated, and the tests then check that the freed pointers came back
    // null.
    void release(void *rec) const
    {
        XDR f = {};
        f.x_op = XDR_FREE;
        ASSERT_EQ(1, call(&f, rec));
    }
    Lines dump(const void *rec) const
    {
        zrs_test::LineCapture cap;
        EXPECT_EQ(1, dbg_JobManager(id, (const char *)rec, zrs_test::LineCapture::sink));
        return cap.take();
    }

private:
    // Shared by encode, decode and release. Because found must come back 1, an identifier the
    // dispatcher does not serve fails here instead of passing quietly.
    int call(XDR *x, void *rec) const
    {
        uint64_t len = 1 << 16; /* room enough for any record decoded here */
        int found = 0;
        int r = zrsProt_JobManager(x, id, (char *)rec, &len, &found);
        EXPECT_EQ(1, found);
        return r;
    }
};

// Matches a whole line exactly; a line that merely contains the text does not count.
bool has_line(const Lines &lines, const std::string &l)
{
    return std::find(lines.begin(), lines.end(), l) != lines.end();
}

TEST(JobManagerRecords, AbsentRestoreRequestIsOneZeroWord)
{
    const Message m{JMDMRESTOREPERFORMED};
    JMNWDMRestorePerformed r = {};
    r.status = 1;
    r.duration = 2;
    r.uncompBytes = 3;
    r.compBytes = (1LL << 32) + 4;
    const Bytes wire = m.encode(&r);
    // The leading 0 marks restoreParams absent. Then come status 1 and duration 2, one word each,
    // and the two 64-bit counts as high and low words: 0,3 for uncompBytes and 1,4 for compBytes,
    // since compBytes is 2^32 + 4.
    EXPECT_EQ(zrs_test::units({0, 1, 2, 0, 3, 1, 4, 0xFFFFFFFF}), wire);

    JMNWDMRestorePerformed back = {};
    m.decode(wire, &back);
    // A zero presence word decodes to a null pointer, with nothing allocated behind it.
    EXPECT_EQ(nullptr, back.restoreParams);
    EXPECT_EQ(r.compBytes, back.compBytes);

    Lines l = m.dump(&r);
    ASSERT_EQ(10u, l.size());
    EXPECT_EQ("\tDebug JMNWDMRestorePerformed start==>", l[1]);
    // An absent pointer prints only its (nil) value line, so status follows directly at index 3.
    EXPECT_EQ("\t\trestoreParams Pointer value: (nil)", l[2]);
    EXPECT_EQ("\t\tstatus=1", l[3]);
}

TEST(JobManagerRecords, PresentRestoreRequestTravelsWholeAndIsFreed)
{
    const Message m{JMSTUBRECALLPERFORMED};
    // The pointees live on the stack, so release is applied only to the decoded copy, whose
    // pointees the decoder allocated.
    char server[] = "s", path[] = "p";
    JMNWRestorePath src = {path};
    JMNWRstReq50 req = {};
    req.rstTaskID = -5;
    req.server = server;
    req.srcPaths.srcPaths_len = 1;
    req.srcPaths.srcPaths_val = &src;
    JMNWRecallItem item = {};
    item.itemSize = 9;
    JMNWStubRecallPerformed r = {};
    r.restoreParams = &req;
    r.endTime = 7;
    r.recalledItems.recalledItems_len = 1;
    r.recalledItems.recalledItems_val = &item;

    const uint32_t N = 0xFFFFFFFF;
    const Bytes wire = m.encode(&r);
    // The leading 1 is the presence word, and the pointee's fields follow inline. -5 travels as
    // 0xFFFFFFFB, and each one-character string is a length word 1 followed by the character in
    // the top byte of a zero-padded word.
    EXPECT_EQ(zrs_test::units({1,                                       /* restoreParams present */
                               0xFFFFFFFB, 1, 's' << 24, N, N, N, N, 0, /* rstTaskID .. appType */
                               0, 0, 0, N, 0, 0, 0,                     /* rstType .. taskLinkId */
                               1, 1, 'p' << 24, N,                      /* srcPaths, userName */
                               7, 0, 1, 0, 9, 0, 0, 0, N, N, N}),       /* endTime .. recalledItems */
              wire);

    JMNWStubRecallPerformed back = {};
    m.decode(wire, &back);
    // The decoder allocated a fresh JMNWRstReq50 with its arrays. A text field left null before
    // encoding, such as sourceClient, comes back null.
    ASSERT_NE(nullptr, back.restoreParams);
    EXPECT_EQ(-5, back.restoreParams->rstTaskID);
    EXPECT_STREQ("s", back.restoreParams->server);
    EXPECT_EQ(nullptr, back.restoreParams->sourceClient);
    ASSERT_EQ(1u, back.restoreParams->srcPaths.srcPaths_len);
    EXPECT_STREQ("p", back.restoreParams->srcPaths.srcPaths_val[0].path);
    ASSERT_EQ(1u, back.recalledItems.recalledItems_len);
    EXPECT_EQ(9, back.recalledItems.recalledItems_val[0].itemSize);
    // Release frees the pointee, its nested array and the recalled items, and nulls the pointers
    // it freed, as the next two checks show.
    m.release(&back);
    EXPECT_EQ(nullptr, back.restoreParams);
    EXPECT_EQ(nullptr, back.recalledItems.recalledItems_val);

    /* The pointer line, then the pointee framed under the field's name. */
    Lines l = m.dump(&r);
    // The pointer line prints an address that changes from run to run, so only its prefix is
    // checked.
    EXPECT_EQ(0u, l[2].find("\t\trestoreParams Pointer value: 0x"));
    // The pointee is framed under the field's name one tab deeper than the pointer line, and its
    // own array elements nest one tab deeper again.
    EXPECT_EQ((Lines{"\t\tDebug restoreParams start==>", "\t\t\trstTaskID=-5", "\t\t\tserver=s"}),
              Lines(l.begin() + 3, l.begin() + 6));
    EXPECT_TRUE(has_line(l, "\t\t\tDebug srcPaths[0] start==>"));
    EXPECT_TRUE(has_line(l, "\t\t\t\tpath=p"));
    EXPECT_TRUE(has_line(l, "\t\t<==Debug restoreParams end"));
    EXPECT_TRUE(has_line(l, "\t\tDebug recalledItems[0] start==>"));
}

TEST(JobManagerRecords, FloatThroughputAndHiddenToken)
{
    const Message m{JMRSTJOBUPDATE110};
    JMNWRstJobUpdate110 r = {};
    r.currentThroughput = 1.5f;
    // Only 9 of the token's 64 characters are set; the rest stay zero from the initializer.
    memcpy(r.token, "job-token", 9);
    const Bytes wire = m.encode(&r);
    /* After the fixed fields, null strings, the 64 token words, searchedItems
     * and bitmapEx: the float, most significant byte first. */
    const size_t at = 384 - 8;
    // The float is the second-last word: 1.5 in IEEE single precision is 0x3FC00000, written most
    // significant byte first. at = 384 - 8 points at it and at the zero word after it.
    ASSERT_EQ(384u, wire.size());
    EXPECT_EQ(zrs_test::units({0x3FC00000, 0}), Bytes(wire.begin() + at, wire.end()));
    // Each token character travels as its own 4-byte word, so "job" spans the 12 bytes from offset
    // 104, where the token's first word lies.
    EXPECT_EQ(zrs_test::units({'j', 'o', 'b'}), Bytes(wire.begin() + 104, wire.begin() + 116));

    Lines l = m.dump(&r);
    EXPECT_TRUE(has_line(l, "\t\tcurrentThroughput=1.500000"));
    // Each of the 64 token elements must print as * in place of its value.
    size_t hidden = 0;
    for (int i = 0; i < 64; i++)
        hidden += has_line(l, "\t\ttoken[" + std::to_string(i) + "]=*");
    EXPECT_EQ(64u, hidden);
    // No line may show a token character; for example, token[0] printed plainly would produce
    // "=j".
    for (const std::string &line : l)
        EXPECT_EQ(std::string::npos, line.find("=j")) << line;
}

TEST(JobManagerRecords, EveryTokenIsSecret)
{
    const zrs_meta_protocol *p = nullptr;
    // Looks the protocol up by name in the generated metadata. The ASSERT below stops the test if
    // no entry is named JobManager.
    for (unsigned i = 0; i < zrs_meta_nprotocols; i++)
        if (std::string("JobManager") == zrs_meta_protocols[i]->name)
            p = zrs_meta_protocols[i];
    ASSERT_NE(nullptr, p);
    size_t tokens = 0;
    // Walks every field of every type. Each field named token or foreignToken must carry secret ==
    // 1, and the final count catches such fields being added or lost.
    for (uint32_t k = 0; k < p->ntypes; k++) {
        const zrs_meta_type *t = p->types[k];
        for (uint32_t i = 0; i < t->count; i++) {
            const zrs_meta_field &f = t->fields[i];
            std::string name = f.name;
            if (name == "token" || name == "foreignToken") {
                EXPECT_EQ(1, f.secret) << t->name << "." << name;
                tokens++;
            }
        }
    }
    /* 42 job tokens of 64 characters, the user token and the foreign token. */
    EXPECT_EQ(44u, tokens);
}

TEST(JobManagerRecords, ULongListElementsAreOneWordEach)
{
    const Message m{JMNWSETWEBFOLDERSFORSYNC};
    // The middle value does not fit in the single word each element gets. Only its low 32 bits, 0,
    // travel, and decoding gives 0 back.
    u_long ids[3] = {1, 0x100000000UL, 0xFFFFFFFFUL};
    JMNWSetWebFoldersForsyncUpdate r = {};
    r.jobID = 5;
    r.syncWebFolderIdList.syncWebFolderIdList_len = 3;
    r.syncWebFolderIdList.syncWebFolderIdList_val = ids;
    const Bytes wire = m.encode(&r);
    // jobID takes two words (0, 5), then comes the element count 3, then one word per element.
    EXPECT_EQ(zrs_test::units({0, 5, 3, 1, 0, 0xFFFFFFFF}), wire);
    JMNWSetWebFoldersForsyncUpdate back = {};
    m.decode(wire, &back);
    ASSERT_EQ(3u, back.syncWebFolderIdList.syncWebFolderIdList_len);
    EXPECT_EQ(0u, back.syncWebFolderIdList.syncWebFolderIdList_val[1]);
    EXPECT_EQ(0xFFFFFFFFUL, back.syncWebFolderIdList.syncWebFolderIdList_val[2]);
    // The dump prints the element as unsigned, 4294967295, not as -1.
    EXPECT_TRUE(has_line(m.dump(&back), "\t\tsyncWebFolderIdList[2]=4294967295"));
    m.release(&back);
    EXPECT_EQ(nullptr, back.syncWebFolderIdList.syncWebFolderIdList_val);
}

TEST(JobManagerRecords, PaddingFieldsAreWireFields)
{
    const Message m{JMCDRJOBUPDATE};
    JMNWCdrJobUpdate r = {};
    // 0x100000002 travels as high word 1 then low word 2 at bytes 44..52, so __padding04 is a
    // 64-bit field. __padding07 takes one word at 72, and __padding12 is 0, 12 at 396, followed by
    // one last zero word.
    r.__padding04 = 0x100000002LL;
    r.__padding07 = 7;
    r.__padding12 = 12;
    const Bytes wire = m.encode(&r);
    ASSERT_EQ(408u, wire.size());
    EXPECT_EQ(zrs_test::units({1, 2}), Bytes(wire.begin() + 44, wire.begin() + 52));
    EXPECT_EQ(zrs_test::units({7}), Bytes(wire.begin() + 72, wire.begin() + 76));
    EXPECT_EQ(zrs_test::units({0, 12, 0}), Bytes(wire.begin() + 396, wire.end()));
    Lines l = m.dump(&r);
    // Padding fields are dumped like any other field, with 64-bit values printed in decimal.
    EXPECT_TRUE(has_line(l, "\t\t__padding04=4294967298"));
    EXPECT_TRUE(has_line(l, "\t\t__padding07=7"));
    EXPECT_TRUE(has_line(l, "\t\t__padding12=12"));
}

TEST(JobManagerEntryPoints, Table)
{
    // Each case gives an identifier, its expected name, the record type's name and the record
    // size. A null type with size 0 marks an identifier with no record. The last case sets bit 32
    // above a served identifier and expects a null name, where the unnamed slots inside 32 bits
    // expect UNKNOWN.
    const zrs_test::EntryCase cases[] = {
        {0x13000001, "JMBKPREQUEST", "JMNWBkpReq", 144},
        {0x13000137, "JMRSTJOBUPDATE112", "JMNWRstJobUpdate112", 288},
        /* The restore-history query travels as the backup query. */
        {0x13000011, "JMBKPHISTQUERY", "JMNWBkpHistQuery", 80},
        {0x13000013, "JMRSTHISTQUERY", "JMNWBkpHistQuery", 80},
        {0x13000078, "JMRSTHISTQUERY410", "JMNWRstHistQuery410", 88},
        /* Records that serve two identifiers. */
        {0x13000047, "JMJOBCOMPLETETOZRD", "JMNWJobCompleteToZRD", 8},
        {0x13000115, "JMJOBCOMPLETESYNCPGCACHETOZRD", "JMNWJobCompleteToZRD", 8},
        {0x130000B6, "JMREGISTERNOTIFY61", "JMNWRegisterNotification61", 352},
        {0x13000107, "JMREGISTERNOTIFY100", "JMNWRegisterNotification61", 352},
        {0x130000BC, "JMUNREGNOTIFY61", "JMNWUnRegNotification61", 336},
        {0x13000109, "JMUNREGNOTIFY100", "JMNWUnRegNotification61", 336},
        {0x130000CA, "JMREGISTERNOTIFYPIPE70", "JMNWRegisterNotificationPipe70", 624},
        {0x13000108, "JMREGISTERNOTIFYPIPE100", "JMNWRegisterNotificationPipe70", 624},
        {0x130000CC, "JMUNREGNOTIFYPIPE70", "JMNWUnRegNotificationPipe70", 536},
        {0x1300010A, "JMUNREGNOTIFYPIPE100", "JMNWUnRegNotificationPipe70", 536},
        {0x130000DB, "JMALLOCATEADDITIONALSTREAMS80", "JMNWAllocateAdditionalStreams80", 928},
        {0x1300010B, "JMALLOCATEADDITIONALSTREAMS100", "JMNWAllocateAdditionalStreams80", 928},
        {0x13000111, "JMRSTREQ100", "JMNWRstReq100", 216},
        {0x1300011A, "JMRSTREQ101", "JMNWRstReq100", 216},
        {0x13000112, "JMSTUBRECALLPERFORMED100", "JMNWStubRecallPerformed100", 40},
        {0x1300011B, "JMSTUBRECALLPERFORMED101", "JMNWStubRecallPerformed100", 40},
        {0x13000113, "JMDMRESTOREPERFORMED100", "JMNWDMRestorePerformed100", 40},
        {0x1300011C, "JMDMRESTOREPERFORMED101", "JMNWDMRestorePerformed100", 40},
        /* Names that do not follow the type's. */
        {0x130000D5, "JMGETCDRJOBINFOREQUEST", "JMNWJobIDPairID", 16},
        {0x130000FE, "JMBULKUPDATEASSOCIATION", "JMNWUpdateAssociationReq", 16},
        {0x130000E4, "JM_JOB_QUIT_REASON_REQ", "JmJobQuitReasonReq", 8},
        {0x1300012D, "JOBUPDATEXMLREQUEST", "JobUpdateXMLRequest", 16},
        {0x130000F3, "JMADMINHISTORY90", "JMNWAdminHist90", 1776},
        {0x130000A5, "JMALLOCATESTREAMSRESPONSE", "JMNWAllocateStreamsResponse", 1312},
        /* Unnamed slots and values around the range. */
        {0x13000024, "UNKNOWN", nullptr, 0},
        {0x1300004B, "UNKNOWN", nullptr, 0},
        {0x13000063, "UNKNOWN", nullptr, 0},
        {0x13000069, "UNKNOWN", nullptr, 0},
        {0x13000101, "UNKNOWN", nullptr, 0},
        {0x13000103, "UNKNOWN", nullptr, 0},
        {0x13000000, "UNKNOWN", nullptr, 0},
        {0x13000138, "UNKNOWN", nullptr, 0},
        {(1ull << 32) | 0x13000001, nullptr, nullptr, 0},
    };
    // ZRS_ENTRY_POINTS collects the JobManager entry points, and check_entry runs each case
    // against them.
    const zrs_test::EntryPoints e = ZRS_ENTRY_POINTS(JobManager);
    for (const zrs_test::EntryCase &c : cases)
        zrs_test::check_entry(e, c);
}

} // namespace
