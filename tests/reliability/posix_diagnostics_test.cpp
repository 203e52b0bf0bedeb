// What a maintainer asks a technician for: the wire log, the port list and
// the exit status; and the port a second instance cannot steal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/simulated_session.h"
#include "images/image_catalogue.h"
#include "platform/scripted_console.h"
#include "platform/virtual_clock.h"
#include "serial/serial_device.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/image_files.h"
#include "tests/support/reader_sim_process.h"

namespace korva::reliability {
namespace {

using korva::testing::build_dir;
using korva::testing::read_file;
using korva::testing::TempWorkDir;

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_.empty()) {
            unsetenv(name_);
        } else {
            setenv(name_, old_.c_str(), 1);
        }
    }

  private:
    const char* name_;
    std::string old_;
};

// --- wire log ----------------------------------------------------------------

struct WireLogLines {
    std::vector<uint8_t> written, read;
    std::size_t framed_out = 0, framed_in = 0, pss_out = 0, pss_in = 0;
    std::size_t unstamped = 0;
    std::vector<std::string> notes;  // the lines about the port itself
};

std::vector<uint8_t> hex_bytes(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string h;
    while (in >> h) bytes.push_back(static_cast<uint8_t>(std::stoul(h, nullptr, 16)));
    return bytes;
}

// "hh:mm:ss.mmm > " or "hh:mm:ss.mmm < ": a time stamp and a direction; or
// "hh:mm:ss.mmm # " for a note about the port.
bool stamped(const std::string& line) {
    static const char shape[] = "dd:dd:dd.ddd ";
    if (line.size() < sizeof shape + 1) return false;
    for (std::size_t i = 0; i + 1 < sizeof shape; ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
    }
    const char arrow = line[sizeof shape - 1];
    return (arrow == '<' || arrow == '>' || arrow == '#') && line[sizeof shape] == ' ';
}

// The bytes part of a dump line: hexadecimal pairs separated by spaces.
bool hex_dump(const std::string& text) {
    if (text.empty()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool separator = i % 3 == 2;
        if (separator ? c != ' ' : !std::isxdigit(static_cast<unsigned char>(c)) || std::islower(c))
            return false;
    }
    return text.size() % 3 == 2;
}

WireLogLines parse_wire_log(const std::string& text) {
    WireLogLines w;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!stamped(line)) {
            ++w.unstamped;
            continue;
        }
        const char arrow = line[13];
        const std::string rest = line.substr(15);
        if (arrow == '#') {
            w.notes.push_back(rest);
        } else if (hex_dump(rest)) {
            const std::vector<uint8_t> bytes = hex_bytes(rest);
            auto& to = arrow == '>' ? w.written : w.read;
            to.insert(to.end(), bytes.begin(), bytes.end());
        } else if (line.find("> frame ") != std::string::npos) {
            ++w.framed_out;
        } else if (line.find("< frame ") != std::string::npos) {
            ++w.framed_in;
        } else if (line.find("> PSS frame ") != std::string::npos) {
            ++w.pss_out;
        } else if (line.find("< PSS frame ") != std::string::npos) {
            ++w.pss_in;
        }
    }
    return w;
}

TEST(Diagnostics, WireLogHoldsEveryByteBothWaysWithFramesDecoded) {
    TempWorkDir dir;
    const auto log = dir.path() / "wire.log";
    ScopedEnv env("KORVA_WIRE_LOG", log.string());
    sim::VirtualReader reader(profile_of("default,on-hold"), {}, true);
    // bootinfo: framed both ways; sup_tla: PSS frames both ways too.
    const SessionRun run = run_guarded(reader, {"3", "bootinfo", "sup_tla", "q"}, "O");
    ASSERT_TRUE(run.tripped.empty());
    ASSERT_TRUE(std::filesystem::exists(log));
    const WireLogLines w = parse_wire_log(read_file(log));
    EXPECT_EQ(w.unstamped, 0u);
    EXPECT_EQ(w.notes, std::vector<std::string>{
                           "serial: low latency not supported by the device, used as it is"});
    EXPECT_EQ(w.written, run.written);
    EXPECT_EQ(w.read, run.received);
    EXPECT_GE(w.framed_out, 3u);  // boot information, block list, reset, hold, ...
    EXPECT_GE(w.framed_in, 30u);  // the block list alone is 32 frames
    EXPECT_GE(w.pss_out, 5u);     // probes, removal, poll
    EXPECT_GE(w.pss_in, 1u);      // the probe's answer at least
    EXPECT_NE(read_file(log).find("frame F7/00"), std::string::npos);
}

