/*
 * One fuzz target for every protocol and identifier the library serves.
 *
 * Input: byte 0 picks a protocol, bytes 1 and 2 (little-endian) pick one of
 * its served identifiers, the rest is the message. The message is decoded
 * through the dispatcher into a zeroed buffer, dumped, counted and encoded;
 * the encoding is decoded again and re-encoded, and the two encodings must be
 * equal. The message is also decoded, and the record encoded, through a
 * memory stream that offers no direct buffer access, which takes the
 * field-by-field path: the results, the stream positions, the records and
 * the bytes must be the same. So must they when the record is encoded into a
 * buffer too short for it, of a length the input picks. Every encoding,
 * failed ones included, is also made through ONC RPC's record stream, with
 * buffers of a size the input picks and full of an earlier record's bytes:
 * the result and the bytes must be the memory stream's. The records are then
 * freed.
 */
#include "record_walk.h"
#include "zrs_meta.h"


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Served {
    const zrs_meta_protocol *protocol;
    std::vector<const zrs_meta_message *> messages;
};

const std::vector<Served> &served()
{
    static const std::vector<Served> all = [] {
        std::vector<Served> out;
        for (unsigned i = 0; i < zrs_meta_nprotocols; i++) {
            const zrs_meta_protocol *p = zrs_meta_protocols[i];
            Served s{p, {}};
            for (uint32_t k = 0; k < p->nmessages; k++)
                if (p->messages[k].type)
                    s.messages.push_back(&p->messages[k]);
            if (p->prot && !s.messages.empty())
                out.push_back(s);
        }
        return out;
    }();
    return all;
}

void discard(const char *) {}

/* A memory stream over the bytes. */
void open_stream(XDR *x, std::vector<char> &bytes, xdr_op op)
{
    *x = {};
    xdrmem_create(x, bytes.data(), (u_int)bytes.size(), op);
}

void check(bool ok, const char *what, const zrs_meta_message *m)
{
    if (!ok) {
        fprintf(stderr, "%s: %s (%#x)\n", what, m->name, m->id);
        abort();
    }
}

int run(const zrs_meta_protocol *p, const zrs_meta_message *m, XDR *xdrs, char *rec)
{
    uint64_t len = m->type->size;
    int found = 0;
    int r = p->prot(xdrs, m->id, rec, &len, &found);
    check(found == 1 && len == m->type->size, "dispatcher contract", m);
    return r;
}

void release(const zrs_meta_protocol *p, const zrs_meta_message *m, char *rec)
{
    XDR fr = {};
    fr.x_op = XDR_FREE;
    check(run(p, m, &fr, rec) == 1, "free failed", m);
}

/* Encodes rec into a buffer of `room` bytes through both paths: the same
 * result, the same stopping place, the same bytes. */
void encode_short(const zrs_meta_protocol *p, const zrs_meta_message *m, char *rec,
                  size_t room)
{
    std::vector<char> fast(room, 'Z'), slow(room, 'Z');
    XDR enc, senc;
    open_stream(&enc, fast, XDR_ENCODE);
    open_stream(&senc, slow, XDR_ENCODE);
    zrs_test::NoDirectAccess field_by_field(&senc);
    check(run(p, m, &enc, rec) == run(p, m, &senc, rec), "the two paths fail apart", m);
    check(xdr_getpos(&enc) == xdr_getpos(&senc), "the two paths stop writing apart", m);
    check(fast == slow, "the two paths write apart", m);
}

/* Encodes rec through a record stream whose buffers of `buffer` bytes an
 * earlier record filled: the memory stream's result and bytes. */
