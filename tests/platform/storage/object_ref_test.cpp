#include "support/succeeded.h"
#include "platform/storage/object_ref.h"
#include "platform/storage/storage_time.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace orv::platform;
using testing::HasSubstr;

TEST(ObjectPath, AcceptsOrdinaryPathsAndRejectsEachUnsafeForm)
{
    struct Case {
        // A std::string rather than a char pointer, so that a path can carry an embedded zero
        // byte.
        std::string path;
        const char* problem; // nullptr: valid
    };
    // Dots matter only when they make up a whole segment, so "..hidden/x" is valid while ".." is
    // not. The zero byte needs the explicit length 3, or the string would end after "a". The \x7f
    // literal is split because a hex escape would otherwise swallow the following "b" as another
    // digit.
    const Case cases[] = {
        {"orvessa/livro3/licao_pdf/licao7.pdf", nullptr},
        {"capa 1.jpg", nullptr},
        {"lição/é.pdf", nullptr},
        {"..hidden/x", nullptr},
        {"", "empty"},
        {"/orvessa/x.pdf", "empty segment"},
        {"orvessa/x.pdf/", "empty segment"},
        {"orvessa//x.pdf", "empty segment"},
        {"./x.pdf", "\".\" segment"},
        {"orvessa/../../etc/passwd", "\"..\" segment"},
        {"..", "\"..\" segment"},
        {"orvessa\\x.pdf", "backslash"},
        {std::string("a\0b", 3), "control character"},
        {"a\nb", "control character"},
        {"a\x7f" "b", "control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto status = validate_object_path(c.path);
        if (c.problem == nullptr) {
            EXPECT_TRUE(status.ok()) << status.error();
        } else {
            ASSERT_FALSE(status.ok());
            EXPECT_THAT(status.error(), HasSubstr(c.problem));
        }
    }
}

TEST(StorageObjectRef, ParsesStorageAddressesAndPlainPaths)
{
    // The fallback bucket "other" must be ignored, because the address names its own.
    auto full = StorageObjectRef::parse("gs://orvessa-licoes/orvessa/livro12/licao_pdf/licao3.pdf", "other");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->bucket, "orvessa-licoes");
    EXPECT_EQ(full->path, "orvessa/livro12/licao_pdf/licao3.pdf");
    EXPECT_EQ(full->address(), "gs://orvessa-licoes/orvessa/livro12/licao_pdf/licao3.pdf");

    auto plain = StorageObjectRef::parse("orvessa/livro1/licao_pdf/licao1.pdf", "orvessa-licoes");
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(plain->bucket, "orvessa-licoes");
    EXPECT_EQ(plain->path, "orvessa/livro1/licao_pdf/licao1.pdf");

    // In order: no path after the bucket, no bucket, a \"..\" segment in the path, a percent sign
    // in the bucket, and nothing after the slash. The third splits at its first slash, into bucket
    // "bu" and path "cket/../x".
    for (const char* bad : {"gs://bucket", "gs:///x.pdf", "gs://bu/cket/../x", "gs://bu%cket/x", "gs://b/"}) {
        SCOPED_TRACE(bad);
        auto ref = StorageObjectRef::parse(bad, "fallback");
        ASSERT_FALSE(ref.ok());
        EXPECT_THAT(ref.error(), HasSubstr(bad));
    }
    EXPECT_FALSE(StorageObjectRef::parse("x.pdf", "").ok());
}

