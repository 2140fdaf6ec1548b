// Benchmarks of the monitor's hot paths, printed at the end as one table of figures and ratios:
//   1. XML parse throughput of the reader against pugixml, RapidXML, tinyxml2 and expat;
//   2. LookupString on a typical Strings.xml, with the share of reading, decoding and parsing;
//   3. the button path (OnButtonEvent with an assignment that does nothing, allocations counted) and
//      the reader thread's hand-off to the user-interface thread on the simulated Windows;
//   4. LoadSettings and SaveSettings on the simulated registry;
//   5. a profile switch, writing what changed and (for comparison) the whole table.
// Every figure comes from the same run. MB are 10^6 bytes of the document's UTF-8 form.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "notify/strings_file.h"
#include "peers.h"
#include "platform/os.h"
#include "profiles/settings_store.h"
#include "support/monitor_world.h"
#include "xml/xml_document.h"
#include "xml/xml_encoding.h"
#include "xml/xml_file.h"

#include "counting_allocator.h"

namespace {

// ---------------------------------------------------------------------------------------------------
// Documents

struct Document {
    // Goes into the benchmark names in RegisterAll and is used again by PrintTable to find the
    // results, so it has to be unique among the documents.
    std::string name;
    // The peers parse these bytes, and their count is the basis of the MB/s figures for all
    // parsers, ours included.
    std::string utf8;
    // The same text in the form ParseDocument takes, converted beforehand so that BM_OursParse
    // times no decoding.
    std::u16string utf16;
    std::u16string path; // on drive C of the simulated machine
};

// The lead byte gives the number of following bytes, each of which adds six bits. For é, the bytes
// C3 A9 give 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9. The input has to be well-formed UTF-8,
// since following bytes are masked without being checked.
std::u16string Utf8ToUtf16(const std::string& in) {
    std::u16string out;
    // One reservation is enough: a sequence of one to three bytes becomes one UTF-16 unit and a
    // sequence of four becomes two, so the result has no more units than the input has bytes.
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        const unsigned char b = static_cast<unsigned char>(in[i]);
        char32_t cp;
        int follow;
        if (b < 0x80) {
            cp = b;
            follow = 0;
        } else if (b < 0xE0) {
            cp = b & 0x1F;
            follow = 1;
        } else if (b < 0xF0) {
            cp = b & 0x0F;
            follow = 2;
        } else {
            cp = b & 0x07;
            follow = 3;
        }
        ++i;
        // The second condition ends a sequence that is cut off by the end of the input, so the
        // loop does not read past the string.
        for (int k = 0; k < follow && i < in.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(in[i]) & 0x3F);
        // Code points above the 16-bit range become a surrogate pair. U+1F600 less 0x10000 is
        // 0xF600; its upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// Binary mode keeps the bytes, and with them the size used for the throughput, as they are on
// disk. A file that cannot be opened gives an empty string rather than an exception.
std::string ReadHostFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// About 1 MiB of small elements with attributes: the shape of a configuration or a data export.
std::string MarkupHeavyDocument() {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<records>\n";
    // Stops 200 bytes short of 1 MiB. A record takes about 120 bytes, so the last one and the
    // closing tag still fit below the limit.
    for (int i = 0; xml.size() < (1u << 20) - 200; ++i) {
        const std::string n = std::to_string(i);
        xml += "  <record id=\"" + n + "\" kind=\"k" + std::to_string(i % 7) + "\" on='1'>";
        xml +=
            "<key code=\"0x" + std::to_string(10 + i % 90) + "\" layer=\"" + std::to_string(i % 3) + "\"/>";
        xml += "<name>r" + n + "</name><flag/><v a=\"1\" b=\"2\">" + std::to_string(i % 100) + "</v>";
        xml += "</record>\n";
    }
    xml += "</records>\n";
    return xml;
}

// About 20 MiB of paragraphs of running text (a little of it outside ASCII).
std::string LongTextDocument() {
    static const char* const kWords[] = {"keyboard", "profile", "layer",   "macro",      "press",
                                         "release",  "the",     "monitor", "café",       "über",
                                         "switch",   "button",  "driver",  "assignment", "tray"};
    std::string paragraph;
    // A fixed seed gives the same text in each run, so that figures from different runs are about
    // the same document. The multiplication below wraps, which is well defined for unsigned
    // numbers.
    unsigned seed = 12345;
    while (paragraph.size() < 8000) {
        seed = seed * 1103515245u + 12345u;
        // Takes the word from the upper bits because the low bits of such a generator repeat after
        // a short cycle. The first step gives the seed 3554416254, whose upper half 54236 leaves
        // 11 modulo 15, which picks "button".
        paragraph += kWords[(seed >> 16) % 15];
        paragraph += ((seed >> 8) % 13 == 0) ? ".\n" : " ";
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<book>\n";
    // Each chapter holds the same paragraph of a little over 8000 bytes plus its tags, so the
    // margin of 9000 keeps the finished document below 20 MiB.
    for (int i = 0; xml.size() < (20u << 20) - 9000; ++i) {
        xml += "<chapter n=\"" + std::to_string(i) + "\"><title>Chapter " + std::to_string(i) +
               "</title>\n<para>";
        xml += paragraph;
        xml += "</para></chapter>\n";
    }
    xml += "</book>\n";
    return xml;
}

// Files of the simulated machine's drive C live in a temporary host folder.
const std::filesystem::path& HostDrive() {
    // The first call creates the folder and later calls return the same path. The process id in
    // the name keeps two benchmark processes running at once out of each other's files; main
    // deletes the folder at the end.
    static const std::filesystem::path drive = [] {
        const auto folder =
            std::filesystem::temp_directory_path() / ("tovikmon-bench-" + std::to_string(::getpid()));
        // This subfolder is what the simulated machine sees as C:\bench, the folder named in
        // Document::path.
        std::filesystem::create_directories(folder / "bench");
        return folder;
    }();
    return drive;
}

// Built and written to disk on the first call; later calls return the same vector, so the
// references the benchmarks keep stay valid. Strings.xml has to stay first, because the
// LookupString benchmarks and the summary take it by index 0.
std::vector<Document>& Documents() {
    static std::vector<Document> documents = [] {
        std::vector<Document> all;
        all.push_back({"Strings.xml",
                       ReadHostFile(std::filesystem::path(TOVIK_SOURCE_DIR) / "examples" / "strings" /
                                    "Strings.utf8.xml"),
                       {},
                       {}});
        all.push_back({"markup 1 MB", MarkupHeavyDocument(), {}, {}});
        all.push_back({"text 20 MB", LongTextDocument(), {}, {}});
        int serial = 0;
        for (Document& d : all) {
            d.utf16 = Utf8ToUtf16(d.utf8);
            const std::string file = "doc" + std::to_string(serial++) + ".xml";
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before a benchmark opens it. The first document becomes doc0.xml, which is
            // C:\bench\doc0.xml on the simulated machine.
            std::ofstream(HostDrive() / "bench" / file, std::ios::binary) << d.utf8;
            d.path = u"C:\\bench\\" + Utf8ToUtf16(file);
        }
        return all;
    }();
    return documents;
}

// A simulated machine whose drive C holds the documents.
std::unique_ptr<sim::SimWorld> FileWorld() {
    // Callers keep the returned pointer in a local until their loop is over, because the reads in
    // the loop go through this machine's drive.
    auto world = std::make_unique<sim::SimWorld>();
    world->MapDrive(u'C', HostDrive().string());
    return world;
}

// ---------------------------------------------------------------------------------------------------
// 1. XML parse throughput

void SetThroughput(benchmark::State& state, const Document& d) {
    // Uses the UTF-8 size for our reader too, although it parses UTF-16 text, so that equal bytes
    // per second mean equal time for the same document.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(d.utf8.size()));
}

// Times parsing alone: the text is set once, and the same object parses it again in each
// iteration, so storage it already holds may be reused. BM_OursLoadParse measures the case with a
// new object.
void BM_OursParse(benchmark::State& state, int index) {
    const Document& d = Documents()[static_cast<std::size_t>(index)];
    xml::XmlDocument document;
    document.DocumentText = d.utf16;
    for (auto _ : state) {
        // Emptied before each parse so that an iteration does not start with what an earlier one
        // left in the report.
        document.Report.clear();
        benchmark::DoNotOptimize(document.ParseDocument());
    }
    // One more parse after the timed loop checks the document, so that the loop itself carries no
    // test. A run marked with an error is left out of the results, and its figure in the table
    // becomes 0.0.
    if (!document.ParseDocument())
        state.SkipWithError("the document is not well-formed");
    state.counters["elements"] = document.ElementCount();
    SetThroughput(state, d);
}

// Creates a new document in each iteration, so the figure covers setting it up, reading the file,
// decoding, parsing and releasing it again.
void BM_OursLoadParse(benchmark::State& state, int index) {
    const Document& d = Documents()[static_cast<std::size_t>(index)];
    const auto world = FileWorld();
    bool ok = true;
    for (auto _ : state) {
        xml::XmlDocument document;
        // The old value of ok comes last so that the work is still done after an earlier failure,
        // while that failure stays recorded.
        ok = xml::LoadDocumentText(d.path, document.DocumentText, document.Report, document.EncodingFlags) &&
             document.ParseDocument() && ok;
        benchmark::DoNotOptimize(document.NextFreeIndex);
    }
    if (!ok)
        state.SkipWithError("load or parse failed");
    SetThroughput(state, d);
}

// The minimum over all iterations serves as the check: a single 0 from the parser sticks and is
// reported after the loop. It also uses each result, so the call cannot be dropped as dead code.
// The other peers are timed in the same way.
void BM_Pugixml(benchmark::State& state, int index) {
    const Document& d = Documents()[static_cast<std::size_t>(index)];
    std::size_t ok = 1;
    for (auto _ : state)
        ok = std::min(ok, peers::ParsePugixml(d.utf8));
    if (ok == 0)
        state.SkipWithError("parse error");
    SetThroughput(state, d);
}

void BM_Rapidxml(benchmark::State& state, int index) {
    const Document& d = Documents()[static_cast<std::size_t>(index)];
    // Lives outside the loop so that the buffer can be reused from one iteration to the next; the
    // copy into it is still timed.
    std::string scratch;
    std::size_t ok = 1;
    for (auto _ : state)
        ok = std::min(ok, peers::ParseRapidxml(d.utf8, scratch));
    if (ok == 0)
        state.SkipWithError("parse error");
    SetThroughput(state, d);
}

// The three parsers side by side on a shared, busy machine: rounds of three short blocks (ours, RapidXML,
// pugixml, each about 10 ms of parsing, so that a block is mostly warm), so that all three see the same load;
// the ratios are the medians of the per-round ratios (how much faster ours is).
void BM_XmlPaired(benchmark::State& state, int index) {
    const Document& d = Documents()[static_cast<std::size_t>(index)];
    xml::XmlDocument document;
    document.DocumentText = d.utf16;
    std::string scratch;
    using Clock = std::chrono::steady_clock;
    // Runs parse count times and returns the seconds for the whole block, reading the clock only
    // at its two ends.
    auto block = [](int count, auto&& parse) {
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i)
            parse();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    auto ours = [&] {
        document.Report.clear();
        benchmark::DoNotOptimize(document.ParseDocument());
    };
    auto rapid = [&] { benchmark::DoNotOptimize(peers::ParseRapidxml(d.utf8, scratch)); };
    auto pugi = [&] { benchmark::DoNotOptimize(peers::ParsePugixml(d.utf8)); };
    // Three trial parses set the block length. At 4 ms a parse, 10 ms allow 2 parses per block; at
    // 50 ms the quotient is 0 and is raised to 1. The lower bound of 1e-9 avoids a division by
    // zero should the clock show no time at all.
    const double once = block(3, ours) / 3;
    const int count = std::max(1, static_cast<int>(10e-3 / std::max(once, 1e-9)));
    std::vector<double> vsRapid;
    std::vector<double> vsPugi;
    for (auto _ : state) {
        // An odd number of rounds leaves one middle value. With the single iteration set in
        // RegisterAll there are 41 ratios, and index 20 of the sorted list is the median.
        for (int round = 0; round < 41; ++round) {
            const double o = block(count, ours);
            // All three parsers do the same count of parses, so the ratio of the times is the
            // ratio of the speeds: 30 ms for the peer against 10 ms for ours gives 3, three times
            // as fast.
            vsRapid.push_back(block(count, rapid) / o);
            vsPugi.push_back(block(count, pugi) / o);
        }
    }
    std::sort(vsRapid.begin(), vsRapid.end());
    std::sort(vsPugi.begin(), vsPugi.end());
    state.counters["vs_rapidxml"] = vsRapid[vsRapid.size() / 2];
    state.counters["vs_pugixml"] = vsPugi[vsPugi.size() / 2];
}

void BM_Tinyxml2(benchmark::State& state, int index) {
    const Document& d = Documents()[static_cast<std::size_t>(index)];
    std::size_t ok = 1;
    for (auto _ : state)
        ok = std::min(ok, peers::ParseTinyxml2(d.utf8));
    if (ok == 0)
        state.SkipWithError("parse error");
    SetThroughput(state, d);
}

void BM_Expat(benchmark::State& state, int index) {
    const Document& d = Documents()[static_cast<std::size_t>(index)];
    // ParseExpat returns the number of elements, and the minimum with this 1 turns it into a plain
    // pass or fail.
    std::size_t ok = 1;
    for (auto _ : state)
        ok = std::min(ok, peers::ParseExpat(d.utf8));
    if (ok == 0)
        state.SkipWithError("parse error");
    SetThroughput(state, d);
}

// ---------------------------------------------------------------------------------------------------
// 2. LookupString and its parts

void BM_LookupString(benchmark::State& state) {
    const Document& d = Documents()[0];
    const auto world = FileWorld();
    // Adding up the lengths uses each result and doubles as the check: the sum stays 0 only if no
    // lookup returned any text.
    std::size_t found = 0;
    for (auto _ : state)
        found += notify::LookupString(d.path, u"TRAYICON", u"EXIT").size();
    if (found == 0)
        state.SkipWithError("nothing found");
}

// Reading: the C-runtime calls of a load (open, size, the first block, the whole block, close).
void BM_LookupRead(benchmark::State& state) {
    const Document& d = Documents()[0];
    const auto world = FileWorld();
    // The file on drive C was written from d.utf8, so its size as found below fits into this
    // buffer.
    std::vector<char> buffer(d.utf8.size() + 1024);
    os::FilePort& files = os::files();
    for (auto _ : state) {
        os::CrtFile* file = files._wfopen(d.path.c_str(), u"rb");
        // The size comes from seeking to the end and asking for the position. The file is then
        // rewound twice, because the first block is read once by itself and once more as part of
        // the whole.
        files.fseek(file, 0, os::SEEK_END_);
        const long size = files.ftell(file);
        files.fseek(file, 0, os::SEEK_SET_);
        files.fread(buffer.data(), static_cast<std::size_t>(std::min(size, 1024L)), 1, file);
        files.fseek(file, 0, os::SEEK_SET_);
        files.fread(buffer.data(), static_cast<std::size_t>(size), 1, file);
        files.fclose(file);
        benchmark::DoNotOptimize(buffer.data());
    }
}

// Decoding: the encoding decision and the conversion of the bytes to UTF-16.
void BM_LookupDecode(benchmark::State& state) {
    const Document& d = Documents()[0];
    const auto world = FileWorld();
    for (auto _ : state) {
        // Only the first 1024 bytes are converted for the search for a declared encoding. That
        // text is then discarded and the whole input is converted from the start, so the beginning
        // is decoded twice and both passes are timed.
        const std::u16string head = xml::ConvertToUtf16(
            u"UTF-8", d.utf8.data(), static_cast<std::int32_t>(std::min<std::size_t>(d.utf8.size(), 1024)));
        benchmark::DoNotOptimize(xml::SniffDeclaredEncoding(head));
        benchmark::DoNotOptimize(
            xml::ConvertToUtf16(u"UTF-8", d.utf8.data(), static_cast<std::int32_t>(d.utf8.size())));
    }
}

// Parsing: a fresh document each time, as each lookup has.
void BM_LookupParse(benchmark::State& state) {
    const Document& d = Documents()[0];
    for (auto _ : state) {
        xml::XmlDocument document;
        // The copy of the text falls into the timed part, unlike in BM_OursParse, where it is made
        // once before the loop.
        document.DocumentText = d.utf16;
        benchmark::DoNotOptimize(document.ParseDocument());
    }
}

// ---------------------------------------------------------------------------------------------------
// 3. The button path

// A debugger port that listens to nothing, as on a machine without a debugger attached; the simulated
// one records every line in the timeline, which allocates.
class SilentDiagnostics : public os::DiagnosticsPort {
public:
    // Keeps only a reference, so the wrapped port has to outlive this object. Message formatting
    // is passed on to it, and only the debug output is swallowed.
    explicit SilentDiagnostics(os::DiagnosticsPort& inner) : inner_(inner) {}
    void OutputDebugStringW(const char16_t*) override {}
    os::DWORD FormatMessageW(os::DWORD flags, const void* source, os::DWORD messageId, os::DWORD languageId,
                             char16_t* buffer, os::DWORD size, void* arguments) override {
        return inner_.FormatMessageW(flags, source, messageId, languageId, buffer, size, arguments);
    }

private:
    os::DiagnosticsPort& inner_;
};

// Installs SilentDiagnostics for its lifetime.
class SilentDebugger {
public:
    // Copies the whole set of installed ports and exchanges one pointer, so files, registry and
    // the rest go on working as before. Create it after the simulated machine and let it go first,
    // as the order of the locals in the benchmarks does; otherwise it would save or put back the
    // wrong set.
    SilentDebugger() : saved_(os::InstalledPorts()), silent_(*saved_.diagnostics) {
        os::Ports ports = saved_;
        ports.diagnostics = &silent_;
        os::InstallPorts(ports);
    }
    ~SilentDebugger() { os::InstallPorts(saved_); }
    // The installed set points at the silent_ member, so the object has to stay where it is, and a
    // copy would put the saved ports back a second time.
    SilentDebugger(const SilentDebugger&) = delete;
    SilentDebugger& operator=(const SilentDebugger&) = delete;

private:
    // Has to be declared before silent_: members are initialised in this order, and silent_ is
    // built from saved_.diagnostics.
    os::Ports saved_;
    SilentDiagnostics silent_;
};

// The press code of button 103, the last one of the default edition: the decoding scans the longest.
constexpr std::uint32_t kLastButtonCode = 0x6D;
constexpr int kLastButton = 103;

// Divides the allocations since before by the iterations: 20000 allocations in 10000 iterations
// give 2. The counter covers the whole process and does not stop during PauseTiming, so work in a
// pause or on another thread counts as well.
void SetAllocations(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs/op"] =
        static_cast<double>(bench::AllocationCount() - before) / static_cast<double>(state.iterations());
}

// The whole handler for a decoded press whose assignment is FUN_NONE.
void BM_ButtonEvent(benchmark::State& state, bool silentDebugger) {
    tovik_test::MonitorWorld world;
    // A default assignment makes the handler go through decoding and copying without carrying out
    // an action, so the figure is the cost of the path itself.
    world.Assignment(kLastButton) = actions::ButtonAssignment{};
    CTovikMon& monitor = world.Monitor();
    // Held by pointer because it exists in one of the two variants only. Being declared after
    // world, it is destroyed first and restores the ports while the machine still exists.
    std::unique_ptr<SilentDebugger> silent;
    if (silentDebugger)
        silent = std::make_unique<SilentDebugger>();
    std::uint64_t iterations = 0;
    // Taken after the setup, so that building the machine and the monitor is not charged to the
    // events.
    const std::uint64_t before = bench::AllocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(monitor.OnButtonEvent(kLastButtonCode, 0));
        // With the recording debugger each event adds lines to the timeline, which would grow
        // without limit. It is emptied once in 4096 events, rarely enough that the cost of pausing
        // the clock hardly shows. In the silent variant the first test is false and nothing is
        // counted.
        if (!silentDebugger && ++iterations % 4096 == 0) {
            state.PauseTiming();
            world.World().timeline().Clear();
            state.ResumeTiming();
        }
    }
    SetAllocations(state, before);
}

// ExecuteAction alone for the same FUN_NONE assignment (called with its copy).
void BM_ExecuteNone(benchmark::State& state) {
    tovik_test::MonitorWorld world;
    CTovikMon& monitor = world.Monitor();
    const actions::ButtonAssignment assignment{};
    // Silent as in the first variant of BM_ButtonEvent, because PrintTable subtracts this time
    // from that one, and recording in only one of them would distort the difference.
    SilentDebugger silent;
    const std::uint64_t before = bench::AllocationCount();
    for (auto _ : state)
        monitor.ExecuteAction(assignment, kLastButton);
    SetAllocations(state, before);
}

// Semaphore release by the driver until the message has been handled on the user-interface thread:
// InjectEvent returns once the reader thread has read the event, posted it and blocked again; RunFor(0)
// then dispatches what is queued without letting the virtual clock run (RunUntilIdle would also run a
// simulated minute of the monitor's periodic timers, which is not part of the hop).
void BM_ReaderHop(benchmark::State& state) {
    tovik_test::MonitorWorld world;
    world.Assignment(kLastButton) = actions::ButtonAssignment{};
    std::vector<double> samples;
    // The iteration count is fixed in RegisterAll, so the room needed is known in advance. Both
    // vectors are filled after end has been taken, so storing a value is not part of any sample.
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    std::vector<double> reader; // the part until the reader thread is blocked again
    bool queued = true;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        // Calls InjectEvent first and looks at queued second, so that a refused event does not
        // stop the later ones from being sent.
        queued = world.Driver().InjectEvent(kLastButtonCode) && queued;
        const auto released = std::chrono::steady_clock::now();
        world.World().RunFor(0);
        const auto end = std::chrono::steady_clock::now();
        reader.push_back(std::chrono::duration<double, std::micro>(released - begin).count());
        samples.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
        if (samples.size() % 1024 == 0) {
            state.PauseTiming();
            world.World().timeline().Clear();
            state.ResumeTiming();
        }
    }
    // The hop ends with the handler having run: it writes its debug lines at once.
    world.World().timeline().Clear();
    // One extra event outside the measurement shows that RunFor(0) really runs the handler. The
    // timeline was emptied just before, so a debug line found now can only come from this hop.
    world.Driver().InjectEvent(kLastButtonCode);
    world.World().RunFor(0);
    if (world.World().timeline().OfKind("debug").empty())
        state.SkipWithError("the event was not handled within the hop");
    if (!queued)
        state.SkipWithError("the driver refused an event");
    std::sort(samples.begin(), samples.end());
    std::sort(reader.begin(), reader.end());
    // The two lists are sorted separately, so this median and the next may come from different
    // hops, and their difference is not exactly the median time of the second part.
    state.counters["reader_median_us"] = reader[reader.size() / 2];
    state.counters["median_us"] = samples[samples.size() / 2];
    // With 20000 samples this is index 19800 of the sorted list. The minimum keeps the index
    // within the list.
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

// ---------------------------------------------------------------------------------------------------
// 4. The settings store

void FillTable(app::SystemState& state) {
    // Gives each entry a key assignment, the same row for each profile and layer. Codes run from
    // 0x41 for button 0 to 0x5A for button 25 and start again at 0x41 for button 26.
    for (int p = 0; p < profiles::kProfileCount; ++p) {
        for (int l = 0; l < profiles::kLayerCount; ++l) {
            for (int b = 0; b < profiles::kButtonCount; ++b) {
                actions::ButtonAssignment& a = state.Profiles.Profiles[p].Buttons[l][b];
                a = tovik_test::MonitorWorld::KeyAssignment(static_cast<std::uint8_t>(0x41 + b % 26));
            }
        }
    }
}

// A save that does not know what the registry holds writes every value: the whole table, as every save
// did before saves compared with the registry.
void BM_SaveSettings(benchmark::State& state) {
    tovik_test::MonitorWorld world;
    FillTable(world.State());
    for (auto _ : state) {
        state.PauseTiming();
        world.World().timeline().Clear();
        // Set again before each iteration so that each timed save starts without knowledge of the
        // registry, whatever the previous one left in the state. The clock is stopped meanwhile.
        world.State().StoredProfiles.Known = false;
        state.ResumeTiming();
        profiles::SaveSettings(world.State());
    }
}

// ---------------------------------------------------------------------------------------------------
// 5. A switch: SwitchProfileLayer without the notice (the OSD program's part is a wait of its own), in a
// monitor with a full table, whose strings file names the configuration program, which is open. Each
// switch goes to the other of profiles 1 and 2, on a layer that differs from the one that profile had.

void BM_SwitchProfileLayer(benchmark::State& state, bool wholeTableSave) {
    tovik_test::MonitorWorld world;
    world.WriteStringsFile("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Strings><MAIN><NAME>Pressel M7Q "
                           "Configuration</NAME></MAIN></Strings>\n");
    sim::StandInWindow config;
    // Has to stay equal to the NAME text in the strings file above, which tells the monitor which
    // window to look for. If they differ, the check of the posts at the end fails.
    config.title = u"Pressel M7Q Configuration";
    config.className = u"PresselConfigClass";
    config.processId = world.World().AddProcess(u"PresselConfig.exe");
    config.handler = [](os::UINT, os::WPARAM, os::LPARAM) -> os::LRESULT { return 0; };
    world.World().AddWindow(config);
    FillTable(world.State());
    // Writes the full table once and loads it back, so that memory and registry agree before the
    // first switch and the normal variant has only its own changes to write.
    world.State().StoredProfiles.Known = false;
    profiles::SaveSettings(world.State());
    profiles::LoadSettings(world.State(), world.MonitorHwnd());
    // Drops the registry writes and messages of the setup, which count() would otherwise add to
    // those of the switches.
    world.World().timeline().Clear();

    std::uint32_t round = 0;
    std::size_t writes = 0;
    std::size_t posts = 0;
    // Adds the registry writes and posted messages to the totals and then empties the timeline, so
    // that no effect is counted twice. It has to run once more after the loop for the switches
    // since the last full 256.
    auto count = [&] {
        for (const sim::Effect& effect : world.World().timeline().All()) {
            writes += effect.kind == "reg-set" ? 1 : 0;
            posts += effect.kind == "post" ? 1 : 0;
        }
        world.World().timeline().Clear();
    };
    for (auto _ : state) {
        if (wholeTableSave) {
            state.PauseTiming();
            // Forgets what the registry holds before each switch, so the save inside it has to
            // write the whole table.
            world.State().StoredProfiles.Known = false;
            state.ResumeTiming();
        }
        // The pairs run (0, 1), (0, 2), (1, 1), (1, 2) and then repeat. Profile 1 comes up in
        // rounds 0, 2 and 4 with layers 0, 1 and 0, so there is a change to save each time.
        world.Monitor().SwitchProfileLayer((round / 2) % 2, 1 + round % 2, 0);
        ++round;
        if (round % 256 == 0) {
            // The timeline keeps every key map upload (8 KB each): emptied now and then, outside the time.
            state.PauseTiming();
            count();
            state.ResumeTiming();
        }
    }
    count();
    // Expects exactly one posted message for each switch; a missing or additional one marks the
    // run as failed and keeps it out of the table.
    if (posts != round)
        state.SkipWithError("the configuration program was not told of every switch");
    state.counters["writes_per_switch"] = static_cast<double>(writes) / static_cast<double>(round);
}

void BM_LoadSettings(benchmark::State& state) {
    tovik_test::MonitorWorld world;
    FillTable(world.State());
    // The registry has to hold the full table before the loop, since that is what each load reads
    // back.
    profiles::SaveSettings(world.State());
    world.World().timeline().Clear();
    for (auto _ : state) {
        profiles::LoadSettings(world.State(), world.MonitorHwnd());
        // The records of a load are cleared with the clock stopped, so the timeline neither grows
        // from one iteration to the next nor adds its clearing to the figure.
        state.PauseTiming();
        world.World().timeline().Clear();
        state.ResumeTiming();
    }
    if (world.State().Profiles.Profiles[9].Buttons[2][109].Type != actions::FUN_KEY)
        state.SkipWithError("the table was not loaded");
}

// ---------------------------------------------------------------------------------------------------
// The summary table

struct Result {
    // Kept in seconds whatever unit the console shows; PrintTable converts it.
    double seconds = 0; // real time per iteration
    std::map<std::string, double> counters;
};

// Keeps the figures of each run by name for PrintTable and then hands the runs to the base class,
// so the usual console output still appears.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Failed runs are skipped, so PrintTable treats them like benchmarks that did not run.
            // The test for 0 iterations also protects the division below.
            if (run.error_occurred || run.iterations == 0)
                continue;
            Result r;
            r.seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            for (const auto& [name, counter] : run.counters)
                r.counters[name] = counter.value;
            // The key is the full name, including a suffix such as "/iterations:1" that the
            // library adds for a fixed iteration count. A later run of the same name replaces the
            // earlier one.
            results[run.benchmark_name()] = r;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Result> results;
};

std::string Fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// Three decimals below 10 µs and one from there on: 3.2e-6 s becomes 3.200 µs and 12.5e-6 s
// becomes 12.5 µs.
std::string Micros(double seconds) {
    return Fixed(seconds * 1e6, seconds * 1e6 < 10 ? 3 : 1) + " µs";
}

void PrintTable(const std::map<std::string, Result>& results) {
    // Returns null for a benchmark that failed or was left out by a filter on the command line;
    // the callers then skip the row or print 0.
    auto get = [&](const std::string& name) -> const Result* {
        const auto it = results.find(name);
        return it == results.end() ? nullptr : &it->second;
    };
    // A document of 1000000 bytes parsed in 0.004 s gives 250 MB/s. A missing result gives 0,
    // which the ratios below test for before they divide.
    auto mbps = [&](const std::string& name, std::size_t bytes) -> double {
        const Result* r = get(name);
        return r != nullptr && r->seconds > 0 ? static_cast<double>(bytes) / r->seconds / 1e6 : 0;
    };
    std::printf("\n## XML parse throughput (MB/s of the UTF-8 form, 1 MB = 10^6 bytes)\n\n");
    std::printf("| document | size | ours: ParseDocument | ours: LoadDocumentText + ParseDocument | pugixml "
                "| RapidXML | tinyxml2 | expat | ours / pugixml | ours / RapidXML | ours / tinyxml2 | ours / "
                "expat |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Document& d : Documents()) {
        const std::size_t n = d.utf8.size();
        const double ours = mbps("ours.ParseDocument/" + d.name, n);
        const double pugi = mbps("pugixml/" + d.name, n);
        const double tiny = mbps("tinyxml2/" + d.name, n);
        const double expat = mbps("expat/" + d.name, n);
        const double rapid = mbps("rapidxml/" + d.name, n);
        std::printf(
            "| %s | %zu B | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", d.name.c_str(), n,
            Fixed(ours, 1).c_str(), Fixed(mbps("ours.Load+Parse/" + d.name, n), 1).c_str(),
            Fixed(pugi, 1).c_str(), Fixed(rapid, 1).c_str(), Fixed(tiny, 1).c_str(), Fixed(expat, 1).c_str(),
            Fixed(pugi > 0 ? ours / pugi : 0, 2).c_str(), Fixed(rapid > 0 ? ours / rapid : 0, 2).c_str(),
            Fixed(tiny > 0 ? ours / tiny : 0, 2).c_str(), Fixed(expat > 0 ? ours / expat : 0, 2).c_str());
    }

    std::printf("\n## XML parse, ours against the two fastest peers in alternating blocks (median of 41 "
                "rounds of the same run; how many times faster ours is)\n\n");
    std::printf("| document | ours / RapidXML | ours / pugixml |\n|---|---:|---:|\n");
    for (const Document& d : Documents()) {
        // The suffix comes from the Iterations(1) in RegisterAll. If that number changes, this
        // name has to follow, or the row silently disappears.
        if (const Result* r = get("paired/" + d.name + "/iterations:1"))
            std::printf("| %s | %s | %s |\n", d.name.c_str(), Fixed(r->counters.at("vs_rapidxml"), 2).c_str(),
                        Fixed(r->counters.at("vs_pugixml"), 2).c_str());
    }

    std::printf("\n## LookupString on Strings.xml (%zu bytes, from the simulated disk)\n\n",
                Documents()[0].utf8.size());
    std::printf("| part | time per call | share of LookupString |\n|---|---:|---:|\n");
    const Result* lookup = get("LookupString");
    for (const char* part :
         {"LookupString", "LookupString.read", "LookupString.decode", "LookupString.parse"}) {
        const Result* r = get(part);
        if (r == nullptr || lookup == nullptr)
            continue;
        // Each part is a benchmark of its own, so the shares need not add up to 100. A part of 30
        // µs in a lookup of 120 µs shows as 25.0 %.
        std::printf("| %s | %s | %s %% |\n", part, Micros(r->seconds).c_str(),
                    Fixed(100.0 * r->seconds / lookup->seconds, 1).c_str());
    }

    std::printf("\n## Button path\n\n| figure | value | allocations per event |\n|---|---:|---:|\n");
    const Result* silent = get("OnButtonEvent.silentDebugger");
    const Result* recorded = get("OnButtonEvent.recordedDebugger");
    const Result* execute = get("ExecuteAction.FUN_NONE");
    if (silent != nullptr)
        std::printf("| OnButtonEvent, FUN_NONE, whole handler (debugger not listening) | %s | %s |\n",
                    Micros(silent->seconds).c_str(), Fixed(silent->counters.at("allocs/op"), 2).c_str());
    if (execute != nullptr)
        std::printf("| ExecuteAction(FUN_NONE) alone | %s | %s |\n", Micros(execute->seconds).c_str(),
                    Fixed(execute->counters.at("allocs/op"), 2).c_str());
    // The difference between two separately measured averages, so it is an estimate that carries
    // the noise of both.
    if (silent != nullptr && execute != nullptr)
        std::printf("| decode + copy up to ExecuteAction (difference) | %s | |\n",
                    Micros(silent->seconds - execute->seconds).c_str());
    if (recorded != nullptr)
        std::printf("| OnButtonEvent, FUN_NONE, debug lines recorded by the simulated Windows | %s | %s |\n",
                    Micros(recorded->seconds).c_str(), Fixed(recorded->counters.at("allocs/op"), 2).c_str());
    // The number in this name has to match the Iterations value given to ReaderHop in RegisterAll.
    if (const Result* hop = get("ReaderHop/iterations:20000")) {
        // The counters of the hop are in microseconds, and the factor 1e-6 turns them into the
        // seconds that Micros expects.
        std::printf("| reader-thread hop (semaphore release -> handled on the UI thread), median | %s | |\n",
                    Micros(hop->counters.at("median_us") * 1e-6).c_str());
        std::printf("| reader-thread hop, 99th percentile | %s | |\n",
                    Micros(hop->counters.at("p99_us") * 1e-6).c_str());
        std::printf("| of the hop: release -> reader thread blocked again (event read and posted), median "
                    "| %s | |\n",
                    Micros(hop->counters.at("reader_median_us") * 1e-6).c_str());
    }

    // The counts are fixed text and do not follow the constants of the store. The 3300 is 10
    // profiles x 3 layers x 110 buttons and has to be edited by hand if the table changes size.
    std::printf("\n## Settings store (simulated registry, 3300 assignment values + 79 small values)\n\n");
    std::printf("| operation | time per call |\n|---|---:|\n");
    if (const Result* r = get("LoadSettings"))
        std::printf("| LoadSettings | %s ms |\n", Fixed(r->seconds * 1e3, 2).c_str());
    if (const Result* r = get("SaveSettings"))
        std::printf(
            "| SaveSettings of the whole table (a save that knows nothing of the registry) | %s ms |\n",
            Fixed(r->seconds * 1e3, 2).c_str());

    std::printf("\n## A switch (SwitchProfileLayer without the notice: key map upload, save, strings-file "
                "lookup, message to the configuration program)\n\n");
    std::printf("| switch | time per switch | registry values written per switch |\n|---|---:|---:|\n");
    if (const Result* r = get("SwitchProfileLayer"))
        std::printf("| writing what changed | %s | %s |\n", Micros(r->seconds).c_str(),
                    Fixed(r->counters.at("writes_per_switch"), 2).c_str());
    if (const Result* r = get("SwitchProfileLayer.wholeTableSave"))
        std::printf("| writing the whole table (as before) | %s ms | %s |\n",
                    Fixed(r->seconds * 1e3, 2).c_str(),
                    Fixed(r->counters.at("writes_per_switch"), 2).c_str());
    std::printf("\n");
}

void RegisterAll() {
    // Creates the documents and their files here, before any benchmark runs, so that no
    // measurement includes that work.
    const std::vector<Document>& docs = Documents();
    for (int i = 0; i < static_cast<int>(docs.size()); ++i) {
        const std::string& n = docs[static_cast<std::size_t>(i)].name;
        // These names are the keys PrintTable looks up, so renaming one here without changing it
        // there leaves its figure at 0 or its row out.
        benchmark::RegisterBenchmark(("ours.ParseDocument/" + n).c_str(), BM_OursParse, i);
        benchmark::RegisterBenchmark(("ours.Load+Parse/" + n).c_str(), BM_OursLoadParse, i);
        benchmark::RegisterBenchmark(("pugixml/" + n).c_str(), BM_Pugixml, i);
        benchmark::RegisterBenchmark(("rapidxml/" + n).c_str(), BM_Rapidxml, i);
        benchmark::RegisterBenchmark(("tinyxml2/" + n).c_str(), BM_Tinyxml2, i);
        benchmark::RegisterBenchmark(("expat/" + n).c_str(), BM_Expat, i);
        // One iteration is enough, because the benchmark repeats its blocks itself in 41 rounds.
        benchmark::RegisterBenchmark(("paired/" + n).c_str(), BM_XmlPaired, i)->Iterations(1);
    }
    benchmark::RegisterBenchmark("LookupString", BM_LookupString);
    benchmark::RegisterBenchmark("LookupString.read", BM_LookupRead);
    benchmark::RegisterBenchmark("LookupString.decode", BM_LookupDecode);
    benchmark::RegisterBenchmark("LookupString.parse", BM_LookupParse);
    benchmark::RegisterBenchmark("OnButtonEvent.silentDebugger", BM_ButtonEvent, true);
    benchmark::RegisterBenchmark("OnButtonEvent.recordedDebugger", BM_ButtonEvent, false);
    benchmark::RegisterBenchmark("ExecuteAction.FUN_NONE", BM_ExecuteNone);
    // The fixed count sets the number of samples, so the 99th percentile rests on the 200 slowest
    // hops.
    benchmark::RegisterBenchmark("ReaderHop", BM_ReaderHop)->Iterations(20000);
    // The unit affects the console output only; the summary works from the seconds in Result.
    benchmark::RegisterBenchmark("LoadSettings", BM_LoadSettings)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SaveSettings", BM_SaveSettings)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SwitchProfileLayer", BM_SwitchProfileLayer, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("SwitchProfileLayer.wholeTableSave", BM_SwitchProfileLayer, true)
        ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv) {
    // Takes the library's own options out of argv, so whatever is left is unknown and ends the
    // program before the temporary folder is created.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterAll();
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Runs after all benchmarks, when the reporter holds the complete results.
    PrintTable(reporter.results);
    std::error_code ignored;
    // With the error code, a folder that cannot be removed neither throws nor changes the exit
    // code.
    std::filesystem::remove_all(HostDrive(), ignored);
    return 0;
}