void encode_record_stream(const zrs_meta_protocol *p, const zrs_meta_message *m, char *rec,
                          int result, const std::vector<char> &bytes, u_int buffer)
{
    zrs_test::RecordPipe out(XDR_ENCODE, {}, buffer);
    std::vector<char> earlier(buffer, 'Q');
    check(XDR_PUTBYTES(&out.xdr, earlier.data(), buffer) &&
              xdrrec_endofrecord(&out.xdr, TRUE),
          "record stream takes no bytes", m);
    const size_t first = out.framed.size();
    check(run(p, m, &out.xdr, rec) == result, "record stream fails apart", m);
    check(xdrrec_endofrecord(&out.xdr, TRUE), "record stream sends no record", m);
    size_t fragments = 0;
    check(out.payload(&fragments, first) == bytes, "record stream writes apart", m);
}

/* Encodes rec; empty when the record cannot be encoded (a string over its
 * bound that a decode into a null pointer accepted, for instance). `cut`
 * picks the length of a buffer too short for it, and the record stream's
 * buffer size. */
std::vector<char> encode(const zrs_meta_protocol *p, const zrs_meta_message *m, char *rec,
                         size_t cut)
{
    XDR counter;
    zrs_counting_stream(&counter);
    check(run(p, m, &counter, rec) == 1, "counting failed", m);
    std::vector<char> wire(zrs_counted_bytes(&counter));
    XDR enc;
    open_stream(&enc, wire, XDR_ENCODE);
    const int encoded = run(p, m, &enc, rec);
    const std::vector<char> written(wire.begin(), wire.begin() + xdr_getpos(&enc));
    const u_int buffer = (cut >> 8) % 3 == 0 ? 1u << 16 : 100 + (u_int)((cut >> 10) % 4000);
    encode_record_stream(p, m, rec, encoded, written, buffer);
    if (!encoded)
        return {};
    check(xdr_getpos(&enc) == wire.size(), "counted size differs from the encoding", m);
    std::vector<char> slow(wire.size());
    open_stream(&enc, slow, XDR_ENCODE);
    zrs_test::NoDirectAccess field_by_field(&enc);
    check(run(p, m, &enc, rec) == 1 && slow == wire, "the two paths encode apart", m);
    if (!wire.empty())
        encode_short(p, m, rec, cut % wire.size());
    return wire;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<Served> &all = served();
    if (size < 3 || all.empty())
        return 0;
    const Served &s = all[data[0] % all.size()];
    const zrs_meta_message *m = s.messages[(data[1] | data[2] << 8) % s.messages.size()];
    const zrs_meta_protocol *p = s.protocol;
    std::vector<char> msg(data + 3, data + size);
    size_t cut = 0;
    for (size_t i = 0; i < size; i++)
        cut = cut * 31 + data[i];

    char *rec = (char *)calloc(1, m->type->size);
    XDR dec;
    open_stream(&dec, msg, XDR_DECODE);
    int decoded = run(p, m, &dec, rec);
    p->dbg(m->id, rec, discard);
    {
        /* The field-by-field path reads the same, and stops at the same place. */
        char *slow = (char *)calloc(1, m->type->size);
        XDR sdec;
        open_stream(&sdec, msg, XDR_DECODE);
        zrs_test::NoDirectAccess field_by_field(&sdec);
        check(run(p, m, &sdec, slow) == decoded, "the two paths decode apart", m);
        check(xdr_getpos(&sdec) == xdr_getpos(&dec), "the two paths stop apart", m);
        check(zrs_test::differs(m->type, rec, slow).empty(), "the two paths fill apart", m);
        release(p, m, slow);
        free(slow);
    }
    if (decoded) {
        std::vector<char> first = encode(p, m, rec, cut);
        if (!first.empty()) {
            char *again = (char *)calloc(1, m->type->size);
            XDR dec2;
            open_stream(&dec2, first, XDR_DECODE);
            check(run(p, m, &dec2, again) == 1, "own encoding does not decode", m);
            check(xdr_getpos(&dec2) == first.size(), "own encoding not read whole", m);
            std::vector<char> second = encode(p, m, again, cut / 7);
            check(second == first, "round trip is not stable", m);
            release(p, m, again);
            free(again);
        }
    }
    release(p, m, rec);
    free(rec);
    return 0;
}
