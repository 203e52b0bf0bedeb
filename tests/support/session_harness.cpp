/*
 * Builds the seams for whole-session runs and a throwaway working directory. seams() gives
 * run_session() a serial opener that records each requested name and either refuses or opens a
 * SimSerialDevice on the peer. TempWorkDir creates a randomly named root with a "work"
 * subdirectory, enters it, and on destruction returns to the previous directory and deletes the
 * root.
 */
#include "tests/support/session_harness.h"

#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace korva::testing {

Seams SessionHarness::seams() {
    return Seams{console, clock, [this](const std::string& name) -> std::unique_ptr<SerialDevice> {
                     // The name is recorded before the refuse check, so refused opens still appear
                     // in opened_names.
                     opened_names.push_back(name);
                     if (refuse_open) return nullptr;
                     auto dev = std::make_unique<SimSerialDevice>(clock, peer_);
                     device = dev.get();
                     return dev;
                 }};
}

int SessionHarness::run(const std::vector<std::string>& args) {
    return run_session(args, seams(), embedded_image_set(), report);
}

TempWorkDir::TempWorkDir() : previous_(std::filesystem::current_path()) {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() /
            ("korva-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    dir_ = root_ / "work";
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
}

TempWorkDir::~TempWorkDir() {
    std::error_code ec;
    // The error_code overloads keep the destructor from throwing; leaving the directory first
    // matters because it lies inside root_.
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(root_, ec);
}

void TempWorkDir::write_file(const std::string& name, const std::string& content) const {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << content;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Unlike read_file, it opens in text mode, so line ends are translated.
std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace korva::testing
