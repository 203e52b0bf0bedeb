/*
 * Holds the fixed catalogue of five reader images and the rules that judge an image against it.
 * The layout readers (stored_layout, image_layout) pull out the length digits, L, class, kind
 * bytes and second-part offset, and this file only applies rules to those results.
 * check_stored_image tests a stored image against its catalogue row and returns a message for the
 * first check that fails. classify_image decides whether an image may go into a given block code,
 * and as one or two parts. image_parts splits an image for download and reads each part's
 * descriptor. The remaining functions work on the run's held copies, whose bytes increment_serial
 * changes in place.
 */
#include "images/image_catalogue.h"

#include <algorithm>
#include <cstring>

#include "images/embedded_images.h"
#include "link/blocks.h"
#include "link/descriptor.h"
#include "link/printable.h"
#include "platform/text_format.h"

namespace korva {

namespace {

// Class byte (609) values. Base images carry 4 and software images 1. classify_image refuses any
// other class.
constexpr uint8_t CLASS_BASE = 4;
constexpr uint8_t CLASS_SOFTWARE = 1;
// Kind byte (576) of a supervisor image.
constexpr uint8_t KIND_SUPERVISOR = 0x51;

// The catalogue: typed block, data file, L, class byte, bytes 576-577, parts,
// and the second part's kind and sub-kind.
constexpr CatalogueEntry CATALOGUE[] = {
    {number_of(Block::BASE), "bloc0_base.img", 63378, CLASS_BASE, KindRule::ANY, 1, 0, 0},
    {number_of(Block::SUPERVISOR), "bloc2_superviseur.img", 35334, CLASS_SOFTWARE,
     KindRule::SUPERVISOR, 1, 0, 0},
    {number_of(Block::PSS), "bloc3_pss.img", 102602, CLASS_SOFTWARE, KindRule::TWO_PART, 2, 0x14,
     0x00},
    {number_of(Block::TLA), "bloc5_orbex_112.img", 122896, CLASS_SOFTWARE, KindRule::TWO_PART, 2,
     0x1C, 0x04},
    {number_of(Block::EXTENSION), "bloc6_extension.img", 61556, CLASS_SOFTWARE, KindRule::TWO_PART,
     1, 0, 0},
};

// A part holds its identification bytes and then its trailer: the first
// part (or a one-part image) up to the class byte, a second part up to its
// sub-kind byte.
constexpr uint32_t FIRST_PART_MIN = CLASS_BYTE + 1 + TRAILER_SIZE;
// Measured from P, the start of the second part: its sub-kind byte, then room for its 128-byte
// trailer.
constexpr uint32_t SECOND_PART_MIN = SUB_KIND_BYTE + 1 + TRAILER_SIZE;

// The part's descriptor and version bytes.
constexpr std::size_t DESCRIPTOR_OFFSET = 256;
// The 64-byte descriptor field starting at 256 ends at 320, exactly where the two version bytes
// begin.
constexpr std::size_t DESCRIPTOR_SIZE = 64;
constexpr std::size_t VERSION_OFFSET = 320;

// A TLA part has high nibble 1 in its kind byte and low nibble 4 in its sub-kind byte. The
// catalogue's TLA second part, 0x1C 0x04, matches. The PSS part, 0x14 0x00, has low nibble 0 and
// is handled by classify_two_part's own branch.
bool tla_part(uint8_t kind, uint8_t sub_kind) {
    return high_nibble(kind) == 0x1 && low_nibble(sub_kind) == 4;
}

// A software part whose block is chosen by the reader: refused below the
// TLA block.
ImageClass software_part(uint8_t block_code, bool tla) {
    ImageClass c;
    // Block codes below the TLA block's code are refused. tla is set only on an accepted image.
    c.refused = block_code < code_of(Block::TLA);
    c.tla = !c.refused && tla;
    return c;
}

ImageClass classify_two_part(const ImageLayout& l, uint8_t block_code) {
    // A second part that begins at the very end is no part at all: the image
    // is its first part alone, trailer included, and goes in as one part.
    if (l.second_part == l.length) return software_part(block_code, false);
    // A second part must hold its identification bytes.
    if (!l.second_identified) return ImageClass{};

    const uint8_t d = l.second_kind;
    const uint8_t d_sub = l.second_sub_kind;
    ImageClass c;
    // A PSS-style second part (high nibble 1, sub-kind low nibble 0) goes only into the PSS block
    // code and is never flagged tla.
    if (high_nibble(d) == 0x1 && low_nibble(d_sub) == 0) {
        c.refused = block_code != code_of(Block::PSS);
    } else {
        c = software_part(block_code, tla_part(d, d_sub));
    }
    // The two-part flag and P are recorded only when the image is accepted, so a refused result
    // always has two_part false.
    if (!c.refused) {
        c.two_part = true;
        c.second_part = l.second_part;
    }
    return c;
}

// Turns the length-digit verdict into a message, then compares L with the bytes actually stored.
std::string check_header(const StoredLayout& s, std::span<const uint8_t> stored) {
    switch (s.digits) {
        case LengthDigits::TOO_SHORT:
            return format_text("%u bytes, too short for the six length digits",
                               static_cast<unsigned>(stored.size()));
        case LengthDigits::CHARACTERS:
            // %.6s prints at most the six digit bytes, so the text stops there even without a
            // terminating zero.
            return format_text(
                "the length digits are the characters \"%.6s\", not six decimal digit values (0 "
                "to 9)",
                reinterpret_cast<const char*>(stored.data()));
        case LengthDigits::NOT_DIGIT:
            // bad_digit counts from 0 and the message counts from 1. For example, bad_digit 2 is
            // reported as length digit 3.
            return format_text("length digit %u is 0x%02X, not a decimal digit value (0 to 9)",
                               static_cast<unsigned>(s.bad_digit + 1), stored[s.bad_digit]);
        case LengthDigits::VALUES:
            break;
    }
    if (s.held != s.length)
        return format_text("the length digits give L = %u, the file holds %u image bytes", s.length,
                           static_cast<unsigned>(s.held));
    return {};
}

// Checks in order: P inside the image, the part count agreeing with the row, then, for two parts,
// the first part's size, the second part's identification bytes, its trailer room and its kind
// bytes. For example, with the PSS row and P = L, the "has a second part" message is returned.
std::string check_second_part(const CatalogueEntry& e, const ImageLayout& l) {
    const uint32_t length = l.length;
    const uint32_t p = l.second_part;
    if (p > length)
        return format_text(
            "second part offset (bytes 600-601 + 129) %u lies beyond the image's %u bytes", p,
            length);
    if (e.parts == 1 && p != length)
        return format_text(
            "second part offset %u: typed block %u's image is one part (offset = L = %u)", p,
            e.typed_block, length);
    if (e.parts == 2 && p == length)
        return format_text("second part offset %u = L: typed block %u's image has a second part", p,
                           e.typed_block);
    if (e.parts == 1) return {};
    // The first part runs from 0 to P, so p is its length.
    if (p < FIRST_PART_MIN)
        return format_text(
            "first part (0 to %u) too short for its identification bytes and its "
            "128-byte trailer",
            p);
    if (!l.second_identified)
        return format_text("second part (%u to %u) too short for its identification bytes", p,
                           length);
    // The subtraction cannot wrap, because p <= length was checked above.
    if (length - p < SECOND_PART_MIN)
        return format_text("second part (%u to %u) has no room for its 128-byte trailer", p,
                           length);
    if (l.second_kind != e.second_kind || l.second_sub_kind != e.second_sub_kind)
        return format_text(
            "second part's kind bytes (P + 576, P + 577) are 0x%02X 0x%02X, typed block "
            "%u's are 0x%02X 0x%02X",
            l.second_kind, l.second_sub_kind, e.typed_block, e.second_kind, e.second_sub_kind);
    return {};
}

// Publisher and name from the descriptor at part offset 256, which ends at
// its first zero byte or after 64 bytes.
void describe(std::span<const uint8_t> part, ImagePart& described) {
    // A part shorter than 322 bytes keeps an empty publisher and name and has described false.
    if (part.size() < VERSION_OFFSET + 2) return;
    const std::span<const uint8_t> field = part.subspan(DESCRIPTOR_OFFSET, DESCRIPTOR_SIZE);
    // The descriptor stops at its first zero byte, or uses all 64 bytes when there is none.
    const Descriptor d =
        read_descriptor(std::span(field.begin(), std::find(field.begin(), field.end(), 0)));
    described.publisher.assign(d.publisher.begin(), d.publisher.end());
    for (uint8_t byte : d.name) {
        if (is_printable(byte)) described.name += static_cast<char>(byte);
    }
    // Version bytes are read only for a complete descriptor (both '$'), so described true always
    // comes with a version.
    if (!d.complete) return;
    described.version_major = part[VERSION_OFFSET];
    described.version_minor = part[VERSION_OFFSET + 1];
    described.described = true;
}

// Size runs to end, so a first part includes its own trailer.
ImagePart part_of(std::span<const uint8_t> image, uint32_t offset, uint32_t end, bool second) {
    ImagePart part;
    part.offset = offset;
    part.size = end - offset;
    part.second = second;
    describe(image.subspan(offset, part.size), part);
    return part;
}

}  // namespace

std::span<const CatalogueEntry> image_catalogue() {
    return CATALOGUE;
}

// Follows catalogue order. A row with no embedded file of its name is skipped, and the block code
// comes from the row's typed block.
HeldImages embedded_image_set() {
    HeldImages held;
    for (const CatalogueEntry& e : CATALOGUE) {
        for (const StoredImage& image : embedded_images()) {
            if (std::strcmp(image.name, e.file_name) != 0) continue;
            held.push_back({code_of_number(e.typed_block),
                            std::vector<uint8_t>(image.bytes, image.bytes + image.size)});
        }
    }
    return held;
}

std::string check_stored_image(const CatalogueEntry& e, std::span<const uint8_t> stored) {
    const StoredLayout s = stored_layout(stored);
    // The first failing check wins, and later checks are not run.
    if (std::string header = check_header(s, stored); !header.empty()) return header;
    const ImageLayout& l = s.image;
    const uint32_t length = l.length;
    if (length != e.length)
        return format_text("L = %u, typed block %u's image has L = %u", length, e.typed_block,
                           e.length);
    if (length < FIRST_PART_MIN)
        return format_text("L = %u, too short for the identification bytes and a 128-byte trailer",
                           length);
    if (l.image_class != e.image_class)
        return format_text("class byte (609) is 0x%02X, typed block %u's is 0x%02X", l.image_class,
                           e.typed_block, e.image_class);
    if (e.kind == KindRule::SUPERVISOR && l.kind != KIND_SUPERVISOR)
        return format_text("kind byte (576) is 0x%02X, typed block %u's is 0x%02X (supervisor)",
                           l.kind, e.typed_block, KIND_SUPERVISOR);
    // Only images carrying the two-part marking pass. Their second-part rules then decide, while
    // ANY rows skip kind checks.
    if (e.kind == KindRule::TWO_PART) {
        if (!l.two_part)
            return format_text(
                "kind bytes (576, 577) are 0x%02X 0x%02X, typed block %u's carry the "
                "two-part marking (0xF_ 0x_F)",
                l.kind, l.sub_kind, e.typed_block);
        return check_second_part(e, l);
    }
    return {};
}

std::vector<ImagePart> image_parts(std::span<const uint8_t> image) {
    const ImageLayout l = image_layout(image);
    // An image without its identification bytes yields no parts.
    if (!l.identified) return {};
    if (!l.has_second_part()) return {part_of(image, 0, l.length, false)};
    return {part_of(image, l.second_part, l.length, true), part_of(image, 0, l.second_part, false)};
}

// Linear search that returns the first match, or nullptr when there is none.
HeldImage* find_image(HeldImages& held, uint8_t block_code) {
    for (HeldImage& image : held) {
        if (image.block_code == block_code) return &image;
    }
    return nullptr;
}

uint32_t image_length(std::span<const uint8_t> stored) {
    const StoredLayout s = stored_layout(stored);
    // 0 stands for "no image", for unusable digits or an L beyond the stored bytes.
    return s.holds_image() ? s.length : 0;
}

std::span<uint8_t> image_bytes(HeldImage& held) {
    const uint32_t length = image_length(held.stored);
    if (length == 0) return {};
    // Skips the six length digits. The span points into held.stored, so writes through it
    // (increment_serial) change the run's copy.
    return std::span<uint8_t>(held.stored).subspan(LENGTH_DIGITS, length);
}

ImageClass classify_image(std::span<const uint8_t> image, uint8_t block_code) {
    const ImageLayout l = image_layout(image);
    // A default ImageClass has refused set, so unidentified images and unknown classes are
    // refused.
    if (!l.identified) return ImageClass{};

    if (l.image_class == CLASS_BASE) {
        // Into the base block, or into a payment block of a 31-block reader.
        ImageClass c;
        // Accepted in the base block, or in any code at or above the base block's payment code.
        c.refused = block_code != code_of(Block::BASE) && block_code < payment_code_of(Block::BASE);
        return c;
    }
    if (l.image_class != CLASS_SOFTWARE) return ImageClass{};
    if (l.kind == KIND_SUPERVISOR) {
        ImageClass c;
        c.refused = block_code != code_of(Block::SUPERVISOR);
        return c;
    }
    // Two-part images follow the second-part rules. Otherwise the image is a single software part,
    // tla by its own kind bytes.
    if (l.two_part) return classify_two_part(l, block_code);
    return software_part(block_code, tla_part(l.kind, l.sub_kind));
}

// Decimal increment with carry, from the field's last byte back to SERIAL_COUNTED. For example,
// "00199" becomes "00200". An all-'9' field wraps to all '0'.
void increment_serial(std::span<uint8_t> image) {
    if (image.size() < SERIAL_FIELD_END) return;
    // The post-decrement test makes the first i equal SERIAL_FIELD_END - 1 and the last equal
    // SERIAL_COUNTED.
    for (std::size_t i = SERIAL_FIELD_END; i-- > SERIAL_COUNTED;) {
        if (image[i] == '9') {
            image[i] = '0';
            continue;
        }
        ++image[i];
        return;
    }
}

}  // namespace korva
