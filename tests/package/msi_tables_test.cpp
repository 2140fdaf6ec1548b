// The installer's tables as Windows Installer reads them: package/make-dist.sh builds the MSI from stand-in
// payload files (wixl), and msiinfo reads it back. What the tables say decides how Windows installs,
// starts, upgrades and removes the program, so the values other programs see are written out here.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The status stays -1 unless the command ran and exited by itself, so a check for 0 covers a
// failed launch too.
struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs the command through the shell and waits for it. Error output is merged into the result so
// that a failing check can print the reason; in a chain such as "cd x && tool" the redirection
// applies to the last command.
CommandResult Run(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        // Appended with its length, because the buffer has no terminator and the output may
        // contain NUL bytes.
        result.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code: an exit with 3 has to be unpacked with
    // WEXITSTATUS. A command ended by a signal has no exit code and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Quoted(const fs::path& path) {
    // Single quotes keep blanks and dollar signs from the shell. The path itself must not contain
    // a single quote, which would end the quoting early.
    return "'" + path.string() + "'";
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) {
        fields.push_back(field);
    }
    // getline gives no field after a final tab, so an empty last column would be lost. For
    // "a\tb\t" the loop finds two fields and this adds the third, empty one.
    if (!line.empty() && line.back() == '\t') {
        fields.emplace_back();
    }
    return fields;
}

// One table of `msiinfo export`: a header line of column names, a line of column types, a line with the
// table name and its keys, then one line per row.
using Row = std::map<std::string, std::string>;

std::vector<Row> ParseTable(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Lines ending in CR LF still carry the CR after getline; it would otherwise stick to the
        // last column's name and value.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    std::vector<Row> rows;
    // Less than the three heading lines means there is no table to read. Exactly three lines are
    // an empty table, which also gives no rows.
    if (lines.size() < 3) {
        return rows;
    }
    const std::vector<std::string> columns = SplitFields(lines[0]);
    for (size_t i = 3; i < lines.size(); ++i) {
        const std::vector<std::string> fields = SplitFields(lines[i]);
        Row row;
        for (size_t c = 0; c < columns.size(); ++c) {
            // Short lines are padded with empty values, so a row has an entry for each column and
            // lookups with at() don't throw.
            row[columns[c]] = c < fields.size() ? fields[c] : "";
        }
        rows.push_back(row);
    }
    return rows;
}

// Builds TovikMon-<version>.msi from stand-in files in a build folder of its own.
class BuiltPackage {
public:
    // The package is built right here. A failure is kept in built_ and not asserted, because
    // GoogleTest's fatal assertions can't be used in a constructor; the fixture's SetUp checks it
    // before each test.
    BuiltPackage(const fs::path& root, const std::string& version, bool withProfilesTool)
        : version_(version) {
        // The folder names depend on the version alone, so two builds of one version need
        // different roots.
        build_ = root / ("build-" + version);
        out_ = root / ("out-" + version);
        fs::create_directories(build_);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the script reads it.
        std::ofstream(build_ / "product-version.txt") << version << "\n";
        std::vector<std::string> payload = {"TovikMon.exe", "tovikmon-close.dll"};
        if (withProfilesTool) {
            // The profiles tool is an optional part of the payload: the package must build without
            // it, and then not list it.
            payload.push_back("tovikmon-profiles.exe");
        }
        for (const std::string& name : payload) {
            std::ofstream(build_ / name) << "stand-in for " << name << "\n";
        }
        const fs::path script = fs::path(TOVIK_SOURCE_DIR) / "package" / "make-dist.sh";
        built_ = Run(Quoted(script) + " " + Quoted(build_) + " " + Quoted(out_) + " --msi-only");
    }

    const CommandResult& built() const { return built_; }
    fs::path msi() const { return out_ / ("TovikMon-" + version_ + ".msi"); }

    std::vector<Row> Table(const std::string& name) const {
        // Tables with streams (Icon, Binary) are exported with a folder of their data, in the current folder.
        const CommandResult exported =
            Run("cd " + Quoted(out_) + " && msiinfo export " + Quoted(msi()) + " " + name);
        // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns
        // a value. After a failed export the output is still parsed and returned.
        EXPECT_EQ(exported.status, 0) << name << ": " << exported.output;
        return ParseTable(exported.output);
    }

