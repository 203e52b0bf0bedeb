/*
 * Builds an ImageFolder holding one ImageFile per catalogue entry, either read from a directory or
 * taken from the embedded image set, and turns its GOOD files into HeldImages keyed by block code.
 * A file read from disk goes through read_file, then judge, then add_file. add_file gives the
 * folder the path and fault of the first refused file. A folder-level fault also covers a missing
 * path, a path that is not a directory, and a directory where every file comes back ABSENT.
 */
#include "images/image_folder.h"

#include <filesystem>
#include <system_error>

#include "images/image_file_reading.h"
#include "link/blocks.h"
#include "platform/utf8_path.h"

namespace korva {

namespace {

namespace fs = std::filesystem;

// Six length digits give at most 999999 image bytes.
constexpr std::size_t STORED_LIMIT = LENGTH_DIGITS + 999999;

void refuse(ImageFile& file, std::string fault) {
    file.state = ImageFileState::REFUSED;
    file.fault = std::move(fault);
}

// The checks of the catalogue, on bytes read.
void judge(ImageFile& file) {
    std::string fault = check_stored_image(*file.entry, file.stored);
    if (!fault.empty()) return refuse(file, std::move(fault));
    file.state = ImageFileState::GOOD;
}

void read_file(ImageFile& file) {
    // One byte past the limit tells a file that no stored form can be.
    if (!read_stored_file(file, STORED_LIMIT + 1)) return;
    // A stored size above STORED_LIMIT (6 + 999999 = 1000005) cannot be six digits plus their
    // image, so the file is refused before the catalogue checks run.
    if (file.stored.size() > STORED_LIMIT) {
        return refuse(file, "more than " + std::to_string(STORED_LIMIT) +
                                " bytes, longer than any stored image");
    }
    judge(file);
}

// Adds a file to the folder; the folder's fault is its first refused file's.
void add_file(ImageFolder& folder, ImageFile file) {
    if (file.state == ImageFileState::REFUSED && folder.fault.empty())
        folder.fault = file.path + ": " + file.fault;
    folder.files.push_back(std::move(file));
}

}  // namespace

bool refuse_unread(ImageFile& file, std::string fault) {
    file.state = ImageFileState::REFUSED;
    file.fault = std::move(fault);
    // The bytes are dropped so a refused file never carries partial content, and the false return
    // lets a reader bail out in one statement.
    file.stored.clear();
    return false;
}

ImageFolder read_image_folder(const std::string& dir) {
    ImageFolder folder;
    std::error_code ec;
    const fs::file_status status = fs::status(system_path(dir), ec);
    // The not_found type is tested before ec, so a missing path gets its own message rather than
    // "not a folder".
    if (status.type() == fs::file_type::not_found) {
        folder.fault = dir + ": no such folder";
        return folder;
    }
    if (ec || !fs::is_directory(status)) {
        folder.fault = dir + ": not a folder";
        return folder;
    }
    bool any = false;
    for (const CatalogueEntry& entry : image_catalogue()) {
        ImageFile file;
        file.entry = &entry;
        file.path = utf8_path(system_path(dir) / entry.file_name);
        read_file(file);
        // A refused file still counts as present; only a folder where every entry is ABSENT gets
        // the list of expected names.
        any = any || file.state != ImageFileState::ABSENT;
        add_file(folder, std::move(file));
    }
    if (!any) {
        std::string names;
        for (const CatalogueEntry& entry : image_catalogue())
            names += std::string(names.empty() ? "" : ", ") + entry.file_name;
        folder.fault = dir + ": holds none of the image files (" + names + ")";
    }
    return folder;
}

ImageFolder embedded_image_folder() {
    ImageFolder folder;
    HeldImages held = embedded_image_set();
    for (const CatalogueEntry& entry : image_catalogue()) {
        ImageFile file;
        file.entry = &entry;
        file.path = entry.file_name;
        // The embedded set is searched by block code, twice the typed number (typed block 3 gives
        // code 6); an entry with no image is added without being judged.
        if (const HeldImage* image = find_image(held, code_of_number(entry.typed_block))) {
            file.stored = image->stored;
            judge(file);
        }
        add_file(folder, std::move(file));
    }
    return folder;
}

HeldImages held_images_of(const ImageFolder& folder) {
    HeldImages held;
    for (const ImageFile& file : folder.files) {
        // Only judged-good files are held; every other state is skipped.
        if (file.state != ImageFileState::GOOD) continue;
        held.push_back({code_of_number(file.entry->typed_block), file.stored});
    }
    return held;
}

}  // namespace korva
