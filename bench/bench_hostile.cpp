// What hostile files cost: the time of one pass and the peak memory it
// needs (the counter "peak_MB", the process's resident peak while it ran).
//   Hive: a hive file at the store's bound (1 MB of values), then one value
//         set (read, changed, written) and 1,000 values read.
//   HiveTooLarge: a hive file one byte over the bound, read (refused).
//   XMLRead: a 7 MB file of 1,000,000 nested elements read as an XML file.
//   XMLReadLargest: the largest XML tree read (kMaxXMLNodes empty elements),
//         and the largest XML file of empty elements (8 MB), refused at the
//         node bound.
//   ScriptAtBound: a Script Helper command table at its bounds (65,536
//         lines in 4 MB) imported, and one line more, refused.
//   DefinitionsCopy: a plug-in's definitions of 9,999 components that each
//         copy one description of 100,000 elements, refused before copying.
//   XMLWrite: writing a tree 100,000 levels deep, made in memory.
//   ElfOpen: a sparse file (kilobytes on disk) whose resource section
//            claims 4 GB and 100 million entries, opened as a container.
//   PopAtBound: a full reset of the plug-in's algorithm object that runs a
//         POP file to the simulated chip: 0, a file at both bounds (32,768
//         lines of ten bytes, just under 1 MB), sent whole; 1, one line
//         more, refused; 2, a file of 1 MB + 1 byte, refused. The clock
//         does not sleep: what is timed is the plug-in's own work.
#include "dimax/I2cDeviceLayer.h"
#include "foundation/ElfRes.h"
#include "foundation/KCFileWriter.h"
#include "foundation/RM.h"
#include "foundation/XMLFile.h"
#include "foundation/XMLText.h"
#include "guilib/MessageService.h"
#include "hosting/PluginInfo.h"
#include "hosting/ProcessCodeManager.h"
#include "loggerui/ScriptFiles.h"
#include "plugin/ConnectDimax.h"
#include "plugin/PeqAlg.h"
#include "plugin/TickClock.h"
#include "registry/KVRegistry.h"
#include "sim/Chip.h"
#include "sim/SimBusLayer.h"

#include <benchmark/benchmark.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path Scratch() {
    static const fs::path folder = [] {
        std::string made;
        if (!kvFM::CreateFolderInTemporaryFolder("kv-bench-hostile-", made).Ok())
            std::abort();
        return fs::path(made);
    }();
    return folder;
}

void WriteText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// The resident peak of the process since the last reset, in megabytes.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double PeakMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

template <typename Pass>
void Measure(benchmark::State& state, Pass pass) {
    double peak = 0;
    for (auto _ : state) {
        ResetPeak();
        pass();
        peak = std::max(peak, PeakMB());
    }
    state.counters["peak_MB"] = peak;
}

// A hive file of values of `bytes` bytes, as the store writes it.
std::string HiveOfSize(size_t bytes) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Registry>\n";
    const std::string tail = "</Registry>\n";
    for (int i = 0; text.size() + tail.size() + 64 < bytes; ++i)
        text += "\t<Value name=\"v" + std::to_string(i) + "\" type=\"1\">some setting</Value>\n";
    text.resize(bytes - tail.size(), '\n');
    return text + tail;
}

void Hive(benchmark::State& state) {
    const fs::path dir = Scratch() / "registry";
    setenv("QUORL_REGISTRY_DIR", dir.c_str(), 1);
    const std::string text = HiveOfSize(size_t(1) << 20);
    Measure(state, [&] {
        state.PauseTiming();
        fs::create_directories(dir);
        WriteText(dir / "HKEY_CURRENT_USER.xml", text);
        state.ResumeTiming();
        if (KVRegSetDWORD(KV_HKEY_CURRENT_USER, "v0", 1) != KV_REG_SUCCESS)
            state.SkipWithError("the value was not set");
        uint32_t n = 0;
        for (int i = 0; i < 1000; ++i)
            if (KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "v0", n) != KV_REG_SUCCESS)
                state.SkipWithError("the value was not read");
    });
}

void HiveTooLarge(benchmark::State& state) {
    const fs::path dir = Scratch() / "registry";
    setenv("QUORL_REGISTRY_DIR", dir.c_str(), 1);
    fs::create_directories(dir);
    WriteText(dir / "HKEY_CURRENT_USER.xml", HiveOfSize((size_t(1) << 20) + 1));
    Measure(state, [&] {
        uint32_t n = 0;
        if (KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "v0", n) != KV_REG_BADDB)
            state.SkipWithError("the hive was not refused");
    });
}

void ScriptAtBound(benchmark::State& state) {
    using loggerui::ScriptFiles;
    const fs::path file = Scratch() / "table.c";
    std::string text;
    const std::string line = "0x00,0xA5,0x00, // set-up of the chip, step\n";
    for (size_t i = 0; i < ScriptFiles::kMaxScriptLines + size_t(state.range(0)); ++i)
        text += line;
    WriteText(file, text);
    ScriptFiles files((Scratch() / "settings.ini").string());
    Measure(state, [&] {
        loggerui::ScriptTable rows;
        if (files.ImportCFile(rows, file.string()) != (state.range(0) == 0))
            state.SkipWithError("the table was not read as expected");
    });
    state.counters["file_MB"] = static_cast<double>(text.size()) / (1 << 20);
}

