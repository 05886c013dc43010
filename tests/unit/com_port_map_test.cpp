/*
 * Checks how COM numbers become Linux device paths, by the default rule, by added mappings and
 * after refused ones.
 */
#include "link/com_port_map.h"

#include <gtest/gtest.h>

using kestrix::link::ComPortMap;

namespace {

TEST(ComPortMap, UnmappedNumbersAreTtyS) {
    const ComPortMap map;
    EXPECT_EQ(map.devicePath(1), "/dev/ttyS0");
    // The default path counts from zero, so COM n is ttyS(n - 1) and 12 gives ttyS11; numbers
    // below 1 give an empty path.
    EXPECT_EQ(map.devicePath(12), "/dev/ttyS11");
    EXPECT_EQ(map.devicePath(0), "");
    EXPECT_EQ(map.devicePath(-3), "");
}

TEST(ComPortMap, MappingsOverrideAndRepeat) {
    ComPortMap map;
    ASSERT_TRUE(map.add("1=/dev/ttyUSB0"));
    ASSERT_TRUE(map.add("3=/dev/pts/7"));
    ASSERT_TRUE(map.add("1=/dev/ttyACM0"));  // the last word counts
    EXPECT_EQ(map.devicePath(1), "/dev/ttyACM0");
    EXPECT_EQ(map.devicePath(2), "/dev/ttyS1");
    EXPECT_EQ(map.devicePath(3), "/dev/pts/7");
}

TEST(ComPortMap, MalformedMappingsAreRefusedWithAMessage) {
    for (const char* bad : {"", "1", "=/dev/x", "1=", "x=/dev/x", "0=/dev/x", "-1=/dev/x",
                            "1.5=/dev/x", "99999999999=/dev/x"}) {
        // A new map for each text lets empty() show that a refused mapping stored nothing.
        ComPortMap map;
        std::string error;
        EXPECT_FALSE(map.add(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_TRUE(map.empty()) << bad;
    }
}

}  // namespace