// Several ports at once: each its own wire log, the name with the port in it.
TEST(Diagnostics, EachSlotOfSeveralPortsHasItsOwnWireLog) {
    TempWorkDir dir;
    ScopedEnv env("KORVA_WIRE_LOG", (dir.path() / "wire.log").string());
    ScriptedConsole console("O");
    VirtualClock clock3;
    VirtualClock clock4;
    SimulationOptions options;
    options.profile = "default,on-hold";
    options.pacing = false;
    EXPECT_EQ(
        run_simulated_workshop({3, 4}, {"nserie", "q"}, options, console, false,
                               [&](int port) -> Clock& { return port == 3 ? clock3 : clock4; }),
        0)
        << console.output();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "wire.log"));
    for (const char* name : {"wire.COM3.log", "wire.COM4.log"})
        EXPECT_GE(parse_wire_log(read_file(dir.path() / name)).framed_out, 1u) << name;
}

TEST(Diagnostics, NoWireLogWhenTheVariableIsUnset) {
    TempWorkDir dir;
    unsetenv("KORVA_WIRE_LOG");
    sim::VirtualReader reader(profile_of("default,on-hold"), {}, true);
    const SessionRun run = run_guarded(reader, {"3", "bootinfo", "q"}, "O");
    ASSERT_TRUE(run.tripped.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.parent()) ||
                std::distance(std::filesystem::directory_iterator(dir.parent()),
                              std::filesystem::directory_iterator()) == 1);  // only work/
}

// --- exit status -------------------------------------------------------------

TEST(Diagnostics, ExitStatusGoodFailedAndNotStarted) {
    {
        sim::VirtualReader reader(profile_of("default,on-hold"), {}, true);
        EXPECT_EQ(run_guarded(reader, {"3", "bootinfo", "info", "q"}, "O").status, 0);
    }
    {
        // The reader answers the probe, then nothing: bootinfo fails.
        sim::VirtualReader reader(profile_of("default,on-hold"), {}, true);
        sim::VirtualReader calibration(profile_of("default,on-hold"), {}, true);
        const auto frames = frame_map(run_guarded(calibration, {"3", "q"}, "O").received);
        ASSERT_EQ(frames.size(), 1u);
        const SessionRun run = run_guarded(reader, {"3", "bootinfo", "q"}, "O", frames[0].end,
                                           GuardedLine::Cut::SILENCE);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find("\n REPONSE > Echec Commande "), std::string::npos);
    }
    {
        // The port cannot be opened: the session never starts.
        ScriptedPeer peer;
        korva::testing::SessionHarness h(peer, "O");
        h.refuse_open = true;
        EXPECT_EQ(h.run({"3", "bootinfo"}), 2);
        EXPECT_NE(h.console.output().find("\n ERREUR PORT SERIE : RELANCER LE PROGRAMME \n"),
                  std::string::npos);
    }
}

// --- the real program ----------------------------------------------------------

struct Program {
    int status = -1;
    std::string output;
};

// Runs a shell command line, with its output captured; seen is called once
// the output shows until.
Program run_shell(const std::string& command, const std::string& until = {},
                  const std::function<void()>& seen = {}) {
    Program p;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return p;
    std::array<char, 4096> buffer{};
    bool told = until.empty();
    ssize_t n;
    while ((n = read(fileno(pipe), buffer.data(), buffer.size())) > 0) {
        p.output.append(buffer.data(), static_cast<std::size_t>(n));
        if (!told && p.output.find(until) != std::string::npos) {
            told = true;
            seen();
        }
    }
    const int status = pclose(pipe);
    p.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return p;
}

// A pty whose slave side is a serial port for the utility.
struct Pty {
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
    int master = -1;
    std::string slave;
};

