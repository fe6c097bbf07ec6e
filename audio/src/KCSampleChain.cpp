/*
 * Builds and runs a pull-driven audio chain: an input source, an ordered list of processing
 * elements and a sink whose pulls walk back through the elements' input pointers. KCSampleChain
 * owns and deletes what it holds. Every structural change goes through Rewire, which stops a
 * running sink, applies the change, reconnects and restarts, so pointers never move under a pull.
 * When a processing element is pulled, it finds the run of processing elements behind it, pulls
 * the first one's input once, then runs each element forward into the next one's input buffer.
 * Before each process call, WriteShellInfo fills the shell-info words from the stream state, and
 * the native process function reads them.
 */
#include "audio/KCSampleChain.h"

#include <algorithm>
#include <new>

// ---------------------------------------------------------------------------
// KCSampleChain

KCSampleChain::~KCSampleChain() {
    // The sink is stopped and deleted before the elements and the input source it pulls through.
    if (connected && sink)
        sink->Stop();
    delete sink;
    sink = nullptr;
    for (auto*& e : elements) {
        delete e;
        e = nullptr;
    }
    elements.clear();
    delete inputSource;
    inputSource = nullptr;
}

KTErr KCSampleChain::Connect() {
    // connected stays false on every error return, which makes Start, Stop and IsRunning do
    // nothing.
    connected = false;
    if (!inputSource)
        return eGenericErr;
    // The wiring asked for: each element fed by the one before it.
    bool rewired = false;
    KCSampleSource* upstream = inputSource;
    for (KCChainElement* e : elements) {
        // A null entry is skipped, so the next element is fed by the last non-null one before it.
        if (!e)
            continue;
        rewired = rewired || e->input != upstream;
        upstream = e;
    }
    if (!sink)
        return eGenericErr;
    // Example: with input S, elements A and B already wired S to A to B, and the sink reading B,
    // rewired stays false and the sink is never stopped.
    rewired = rewired || sink->GetInput() != upstream;
    if (rewired) {
        // A running sink's pull walks these pointers: they change only while
        // no pull runs. A wiring that stands is left untouched.
        const bool wasRunning = sink->IsRunning();
        if (wasRunning)
            sink->Stop();
        upstream = inputSource;
        for (KCChainElement* e : elements) {
            if (!e)
                continue;
            e->input = upstream;
            upstream = e;
        }
        // If every element is null, the sink reads the input source directly.
        sink->SetInput(upstream);
        if (wasRunning)
            sink->Start();
    }
    connected = true;
    return eNoErr;
}

template <class Change>
KTErr KCSampleChain::Rewire(Change&& change) {
    // Both flags are captured before the change, because Connect clears connected.
    const bool wasConnected = connected;
    const bool wasRunning = connected && sink && sink->IsRunning();
    if (wasRunning)
        sink->Stop();
    KTErr status = change();
    KTErr follow = eNoErr;
    // A chain that was never connected stays unconnected, and only the change is applied.
    if (wasConnected)
        follow = Connect();
    // The sink restarts only if the reconnect succeeded. A start error replaces the reconnect
    // result.
    if (wasRunning && connected && sink)
        follow = sink->Start();
    // An error from the change itself takes precedence over a reconnect or restart error.
    return status != eNoErr ? status : follow;
}

bool KCSampleChain::Holds(const KCChainElement* element) const {
    // Null is never held, so a null element passes the duplicate checks.
    return element && std::find(elements.begin(), elements.end(), element) != elements.end();
}

KTErr KCSampleChain::ReplaceElement(KCChainElement* element, int32_t index) {
    // Putting an element back into its own slot must return here, before the delete below would
    // free it.
    if (index >= 0 && static_cast<size_t>(index) < elements.size() && elements[index] == element)
        return eNoErr; // already there
    if (Holds(element))
        return eGenericErr; // held elsewhere: it would be held (and deleted) twice
    return Rewire([&]() -> KTErr {
        // Index 0 on an empty chain appends instead of replacing. A null element there leaves the
        // chain empty.
        if (elements.empty() && index == 0) {
            if (element)
                elements.push_back(element);
            return eNoErr;
        }
        if (index < 0 || static_cast<size_t>(index) >= elements.size())
            return eGenericErr;
        // The replaced element is owned and deleted. A null element removes the slot, shifting
        // later indices down by one.
        delete elements[index];
        if (element)
            elements[index] = element;
        else
            elements.erase(elements.begin() + index);
        return eNoErr;
    });
}

