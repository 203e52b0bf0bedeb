// The serial port over a simulated line: rings, chunked reads, the raw timed
// read and what configure_port asks of the device.
#include "serial/serial_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/virtual_clock.h"
#include "serial/sim_serial_device.h"
#include "tests/support/session_harness.h"

namespace korva {
namespace {

// Notes every device call in order, then does it.
class RecordingDevice : public SimSerialDevice {
  public:
    using SimSerialDevice::SimSerialDevice;
    bool get_state(LineSettings& s) override {
        // Each override appends its name and then forwards to the simulated device, so a test can
        // check which calls configure_port makes and in what order.
        calls.push_back("get_state");
        return SimSerialDevice::get_state(s);
    }
    bool set_state(const LineSettings& s) override {
        calls.push_back("set_state");
        return SimSerialDevice::set_state(s);
    }
    bool set_timeouts(const ReadTimeouts& t) override {
        calls.push_back("set_timeouts");
        return SimSerialDevice::set_timeouts(t);
    }
    // Not forwarded: the reply is whatever latency holds, so a test picks the device's answer by
    // setting that field before configuring.
    LowLatency request_low_latency() override {
        calls.push_back("request_low_latency");
        return latency;
    }
    // Tests clear this after their own setup calls, leaving only the calls made by the code under
    // test.
    std::vector<std::string> calls;
    LowLatency latency = LowLatency::NOT_SUPPORTED;
};

// clock and peer are declared before port, so they are built before and destroyed after the device
// that port owns, which is made from them.
struct Line {
    VirtualClock clock;
    ScriptedPeer peer;
    SerialPort port;
    RecordingDevice* device = nullptr;