TEST(Diagnostics, ListPortsShowsEachPortAndWhetherItOpens) {
    const auto program = build_dir() / "korva-maint";
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "korva-maint not built";
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    const Program p = run_shell("KORVA_COM3='" + pty.slave + "' KORVA_COM4=/nonexistent/tty '" +
                                program.string() + "' --list-ports");
    EXPECT_EQ(p.status, 0);
    std::istringstream in(p.output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // COM1 to COM9, then the USB adapters.
    ASSERT_GE(lines.size(), 10u) << p.output;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(lines[i].rfind("COM" + std::to_string(i + 1), 0), 0u);
    EXPECT_EQ(lines[9].rfind("USB serial adapters", 0), 0u) << lines[9];
    EXPECT_NE(lines[2].find(pty.slave), std::string::npos);
    EXPECT_NE(lines[2].find("can be opened"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("/nonexistent/tty"), std::string::npos);
    EXPECT_NE(lines[3].find("cannot be opened"), std::string::npos) << lines[3];
}

// --images and --list-images: the set is checked before anything else, and
// a fault stops the start-up with one line, the port untouched.
TEST(Diagnostics, ImageSetIsCheckedBeforeThePortIsOpened) {
    const auto program = build_dir() / "korva-maint";
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "korva-maint not built";
    TempWorkDir work;
    const std::string dir = work.path().string();
    korva::testing::write_image_set(work.path() / "bad");
    std::vector<uint8_t> base = embedded_image_set()[0].stored;
    base[LENGTH_DIGITS + CLASS_BYTE] = 7;
    korva::testing::write_bytes(work.path() / "bad" / "bloc0_base.img", base);
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());

    // The set is refused with one line, and so is the same folder's listing.
    const std::string shell = "printf O | KORVA_COM3='" + pty.slave + "' '" + program.string();
    const Program p = run_shell(shell + "' --images " + dir + "/bad 3 q");
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.output,
              "korva-maint: " + dir +
                  "/bad/bloc0_base.img: class byte (609) is 0x07, typed block 0's is 0x04\n");
    EXPECT_EQ(run_shell(shell + "' --images " + dir + "/bad --list-images").status, 2);
    EXPECT_EQ(run_shell(shell + "' --images " + dir + "/bad --ports 3,4 q").output, p.output);
    // Nothing reached the line.
    fcntl(pty.master, F_SETFL, O_NONBLOCK);
    char byte;
    EXPECT_EQ(read(pty.master, &byte, 1), -1);
}

TEST(Diagnostics, APortListOtherThanDifferentDigitsIsAUsageError) {
    const auto program = build_dir() / "korva-maint";
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "korva-maint not built";
    for (const char* list : {"3,3", "0", "3,", "34", "''"}) {
        const Program p = run_shell("'" + program.string() + "' --ports " + list + " q");
        EXPECT_EQ(p.status, 2) << list;
        EXPECT_EQ(p.output,
                  "korva-maint: --ports needs one to nine different port digits 1 to 9 separated "
                  "by commas, such as 3,4,7\nTry 'korva-maint --help'.\n")
            << list;
    }
}

// The line settings of a pty's slave side, held open by the test so that
// they last: a device that a run must not touch.
struct HeldPty {
    HeldPty() {
        if (pty.slave.empty()) return;
        slave = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        if (slave < 0 || tcgetattr(slave, &t) != 0) return;
        cfsetspeed(&t, B4800);
        t.c_cflag |= CRTSCTS;
        t.c_lflag |= ICANON;
        tcsetattr(slave, TCSANOW, &t);
    }
    ~HeldPty() {
        if (slave >= 0) close(slave);
    }
    termios settings() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
    Pty pty;
    int slave = -1;
};

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b);
}

// A port digit that is refused opens no port: the device on COM2 keeps its
// settings.
TEST(Diagnostics, RefusedPortDigitLeavesTheDeviceAlone) {
    const auto program = build_dir() / "korva-maint";
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "korva-maint not built";
    HeldPty device;
    ASSERT_GE(device.slave, 0);
    const termios before = device.settings();
    const Program p = run_shell("KORVA_COM2='" + device.pty.slave + "' timeout 5 '" +
                                program.string() + "' x q </dev/null");
    EXPECT_EQ(p.status, 2);
    EXPECT_TRUE(same_settings(device.settings(), before));
}