KTErr KCSampleChain::AppendElement(KCChainElement* element) {
    if (Holds(element))
        return eGenericErr;
    return Rewire([&]() -> KTErr {
        // A null element adds nothing, yet the chain is still stopped and reconnected.
        if (element)
            elements.push_back(element);
        return eNoErr;
    });
}

void KCSampleChain::SetInputSource(KCSampleSource* source) {
    if (!source)
        return;
    Rewire([&]() -> KTErr {
        inputSource = source;
        return eNoErr;
    });
}

void KCSampleChain::SetSideChainSource(KCSampleSource* source) {
    // Passing the current source returns early, before the delete below could free the source
    // still in use.
    if (!source || source == sideChainSource)
        return;
    Rewire([&]() -> KTErr {
        // No element may be left pulling the source deleted here.
        for (KCChainElement* e : elements)
            if (e)
                e->ReplaceSideChainSource(sideChainSource, source);
        // The old side-chain source is deleted only after every element has been redirected to the
        // new one.
        delete sideChainSource;
        sideChainSource = source;
        return eNoErr;
    });
}

void KCSampleChain::SetSink(KCSampleSink* newSink) {
    if (!newSink || newSink == sink)
        return;
    Rewire([&]() -> KTErr {
        // The old sink is stopped first only when the chain is connected and the sink is running.
        // The new sink is started only in that case.
        delete sink;
        sink = newSink;
        return eNoErr;
    });
}

bool KCSampleChain::IsRunning() const {
    return connected && sink && sink->IsRunning();
}

KTErr KCSampleChain::Start() {
    // An unconnected chain reports success without starting anything.
    return connected && sink ? sink->Start() : eNoErr;
}

KTErr KCSampleChain::Stop() {
    return connected && sink ? sink->Stop() : eNoErr;
}

// ---------------------------------------------------------------------------
// KCQuorlProcChainElemBase

KCQuorlProcChainElemBase::KCQuorlProcChainElemBase(int32_t channelCount, uint32_t framesPerBuffer,
                                                   int32_t sideChainChannels,
                                                   KCSampleSource* sideChain)
    : sideChainSource(sideChain), channels(channelCount) {
    shellInfo.words[17] = 0;
    shellInfo.Init();
    shellInfo.words[sNativeShellInfo::kWordReserved1] = 0;
    shellInfo.words[sNativeShellInfo::kWordReserved2] = 0;
    shellInfo.words[sNativeShellInfo::kWordReserved8] = 0;
    shellInfo.words[sNativeShellInfo::kWordReserved9] = 0;
    // Only the channel count is recorded here. Side-chain buffers are built by SetSideChainSource.
    shellInfo.words[sNativeShellInfo::kWordSideChainChannels] = sideChainChannels;
    // A channel count outside 1 to kMaxSoundBufChannels leaves the input buffer unbuilt until a
    // pull prepares it.
    if (channelCount > 0 && static_cast<uint32_t>(channelCount) <= kMaxSoundBufChannels)
        PrepareInput(framesPerBuffer, static_cast<uint32_t>(channelCount));
}

KCQuorlProcChainElemBase::~KCQuorlProcChainElemBase() = default;

KTErr KCQuorlProcChainElemBase::SetSideChainSource(uint32_t frames, KCSampleSource* source,
                                                   int32_t sideChannels) {
    // Everything is reset first, so a null source or a rejected channel count leaves no side
    // chain.
    sideChainSource = nullptr;
    sideChainList.Build(0, nullptr, 0, 0);
    std::vector<float>().swap(sideChainBuffer);
    shellInfo.words[sNativeShellInfo::kWordSideChainChannels] = 0;
    if (!source)
        return eNoErr;
    if (sideChannels <= 0 || static_cast<uint32_t>(sideChannels) > kMaxSoundBufChannels)
        return eGenericErr;
    shellInfo.words[sNativeShellInfo::kWordSideChainChannels] = sideChannels;
    // Example: 512 frames of 2 channels gives 1024 floats, listed interleaved with a stride equal
    // to the channel count.
    sideChainBuffer.assign(size_t(frames) * size_t(sideChannels), 0.0f);
    sideChainList.Build(frames, sideChainBuffer.data(), uint32_t(sideChannels), sideChannels);
    sideChainSource = source;
    return eNoErr;
}

