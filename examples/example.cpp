/*
 * One message through the Alert dispatcher: counts its encoded size, encodes
 * it, shows the bytes in hex, decodes them into a fresh record, compares that
 * record with the original field by field, dumps it and frees what decoding
 * allocated. Exits with 1 if any step fails or any field differs.
 */
#include <zrsmsg.h>

#include <stdio.h>
#include <string.h>
#include <vector>

static int failures = 0;

static void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        failures++;
    }
}

static void print_line(const char *line)
{
    puts(line);
}

int main()
{
    /* ALERT_TEST_REQ carries an AlertTestReq (protocols/Alert/Alert.x). */
    char machine[] = "backup-host-01";
    AlertTestReq req = {};
    req.header.myVersion = 11;
    req.header.machine = machine;
    req.header.processId = 4242;
    req.header.threadId = 7;
    req.Id = 1001;
    uint64_t len = 0;
    int found = 0;

    /* Count: a counting stream writes nothing and adds up the encoded size. */
    XDR counter;
    zrs_counting_stream(&counter);
    int ok = zrsProt_Alert(&counter, ALERT_TEST_REQ, (char *)&req, &len, &found);
    check(ok && found, "count");
    uint64_t size = zrs_counted_bytes(&counter);
    printf("%s: %llu bytes on the wire, record of %llu bytes\n",
           ZRS_Alert_PM_STRING(ALERT_TEST_REQ), (unsigned long long)size,
           (unsigned long long)len);

    /* Encode into a buffer of the counted size. */
    std::vector<char> wire(size);
    XDR enc = {};
    xdrmem_create(&enc, wire.data(), (u_int)wire.size(), XDR_ENCODE);
    ok = zrsProt_Alert(&enc, ALERT_TEST_REQ, (char *)&req, &len, &found);
    check(ok && found, "encode");
    check(xdr_getpos(&enc) == size, "counted size equals encoded length");

    /* The bytes in hex: 4-byte XDR units, 16 bytes a line. */
    for (size_t i = 0; i < wire.size(); i++) {
        if (i > 0)
            fputs(i % 16 == 0 ? "\n" : i % 4 == 0 ? " " : "", stdout);
        printf("%02x", (unsigned char)wire[i]);
    }
    printf("\n");

    /* Decode into a zeroed record: the library allocates its strings. */
    AlertTestReq copy = {};
    XDR dec = {};
    xdrmem_create(&dec, wire.data(), (u_int)wire.size(), XDR_DECODE);
    len = sizeof copy;
    ok = zrsProt_Alert(&dec, ALERT_TEST_REQ, (char *)&copy, &len, &found);
    check(ok && found, "decode");
    check(copy.header.myVersion == req.header.myVersion, "header.myVersion");
    check(copy.header.machine != NULL &&
              strcmp(copy.header.machine, req.header.machine) == 0,
          "header.machine");
    check(copy.header.processId == req.header.processId, "header.processId");
    check(copy.header.threadId == req.header.threadId, "header.threadId");
    check(copy.Id == req.Id, "Id");

    /* Dump: one line per callback call. */
    dbg_Alert(ALERT_TEST_REQ, (const char *)&copy, print_line);

    /* Free: releases what decoding allocated and clears the pointers. */
    XDR fr = {};
    fr.x_op = XDR_FREE;
    ok = zrsProt_Alert(&fr, ALERT_TEST_REQ, (char *)&copy, &len, &found);
    check(ok && found && copy.header.machine == NULL, "free");

    if (failures != 0)
        return 1;
    printf("the decoded record equals the original\n");
    return 0;
}
