#include "cataloguer/startup/command_line.h"

#include <gtest/gtest.h>

namespace dorv::cataloguer {
namespace {

TEST(FreeThreshold, Placeholder) { EXPECT_EQ(FreeThresholdOf("/f500k"), 499999); }

}  // namespace
}  // namespace dorv::cataloguer
