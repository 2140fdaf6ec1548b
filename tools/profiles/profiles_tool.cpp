/*
 * Runs one command of the settings tool and returns its exit code. A command splits and checks its
 * arguments, fills a whole table from the registry, a .reg file or a profiles file, and then
 * prints, saves or stores that table. The table reader and writer take no registry argument: they
 * use whichever port is installed for the process, so each source or target is installed just
 * around the call and taken out again afterwards. Results go to one stream and problems to the
 * other, so exported text can be redirected unmixed. Import reads and checks the whole file before
 * it writes anything.
 */
#include "profiles_tool.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include "profile_text.h"
#include "profiles/reg_text.h"
#include "profiles/settings_store.h"
#include "reg_file_registry.h"

namespace profiletext {

namespace {

constexpr char kUsage[] =
    "usage: tovikmon-profiles COMMAND ...\n"
    "\n"
    "  export [--from-reg FILE.reg] [OUT]     the settings and profiles as a profiles file (to OUT, else\n"
    "                                          to the standard output), from the current user's registry\n"
    "                                          or from a .reg file\n"
    "  check FILE                              errors and warnings of a profiles file\n"
    "  import FILE [--to-reg OUT.reg]          writes a profiles file into the registry (only the values\n"
    "                                          that change) and has a running monitor reload, or writes a\n"
    "                                          .reg file; nothing is written when check finds an error\n"
    "  show FILE [--profile N] [--layer L]     what every button does, profile by profile and layer by "
    "layer\n"
    "\n"
    "Exit codes: 0 done, 1 problems found, 2 bad usage. docs/profiles.md describes the file.\n";

// The main key and the ten profile keys as a .reg file names them.
constexpr char16_t kSettingsKey[] = u"HKEY_CURRENT_USER\\Software\\Norvane\\PresselM7Q";

// The store reads and writes through the installed registry port; this puts another one in place for a
// while and gives the previous one back.
class RegistryInPlace {
public:
    // Only the registry port is exchanged; the other ports stay as installed. The address of
    // registry is kept in the installed ports, so registry must outlive this object: declare it
    // first, and the reverse order of destruction does the rest.
    explicit RegistryInPlace(os::RegistryPort& registry) : previous_(os::InstalledPorts()) {
        os::Ports ports = previous_;
        ports.registry = &registry;
        os::InstallPorts(ports);
    }
    // Puts back the whole snapshot taken at construction, so nested uses must end in reverse
    // order.
    ~RegistryInPlace() { os::InstallPorts(previous_); }
    // A copy would restore the ports a second time, possibly over a port installed since.
    RegistryInPlace(const RegistryInPlace&) = delete;
    RegistryInPlace& operator=(const RegistryInPlace&) = delete;

private:
    os::Ports previous_;
};

// Names arrive as UTF-8. Going through UTF-16 keeps letters outside ASCII intact on Windows, where
// a path built from a narrow string is read in the active code page.
std::filesystem::path PathOf(const std::string& name) {
    return std::filesystem::path(profiles::Utf8ToUtf16(name));
}

// Binary mode hands over the bytes as stored, without line end translation, since the .reg decoder
// works on raw bytes. An empty file is a success with empty bytes; false means the file could not
// be opened or read.
bool ReadFile(const std::string& name, std::string* bytes) {
    std::ifstream file(PathOf(name), std::ios::binary);
    if (!file) {
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// Replaces what the file held before. When the open fails the stream stays in its failed state,
// the write does nothing and the result is false, so no separate check is needed.
bool WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream file(PathOf(name), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the test brings out errors that buffered data would otherwise show only when
    // the stream closes, too late to report.
    return static_cast<bool>(file.flush());
}

// The command line after the command: plain words, and options that take a value.
struct Arguments {
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> options;
    // Empty when the line parsed. Callers look at it before the number of words, because the words
    // mean little after a bad option. With several problems the last one stays.
    std::string problem;

    // The first match wins, so "--layer 1 --layer 2" gives "1". No value means the option was not
    // given.
    std::optional<std::string> Option(const std::string& name) const {
        for (const auto& [key, value] : options) {
            if (key == name) {
                return value;
            }
        }
        return std::nullopt;
    }
};

// Starts at 1 because args[0] is the command. Options may stand before or after the words: "export
// --from-reg a.reg out.toml" gives the option pair --from-reg and a.reg, and the single word
// out.toml. The names in known include their dashes.
Arguments Split(const std::vector<std::string>& args, const std::vector<std::string>& known) {
    Arguments parsed;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.starts_with("--")) {
            parsed.words.push_back(arg);
            continue;
        }
        if (std::find(known.begin(), known.end(), arg) == known.end()) {
            parsed.problem = "unknown option " + arg;
        } else if (i + 1 >= args.size()) {
            parsed.problem = arg + " needs a value";
        } else {
            // Steps over the value so that the loop does not also take it as a word. arg refers to
            // the element itself, so it still names the option after i moves on.
            parsed.options.emplace_back(arg, args[++i]);
        }
    }
    return parsed;
}

class Tool {
public:
    Tool(std::ostream& out, std::ostream& err, const ToolPlatform& platform)
        : out_(out), err_(err), platform_(platform) {}

