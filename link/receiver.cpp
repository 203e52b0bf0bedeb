// The receive side: what the receiver keeps of the frames that frame_scan
// reads (the exchanges they answer), the poll that feeds it, the timed wait,
// and the link's opening and closing.
#include <algorithm>

#include "link/frames.h"
#include "link/link_machinery.h"
#include "link/reader_waits.h"

namespace korva {

namespace {

// A start bit, eight data bits and a stop bit.
constexpr int64_t BITS_PER_BYTE = 10;
// The line's speed when the settings name none.
constexpr uint32_t DEFAULT_BAUD = 9600;
// A wait that has not yet seen its deadline pass.
constexpr int64_t NO_GRACE_END = -1;
// A wait that has taken no byte yet.
constexpr int64_t NO_BYTE = -1;

// Stores one section data byte, or drops it when the section is full.
void store_data_byte(ReaderLink& link, uint8_t byte) {
    if (link.room == 0 || link.write_ptr == nullptr) return;
    *link.write_ptr++ = byte;
    --link.room;
}

// Back to hunting for the next DLE STX; what the frame brought is left as
// it is.
void hunt(ReaderLink& link) {
    link.scan = FrameScan{};
}

// The header is complete: find the request waiting for this frame, or give
// the frame an exchange of its own; a frame that has no descriptor is
// skipped.
void match_frame(ReaderLink& link) {
    link.write_ptr = nullptr;
    link.room = 0;
    const uint8_t code = link.scan.code;
    const uint8_t subcode = link.scan.subcode;
    link.current = exchange_find(code, subcode, ExchangeState::PENDING, link);
    if (link.current != nullptr) return;
    Exchange* created = exchange_create(code, subcode, link, ExchangeState::PENDING, handle_report);
    if (created == nullptr) {
        hunt(link);
        return;
    }
    link.current = created;
    link.last = created;
    exchange_insert(link);
}

// A section mark: the following data goes to the start of that section,
// which holds capacity + 1 bytes, at most capacity of them written.
void open_section(ReaderLink& link, Exchange& e) {
    link.write_ptr = e.section[link.scan.section].data();
    link.room = e.capacity[link.scan.section];
}

// A data byte of the body. A plain byte before any section mark (right
// after the subcode) frees the exchange; a doubled DLE with no room left
// abandons the frame, the exchange keeping its state; any other byte is
// stored, or dropped when the section is full.
void data_byte(ReaderLink& link, uint8_t byte) {
    if (link.scan.section == SECTION_NONE && byte != DLE) {
        exchange_free(link, link.current);
        link.current = nullptr;
        ++link.discarded_frames;
        hunt(link);
    } else if (byte == DLE && link.room == 0) {
        ++link.discarded_frames;  // abandoned; the exchange keeps its state
        hunt(link);
    } else {
        store_data_byte(link, byte);
    }
}

// The check byte ends the frame.
void check_byte(ReaderLink& link, Exchange& e, uint8_t byte) {
    link.write_ptr = nullptr;
    link.room = 0;
    e.check_received = byte;
    if (byte == link.scan.check) {
        link.frame_complete = 1;
        e.state = ExchangeState::ANSWERED;
        link.last = &e;
        link.current = nullptr;
        ++link.sequence_counter;
    } else {
        e.state = ExchangeState::DONE;
        ++link.discarded_frames;
    }
}

// How long one read of the port's time-outs lasts when nothing comes.
int64_t idle_read_ms(const SerialPort& port) {
    return silent_read_ms(port.time_outs, std::min(port.read_chunk, READ_CHUNK)).value_or(0);
}

// A frame is under way when the receiver is inside one, or when bytes that
// were read still wait in the ring, and its last byte came within one idle
// read: receiver state left by a stray byte long ago is no frame coming.
bool frame_under_way(const ReaderLink& link, const SerialPort& port, int64_t last_byte_ms,
                     int64_t now_ms) {
    if (link.scan.state == FrameState::HUNT && port.rx_count == 0) return false;
    return last_byte_ms != NO_BYTE && now_ms - last_byte_ms <= idle_read_ms(port);
}

// How long a frame under way at a wait's deadline may take to finish: the
// longest frame's time on the wire at the line's speed, and one idle read
// of the port's time-outs for its last bytes to be taken in.
int64_t frame_grace_ms(const SerialPort& port) {
    const uint32_t baud =
        port.line_settings.baud_rate != 0 ? port.line_settings.baud_rate : DEFAULT_BAUD;
    const int64_t bits = static_cast<int64_t>(longest_frame_length()) * BITS_PER_BYTE;
    const int64_t wire_ms = (bits * 1000 + baud - 1) / baud;
    return wire_ms + idle_read_ms(port);
}

}  // namespace

void receive_byte(ReaderLink& link, uint8_t byte) {
    const FrameByte what = scan_frame_byte(link.scan, byte);
    switch (what) {
        case FrameByte::LEAD:
            link.room = 0;
            link.write_ptr = nullptr;
            return;
        case FrameByte::DIRECTION:
            if (byte != DIRECTION_TO_READER && byte != DIRECTION_FROM_READER) {
                ++link.discarded_frames;
                hunt(link);
            }
            return;
        case FrameByte::SUBCODE:
            match_frame(link);
            return;
        case FrameByte::ESCAPE:
        case FrameByte::SECTION:
        case FrameByte::DATA:
        case FrameByte::END:
        case FrameByte::BROKEN:
        case FrameByte::CHECK:
            break;
        default:
            return;  // between frames, or a header byte
    }
    Exchange* e = link.current;
    if (e == nullptr) {
        hunt(link);
        return;
    }
    if (what == FrameByte::SECTION) open_section(link, *e);
    if (what == FrameByte::DATA) data_byte(link, byte);
    if (what == FrameByte::BROKEN) {
        e->state = ExchangeState::DONE;
        ++link.discarded_frames;
    }
    if (what == FrameByte::CHECK) check_byte(link, *e, byte);
}

uint8_t link_poll(ReaderLink& link) {
    if (link.port == nullptr) return 0;
    SerialPort& port = *link.port;
    if (port.rx_count == 0) fill_receive_ring(port);
    if (port.rx_count == 0) return 0;
    receive_byte(link, take_received_byte(port));
    if (link.frame_complete) {
        if (Exchange* e = link.last; e != nullptr && e->handler != nullptr) {
            // The handler frees the exchange: take what it needs first.
            const ResponseHandler handler = e->handler;
            handler(link, e->code, e->subcode);
        }
        link.frame_complete = 0;
    }
    return 1;
}

uint8_t await_answer(ReaderLink& link, uint8_t code, uint8_t seconds) {
    if (link.clock == nullptr) return 0;
    Clock& clock = *link.clock;
    const int64_t deadline = clock.calendar_seconds() + seconds;
    int64_t grace_end = NO_GRACE_END;
    int64_t last_byte_ms = NO_BYTE;
    link.answered = 0;
    while (link.answered != code) {
        // A device that is gone sends nothing more: no wait waits for it,
        // once the bytes it sent before are taken in.
        if (link.port != nullptr && port_gone(*link.port) && link.port->rx_count == 0) break;
        if (clock.calendar_seconds() > deadline) {
            // The deadline is not a frame boundary: a read begun before it
            // may have brought the first bytes of the answer. A frame under
            // way is received to its end, within the time the longest frame
            // takes; with nothing under way the wait ends here.
            const int64_t now = clock.calendar_ms();
            if (link.port == nullptr || !frame_under_way(link, *link.port, last_byte_ms, now))
                break;
            if (grace_end == NO_GRACE_END) grace_end = now + frame_grace_ms(*link.port);
            if (now >= grace_end) break;
        }
        const int64_t before = clock.calendar_ms();
        if (link_poll(link) != 0) {
            last_byte_ms = clock.calendar_ms();
        } else if (clock.calendar_ms() == before) {
            // The read came back empty without waiting (a broken or closed
            // line): wait a little rather than spin.
            clock.sleep_ms(waits::EMPTY_READ_BACKOFF_MS);
        }
    }
    if (link.answered == code) return code;
    exchange_free_all(link);
    return 0;
}

void link_open(ReaderLink& link, SerialPort& port, Clock& clock) {
    reset_rings(port);
    fill_receive_ring(port);
    exchange_free_all(link);
    link = ReaderLink{};
    link.port = &port;
    link.clock = &clock;
    link_poll(link);
    clock.sleep_ms(waits::LINK_OPEN_SETTLE_MS);
}

void link_close(ReaderLink& link) {
    exchange_free_all(link);
}

}  // namespace korva