TEST(ObjectPathEncoding, MakesOneAddressSegmentAndDecodesBack)
{
    // Slashes are escaped too, so the whole path fits into a single segment of a URL.
    EXPECT_EQ(encode_object_path("orvessa/livro3/licao_pdf/licao7.pdf"), "orvessa%2Flivro3%2Flicao_pdf%2Flicao7.pdf");
    // Escaping works on UTF-8 bytes, so é becomes two escapes, %C3 and %A9.
    EXPECT_EQ(encode_object_path("a b?c&d#é"), "a%20b%3Fc%26d%23%C3%A9");
    // The encoder writes upper-case hex digits, but the decoder has to take lower case as well, as
    // in the final %2f.
    auto back = decode_percent("a%20b%3Fc%26d%23%C3%A9%2f");
    ASSERT_TRUE(orv::test::succeeded(back));
    EXPECT_EQ(*back, "a b?c&d#é/");
    // Escapes cut short or with a digit that is not hexadecimal are errors, not text to pass
    // through.
    for (const char* bad : {"%", "%2", "%zz", "a%g0"})
        EXPECT_FALSE(decode_percent(bad).ok()) << bad;
}

TEST(StorageTime, ReadsRfc3339WithMillisecondsAndOffsets)
{
    const std::int64_t base = 1711767600000; // 2024-03-30T03:00:00Z
    struct Case {
        const char* text;
        std::int64_t ms;
    };
    // A fraction is read by place value, so ".1" is 100 ms, not 1. Offsets are subtracted to reach
    // UTC: 05:30 at +02:30 is 03:00. Times before 1970 count down from zero, so the last
    // millisecond of 1969 is -1000 + 999 = -1.
    const Case cases[] = {
        {"2024-03-30T03:00:00Z", base},
        {"2024-03-30T03:00:00.123Z", base + 123},
        {"2024-03-30T03:00:00.1Z", base + 100},
        {"2024-03-30T03:00:00.123456789Z", base + 123},
        {"2024-03-30T00:00:00.5-03:00", base + 500},
        {"2024-03-30t05:30:00+02:30", base},
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59.999Z", -1},
        {"2024-02-29T00:00:00Z", 1709164800000},
    };
    for (const auto& c : cases) {
        auto ms = parse_rfc3339_ms(c.text);
        ASSERT_TRUE(ms.ok()) << c.text << ": " << ms.error();
        EXPECT_EQ(*ms, c.ms) << c.text;
    }
    // Each breaks one rule, among them a missing zone, a space instead of T, a day February lacks,
    // hour 24, a dot without digits and an offset without its colon.
    for (const char* bad : {"", "2024-03-30", "2024-03-30T03:00:00", "2024-03-30 03:00:00Z", "2024-02-30T00:00:00Z",
                            "2024-03-30T24:00:00Z", "2024-03-30T03:00:00.Z", "2024-03-30T03:00:00Zjunk",
                            "2024-3-30T03:00:00Z", "2024-03-30T03:00:00+0300"}) {
        auto ms = parse_rfc3339_ms(bad);
        ASSERT_FALSE(ms.ok()) << bad;
        EXPECT_THAT(ms.error(), HasSubstr(bad));
    }
}

// The limits at the end sit right at the edge: 253402300800000 is the first millisecond of year
// 10000, and -62135596800001 is the last one before year 0001.
TEST(StorageTime, WritesUtcWithThreeFractionDigitsThatReadBack)
{
    EXPECT_EQ(format_rfc3339_ms(1711767600123).value(), "2024-03-30T03:00:00.123Z");
    EXPECT_EQ(format_rfc3339_ms(0).value(), "1970-01-01T00:00:00.000Z");
    // Needs rounding down: -1 is second -1 plus 999 ms. Division towards zero would give second 0
    // and a negative fraction.
    EXPECT_EQ(format_rfc3339_ms(-1).value(), "1969-12-31T23:59:59.999Z");
    for (std::int64_t ms : {std::int64_t{1}, std::int64_t{951782400007}, std::int64_t{4102444799999}})
        EXPECT_EQ(parse_rfc3339_ms(format_rfc3339_ms(ms).value()).value(), ms);
    // Times no four-digit year can name are refused rather than written wrongly.
    for (std::int64_t ms : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                            std::int64_t{253402300800000}, std::int64_t{-62135596800001}})
        EXPECT_FALSE(format_rfc3339_ms(ms).ok()) << ms;
}
