/*
 * Checks that xr_result_string, with no instance to ask for a name, falls back to the number for
 * an error, for success and for a large negative value.
 */
#include <gtest/gtest.h>

#include "xr/xr_result.h"

namespace {

TEST(XrResultString, WithoutAnInstanceGivesTheNumber) {
    char buffer[64];
    EXPECT_STREQ(lumetra::xr_result_string(XR_NULL_HANDLE, XR_ERROR_RUNTIME_FAILURE, buffer),
                 "XrResult(-2)");
    EXPECT_STREQ(lumetra::xr_result_string(XR_NULL_HANDLE, XR_SUCCESS, buffer), "XrResult(0)");
    EXPECT_STREQ(lumetra::xr_result_string(XR_NULL_HANDLE, static_cast<XrResult>(-1000300000),
                                           buffer),
                 "XrResult(-1000300000)");
}

}  // namespace
