/*
 * Drives one SerialPort through its SerialDevice. open_port gets the device from an opener, and
 * configure_port applies a fixed 9600 8N1 format with SHORT_READ time-outs. Reads and writes go
 * through read_port and write_port, which mirror the bytes into the wire log when one is attached.
 * Received bytes are buffered in rx_ring: fill_receive_ring fills it through scratch, and
 * take_received_byte drains it one byte at a time. After each device call, note_if_gone logs the
 * device's failure once. Once the device is gone, reads and writes return 0 without calling it.
 */
#include "serial/serial_port.h"

#include <algorithm>
#include <cstring>

namespace korva {

namespace {

// Notes in the wire log, once, that the device went away and why.
void note_if_gone(SerialPort& port) {
    // gone_noted limits the note to one, although every read, write and setting call reaches this.
    if (port.gone_noted || !port_gone(port)) return;
    port.gone_noted = true;
    if (port.wire_log) {
        port.wire_log->note("serial: " + std::string(port.port_name.data()) +
                            " gone: " + port_failure(port));
    }
}

}  // namespace

// Without a handle the port is not gone, only unopened.
bool port_gone(const SerialPort& port) {
    return port.handle && !port.handle->failure().empty();
}

const std::string& port_failure(const SerialPort& port) {
    // Static, so that a reference can still be returned when there is no handle.
    static const std::string none;
    return port.handle ? port.handle->failure() : none;
}

std::string port_device(const SerialPort& port) {
    std::string device = port.handle ? port.handle->device_path() : std::string();
    // Falls back to the name mapping when there is no handle or the device reports no path.
    return device.empty() ? system_serial_device(port.port_name.data()) : device;
}

bool open_port(SerialPort& port, const SerialOpener& opener) {
    // A missing opener leaves no handle, so the open fails.
    port.handle = opener ? opener(std::string(port.port_name.data())) : nullptr;
    return port.handle != nullptr;
}

void attach_wire_log(SerialPort& port, std::unique_ptr<WireLog> log) {
    port.wire_log = std::move(log);
}

namespace {

// Low latency is asked for the session's port only, when it is configured:
// a port that is merely looked at keeps its driver's settings.
void request_low_latency(SerialPort& port) {
    // latency_requested makes the request once per port, even if configure_port runs again.
    if (port.latency_requested || !port.handle) return;
    port.latency_requested = true;
    const LowLatency latency = port.handle->request_low_latency();
    if (!port.wire_log) return;
    switch (latency) {
        case LowLatency::SET:
            port.wire_log->note("serial: low latency set (ASYNC_LOW_LATENCY), put back at close");
            break;
        case LowLatency::ALREADY_SET:
            port.wire_log->note("serial: low latency already set (ASYNC_LOW_LATENCY)");
            break;
        case LowLatency::NOT_SUPPORTED:
            port.wire_log->note("serial: low latency not supported by the device, used as it is");
            break;
    }
}

}  // namespace

bool configure_port(SerialPort& port) {
    if (!port.handle) return false;
    request_low_latency(port);
    SerialDevice& dev = *port.handle;
    // The driver's current settings are the starting point.
    dev.get_state(port.line_settings);
    LineSettings& ls = port.line_settings;
    ls.baud_rate = 9600;
    ls.byte_size = 8;
    ls.parity = Parity::NONE;
    ls.stop_bits = StopBits::ONE;
    ls.rts = ModemLine::LOW;
    ls.dtr = ModemLine::LOW;
    ls.cts_flow = false;
    ls.dsr_flow = false;
    ls.tx_continue_on_xoff = false;
    ls.xon_xoff_out = false;
    ls.xon_xoff_in = false;
    port.time_outs = SHORT_READ;
    // Both calls are made, in this order; a line format or time-outs that
    // the device refused count as a failure, as a dead port does.
    const bool timeouts_set = dev.set_timeouts(port.time_outs);
    // set_state runs before note_if_gone, so a refusal caused by a vanished device is logged.
    const bool state_set = dev.set_state(port.line_settings);
    note_if_gone(port);
    return timeouts_set && state_set;
}

bool set_port_speed(SerialPort& port) {
    if (!port.handle) return false;
    // Applies all of line_settings, so a caller changes baud_rate there first; on POSIX only 9600
    // and 19200 are accepted.
    const bool done = port.handle->set_state(port.line_settings);
    note_if_gone(port);
    return done;
}

uint32_t read_port(SerialPort& port, uint8_t* buffer, uint32_t count) {
    if (!port.handle || count == 0 || port_gone(port)) return 0;
    const auto got = static_cast<uint32_t>(port.handle->read(buffer, count));
    // Logs only the got bytes, which may be none.
    if (port.wire_log) port.wire_log->read(buffer, got);
    note_if_gone(port);
    return got;
}

uint32_t write_port(SerialPort& port, const uint8_t* buffer, uint32_t count) {
    if (!port.handle || count == 0 || port_gone(port)) return 0;
    const auto sent = static_cast<uint32_t>(port.handle->write(buffer, count));
    if (port.wire_log) port.wire_log->written(buffer, sent);
    note_if_gone(port);
    return sent;
}

void reset_rings(SerialPort& port) {
    port.rx_ring.fill(0);
    port.rx_count = port.rx_write = port.rx_read = 0;
}

void fill_receive_ring(SerialPort& port) {
    // A chunk is read only into an empty ring, so the ring never overflows;
    // the bound below keeps that true whatever a caller does.
    const uint32_t room = RING_SIZE - port.rx_count;
    // With an empty ring and read_chunk 64, want is the smallest of 64, READ_CHUNK and RING_SIZE.
    const uint32_t want = std::min({port.read_chunk, READ_CHUNK, room});
    const uint32_t got = read_port(port, port.scratch.data(), want);
    for (uint32_t i = 0; i < got; ++i) {
        port.rx_ring[port.rx_write] = port.scratch[i];
        // The write index wraps with modulo RING_SIZE, as the read index does in
        // take_received_byte.
        port.rx_write = (port.rx_write + 1) % RING_SIZE;
        ++port.rx_count;
    }
}

uint8_t take_received_byte(SerialPort& port) {
    // 0 is also a valid byte, so a caller must check rx_count first.
    if (port.rx_count == 0) return 0;
    const uint8_t byte = port.rx_ring[port.rx_read];
    port.rx_read = (port.rx_read + 1) % RING_SIZE;
    --port.rx_count;
    return byte;
}

// Always returns 1, whatever was written; a failure shows only through port_gone.
uint8_t send_byte(SerialPort& port, uint8_t byte) {
    write_port(port, &byte, 1);
    return 1;
}

uint8_t write_raw(SerialPort& port, const uint8_t* bytes, uint32_t count) {
    write_port(port, bytes, count);
    return 1;
}

uint32_t read_raw_timed(SerialPort& port, uint8_t* buffer, uint8_t factor) {
    if (port_gone(port)) return 0;
    // Allows 1000 ms of silence between bytes and a total of 4 x factor ms per byte plus 1 ms. For
    // example, factor 2 and want 64 give 513 ms.
    port.time_outs = gathering_read(1000, 4u * factor, 1);
    if (port.handle) port.handle->set_timeouts(port.time_outs);
    const uint32_t want = std::min(port.read_chunk, READ_CHUNK);
    const uint32_t got = read_port(port, port.scratch.data(), want);
    // Copies only got bytes, but buffer must be able to hold min(read_chunk, READ_CHUNK).
    if (got > 0) std::memcpy(buffer, port.scratch.data(), got);
    return got;
}

void close_port(SerialPort& port) {
    port.handle.reset();
}

}  // namespace korva
