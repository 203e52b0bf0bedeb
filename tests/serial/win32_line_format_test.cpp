// The device-control block that the session sets, from whatever a driver or
// the last program left, and reading through the line errors of a port
// whose driver stops on them.
#include "serial/win32_line_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace korva {
namespace {

// A block as a driver may keep it from another program: every flag that
// changes what the session's bytes become turned on.
DCB left_by_another_program() {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.fBinary = FALSE;
    dcb.fParity = TRUE;
    dcb.fAbortOnError = TRUE;
    dcb.fDsrSensitivity = TRUE;
    dcb.fNull = TRUE;
    dcb.fErrorChar = TRUE;
    dcb.fOutX = dcb.fInX = dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = TRUE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.XonChar = 0x11;
    return dcb;
}

TEST(Win32LineFormat, TheSessionsSettingsTurnEveryFlagItDependsOnOff) {
    DCB dcb = left_by_another_program();
    apply_line_format(LineSettings{}, dcb);
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.fAbortOnError, 0u);
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fParity, 0u);
    EXPECT_EQ(dcb.fDsrSensitivity, 0u);
    EXPECT_EQ(dcb.fNull, 0u);
    EXPECT_EQ(dcb.fErrorChar, 0u);
    EXPECT_EQ(dcb.fOutX | dcb.fInX | dcb.fOutxCtsFlow | dcb.fOutxDsrFlow, 0u);
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_EQ(dcb.XonChar, 0x11) << "a field the session does not use is kept";
}

// Reads as they come out one after the other, and how often the error was
// cleared.
struct Reads {
    std::vector<ReadOutcome> outcomes;
    std::size_t next = 0;
    int cleared = 0;
    ReadOutcome run() {
        return read_through_line_errors([this] { return outcomes.at(next++); },
                                        [this] { ++cleared; });
    }
};

const ReadOutcome ABORTED{false, 0, ERROR_OPERATION_ABORTED};

TEST(Win32LineFormat, AReadAbortedByALineErrorIsClearedAndMadeAgain) {
    Reads reads{{ABORTED, ABORTED, {true, 7, 0}}};
    const ReadOutcome outcome = reads.run();
    EXPECT_EQ(outcome.got, 7u);
    EXPECT_EQ(reads.cleared, 2);
}

TEST(Win32LineFormat, ALineThatKeepsAbortingIsClearedAndGivenUp) {
    Reads reads{{ABORTED, ABORTED, ABORTED, ABORTED, {true, 7, 0}}};
    EXPECT_FALSE(reads.run().done);
    EXPECT_EQ(reads.next, static_cast<std::size_t>(LINE_ERROR_RETRIES + 1));
    EXPECT_EQ(reads.cleared, LINE_ERROR_RETRIES + 1);
}

}  // namespace
}  // namespace korva
