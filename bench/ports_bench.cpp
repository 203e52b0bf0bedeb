// korva-ports-bench: what several slots at once (--ports) cost against one.
// Each run drives korva-reader-sim readers, one per port, over real ptys
// paced at the line's speed; every slot runs the same script, "v2" (19200
// baud) then "charge superviseur 2" then "q":
//   - a single session (korva-maint 1 ...), today's way, for the CPU it
//     takes;
//   - --ports with 1, 4 and 9 slots (or the counts given).
// For each run: its wall time from start to exit, against the one-slot run's,
// and the process's CPU time (wait4) divided by its slots: the slots are
// threads of one process, so that is each slot's share.
//
//   korva-ports-bench [--maint PATH] [--sim PATH] [--slots 1,4,9]
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "platform/command_line.h"

namespace {

namespace fs = std::filesystem;
using korva::bench::Child;
using korva::bench::now_s;
using korva::bench::spawn;

constexpr int RUN_LIMIT_S = 300;
const char* const SCRIPT[] = {"v2", "charge", "superviseur", "2", "q"};
const char* const INSTALLED = "LOGICIEL INSTALLE";

struct RunResult {
    double wall_s = 0;
    double cpu_s = 0;
    int status = -1;
    unsigned installed = 0;  // "LOGICIEL INSTALLE" in the output or the slots' logs
    std::string output;
};

unsigned count_of(const std::string& text, const char* what) {
    unsigned n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string file_text(const fs::path& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// One run of korva-maint on ports 1 to slots: a single session when
// workshop is false (slots is then 1).
RunResult run(const std::string& maint, const std::string& sim, const fs::path& dir, unsigned slots,
              bool workshop) {
    RunResult r;
    fs::create_directories(dir);
    std::vector<Child> readers;
    std::vector<std::string> env;
    std::string list;
    for (unsigned port = 1; port <= slots; ++port) {
        const fs::path link = dir / ("reader" + std::to_string(port));
        readers.push_back(spawn({sim, "--link", link.string()}, {}, false));
        char c;  // the first line is the device: the reader is there
        while (read(readers.back().out, &c, 1) == 1 && c != '\n') {
        }
        env.push_back("KORVA_COM" + std::to_string(port) + "=" + link.string());
        list += (list.empty() ? "" : ",") + std::to_string(port);
    }
    std::vector<std::string> argv{maint};
    if (workshop) {
        argv.insert(argv.end(), {"--ports", list});
    } else {
        argv.push_back("1");
    }
    argv.insert(argv.end(), std::begin(SCRIPT), std::end(SCRIPT));
    const fs::path previous = fs::current_path();
    fs::current_path(dir);  // the slots' logs and the client files go there
    const double started = now_s();
    Child child = spawn(argv, env, true);
    fs::current_path(previous);
    // The power-off answer, then each slot's key for q's closing prompt.
    std::string keys = "O";
    for (unsigned port = 1; port <= slots; ++port) keys += workshop ? std::to_string(port) : "x";
    if (write(child.in, keys.data(), keys.size()) < 0) std::perror("write");
    close(child.in);
    char buffer[4096];
    for (;;) {
        if (now_s() - started > RUN_LIMIT_S) {
            std::fprintf(stderr, "korva-maint did not finish in %d s\n", RUN_LIMIT_S);
            kill(child.pid, SIGTERM);
            break;
        }
        pollfd p{child.out, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(child.out, buffer, sizeof buffer);
        if (n <= 0) break;
        r.output.append(buffer, static_cast<std::size_t>(n));
    }
    rusage usage{};
    wait4(child.pid, &r.status, 0, &usage);
    r.wall_s = now_s() - started;
    r.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    close(child.out);
    for (Child& reader : readers) {
        kill(reader.pid, SIGTERM);
        waitpid(reader.pid, nullptr, 0);
        close(reader.out);
    }
    r.installed = count_of(r.output, INSTALLED);
    for (unsigned port = 1; workshop && port <= slots; ++port)
        r.installed +=
            count_of(file_text(dir / ("COM" + std::to_string(port) + ".log")), INSTALLED);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string maint = korva::bench::self_dir() + "/korva-maint";
    std::string sim = korva::bench::self_dir() + "/korva-reader-sim";
    std::string slot_list = "1,4,9";
    const std::vector<korva::CommandOption> table = {
        {"--maint", "", korva::OptionValue::NEXT, korva::keep_value(maint)},
        {"--sim", "", korva::OptionValue::NEXT, korva::keep_value(sim)},
        {"--slots", "", korva::OptionValue::NEXT, korva::keep_value(slot_list)},
    };
    const bool usage_error = korva::read_options(std::vector<std::string>(argv + 1, argv + argc),
                                                 table, korva::Operands::NONE)
                                 .end != korva::OptionVerdict::TAKEN;
    // One digit each, separated by commas.
    std::vector<unsigned> counts;
    for (std::size_t i = 0; i < slot_list.size(); i += 2) {
        if (slot_list[i] < '1' || slot_list[i] > '9') break;
        counts.push_back(static_cast<unsigned>(slot_list[i] - '0'));
    }
    if (usage_error || counts.empty() || counts.front() != 1) {
        std::fprintf(stderr,
                     "usage: %s [--maint PATH] [--sim PATH] [--slots 1,4,9] (the first count 1)\n",
                     argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/korva-ports-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir(made);

    const RunResult single = run(maint, sim, dir / "single", 1, false);
    std::printf("the same charge of typed block 2 at 19200 baud on every slot, over paced ptys\n");
    std::printf("  single session   : wall %7.2f s, CPU %.3f s%s\n", single.wall_s, single.cpu_s,
                single.installed == 1 ? "" : "  (NOT INSTALLED)");
    double one_slot = 0;
    bool all_good = single.installed == 1;
    for (const unsigned slots : counts) {
        const RunResult r = run(maint, sim, dir / ("slots" + std::to_string(slots)), slots, true);
        if (one_slot == 0) one_slot = r.wall_s;
        const bool good = r.installed == slots && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
        all_good = all_good && good;
        std::printf(
            "  --ports, %u slot%s : wall %7.2f s = %.3f x one slot's; CPU %.3f s, "
            "%.3f s a slot = %.2f x a single session's%s\n",
            slots, slots == 1 ? " " : "s", r.wall_s, r.wall_s / one_slot, r.cpu_s, r.cpu_s / slots,
            r.cpu_s / slots / single.cpu_s, good ? "" : "  (NOT EVERY SLOT INSTALLED)");
    }
    fs::remove_all(dir);
    return all_good ? 0 : 1;
}
