// The workshop run: slots on threads of one process, the technician's
// console on the main thread alone.
#include "console/workshop.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "console/run_session.h"
#include "images/serial_count_up.h"
#include "platform/text_format.h"
#include "serial/wire_log_file.h"

namespace korva {

namespace {

constexpr int EXIT_NOT_STARTED = 2;
// How often the window is redrawn, and the keyboard looked at, when nothing
// else happens.
constexpr auto WINDOW_TICK = std::chrono::milliseconds(200);
// How often a slot that waits for its key, or for its reader, tells the
// window the time: a row's duration never stands still.
constexpr auto SLOT_TICK = std::chrono::seconds(1);

enum class SlotState { RUNNING, WAITING_KEY, DONE, FAILED, PORT_LOST };

const char* state_text(SlotState state) {
    switch (state) {
        case SlotState::RUNNING:
            return "EN COURS";
        case SlotState::WAITING_KEY:
            return "ATTENTE TOUCHE";
        case SlotState::DONE:
            return "TERMINE";
        case SlotState::FAILED:
            return "ECHEC";
        case SlotState::PORT_LOST:
            return "PORT PERDU";
    }
    return "";
}

// What the window shows of a slot, and what the technician sends it. Every
// field is guarded by Bench::mutex.
struct Slot {
    int port = 0;
    std::string device;
    SlotState state = SlotState::RUNNING;
    std::string serial_number;
    std::string command;
    std::string prompt;  // while waiting for a key
    bool downloading = false;
    unsigned blocks_total = 0;
    unsigned blocks_left = 0;
    int64_t start_ms = 0;
    int64_t now_ms = 0;
    // Outcome lines: the last one of the dialogue, the one of the command
    // under way (or else its last line), and that of the last command that
    // failed.
    std::string last_outcome;
    std::string command_outcome;
    std::string command_last_line;
    std::string failure;
    std::vector<std::string> errors;
    bool port_gone = false;
    bool stopped = false;  // 'q' and its digit
    bool finished = false;
    int status = -1;
    std::deque<int> keys;
    // What the line output last showed: a change of either prints a line.
    std::string shown;
};

struct Bench {
    std::mutex mutex;
    std::condition_variable changed;  // the main thread waits on it
    std::condition_variable keys;     // slots waiting for a key wait on it
    std::vector<Slot> slots;
    bool input_ended = false;
    std::deque<std::string> lines;  // the line output, in order
};

std::string trimmed(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '*' || c == '!' || c == '\t' || c == '\a';
    };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

// The line output's text for a slot; a change of it is a line.
std::string status_line(const Slot& slot) {
    std::string line = "COM" + std::to_string(slot.port) + " " + state_text(slot.state);
    if (!slot.command.empty()) line += " " + slot.command;
    if (slot.state == SlotState::WAITING_KEY && !slot.prompt.empty()) line += " : " + slot.prompt;
    return line;
}

void note_change(Bench& bench, Slot& slot) {
    const std::string line = status_line(slot);
    if (line != slot.shown) {
        slot.shown = line;
        bench.lines.push_back(line);
    }
    bench.changed.notify_all();
}

// A slot's console: the dialogue goes to COM<n>.log and is read for what the
// window shows; keys come from the technician's console through the bench.
class SlotConsole : public Console {
  public:
    SlotConsole(Bench& bench, std::size_t index, Clock& clock)
        : bench_(bench), index_(index), clock_(clock) {
        const int port = bench.slots[index].port;
        // Opened as a file even where "COM3.log" would name the port itself.
        log_.reset(open_to_append("COM" + std::to_string(port) + ".log"));
        const LocalTime t = clock.local_time();
        std::string header;
        append_format(header, "==== COM%d %02d/%02d/%04d %02d:%02d:%02d ====\n", port, t.day,
                      t.month, t.year, t.hour, t.minute,
                      static_cast<int>(clock.calendar_seconds() % 60));
        write_log(header);
    }

