// --ports: the list, and several slots at once against virtual readers,
// each on a virtual clock of its own.
#include "console/workshop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "console/simulated_session.h"
#include "platform/scripted_console.h"
#include "platform/virtual_clock.h"
#include "serial/wire_log_file.h"
#include "tests/support/session_harness.h"

namespace korva::testing {
namespace {

struct ListCase {
    const char* text;
    std::vector<int> ports;  // empty: refused
};

const ListCase LISTS[] = {
    {"3", {3}},      {"3,4,7", {3, 4, 7}},
    {"9,1", {9, 1}}, {"1,2,3,4,5,6,7,8,9", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"", {}},        {"0", {}},
    {"3,3", {}},     {"3,", {}},
    {",3", {}},      {"34", {}},
    {"3;4", {}},     {"3, 4", {}},
    {"a", {}},       {"1,2,3,4,5,6,7,8,9,1", {}},
};

TEST(PortList, TakesOneToNineDifferentDigitsSeparatedByCommas) {
    for (const ListCase& c : LISTS) {
        const auto ports = parse_port_list(c.text);
        if (c.ports.empty()) {
            EXPECT_FALSE(ports) << c.text;
        } else {
            EXPECT_EQ(ports.value_or(std::vector<int>{}), c.ports) << c.text;
        }
    }
}

// Time that runs as the machine's does, while a sleep moves it on at once:
// a slot that waits for its key ages, and the rest costs no real time.
class RunningClock : public VirtualClock {
  public:
    int64_t calendar_ms() override {
        const auto ran = std::chrono::steady_clock::now() - started_;
        return VirtualClock::calendar_ms() +
               std::chrono::duration_cast<std::chrono::milliseconds>(ran).count();
    }

  private:
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// A workshop run on virtual readers: each slot on its own virtual clock.
struct Bench {
    explicit Bench(std::string keys) : console(std::move(keys)) {}

    int run(const std::vector<int>& ports, const std::vector<std::string>& words,
            std::vector<std::string> faults, bool window = false, bool running = false,
            const ReportSetup& report = {}) {
        SimulationOptions options;
        options.profile = "default,on-hold";
        options.pacing = false;
        options.faults = std::move(faults);
        for (const int port : ports)
            clocks[port] =
                running ? std::make_unique<RunningClock>() : std::make_unique<VirtualClock>();
        return run_simulated_workshop(
            ports, words, options, console, window,
            [this](int port) -> Clock& { return *clocks.at(port); }, embedded_image_set(), report);
    }
    // Each port's events in the report, in order, with the end's status and
    // why: "start ... end 0 script".
    std::map<std::string, std::string> reported(const std::string& path) const {
        std::map<std::string, std::string> events;
        std::FILE* file = open_file(path, "rb");
        if (file == nullptr) return events;
        char line[65536];
        while (std::fgets(line, sizeof line, file) != nullptr) {
            const nlohmann::json event = nlohmann::json::parse(line);
            std::string& told = events[event["port"].get<std::string>()];
            if (!told.empty()) told += " ";
            told += event["event"].get<std::string>();
            if (event["event"] == "end")
                told += " " + std::to_string(event["status"].get<int>()) + " " +
                        event["why"].get<std::string>();
        }
        std::fclose(file);
        return events;
    }
    // The line output's lines of one port, in order.
    std::string lines_of(int port) const {
        std::istringstream in(console.output());
        const std::string head = "COM" + std::to_string(port) + " ";
        std::string line;
        std::string found;
        while (std::getline(in, line))
            if (line.rfind(head, 0) == 0 && line[head.size()] != ' ' && line[head.size()] != ':')
                found += line + "\n";
        return found;
    }

    // A slot's log, read as the program wrote it (on Windows "COM3.log" by
    // name alone would be the port).
    std::string log_of(int port) const {
        std::string text;
        std::FILE* file = open_file("COM" + std::to_string(port) + ".log", "rb");
        if (file == nullptr) return text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text.append(buffer, n);
        std::fclose(file);
        return text;
    }
    ~Bench() {
        for (const auto& [port, clock] : clocks) remove_file("COM" + std::to_string(port) + ".log");
    }