    // No arguments at all is a usage error, printed to the error stream; asking for help is a
    // success, printed to the output. The empty test comes first because args[0] needs an element.
    int Run(const std::vector<std::string>& args) {
        if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
            (args.empty() ? err_ : out_) << kUsage;
            return args.empty() ? kExitUsage : kExitDone;
        }
        const std::string& command = args[0];
        if (command == "export") {
            return Export(args);
        }
        if (command == "check") {
            return Check(args);
        }
        if (command == "import") {
            return Import(args);
        }
        if (command == "show") {
            return Show(args);
        }
        return Usage("unknown command '" + command + "'");
    }

private:
    // Returns the exit code so that a command can print and leave in one statement.
    int Usage(const std::string& problem) {
        err_ << "tovikmon-profiles: " << problem << "\n\n" << kUsage;
        return kExitUsage;
    }

    // Commands return its result as their exit code; the loading helpers drop it and return false,
    // since the message is then already out.
    int Problem(const std::string& text) {
        err_ << "tovikmon-profiles: " << text << "\n";
        return kExitProblems;
    }

    // The whole table from a .reg file or the user's registry.
    bool LoadTable(const std::optional<std::string>& regFile, profiles::ProfileTable* table) {
        if (regFile) {
            std::string bytes;
            if (!ReadFile(*regFile, &bytes)) {
                Problem(*regFile + ": cannot read the file");
                return false;
            }
            // The file is parsed completely before its registry is installed, so a file that does
            // not parse never becomes the installed registry.
            RegFileRegistry registry;
            std::string problem;
            if (!registry.Load(profiles::DecodeRegFile(bytes), &problem)) {
                Problem(*regFile + ": " + problem);
                return false;
            }
            RegistryInPlace inPlace(registry);
            profiles::ReadProfileTable(*table);
            return true;
        }
        // Needs a platform registry: the caller must have refused the command already when the
        // pointer is null and no .reg file was named.
        RegistryInPlace inPlace(*platform_.registry);
        profiles::ReadProfileTable(*table);
        return true;
    }

    // Reads and checks a profiles file; prints what it finds. False when it cannot be used.
    bool ReadProfiles(const std::string& name, profiles::ProfileTable* table, int* errors, int* warnings) {
        std::string text;
        if (!ReadFile(name, &text)) {
            // The counts are left as the caller set them here. Check relies on this to tell an
            // unreadable file from one with errors.
            Problem(name + ": cannot read the file");
            return false;
        }
        std::vector<Diagnostic> problems;
        // judge keeps its default of true, so the checks beyond the format run for check, import
        // and show alike.
        CheckOptions options;
        options.pathExists = platform_.pathExists;
        const bool usable = ImportText(text, table, &problems, options);
        *errors = 0;
        *warnings = 0;
        for (const Diagnostic& problem : problems) {
            err_ << problem.Format(name) << "\n";
            // The conditional yields the counter itself, not a copy, so the increment lands in the
            // caller's variable.
            ++(problem.severity == Diagnostic::Severity::Error ? *errors : *warnings);
        }
        return usable;
    }

