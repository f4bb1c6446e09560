/*
 * Checks a JPEG encoder and decoder against each other with synthetic colour ramps, comparing
 * sizes exactly and pixels within a tolerance. The fixture encodes one 96x64 picture before each
 * of its tests, which decode it as it is or derive damaged inputs from it by cutting or patching
 * bytes. The tests outside the fixture make their own pictures, to check which size a reduced
 * decode settles on and which textures and qualities the encoder refuses. Where a file or a
 * claimed size is at fault, the error text has to name it.
 */
#include "platform/images/jpeg.h"

#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace orv::platform {
namespace {

using ::testing::HasSubstr;

// A picture with a horizontal red ramp and a vertical green ramp, so that a decode that swaps
// rows, columns or channels is caught.
engine::Texture ramp(int width, int height)
{
    engine::Texture texture{width, height, {}};
    texture.rgba.reserve(static_cast<std::size_t>(width * height * 4));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Dividing by width - 1 lets the ramp reach 255 in the last column: at width 96, x =
            // 48 gives 12240 / 95 = 128 and x = 95 gives 255. Both sides must therefore be at
            // least 2.
            texture.rgba.push_back(static_cast<std::uint8_t>(x * 255 / (width - 1)));
            texture.rgba.push_back(static_cast<std::uint8_t>(y * 255 / (height - 1)));
            texture.rgba.push_back(96);
            texture.rgba.push_back(255);
        }
    return texture;
}

// Built from iterators, so zero bytes inside the picture are copied like any other.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class JpegFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sides differ, so a decoder that mixes up width and height cannot pass. If the
        // assertion below fails, gtest skips the test body, and no test runs on an empty m_jpeg.
        auto encoded = encode_jpeg(ramp(96, 64), 90);
        ASSERT_TRUE(encoded.ok()) << encoded.error();
        m_jpeg = std::move(encoded).value();
    }

    test::TempDir m_dir;
    std::vector<std::uint8_t> m_jpeg;
};

TEST_F(JpegFiles, ASavedPictureDecodesToItsOwnSizeInRgba)
{
    test::write_file(m_dir / "capa_livro1.jpg", as_text(m_jpeg));
    auto texture = load_jpeg_file(m_dir / "capa_livro1.jpg");
    ASSERT_TRUE(texture.ok()) << texture.error();
    // The first star opens the result, the second the pointer-like value inside it.
    const engine::Texture& picture = **texture;
    ASSERT_EQ(picture.width, 96);
    ASSERT_EQ(picture.height, 64);
    ASSERT_EQ(picture.rgba.size(), 96u * 64u * 4u);

    // Rows follow each other without padding, four bytes a pixel: channel 3 of (10, 10) is at (10
    // * 96 + 10) * 4 + 3 = 3883.
    const auto pixel = [&](int x, int y, int channel) {
        return static_cast<int>(picture.rgba[static_cast<std::size_t>((y * 96 + x) * 4 + channel)]);
    };
    const engine::Texture original = ramp(96, 64);
    const auto expected = [&](int x, int y, int channel) {
        return static_cast<int>(original.rgba[static_cast<std::size_t>((y * 96 + x) * 4 + channel)]);
    };
    // Points near the four corners and the centre. Red is 5 at x = 2 and 249 at x = 93, so a
    // mirrored picture misses by far more than the 12 allowed for lossy coding.
    for (auto [x, y] : {std::pair{2, 2}, std::pair{93, 2}, std::pair{2, 61}, std::pair{93, 61}, std::pair{48, 32}})
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(pixel(x, y, channel), expected(x, y, channel), 12) << x << "," << y << " channel " << channel;
    EXPECT_EQ(pixel(10, 10, 3), 255);
}

TEST_F(JpegFiles, BrokenFilesAreErrorsNamingTheFile)
{
    std::vector<std::uint8_t> truncated(m_jpeg.begin(), m_jpeg.begin() + static_cast<std::ptrdiff_t>(m_jpeg.size() / 2));
    // Drops FF D8, the start marker that opens a JPEG stream, and keeps the rest whole.
    std::vector<std::uint8_t> headless(m_jpeg.begin() + 2, m_jpeg.end());
    // The PNG case gives its length, 16, because a plain C string would end at the first zero
    // byte.
    const std::pair<const char*, std::string> cases[] = {
        {"empty.jpg", ""},
        {"garbage.jpg", "this is an HTML error page, not a picture\n"},
        {"png.jpg", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"truncated.jpg", as_text(truncated)},
        {"no_start_marker.jpg", as_text(headless)},
        {"header_only.jpg", as_text({m_jpeg.begin(), m_jpeg.begin() + 40})},
    };
    for (const auto& [name, bytes] : cases) {
        test::write_file(m_dir / name, bytes);
        auto texture = load_jpeg_file(m_dir / name);
        ASSERT_FALSE(texture.ok()) << name;
        EXPECT_THAT(texture.error(), HasSubstr((m_dir / name).string())) << name;
        // A reduced decode refuses the same files, the 1/8 scale included (it reads less of each
        // block, and must still notice the stream is cut short).
        auto reduced = load_jpeg_file(m_dir / name, 8, 8);
        ASSERT_FALSE(reduced.ok()) << name;
        EXPECT_THAT(reduced.error(), HasSubstr((m_dir / name).string())) << name;
        // The failed read leaves the file as it was.
        EXPECT_EQ(test::read_file(m_dir / name), bytes) << name;
    }

    auto missing = load_jpeg_file(m_dir / "capa_livro9.jpg");
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error(), HasSubstr("capa_livro9.jpg"));
}

