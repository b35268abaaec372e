/*
 * Credentials never reach a dump, checked from the schema files themselves:
 * a scan of its own (not the generator's parser) finds every field marked
 * `secret`, and each one, given a value of its own, must dump its name and
 * no byte of that value. The generated descriptions serve only to find the
 * record's routines and the field's place by their names, so a mark the
 * generator lost is caught here even though its descriptions lose it too.
 */
#include "record_walk.h"
#include "test_util.h"
#include "zrs_meta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

/* The forms a secret may take, as the schema writes them. */
enum class Form { String, FixedBytes, CountedBytes, CharVector, CharArray };

struct SecretField {
    std::string file, record, field;
    Form form;
    uint32_t n; /* the size in brackets, for the fixed forms */
};

/* The schema text without its comments. */
std::string without_comments(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "/*") == 0) {
            size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 2;
            out += ' ';
        } else if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            if (i == std::string::npos)
                i = text.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool is_name_char(char c)
{
    return isalnum((unsigned char)c) || c == '_';
}

/* Where `word` stands as a whole word in the text. */
std::vector<size_t> find_word(const std::string &text, const std::string &word)
{
    std::vector<size_t> out;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        if ((at == 0 || !is_name_char(text[at - 1])) &&
            (at + word.size() == text.size() || !is_name_char(text[at + word.size()])))
            out.push_back(at);
    return out;
}

/* Each structure's name and the text between its braces. */
std::vector<std::pair<std::string, std::string>> structures(const std::string &text)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t at : find_word(text, "struct")) {
        size_t i = at + 6;
        while (i < text.size() && isspace((unsigned char)text[i]))
            i++;
        const size_t name = i;
        while (i < text.size() && is_name_char(text[i]))
            i++;
        const size_t name_end = i;
        while (i < text.size() && isspace((unsigned char)text[i]))
            i++;
        if (name == name_end || i == text.size() || text[i] != '{')
            continue; /* a field's type, not a declaration */
        const size_t close = text.find('}', i);
        if (close == std::string::npos)
            break;
        out.emplace_back(text.substr(name, name_end - name), text.substr(i + 1, close - i - 1));
    }
    return out;
}

/*
 * Every secret field of every schema file. A `secret` that is not the start
 * of a field of a form listed above, or that lies outside a structure, fails
 * the test rather than go unchecked.
 */
std::vector<SecretField> scan_schemas(const std::string &dir)
{
    static const std::regex field(
        R"(^\s*secret\s+(string|opaque|char|u_char|unsigned\s+char)\s+(\w+)\s*)"
        R"((\[\s*(\w+)\s*\]|<\s*\w*\s*>)\s*$)");
    std::vector<std::filesystem::path> files;
    for (const auto &p : std::filesystem::directory_iterator(dir))
        if (p.is_directory())
            for (const auto &f : std::filesystem::directory_iterator(p.path()))
                if (f.path().extension() == ".x")
                    files.push_back(f.path());
    std::sort(files.begin(), files.end());
    std::vector<SecretField> out;
    for (const auto &path : files) {
        std::ifstream in(path);
        std::stringstream buf;
        buf << in.rdbuf();
        const std::string text = without_comments(buf.str());
        size_t found = 0;
        for (const auto &[name, text_of_fields] : structures(text)) {
            std::stringstream body(text_of_fields);
            std::string decl;
            while (std::getline(body, decl, ';')) {
                if (find_word(decl, "secret").empty())
                    continue;
                found++;
                std::smatch m;
                if (!std::regex_match(decl, m, field)) {
                    ADD_FAILURE() << path << ": " << name << ": unknown secret form: " << decl;
                    continue;
                }
                const std::string kind = m[1], shape = m[3];
                const bool fixed = shape[0] == '[';
                const uint32_t n = fixed ? (uint32_t)std::stoul(m[4], nullptr, 0) : 0;
                Form form = kind == "string" ? Form::String
                            : kind == "opaque" ? (fixed ? Form::FixedBytes : Form::CountedBytes)
                            : fixed ? Form::CharVector
                                    : Form::CharArray;
                if (kind == "string" && fixed)
                    ADD_FAILURE() << path << ": " << m[2] << ": a string with a fixed size";
                const auto where = path.parent_path().filename() / path.filename();
                out.push_back({where.string(), name, m[2], form, n});
            }
        }
        EXPECT_EQ(find_word(text, "secret").size(), found)
            << path << ": a secret outside a structure";
    }
    return out;
}

/* Every generated record by name. */
std::map<std::string, const zrs_meta_type *> records_by_name()
{
    std::map<std::string, const zrs_meta_type *> out;
    for (unsigned i = 0; i < zrs_meta_nprotocols; i++)
        for (uint32_t k = 0; k < zrs_meta_protocols[i]->ntypes; k++)
            out[zrs_meta_protocols[i]->types[k]->name] = zrs_meta_protocols[i]->types[k];
    return out;
}

