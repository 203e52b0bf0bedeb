/*
 * Checks that fill_exit_line inserts a UTC time with milliseconds and a signed status at a
 * template's recorded offsets, whatever their printed widths.
 */
#include "platform/exit_line.h"

#include <gtest/gtest.h>

#include <string>

namespace korva {
namespace {

// The time and the status put into their places, whatever their sizes.
TEST(ExitLine, TimeAndStatusFillTheirPlaces) {
    struct Row {
        int64_t ms;
        int status;
        const char* line;
    };
    const Row rows[] = {
        {0, 130, R"({"t":"1970-01-01T00:00:00.000Z","s":130})"},
        {1173085620123, 143, R"({"t":"2007-03-05T09:07:00.123Z","s":143})"},
        {951827696789, -1073741510, R"({"t":"2000-02-29T12:34:56.789Z","s":-1073741510})"},
        {-1, 0, R"({"t":"1969-12-31T23:59:59.999Z","s":0})"},
    };
    ExitLine line;
    const std::string text = R"({"t":"","s":})";
    text.copy(line.text.data(), text.size());
    line.length = text.size();
    // In {"t":"","s":} the pair of quotes starts at 5, so time_at is 6 and status_at 12, the
    // closing brace; the fields go in at those places.
    line.time_at = text.find("\"\"") + 1;
    line.status_at = text.size() - 1;
    for (const Row& row : rows) {
        std::array<char, EXIT_LINE_MOST> out;
        const std::size_t n = fill_exit_line(line, row.ms, row.status, out);
        EXPECT_EQ(std::string(out.data(), n), row.line);
    }
}

}  // namespace
}  // namespace korva
