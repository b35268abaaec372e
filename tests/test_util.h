/* Small helpers shared by the tests. */
#ifndef ZRSMSG_TEST_UTIL_H
#define ZRSMSG_TEST_UTIL_H

#include <zrsmsg/core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zrs_test {

/* Collects the lines that a dump passes to its callback. */
class LineCapture {
public:
    LineCapture() { current() = &lines_; }
    ~LineCapture() { current() = nullptr; }
    static void sink(const char *line)
    {
        if (current())
            current()->push_back(line);
    }
    std::vector<std::string> take() { return std::move(lines_); }
    const std::vector<std::string> &lines() const { return lines_; }

private:
    static std::vector<std::string> *&current()
    {
        thread_local std::vector<std::string> *p = nullptr;
        return p;
    }
    std::vector<std::string> lines_;
};

/* A zeroed, suitably aligned record buffer. */
class Record {
public:
    explicit Record(size_t size) : size_(size), p_(static_cast<char *>(calloc(1, size ? size : 1))) {}
    ~Record() { free(p_); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    char *data() { return p_; }
    size_t size() const { return size_; }

private:
    size_t size_;
    char *p_;
};

/* An XDR memory stream over a vector of bytes. */
struct MemStream {
    std::vector<char> buf;
    XDR xdr = {};
    MemStream(xdr_op op, std::vector<char> bytes) : buf(std::move(bytes))
    {
        xdrmem_create(&xdr, buf.data(), (u_int)buf.size(), op);
    }
    MemStream(xdr_op op, size_t size) : MemStream(op, std::vector<char>(size)) {}
    u_int pos() { return xdr_getpos(&xdr); }
    std::vector<unsigned char> written()
    {
        return std::vector<unsigned char>(buf.begin(), buf.begin() + pos());
    }
};

/* Big-endian 32-bit units, for golden byte vectors. */
inline std::vector<unsigned char> units(std::initializer_list<uint32_t> words)
{
    std::vector<unsigned char> out;
    for (uint32_t w : words)
        for (int s = 24; s >= 0; s -= 8)
            out.push_back((unsigned char)(w >> s));
    return out;
}

/*
 * One row of a protocol's entry-point table: an identifier, the start of the
 * name the name function gives it ("UNKNOWN" exactly, or null for no check),
 * the record type the dispatcher and dumper must run (null for no check) and
 * its size (0 for an identifier the protocol does not serve).
 */
struct EntryCase {
    uint64_t id;
    const char *name;
    const char *type;
    uint64_t size;
};

struct EntryPoints {
    int (*prot)(XDR *, uint64_t, char *, uint64_t *, int *);
    int (*dbg)(uint64_t, const char *, zrs_line_fn);
    const char *(*name)(uint32_t);
    const char *start_banner;
    const char *end_banner;
};

/* The three functions and the banner lines of protocol P. */
#define ZRS_ENTRY_POINTS(P)                                                                    \
    zrs_test::EntryPoints                                                                      \
    {                                                                                          \
        zrsProt_##P, dbg_##P, ZRS_##P##_PM_STRING, "Debug start (Message in " #P " subsystem) ****", \
            "Debug end (Message in " #P " subsystem) ****"                                     \
    }

/* Checks one row through a counting dispatch, the dumper and the names. */
inline void check_entry(const EntryPoints &e, const EntryCase &c)
{
    SCOPED_TRACE(c.id);
    Record rec(1 << 15);
    XDR x;
    zrs_counting_stream(&x);
    uint64_t len = 3;
    int found = 4;
    EXPECT_EQ(1, e.prot(&x, c.id, rec.data(), &len, &found));
    LineCapture cap;
    EXPECT_EQ(1, e.dbg(c.id, rec.data(), LineCapture::sink));
    std::vector<std::string> lines = cap.take();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(e.start_banner, lines.front());
    EXPECT_EQ(e.end_banner, lines.back());
    std::string name = e.name((uint32_t)c.id);
    if (c.name) {
        EXPECT_EQ(0u, name.find(c.name)) << name;
    }
    if (c.size == 0) {
        EXPECT_EQ(0, found);
        EXPECT_EQ(3u, len);
        EXPECT_EQ(2u, lines.size());
        return;
    }
    EXPECT_EQ(1, found);
    EXPECT_NE("UNKNOWN", name);
    if (c.type) {
        EXPECT_EQ(c.size, len);
        EXPECT_EQ(std::string("\tDebug ") + c.type + " start==>", lines[1]);
    }
}

} // namespace zrs_test

#endif /* ZRSMSG_TEST_UTIL_H */
