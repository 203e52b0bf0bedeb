// The line format of a POSIX terminal.
#include "serial/posix_line_format.h"

#include <algorithm>
#include <iterator>

namespace korva {

namespace {

// Pairs a baud number with its termios speed constant; SPEEDS is searched linearly in both
// directions.
struct SpeedEntry {
    uint32_t baud;
    speed_t code;
};
// The speeds the utility sets, and the common ones it may find on a port.
constexpr SpeedEntry SPEEDS[] = {{1200, B1200},   {2400, B2400},    {4800, B4800},
                                 {9600, B9600},   {19200, B19200},  {38400, B38400},
                                 {57600, B57600}, {115200, B115200}};
// Only these speeds may be set: 57600, for example, is in SPEEDS and reads back correctly but is
// refused by settable_speed_code.
constexpr uint32_t SETTABLE_SPEEDS[] = {9600, 19200};

// A baud not in SPEEDS, such as 300, gives nullopt.
std::optional<speed_t> speed_code(uint32_t baud) {
    for (const SpeedEntry& e : SPEEDS) {
        if (e.baud == baud) return e.code;
    }
    return std::nullopt;
}

// The reverse lookup; a code not in SPEEDS, such as B300, reads back as baud 0, which
// settable_speed_code would then refuse.
uint32_t speed_baud(speed_t code) {
    for (const SpeedEntry& e : SPEEDS) {
        if (e.code == code) return e.baud;
    }
    return 0;
}

}  // namespace

// Checks two things in order: that baud is in SETTABLE_SPEEDS, then looks up its code in SPEEDS.
// For example, 19200 passes both and yields B19200, while 115200 fails the first.
std::optional<speed_t> settable_speed_code(uint32_t baud) {
    const bool settable = std::find(std::begin(SETTABLE_SPEEDS), std::end(SETTABLE_SPEEDS), baud) !=
                          std::end(SETTABLE_SPEEDS);
    if (!settable) return std::nullopt;
    return speed_code(baud);
}

// Every flag this function owns is cleared first, so bits from an earlier setting (such as odd
// parity) never survive. When it returns false, t may already be partly changed and must not be
// applied.
bool apply_line_format(const LineSettings& settings, termios& t) {
    t.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver; both are set whatever
    // the settings say.
    t.c_cflag |= CLOCAL | CREAD;
    switch (settings.byte_size) {
        case 5:
            t.c_cflag |= CS5;
            break;
        case 6:
            t.c_cflag |= CS6;
            break;
        case 7:
            t.c_cflag |= CS7;
            break;
        case 8:
            t.c_cflag |= CS8;
            break;
        default:
            return false;
    }
    if (settings.parity == Parity::ODD) {
        t.c_cflag |= PARENB | PARODD;
    } else if (settings.parity == Parity::EVEN) {
        t.c_cflag |= PARENB;
    } else if (settings.parity != Parity::NONE) {
        return false;  // mark and space parity
    }
    if (settings.stop_bits == StopBits::TWO) {
        t.c_cflag |= CSTOPB;
    } else if (settings.stop_bits != StopBits::ONE) {
        return false;  // one and a half
    }
    // Each flow-control bool maps to exactly one bit, because every one of these bits was cleared
    // above.
    if (settings.cts_flow) t.c_cflag |= CRTSCTS;
    if (settings.xon_xoff_out) t.c_iflag |= IXON;
    if (settings.xon_xoff_in) t.c_iflag |= IXOFF;
    // Reads never wait in the driver: poll() does the timing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return true;
}

// The inverse of apply_line_format. A character size other than CS5 to CS7 reads as 8. dsr_flow
// and tx_continue_on_xoff have no termios bit here and always read as false, and IXANY is not
// read.
void read_line_format(const termios& t, LineSettings& settings) {
    // Only the output speed is read; a speed outside SPEEDS reads as 0.
    settings.baud_rate = speed_baud(::cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
        case CS5:
            settings.byte_size = 5;
            break;
        case CS6:
            settings.byte_size = 6;
            break;
        case CS7:
            settings.byte_size = 7;
            break;
        default:
            settings.byte_size = 8;
            break;
    }
    settings.parity =
        (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? Parity::ODD : Parity::EVEN) : Parity::NONE;
    settings.stop_bits = (t.c_cflag & CSTOPB) ? StopBits::TWO : StopBits::ONE;
    settings.cts_flow = (t.c_cflag & CRTSCTS) != 0;
    settings.dsr_flow = false;
    settings.tx_continue_on_xoff = false;
    settings.xon_xoff_out = (t.c_iflag & IXON) != 0;
    settings.xon_xoff_in = (t.c_iflag & IXOFF) != 0;
}

}  // namespace korva