    int Export(const std::vector<std::string>& args) {
        const Arguments parsed = Split(args, {"--from-reg"});
        if (!parsed.problem.empty() || parsed.words.size() > 1) {
            return Usage(parsed.problem.empty() ? "export takes at most one output file" : parsed.problem);
        }
        const auto regFile = parsed.Option("--from-reg");
        if (!regFile && platform_.registry == nullptr) {
            return Usage("there is no registry here: export --from-reg FILE.reg");
        }
        // On the heap because of its size: ten profiles of three layers of 110 buttons are 3300
        // assignments, a lot for a stack frame.
        auto table = std::make_unique<profiles::ProfileTable>();
        if (!LoadTable(regFile, table.get())) {
            return kExitProblems;
        }
        // The text is complete before the output file is opened, so a failed load leaves an
        // existing file as it was.
        const std::string text = ExportText(*table);
        if (parsed.words.empty()) {
            out_ << text;
            return kExitDone;
        }
        if (!WriteFile(parsed.words[0], text)) {
            return Problem(parsed.words[0] + ": cannot write the file");
        }
        return kExitDone;
    }

    int Check(const std::vector<std::string>& args) {
        const Arguments parsed = Split(args, {});
        if (!parsed.problem.empty() || parsed.words.size() != 1) {
            return Usage(parsed.problem.empty() ? "check takes one profiles file" : parsed.problem);
        }
        auto table = std::make_unique<profiles::ProfileTable>();
        int errors = 0;
        int warnings = 0;
        const std::string& name = parsed.words[0];
        // Unusable with no errors counted means the file could not be read, and that has been
        // reported. Unusable with errors goes on to the summary line.
        if (!ReadProfiles(name, table.get(), &errors, &warnings) && errors == 0) {
            return kExitProblems;
        }
        out_ << name << ": " << errors << (errors == 1 ? " error, " : " errors, ") << warnings
             << (warnings == 1 ? " warning\n" : " warnings\n");
        // Warnings alone do not fail the check: 0 errors and 2 warnings still exit with 0.
        return errors == 0 ? kExitDone : kExitProblems;
    }

    int Import(const std::vector<std::string>& args) {
        const Arguments parsed = Split(args, {"--to-reg"});
        if (!parsed.problem.empty() || parsed.words.size() != 1) {
            return Usage(parsed.problem.empty() ? "import takes one profiles file" : parsed.problem);
        }
        const auto regFile = parsed.Option("--to-reg");
        if (!regFile && platform_.registry == nullptr) {
            return Usage("there is no registry here: import FILE --to-reg OUT.reg");
        }
        auto table = std::make_unique<profiles::ProfileTable>();
        int errors = 0;
        int warnings = 0;
        const std::string& name = parsed.words[0];
        // Stands before both ways of writing, so a file with errors changes neither the registry
        // nor an existing .reg file. Warnings are printed and the import goes on.
        if (!ReadProfiles(name, table.get(), &errors, &warnings)) {
            return Problem(name + ": nothing written, the file has " + std::to_string(errors) +
                           (errors == 1 ? " error" : " errors"));
        }
        if (regFile) {
            // A file of the whole table, every value as the monitor's own save writes it, Language too.
            RegFileRegistry registry;
            {
                // The inner block gives the previous port back as soon as the table is written;
                // the export below asks the registry object directly.
                RegistryInPlace inPlace(registry);
                // The null pointer stands where WriteChangedValues passes the stored table: here
                // there is nothing to compare with.
                profiles::WriteProfileTable(*table, nullptr, true);
            }
            if (!WriteFile(*regFile, profiles::EncodeRegFile(registry.Export(kSettingsKey)))) {
                return Problem(*regFile + ": cannot write the file");
            }
            out_ << *regFile << ": " << registry.ValuesWritten() << " values\n";
            return kExitDone;
        }
        const std::size_t written = WriteChangedValues(*table);
        out_ << "registry: " << written << (written == 1 ? " value" : " values") << " changed\n";
        // With nothing changed there is nothing to load again, so the monitor is not disturbed.
        if (written == 0) {
            return kExitDone;
        }
        // The platform may supply no such function, hence the test before the call. Having none
        // and getting false back are reported alike.
        if (platform_.askMonitorToReload && platform_.askMonitorToReload()) {
            out_ << "the monitor reloads its settings\n";
        } else {
            out_ << "no monitor is running; it loads the new settings when it starts\n";
        }
        return kExitDone;
    }

