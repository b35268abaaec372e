/* Small helpers shared by the tests. */
#ifndef ZRSMSG_TEST_UTIL_H
#define ZRSMSG_TEST_UTIL_H

#include <zrsmsg/core.h>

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

} // namespace zrs_test

#endif /* ZRSMSG_TEST_UTIL_H */
