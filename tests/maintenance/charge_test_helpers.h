// The bench of the charge tests of this folder: a fake reader holding a
// block list and images made to measure, and the texts they check.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "images/image_catalogue.h"
#include "maintenance/maintenance_commands.h"
#include "tests/maintenance/test_reader.h"
#include "tests/support/session_harness.h"

namespace korva::testing {

inline const std::string DONE = "\n           CHARGEMENT TERMINE";
inline const std::string BANNER =
    "\n                      ****************************************"
    "\n                      *****   !  ECHEC DU CHARGEMENT !   *****"
    "\n                      ***** FICHIER TELECHARGE INCORRECT *****"
    "\n                      ****************************************\n"
    "\n\n TAPEZ SUR UNE TOUCHE POUR TERMINER LE PROGRAMME";

// Offset in the two-part test images where the second part starts; the first part's signature ends
// here.
inline constexpr uint32_t TWO_PART_P = 1200;

// Prefixes six decimal digits as raw values 0 to 9, not ASCII, most significant first: 1000
// becomes 0,0,1,0,0,0. Lengths of 1,000,000 or more lose their top digits.
inline Bytes stored_form(const Bytes& image) {
    Bytes stored(6);
    uint32_t n = static_cast<uint32_t>(image.size());
    for (int i = 5; i >= 0; --i, n /= 10) stored[i] = static_cast<uint8_t>(n % 10);
    stored.insert(stored.end(), image.begin(), image.end());
    return stored;
}

inline Bytes image_of(std::size_t length, uint8_t image_class, uint8_t kind, uint8_t sub_kind,
                      uint8_t seed) {
    Bytes image(length);
    // A position-dependent byte pattern with a per-image seed, so a slice taken at the wrong
    // offset compares unequal.
    for (std::size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 13 + seed);
    // The serial field is set to 0xFF after the pattern is written, so every image starts with the
    // same serial bytes.
    std::fill(image.begin() + SERIAL_FIELD, image.begin() + SERIAL_FIELD_END, 0xFF);
    image[CLASS_BYTE] = image_class;
    image[KIND_BYTE] = kind;
    image[SUB_KIND_BYTE] = sub_kind;
    return image;
}

inline Bytes two_part_image(std::size_t length, uint32_t p, uint8_t kind2, uint8_t sub2) {
    Bytes image = image_of(length, 1, 0xF0, 0x0F, 3);
    // Stores p - 129 big-endian: for p = 1200 that is 1071, written as 0x04 and 0x2F.
    image[SECOND_PART_BYTES] = static_cast<uint8_t>((p - 129) >> 8);
    image[SECOND_PART_BYTES + 1] = static_cast<uint8_t>(p - 129);
    // The second part's kind and sub-kind sit at the same offsets as the first part's, counted
    // from p.
    image[p + KIND_BYTE] = kind2;
    image[p + SUB_KIND_BYTE] = sub2;
    return image;
}

// Half-open range: from is included, to is not.
inline Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + from, b.begin() + to);
}

// What a signature answer carries after the block code: publisher and
// software name, each ending with '$', then the two version bytes where a
// name of that length puts them.
inline Bytes descriptor(const std::string& publisher, const std::string& software, uint8_t major,
                        uint8_t minor) {
    std::string text = publisher + "$" + software + "$";
    const std::size_t second = text.size();  // position of the 2nd '$' in the answer
    // With publisher KORVA and software SUPERVISEUR the text is 18 bytes long, so version = 18 +
    // 28 - 11 = 35. The answer starts with the block code, so text index 34 is answer position 35.
    const std::size_t version = second + 28 - software.size();
    Bytes d(text.begin(), text.end());
    d.resize(version - 1, ' ');
    d.push_back(major);
    d.push_back(minor);
    return d;
}

inline Bytes item(uint8_t block_code, const std::string& text) {
    // The block code comes first, then the text bytes unchanged.
    Bytes b(text.size() + 1, block_code);
    std::copy(text.begin(), text.end(), b.begin() + 1);
    return b;
}

struct Charging {
    explicit Charging(std::string keys = "k") : rs(reader, std::move(keys)) {
        // Sixteen items, for blocks 0 to 15: item 0 carries the text that marks an updatable
        // reader, item 7 has code 14 and only a '$', and block b otherwise gets code 2b.
        for (uint8_t block = 0; block <= 15; ++block) {
            reader.block_list.push_back(block == 0   ? item(0, "EDITOR$xKRV 3.20$")
                                        : block == 7 ? item(14, "$")
                                                     : item(2 * block, "KORVA$SOFT$"));
        }
        reader.descriptor = descriptor("KORVA", "SUPERVISEUR", 1, 12);
        images[0] = image_of(700, 4, 0, 0, 1);
        images[4] = image_of(1000, 1, 0x51, 0x00, 2);
        images[6] = two_part_image(3000, TWO_PART_P, 0x14, 0x00);
        images[10] = two_part_image(3000, TWO_PART_P, 0x1C, 0x04);
        images[12] = image_of(900, 4, 0, 0, 5);  // refused at its block
        hold_images();
    }
    // Rebuilds the session's held images from images in code order; call it after any change to
    // images.
    void hold_images() {
        rs.s.learned.held_images.clear();
        for (const auto& [code, image] : images) {
            rs.s.learned.held_images.push_back({code, stored_form(image)});
        }
    }
    // Clearing the output and rewinding the script makes each call return only its own run's text.
    std::string run(const std::vector<std::string>& tokens) {
        rs.s.dialogue.script.tokens = tokens;
        rs.s.dialogue.script.next = 0;
        rs.console.clear_output();
        result = cmd_charge(rs.s);
        return rs.console.output();
    }

    TestReader reader;
    ReaderSession rs;
    std::map<uint8_t, Bytes> images;
    CommandResult result;  // of the last run
};

inline bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace korva::testing