void KCQuorlProcChainElemBase::ReplaceSideChainSource(KCSampleSource* previous,
                                                      KCSampleSource* source) {
    // Only an element reading the previous source is redirected. A null previous matches nothing.
    if (previous && sideChainSource == previous)
        sideChainSource = source;
}

KTErr KCQuorlProcChainElemBase::PrepareInput(uint32_t frames, uint32_t channelCount) {
    // Reallocation is skipped when the shape matches and storage exists. A zero frame or channel
    // count needs no storage.
    if (inputList.frames == frames && inputList.channels == channelCount &&
        (inputList.bufs[0].data || frames == 0 || channelCount == 0))
        return eNoErr;
    inputBuffer.assign(size_t(frames) * channelCount, 0.0f);
    return inputList.Build(frames, inputBuffer.data(), channelCount,
                           static_cast<int32_t>(channelCount));
}

void KCQuorlProcChainElemBase::WriteShellInfo(uint32_t frames, const KCStreamState& state) {
    auto& w = shellInfo.words;
    const bool positionValid = (state.flags & KCStreamState::kPositionValid) != 0;
    w[sNativeShellInfo::kWordFrames] = static_cast<int32_t>(frames);
    w[sNativeShellInfo::kWordSamplesDelivered] =
        static_cast<int32_t>(state.flags & KCStreamState::kSamplesDelivered);
    // Silent gives 1 and playing gives 2, and looping ORs in 1. So playing and looping gives 3,
    // while silent and looping stays 1.
    w[sNativeShellInfo::kWordStreamMode] = (state.IsSilent() ? 1 : 2) | (state.IsLoop() ? 1 : 0);
    // Without a valid position, the two position words hold -1 and the third holds 0.
    w[sNativeShellInfo::kWordPosition] = positionValid ? state.position : -1;
    w[sNativeShellInfo::kWordPosition2] = positionValid ? state.position : -1;
    w[sNativeShellInfo::kWordPositionOrZero] = positionValid ? state.position : 0;
    w[sNativeShellInfo::kWordBlockMarker] = -1;
}

KTErr KCQuorlProcChainElemBase::GetSamples(KCSoundBufList& list, KCStreamState& state) {
    const uint32_t frames = list.frames;
    const uint32_t count = list.channels;
    if (count > kMaxSoundBufChannels)
        return eGenericErr;
    // The processing elements that feed this one straight are run here, the
    // first one first, each into the input of the next, instead of each
    // pulling the one before it: a pull takes the same few stack frames
    // however many elements the chain holds.
    KCQuorlProcChainElemBase* first = this;
    // Example: with source, A, B and then this, the walk sets B's downstream to this and A's
    // downstream to B, and stops at A because A's input is not a processing element.
    while (auto* upstream = dynamic_cast<KCQuorlProcChainElemBase*>(first->input)) {
        upstream->downstream = first;
        first = upstream;
    }
    // The output of an element of the run: the next one's input, or the
    // caller's list for this one.
    auto outputOf = [&](KCQuorlProcChainElemBase* element) -> KCSoundBufList& {
        // Each element writes straight into its downstream element's input list, so no buffers sit
        // between them.
        return element == this ? list : element->downstream->inputList;
    };
    try {
        // Allocates only when the block shape changes.
        for (KCQuorlProcChainElemBase* element = first;; element = element->downstream) {
            // Every element in the run takes this pull's frame and channel count.
            element->PrepareBlock(frames, count);
            if (element == this)
                break;
        }
    } catch (const std::bad_alloc&) {
        list.Clear();
        return eMemNewFailed;
    }

    KCQuorlProcChainElemBase* element = first;
    KTErr status = eNoErr;
    if (first->input) {
        // Only the first element pulls from outside the run. Its status is handed through each
        // ProcessPulled, which may keep or replace it.
        status = first->input->GetSamples(first->inputList, state);
    } else {
        // Nothing to process: the first element gives silence, never stale
        // samples.
        outputOf(first).Clear();
        if (first == this)
            return eNoErr;
        // With no source, processing starts at the second element, which sees the silence as its
        // input.
        element = first->downstream;
    }
    for (;; element = element->downstream) {
        // Elements run even after an error status. The status travels along, and the last element
        // returns it.
        status = element->ProcessPulled(outputOf(element), state, status);
        if (element == this)
            return status;
    }
}

