/*
 * Writes a run of bytes into one reader block. download_block asks the reader to erase the block
 * and checks that the reader names the same code back, then opens a download into it. send_packets
 * then streams numbered 80-byte packets, taking each next sequence number from the reader's
 * acknowledgement. The remaining bytes go out as a final packet with sequence 0, whose
 * acknowledgement carries the reader's checksum. Progress goes to the session report at the start,
 * after each accepted packet and at the end.
 */
#include "maintenance/download.h"

#include <span>

#include "link/reader_waits.h"

namespace korva {

namespace {

// The packets-left line, right-aligned whatever the number's size.
void print_remaining(Session& s, uint32_t remaining) {
    const int r = static_cast<int>(remaining);
    // The padding shrinks as the number grows, so 5, 42 and 123 all end in the same column.
    if (remaining / 100 != 0) {
        print(s, "\r           BLOCS RESTANTS A CHARGER :   %d", r);
    } else if (remaining / 10 != 0) {
        print(s, "\r           BLOCS RESTANTS A CHARGER :    %d", r);
    } else {
        print(s, "\r           BLOCS RESTANTS A CHARGER :     %d", r);
    }
}

// The sum of a packet's bytes.
uint32_t byte_sum(std::span<const uint8_t> bytes) {
    uint32_t sum = 0;
    for (uint8_t byte : bytes) sum += byte;
    return sum;
}

// How far a download has come, as the report hears it.
struct Packets {
    uint8_t block_code;
    uint32_t total;
    uint32_t done = 0;
};

// The packets of a download opened into the block of packets.block_code.
DownloadResult send_packets(Session& s, const uint8_t* bytes, uint32_t count, Packets& packets) {
    uint8_t sequence = 1;
    uint32_t remaining_bytes = count;
    // Counts whole packets only: a count of 200 starts the countdown at 2.
    uint32_t packets_left = count / PACKET_SIZE;
    uint32_t sum = 0;
    uint32_t refusals = 0;
    const uint8_t* read = bytes;

    // Only an accepted packet moves the position, the count, the countdown
    // and the sum: a refused packet that goes out again counts once.
    while (remaining_bytes > PACKET_SIZE) {
        const std::span<const uint8_t> packet(read, PACKET_SIZE);
        const Answer<PacketAck> ack = send_packet(s.reader, sequence, packet);
        if (!ack) return DownloadResult::FAILED;

        if (ack->status == PACKET_ACCEPTED) {
            refusals = 0;
            remaining_bytes -= PACKET_SIZE;
            read += PACKET_SIZE;
            // Each accepted packet adds its sequence number to the byte sum. For example, bytes
            // summing to 1000 sent as sequence 1 add 1001.
            sum += byte_sum(packet) + sequence;
            --packets_left;
            print_remaining(s, packets_left);
            ++packets.done;
            report_progress(s.report, packets.block_code, packets.done, packets.total, false);
            sequence = ack->next_sequence;
            continue;
        }
        print_remaining(s, packets_left);
        // A refusal that names a different sequence ends the download. Otherwise the same packet
        // is sent again, up to PACKET_RESEND_LIMIT refusals in a row.
        if (ack->next_sequence != sequence) return DownloadResult::SEQUENCE_ERROR;
        if (++refusals >= PACKET_RESEND_LIMIT) return DownloadResult::FAILED;
    }

    if (remaining_bytes == 0) return DownloadResult::OK;

    const std::span<const uint8_t> last(read, remaining_bytes);
    // The final packet's bytes count toward the sum, but its sequence is 0, so nothing more is
    // added for it.
    sum += byte_sum(last);
    const Answer<PacketAck> ack = send_packet(s.reader, 0, last);
    if (!ack) return DownloadResult::FAILED;
    ++packets.done;
    print_remaining(s, packets_left);
    // The verification line is printed only when both sums match.
    if (ack->reader_sum != sum) return DownloadResult::CHECKSUM_ERROR;
    print(s, "\n           VERIFICATION CHECKSUM :");
    print(s, "  %x = %x:", ack->reader_sum, sum);
    return DownloadResult::OK;
}

}  // namespace

DownloadResult download_block(Session& s, const uint8_t* bytes, uint32_t count,
                              uint8_t block_code) {
    print(s, "\n           EFFACEMENT");
    const Answer<uint8_t> erased = ask_erase(s.reader, block_code, waits::DOWNLOAD_ERASE_S);
    if (!erased) return DownloadResult::FAILED;
    // The reader answers with the code of the block it erased; any other code counts as a failed
    // erase.
    if (*erased != block_code) {
        print(s, "\n           ECHEC EFFACEMENT ");
        return DownloadResult::FAILED;
    }

    print(s, "\n           TELECHARGEMENT EN COURS ... \n");
    if (!open_download(s.reader, block_code)) return DownloadResult::FAILED;

    // Rounds up so a partial final packet counts: a count of 200 gives a total of 3.
    Packets packets{block_code, (count + PACKET_SIZE - 1) / PACKET_SIZE};
    report_progress(s.report, block_code, packets.done, packets.total, false);
    const DownloadResult result = send_packets(s, bytes, count, packets);
    // The closing report carries the final flag whatever the result was.
    report_progress(s.report, block_code, packets.done, packets.total, true);
    return result;
}

}  // namespace korva