// KORVA_WIRE_LOG naming a fifo or a folder: one line on the error output,
// status 2, and the port never opened.
TEST(Diagnostics, WireLogThatIsNoFileIsRefusedBeforeThePortIsOpened) {
    const auto program = build_dir() / "korva-maint";
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "korva-maint not built";
    TempWorkDir dir;
    const std::string fifo = (dir.path() / "wire.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "wire.dir");
    for (const std::string& log : {fifo, (dir.path() / "wire.dir").string()}) {
        HeldPty device;
        ASSERT_GE(device.slave, 0);
        const termios before = device.settings();
        const std::string errors = (dir.path() / "errors").string();
        const Program p =
            run_shell("(printf O | KORVA_COM3='" + device.pty.slave + "' KORVA_WIRE_LOG='" + log +
                      "' timeout 5 '" + program.string() + "' 3 q 2>'" + errors + "')");
        EXPECT_EQ(p.status, 2) << log;
        EXPECT_EQ(p.output, "");
        EXPECT_EQ(read_file(errors), "korva-maint: KORVA_WIRE_LOG=" + log + ": is not a file\n");
        EXPECT_TRUE(same_settings(device.settings(), before)) << log;
    }
}

// A liste.dvo that is a fifo counts as absent, without waiting for a
// writer: the error output says so and the built-in script runs, beginning
// with "no".
TEST(Diagnostics, ScriptFileThatIsAFifoRunsTheBuiltInScript) {
    const auto program = build_dir() / "korva-maint";
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "korva-maint not built";
    TempWorkDir dir;
    ASSERT_EQ(mkfifo("liste.dvo", 0600), 0);
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    // Once "no" waits for the reader, the line is hung up to end the run
    // (the shell must not hold the master side open).
    fcntl(pty.master, F_SETFD, FD_CLOEXEC);
    const std::string errors = (dir.parent() / "errors").string();
    const Program p = run_shell("(printf 3O | KORVA_COM3='" + pty.slave + "' timeout 5 '" +
                                    program.string() + "' 2>'" + errors + "')",
                                "ALLUMEZ VOTRE LECTEUR KORVA", [&pty] {
                                    close(pty.master);
                                    pty.master = -1;
                                });
    EXPECT_NE(p.output.find("ALLUMEZ VOTRE LECTEUR KORVA"), std::string::npos) << p.output;
    // Its first line; the hung-up line adds the port's.
    const std::string said = read_file(errors);
    EXPECT_EQ(said.substr(0, said.find('\n') + 1),
              "korva-maint: liste.dvo: is not a file, the built-in script runs\n");
}

// korva-maint on COM3 = link, run with "3 bootinfo" (or other arguments, in
// another working folder) and its keyboard a pipe, read until it asks the
// power-off question: the port is then open.
struct Waiting {
    pid_t pid = -1;
    int keys = -1;
    int out = -1;
    std::string text;

    bool type(const std::string& typed) {
        return write(keys, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
    }
    void read_until(const char* wanted) {
        while (wanted == nullptr || text.find(wanted) == std::string::npos) {
            char buffer[256];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Types keys, ends the input, reads to the end; the wait status.
    int finish(const std::string& typed) {
        if (!typed.empty() && write(keys, typed.data(), typed.size()) < 0) return -1;
        close(keys);
        read_until(nullptr);
        close(out);
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
};

Waiting start_at_power_off(const std::filesystem::path& program, const std::string& link,
                           std::vector<std::string> args = {"3", "bootinfo"},
                           const std::filesystem::path& folder = {}) {
    int keys[2], out[2];
    Waiting w;
    // Close-on-exec: a session started later must not hold this one's
    // keyboard open (dup2 gives the child's own ends without the flag).
    if (pipe2(keys, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return w;
    w.pid = fork();
    if (w.pid == 0) {
        dup2(keys[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(keys[1]);
        close(out[0]);
        setenv("KORVA_COM3", link.c_str(), 1);
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(keys[0]);
    close(out[1]);
    w.keys = keys[1];
    w.out = out[0];
    w.read_until("ETAPE 1");
    return w;
}

// Two instances on one port, in real time over a pty with the reader
// simulator: the first holds the port, the second is refused at once, and
// the first goes on undisturbed; one that a signal ends frees the port.
TEST(Diagnostics, SecondInstanceOnTheSamePortIsRefusedUntilTheFirstEnds) {
    const auto program = build_dir() / "korva-maint";
    const auto simulator = build_dir() / "korva-reader-sim";
    if (!std::filesystem::exists(program) || !std::filesystem::exists(simulator)) {
        GTEST_SKIP() << "korva-maint or korva-reader-sim not built";
    }
    const auto start = std::chrono::steady_clock::now();
    TempWorkDir dir;
    const std::string link = (dir.path() / "com3").string();

    // The simulator prints the device path on its first line.
    int sim_out[2];
    ASSERT_EQ(pipe(sim_out), 0);
    const pid_t sim = fork();
    if (sim == 0) {
        dup2(sim_out[1], STDOUT_FILENO);
        close(sim_out[0]);
        close(sim_out[1]);
        execl(simulator.c_str(), simulator.c_str(), "--link", link.c_str(), "--profile",
              "default,on-hold", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sim_out[1]);
    std::string device;
    for (char c; read(sim_out[0], &c, 1) == 1 && c != '\n';) device += c;
    close(sim_out[0]);
    ASSERT_FALSE(device.empty());

    // The first instance: its keyboard is a pipe that gets the power-off
    // answer only once the second instance has been refused.
    Waiting first = start_at_power_off(program, link);
    ASSERT_NE(first.text.find("ETAPE 1"), std::string::npos) << first.text;

    const Program second = run_shell("printf 'O' | KORVA_COM3='" + link + "' timeout 5 '" +
                                     program.string() + "' 3 bootinfo");
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.output.find("\n ERREUR PORT SERIE : RELANCER LE PROGRAMME \n"),
              std::string::npos)
        << second.output;

    // The first goes on: bootinfo, then the end of its input ends it.
    int status = first.finish("O");
    EXPECT_NE(first.text.find("VERSION  : 4.01"), std::string::npos) << first.text;
    EXPECT_EQ(first.text.find("ERREUR PORT SERIE"), std::string::npos);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Ended by a signal while it holds the port (its input a pipe, not a
    // terminal): it dies by that signal, and the next one opens the port;
    // its report ends with the signal's line.
    const std::string report = (dir.path() / "report.jsonl").string();
    const std::vector<std::string> reported{"--report", report, "3", "bootinfo"};
    // The last line, its time (ISO 8601, UTC, milliseconds) as "T".
    auto last_report_line = [&report] {
        std::istringstream lines(read_file(report));
        std::string line, last;
        while (std::getline(lines, line)) last = line;
        const bool timed = last.size() > 33 && last.compare(0, 9, R"({"time":")") == 0 &&
                           last[13] == '-' && last[19] == 'T' && last[32] == 'Z';
        return timed ? last.replace(9, 24, "T") : last;
    };
    Waiting third = start_at_power_off(program, link, reported);
    kill(third.pid, SIGINT);
    status = third.finish("");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(last_report_line(),
              R"({"time":"T","port":"COM3","event":"end","status":130,"why":"signal"})");
    Waiting fourth = start_at_power_off(program, link, reported);
    EXPECT_EQ(fourth.text.find("ERREUR PORT SERIE"), std::string::npos) << fourth.text;
    kill(fourth.pid, SIGTERM);
    status = fourth.finish("");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(last_report_line(),
              R"({"time":"T","port":"COM3","event":"end","status":143,"why":"signal"})");

    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Two sessions in two folders side by side, each with its own reader, both
// tracing into the one ../trace.xls; one reader slow, byte by byte, so that
// its session holds the table open while the other writes. Whichever session
// opens the table first, and both at once: one header and both rows, whole.
// The three run side by side, each pair in a folder of its own, each session
// past its start-up and boot probe ("bootinfo") when its trace is typed.
TEST(Diagnostics, TwoSessionsShareOneTraceTable) {
    const auto program = build_dir() / "korva-maint";
    if (!std::filesystem::exists(program) ||
        !std::filesystem::exists(build_dir() / "korva-reader-sim")) {
        GTEST_SKIP() << "korva-maint or korva-reader-sim not built";
    }
    const auto start = std::chrono::steady_clock::now();
    TempWorkDir dir;
    enum Order { SLOW_FIRST, FAST_FIRST, TOGETHER, ORDERS };
    const char* const kinds[] = {"slow", "fast"};
    const char* const profiles[] = {"default,on-hold,serial=SLOW00001,byte-gap-us=1000",
                                    "default,on-hold,serial=FAST00001"};
    std::array<std::array<korva::testing::ReaderSimProcess, 2>, ORDERS> readers;
    std::array<std::array<Waiting, 2>, ORDERS> sessions;  // slow, fast
    auto folder = [&dir](int order) { return dir.parent() / ("order" + std::to_string(order)); };
    for (int order = 0; order < ORDERS; ++order) {
        for (int k = 0; k < 2; ++k) {
            const std::filesystem::path work = folder(order) / kinds[k];
            std::filesystem::create_directories(work);
            const std::string link = work.string() + "-com";
            ASSERT_TRUE(readers[order][k].start({"--link", link, "--profile", profiles[k]}));
            sessions[order][k] = start_at_power_off(program, link, {"3", "bootinfo"}, work);
            ASSERT_TRUE(sessions[order][k].type("O"));
        }
    }
    for (auto& pair : sessions) {
        for (Waiting& w : pair) w.read_until("VERSION  : 4.01");
    }
    const std::string trace = "trace\n";
    ASSERT_TRUE(sessions[SLOW_FIRST][0].type(trace));
    ASSERT_TRUE(sessions[FAST_FIRST][1].type(trace));
    ASSERT_TRUE(sessions[TOGETHER][0].type(trace) && sessions[TOGETHER][1].type(trace));
    // The first one asking its reader, the table open: the other's turn.
    sessions[SLOW_FIRST][0].read_until("FICHIER TRACE OK");
    ASSERT_TRUE(sessions[SLOW_FIRST][1].type(trace));
    sessions[FAST_FIRST][1].read_until("FICHIER TRACE OK");
    ASSERT_TRUE(sessions[FAST_FIRST][0].type(trace));

    for (int order = 0; order < ORDERS; ++order) {
        for (Waiting& w : sessions[order]) {
            const int status = w.finish("");
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << w.text;
            EXPECT_NE(w.text.find("\n           MISE A JOUR FICHIER TRACE OK"), std::string::npos)
                << w.text;
        }
        std::istringstream table(read_file(folder(order) / "trace.xls"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(table, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 3u) << "order " << order;
        EXPECT_EQ(lines[0].rfind("NUMERO DE SERIE\t", 0), 0u);
        std::vector<std::string> serials;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 6 + 15) << lines[i];
            EXPECT_NE(lines[i].find("\tSUPERVISEUR\t"), std::string::npos) << lines[i];
            serials.push_back(lines[i].substr(0, lines[i].find('\t')));
        }
        std::sort(serials.begin(), serials.end());
        EXPECT_EQ(serials, (std::vector<std::string>{"'FAST00001", "'SLOW00001"}));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// --ports 3,4,5 over ptys against three simulator processes, the cable of
// COM4's pulled during its download: the two others complete and trace, and
// the run ends 1. Two such runs side by side, in folders of their own: one
// whose output is a pipe (a line per change), one whose output is a terminal
// (the table, redrawn in place).
TEST(Diagnostics, ThreeSlotsOverPtysOnePulled) {
    const auto program = build_dir() / "korva-maint";
    if (!std::filesystem::exists(program) ||
        !std::filesystem::exists(build_dir() / "korva-reader-sim")) {
        GTEST_SKIP() << "korva-maint or korva-reader-sim not built";
    }
    const auto start = std::chrono::steady_clock::now();
    TempWorkDir dir;
    enum Output { PIPED, TERMINAL, OUTPUTS };
    std::array<std::array<korva::testing::ReaderSimProcess, 3>, OUTPUTS> readers;
    std::array<std::string, OUTPUTS> commands;
    for (int o = 0; o < OUTPUTS; ++o) {
        const std::filesystem::path work = dir.parent() / ("run" + std::to_string(o)) / "work";
        std::filesystem::create_directories(work);
        std::string env = "cd '" + work.string() + "' && printf O | TERM=xterm";
        for (int slot = 0; slot < 3; ++slot) {
            const int port = 3 + slot;
            const std::string link = work.string() + "-com" + std::to_string(port);
            std::vector<std::string> args = {
                "--link", link, "--no-pacing", "--profile",
                "default,on-hold,serial=SLOT0000" + std::to_string(port)};
            if (port == 4) args.insert(args.end(), {"--fault", "unplug-after=100"});
            ASSERT_TRUE(readers[o][slot].start(args));
            env += " KORVA_COM" + std::to_string(port) + "='" + link + "'";
        }
        commands[o] = env + " timeout 40 '" + program.string() +
                      "' --ports 3,4,5 charge superviseur 2 trace q";
    }
    Pty terminal;
    ASSERT_FALSE(terminal.slave.empty());
    const int held = open(terminal.slave.c_str(), O_RDWR | O_NOCTTY);  // no EIO before the run
    ASSERT_GE(held, 0);
    std::string on_terminal;
    Program on_pipe;
    std::thread piped([&] { on_pipe = run_shell(commands[PIPED]); });
    std::atomic<bool> ended{false};
    std::thread drain([&] {
        char buffer[4096];
        for (;;) {
            pollfd p{terminal.master, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                const ssize_t n = read(terminal.master, buffer, sizeof buffer);
                if (n > 0) on_terminal.append(buffer, static_cast<std::size_t>(n));
            } else if (ended) {
                return;
            }
        }
    });
    const Program windowed =
        run_shell("(" + commands[TERMINAL] + ") >'" + terminal.slave + "' 2>&1 </dev/null");
    ended = true;
    drain.join();
    piped.join();
    close(held);

    // The summary: the last line of each slot with a duration, its last
    // digit left out.
    const auto summary_of = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::size_t at = line.find("  00:00:");
            if (line.rfind("COM", 0) != 0 || at == std::string::npos || at + 10 > line.size())
                continue;
            lines.push_back(line.substr(0, at + 9) + "s" + line.substr(at + 10) + "\n");
        }
        std::string summary;
        for (std::size_t i = lines.size() < 3 ? 0 : lines.size() - 3; i < lines.size(); ++i)
            summary += lines[i];
        return summary;
    };
    const std::string summary =
        "COM3  ---------  TERMINE     00:00:1s\n"
        "COM4  ---------  PORT PERDU  00:00:0s  ERREUR PORT SERIE : RELANCER LE PROGRAMME\n"
        "COM5  ---------  TERMINE     00:00:1s\n";
    EXPECT_EQ(on_pipe.status, 1) << on_pipe.output;
    EXPECT_EQ(summary_of(on_pipe.output), summary) << on_pipe.output;
    EXPECT_LT(on_pipe.output.find("\nCOM4 EN COURS charge\n"),
              on_pipe.output.find("\nCOM4 PORT PERDU\n"))
        << on_pipe.output;
    EXPECT_EQ(on_pipe.output.find("\x1b["), std::string::npos);
    EXPECT_EQ(windowed.status, 1) << on_terminal;
    EXPECT_EQ(summary_of(on_terminal), summary) << on_terminal;
    // Three rows, then the cursor back up three rows to draw them again.
    EXPECT_NE(on_terminal.find("\x1b[3A\r\x1b[2KCOM3  "), std::string::npos) << on_terminal;
    EXPECT_NE(on_terminal.find("PORT PERDU"), std::string::npos);
    for (int o = 0; o < OUTPUTS; ++o) {
        std::istringstream table(
            read_file(dir.parent() / ("run" + std::to_string(o)) / "trace.xls"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(table, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 3u) << o;
        EXPECT_EQ(lines[0].rfind("NUMERO DE SERIE\t", 0), 0u);
        std::vector<std::string> serials;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 6 + 15) << lines[i];
            serials.push_back(lines[i].substr(0, lines[i].find('\t')));
        }
        std::sort(serials.begin(), serials.end());
        EXPECT_EQ(serials, (std::vector<std::string>{"'SLOT00003", "'SLOT00005"}));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
}

// A terminal (a pty) that the test types on as a technician types, and
// reads as the technician sees it: Ctrl-C and Ctrl-Z become signals to the
// foreground process group of the session it controls.
class Terminal {
  public:
    ~Terminal() {
        for (const pid_t pid : started_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Runs child (which does not return) as the leader of a new session
    // whose controlling terminal this is, its standard streams on it.
    template <class Child>
    pid_t start_session(Child child) {
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            const int tty = open(pty_.slave.c_str(), O_RDWR);
            ioctl(tty, TIOCSCTTY, 0);
            for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(tty, fd);
            child();
            _exit(127);
        }
        if (pid > 0) started_.push_back(pid);
        return pid;
    }
    // The wait status of a session that has ended within 5 s; -1 when it
    // has not (it is killed at the end of the test).
    int end_of_session(pid_t pid) {
        int status = 0;
        for (int i = 0; i < 250; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(started_, pid);
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    void type(const std::string& keys) {
        if (write(pty_.master, keys.data(), keys.size()) < 0) return;
    }
    // Reads what the terminal shows until text has appeared count times in
    // all, or 5 s have gone by; whether it did.
    bool wait_for(const std::string& text, std::size_t count = 1) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (occurrences(text) < count && std::chrono::steady_clock::now() < end) {
            pollfd p{pty_.master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[512];
            const ssize_t n = read(pty_.master, buffer, sizeof buffer);
            if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
        }
        return occurrences(text) >= count;
    }
    // Waits until the foreground program reads single keys (the terminal
    // out of canonical mode): its exit guard then has modes to put back.
    bool wait_for_key_mode() {
        for (int i = 0; i < 250; ++i) {
            termios t{};
            if (tcgetattr(pty_.master, &t) == 0 && (t.c_lflag & ICANON) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::size_t occurrences(const std::string& text) const {
        std::size_t n = 0;
        for (auto at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1)) ++n;
        return n;
    }

    std::string seen;

  private:
    Pty pty_;
    std::vector<pid_t> started_;
};

const char* const POWER_OFF = "ETAPE 1";
constexpr int DIED_BY_SIGTERM = 0;

// korva-maint run on a terminal, with COM3 a pty that nobody answers on.
class OnATerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(program)) GTEST_SKIP() << "korva-maint not built";
        ASSERT_GE(port.master, 0);
        com3.emplace("KORVA_COM3", port.slave);
    }

    const std::filesystem::path program = build_dir() / "korva-maint";
    Pty port;
    std::optional<ScopedEnv> com3;
    Terminal terminal;
};

// Ctrl-Z at the power-off question, then the stopped run killed from the
// background as a shell's "kill %1" does (SIGTERM, then SIGCONT): putting
// the terminal back from there must not stop it again (SIGTTOU); it dies
// by the signal and frees the port. The session leader plays the shell and
// ends with DIED_BY_SIGTERM, or 100 + the signal that stopped the run again.
TEST_F(OnATerminal, SessionStoppedThenKilledInTheBackgroundDiesAndFreesThePort) {
    const pid_t shell = terminal.start_session([&] {
        signal(SIGTTOU, SIG_IGN);  // a shell takes its terminal back from a stopped job
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            tcsetpgrp(STDIN_FILENO, getpid());
            signal(SIGTTOU, SIG_DFL);
            execl(program.c_str(), program.c_str(), "3", "bootinfo", static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(job, job);
        tcsetpgrp(STDIN_FILENO, job);
        int status = 0;
        waitpid(job, &status, WUNTRACED);  // Ctrl-Z
        tcsetpgrp(STDIN_FILENO, getpgrp());
        kill(-job, SIGTERM);
        kill(-job, SIGCONT);
        waitpid(job, &status, WUNTRACED);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) _exit(DIED_BY_SIGTERM);
        kill(job, SIGKILL);
        _exit(WIFSTOPPED(status) ? 100 + WSTOPSIG(status) : 1);
    });
    ASSERT_TRUE(terminal.wait_for(POWER_OFF) && terminal.wait_for_key_mode()) << terminal.seen;
    terminal.type("\x1a");
    const int status = terminal.end_of_session(shell);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, DIED_BY_SIGTERM)
        << "100 + " << SIGTTOU << ": stopped again by SIGTTOU";
    EXPECT_TRUE(system_serial_free("COM3"));
}

// Ctrl-C in a loop of runs, as a workshop's script runs one per port: the
// run dies by SIGINT, so an interactive bash leaves the loop instead of
// starting the next run; its status is still 128 + SIGINT.
TEST_F(OnATerminal, CtrlCEndsAShellLoopOfRuns) {
    const std::string prompt = "READY$ ";
    terminal.start_session([&] {
        setenv("PS1", prompt.c_str(), 1);
        setenv("TERM", "dumb", 1);
        execl("/bin/bash", "bash", "--norc", "--noprofile", "--noediting", "-i",
              static_cast<char*>(nullptr));
    });
    ASSERT_TRUE(terminal.wait_for(prompt)) << terminal.seen;
    terminal.type("for p in 3 3; do '" + program.string() + "' $p bootinfo; done\n");
    ASSERT_TRUE(terminal.wait_for(POWER_OFF) && terminal.wait_for_key_mode()) << terminal.seen;
    terminal.type("\x03");
    EXPECT_TRUE(terminal.wait_for(prompt, 2)) << terminal.seen;
    EXPECT_EQ(terminal.occurrences(POWER_OFF), 1u) << terminal.seen;
    terminal.type("echo \"status=$?\"\n");
    EXPECT_TRUE(terminal.wait_for("status=130")) << terminal.seen;
}

}  // namespace
}  // namespace korva::reliability
