#pragma once

namespace orv::app {

// The build-time edition switch: false builds the lesson edition, true the sibling Bible
// edition (CMake option ORVESSA_BIBLE_MODE). Every edition-dependent text reads this one constant.
inline constexpr bool is_Bible_mode = ORVESSA_BIBLE_MODE != 0;

// The running build's version, compared with the published one by the version gate and printed by
// --version: the project's version in CMake, its one place.
inline constexpr const char* running_version = ORVESSA_VERSION;

} // namespace orv::app
