/*
 * Encodes one alert test request, learns its size by counting, decodes it
 * into a fresh record, dumps it and frees what decoding allocated.
 */
#include <zrsmsg.h>

#include <stdio.h>
#include <string.h>
#include <vector>

static void print_line(const char *line)
{
    puts(line);
}

int main()
{
    char machine[] = "backup-host-01";
    AlertTestReq req = {};
    req.header.myVersion = 11;
    req.header.machine = machine;
    req.header.processId = 4242;
    req.header.threadId = 7;
    req.Id = 1001;

    /* Size the message without writing it. */
    XDR counter;
    zrs_counting_stream(&counter);
    uint64_t len = 0;
    int found = 0;
    zrsProt_Alert(&counter, ALERT_TEST_REQ, (char *)&req, &len, &found);
    uint64_t size = zrs_counted_bytes(&counter);
    printf("%s: %llu bytes on the wire, record of %llu bytes\n",
           ZRS_Alert_PM_STRING(ALERT_TEST_REQ), (unsigned long long)size,
           (unsigned long long)len);

    /* Encode it into a buffer of exactly that size. */
    std::vector<char> wire(size);
    XDR enc = {};
    xdrmem_create(&enc, wire.data(), (u_int)wire.size(), XDR_ENCODE);
    if (!zrsProt_Alert(&enc, ALERT_TEST_REQ, (char *)&req, &len, &found) || !found) {
        fprintf(stderr, "encode failed\n");
        return 1;
    }

    /* Decode into a zeroed record: the library allocates its strings. */
    AlertTestReq copy = {};
    XDR dec = {};
    xdrmem_create(&dec, wire.data(), (u_int)wire.size(), XDR_DECODE);
    len = sizeof copy;
    if (!zrsProt_Alert(&dec, ALERT_TEST_REQ, (char *)&copy, &len, &found) || !found) {
        fprintf(stderr, "decode failed\n");
        return 1;
    }

    dbg_Alert(ALERT_TEST_REQ, (const char *)&copy, print_line);

    /* Release what decoding allocated. */
    XDR fr = {};
    fr.x_op = XDR_FREE;
    zrsProt_Alert(&fr, ALERT_TEST_REQ, (char *)&copy, &len, &found);
    return copy.header.machine == NULL && strcmp(machine, "backup-host-01") == 0 ? 0 : 1;
}
