/*
 * Encode, decode plus free, counting and dumping of a fixed set of messages,
 * each beside the code rpcgen generates for the same records over the same
 * libtirpc (the records have one memory layout in both, so one filled record
 * serves both). bench/report.py turns the figures into ratios.
 */
#include <zrsmsg.h>

#include "bench_rpcgen.h"
#include "record_walk.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Message {
    const char *what;       /* what the message stands for */
    const char *protocol;
    uint32_t id;
    xdrproc_t rpcgen;       /* rpcgen's routine for the same record */
    size_t rpcgen_size;
    uint32_t array_len;     /* elements per counted array */
    uint32_t bytes_len;     /* bytes per counted byte string */
};

#define RPCGEN(T) (xdrproc_t)xdr_rpcgen_##T, sizeof(rpcgen_##T)

const Message kMessages[] = {
    {"header-only", "AppMgr", APPMGR_REMOVE_APPID_RESP, RPCGEN(GenericResp), 2, 4},
    {"strings-and-list", "AppMgr", APPMGR_SET_APPTYPE_PROPS_REQ, RPCGEN(SetAppTypePropsReq), 8, 4},
    {"largest", "ZrMountd", ZRMA_STANDALONE_IMPORT_MEDIA_REQ, RPCGEN(ZRMAStandAloneImportReq), 2, 4},
    {"byte-vectors", "AppMgr", APPMGR_CHECK_PAIR_CONFLICT_RESP, RPCGEN(CheckPairConflictResp), 2, 4},
    {"long-bytes", "ZrMountd", ZRMA_DS_WRITE_FILE, RPCGEN(DataSrvWrite), 2, 65536},
    /* A list answer of each of the five protocols with the most record types. */
    {"MediaManager-list", "MediaManager", MM_GET_DRIVE_POOL_LIST2_RESP,
     RPCGEN(MMGetDrivePoolList2Resp), 8, 4},
    {"ReplicationMgr-list", "ReplicationMgr", REPLICA_PM_GetReplicationPolicyList_RESP,
     RPCGEN(repGetReplicationPolicyListResp), 8, 4},
    {"ArchiveManager-list", "ArchiveManager", ZRA_GET_DB2_BACKUP_LIST_RESP,
     RPCGEN(ZRA_GetDB2BackupListResp_t), 8, 4},
    {"ZrMountd-list", "ZrMountd", ZRMA_RSM_EXPORT_MEDIA_REQ, RPCGEN(ZRMARsmExportMediaReq), 8, 4},
    {"ZrSQL-list", "ZrSQL", ZRSQL_V2_STEPRESTORELIST_RSP, RPCGEN(SQLStepRestoreListRsp_t), 8, 4},
};

const zrs_meta_protocol *protocol(const char *name)
{
    // Linear search over every registered protocol by exact name; an unknown name aborts, so a
    // misspelled row stops the run when its fixture is built instead of timing nothing.
    for (unsigned i = 0; i < zrs_meta_nprotocols; i++)
        if (strcmp(zrs_meta_protocols[i]->name, name) == 0)
            return zrs_meta_protocols[i];
    abort();
}

const zrs_meta_type *type_of(const zrs_meta_protocol *p, uint32_t id)
{
    // Linear search of the protocol's message table for the id; an id the protocol does not list
    // aborts.
    for (uint32_t k = 0; k < p->nmessages; k++)
        if (p->messages[k].id == id)
            return p->messages[k].type;
    abort();
}

/* One filled record, its encoding and reusable buffers. */
struct Fixture {
    const Message &m;
    const zrs_meta_protocol *p;
    const zrs_meta_type *t;
    std::vector<char> rec, out, wire, buf;

    // Members are initialised in declaration order, so p and t are set before rec and out are
    // sized from t->size; moving the vectors above t would size them from an unset pointer.
    explicit Fixture(const Message &msg)
        : m(msg), p(protocol(msg.protocol)), t(type_of(p, msg.id)), rec(t->size), out(t->size)
    {
        // One filled record is handed to both rpcgen's routine and ours, so the two struct sizes
        // must agree; a mismatch aborts before anything is timed.
        if (m.rpcgen_size != t->size) {
            fprintf(stderr, "%s: layouts differ (%zu, %u)\n", t->name, m.rpcgen_size, t->size);
            abort();
        }
        // The two lengths from the Message row size every counted array and byte string the filler
        // creates, e.g. 8 elements and 4 bytes for the list rows.
        zrs_test::Filler fill;
        fill.array_len = m.array_len;
        fill.bytes_len = m.bytes_len;
        fill.type(t, rec.data(), 0);
        // wire is the reference encoding: decode loops read from it, and its size is the byte
        // count every benchmark reports per iteration and the base of buf's size.
        wire = zrs_test::encoded(t, rec.data());
        buf.resize(wire.size() + 64);
    }
    // Releases what the filler allocated inside rec through the type's own routine in free mode;
    // out is released inside each decode iteration instead.
    ~Fixture()
    {
        XDR fr = {};
        fr.x_op = XDR_FREE;
        t->xdr(&fr, rec.data());
    }
};

