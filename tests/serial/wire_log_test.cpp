// The wire log of the serial line: bytes, their direction and time.
#include "serial/wire_log.h"

#include <gtest/gtest.h>

#include "platform/virtual_clock.h"
#include "serial/wire_log_file.h"
#include "tests/support/session_harness.h"

namespace korva::testing {
namespace {

// The serial line records bytes only: what they mean is read above it.
TEST(WireLog, RecordsTheBytesOfBothDirections) {
    TempWorkDir dir;
    VirtualClock clock(1173085620123LL);  // 09:07:00.123
    {
        auto log = WireLog::open("wire.log", clock);
        ASSERT_NE(log, nullptr);
        const uint8_t frame[] = {0x10, 0x02, 0x02, 0xFC, 0x00, 0x10, 0x03, 0xEF};
        log->written(frame, sizeof frame);
        clock.sleep_ms(5);
        log->read(frame, 2);
    }
    EXPECT_EQ(read_file(dir.path() / "wire.log"),
              "09:07:00.123 > 10 02 02 FC 00 10 03 EF\n"
              "09:07:00.128 < 10 02\n");
}

TEST(WireLog, NoLogWhenTheFileCannotBeOpened) {
    VirtualClock clock;
    EXPECT_EQ(WireLog::open("no-such-dir/sub/wire.log", clock), nullptr);
}

// A log named as a port ("COM3.log") is a file like any other, on Windows too.
TEST(WireLog, AFileNamedAsAPortIsAFile) {
    TempWorkDir dir;
    for (const char* name : {"COM3.log", "nul.txt"}) {
        std::FILE* file = open_to_append(name);
        ASSERT_NE(file, nullptr) << name;
        EXPECT_GE(std::fputs("bytes\n", file), 0) << name;
        std::fclose(file);
        file = open_file(name, "rb");
        ASSERT_NE(file, nullptr) << name;
        char read[16] = {};
        EXPECT_EQ(std::fread(read, 1, sizeof read, file), 6u) << name;
        std::fclose(file);
        EXPECT_EQ(std::string(read), "bytes\n") << name;
        EXPECT_TRUE(remove_file(name)) << name;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << name;
    }
}

TEST(WireLog, EachPortOfSeveralHasItsOwnFile) {
    const std::pair<const char*, const char*> names[] = {
        {"wire.log", "wire.COM3.log"},
        {"wire", "wire.COM3"},
        {"/tmp/a.b/wire.log", "/tmp/a.b/wire.COM3.log"},
        {"/tmp/a.b/wire", "/tmp/a.b/wire.COM3"},
        {"C:\\a.b\\wire", "C:\\a.b\\wire.COM3"},
        {"logs/.wire", "logs/.wire.COM3"},
        {"wire.tar.log", "wire.tar.COM3.log"},
    };
    for (const auto& [path, expected] : names)
        EXPECT_EQ(wire_log_path_of_port(path, "COM3"), expected) << path;
}

}  // namespace
}  // namespace korva::testing
