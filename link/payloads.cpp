#include "link/payloads.h"

#include <algorithm>

#include "link/blocks.h"
#include "link/descriptor.h"
#include "link/printable.h"

namespace korva {

namespace {

// The version bytes of a signature answer follow the software name's field
// at a fixed distance from where a 28-character name would end.
constexpr std::size_t SIGNATURE_VERSION_DISTANCE = 28;

uint8_t byte_at(ByteView bytes, std::size_t index) {
    return index < bytes.size() ? bytes[index] : 0;
}

// The bytes from start up to the first end byte, or to the end.
ByteView up_to(ByteView bytes, std::size_t start, uint8_t end) {
    if (start >= bytes.size()) return {};
    const ByteView rest = bytes.subspan(start);
    const auto stop = std::find(rest.begin(), rest.end(), end);
    return rest.first(static_cast<std::size_t>(stop - rest.begin()));
}

// The descriptor that follows byte 0 (the block code) of an item or an
// answer.
Descriptor descriptor_after_code(ByteView bytes) {
    return bytes.empty() ? Descriptor{} : read_descriptor(bytes.subspan(1));
}

}  // namespace

InstalledSoftware read_signature_answer(ByteView answer) {
    InstalledSoftware installed;
    installed.block = number_of_code(byte_at(answer, 0));
    const Descriptor d = descriptor_after_code(answer);
    installed.publisher = raw_text(d.publisher);
    if (!d.named) return installed;
    installed.software_name = printable_text(d.name);
    if (!d.complete) return installed;
    // The name's printable bytes lie before the second '$', so the version
    // lies after it.
    const std::size_t second = 1 + d.second_end;
    const std::size_t at = second + SIGNATURE_VERSION_DISTANCE - installed.software_name.size();
    if (at + 1 >= answer.size()) return installed;
    installed.has_version = true;
    installed.version_major = answer[at];
    installed.version_minor = answer[at + 1];
    return installed;
}

BootInfo read_boot_info(ByteView payload) {
    BootInfo info;
    std::size_t pos = 0;
    for (ByteView& field : info.field) {
        while (pos < payload.size() && payload[pos] == 0) ++pos;
        field = up_to(payload, pos, 0);
        pos += field.size();
    }
    return info;
}

uint8_t item_block(ByteView item) {
    return number_of_code(byte_at(item, 0));
}

uint8_t item_tag(ByteView item) {
    return byte_at(item, 2);
}

ByteView item_value(ByteView item) {
    constexpr std::size_t VALUE_START = 4;
    if (item.size() <= VALUE_START) return {};
    const std::size_t length = byte_at(item, 3);
    return item.subspan(VALUE_START, std::min(length, item.size() - VALUE_START));
}

bool item_block_empty(ByteView item) {
    return byte_at(item, 1) == NAME_END;
}

ByteView item_publisher(ByteView item) {
    return descriptor_after_code(item).publisher;
}

ByteView item_software_name(ByteView item) {
    return descriptor_after_code(item).name;
}

std::string raw_text(ByteView bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string printable_text(ByteView bytes) {
    std::string text;
    for (uint8_t byte : bytes) {
        if (is_printable(byte)) text.push_back(static_cast<char>(byte));
    }
    return text;
}

}  // namespace korva