/* Encodes the fixture's record with `run` into a memory stream, over and over. */
template <typename Run>
void encode_loop(benchmark::State &st, Fixture &f, Run run)
{
    // One memory stream over buf serves every iteration; rewinding it to position 0 makes each
    // encode write the same bytes from the start, and stream setup stays out of the timing.
    XDR x = {};
    xdrmem_create(&x, f.buf.data(), (u_int)f.buf.size(), XDR_ENCODE);
    for (auto _ : st) {
        xdr_setpos(&x, 0);
        benchmark::DoNotOptimize(run(&x));
    }
    // Every variant reports the reference encoding's size, so throughput figures compare
    // implementations over the same byte count.
    st.SetBytesProcessed(st.iterations() * f.wire.size());
}

// Goes through the protocol's dispatch entry keyed by message id, so it includes the message
// lookup that encode_direct skips by calling the type's routine.
void encode_ours(benchmark::State &st, const Message &m)
{
    Fixture f(m);
    uint64_t len;
    int found;
    encode_loop(st, f, [&](XDR *x) { return f.p->prot(x, m.id, f.rec.data(), &len, &found); });
}

void encode_direct(benchmark::State &st, const Message &m)
{
    Fixture f(m);
    encode_loop(st, f, [&](XDR *x) { return f.t->xdr(x, f.rec.data()); });
}

void encode_rpcgen(benchmark::State &st, const Message &m)
{
    Fixture f(m);
    encode_loop(st, f, [&](XDR *x) { return m.rpcgen(x, f.rec.data(), 0); });
}

// Each iteration decodes wire into out and then frees it through the same dispatch entry with a
// free-mode stream, so both the decode and the release are timed.
void decode_free_ours(benchmark::State &st, const Message &m)
{
    Fixture f(m);
    XDR x = {};
    xdrmem_create(&x, f.wire.data(), (u_int)f.wire.size(), XDR_DECODE);
    XDR fr = {};
    fr.x_op = XDR_FREE;
    uint64_t len;
    int found;
    for (auto _ : st) {
        xdr_setpos(&x, 0);
        // Clearing out leaves every pointer field null, so each decode allocates just as it would
        // for a fresh record.
        memset(f.out.data(), 0, f.out.size());
        len = f.out.size();
        benchmark::DoNotOptimize(f.p->prot(&x, m.id, f.out.data(), &len, &found));
        f.p->prot(&fr, m.id, f.out.data(), &len, &found);
    }
    st.SetBytesProcessed(st.iterations() * f.wire.size());
}

void decode_free_rpcgen(benchmark::State &st, const Message &m)
{
    Fixture f(m);
    XDR x = {};
    xdrmem_create(&x, f.wire.data(), (u_int)f.wire.size(), XDR_DECODE);
    for (auto _ : st) {
        xdr_setpos(&x, 0);
        memset(f.out.data(), 0, f.out.size());
        benchmark::DoNotOptimize(m.rpcgen(&x, f.out.data(), 0));
        xdr_free(m.rpcgen, f.out.data());
    }
    st.SetBytesProcessed(st.iterations() * f.wire.size());
}

// A new counting stream is built in each iteration, so its setup is timed together with the walk
// over the record that tallies its encoded size.
void count_ours(benchmark::State &st, const Message &m)
{
    Fixture f(m);
    uint64_t len;
    int found;
    for (auto _ : st) {
        XDR x;
        zrs_counting_stream(&x);
        f.p->prot(&x, m.id, f.rec.data(), &len, &found);
        benchmark::DoNotOptimize(zrs_counted_bytes(&x));
    }
}

// The libtirpc counterpart of count_ours: xdr_sizeof runs rpcgen's routine over the record to
// learn its encoded size.
void sizeof_rpcgen(benchmark::State &st, const Message &m)
{
    Fixture f(m);
    for (auto _ : st)
        benchmark::DoNotOptimize(xdr_sizeof(m.rpcgen, f.rec.data()));
}

// Line sink that drops every line, so dump_ours times only the formatting.
void discard(const char *) {}

void dump_ours(benchmark::State &st, const Message &m)
{
    Fixture f(m);
    for (auto _ : st)
        benchmark::DoNotOptimize(f.p->dbg(m.id, f.rec.data(), discard));
}


/*
 * The same through ONC RPC's record-marking stream (xdrrec_create, 8 KB
 * buffers), as a client or server sends and reads its messages: each
 * iteration is one record, ended and sent to a sink that discards it, or
 * read back whole from the bytes it was sent as.
 */
struct Wire {
    std::vector<char> framed; /* a record as the stream sent it */
    size_t read_at = 0;

