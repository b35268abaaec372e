/*
 * Writes a seed corpus for the fuzz target: for every served identifier of
 * every protocol, a record filled with distinct values and an empty record
 * (null strings and pointers, empty arrays and byte strings), each encoded
 * behind the three bytes that select it. A record with a bounded string or
 * byte string also gets a message that holds one byte more than that bound
 * allows: it decodes, and its encoding fails.
 */
#include "record_walk.h"

#include <algorithm>
#include <cstdio>
#include <string>

/*
 * The encoding of a filled record with one byte more in its last bounded
 * string or byte string than the bound allows; empty where it has none.
 * The field is filled up to its bound and encoded, and then one byte more
 * is spliced in behind its length word, which grows by one.
 */
std::vector<char> over_bound(const zrs_meta_type *t, char *rec)
{
    std::vector<zrs_test::Bounded> fields;
    zrs_test::find_bounded(t, 0, &fields);
    while (!fields.empty() && (fields.back().field->form == ZF_ARRAY ||
                               fields.back().bound > (1u << 16)))
        fields.pop_back();
    if (fields.empty())
        return {};
    const uint32_t bound = fields.back().bound;
    zrs_test::fill_bounded(fields.back(), rec, bound);
    std::vector<char> wire = zrs_test::encoded(t, rec);
    std::string at(4, '\0');
    for (int i = 0; i < 4; i++)
        at[i] = (char)(bound >> (24 - 8 * i));
    at += std::string(bound, 'A');
    auto pos = std::search(wire.begin(), wire.end(), at.begin(), at.end());
    if (pos == wire.end())
        return {};
    /* The length word, then bound + 1 bytes padded to a whole unit. */
    const size_t start = pos - wire.begin(), padded = (bound + 3) & ~3u;
    std::vector<char> out(wire.begin(), wire.begin() + start);
    for (int i = 0; i < 4; i++)
        out.push_back((char)((bound + 1) >> (24 - 8 * i)));
    out.insert(out.end(), bound + 1, 'A');
    out.resize(out.size() + ((bound + 4) & ~3u) - (bound + 1), '\0');
    out.insert(out.end(), wire.begin() + start + 4 + padded, wire.end());
    return out;
}

enum Form { FILLED, EMPTY, OVER_BOUND };
const char *const kSuffix[] = {"", "_empty", "_over_bound"};

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    unsigned written = 0, pindex = 0;
    for (unsigned i = 0; i < zrs_meta_nprotocols; i++) {
        const zrs_meta_protocol *p = zrs_meta_protocols[i];
        unsigned served = 0;
        for (uint32_t k = 0; k < p->nmessages; k++)
            served += p->messages[k].type != nullptr;
        if (!p->prot || served == 0)
            continue;
        unsigned mindex = 0;
        for (uint32_t k = 0; k < p->nmessages; k++) {
            const zrs_meta_message &m = p->messages[k];
            if (!m.type)
                continue;
            for (Form form : {FILLED, EMPTY, OVER_BOUND}) {
                std::vector<char> rec(m.type->size);
                if (form != EMPTY)
                    zrs_test::Filler().type(m.type, rec.data(), 0);
                std::vector<char> wire = form == OVER_BOUND
                                             ? over_bound(m.type, rec.data())
                                             : zrs_test::encoded(m.type, rec.data());
                XDR fr = {};
                fr.x_op = XDR_FREE;
                m.type->xdr(&fr, rec.data());
                if (form == OVER_BOUND && wire.empty())
                    continue;
                std::string path =
                    std::string(argv[1]) + "/" + p->name + "_" + m.name + kSuffix[form];
                FILE *f = fopen(path.c_str(), "wb");
                if (!f) {
                    perror(path.c_str());
                    return 1;
                }
                unsigned char head[3] = {(unsigned char)pindex, (unsigned char)(mindex & 0xFF),
                                         (unsigned char)(mindex >> 8)};
                fwrite(head, 1, 3, f);
                fwrite(wire.data(), 1, wire.size(), f);
                fclose(f);
                written++;
            }
            mindex++;
        }
        pindex++;
    }
    printf("%u seeds\n", written);
    return 0;
}
