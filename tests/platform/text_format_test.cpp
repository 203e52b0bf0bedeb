#include "platform/text_format.h"

#include <gtest/gtest.h>

#include <string>

namespace korva {
namespace {

// Around the stack buffer's size (512) and far beyond it, nothing is cut.
TEST(TextFormat, WholeTextAppendedWhateverItsLength) {
    for (std::size_t size : {0, 1, 510, 511, 512, 513, 5000}) {
        const std::string name(size, 'n');
        std::string text = "head:";
        append_format(text, "[%s]%d", name.c_str(), 42);
        EXPECT_EQ(text, "head:[" + name + "]42") << size;
        EXPECT_EQ(format_text("%s|", name.c_str()), name + "|") << size;
    }
}

TEST(TextFormat, ZeroBytesAreKept) {
    EXPECT_EQ(format_text("a%cb", 0), std::string("a\0b", 3));
}

}  // namespace
}  // namespace korva
