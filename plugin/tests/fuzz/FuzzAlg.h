// The plug-in's algorithm object for the libFuzzer targets: made once over
// its resources (packed into the target) and the simulated chip, the way
// the algorithm tests make it; boxes are answered OK and counted.
#pragma once

#include "../TestSupport.h"
#include "foundation/RM.h"
#include "guilib/MessageService.h"
#include "plugin/PeqAlg.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace dulmfuzz {

namespace fs = std::filesystem;

class FuzzAlg {
public:
    static FuzzAlg& Get() {
        // Never freed: the folder is removed at exit, after static objects go.
        static FuzzAlg& alg = *new FuzzAlg;
        return alg;
    }

    // A fresh chip at the bus address before each input, the records cleared,
    // and the buffers queued for the audio side taken, as its next block would.
    void NewInput() {
        (void)alg->TakeBuffers();
        sim.chip = std::make_shared<u2csim::Chip>(u2csim::ChipConfig{0x6000, 0x0704});
        sim.bus->attach(0x73, sim.chip);
        sim.bus->clearTransfers();
        clock->ClearSleeps();
        connectionClock->ClearSleeps();
        boxes = 0;
        lastBox.clear();
    }
    // Writes `size` bytes to a file named `name` in the target's folder.
    std::string File(const std::string& name, const uint8_t* data, size_t size) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return path;
    }
    // Every value of the active setup that a preset or a session holds lies
    // in its parameter's range (a range may depend on the setup's other
    // values, such as a band's type: the other setup's are not checked).
    bool ValuesInRange() {
        const EPluginSetup setup = alg->GetActiveSetup();
        for (const sCONTROL_PARAM& p : *alg->GetParamVector())
            if (p.IsHeldByPresets() && !p.ValidateRealWorld(p.realWorld[setup]))
                return false;
        return true;
    }

    dulmtest::SimDimax sim;
    std::shared_ptr<dulmtest::FakeClock> clock = std::make_shared<dulmtest::FakeClock>();
    std::shared_ptr<dulmtest::FakeClock> connectionClock = std::make_shared<dulmtest::FakeClock>();
    std::unique_ptr<cPEQ_ALG> alg;
    std::string folder;
    int boxes = 0;
    std::string lastBox;

private:
    FuzzAlg() {
        std::string pattern = "/tmp/dulm_fuzz_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        folder = pattern;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(Get().folder, ignored);
        });
        ::setenv("QUORL_REGISTRY_DIR", folder.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        KMMessageService::SetHandler(
            [this](const std::string& text, const std::string& caption, KMMessageService::Kind) {
                ++boxes;
                lastBox = caption + "|" + text;
                return KMMessageService::kOK;
            });
        KMMessageService::SetTextHandler(
            [](const std::string&, const std::string&, std::string&) { return false; });
        KTResContainerType* container = nullptr;
        if (RMOpenResContainer(kvFM::KCStPath(fs::read_symlink("/proc/self/exe").string()), 0,
                               container) != 0)
            std::abort();
        alg = std::make_unique<cPEQ_ALG>(nullptr, container, true, clock, [this](int32_t) {
            auto c = std::make_unique<CConnectDimax>(dulmtest::SimDimax::Api(), connectionClock);
            c->SetTrace(0);
            return c;
        });
        if (alg->FinishCreate() != 0 || !alg->SelectConnection(0))
            std::abort();
        // The chip as its detection would leave it.
        alg->SetChipVersion(0x6000, 0x0704);
        alg->SetBoardType(1);
    }
};

} // namespace dulmfuzz
