#include "serial/win32_line_format.h"

namespace korva {

void apply_line_format(const LineSettings& settings, DCB& dcb) {
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = settings.baud_rate;
    dcb.ByteSize = settings.byte_size;
    dcb.Parity = settings.parity;
    dcb.StopBits = settings.stop_bits;
    dcb.fRtsControl = settings.rts_control & 3u;
    dcb.fDtrControl = settings.dtr_control & 3u;
    dcb.fOutxCtsFlow = settings.outx_cts_flow;
    dcb.fOutxDsrFlow = settings.outx_dsr_flow;
    dcb.fTXContinueOnXoff = settings.tx_continue_on_xoff;
    dcb.fOutX = settings.out_x;
    dcb.fInX = settings.in_x;
    dcb.fBinary = TRUE;
    dcb.fParity = settings.parity != NOPARITY;
    dcb.fAbortOnError = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
}

void read_line_format(const DCB& dcb, LineSettings& settings) {
    settings.baud_rate = dcb.BaudRate;
    settings.byte_size = dcb.ByteSize;
    settings.parity = dcb.Parity;
    settings.stop_bits = dcb.StopBits;
    settings.rts_control = static_cast<uint8_t>(dcb.fRtsControl);
    settings.dtr_control = static_cast<uint8_t>(dcb.fDtrControl);
    settings.outx_cts_flow = dcb.fOutxCtsFlow != 0;
    settings.outx_dsr_flow = dcb.fOutxDsrFlow != 0;
    settings.tx_continue_on_xoff = dcb.fTXContinueOnXoff != 0;
    settings.out_x = dcb.fOutX != 0;
    settings.in_x = dcb.fInX != 0;
}

ReadOutcome read_through_line_errors(const std::function<ReadOutcome()>& read,
                                     const std::function<void()>& clear_error) {
    for (int attempt = 0;; ++attempt) {
        const ReadOutcome outcome = read();
        if (outcome.done || outcome.error != ERROR_OPERATION_ABORTED) return outcome;
        // The port reads again only once its error is cleared, even when
        // this read is the last one made.
        clear_error();
        if (attempt == LINE_ERROR_RETRIES) return outcome;
    }
}

}  // namespace korva