    void print(std::string_view text) override {
        write_log(text);
        std::lock_guard<std::mutex> lock(bench_.mutex);
        Slot& slot = bench_.slots[index_];
        slot.now_ms = clock_.calendar_ms();
        for (const char c : text) {
            if (c == '\n' || c == '\r') {
                finish_fragment(slot);
            } else {
                fragment_.push_back(c);
            }
        }
    }

    bool key_pressed() override {
        std::unique_lock<std::mutex> lock(bench_.mutex);
        wait_for_key(lock);
        return true;
    }

    int read_key() override {
        std::unique_lock<std::mutex> lock(bench_.mutex);
        wait_for_key(lock);
        Slot& slot = bench_.slots[index_];
        if (slot.stopped || slot.keys.empty()) return -1;
        const int key = slot.keys.front();
        slot.keys.pop_front();
        return key;
    }

    // A slot reads no keyboard lines: its commands are the script's.
    bool read_line(std::string& line) override {
        line.clear();
        return false;
    }

    void error_line(std::string_view text) override {
        write_log(std::string(text) + "\n");
        std::lock_guard<std::mutex> lock(bench_.mutex);
        Slot& slot = bench_.slots[index_];
        slot.errors.emplace_back(text);
    }

  private:
    void write_log(std::string_view text) {
        if (!log_) return;
        std::fwrite(text.data(), 1, text.size(), log_.get());
        std::fflush(log_.get());
    }

    // Waits until the technician gives this slot a key, the input ends or
    // the slot is stopped; the window shows the wait meanwhile.
    void wait_for_key(std::unique_lock<std::mutex>& lock) {
        Slot& slot = bench_.slots[index_];
        const auto ready = [&] { return !slot.keys.empty() || slot.stopped || bench_.input_ended; };
        if (ready()) return;
        const std::string pending = trimmed(fragment_);
        slot.prompt = pending.empty() ? last_fragment_ : pending;
        slot.state = SlotState::WAITING_KEY;
        note_change(bench_, slot);
        while (!bench_.keys.wait_for(lock, SLOT_TICK, ready)) {
            slot.now_ms = clock_.calendar_ms();
            bench_.changed.notify_all();
        }
        slot.state = SlotState::RUNNING;
        slot.prompt.clear();
        note_change(bench_, slot);
    }

    void finish_fragment(Slot& slot) {
        const std::string line = trimmed(fragment_);
        fragment_.clear();
        if (line.empty()) return;
        last_fragment_ = line;
        const std::size_t colon = line.find(':');
        const std::string value = colon == std::string::npos ? "" : trimmed(line.substr(colon + 1));
        if (line.find("TELECHARGEMENT EN COURS") != std::string::npos) {
            slot.downloading = true;
            slot.blocks_total = 0;
        } else if (line.find("BLOCS RESTANTS A CHARGER") != std::string::npos) {
            const unsigned left = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
            if (left > slot.blocks_total) slot.blocks_total = left;
            slot.blocks_left = left;
            return;  // progress, not an outcome
        } else if (line.find("CHARGEMENT TERMINE") != std::string::npos) {
            slot.downloading = false;
        } else if (line.find("NUMERO DE SERIE") != std::string::npos) {
            slot.serial_number = value;
        }
        if (line.find("TAPEZ") != std::string::npos || line.find("COMMANDE>") != std::string::npos)
            return;
        slot.command_last_line = line;
        if (is_outcome(line)) {
            slot.command_outcome = line;
            slot.last_outcome = line;
        }
    }

    // What a command answers: its REPONSE line, or an error or failure
    // (a failed charge's banner has its headline "ECHEC DU CHARGEMENT").
    static bool is_outcome(const std::string& line) {
        return line.starts_with("REPONSE >") || line.find("ERREUR") != std::string::npos ||
               line.find("ECHEC") != std::string::npos;
    }

