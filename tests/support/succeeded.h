#pragma once

#include <gtest/gtest.h>

namespace orv::test {

// For ASSERT_TRUE / EXPECT_TRUE on a Result or a Status: a failure prints the error text of the
// call instead of a bare "false".
template <class R>
::testing::AssertionResult succeeded(const R& result)
{
    if (result)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed: " << result.error();
}

} // namespace orv::test
