/*
 * Translates LineSettings to and from a Windows DCB through small tables of value and code pairs,
 * and repeats reads that a line error aborted. apply_line_format and read_line_format both look
 * codes up with code_of and value_of, which fall back to each table's first row, so an unknown
 * code reads back as NONE, ONE or LOW and an unknown value is written as that row's code.
 * read_through_line_errors calls read and clear_error alternately and returns the last outcome.
 */
#include "serial/win32_line_format.h"

#include <algorithm>
#include <utility>

namespace korva {

namespace {

// The line settings' values and the device-control block's codes for them;
// the first row stands for any value or code that no row has.
constexpr std::pair<Parity, BYTE> PARITY_CODES[] = {{Parity::NONE, NOPARITY},
                                                    {Parity::ODD, ODDPARITY},
                                                    {Parity::EVEN, EVENPARITY},
                                                    {Parity::MARK, MARKPARITY},
                                                    {Parity::SPACE, SPACEPARITY}};
constexpr std::pair<StopBits, BYTE> STOP_BIT_CODES[] = {{StopBits::ONE, ONESTOPBIT},
                                                        {StopBits::ONE_AND_A_HALF, ONE5STOPBITS},
                                                        {StopBits::TWO, TWOSTOPBITS}};
// RTS_CONTROL_* and DTR_CONTROL_* share their codes; DTR has no toggle.
constexpr std::pair<ModemLine, DWORD> MODEM_LINE_CODES[] = {
    {ModemLine::LOW, RTS_CONTROL_DISABLE},
    {ModemLine::HIGH, RTS_CONTROL_ENABLE},
    {ModemLine::HANDSHAKE, RTS_CONTROL_HANDSHAKE},
    {ModemLine::TOGGLE, RTS_CONTROL_TOGGLE}};

template <typename Value, typename Code, std::size_t N>
Code code_of(const std::pair<Value, Code> (&table)[N], Value value) {
    for (const auto& [v, code] : table) {
        if (v == value) return code;
    }
    // No row matched. For example, a DCB Parity byte outside the five codes reads back as
    // Parity::NONE.
    return table[0].second;
}

template <typename Value, typename Code, std::size_t N>
Value value_of(const std::pair<Value, Code> (&table)[N], Code code) {
    for (const auto& [value, c] : table) {
        if (c == code) return value;
    }
    return table[0].first;
}

}  // namespace

void apply_line_format(const LineSettings& settings, DCB& dcb) {
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = settings.baud_rate;
    dcb.ByteSize = settings.byte_size;
    dcb.Parity = code_of(PARITY_CODES, settings.parity);
    dcb.StopBits = code_of(STOP_BIT_CODES, settings.stop_bits);
    dcb.fRtsControl = code_of(MODEM_LINE_CODES, settings.rts);
    // DTR takes the RTS table's codes, which it shares up to HANDSHAKE. TOGGLE's code is above
    // DTR_CONTROL_HANDSHAKE, so a DTR set to TOGGLE is written as HANDSHAKE, and lower codes pass
    // unchanged.
    dcb.fDtrControl =
        std::min<DWORD>(code_of(MODEM_LINE_CODES, settings.dtr), DTR_CONTROL_HANDSHAKE);
    dcb.fOutxCtsFlow = settings.cts_flow;
    dcb.fOutxDsrFlow = settings.dsr_flow;
    dcb.fTXContinueOnXoff = settings.tx_continue_on_xoff;
    dcb.fOutX = settings.xon_xoff_out;
    dcb.fInX = settings.xon_xoff_in;
    dcb.fBinary = TRUE;
    // The driver checks parity only when a parity other than NONE is chosen.
    dcb.fParity = settings.parity != Parity::NONE;
    dcb.fAbortOnError = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
}

void read_line_format(const DCB& dcb, LineSettings& settings) {
    settings.baud_rate = dcb.BaudRate;
    settings.byte_size = dcb.ByteSize;
    settings.parity = value_of(PARITY_CODES, dcb.Parity);
    settings.stop_bits = value_of(STOP_BIT_CODES, dcb.StopBits);
    settings.rts = value_of(MODEM_LINE_CODES, static_cast<DWORD>(dcb.fRtsControl));
    // DTR is read back through the RTS table; this works because the two tables' codes agree up to
    // HANDSHAKE.
    settings.dtr = value_of(MODEM_LINE_CODES, static_cast<DWORD>(dcb.fDtrControl));
    settings.cts_flow = dcb.fOutxCtsFlow != 0;
    settings.dsr_flow = dcb.fOutxDsrFlow != 0;
    settings.tx_continue_on_xoff = dcb.fTXContinueOnXoff != 0;
    settings.xon_xoff_out = dcb.fOutX != 0;
    settings.xon_xoff_in = dcb.fInX != 0;
}

ReadOutcome read_through_line_errors(const std::function<ReadOutcome()>& read,
                                     const std::function<void()>& clear_error) {
    for (int attempt = 0;; ++attempt) {
        const ReadOutcome outcome = read();
        // A successful read, or any failure other than an abort, ends the loop at once, so at most
        // one read is made.
        if (outcome.done || outcome.error != ERROR_OPERATION_ABORTED) return outcome;
        // The port reads again only once its error is cleared, even when
        // this read is the last one made.
        clear_error();
        // With four aborted reads (attempts 0 to 3), clear_error runs four times and the fourth
        // read's outcome is returned.
        if (attempt == LINE_ERROR_RETRIES) return outcome;
    }
}

}  // namespace korva