    Bench& bench_;
    std::size_t index_;
    Clock& clock_;
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> log_;
    std::string fragment_;  // the dialogue's line under way
    std::string last_fragment_;
};

// A slot's port: the system's device, given up at once when the technician
// ends the slot.
class SlotSerial : public SerialDevice {
  public:
    SlotSerial(std::unique_ptr<SerialDevice> device, Bench& bench, std::size_t index, Clock& clock)
        : device_(std::move(device)), bench_(bench), index_(index), clock_(clock) {}

    LowLatency request_low_latency() override { return device_->request_low_latency(); }
    std::string device_path() const override { return device_->device_path(); }
    bool get_state(LineSettings& settings) override {
        return there() && device_->get_state(settings);
    }
    bool set_state(const LineSettings& settings) override {
        return there() && device_->set_state(settings);
    }
    bool set_timeouts(const ReadTimeouts& timeouts) override {
        return there() && device_->set_timeouts(timeouts);
    }
    std::size_t read(uint8_t* buffer, std::size_t count) override {
        const std::size_t n = there() ? device_->read(buffer, count) : 0;
        there();
        return n;
    }
    std::size_t write(const uint8_t* buffer, std::size_t count) override {
        const std::size_t n = there() ? device_->write(buffer, count) : 0;
        there();
        return n;
    }

    static constexpr const char* STOPPED = "the slot was ended by q";

  private:
    bool there() {
        if (!device_->failure().empty()) mark_gone(device_->failure());
        std::lock_guard<std::mutex> lock(bench_.mutex);
        Slot& slot = bench_.slots[index_];
        // A silent reader's wait is time too.
        slot.now_ms = clock_.calendar_ms();
        if (slot.stopped) mark_gone(STOPPED);
        if (!failure().empty() && !slot.stopped) slot.port_gone = true;
        return failure().empty();
    }