void DefinitionsCopy(benchmark::State& state) {
    std::string text = "<ComponentDefinitions><SubComponent>";
    for (int i = 0; i < 9999; ++i)
        text += "<SubComponentType Name=\"P\">'S" + std::string(1, char('A' + i / 676 % 26)) +
                char('A' + i / 26 % 26) + char('A' + i % 26) + "'</SubComponentType>";
    text += "<ProcessCodeMatch><thng>'raPI'</thng><ProcessCodeDescriptionID final=\"yes\">"
            "native</ProcessCodeDescriptionID></ProcessCodeMatch></SubComponent>"
            "<ProcessCodeDescription ID=\"native\"><ProcessFunctionName>Proc"
            "</ProcessFunctionName>";
    for (int i = 0; i < 100000; ++i)
        text += "<Empty/>";
    text += "</ProcessCodeDescription></ComponentDefinitions>\n";
    Measure(state, [&] {
        kvXML::CXMLElement own;
        kvXML::CXMLTreeBuilder builder(own);
        if (builder.BuildFromSingleBuffer(text.data(), text.size()) != eNoErr)
            state.SkipWithError("the definitions did not parse");
        std::vector<QuorlComponentInfo> components;
        ReadSubComponentsFromXML(own, kvFM::KCStPath("/plug-ins/hostile.so"), 1.0, 1.0, components);
        CComponentDefinitions definitions;
        const kvXML::CXMLElement noDefaults;
        definitions.Use(noDefaults, own);
        std::vector<const QuorlComponentInfo*> all;
        for (const QuorlComponentInfo& c : components)
            all.push_back(&c);
        if (!MergesMoreDescriptionsThan(definitions, all, kMaxDescriptionMergesPerPlugin))
            state.SkipWithError("the definitions were not refused");
    });
    state.counters["file_KB"] = static_cast<double>(text.size()) / 1024;
}

void XMLRead(benchmark::State& state) {
    const fs::path file = Scratch() / "Deep.xml";
    std::string text;
    for (int i = 0; i < 1000000; ++i)
        text += "<e>";
    for (int i = 0; i < 1000000; ++i)
        text += "</e>";
    WriteText(file, text);
    Measure(state, [&] {
        KCXMLFile xml{kvFM::KCStPath(file.string())};
        if (xml.Read() != eXMLTreeNotValid)
            state.SkipWithError("the deep file was not refused");
    });
}

// The largest tree an XML file gives (kMaxXMLNodes empty elements), and
// the largest file of empty elements (8 MB), refused at the node bound.
void XMLReadLargest(benchmark::State& state) {
    const fs::path file = Scratch() / "Empty.xml";
    std::string text = "<r>";
    if (state.range(0) == 0) {
        for (size_t i = 1; i < kvXML::kMaxXMLNodes; ++i)
            text += "<a/>";
    } else {
        while (text.size() + 4 + 4 <= kvXML::kMaxXMLFileBytes)
            text += "<a/>";
    }
    text += "</r>";
    WriteText(file, text);
    Measure(state, [&] {
        KCXMLFile xml{kvFM::KCStPath(file.string())};
        const KTErr read = xml.Read();
        if (read != (state.range(0) == 0 ? eNoErr : eXMLTreeNotValid))
            state.SkipWithError(KTErrName(read));
    });
    state.counters["file_MB"] = static_cast<double>(text.size()) / (1 << 20);
}

void XMLWrite(benchmark::State& state) {
    const fs::path file = Scratch() / "Old.xml";
    WriteText(file, "<Old/>\n");
    Measure(state, [&] {
        state.PauseTiming();
        KCXMLFile xml{kvFM::KCStPath(file.string())};
        kvXML::CXMLElement* at = &xml.GetXML();
        for (int i = 0; i < 100000; ++i) {
            auto* child = new kvXML::CXMLElement("e", "");
            at->push_back(child);
            at = child;
        }
        state.ResumeTiming();
        if (xml.Write() != eMemNewFailed)
            state.SkipWithError("the deep tree was not refused");
    });
}

