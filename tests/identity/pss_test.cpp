/*
 * Tests the PSS layer behind the identity commands: the CRC over frame bytes, the fixed frames
 * built for a reader address, the start check that judges the bytes a reader sends on start-up,
 * and the scan that finds a reader's speed and pad. Each test builds a PssBench whose simulated
 * peer answers on a virtual clock. It then checks the returned result, the text written to the
 * screen and the serial settings left behind. A PssDialogue is built from one caller profile, and
 * that profile decides which start bytes pass and how each screen line is padded.
 */
#include "pss/pss.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "identity/identity_commands.h"
#include "maintenance/tla_preparation.h"
#include "tests/identity/pss_test_helpers.h"
#include "tests/support/pss_test_peer.h"

namespace korva::testing {
namespace {

// Screen text the start check writes for the sup_tla and cb callers; the charge caller writes
// START_CHECK_CHARGE instead.
const char START_CHECK_SUP_TLA_CB[] =
    "\n           VERIFICATION LECTEUR EN COURS...                              ";
const char START_CHECK_CHARGE[] =
    "\r REPONSE > VERIFICATION LECTEUR EN COURS...                      ";

// Builds the line written before each probe, and only the charge caller gets the reply prefix. For
// the cb caller at 9600 and pad 3, it ends with "9600 Bauds  PAD 3 : => ".
std::string attempt(const PssProfile* caller, int speed, int pad) {
    const std::string head =
        caller == &CHARGE_PSS ? "\r REPONSE > DETECTION : VITESSE : " : "\r DETECTION : VITESSE : ";
    return head + std::to_string(speed) + " Bauds  PAD " + std::to_string(pad) + " : => ";
}

// Line written once a probe is answered. The three callers pad it differently, so the tests
// compare whole output strings.
std::string connected(const PssProfile* caller) {
    if (caller == &SUP_TLA_PSS) return "\r           CONNEXION LECTEUR OK";
    if (caller == &CB_PSS) return "\r           CONNEXION LECTEUR OK                              ";
    return "\r REPONSE > CONNEXION LECTEUR OK                            ";
}

// --- CRC and frames -------------------------------------------------------

TEST(PssCrc, CheckValueAndAgreementWithTheTextbookForm) {
    const std::string digits = "123456789";
    // 0x2189 is the expected CRC of the nine ASCII digits, the usual check value for this CRC
    // form.
    EXPECT_EQ(pss_crc16(reinterpret_cast<const uint8_t*>(digits.data()), 9), 0x2189);
    // A fixed seed keeps the 200 random buffers, each 0 to 39 bytes long, the same on every run.
    std::mt19937 gen(7);
    for (int round = 0; round < 200; ++round) {
        Bytes data(gen() % 40);
        for (uint8_t& b : data) b = static_cast<uint8_t>(gen());
        EXPECT_EQ(pss_crc16(data.data(), static_cast<int16_t>(data.size())),
                  kermit_crc(data.data(), data.size()));
    }
    // A count below 1 covers nothing.
    EXPECT_EQ(pss_crc16(reinterpret_cast<const uint8_t*>(digits.data()), 0), 0);
    // Negative counts also give 0.
    EXPECT_EQ(pss_crc16(reinterpret_cast<const uint8_t*>(digits.data()), -3), 0);
}

TEST(PssFrames, WorkedValuesForPad2) {
    // Pad 2 gives address 2 * 16 + 15 = 0x2F, which is the first byte of every frame below.
    EXPECT_EQ(frame_bytes(PssFrameKind::PROBE, 0x2F),
              (Bytes{0x2F, 0xC0, 0x04, 0x00, 0x28, 0x00, 0xC8, 0xA9, 0xDF}));
    EXPECT_EQ(frame_bytes(PssFrameKind::REMOVE_TLA, 0x2F),
              (Bytes{0x2F, 0x40, 0x07, 0xFF, 0x01, 0x04, 0x01, 0x01, 0x04, 0x00, 0x9D, 0xFD}));
    EXPECT_EQ(frame_bytes(PssFrameKind::POLL_ANSWER, 0x2F),
              (Bytes{0x2F, 0xF8, 0x02, 0x05, 0x78, 0x51, 0xAC}));
    const Bytes payment = frame_bytes(PssFrameKind::PAYMENT_LOADING, 0x2F);
    // Only the first six bytes are compared; the last two are the CRC, which the next test checks
    // for every frame kind.
    ASSERT_EQ(payment.size(), 8u);
    EXPECT_EQ(Bytes(payment.begin(), payment.begin() + 6),
              (Bytes{0x2F, 0x40, 0x03, 0xFF, 0x01, 0xFF}));
}

TEST(PssFrames, EveryPadCarriesItsAddressAndAGoodCrc) {
    for (uint8_t pad = 0; pad < PSS_PAD_COUNT; ++pad) {
        for (PssFrameKind kind : {PssFrameKind::PROBE, PssFrameKind::REMOVE_TLA,
                                  PssFrameKind::POLL_ANSWER, PssFrameKind::PAYMENT_LOADING}) {
            const Bytes f = frame_bytes(kind, pss_address(pad));
            // Each frame starts with its address and is 5 bytes longer than its third byte. For
            // example, the pad 2 probe has 4 as its third byte and is 9 bytes long.
            ASSERT_EQ(f[0], pad * 16 + 15);
            ASSERT_EQ(f.size(), 5u + f[2]);
            // The CRC covers every byte but the last two and is stored low byte first.
            const uint16_t crc = kermit_crc(f.data(), f.size() - 2);
            EXPECT_EQ(f[f.size() - 2], crc & 0xFF);
            EXPECT_EQ(f[f.size() - 1], crc >> 8);
        }
    }
}

// --- start check -----------------------------------------------------------

struct StartCase {
    const PssProfile* caller;
    Bytes start;
    bool passes;
};

TEST(PssCheckStart, StartBytesForEachCaller) {
    // Only 'A' 0 0 or 'B' 0 0 may pass, and cb refuses 'B'. A 'C', or a nonzero second or third
    // byte, fails for every caller.
    const StartCase cases[] = {
        {&SUP_TLA_PSS, {'A', 0, 0}, true},  {&SUP_TLA_PSS, {'B', 0, 0}, true},
        {&CB_PSS, {'A', 0, 0}, true},       {&CB_PSS, {'B', 0, 0}, false},
        {&CHARGE_PSS, {'A', 0, 0}, true},   {&CHARGE_PSS, {'B', 0, 0}, true},
        {&SUP_TLA_PSS, {'C', 0, 0}, false}, {&CHARGE_PSS, {'A', 0, 1}, false},
        {&SUP_TLA_PSS, {'A', 7, 0}, false},
    };
    for (const StartCase& c : cases) {
        PssBench b;
        b.peer.boot_on_reset = false;
        b.peer.start_bytes = c.start;
        b.peer.boot(b.now());
        PssDialogue d(*c.caller);
        EXPECT_EQ(pss_check_start(b.s, d), c.passes)
            << c.caller->lines.connected << " " << c.start[0];
        // The check writes its line whether the bytes pass or not.
        EXPECT_EQ(b.out(), c.caller == &CHARGE_PSS ? START_CHECK_CHARGE : START_CHECK_SUP_TLA_CB);
    }
}

TEST(PssCheckStart, OnlyTheSecondReadCounts) {
    // A reader that sends its start bytes without boot noise before them:
    // the first read takes the start bytes and the second hears nothing.
    PssBench b;
    b.peer.boot_on_reset = false;
    b.peer.boot_bytes.clear();
    b.peer.boot(b.now());
    PssDialogue d(SUP_TLA_PSS);
    EXPECT_FALSE(pss_check_start(b.s, d));
}

TEST(PssCheckStart, BytesAlreadyWaitingAreNotThrownAway) {
    // The boot bytes are already in the port when the check starts: they
    // must be what the first read takes.
    PssBench b;
    b.peer.boot_on_reset = false;
    b.peer.boot_delay_ms = 0;
    b.peer.boot(b.now());
    b.clock.sleep_ms(500);
    PssDialogue d(CHARGE_PSS);
    EXPECT_TRUE(pss_check_start(b.s, d));
}

TEST(PssCheckStart, ReadFactorsOfEachCaller) {
    // Silent boot, start bytes after 20 s: charge's first read (factor 15)
    // has given up by then and its second (55) takes them; sup_tla's first
    // read (35) takes them and its second hears nothing.
    for (const PssProfile* caller : {&CHARGE_PSS, &SUP_TLA_PSS}) {
        PssBench b;
        b.peer.boot_on_reset = false;
        b.peer.boot_bytes.clear();
        b.peer.start_delay_ms = 20000;
        b.peer.boot(b.now());
        PssDialogue d(*caller);
        EXPECT_EQ(pss_check_start(b.s, d), caller == &CHARGE_PSS);
        // After the check, the per-byte time-out is 220 ms for charge and 140 ms for sup_tla, and
        // the interval time-out is 1000 ms for both.
        EXPECT_EQ(b.device->timeouts().per_byte_ms, caller == &CHARGE_PSS ? 220u : 140u);
        EXPECT_EQ(b.device->timeouts().interval_ms, 1000u);
    }
}

TEST(PssCheckStart, ShortStartAnswerIsNotJudgedByOldBytes) {
    // The boot noise left 'A' 0 0 in the buffer. A second read of one byte
    // 'A' lacks its two zero bytes, and one byte 'X' is no start byte.
    for (const Bytes& start : {Bytes{'A'}, Bytes{'X'}, Bytes{'B', 0}}) {
        PssBench b;
        b.peer.boot_on_reset = false;
        b.peer.boot_bytes = {'A', 0, 0, 0};
        b.peer.start_bytes = start;
        b.peer.boot(b.now());
        PssDialogue d(SUP_TLA_PSS);
        EXPECT_FALSE(pss_check_start(b.s, d)) << start.size();
    }
}

// --- detection ---------------------------------------------------------------

TEST(PssDetect, FullScanFindsEachSpeedAndPad) {
    for (uint32_t speed : {9600u, 19200u}) {
        for (uint8_t pad : {0, 2, 7, 14}) {
            PssBench b;
            b.peer.speed = speed;
            b.peer.pad = pad;
            PssDialogue d(SUP_TLA_PSS);
            // The false argument turns off the quick try, so the scan starts at pad 0 and 9600.
            ASSERT_TRUE(pss_detect(b.s, d, false));
            EXPECT_EQ(d.speed, speed);
            EXPECT_EQ(d.address, pad * 16 + 15);
            EXPECT_EQ(b.device->settings().baud_rate, speed);
            // The full scan tries all 15 pads at 9600 before moving to 19200. So pad 7 at 19200
            // takes 15 + 7 + 1 = 23 probes, and pad 2 at 9600 takes 3.
            const std::size_t probes = (speed == 19200 ? 15u : 0u) + pad + 1u;
            EXPECT_EQ(b.peer.probe_bauds.size(), probes);
            EXPECT_EQ(b.peer.bad_crc, 0);
        }
    }
}

TEST(PssDetect, Pad0At19200IsFoundOnTheFirst19200Attempt) {
    PssBench b;
    b.peer.speed = 19200;
    b.peer.pad = 0;
    PssDialogue d(CB_PSS);
    ASSERT_TRUE(pss_detect(b.s, d, false));
    // Fifteen failed attempts at 9600 come first, then the 19200 pad 0 attempt, directly followed
    // by its connected line.
    std::string expected;
    for (int pad = 0; pad < 15; ++pad) expected += attempt(&CB_PSS, 9600, pad);
    expected += attempt(&CB_PSS, 19200, 0) + connected(&CB_PSS);
    EXPECT_EQ(b.out(), expected);
    EXPECT_EQ(b.peer.probe_bauds.size(), 16u);
    EXPECT_EQ(b.peer.probe_bauds.back(), 19200u);
}

TEST(PssDetect, QuickTryDecidesOnTheSecondProbe) {
    // The reader sleeps through the first probe and answers the second.
    PssBench b;
    // silent_probes lists the indexes of probes the peer ignores.
    b.peer.silent_probes = {0};
    PssDialogue d(CHARGE_PSS);
    ASSERT_TRUE(pss_detect(b.s, d, true));
    // The quick try writes a single attempt line for its pair of probes, at pad 2, where the
    // default peer sits.
    EXPECT_EQ(b.out(), attempt(&CHARGE_PSS, 9600, 2) + connected(&CHARGE_PSS));
    EXPECT_EQ(b.peer.probe_bauds.size(), 2u);
    EXPECT_EQ(d.address, 0x2F);
    EXPECT_EQ(d.speed, 9600u);
}

TEST(PssDetect, QuickTryIgnoresAnAnswerToTheFirstProbeOnly) {
    PssBench b;
    b.peer.silent_probes = {1};  // answers the first probe, not the second
    PssDialogue d(CHARGE_PSS);
    ASSERT_TRUE(pss_detect(b.s, d, true));
    // Quick try at both speeds, then the full scan up to PAD 2 at 9600.
    EXPECT_EQ(b.out(), attempt(&CHARGE_PSS, 9600, 2) + attempt(&CHARGE_PSS, 19200, 2) +
                           attempt(&CHARGE_PSS, 9600, 0) + attempt(&CHARGE_PSS, 9600, 1) +
                           attempt(&CHARGE_PSS, 9600, 2) + connected(&CHARGE_PSS));
    // Two quick-try probes at each speed, then three full-scan probes at 9600 for pads 0 to 2, for
    // seven probes in all.
    EXPECT_EQ(b.peer.probe_bauds,
              (std::vector<uint32_t>{9600, 9600, 19200, 19200, 9600, 9600, 9600}));
}

TEST(PssDetect, QuickTryAt19200) {
    PssBench b;
    b.peer.speed = 19200;
    PssDialogue d(CHARGE_PSS);
    ASSERT_TRUE(pss_detect(b.s, d, true));
    // Two quick-try probes at 9600 go unanswered, then two at 19200 find the reader.
    EXPECT_EQ(b.peer.probe_bauds.size(), 4u);
    EXPECT_EQ(d.speed, 19200u);
    EXPECT_EQ(b.device->settings().baud_rate, 19200u);
}

TEST(PssDetect, EightOrTenByteAnswersAreNotDetected) {
    for (std::size_t length : {8u, 10u}) {
        PssBench b;
        b.peer.probe_answer_length = length;
        PssDialogue d(SUP_TLA_PSS);
        EXPECT_FALSE(pss_detect(b.s, d, false));
        // An answer of the wrong length counts as no answer, so all 15 pads are probed at both
        // speeds: 30 probes.
        EXPECT_EQ(b.peer.probe_bauds.size(), 30u);
        // The last attempt line stays; nothing follows it.
        const std::string last = attempt(&SUP_TLA_PSS, 19200, 14);
        EXPECT_TRUE(ends_with(b.out(), last));
        // Left at 19200 baud with the raw time-outs of the last read.
        EXPECT_EQ(b.device->settings().baud_rate, 19200u);
        // The port is not put back after a failed scan; it keeps the gathering_read(1000, 8, 1)
        // time-outs.
        EXPECT_EQ(b.device->timeouts(), gathering_read(1000, 8, 1));
    }
}

TEST(PssDetect, FullScanWithQuickTryNoReaderSends34Probes) {
    PssBench b;
    b.peer.pad = 15;  // never matches an address
    PssDialogue d(CHARGE_PSS);
    EXPECT_FALSE(pss_detect(b.s, d, true));
    // 4 quick-try probes plus the 30 of the full scan.
    EXPECT_EQ(b.peer.probe_bauds.size(), 34u);
    EXPECT_EQ(b.peer.bad_crc, 0);
    EXPECT_FALSE(d.ends_session);
}

TEST(PssDetect, RefusedSpeedClearsRunningAndTheScanGoesOn) {
    PssBench b;
    b.peer.pad = 4;
    // A read chunk changed here shows that a refused setting puts it back to READ_CHUNK.
    b.s.reader.port.read_chunk = 16;
    b.device->refuse_settings(true);
    PssDialogue d(SUP_TLA_PSS);
    // The port stays at 9600, where the reader answers.
    EXPECT_TRUE(pss_detect(b.s, d, false));
    // A refused speed change marks the dialogue as ending the session. Detection still reports the
    // reader at pad 4, address 4 * 16 + 15 = 0x4F.
    EXPECT_TRUE(d.ends_session);
    EXPECT_EQ(b.s.reader.port.read_chunk, READ_CHUNK);
    EXPECT_EQ(d.address, 0x4F);
}

}  // namespace
}  // namespace korva::testing
