/*
 * Draws the square demo covers pixel by pixel. cover_picture() derives a hue and saturation from
 * book and lesson, darkens them row by row, then lays a pale circle and a band of dots over them.
 * The colour helpers work in doubles from 0 to 1, and channel() makes bytes of them at the end.
 */
#include "tools/demo_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orv::tools::demo {

namespace {

struct Rgb {
    double r, g, b;
};

// Hue in degrees, saturation and value in 0..1.
Rgb from_hsv(double hue, double saturation, double value)
{
    // For cover_picture(3, 0) the hue is 480, so h is 2; the top row has c = 0.665, x = 0 and m =
    // 0.285, giving (0.285, 0.95, 0.285).
    const double h = std::fmod(hue, 360.0) / 60.0;
    const double c = value * saturation;
    const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
    const double m = value - c;
    Rgb rgb{0, 0, 0};
    switch (static_cast<int>(h)) {
    case 0: rgb = {c, x, 0}; break;
    case 1: rgb = {x, c, 0}; break;
    case 2: rgb = {0, c, x}; break;
    case 3: rgb = {0, x, c}; break;
    case 4: rgb = {x, 0, c}; break;
    default: rgb = {c, 0, x}; break;
    }
    return {rgb.r + m, rgb.g + m, rgb.b + m};
}

Rgb towards_white(Rgb colour, double amount)
{
    return {colour.r + (1.0 - colour.r) * amount, colour.g + (1.0 - colour.g) * amount,
            colour.b + (1.0 - colour.b) * amount};
}

// Adding 0.5 rounds to nearest; 1.0 gives 255.5, cut to 255.
std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }

bool inside_circle(int x, int y, int cx, int cy, int radius)
{
    const int dx = x - cx;
    const int dy = y - cy;
    return dx * dx + dy * dy <= radius * radius;
}

} // namespace

engine::Texture cover_picture(int book, int lesson)
{
    // Books sit 60 degrees apart on the colour wheel; the lessons of a book drift a little
    // around their book's hue, so neighbouring lessons still differ.
    const double hue = 360.0 + (book - 1) * 60.0 + lesson * 2.5;
    // Saturation 0 makes book 0 grey whatever its hue. Others cycle through 0.70, 0.62, 0.54 and
    // 0.46.
    const double saturation = book == 0 ? 0.0 : 0.70 - (lesson % 4) * 0.08;

    constexpr int band_top = 620;
    constexpr int band_bottom = 740;
    constexpr int dot_radius = 20;
    constexpr int dot_spacing = 56;
    // Centre of the first dot. Three lessons give (900 - 168) / 2 + 28 = 394, so the dots sit at
    // 394, 450 and 506, around the middle. Up to 16 dots fit the width.
    const int dots_left = (cover_side - lesson * dot_spacing) / 2 + dot_spacing / 2;
    const int dots_y = (band_top + band_bottom) / 2;
    const int circle_radius = lesson == 0 ? 190 : 120;

    engine::Texture picture;
    picture.width = cover_side;
    picture.height = cover_side;
    picture.rgba.resize(static_cast<std::size_t>(cover_side) * cover_side * 4);
    for (int y = 0; y < cover_side; ++y) {
        const Rgb row = from_hsv(hue, saturation, 0.95 - 0.40 * y / cover_side);
        for (int x = 0; x < cover_side; ++x) {
            Rgb colour = row;
            if (inside_circle(x, y, cover_side / 2, 300, circle_radius))
                colour = towards_white(row, 0.55);
            if (y >= band_top && y < band_bottom) {
                colour = towards_white(row, 0.80);
                for (int i = 0; i < lesson; ++i) {
                    if (inside_circle(x, y, dots_left + i * dot_spacing, dots_y, dot_radius))
                        colour = from_hsv(hue, saturation, 0.45);
                }
            }
            std::uint8_t* pixel = &picture.rgba[(static_cast<std::size_t>(y) * cover_side + x) * 4];
            pixel[0] = channel(colour.r);
            pixel[1] = channel(colour.g);
            pixel[2] = channel(colour.b);
            pixel[3] = 255;
        }
    }
    return picture;
}

} // namespace orv::tools::demo
