// The PSS dialogue: the second, raw protocol that the reader speaks while its
// TLA software runs. Each caller hands its own profile: the lines it prints
// and how its steps differ. The dialogue reaches the line only through the raw interface of
// link/reader.h.
//
// A dialogue lives inside one command: the start check after a reset, the
// scan for the line speed and PSS address, then the TLA removal or the
// payment-loading switch, and, when the reader accepted, the wait for its
// restart into the framed protocol and the maintenance hold.
#pragma once

#include <array>
#include <cstdint>

#include "pss/pss_frame.h"
#include "session/session.h"

namespace korva {

// What a caller prints at each step of the dialogue; nullptr (a line it
// does not name): nothing.
struct PssLines {
    const char* start_check = nullptr;
    const char* detection = nullptr;  // a format: the speed in baud, then the PAD
    const char* connected = nullptr;
    const char* no_link = nullptr;
    const char* question = nullptr;
    const char* fse_present = nullptr;
    const char* refused = nullptr;
    const char* restart_request = nullptr;
    const char* restart_request_blank = nullptr;
    const char* no_startup_frame = nullptr;
    const char* startup_frame_seen = nullptr;
    const char* hold_refused = nullptr;
    const char* hold_accepted = nullptr;
};

// How one caller's dialogue goes; what it does not name, it does not do.
struct PssProfile {
    PssLines lines;
    // The read factors: the first read after the reset request, the read
    // that must bring the start bytes, the read of the poll's answer.
    uint8_t boot_factor;
    uint8_t start_factor;
    bool start_b = false;  // 'B' is a start byte as well as 'A'
    uint8_t poll_factor;
    // An unanswered removal or poll frame is PssOutcome::NO_LINK.
    bool silence_is_lost_link = false;
    // Refusal, FSE or an unlisted status end the session; unlisted repeats.
    bool insists = false;
    // Asks for the restart before waiting for the start-up frame.
    bool restart_request_first = false;
    // Waits without limit, blinking the restart request.
    bool blinks_for_restart = false;
};

// Outcomes of the TLA removal dialogue.
enum class PssOutcome : uint8_t {
    ACCEPTED = 0,     // the reader accepted and restarts
    REFUSED = 1,      // the user refused on the reader
    FSE_PRESENT = 2,  // an FSE is still stored in the reader
    OTHER = 3,        // any other status, or no status at all
    NO_LINK = 4,      // the removal or the poll frame went unanswered (silence_is_lost_link)
};

// Status byte (index 4) of the answer to the poll frame.
constexpr uint8_t PSS_STATUS_ACCEPTED = 0x00;
constexpr uint8_t PSS_STATUS_REFUSED = 0x92;
constexpr uint8_t PSS_STATUS_FSE_PRESENT = 0x94;
constexpr uint32_t PSS_STATUS_INDEX = 4;

// The address byte of a reader at PSS address pad (0 to 14): pad x 16 + 15.
constexpr uint8_t pss_address(uint8_t pad) {
    return static_cast<uint8_t>(pad * 16 + 15);
}
constexpr uint8_t PSS_QUICK_TRY_PAD = 2;
constexpr uint8_t PSS_PAD_COUNT = 15;
constexpr uint8_t PSS_PROBE_ANSWER_LENGTH = 9;

enum class PssFrameKind : uint8_t { PROBE, REMOVE_TLA, POLL_ANSWER, PAYMENT_LOADING };

// A frame as it goes on the wire: address, control, length, data, CRC low
// byte, CRC high byte.
struct PssFrame {
    std::array<uint8_t, 16> bytes{};
    uint8_t length = 0;
};

PssFrame pss_frame(PssFrameKind kind, uint8_t address);

// The state of one dialogue: the caller's profile, what detection found,
// and the reply buffer that holds one whole read chunk.
struct PssDialogue {
    explicit PssDialogue(const PssProfile& profile_) : profile(profile_) {}

    const PssProfile& profile;
    uint8_t address = pss_address(PSS_QUICK_TRY_PAD);
    uint32_t speed = 0;  // 0 until detected
    std::array<uint8_t, READ_CHUNK> reply{};
    uint32_t reply_count = 0;
    // The session ends after the command: the port refused a speed or the
    // framed settings, or (a profile that insists) the reader refused the
    // removal, reported an FSE or answered with an unlisted status.
    bool ends_session = false;
};

// What the command that ran the dialogue did: outcome, and whether the
// dialogue ends the session.
inline CommandResult pss_result(const PssDialogue& d, Outcome outcome) {
    return {outcome, d.ends_session};
}

// Reset request, then two raw reads; only the second counts. True when it
// brought the start bytes ('A', or 'B' where the profile takes it, then two
// zero bytes).
bool pss_check_start(Session& s, PssDialogue& d);
// Finds the speed and PSS address at which the reader answers a probe with
// exactly nine bytes; with quick_try, PAD 2 is tried first at each speed.
// False leaves the port at the last speed tried.
bool pss_detect(Session& s, PssDialogue& d, bool quick_try);
// The removal frame, the question on the reader and the poll for its answer.
// For a profile that insists, an unlisted status (or an answer too short to
// carry one) repeats the dialogue; it ends when another outcome comes or
// when the reader stops answering the removal frame or the poll.
PssOutcome pss_remove_tla(Session& s, PssDialogue& d);
// Sends the payment-loading frame; no answer is read.
void pss_payment_loading(Session& s, PssDialogue& d);
// Back to the framed settings, the wait for the reader's start-up frame and
// the maintenance hold. True when the reader accepted the hold.
bool await_restart(Session& s, PssDialogue& d);

}  // namespace korva