/* How the field lies in memory, by the generated descriptions. */
bool layout_matches(const SecretField &s, const zrs_meta_field &f)
{
    switch (s.form) {
    case Form::String:
        return f.form == ZF_STRING;
    case Form::FixedBytes:
        return f.form == ZF_OPAQUE && f.n == s.n;
    case Form::CountedBytes:
        return f.form == ZF_BYTES;
    case Form::CharVector:
        return f.form == ZF_VECTOR && f.elem_size == 1 && f.n == s.n;
    case Form::CharArray:
        return f.form == ZF_ARRAY && f.elem_size == 1;
    }
    return false;
}

/* Replaces the field's value with `len` bytes of `mark` (fixed forms: all
 * of them), freeing what the filler put there. */
void set_value(const SecretField &s, const zrs_meta_field &f, char *rec, char mark)
{
    char *p = rec + f.offset;
    const uint32_t len = f.bound < 40 ? f.bound : 40;
    switch (s.form) {
    case Form::String:
        free(*(char **)p);
        *(char **)p = (char *)malloc(len + 1);
        memset(*(char **)p, mark, len);
        (*(char **)p)[len] = '\0';
        break;
    case Form::FixedBytes:
    case Form::CharVector:
        memset(p, mark, s.n);
        break;
    case Form::CountedBytes:
    case Form::CharArray:
        free(*(char **)(p + 8));
        *(u_int *)p = len;
        *(char **)(p + 8) = (char *)malloc(len ? len : 1);
        memset(*(char **)(p + 8), mark, len);
        break;
    }
}

std::vector<std::string> dump(const zrs_meta_type *t, char *rec)
{
    zrs_test::LineCapture cap;
    EXPECT_EQ(1, t->dbg(zrs_test::LineCapture::sink, rec, t->name, 1));
    return cap.take();
}

/* The lines that show the field: those that start with its name, at the
 * depth of the record's fields, and the rows of bytes that follow them. */
std::vector<std::string> field_lines(const std::vector<std::string> &lines,
                                     const std::string &name)
{
    std::vector<std::string> out;
    const std::string at = "\t\t" + name;
    for (const std::string &l : lines) {
        const bool named = l.compare(0, at.size(), at) == 0 && l.size() > at.size() &&
                           strchr("=[ ", l[at.size()]) != nullptr;
        if (named || (!out.empty() && l.compare(0, 3, "\t\t[") == 0))
            out.push_back(l);
        else if (!out.empty())
            break;
    }
    return out;
}

TEST(Secrets, EverySecretFieldOfTheSchemasDumpsItsNameButNoByteOfItsValue)
{
    const std::vector<SecretField> secrets = scan_schemas(ZRS_SCHEMA_DIR);
    size_t per_form[5] = {};
    for (const SecretField &s : secrets)
        per_form[(int)s.form]++;
    /* Strings, fixed and counted byte fields, char vectors, char arrays. */
    EXPECT_EQ(290u, secrets.size());
    EXPECT_EQ(171u, per_form[(int)Form::String]);
    EXPECT_EQ(54u, per_form[(int)Form::FixedBytes]);
    EXPECT_EQ(13u, per_form[(int)Form::CountedBytes]);
    EXPECT_EQ(52u, per_form[(int)Form::CharVector]);
    EXPECT_EQ(0u, per_form[(int)Form::CharArray]);

    const auto records = records_by_name();
    size_t checked = 0;
    for (const SecretField &s : secrets) {
        SCOPED_TRACE(s.file + ": " + s.record + "." + s.field);
        auto r = records.find(s.record);
        ASSERT_NE(records.end(), r);
        const zrs_meta_type *t = r->second;
        ASSERT_EQ(ZT_STRUCT, t->kind);
        const zrs_meta_field *f = nullptr;
        for (uint32_t i = 0; i < t->count; i++)
            if (s.field == t->fields[i].name)
                f = &t->fields[i];
        ASSERT_NE(nullptr, f);
        ASSERT_TRUE(layout_matches(s, *f));

        zrs_test::Record rec(t->size);
        zrs_test::Filler().type(t, rec.data(), 0);
        set_value(s, *f, rec.data(), '~');
        const std::vector<std::string> lines = dump(t, rec.data());
        const std::vector<std::string> shown = field_lines(lines, s.field);
        EXPECT_FALSE(shown.empty()) << "no line names the field";
        auto leaks = [](const std::string &l) {
            return l.find('~') != std::string::npos || l.find("7e ") != std::string::npos;
        };
        auto leak = std::find_if(shown.begin(), shown.end(), leaks);
        EXPECT_TRUE(leak == shown.end()) << "the value shows: " << *leak;
        /* Another value of the same length: not one line changes. */
        set_value(s, *f, rec.data(), '^');
        const std::vector<std::string> again = dump(t, rec.data());
        size_t k = 0;
        while (k < lines.size() && k < again.size() && lines[k] == again[k])
            k++;
        EXPECT_TRUE(lines == again)
            << "another value changes the dump at line " << k << ": "
            << (k < again.size() ? again[k] : std::string("(none)"));

        XDR fr = {};
        fr.x_op = XDR_FREE;
        EXPECT_EQ(1, t->xdr(&fr, rec.data()));
        checked++;
    }
    EXPECT_EQ(secrets.size(), checked);
}

} // namespace