    std::unique_ptr<SerialDevice> device_;
    Bench& bench_;
    std::size_t index_;
    Clock& clock_;
};

void run_slot(Bench& bench, std::size_t index, const SlotSeams& seams, const ReportSetup& report,
              const std::vector<std::string>& words, const HeldImages& images,
              SerialCountUp& count_up) {
    Clock& clock = *seams.clock;
    int port;
    {
        std::lock_guard<std::mutex> lock(bench.mutex);
        port = bench.slots[index].port;
        bench.slots[index].start_ms = clock.calendar_ms();
        bench.slots[index].now_ms = bench.slots[index].start_ms;
    }
    int status = 1;
    {
        SlotConsole console(bench, index, clock);
        const SerialOpener open = [&](const std::string& name) -> std::unique_ptr<SerialDevice> {
            std::unique_ptr<SerialDevice> device = seams.open_serial(name);
            if (!device) return nullptr;
            return std::make_unique<SlotSerial>(std::move(device), bench, index, clock);
        };
        std::vector<std::string> args = {std::to_string(port)};
        args.insert(args.end(), words.begin(), words.end());
        SessionStart start;
        start.banner = false;
        start.power_off_question = false;
        start.words_in_args = !words.empty();
        start.shared_count_up = &count_up;
        start.wire_log_port = "COM" + std::to_string(port);
        start.command_started = [&](const std::string& word) {
            std::lock_guard<std::mutex> lock(bench.mutex);
            Slot& slot = bench.slots[index];
            slot.command = word;
            slot.command_outcome.clear();
            slot.command_last_line.clear();
            note_change(bench, slot);
        };
        start.command_ended = [&](bool failed) {
            std::lock_guard<std::mutex> lock(bench.mutex);
            Slot& slot = bench.slots[index];
            if (failed)
                slot.failure =
                    slot.command_outcome.empty() ? slot.command_last_line : slot.command_outcome;
        };
        try {
            status = run_session(args, Seams{console, clock, open}, images, report, start);
        } catch (const std::exception& e) {
            console.print(std::string("\n ERREUR INTERNE : ") + e.what() + "\n");
        }
    }
    std::lock_guard<std::mutex> lock(bench.mutex);
    Slot& slot = bench.slots[index];
    slot.now_ms = clock.calendar_ms();
    slot.status = status;
    if (slot.stopped) {
        slot.state = SlotState::FAILED;
        slot.failure = "ARRET DEMANDE (q)";
    } else if (slot.port_gone) {
        slot.state = SlotState::PORT_LOST;
        // The port's error, told after the command that it cut short.
        slot.failure = slot.last_outcome;
    } else {
        slot.state = status == 0 ? SlotState::DONE : SlotState::FAILED;
    }
    slot.command.clear();
    slot.finished = true;
    note_change(bench, slot);
}

std::string duration_text(int64_t ms) {
    const int64_t seconds = ms / 1000;
    std::string text;
    append_format(text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

std::string serial_text(const Slot& slot) {
    return slot.serial_number.empty() ? "---------" : slot.serial_number;
}

// One row of the window.
std::string window_row(const Slot& slot) {
    std::string row;
    std::string progress;
    if (slot.downloading && slot.blocks_total > 0 && slot.state == SlotState::RUNNING) {
        const unsigned done = slot.blocks_total - slot.blocks_left;
        append_format(progress, "%3u%% %5u", done * 100 / slot.blocks_total, slot.blocks_left);
    }
    append_format(row, "COM%d  %-20.20s %-9.9s  %-12.12s %-10s %-14s %s", slot.port,
                  slot.device.c_str(), serial_text(slot).c_str(), slot.command.c_str(),
                  progress.c_str(), state_text(slot.state),
                  duration_text(slot.now_ms - slot.start_ms).c_str());
    if (slot.state == SlotState::WAITING_KEY) row += "  " + slot.prompt;
    return row;
}

// The summary line of a slot that has ended.
std::string summary_line(const Slot& slot) {
    std::string line;
    append_format(line, "COM%d  %-9s  %-10s  %s", slot.port, serial_text(slot).c_str(),
                  state_text(slot.state), duration_text(slot.now_ms - slot.start_ms).c_str());
    if (slot.state != SlotState::DONE) {
        const std::string& why = slot.failure.empty() ? slot.last_outcome : slot.failure;
        if (!why.empty()) line += "  " + why;
    }
    return line + "\n";
}

// The technician's keys: a slot's digit gives it a key; 'q' then a digit
// ends that slot at once.
struct KeyRouter {
    bool q_pending = false;

    void take(Bench& bench, int key) {
        const bool quit = key == 'q' || key == 'Q';
        for (Slot& slot : bench.slots) {
            if (key != '0' + slot.port || slot.finished) continue;
            if (q_pending) {
                slot.stopped = true;
            } else {
                slot.keys.push_back(key);
            }
        }
        q_pending = quit;
        bench.keys.notify_all();
    }
};

class Window {
  public:
    Window(Console& console, bool table) : console_(console), table_(table) {}

    // Shows what changed since the last call: the lines of the line output,
    // or the table redrawn in place.
    void show(Bench& bench) {
        std::string out;
        if (table_) {
            if (drawn_ > 0) append_format(out, "\x1b[%zuA", drawn_);
            for (const Slot& slot : bench.slots) out += "\r\x1b[2K" + window_row(slot) + "\n";
            drawn_ = bench.slots.size();
        } else {
            while (!bench.lines.empty()) {
                out += bench.lines.front() + "\n";
                bench.lines.pop_front();
            }
        }
        if (!out.empty()) console_.print(out);
    }

  private:
    Console& console_;
    bool table_;
    std::size_t drawn_ = 0;
};

}  // namespace

std::optional<std::vector<int>> parse_port_list(std::string_view list) {
    std::vector<int> ports;
    std::size_t i = 0;
    while (true) {
        if (i >= list.size() || list[i] < '1' || list[i] > '9') return std::nullopt;
        const int port = list[i] - '0';
        for (const int known : ports)
            if (known == port) return std::nullopt;
        ports.push_back(port);
        ++i;
        if (i == list.size()) return ports;
        if (list[i] != ',') return std::nullopt;
        ++i;
    }
}

int run_workshop(const std::vector<int>& ports, const std::vector<std::string>& words,
                 const WorkshopSeams& seams, HeldImages images) {
    Console& console = seams.console;
    // A report that cannot be written refuses the run before any port opens,
    // as it does a single session.
    if (!seams.report.path.empty()) {
        Report probe;
        if (!open_report(probe, seams.report.path, system_clock())) {
            console.error_line("korva-maint: " + seams.report.path +
                               ": cannot be opened for appending");
            return EXIT_NOT_STARTED;
        }
    }
    Bench bench;
    std::vector<SlotSeams> slot_seams;
    for (const int port : ports) {
        slot_seams.push_back(seams.slot(port));
        Slot slot;
        slot.port = port;
        slot.device = slot_seams.back().device;
        bench.slots.push_back(std::move(slot));
    }
    std::string start = banner_text();
    for (const Slot& slot : bench.slots)
        append_format(start, " COM%d : %s\n", slot.port, slot.device.c_str());
    start += "\n\n ETAPE 1 : ETEIGNEZ VOS LECTEURS KORVA... Continuer ? ( O / N ): ";
    console.print(start);
    const int answer = console.read_key();
    if (answer >= 0) console.print(std::string(1, static_cast<char>(answer)));
    console.print("\n\n");
    if (answer != 'O' && answer != 'o') return EXIT_NOT_STARTED;

    // Keys already typed (a pipe's bytes) go to their slots before any starts,
    // so that a slot never runs ahead of what was typed for it.
    KeyRouter router;
    while (console.key_pressed()) {
        const int key = console.read_key();
        if (key < 0) {
            bench.input_ended = true;
            break;
        }
        router.take(bench, key);
    }
    SerialCountUp count_up;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < bench.slots.size(); ++i) {
        threads.emplace_back(run_slot, std::ref(bench), i, std::cref(slot_seams[i]),
                             std::cref(seams.report), std::cref(words), std::cref(images),
                             std::ref(count_up));
    }
    Window window(console, seams.window);
    std::unique_lock<std::mutex> lock(bench.mutex);
    for (;;) {
        window.show(bench);
        bool all_finished = true;
        for (const Slot& slot : bench.slots) all_finished = all_finished && slot.finished;
        if (all_finished) break;
        if (!bench.input_ended) {
            lock.unlock();
            const bool key = console.key_pressed();
            const int value = key ? console.read_key() : 0;
            lock.lock();
            if (key && value < 0) {
                bench.input_ended = true;
                bench.keys.notify_all();
            } else if (key) {
                router.take(bench, value);
                continue;
            }
        }
        bench.changed.wait_for(lock, WINDOW_TICK);
    }
    lock.unlock();
    for (std::thread& thread : threads) thread.join();

    std::string summary = "\n";
    bool all_zero = true;
    bool none_started = true;
    for (const Slot& slot : bench.slots) {
        summary += summary_line(slot);
        all_zero = all_zero && slot.status == 0;
        none_started = none_started && slot.status == EXIT_NOT_STARTED;
    }
    console.print(summary);
    // What is the run's (a liste.dvo that cannot be read) is told once, not
    // once per slot.
    std::vector<std::string> told;
    for (const Slot& slot : bench.slots) {
        for (const std::string& error : slot.errors) {
            if (std::find(told.begin(), told.end(), error) != told.end()) continue;
            told.push_back(error);
            console.error_line(error);
        }
    }
    if (all_zero) return 0;
    return none_started ? EXIT_NOT_STARTED : 1;
}

}  // namespace korva