    // The device is owned by port.handle; device is a borrowed pointer, valid while the port keeps
    // that handle, used to inspect calls and settings.
    Line() {
        auto dev = std::make_unique<RecordingDevice>(clock, peer);
        device = dev.get();
        port.handle = std::move(dev);
    }
    // Values count up from first and wrap modulo 256: bytes(300) is 0 to 255, then 0 to 43, so
    // with the default first, byte i of a stream is i while i is below 256.
    std::vector<uint8_t> bytes(std::size_t n, uint8_t first = 0) {
        std::vector<uint8_t> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
        return v;
    }
};

// The device starts with a line format unlike the session's in every checked field, so each
// expectation below proves configure_port wrote it.
TEST(SerialPort, ConfigureSetsTheLineFormatInOrder) {
    Line line;
    LineSettings odd;
    odd.baud_rate = 4800;
    odd.parity = Parity::EVEN;
    odd.xon_xoff_out = odd.xon_xoff_in = odd.cts_flow = true;
    odd.rts = odd.dtr = ModemLine::HIGH;
    line.device->set_state(odd);
    // Drops the set_state just recorded, so the expected list holds only configure_port's calls.
    line.device->calls.clear();

    ASSERT_TRUE(configure_port(line.port));
    EXPECT_EQ(line.device->calls, (std::vector<std::string>{"request_low_latency", "get_state",
                                                            "set_timeouts", "set_state"}));
    const LineSettings& s = line.device->settings();
    EXPECT_EQ(s.baud_rate, 9600u);
    EXPECT_EQ(s.byte_size, 8);
    EXPECT_EQ(s.parity, Parity::NONE);
    EXPECT_EQ(s.stop_bits, StopBits::ONE);
    EXPECT_EQ(s.rts, ModemLine::LOW);
    EXPECT_EQ(s.dtr, ModemLine::LOW);
    EXPECT_FALSE(s.cts_flow || s.dsr_flow || s.tx_continue_on_xoff || s.xon_xoff_out ||
                 s.xon_xoff_in);
    EXPECT_EQ(line.device->timeouts(), SHORT_READ);
    EXPECT_EQ(line.port.line_settings.baud_rate, 9600u);
}

TEST(SerialPort, ConfigureReportsALineFormatTheDeviceRefused) {
    Line line;
    line.device->refuse_settings(true);
    EXPECT_FALSE(configure_port(line.port));
    // Every call is still made.
    EXPECT_EQ(line.device->calls.back(), "set_state");
}

TEST(SerialPort, SpeedChangeAppliesTheSettings) {
    Line line;
    ASSERT_TRUE(configure_port(line.port));
    line.port.line_settings.baud_rate = 19200;
    // set_port_speed sends the port's own line_settings, so changing baud_rate there is how the
    // speed is chosen; a refusal makes it return false.
    EXPECT_TRUE(set_port_speed(line.port));
    EXPECT_EQ(line.device->settings().baud_rate, 19200u);
    line.device->refuse_settings(true);
    line.port.line_settings.baud_rate = 9600;
    EXPECT_FALSE(set_port_speed(line.port));
}

TEST(SerialPort, NoDeviceFailsEverything) {
    SerialPort port;
    uint8_t b = 0;
    EXPECT_FALSE(configure_port(port));
    EXPECT_FALSE(set_port_speed(port));
    EXPECT_EQ(read_port(port, &b, 1), 0u);
    EXPECT_EQ(write_port(port, &b, 1), 0u);
    EXPECT_EQ(send_byte(port, 7), 1);
}

// All 300 bytes are there at once: one fill takes a single chunk of 254, and the next fill takes
// the other 46, starting with value 254.
TEST(SerialPort, AChunkIs254BytesAndTheNextPollReadsAgain) {
    Line line;
    configure_port(line.port);
    reset_rings(line.port);
    line.peer.schedule(0, line.bytes(300));
    fill_receive_ring(line.port);
    EXPECT_EQ(line.port.rx_count, 254u);
    for (uint32_t i = 0; i < 254; ++i) ASSERT_EQ(take_received_byte(line.port), i);
    EXPECT_EQ(line.port.rx_count, 0u);
    fill_receive_ring(line.port);
    EXPECT_EQ(line.port.rx_count, 46u);
    EXPECT_EQ(take_received_byte(line.port), 254);
}

TEST(SerialPort, ReceiveRingWrapsFrom511To0) {
    Line line;
    configure_port(line.port);
    reset_rings(line.port);
    // Both indices at 510 leave two slots before the end, so the third byte lands in slot 0; the
    // write index ends at 1 after the fill and the read index after the three takes.
    line.port.rx_write = line.port.rx_read = 510;
    line.peer.schedule(0, {0xA0, 0xA1, 0xA2});
    fill_receive_ring(line.port);
    EXPECT_EQ(line.port.rx_ring[510], 0xA0);
    EXPECT_EQ(line.port.rx_ring[511], 0xA1);
    EXPECT_EQ(line.port.rx_ring[0], 0xA2);
    EXPECT_EQ(line.port.rx_write, 1u);
    EXPECT_EQ(take_received_byte(line.port), 0xA0);
    EXPECT_EQ(take_received_byte(line.port), 0xA1);
    EXPECT_EQ(take_received_byte(line.port), 0xA2);
    EXPECT_EQ(line.port.rx_read, 1u);
    EXPECT_EQ(line.port.rx_count, 0u);
}

// Two fills take 254 bytes each and the third only the room left, so the count stops at RING_SIZE
// and byte 0 is still the first taken: nothing was overwritten.
TEST(SerialPort, ReceiveRingNeverOverflows) {
    Line line;
    configure_port(line.port);
    reset_rings(line.port);
    line.peer.schedule(0, line.bytes(600));
    fill_receive_ring(line.port);
    fill_receive_ring(line.port);
    fill_receive_ring(line.port);
    EXPECT_EQ(line.port.rx_count, RING_SIZE);
    EXPECT_EQ(take_received_byte(line.port), 0);
}

TEST(SerialPort, EachByteGoesOutAtOnce) {
    Line line;
    configure_port(line.port);
    // The peer holds each byte as soon as send_byte returns.
    EXPECT_EQ(send_byte(line.port, 0x10), 1);
    EXPECT_EQ(line.peer.written(), (std::vector<uint8_t>{0x10}));
    send_byte(line.port, 0x02);
    EXPECT_EQ(line.peer.written(), (std::vector<uint8_t>{0x10, 0x02}));
    const uint8_t raw[] = {1, 2, 3};
    // write_raw returns 1 rather than a byte count, yet all three bytes reach the peer.
    EXPECT_EQ(write_raw(line.port, raw, 3), 1);
    EXPECT_EQ(line.peer.written().size(), 5u);
    EXPECT_EQ(line.peer.write_calls(), 3u);  // a raw string in one write
}

TEST(SerialPort, IdleShortReadTakesAQuarterSecond) {
    Line line;
    configure_port(line.port);
    const int64_t start = line.clock.calendar_ms();
    fill_receive_ring(line.port);
    // 255 ms is 254 bytes at 1 ms each plus 1 ms, the same wait as the silent first_bytes_read(1,
    // 1) row below.
    EXPECT_EQ(line.clock.calendar_ms() - start, 255);
}

// The read time-out rules on the simulated line: with how many bytes, and
// when, a read of a whole chunk ends. Times from the read's start.
struct ReadCase {
    const char* what;
    ReadTimeouts timeouts;
    std::vector<std::pair<int64_t, uint8_t>> arrivals;  // when, which byte
    // got is the count read_port must return; ends_ms the virtual milliseconds from the read's
    // start until it returns.
    uint32_t got;
    int64_t ends_ms;
};

// First-bytes reads return as soon as bytes are there, taking only those present then;
// first_bytes_read(0, 0) returns at once with nothing; the gathering read gets both bytes yet
// returns only at its total of 2 × 254 + 10 = 518 ms.
const ReadCase READ_CASES[] = {
    {"first bytes: ends with the first byte", first_bytes_read(1, 1), {{10, 1}, {11, 2}}, 1, 10},
    {"first bytes: takes all that is there", first_bytes_read(1, 1), {{0, 1}, {0, 2}}, 2, 0},
    {"first bytes on a silent line: the wait", first_bytes_read(1, 1), {}, 0, 255},
    {"at once: nothing there yet", first_bytes_read(0, 0), {{5, 1}}, 0, 0},
    {"gathering: the total time", gathering_read(0, 2, 10), {{5, 1}, {100, 2}}, 2, 2 * 254 + 10},
};

TEST(SerialPort, ReadsEndByTheirTimeouts) {
    for (const ReadCase& row : READ_CASES) {
        Line line;
        configure_port(line.port);
        // Set on the handle directly, overriding the time-outs configure_port just gave the
        // device.
        line.port.handle->set_timeouts(row.timeouts);
        const int64_t start = line.clock.calendar_ms();
        for (const auto& [at, byte] : row.arrivals) line.peer.schedule(start + at, {byte});
        uint8_t got[READ_CHUNK];
        EXPECT_EQ(read_port(line.port, got, READ_CHUNK), row.got) << row.what;
        EXPECT_EQ(line.clock.calendar_ms() - start, row.ends_ms) << row.what;
    }
}

TEST(SerialPort, RawTimedReadOfNothingLeavesTheBufferAndKeepsLongTimeouts) {
    Line line;
    configure_port(line.port);
    std::vector<uint8_t> buffer(READ_CHUNK, 0xAA);
    const int64_t start = line.clock.calendar_ms();
    EXPECT_EQ(read_raw_timed(line.port, buffer.data(), 2), 0u);
    // 2033 ms = 1 + 254 × 4 × 2, the total time-out of a whole chunk under gathering_read(1000, 8,
    // 1), the time-outs the port is left with as checked below.
    EXPECT_EQ(line.clock.calendar_ms() - start, 1 + 254 * 4 * 2);
    EXPECT_EQ(buffer, std::vector<uint8_t>(READ_CHUNK, 0xAA));
    EXPECT_EQ(line.port.time_outs, gathering_read(1000, 8, 1));

    // Normal polling keeps the 1000 ms interval: bytes 900 ms apart are
    // one read.
    const int64_t now = line.clock.calendar_ms();
    line.peer.schedule(now + 10, {1});
    line.peer.schedule(now + 910, {2});
    uint8_t got[READ_CHUNK];
    EXPECT_EQ(read_port(line.port, got, READ_CHUNK), 2u);

    // Until configure_port puts the short time-outs back.
    configure_port(line.port);
    const int64_t later = line.clock.calendar_ms();
    line.peer.schedule(later, {3});
    line.peer.schedule(later + 100, {4});
    // Back on the configured short time-outs, the read returns with byte 3 and leaves byte 4, due
    // 100 ms later, for the next read.
    EXPECT_EQ(read_port(line.port, got, READ_CHUNK), 1u);

    // With a 1 ms interval, a byte 2 ms after the last one came after more
    // than the interval: it is the next read's, as a byte a millisecond
    // later is not.
    line.port.handle->set_timeouts(gathering_read(1, 1, 1));
    const int64_t then = line.clock.calendar_ms();
    line.peer.schedule(then, {5});
    line.peer.schedule(then + 1, {6});
    line.peer.schedule(then + 3, {7});
    EXPECT_EQ(read_port(line.port, got, READ_CHUNK), 2u);
}

TEST(SerialPort, RawTimedReadCopiesWhatCame) {
    Line line;
    configure_port(line.port);
    line.peer.schedule(line.clock.calendar_ms() + 50, {0x06, 0x15});
    std::vector<uint8_t> buffer(READ_CHUNK, 0xAA);
    // Both bytes, arriving 50 ms in, are copied to the start of the buffer, and the byte after
    // them keeps its fill value.
    EXPECT_EQ(read_raw_timed(line.port, buffer.data(), 65), 2u);
    EXPECT_EQ(buffer[0], 0x06);
    EXPECT_EQ(buffer[1], 0x15);
    EXPECT_EQ(buffer[2], 0xAA);
}

TEST(SerialPort, AnUnpluggedLineIsGoneAndNoReadWaits) {
    Line line;
    configure_port(line.port);
    const std::string log = ::testing::TempDir() + "korva-gone-wire.log";
    std::remove(log.c_str());
    attach_wire_log(line.port, WireLog::open(log, line.clock));
    line.peer.unplug();
    uint8_t b = 1;
    EXPECT_EQ(write_port(line.port, &b, 1), 0u);
    // The start time is taken after the write, so only the two reads are timed, and neither may
    // advance the virtual clock.
    const int64_t start = line.clock.calendar_ms();
    EXPECT_EQ(read_port(line.port, &b, 1), 0u);
    EXPECT_EQ(read_raw_timed(line.port, line.port.scratch.data(), 65), 0u);
    EXPECT_EQ(line.clock.calendar_ms(), start);
    // The log is dropped before its file is read back, so the test sees what it wrote.
    line.port.wire_log.reset();
    const std::string text = korva::testing::read_file(log);
    EXPECT_NE(text.find("# serial: COM2 gone: the cable was pulled\n"), std::string::npos) << text;
    // find and rfind agreeing means a single note, though a write and two reads all met the pulled
    // cable.
    EXPECT_EQ(text.find("gone"), text.rfind("gone"));  // noted once
}

TEST(SerialPort, ConfiguringAsksForLowLatencyOnceAndTheWireLogNotesItFirst) {
    const std::pair<LowLatency, std::string> rows[] = {
        {LowLatency::SET, "serial: low latency set (ASYNC_LOW_LATENCY), put back at close"},
        {LowLatency::ALREADY_SET, "serial: low latency already set (ASYNC_LOW_LATENCY)"},
        {LowLatency::NOT_SUPPORTED,
         "serial: low latency not supported by the device, used as it is"},
    };
    for (const auto& [latency, note] : rows) {
        // A fresh working directory per row, so the relative wire.log holds only this row's lines.
        testing::TempWorkDir dir;
        Line line;
        line.device->latency = latency;
        attach_wire_log(line.port, WireLog::open("wire.log", line.clock));
        configure_port(line.port);
        // The second configure must neither ask again nor add a note: the log must hold exactly
        // one line and the call list one request.
        configure_port(line.port);
        line.port.wire_log.reset();
        EXPECT_EQ(testing::read_file("wire.log"), "09:07:00.000 # " + note + "\n");
        EXPECT_EQ(
            std::count(line.device->calls.begin(), line.device->calls.end(), "request_low_latency"),
            1);
    }
}

}  // namespace
}  // namespace korva