    // Output callback of the record stream; with a null handle, as record_encode_loop passes, the
    // bytes are dropped, and it always reports all len bytes written.
    static int write(void *self, void *data, int len)
    {
        auto *w = static_cast<Wire *>(self);
        if (w != nullptr)
            w->framed.insert(w->framed.end(), (char *)data, (char *)data + len);
        return len;
    }
    // Serves at most len bytes of framed from read_at onward; for example, with 100 bytes framed,
    // read_at at 96 and len 8192 it copies 4, and once nothing is left it returns -1.
    static int read(void *self, void *data, int len)
    {
        auto *w = static_cast<Wire *>(self);
        size_t n = std::min((size_t)len, w->framed.size() - w->read_at);
        if (n == 0)
            return -1;
        memcpy(data, w->framed.data() + w->read_at, n);
        w->read_at += n;
        return (int)n;
    }
};

template <typename Run>
void record_encode_loop(benchmark::State &st, Fixture &f, Run run)
{
    XDR x = {};
    // The null handle makes Wire::write discard each record, and the op is set afterwards to
    // encode.
    xdrrec_create(&x, 8192, 8192, nullptr, Wire::read, Wire::write);
    x.x_op = XDR_ENCODE;
    for (auto _ : st) {
        benchmark::DoNotOptimize(run(&x));
        // Ending the record with sendnow true flushes it to the sink in every iteration, so the 8
        // KB buffer starts each iteration empty; the 4-byte record marks are not in the reported
        // byte count.
        xdrrec_endofrecord(&x, TRUE);
    }
    xdr_destroy(&x);
    st.SetBytesProcessed(st.iterations() * f.wire.size());
}

template <typename Run>
void record_decode_loop(benchmark::State &st, Fixture &f, Run run)
{
    // One record is encoded once before the loop into wire.framed; the same handle then reads it,
    // since a record stream keeps separate input and output buffers.
    Wire wire;
    XDR x = {};
    xdrrec_create(&x, 8192, 8192, &wire, Wire::read, Wire::write);
    x.x_op = XDR_ENCODE;
    f.t->xdr(&x, f.rec.data());
    xdrrec_endofrecord(&x, TRUE);
    x.x_op = XDR_DECODE;
    for (auto _ : st) {
        // Rewinding the source and skipping to the next record header makes each iteration read
        // the same record afresh into a cleared out.
        wire.read_at = 0;
        xdrrec_skiprecord(&x);
        memset(f.out.data(), 0, f.out.size());
        benchmark::DoNotOptimize(run(&x));
    }
    xdr_destroy(&x);
    st.SetBytesProcessed(st.iterations() * f.wire.size());
}

void record_encode_ours(benchmark::State &st, const Message &m)
{
    Fixture f(m);
    record_encode_loop(st, f, [&](XDR *x) { return f.t->xdr(x, f.rec.data()); });
}

void record_encode_rpcgen(benchmark::State &st, const Message &m)
{
    Fixture f(m);
    record_encode_loop(st, f, [&](XDR *x) { return m.rpcgen(x, f.rec.data(), 0); });
}

// The decode and its release both run inside the timed lambda; only the decode's result is
// returned.
void record_decode_free_ours(benchmark::State &st, const Message &m)
{
    Fixture f(m);
    XDR fr = {};
    fr.x_op = XDR_FREE;
    record_decode_loop(st, f, [&](XDR *x) {
        int r = f.t->xdr(x, f.out.data());
        f.t->xdr(&fr, f.out.data());
        return r;
    });
}

void record_decode_free_rpcgen(benchmark::State &st, const Message &m)
{
    Fixture f(m);
    record_decode_loop(st, f, [&](XDR *x) {
        int r = m.rpcgen(x, f.out.data(), 0);
        xdr_free(m.rpcgen, f.out.data());
        return r;
    });
}

} // namespace

// Registers each of the 12 kinds for each of the 10 messages, 120 benchmarks named kind/what, e.g.
// encode/rpcgen/long-bytes.
int main(int argc, char **argv)
{
    using Fn = void (*)(benchmark::State &, const Message &);
    const std::pair<const char *, Fn> kinds[] = {
        {"encode/ours", encode_ours},         {"encode/rpcgen", encode_rpcgen},
        {"encode/direct", encode_direct},     {"decode_free/ours", decode_free_ours},
        {"decode_free/rpcgen", decode_free_rpcgen}, {"count/ours", count_ours},
        {"count/rpcgen_xdr_sizeof", sizeof_rpcgen}, {"dump/ours", dump_ours},
        {"record_encode/ours", record_encode_ours},
        {"record_encode/rpcgen", record_encode_rpcgen},
        {"record_decode_free/ours", record_decode_free_ours},
        {"record_decode_free/rpcgen", record_decode_free_rpcgen},
    };
    /* A fixed number of iterations, for counting instructions under a
     * simulator (bench/instructions.sh) instead of timing. */
    const char *fixed = getenv("ZRS_BENCH_ITERATIONS");
    for (const Message &m : kMessages)
        for (const auto &k : kinds) {
            auto *b = benchmark::RegisterBenchmark((std::string(k.first) + "/" + m.what).c_str(),
                                                   k.second, m);
            // With ZRS_BENCH_ITERATIONS set, its value, read by atoll, fixes the iteration count
            // of every benchmark.
            if (fixed != nullptr)
                b->Iterations(atoll(fixed));
        }
    // Registration happens first, so command-line flags such as filters apply to the benchmarks
    // registered above.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
