/*
 * Writes a seed corpus for the fuzz target: for every served identifier of
 * every protocol, a record filled with distinct values and an empty record
 * (null strings and pointers, empty arrays and byte strings), each encoded
 * behind the three bytes that select it.
 */
#include "record_walk.h"

#include <cstdio>
#include <string>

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
            for (bool filled : {true, false}) {
                std::vector<char> rec(m.type->size);
                if (filled)
                    zrs_test::Filler().type(m.type, rec.data(), 0);
                std::vector<char> wire = zrs_test::encoded(m.type, rec.data());
                XDR fr = {};
                fr.x_op = XDR_FREE;
                m.type->xdr(&fr, rec.data());
                std::string path = std::string(argv[1]) + "/" + p->name + "_" + m.name +
                                   (filled ? "" : "_empty");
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