    // Only the values whose content changes are written, so the rest keep their stored form.
    std::size_t WriteChangedValues(const profiles::ProfileTable& table) {
        // Passes every call on to the inner registry unchanged and counts the value writes on the
        // way, which gives the number the import reports.
        class CountingRegistry : public os::RegistryPort {
        public:
            explicit CountingRegistry(os::RegistryPort& inner) : inner_(inner) {}
            std::size_t written = 0;
            os::LSTATUS RegOpenKeyExW(os::HKEY key, const char16_t* subKey, os::DWORD options,
                                      os::REGSAM access, os::HKEY* result) override {
                return inner_.RegOpenKeyExW(key, subKey, options, access, result);
            }
            os::LSTATUS RegOpenKeyW(os::HKEY key, const char16_t* subKey, os::HKEY* result) override {
                return inner_.RegOpenKeyW(key, subKey, result);
            }
            os::LSTATUS RegCreateKeyExW(os::HKEY key, const char16_t* subKey, os::DWORD reserved,
                                        char16_t* keyClass, os::DWORD options, os::REGSAM access,
                                        const void* security, os::HKEY* result,
                                        os::DWORD* disposition) override {
                return inner_.RegCreateKeyExW(key, subKey, reserved, keyClass, options, access, security,
                                              result, disposition);
            }
            os::LSTATUS RegCreateKeyW(os::HKEY key, const char16_t* subKey, os::HKEY* result) override {
                return inner_.RegCreateKeyW(key, subKey, result);
            }
            os::LSTATUS RegQueryValueExW(os::HKEY key, const char16_t* valueName, os::DWORD* reserved,
                                         os::DWORD* type, os::BYTE* data, os::DWORD* dataSize) override {
                return inner_.RegQueryValueExW(key, valueName, reserved, type, data, dataSize);
            }
            os::LSTATUS RegSetValueExW(os::HKEY key, const char16_t* valueName, os::DWORD reserved,
                                       os::DWORD type, const os::BYTE* data, os::DWORD dataSize) override {
                // The only call that counts: opening or creating a key is not a changed value.
                ++written;
                return inner_.RegSetValueExW(key, valueName, reserved, type, data, dataSize);
            }
            os::LSTATUS RegCloseKey(os::HKEY key) override { return inner_.RegCloseKey(key); }

        private:
            os::RegistryPort& inner_;
        };
        CountingRegistry counting(*platform_.registry);
        // Installed before the stored table is read, so the comparison and the writes use the same
        // registry. Reading does not touch the count.
        RegistryInPlace inPlace(counting);
        auto stored = std::make_unique<profiles::ProfileTable>();
        profiles::ReadProfileTable(*stored);
        profiles::WriteProfileTable(table, stored.get(), true);
        return counting.written;
    }

    int Show(const std::vector<std::string>& args) {
        const Arguments parsed = Split(args, {"--profile", "--layer"});
        if (!parsed.problem.empty() || parsed.words.size() != 1) {
            return Usage(parsed.problem.empty() ? "show takes one profiles file" : parsed.problem);
        }
        // -1 means no limit and stays when the option is absent.
        int profile = -1;
        int layer = -1;
        // Each tuple holds an option, its highest number and where the result goes. The loop
        // copies the tuple, but the copied pointer still leads to profile or layer above.
        for (auto [option, count, target] : {std::tuple{"--profile", profiles::kProfileCount, &profile},
                                             std::tuple{"--layer", profiles::kLayerCount, &layer}}) {
            if (const auto value = parsed.Option(option)) {
                // One or two digits only, so std::stoi can neither throw nor overflow. Anything
                // else, such as an empty value, "-1", "3x" or "100", becomes 0 and is refused by
                // the range test. People count from 1 and the table from 0: "--profile 3" is
                // stored as 2, and "--layer 4" is refused because there are three layers.
                const bool digits = !value->empty() && value->size() <= 2 &&
                                    value->find_first_not_of("0123456789") == std::string::npos;
                const int number = digits ? std::stoi(*value) : 0;
                if (number < 1 || number > count) {
                    return Usage(std::string(option) + " is a number from 1 to " + std::to_string(count));
                }
                *target = number - 1;
            }
        }
        auto table = std::make_unique<profiles::ProfileTable>();
        int errors = 0;
        int warnings = 0;
        // The reasons are already on the error stream, so only the exit code is left to give.
        if (!ReadProfiles(parsed.words[0], table.get(), &errors, &warnings)) {
            return kExitProblems;
        }
        out_ << ShowText(*table, profile, layer);
        return kExitDone;
    }

    std::ostream& out_;
    std::ostream& err_;
    // Held by reference like the streams, so all three must outlive the tool. It lives for a
    // single Run.
    const ToolPlatform& platform_;
};

} // namespace

int RunProfilesTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const ToolPlatform& platform) {
    return Tool(out, err, platform).Run(args);
}

} // namespace profiletext