    // The data of a stream row that Table(table) exported.
    std::string ExportedStream(const std::string& table, const std::string& name) const {
        // The export names a stream's file after table and row, such as Binary/Binary.<name> under
        // the output folder. A file that is not there gives an empty string.
        std::ifstream in(out_ / table / (table + "." + name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Returns an empty string for a property that is missing as well as for one without a value.
    // The whole table is exported again on each call.
    std::string Property(const std::string& name) const {
        for (const Row& row : Table("Property")) {
            if (row.at("Property") == name) {
                return row.at("Value");
            }
        }
        return "";
    }

    std::string SummaryLine(const std::string& label) const {
        const CommandResult info = Run("msiinfo suminfo " + Quoted(msi()));
        std::istringstream in(info.output);
        for (std::string line; std::getline(in, line);) {
            // rfind with position 0 matches only at the start of the line. "Source: 10 (a)" gives
            // "10 (a)", the part after the label, colon and blank.
            if (line.rfind(label + ": ", 0) == 0) {
                return line.substr(label.size() + 2);
            }
        }
        return "";
    }

private:
    std::string version_;
    fs::path build_;
    fs::path out_;
    CommandResult built_;
};

class MsiTables : public ::testing::Test {
protected:
    // The three packages are built once and shared, as each one runs the whole packaging script.
    // The tests only read them.
    static void SetUpTestSuite() {
        // A writable array, because mkdtemp replaces the X characters in place with the name of
        // the folder it creates.
        char pattern[] = "/tmp/tovikmon-msi-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        root_ = made;
        withTool_ = new BuiltPackage(root_, "3.14.159", true);
        withoutTool_ = new BuiltPackage(root_, "3.14.160", false);
        // The same version as the first package but without the profiles tool, under a root of its
        // own so that the first build isn't overwritten. It shows that the product code follows
        // the version and not the contents.
        sameVersionAgain_ = new BuiltPackage(root_ / "again", "3.14.159", false);
    }

    static void TearDownTestSuite() {
        delete withTool_;
        delete withoutTool_;
        delete sameVersionAgain_;
        std::error_code ignored;
        // This overload reports errors through its argument and doesn't throw, so a folder that
        // can't be removed doesn't fail the suite.
        fs::remove_all(root_, ignored);
    }

    // A broken build makes each test fail here with the script's output, before any table is read.
    void SetUp() override {
        for (const BuiltPackage* package : {withTool_, withoutTool_, sameVersionAgain_}) {
            ASSERT_EQ(package->built().status, 0) << package->built().output;
            ASSERT_TRUE(fs::exists(package->msi())) << package->msi();
        }
    }

    // Returns a copy of the first matching row. If there is none, the test is marked as failed and
    // an empty row comes back, so indexing it gives empty strings and its size is 0.
    static Row FindRow(const std::vector<Row>& table, const std::string& column, const std::string& value) {
        for (const Row& row : table) {
            if (row.count(column) != 0 && row.at(column) == value) {
                return row;
            }
        }
        ADD_FAILURE() << "no row with " << column << " = " << value;
        return {};
    }

    static int Sequence(const BuiltPackage& package, const std::string& action) {
        const Row row = FindRow(package.Table("InstallExecuteSequence"), "Action", action);
        // -1 stands for an action that isn't scheduled; FindRow has then already recorded the
        // failure.
        return row.empty() ? -1 : std::atoi(row.at("Sequence").c_str());
    }

    static inline fs::path root_;
    static inline BuiltPackage* withTool_ = nullptr;
    static inline BuiltPackage* withoutTool_ = nullptr;
    static inline BuiltPackage* sameVersionAgain_ = nullptr;
};

TEST_F(MsiTables, PerUserPackage_NeedsNoAdministrator) {
    // Word count 10: compressed files (2) and no elevated privileges needed (8).
    EXPECT_EQ(withTool_->SummaryLine("Source"), "10 (a)");
    EXPECT_EQ(withTool_->SummaryLine("Template"), "x64;1033");
    // An empty ALLUSERS is a per-user installation.
    EXPECT_EQ(withTool_->Property("ALLUSERS"), "");
    std::vector<Row> directories = withTool_->Table("Directory");
    Row installDir = FindRow(directories, "Directory", "INSTALLDIR");
    EXPECT_EQ(installDir["DefaultDir"], "TovikMon");
    // Follows the parent key one step up, so the checks together establish the chain
    // LocalAppDataFolder, Programs, TovikMon, which lies in the user's own profile.
    Row programs = FindRow(directories, "Directory", installDir["Directory_Parent"]);
    EXPECT_EQ(programs["DefaultDir"], "Programs");
    EXPECT_EQ(programs["Directory_Parent"], "LocalAppDataFolder");
}

TEST_F(MsiTables, VersionAndProductIdentity) {
    EXPECT_EQ(withTool_->Property("ProductVersion"), "3.14.159");
    EXPECT_EQ(withoutTool_->Property("ProductVersion"), "3.14.160");
    EXPECT_EQ(withTool_->Property("ProductName"), "TovikMon");
    EXPECT_EQ(withTool_->Property("Manufacturer"), "Norvane");
    // Windows Installer finds related versions by this code. It has to stay the same in every
    // release; with a new one, an installed older version would not be recognised and would remain
    // beside the new one.
    EXPECT_EQ(withTool_->Property("UpgradeCode"), "{E93058DB-0C06-45EC-9919-52F9EAF6E75D}");
    EXPECT_EQ(withoutTool_->Property("UpgradeCode"), "{E93058DB-0C06-45EC-9919-52F9EAF6E75D}");
    // Each version is a product of its own; every build of one version is the same product.
    EXPECT_NE(withTool_->Property("ProductCode"), withoutTool_->Property("ProductCode"));
    EXPECT_EQ(withTool_->Property("ProductCode"), sameVersionAgain_->Property("ProductCode"));
    // A GUID in braces: 32 digits, 4 hyphens and 2 braces make 38 characters.
    EXPECT_EQ(withTool_->Property("ProductCode").size(), 38u);
}

TEST_F(MsiTables, StartEntryRunsTheInstalledProgramAtSignIn) {
    std::vector<Row> registry = withTool_->Table("Registry");
    ASSERT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry[0]["Root"], "1"); // HKEY_CURRENT_USER
    EXPECT_EQ(registry[0]["Key"], "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    EXPECT_EQ(registry[0]["Name"], "TovikMon");
    // Windows Installer replaces [#TovikMonExe] with the full path of the installed file that has
    // this key. The quotes keep a path with blanks together as one command.
    EXPECT_EQ(registry[0]["Value"], "\"[#TovikMonExe]\"");
    // Ties the key used in the start entry to the actual program file; a renamed key would break
    // the entry.
    Row exe = FindRow(withTool_->Table("File"), "File", "TovikMonExe");
    EXPECT_EQ(exe["FileName"], "TovikMon.exe");
}

TEST_F(MsiTables, OlderVersionsAreReplacedNewerOnesRefused) {
    std::vector<Row> upgrade = withTool_->Table("Upgrade");
    ASSERT_EQ(upgrade.size(), 2u);
    Row older = FindRow(upgrade, "ActionProperty", "WIX_UPGRADE_DETECTED");
    EXPECT_EQ(older["UpgradeCode"], "{E93058DB-0C06-45EC-9919-52F9EAF6E75D}");
    // An empty minimum leaves the range open below. The maximum is this package's own version, and
    // the two attribute checks below make it a range whose products are removed and whose upper
    // end is excluded.
    EXPECT_EQ(older["VersionMin"], "");
    EXPECT_EQ(older["VersionMax"], "3.14.159");
    EXPECT_EQ(std::atoi(older["Attributes"].c_str()) & 2, 0) << "detected only, never removed";
    EXPECT_EQ(std::atoi(older["Attributes"].c_str()) & 0x200, 0) << "the same version would count as older";
    Row newer = FindRow(upgrade, "ActionProperty", "WIX_DOWNGRADE_DETECTED");
    EXPECT_EQ(newer["VersionMin"], "3.14.159");
    // The size check stands for "the row exists": the table has the two columns Condition and
    // Description, while a missing row has size 0. Installation stops when the condition is false,
    // that is when a newer version was detected.
    EXPECT_EQ(FindRow(withTool_->Table("LaunchCondition"), "Condition", "NOT WIX_DOWNGRADE_DETECTED").size(),
              2u);
    // The old version is removed after validation but before the new files are copied, so the
    // removal can't take the new files with it.
    EXPECT_GT(Sequence(*withTool_, "RemoveExistingProducts"), Sequence(*withTool_, "InstallValidate"));
    EXPECT_LT(Sequence(*withTool_, "RemoveExistingProducts"), Sequence(*withTool_, "InstallFiles"));
}

TEST_F(MsiTables, RunningMonitorIsClosedBeforeRemovalAndUpgrade) {
    Row action = FindRow(withTool_->Table("CustomAction"), "Action", "CloseRunningMonitor");
    // 1: a DLL function from the Binary table, immediate, as the user; +64: its result is ignored.
    EXPECT_EQ(action["Type"], "65");
    EXPECT_EQ(action["Target"], "CloseRunningMonitor");
    // Two columns, Name and Data, again mean that the row was found. This call also exports the
    // stream that the next line reads, so the order of the two matters.
    EXPECT_EQ(FindRow(withTool_->Table("Binary"), "Name", action["Source"]).size(), 2u);
    EXPECT_EQ(withTool_->ExportedStream("Binary", action["Source"]), "stand-in for tovikmon-close.dll\n");
    Row scheduled = FindRow(withTool_->Table("InstallExecuteSequence"), "Action", "CloseRunningMonitor");
    // True when an older version is being replaced or the product is removed completely; ~=
    // compares without regard to case. A first installation doesn't run the action.
    EXPECT_EQ(scheduled["Condition"], "WIX_UPGRADE_DETECTED OR REMOVE~=\"ALL\"");
    const int close = Sequence(*withTool_, "CloseRunningMonitor");
    EXPECT_GT(close, Sequence(*withTool_, "FindRelatedProducts")) << "the upgrade must be known by then";
    // InstallValidate checks for files in use, so the monitor has to be gone by then or its
    // running program would be reported.
    EXPECT_LT(close, Sequence(*withTool_, "InstallValidate"));
}

TEST_F(MsiTables, FilesShortcutAndAppsEntry) {
    struct Case {
        const BuiltPackage* package;
        std::vector<std::string> files;
    };
    for (const Case& c : {Case{withTool_, {"TovikMon.exe", "Strings.xml", "tovikmon-profiles.exe"}},
                          Case{withoutTool_, {"TovikMon.exe", "Strings.xml"}}}) {
        std::vector<Row> files = c.package->Table("File");
        std::vector<std::string> names;
        for (const Row& row : files) {
            names.push_back(row.at("FileName"));
        }
        std::vector<std::string> expected = c.files;
        // Both lists are sorted because the order of rows in the File table carries no meaning
        // here.
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
    std::vector<Row> shortcuts = withTool_->Table("Shortcut");
    ASSERT_EQ(shortcuts.size(), 1u);
    EXPECT_EQ(shortcuts[0]["Directory_"], "ProgramMenuFolder");
    EXPECT_EQ(shortcuts[0]["Name"], "TovikMon");
    // The shortcut uses the same file key as the start entry, so both lead to the same installed
    // program.
    EXPECT_EQ(shortcuts[0]["Target"], "[#TovikMonExe]");
    // The property names a row of the Icon table, whose presence and data are checked next. As
    // with Binary, reading the table first exports the stream.
    EXPECT_EQ(withTool_->Property("ARPPRODUCTICON"), "TovikMon.exe");
    // The Apps & features icon is the program itself, whose only icon is resource 129.
    EXPECT_EQ(FindRow(withTool_->Table("Icon"), "Name", "TovikMon.exe").size(), 2u);
    EXPECT_EQ(withTool_->ExportedStream("Icon", "TovikMon.exe"), "stand-in for TovikMon.exe\n");
}

} // namespace