TEST_F(JpegFiles, AGoodPictureStillDecodesAfterBrokenOnesOnTheSameThread)
{
    // Each round fails twice before it succeeds, so anything a failed decode left behind on the
    // thread would spoil the good one. The encoded picture must be at least 300 bytes long.
    std::vector<std::uint8_t> truncated(m_jpeg.begin(), m_jpeg.begin() + 300);
    const std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
    for (int round = 0; round < 3; ++round) {
        EXPECT_FALSE(decode_jpeg(truncated).ok());
        EXPECT_FALSE(decode_jpeg(garbage).ok());
        auto good = decode_jpeg(m_jpeg);
        ASSERT_TRUE(good.ok()) << good.error();
        EXPECT_EQ(good->width, 96);
        EXPECT_EQ(good->height, 64);
    }
}

TEST_F(JpegFiles, AHeaderClaimingAHugePictureIsRefusedBeforeDecoding)
{
    // Rewrite the frame header (SOF0: FF C0, length, precision, height, width) to 60000x60000.
    auto patched = m_jpeg;
    std::size_t at = 0;
    // The bound leaves room for the fields patched below, whose last byte is at + 8.
    while (at + 9 < patched.size() && !(patched[at] == 0xFF && patched[at + 1] == 0xC0))
        ++at;
    ASSERT_LT(at + 9, patched.size());
    // Two marker bytes, two of length and one of precision put the height at + 5 and the width at
    // + 7. Both are big-endian: 0xEA60 is 60000.
    for (std::size_t offset : {at + 5, at + 7}) {
        patched[offset] = 0xEA;
        patched[offset + 1] = 0x60;
    }
    auto texture = decode_jpeg(patched);
    ASSERT_FALSE(texture.ok());
    EXPECT_THAT(texture.error(), HasSubstr("60000x60000"));
    // Even where the reduced picture would be small, the whole one is what the decoder works on.
    auto reduced = decode_jpeg(patched, 100, 100);
    ASSERT_FALSE(reduced.ok());
    EXPECT_THAT(reduced.error(), HasSubstr("60000x60000"));
}

TEST(JpegReducedDecode, PicksTheSmallestHalvingThatStillCoversTheAskedSize)
{
    struct Case {
        int picture_width, picture_height;
        int asked_width, asked_height;
        int width, height;
    };
    // Both sides have to cover the asked size. For 900x600 asked at 300x301, one half gives
    // 450x300, a row short, so the whole picture comes back. For 901x57, 1/8 gives 112.6 and 7.1,
    // rounded up to 113x8.
    const Case cases[] = {
        {900, 900, 300, 300, 450, 450},   // a cover shown at 300x300
        {900, 900, 140, 140, 225, 225},   // 1/8 would give 113
        {900, 900, 113, 113, 113, 113},   // 1/8 covers exactly
        {900, 900, 114, 10, 225, 225},    // one side decides
        {900, 900, 451, 200, 900, 900},   // 1/2 falls one pixel short
        {900, 900, 2000, 2000, 900, 900}, // never enlarged
        {900, 900, 0, 0, 900, 900},       // no area asked: the whole picture
        {900, 900, -4, 60, 900, 900},
        {900, 600, 300, 300, 450, 300},
        {900, 600, 300, 301, 900, 600},
        {901, 57, 113, 8, 113, 8},        // scaled sides round up
    };
    for (const auto& c : cases) {
        auto encoded = encode_jpeg(ramp(c.picture_width, c.picture_height), 85);
        ASSERT_TRUE(encoded.ok()) << encoded.error();
        auto texture = decode_jpeg(*encoded, c.asked_width, c.asked_height);
        const std::string where = std::to_string(c.picture_width) + "x" + std::to_string(c.picture_height) + " for " +
                                  std::to_string(c.asked_width) + "x" + std::to_string(c.asked_height);
        ASSERT_TRUE(texture.ok()) << where << ": " << texture.error();
        EXPECT_EQ(texture->width, c.width) << where;
        EXPECT_EQ(texture->height, c.height) << where;
        ASSERT_EQ(texture->rgba.size(), static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 4)
            << where;
        // The ramps survive the reduction: red grows to the right, green downwards, every row
        // laid out at the reduced width.
        const auto at = [&](int x, int y, int channel) {
            return static_cast<int>(
                texture->rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width) + static_cast<std::size_t>(x)) * 4 +
                              static_cast<std::size_t>(channel)]);
        };
        // Samples lie one pixel inside the edges; at 113x8 the green ones are rows 1 and 6.
        EXPECT_LT(at(1, c.height / 2, 0), at(c.width - 2, c.height / 2, 0)) << where;
        EXPECT_LT(at(c.width / 2, 1, 1), at(c.width / 2, c.height - 2, 1)) << where;
        EXPECT_EQ(at(c.width - 1, c.height - 1, 3), 255) << where;
    }
}

TEST(JpegEncoder, RefusesInconsistentTexturesAndQualities)
{
    // 63 bytes where 4x4 RGBA needs 64.
    engine::Texture short_buffer{4, 4, std::vector<std::uint8_t>(4 * 4 * 4 - 1)};
    EXPECT_FALSE(encode_jpeg(short_buffer, 80).ok());
    EXPECT_FALSE(encode_jpeg(engine::Texture{}, 80).ok());
    // 0 and 101 lie just outside the range of 1 to 100.
    EXPECT_FALSE(encode_jpeg(ramp(8, 8), 0).ok());
    EXPECT_FALSE(encode_jpeg(ramp(8, 8), 101).ok());
}

} // namespace
} // namespace orv::platform