void KCQuorlProcChainElemBase::PrepareBlock(uint32_t frames, uint32_t count) {
    PrepareInput(frames, count);
    const int32_t sideChannels = shellInfo.words[sNativeShellInfo::kWordSideChainChannels];
    // The side-chain buffers are rebuilt only when an existing side chain's frame count no longer
    // matches this block.
    if (sideChainSource && sideChannels > 0 && sideChainList.frames != frames &&
        sideChainList.bufs[0].data)
        SetSideChainSource(frames, sideChainSource, sideChannels);
}

KTErr KCQuorlProcChainElemBase::ProcessPulled(KCSoundBufList& list, const KCStreamState& state,
                                              KTErr status) {
    const uint32_t frames = list.frames;
    const uint32_t count = list.channels;
    QuorlSoundBuf* inputs = inputList.bufs;
    int32_t inputCount = static_cast<int32_t>(count);
    bool process = true;
    if (sideChainSource) {
        const int32_t sideChannels = GetSideChainChannels();
        // Audio inputs come first, then side-chain channels. Example: 2 inputs and 2 side channels
        // give 4 process inputs, allowed only within kMaxProcessInputs.
        if (sideChannels > 0 && sideChainList.bufs[0].data &&
            inputCount + sideChannels <= kMaxProcessInputs) {
            KCStreamState fresh;
            // The side chain is pulled with a fresh default state, so it never shares the main
            // stream's position or flags.
            sideChainSource->GetSamples(sideChainList, fresh);
            for (int32_t i = 0; i < inputCount; ++i)
                processInputs[i] = inputList.bufs[i];
            for (int32_t i = 0; i < sideChannels; ++i)
                processInputs[inputCount + i] = sideChainList.bufs[i];
            inputs = processInputs;
            inputCount += sideChannels;
        } else {
            process = false;
            // An unbuilt side-chain buffer silences the output without an error. Too many inputs
            // also sets eGenericErr, unless an earlier error already stands.
            if (sideChannels > 0 && sideChainList.bufs[0].data && status == eNoErr)
                status = eGenericErr; // more inputs than a process call can take
        }
    }

    // Written even when processing is skipped.
    WriteShellInfo(frames, state);

    if (!process) {
        list.Clear();
        return status;
    }
    // Read back by ProcessInputCount during the process call.
    processInputCount = inputCount;
    try {
        BeginProcess();
        Process(inputs, list.bufs, static_cast<int32_t>(count));
        EndProcess();
    } catch (...) {
        status = eExceptionErr;
    }
    return status;
}

// ---------------------------------------------------------------------------
// KCQuorlProcessChainElement

KCQuorlProcessChainElement::KCQuorlProcessChainElement(
    int32_t channelCount, uint32_t framesPerBuffer, int32_t sideChainChannels,
    KCSampleSource* sideChain, NativeProcessFunction function, KCNativeProcessState* memory)
    : KCQuorlProcChainElemBase(channelCount, framesPerBuffer, sideChainChannels, sideChain),
      processFunction(function), processMemory(memory) {}

void KCQuorlProcessChainElement::BeginProcess() {
    // Without process memory, the process function gets null coefficients, states and table.
    if (processMemory)
        processMemory->BeginProcess();
}

void KCQuorlProcessChainElement::EndProcess() {
    if (processMemory)
        processMemory->EndProcess();
}

void KCQuorlProcessChainElement::ProcessInPlace(QuorlSoundBuf* bufs, int32_t count) {
    Process(bufs, bufs, count);
}

void KCQuorlProcessChainElement::Process(QuorlSoundBuf* in, QuorlSoundBuf* out, int32_t outputs) {
    // The frame count comes from the shell-info words, so this relies on WriteShellInfo having run
    // first, as ProcessPulled ensures.
    if (!processFunction) {
        // Nothing processes the block: its outputs are silence, never what
        // the caller's buffers held before.
        SilenceSoundBufs(out, static_cast<uint32_t>(std::max(outputs, 0)),
                         static_cast<uint32_t>(shellInfo.words[sNativeShellInfo::kWordFrames]));
        return;
    }
    int32_t result = 0;
    processFunction(in, ProcessInputCount(), shellInfo.words[sNativeShellInfo::kWordFrames], out,
                    outputs, &result, processMemory ? processMemory->ActiveCoefficients() : nullptr,
                    processMemory ? processMemory->states : nullptr,
                    processMemory ? processMemory->externTable : nullptr, &shellInfo);
}