    TempWorkDir dir;
    ScriptedConsole console;
    std::map<int, std::unique_ptr<VirtualClock>> clocks;
};

TEST(Workshop, PowerOffNotAnsweredStartsNoSlot) {
    Bench bench("n");
    EXPECT_EQ(bench.run({3, 4}, {"info", "q"}, {}), 2);
    EXPECT_FALSE(std::filesystem::exists("COM3.log"));
}

TEST(Workshop, AReportThatCannotBeOpenedStartsNoSlot) {
    Bench bench("O");
    EXPECT_EQ(bench.run({3, 4}, {"info", "q"}, {}, false, false, {"no/such/folder/r.jsonl", {}}),
              2);
    EXPECT_EQ(bench.console.errors(),
              "korva-maint: no/such/folder/r.jsonl: cannot be opened for appending\n");
    EXPECT_EQ(bench.console.output(), "");
}

// One slot's reader silent mid-download, one's cable pulled: each ends
// alone, the others complete.
TEST(Workshop, EachSlotEndsAloneWithItsOwnOutcome) {
    Bench bench("O333");
    const int status = bench.run({3, 4, 5}, {"nserie", "charge", "superviseur", "2", "q"},
                                 {"COM4:unplug-after=100", "COM5:silent-after=50"}, false, false,
                                 {"report.jsonl", std::nullopt});
    EXPECT_EQ(status, 1);
    // Every slot's events in the one report, each ended as its slot ended.
    const std::map<std::string, std::string> reported = bench.reported("report.jsonl");
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_TRUE(reported.at("COM3").starts_with("start reader command"));
    EXPECT_TRUE(reported.at("COM3").ends_with("result end 0 script")) << reported.at("COM3");
    EXPECT_TRUE(reported.at("COM4").ends_with("end 1 port gone")) << reported.at("COM4");
    EXPECT_TRUE(reported.at("COM5").ends_with("key result end 1 input ended"))
        << reported.at("COM5");
    EXPECT_TRUE(bench.console.output().ends_with(
        "\nCOM3  KV2-0712-  TERMINE     00:00:11\n"
        "COM4  KV2-0712-  PORT PERDU  00:00:08  ERREUR PORT SERIE : RELANCER LE PROGRAMME\n"
        "COM5  KV2-0712-  ECHEC       00:00:18  ECHEC DU CHARGEMENT\n"))
        << bench.console.output();
    EXPECT_EQ(bench.lines_of(4), "COM4 EN COURS nserie\nCOM4 EN COURS charge\nCOM4 PORT PERDU\n");
    EXPECT_EQ(bench.console.errors(), "korva-maint: COM4 (simulated line): the cable was pulled\n");
    EXPECT_NE(bench.log_of(3).find("LOGICIEL INSTALLE : BLOC[2]"), std::string::npos);
}

// A failed slot's summary tells what the command that failed answered, not
// what came after it.
TEST(Workshop, AFailureIsSummedUpByTheFailedCommandsOutcome) {
    Bench bench("O");
    EXPECT_EQ(bench.run({3}, {"efface", "99", "nserie", "q"}, {}), 1);
    EXPECT_TRUE(bench.console.output().ends_with(
        "\nCOM3  KV2-0712-  ECHEC       00:00:10  REPONSE > NUMERO DE BLOC INCORRECT\n"))
        << bench.console.output();
}

// A liste.dvo that cannot be read is the run's: told once, not per slot.
TEST(Workshop, AScriptFileThatIsNoFileIsToldOnce) {
    Bench bench("O");
    std::filesystem::create_directory("liste.dvo");
    bench.run({3, 4}, {}, {});
    EXPECT_EQ(bench.console.errors(),
              "korva-maint: liste.dvo: is not a file, the built-in script runs\n");
}

// On a terminal: the rows redrawn in place, nothing but the summary after.
TEST(Workshop, TheWindowRedrawsOneRowPerSlotInPlace) {
    Bench bench("O3");
    EXPECT_EQ(bench.run({3, 4}, {"nserie", "q"}, {}, true), 0);
    const std::string& out = bench.console.output();
    const std::string row =
        "  simulated line       KV2-0712-                          TERMINE        00:00:07\n";
    EXPECT_TRUE(out.ends_with("\r\x1b[2KCOM3" + row + "\r\x1b[2KCOM4" + row +
                              "\nCOM3  KV2-0712-  TERMINE     00:00:07\n"
                              "COM4  KV2-0712-  TERMINE     00:00:07\n"))
        << out;
    EXPECT_EQ(bench.lines_of(3), "");  // no line output on a terminal
}

// A slot waiting for its key: its row's duration still runs (in real time,
// the key held back for some looks at the keyboard).
TEST(Workshop, AWaitingSlotsDurationRuns) {
    Bench bench("O3");
    bench.console.hold_keys(12);
    EXPECT_EQ(bench.run({3}, {"charge", "ORBEX_112", "5", "q"}, {}, true, true), 0);
    std::istringstream out(bench.console.output());
    std::set<std::string> durations;
    for (std::string row; std::getline(out, row, '\n');) {
        const std::size_t at = row.find("ATTENTE TOUCHE ");
        if (at != std::string::npos) durations.insert(row.substr(at + 15, 9));
    }
    EXPECT_GE(durations.size(), 2u) << bench.console.output();
}

// Only the slot whose digit was typed gets past the TLA removal's key.
TEST(Workshop, ADigitGivesItsSlotTheKey) {
    Bench bench("O3");
    EXPECT_EQ(bench.run({3, 6}, {"charge", "ORBEX_112", "5", "nserie", "q"}, {}), 0);
    EXPECT_EQ(bench.lines_of(3),
              "COM3 EN COURS charge\nCOM3 EN COURS nserie\nCOM3 EN COURS q\nCOM3 TERMINE\n");
    EXPECT_EQ(bench.lines_of(6), "COM6 EN COURS charge\nCOM6 TERMINE\n");
}

}  // namespace
}  // namespace korva::testing