// This program with a resource section that claims 4 GB and 100 million
// entries, stretched sparsely to hold it.
fs::path SparseContainer() {
    const fs::path p = Scratch() / "sparse.so";
    fs::copy_file("/proc/self/exe", p, fs::copy_options::overwrite_existing);
    const std::vector<kvElfRes::Resource> one = {
        {kvElfRes::ResName::Number(1), kvElfRes::ResName::Number(1), {1, 2, 3}}};
    if (kvElfRes::WriteResources(p, one) != eNoErr)
        std::abort();
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    Elf64_Ehdr h;
    f.read(reinterpret_cast<char*>(&h), sizeof h);
    std::vector<Elf64_Shdr> sections(h.e_shnum);
    f.seekg(static_cast<std::streamoff>(h.e_shoff));
    f.read(reinterpret_cast<char*>(sections.data()),
           static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr)));
    std::vector<char> names(sections[h.e_shstrndx].sh_size);
    f.seekg(static_cast<std::streamoff>(sections[h.e_shstrndx].sh_offset));
    f.read(names.data(), static_cast<std::streamsize>(names.size()));
    uint64_t end = 0;
    for (size_t i = 0; i < sections.size(); ++i) {
        Elf64_Shdr& s = sections[i];
        if (std::strcmp(&names[s.sh_name], kvElfRes::kSectionName) != 0)
            continue;
        s.sh_size = uint64_t(4) << 30;
        end = s.sh_offset + s.sh_size;
        const uint32_t count = 100000000;
        f.seekp(static_cast<std::streamoff>(s.sh_offset + 8));
        f.write(reinterpret_cast<const char*>(&count), 4);
        f.seekp(static_cast<std::streamoff>(h.e_shoff + i * sizeof(Elf64_Shdr)));
        f.write(reinterpret_cast<const char*>(&s), sizeof s);
    }
    f.close();
    fs::resize_file(p, end);
    return p;
}

void ElfOpen(benchmark::State& state) {
    const fs::path p = SparseContainer();
    RMInit(0);
    Measure(state, [&] {
        bool isContainer = true;
        RMIsResContainer(kvFM::KCStPath(p.string()), isContainer);
        if (isContainer)
            state.SkipWithError("the file was taken as a container");
    });
    RMDispose();
}

// Time that moves by its sleeps only.
class NoSleepClock final : public CTickClock {
public:
    uint32_t TickCount() override { return now_; }
    void Sleep(uint32_t ms) override { now_ += ms; }

private:
    uint32_t now_ = 1000;
};

void PopAtBound(benchmark::State& state) {
    const fs::path registry = Scratch() / "registry";
    fs::create_directories(registry);
    setenv("QUORL_REGISTRY_DIR", registry.c_str(), 1);
    const fs::path file = Scratch() / "patch.pop";
    constexpr size_t kLines = 32768; // the most lines a POP file may have
    const std::string line = "11 22 33 44 55 66 77 88 99 AA\r\n";
    std::string text;
    if (state.range(0) == 2) {
        text = "# " + std::string((size_t(1) << 20) - 2, 'x') + "\n";
    } else {
        for (size_t i = 0; i < kLines + size_t(state.range(0)); ++i)
            text += line;
    }
    WriteText(file, text);
    state.counters["file_MB"] = static_cast<double>(text.size()) / (1 << 20);

    auto bus = std::make_shared<dimax::SimBusLayer>();
    bus->attach(0x73, std::make_shared<u2csim::Chip>(u2csim::ChipConfig{0x6000, 0x0704}));
    dimax::SetDeviceLayer(bus);
    static const SDimaxApi api{dimax::OpenDevice, dimax::SetI2cFreq, dimax::Write, dimax::Read,
                               dimax::CloseDevice};
    int boxes = 0;
    const auto old = KMMessageService::SetHandler(
        [&](const std::string&, const std::string&, KMMessageService::Kind) {
            ++boxes;
            return KMMessageService::kOK;
        });
    RMInit(0);
    KTResContainerType* container = nullptr;
    const KTErr opened = RMOpenResContainer(
        kvFM::KCStPath(fs::read_symlink("/proc/self/exe").string()), 0, container);
    if (opened != eNoErr) {
        state.SkipWithError(("no resources: " + std::to_string(opened)).c_str());
        return;
    }
    {
        const auto clock = std::make_shared<NoSleepClock>();
        cPEQ_ALG alg(nullptr, container, true, clock, [&](int32_t) {
            auto c = std::make_unique<CConnectDimax>(api, clock);
            c->SetTrace(0);
            return c;
        });
        alg.FinishCreate();
        alg.SelectConnection(0);
        alg.SetChipVersion(0x6000, 0x0704);
        alg.SetBoardType(1);
        size_t frames = 0;
        Measure(state, [&] {
            bus->clearTransfers();
            boxes = 0;
            alg.ResetAndRunPop(true, file.c_str());
            frames = 0;
            for (const auto& transfer : bus->transfers())
                for (const auto& m : transfer)
                    frames += !m.read && m.bytes.size() == 10 && m.bytes[0] == 0x11;
            const bool runs = state.range(0) == 0;
            if (frames != (runs ? kLines : 0) || boxes != (runs ? 0 : 1))
                state.SkipWithError("the POP file was not run or refused as expected");
        });
        state.counters["frames"] = static_cast<double>(frames);
    }
    RMCloseResContainer(container);
    RMDispose();
    KMMessageService::SetHandler(old);
    dimax::SetDeviceLayer(nullptr);
}

} // namespace

BENCHMARK(Hive)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(HiveTooLarge)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ScriptAtBound)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DefinitionsCopy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(XMLRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(XMLReadLargest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(XMLWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ElfOpen)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PopAtBound)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(Scratch(), ec);
    return 0;
}
