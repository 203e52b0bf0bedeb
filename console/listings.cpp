/*
 * Builds two plain-text listings. image_set_listing writes a header, then one section per file of
 * the folder through add_file, which splits each present file's image into parts and describes
 * each through add_part. usb_adapters_listing shows each USB serial adapter with the KORVA_COM
 * line that would make it a COM port.
 */
#include "console/listings.h"

#include "images/sha256.h"
#include "link/blocks.h"
#include "platform/text_format.h"

namespace korva {

namespace {

// charge prints the publisher's bytes as they come; here a control byte
// would disturb the terminal, so it shows as '?'.
std::string printable(const std::string& text) {
    std::string shown;
    // With a signed char, bytes of 0x80 and above are negative and fail the test, so UTF-8 text
    // shows as '?' too.
    for (char c : text) shown += (c >= 0x20 && c <= 0x7E) ? c : '?';
    return shown;
}

void add_part(std::string& text, const ImagePart& part, const ImageFile& file, bool two_parts) {
    const unsigned block_code = code_of_number(file.entry->typed_block);
    const unsigned body = part.size - TRAILER_SIZE;
    if (!two_parts) {
        append_format(text, "  to block code %u: %u bytes and a 128-byte trailer\n", block_code,
                      body);
    } else if (part.second) {
        append_format(text, "  second part, to block code %u: %u bytes and a 128-byte trailer\n",
                      block_code, body);
    } else {
        // The first part of a two-part file names the code of the block after typed_block, where
        // it goes when the second part takes typed_block itself.
        append_format(
            text,
            "  first part, to block code %u if the second part goes into block %u: %u bytes and "
            "a 128-byte trailer\n",
            code_of_number(static_cast<uint8_t>(file.entry->typed_block + 1)),
            file.entry->typed_block, body);
    }
    if (!part.described) {
        append_format(text, "    no descriptor \"PUBLISHER$NAME$\" at part offset 256\n");
        return;
    }
    append_format(text, "    EDITEUR  : %s\n", printable(part.publisher).c_str());
    append_format(text, "    LOGICIEL : %s\n", part.name.c_str());
    // Each version byte shows as at least two digits: major 1 and minor 12 give 01.12, while a
    // value above 99 prints all its digits.
    append_format(text, "    VERSION  : %d%d.%d%d\n", part.version_major / 10,
                  part.version_major % 10, part.version_minor / 10, part.version_minor % 10);
}

void add_file(std::string& text, const ImageFile& file) {
    const CatalogueEntry& e = *file.entry;
    append_format(text, "\n%s\n", file.path.c_str());
    // An absent file gets one line only: no parts and no SHA-256.
    if (file.state == ImageFileState::ABSENT) {
        append_format(text,
                      "  absent: charge of typed block %u answers ERREUR FICHIER PARAMETRES\n",
                      e.typed_block);
        return;
    }
    // A refused file shows its fault but no parts; its SHA-256 still follows when bytes were
    // stored.
    if (file.state == ImageFileState::REFUSED) {
        append_format(text, "  REFUSED: %s\n", file.fault.c_str());
    } else {
        // The leading length digits are skipped, so part offsets count from the image itself.
        const std::span<const uint8_t> image = std::span(file.stored).subspan(LENGTH_DIGITS);
        const std::vector<ImagePart> parts = image_parts(image);
        if (parts.size() == 2) {
            append_format(text, "  typed block %u, L = %u bytes, two parts (the second at %u)\n",
                          e.typed_block, e.length, parts[0].offset);
        } else if (e.kind == KindRule::TWO_PART) {
            append_format(
                text,
                "  typed block %u, L = %u bytes, one part (two-part marking, no second part)\n",
                e.typed_block, e.length);
        } else {
            append_format(text, "  typed block %u, L = %u bytes, one part\n", e.typed_block,
                          e.length);
        }
        for (const ImagePart& part : parts) add_part(text, part, file, parts.size() == 2);
    }
    // The hash covers the whole stored file, length digits included.
    if (!file.stored.empty())
        append_format(text, "  SHA-256 of the file: %s\n", sha256_hex(file.stored).c_str());
}

}  // namespace

std::string image_set_listing(const std::string& name, const ImageFolder& folder) {
    std::string text;
    append_format(text, "Image set: %s\n", name.c_str());
    append_format(
        text,
        "EDITEUR, LOGICIEL and VERSION: what charge shows once the reader has installed the\n"
        "part, read here from its descriptor \"PUBLISHER$NAME$\" at part offset 256 and its\n"
        "version bytes at 320-321.\n");
    for (const ImageFile& file : folder.files) add_file(text, file);
    return text;
}

std::string usb_adapters_listing(const std::vector<UsbSerialAdapter>& adapters) {
    // An empty list still prints a line; the caller prints nothing when the adapters could not be
    // read at all.
    if (adapters.empty()) return "USB serial adapters: none (no ttyUSB* or ttyACM* device)\n";
    std::string text = "USB serial adapters (the KORVA_COM<n>=... line makes one COM<n>):\n";
    for (const UsbSerialAdapter& a : adapters) {
        text += "  " + a.device + "\n";
        for (const std::string& name : a.by_id) text += "    " + name + "\n";
        // Three cases: a KORVA_COM variable already names the adapter, no COM digit is free (com
        // is 0), or a suggested line using the first by-id name when any, else the device path.
        if (a.named) {
            append_format(text, "    COM%d already: KORVA_COM%d names it\n", a.com, a.com);
        } else if (a.com == 0) {
            text += "    no free COM1 to COM9: unset a KORVA_COM<n> variable to make room\n";
        } else {
            const std::string& path = a.by_id.empty() ? a.device : a.by_id.front();
            append_format(text, "    KORVA_COM%d=%s\n", a.com, path.c_str());
        }
    }
    return text;
}

}  // namespace korva
