// --report: whole sessions on the virtual clock against the virtual reader,
// their report read back line by line, and the report's document.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tests/support/frame_peer.h"
#include "tests/support/image_files.h"

namespace korva::testing {
namespace {

using Json = nlohmann::json;

// Every line of the report, each parsed; a line that is no JSON fails.
std::vector<Json> report_lines(const std::filesystem::path& path) {
    std::vector<Json> lines;
    std::istringstream text(read_file(path));
    for (std::string line; std::getline(text, line);) {
        Json parsed = Json::parse(line, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << line;
        lines.push_back(std::move(parsed));
    }
    return lines;
}

// The events in order, a run of progress lines as one.
std::string events_of(const std::vector<Json>& lines) {
    std::string events;
    for (const Json& line : lines) {
        const std::string event = line.value("event", "?");
        if (event == "progress" && events.ends_with(" progress")) continue;
        events += " " + event;
    }
    return events;
}

std::vector<Json> of_event(const std::vector<Json>& lines, const std::string& event) {
    std::vector<Json> found;
    for (const Json& line : lines) {
        if (line["event"] == event) found.push_back(line);
    }
    return found;
}

// A session on the virtual reader with its report in the working folder.
struct ReportedRun {
    int status = -1;
    std::vector<Json> lines;
};
ReportedRun run_reported(LinePeer& peer, const std::vector<std::string>& args,
                         const std::string& keys, std::optional<ReportedImages> images = {}) {
    SessionHarness h(peer, keys);
    h.report = ReportSetup{"report.jsonl", std::move(images)};
    ReportedRun run;
    run.status = h.run(args);
    run.lines = report_lines("report.jsonl");
    return run;
}

TEST(Report, DefaultScriptTellsEveryEventInOrder) {
    TempWorkDir dir;
    sim::VirtualReader reader = virtual_reader("default");
    const ReportedRun run = run_reported(reader, {}, "3ox");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(
        events_of(run.lines),
        " start key command result reader"                     // no, then the boot probe
        " command progress reader result"                      // charge superviseur 2
        " command key progress reader progress reader result"  // charge ORBEX_112 5: two parts
        " command result command result"                       // reset, the_end
        " command key result end");                            // q
    const Json& start = run.lines.front();
    EXPECT_EQ(start["port"], "COM3");
    EXPECT_EQ(start["device"], "simulated line");
    EXPECT_EQ(start["images"]["source"], "built-in");
    EXPECT_EQ(start["script"], Json::parse(R"(["no","charge","superviseur","2","charge",
        "ORBEX_112","5","reset","the_end","q"])"));
    EXPECT_EQ(run.lines.front()["time"], "2007-03-05T09:07:00.000Z");
    EXPECT_EQ(of_event(run.lines, "command")[1]["parameters"],
              Json::parse(R"(["superviseur","2"])"));
    EXPECT_EQ(run.lines.back()["why"], "script");
}

// At most one progress line a second, and the last of each download at its
// end.
TEST(Report, ProgressAtMostOnceASecondAndAtTheEnd) {
    TempWorkDir dir;
    sim::VirtualReader reader = virtual_reader("default");
    const ReportedRun run = run_reported(reader, {"3", "no", "charge", "superviseur", "2"}, "O");
    const std::vector<Json> progress = of_event(run.lines, "progress");
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front()["packets_done"], 0);
    EXPECT_EQ(progress.back()["packets_done"], 441);
    EXPECT_EQ(progress.back()["packets_total"], 441);
    EXPECT_EQ(progress.back()["block_code"], 4);
    auto ms = [](const Json& line) {
        const std::string t = line["time"];
        return std::stoi(t.substr(17, 2)) * 1000 + std::stoi(t.substr(20, 3)) +
               60000 * std::stoi(t.substr(14, 2));
    };
    for (std::size_t i = 1; i + 1 < progress.size(); ++i)
        EXPECT_GE(ms(progress[i]) - ms(progress[i - 1]), 1000) << progress[i];
}

// A command's outcome: ok, and the lines as the screen shows them, without
// the prompts of its parameters and of the key it waits for.
struct OutcomeCase {
    const char* what;
    const char* fault;
    std::vector<std::string> args;
    const char* keys;
    bool ok;
    std::vector<std::string> lines;
    const char* key_prompt;  // "" when it waits for none
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.what;
}

const OutcomeCase OUTCOMES[] = {
    {"a refused signature",
     "refuse-signature",
     {"3", "no", "charge", "superviseur", "2"},
     "Ox",
     false,
     {"REPONSE > LECTURE FICHIER OK", "EFFACEMENT", "TELECHARGEMENT EN COURS ...",
      "BLOCS RESTANTS A CHARGER :     0", "VERIFICATION CHECKSUM :  451eda = 451eda:",
      "CHARGEMENT TERMINE", "VALIDATION EN COURS....", "ERREUR SIGNATURE LOGICIELLE",
      "****************************************", "*****   !  ECHEC DU CHARGEMENT !   *****",
      "***** FICHIER TELECHARGE INCORRECT *****", "****************************************"},
     "TAPEZ SUR UNE TOUCHE POUR TERMINER LE PROGRAMME"},
    {"a block number typed at the keyboard",
     "",
     {"3", "no", "efface"},
     "O1a\n",
     false,
     {"REPONSE > NUMERO DE BLOC INCORRECT"},
     ""},
    {"the erase of block 1",
     "",
     {"3", "no", "efface", "1"},
     "O",
     false,
     {"ENTRER VOTRE CODE D'ACCES : ACCES REFUSE"},
     ""},
};

class ReportOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(ReportOutcome, ResultHoldsTheLinesShown) {
    const OutcomeCase& c = GetParam();
    TempWorkDir dir;
    sim::ReaderProfile profile;
    sim::FaultKnobs faults;
    std::string error;
    ASSERT_TRUE(sim::parse_profile("default", profile, error));
    if (*c.fault) {
        ASSERT_TRUE(sim::parse_fault(c.fault, faults, error)) << error;
    }
    sim::VirtualReader reader(profile, faults, true);
    const ReportedRun run = run_reported(reader, c.args, c.keys);
    const Json result = of_event(run.lines, "result").at(1);
    EXPECT_EQ(result["word"], c.args[2]);
    EXPECT_EQ(result["ok"], c.ok);
    EXPECT_EQ(result["lines"], Json(c.lines));
    const std::vector<Json> keys = of_event(run.lines, "key");
    EXPECT_EQ(keys.size(), *c.key_prompt ? 2u : 1u);
    if (*c.key_prompt) {
        EXPECT_EQ(keys.back()["prompt"], c.key_prompt);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReportOutcome, ::testing::ValuesIn(OUTCOMES));

// Why the session ended, and with which status; the port when one was named.
struct EndCase {
    const char* why;
    std::vector<std::string> args;
    const char* keys;
    int status;
    bool port;
};

const EndCase ENDS[] = {
    {"script", {"3", "the_end", "q"}, "Ox", 0, true},
    {"q", {"3"}, "Oq\nx", 0, true},
    {"input ended", {"3", "the_end"}, "O", 0, true},
    {"not started", {"3"}, "n", 2, true},
    {"not started", {"x"}, "", 2, false},
};

TEST(Report, EndSaysWhyTheSessionEnded) {
    for (const EndCase& c : ENDS) {
        SCOPED_TRACE(c.why);
        TempWorkDir dir;
        sim::VirtualReader reader = virtual_reader("default");
        const ReportedRun run = run_reported(reader, c.args, c.keys);
        ASSERT_GE(run.lines.size(), 2u);
        EXPECT_EQ(run.lines.front()["event"], "start");
        const Json& end = run.lines.back();
        EXPECT_EQ(end["event"], "end");
        EXPECT_EQ(end["why"], c.why);
        EXPECT_EQ(end["status"], run.status);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(end["port"].is_string(), c.port);
    }
}

TEST(Report, FileThatCannotBeOpenedEndsTheRunBeforeThePort) {
    TempWorkDir dir;
    ScriptedPeer peer;
    SessionHarness h(peer, "O");
    h.report.path = "missing/report.jsonl";
    EXPECT_EQ(h.run({"3", "help"}), 2);
    EXPECT_EQ(h.console.errors(),
              "korva-maint: missing/report.jsonl: cannot be opened for appending\n");
    EXPECT_EQ(h.console.output(), "");
    EXPECT_TRUE(h.opened_names.empty());
}

TEST(Report, WithoutTheOptionNoFileAndTheSameDialogue) {
    TempWorkDir dir;
    std::string dialogue[2];
    for (const bool reported : {false, true}) {
        sim::VirtualReader reader = virtual_reader("default");
        SessionHarness h(reader, "O");
        if (reported) h.report.path = "report.jsonl";
        h.run({"3", "no", "info", "charge", "superviseur", "2"});
        dialogue[reported] = h.console.output();
        EXPECT_EQ(std::filesystem::exists("report.jsonl"), reported);
    }
    EXPECT_EQ(dialogue[0], dialogue[1]);
}

// --- The document and the writer agree ---------------------------------------

// Each field of a line as "event path type", an array's items under "[]".
void add_shape(const std::string& event, const std::string& path, const Json& value,
               std::set<std::string>& shape) {
    if (value.is_object()) {
        for (const auto& [key, item] : value.items())
            add_shape(event, path + "." + key, item, shape);
    } else if (value.is_array()) {
        for (const Json& item : value) add_shape(event, path + "[]", item, shape);
    }
    shape.insert(event + " " + path + " " + value.type_name());
}

std::set<std::string> shape_of(const std::vector<Json>& lines) {
    std::set<std::string> shape;
    for (const Json& line : lines) add_shape(line["event"], "", line, shape);
    return shape;
}

// The example lines of docs/REPORT.md: those of its ```json blocks.
std::vector<Json> document_examples() {
    std::ifstream doc(std::filesystem::path(KORVA_SOURCE_DIR) / "docs" / "REPORT.md");
    std::vector<Json> lines;
    bool in_example = false;
    for (std::string line; std::getline(doc, line);) {
        if (line.starts_with("```")) {
            in_example = line == "```json";
        } else if (in_example) {
            lines.push_back(Json::parse(line));
        }
    }
    return lines;
}

// Every field that the writer makes is in the document's examples, with the
// same type, and every field of the examples is made: a session that makes
// every event and field (an image absent, the reader listed and loaded).
TEST(Report, DocumentAndWriterAgree) {
    TempWorkDir dir;
    write_image_set(dir.path() / "release");
    std::filesystem::remove(dir.path() / "release" / "bloc6_extension.img");
    const ImageFolder folder = read_image_folder((dir.path() / "release").string());
    sim::VirtualReader reader = virtual_reader("default");
    const ReportedRun run =
        run_reported(reader, {"3", "no", "info", "nserie", "charge", "superviseur", "2", "q"}, "Ox",
                     reported_images("release", folder));
    const std::vector<Json> examples = document_examples();
    ASSERT_FALSE(examples.empty());
    EXPECT_EQ(shape_of(run.lines), shape_of(examples));
}

}  // namespace
}  // namespace korva::testing
