#include "uPath.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Paths, JoinAndContainingFolder) {
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
    EXPECT_EQ(JoinPath("", "b"), "b");
    EXPECT_EQ(ContainingFolder("/a/b/"), "/a");
    EXPECT_EQ(ContainingFolder("/a"), "/");
    EXPECT_EQ(ContainingFolder("a"), "");
}

} // namespace
} // namespace qv
