// Reads one plug-in's component definitions the way a scan does: the
// component list, then each component's finished process-code
// descriptions merged with the defaults, and asks the questions a host asks
// of them, so that a sanitizer sees every bad access.
#pragma once

#include "hosting/PluginInfo.h"
#include "hosting/ProcessCodeManager.h"

#include "foundation/XMLText.h"

#include <cstddef>
#include <cstdint>

// The status of the component list, or eSubComponentRejected for
// definitions whose merges would take more work than a scan allows.
// `defaults` is the shared definitions tree (an invalid element when there
// are none); the descriptions of at most `maxComponents` components are
// made.
inline KTErr ExerciseDefinitions(const uint8_t* data, size_t size,
                                 const kvXML::CXMLElement& defaults, size_t maxComponents = 64) {
    kvXML::CXMLElement own;
    {
        kvXML::CXMLTreeBuilder builder(own);
        if (builder.BuildFromSingleBuffer(data, static_cast<unsigned long>(size)) != eNoErr)
            return eXMLParserFailed;
    }
    std::vector<QuorlComponentInfo> components;
    if (KTErr err = ReadSubComponentsFromXML(own, kvFM::KCStPath("/plug-ins/fuzzed.so"), 1.0, 1.0,
                                             components))
        return err;
    CProcessCodeManager::FilterOS(own);
    CComponentDefinitions definitions;
    definitions.Use(defaults, own);
    std::vector<const QuorlComponentInfo*> all;
    for (const QuorlComponentInfo& component : components)
        all.push_back(&component);
    if (MergesMoreDescriptionsThan(definitions, all, kMaxDescriptionMergesPerPlugin))
        return eSubComponentRejected;
    for (size_t i = 0; i < components.size() && i < maxComponents; ++i) {
        CProcessCodeManager manager;
        manager.ReadProcCodeDescForComponent(components[i], definitions);
        SProcessorSpec weakest, actual;
        SDSPReqRes requirements;
        manager.FindWeakestProcessor(weakest);
        manager.CanRunOnSpecificProcessor(weakest, actual);
        manager.GetDSPReqResForSpecificProcessor(weakest, requirements);
        kvXML::CXMLElement written("ProcessCodeManager", "");
        manager.WriteToXML(&written);
    }
    return eNoErr;
}
