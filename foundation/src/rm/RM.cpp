/*
 * Manages resource containers and the resources read from them. A global Manager owns the
 * containers in a set. Every handle given out is the address of a container or a record. Each
 * entry point first looks a handle up, in the set for a container or in the containers' tables for
 * a record, and only then uses it, so an unknown handle does nothing and mostly reports no error.
 * RMInit must run before containers can be opened or attached. Opening the same path or module
 * again shares one container and raises its open count, and closing deletes it at zero. Guarded
 * turns exceptions into failure statuses.
 */
#include "foundation/RM.h"

#include "foundation/KUException.h"
#include "foundation/ResContainer.h"
#include "foundation/ResConverters.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

namespace {

// Ordering by address lets a handle be found by its pointer value alone; `value` is given to each
// new container.
struct Manager {
    std::set<KCResContainerInfo*> containers; // ordered by address
    long value = 0;
};

// Null until RMInit and again after RMDispose; lookups then find nothing.
Manager* gManager = nullptr;

// Runs a function body; an exception ends it with a failure, never with
// success.
template <typename F>
KTErr Guarded(F&& body) {
    try {
        return body();
    } catch (...) {
        return KUCurrentExceptionStatus();
    }
}

// A handle and its object are the same address, cast either way; nothing is checked here.
KCResContainerInfo* AsInfo(KTResContainerType* c) {
    return reinterpret_cast<KCResContainerInfo*>(c);
}
KTResContainerType* AsHandle(KCResContainerInfo* c) {
    return reinterpret_cast<KTResContainerType*>(c);
}
KTResourceType* AsHandle(KSResRecord* r) {
    return reinterpret_cast<KTResourceType*>(r);
}

// The container behind a handle, or null for a null handle or one the
// manager does not hold (never dereferenced before it is found).
KCResContainerInfo* FindContainer(KTResContainerType* handle) {
    if (gManager == nullptr || handle == nullptr)
        return nullptr;
    auto it = gManager->containers.find(AsInfo(handle));
    return it == gManager->containers.end() ? nullptr : *it;
}

// The common check of the functions that report it: null -4003, a handle
// not in the set -3002.
KTErr CheckContainer(KTResContainerType* handle, KCResContainerInfo*& out) {
    // Out is cleared first, so a caller sees null on either failure.
    out = nullptr;
    if (handle == nullptr)
        return eMemNullPointer;
    out = FindContainer(handle);
    return out ? eNoErr : eRMContainerNotFound;
}

// The record behind a handle, or null when no open container's table holds
// it (so a released or deleted handle is never dereferenced).
KSResRecord* FindRecord(KTResourceType* handle) {
    if (gManager == nullptr || handle == nullptr)
        return nullptr;
    // Each container's keyed table is searched, then its orphans, so a record no longer keyed is
    // still found while its container holds it.
    for (KCResContainerInfo* c : gManager->containers) {
        for (const auto& [key, record] : c->Table())
            if (AsHandle(record) == handle)
                return record;
        for (KSResRecord* record : c->Orphans())
            if (AsHandle(record) == handle)
                return record;
    }
    return nullptr;
}

const KSResConvertFuncs& ConverterOrDefault(const KSResConvertFuncs* convert) {
    return convert ? *convert : kDefaultResConvertFuncs;
}

// Copies `count` values into a new block of `list`.
template <typename T>
KTErr FillList(const std::vector<T>& values, KCMemObj& list, unsigned long& count) {
    // Empty values ask for a zero-byte block; a null block is a failure only when bytes were
    // wanted.
    const unsigned long bytes = static_cast<unsigned long>(values.size() * sizeof(T));
    void* block = list.NewPtr(bytes);
    if (block == nullptr && bytes != 0)
        return eMemNewFailed;
    if (bytes != 0)
        std::memcpy(block, values.data(), bytes);
    count = static_cast<unsigned long>(values.size());
    return eNoErr;
}

} // namespace

// Only the first call creates the manager; a later call keeps the first `value` and reports
// success.
KTErr RMInit(long value) {
    return Guarded([&] {
        if (gManager == nullptr) {
            gManager = new Manager;
            gManager->value = value;
        }
        return eNoErr;
    });
}

// Deletes every container whatever its open count, so all handles given out become unknown.
KTErr RMDispose() {
    if (gManager == nullptr)
        return eNoErr;
    for (KCResContainerInfo* c : gManager->containers)
        delete c;
    delete gManager;
    gManager = nullptr;
    return eNoErr;
}

// True only for a valid path whose file opens as an image; an image that fails to open is not an
// error here.
KTErr RMIsResContainer(const kvFM::KCStPath& path, bool& isContainer) {
    isContainer = false;
    return Guarded([&] {
        std::unique_ptr<kvElfRes::Image> image;
        isContainer = path.IsValid() &&
                      kvElfRes::Image::OpenFile(path.GetNativePathString(), image) == eNoErr;
        return eNoErr;
    });
}

// A container already open for an equal path is shared: its count is raised and the same handle
// returned. Otherwise a new one is made, and it is deleted again if it is not valid.
KTErr RMOpenResContainer(const kvFM::KCStPath& path, long flags, KTResContainerType*& out) {
    out = nullptr;
    return Guarded([&]() -> KTErr {
        if (gManager == nullptr)
            return eSomeThingNotInitailzed;
        for (KCResContainerInfo* c : gManager->containers)
            if (c->GetPath() == path) {
                ++c->OpenCount();
                out = AsHandle(c);
                return eNoErr;
            }
        auto* c = new (std::nothrow) KCResContainerInfo(path, flags, gManager->value);
        if (c == nullptr)
            return eMemNewFailed;
        if (!c->IsValid()) {
            delete c;
            return eRMInvalidResContainer;
        }
        gManager->containers.insert(c);
        out = AsHandle(c);
        return eNoErr;
    });
}

// A module only matches when it is not null; a match is marked attached and counted like an open.
// A failed new container reports its own error if it has one, else eRMInvalidNativeResContainer.
KTErr RMAttachResContainer(KTNativeContainerType* module, KTResContainerType*& out) {
    return Guarded([&]() -> KTErr {
        if (gManager == nullptr)
            return eSomeThingNotInitailzed;
        for (KCResContainerInfo* c : gManager->containers)
            if (module != nullptr && c->GetModule() == module) {
                c->MarkAttached();
                ++c->OpenCount();
                out = AsHandle(c);
                return eNoErr;
            }
        auto* c = new (std::nothrow) KCResContainerInfo(module, gManager->value);
        if (c == nullptr)
            return eMemNewFailed;
        if (!c->IsValid()) {
            const KTErr status =
                c->GetError() != eNoErr ? c->GetError() : eRMInvalidNativeResContainer;
            delete c;
            return status;
        }
        gManager->containers.insert(c);
        out = AsHandle(c);
        return eNoErr;
    });
}

// The caller's handle is cleared even when the check fails. Example: a path opened twice has count
// 2; the first close leaves 1, the second drops to 0 and deletes the container.
KTErr RMCloseResContainer(KTResContainerType*& container) {
    KTResContainerType* handle = container;
    container = nullptr;
    KCResContainerInfo* c = nullptr;
    if (KTErr err = CheckContainer(handle, c))
        return err;
    if (--c->OpenCount() <= 0) {
        gManager->containers.erase(c);
        delete c;
    }
    return eNoErr;
}

// Detaching closes exactly as RMCloseResContainer does, through the same count.
KTErr RMDetachResContainer(KTResContainerType*& container) {
    return RMCloseResContainer(container);
}

KTErr RMWriteResContainer(KTResContainerType* container) {
    KCResContainerInfo* c = nullptr;
    if (KTErr err = CheckContainer(container, c))
        return err;
    return Guarded([&] { return c->WriteAll(); });
}

// Always succeeds; an unknown handle yields null.
KTErr RMGetNativeContainer(KTResContainerType* container, KTNativeContainerType*& out) {
    KCResContainerInfo* c = FindContainer(container);
    out = c ? c->GetModule() : nullptr;
    return eNoErr;
}

KTErr RMGetResContainer(KTNativeContainerType* module, KTResContainerType*& out) {
    out = nullptr;
    if (gManager == nullptr || module == nullptr)
        return eNoErr;
    for (KCResContainerInfo* c : gManager->containers)
        if (c->GetModule() == module) {
            out = AsHandle(c);
            break;
        }
    return eNoErr;
}

// An unknown handle leaves `out` as it was and still reports success.
KTErr RMGetPath(KTResContainerType* container, kvFM::KCStPath& out) {
    if (KCResContainerInfo* c = FindContainer(container))
        return Guarded([&] {
            out = c->GetPath();
            return eNoErr;
        });
    return eNoErr;
}

// The type and number are not used; the container's own path is given.
KTErr RMGetPathToActualFile(KTResContainerType* container, KCFourCC, short, kvFM::KCStPath& out) {
    return RMGetPath(container, out);
}

// Only names of four characters that are not numbers become codes, sorted ascending. A module with
// no types at all gives eGenericErr. An unknown container or one without an image leaves `list`
// and `count` as they were.
KTErr RMGetResTypeList(KTResContainerType* container, KCMemObj& list, unsigned long& count) {
    KCResContainerInfo* c = FindContainer(container);
    if (c == nullptr || c->GetImage() == nullptr)
        return eNoErr;
    return Guarded([&]() -> KTErr {
        const auto types = c->GetImage()->Types();
        if (types.empty())
            return eGenericErr; // a module without resources
        std::vector<uint32_t> codes;
        for (const kvElfRes::ResName& t : types)
            if (!t.IsNumber() && t.GetName().size() == 4)
                codes.push_back(StringToFourCC(t.GetName().c_str()).Get());
        std::sort(codes.begin(), codes.end());
        return FillList(codes, list, count);
    });
}

// Only numeric ids are listed, sorted ascending; names are skipped. No ids for the type gives
// eGenericErr.
KTErr RMGetResIDList(KTResContainerType* container, KCFourCC type, KCMemObj& list,
                     unsigned long& count) {
    KCResContainerInfo* c = FindContainer(container);
    if (c == nullptr || c->GetImage() == nullptr)
        return eNoErr;
    return Guarded([&]() -> KTErr {
        const auto ids = c->GetImage()->Ids(kvElfRes::TypeNameOf(type));
        if (ids.empty())
            return eGenericErr; // the module has no such type
        std::vector<uint16_t> numbers;
        for (const kvElfRes::ResName& id : ids)
            if (id.IsNumber())
                numbers.push_back(id.GetNumber());
        std::sort(numbers.begin(), numbers.end());
        return FillList(numbers, list, count);
    });
}

// `out` is left as it was for an unknown container; it is cleared only once the container is
// found.
KTErr RMGetAResource(KTResContainerType* container, KCFourCC type, short id, KTResourceType*& out,
                     const KSResConvertFuncs* convert) {
    KCResContainerInfo* c = FindContainer(container);
    if (c == nullptr)
        return eNoErr;
    out = nullptr;
    return Guarded([&] {
        KSResRecord* record = nullptr;
        const KTErr err = c->GetResource(type, id, ConverterOrDefault(convert), record);
        out = AsHandle(record);
        return err;
    });
}

// The caller's handle is cleared when the release deleted the record or the container no longer
// knows it; otherwise it stays usable.
KTErr RMReleaseResource(KTResourceType*& resource) {
    KSResRecord* record = FindRecord(resource);
    if (record == nullptr)
        return eNoErr;
    bool deleted = false;
    const KTErr err = record->container->ReleaseResource(record, deleted);
    if (deleted || err == eRMResRefNotFound)
        resource = nullptr;
    return err;
}

KTErr RMCopyResourceToMemObj(KTResourceType* resource, KCMemObj& out) {
    KSResRecord* record = FindRecord(resource);
    if (record == nullptr) {
        out = KCMemObj();
        return eNoErr;
    }
    // The stored form (raw bytes for 'dflt', the text of a tree for 'XMLR'),
    // never the bytes of an in-memory object.
    void* bytes = nullptr;
    unsigned long size = 0;
    // The converter's save writes the stored form into `bytes`; a status of 0 is success and any
    // other value is returned as the error.
    const long status =
        record->converter.save(record->data, record->size, bytes, size, record->converter.userData);
    KTErr err = static_cast<KTErr>(status);
    if (status == 0) {
        void* block = out.NewPtr(size);
        if (block == nullptr && size != 0)
            err = eMemNewFailed;
        else if (size != 0)
            std::memcpy(block, bytes, size);
    }
    // The buffer is freed only when save made a new one rather than handing back the record's own
    // data.
    if (bytes != record->data)
        KCMemUtils::DisposeKTPtr(bytes);
    return err;
}

// True only when a record for the type and number is in the container's table.
KTErr RMIsResourceLoaded(KTResContainerType* container, KCFourCC type, short id, bool& loaded) {
    loaded = false;
    if (KCResContainerInfo* c = FindContainer(container))
        loaded = c->FindRecord(KCResKey(type, id)) != nullptr;
    return eNoErr;
}

KTErr RMGetResData(KTResourceType* resource, void*& data) {
    if (KSResRecord* record = FindRecord(resource))
        data = record->data;
    return eNoErr;
}

KTErr RMGetResSize(KTResourceType* resource, unsigned long& size) {
    if (KSResRecord* record = FindRecord(resource))
        size = record->size;
    return eNoErr;
}

KTErr RMGetResInfo(KTResourceType* resource, KCFourCC& type, short& id) {
    if (KSResRecord* record = FindRecord(resource)) {
        type = record->key.type;
        id = record->key.id;
    }
    return eNoErr;
}

// The handle points straight into the image's data, so it lives as long as the container; release
// only clears the caller's pointer.
KTErr RMGetNativeResource(KTResContainerType* container, KCFourCC type, short id,
                          KTNativeResourceType*& out) {
    KCResContainerInfo* c = FindContainer(container);
    if (c == nullptr)
        return eNoErr;
    out = nullptr;
    const kvElfRes::ResourceView* view = c->FindNative(type, id);
    if (view == nullptr)
        return eGenericErr; // no such type or number
    const uint8_t* bytes = c->GetImage()->Data(*view);
    if (bytes == nullptr)
        return eFMReadFailed;
    out = reinterpret_cast<KTNativeResourceType*>(const_cast<uint8_t*>(bytes));
    return eNoErr;
}

KTErr RMReleaseNativeResource(KTNativeResourceType*& resource) {
    resource = nullptr;
    return eNoErr;
}

// False for an unknown container as well as for a missing resource.
bool RMDoesNativeResourceExist(KTResContainerType* container, KCFourCC type, short id) {
    KCResContainerInfo* c = FindContainer(container);
    return c != nullptr && c->FindNative(type, id) != nullptr;
}

namespace {

// The add step shared by RMAddResource and RMAddOrReplaceResource: checks
// the container and runs `add` on it with the default converter for null.
using AddStep = KTErr (KCResContainerInfo::*)(const KCResKey&, void*, unsigned long,
                                              const KSResConvertFuncs&, KSResRecord*&);
// Calls the container member passed as `add`, so adding and add-or-replace share the checks, the
// null-converter default and the exception guard.
KTErr AddThrough(AddStep add, KTResContainerType* container, KCFourCC type, short id, void* data,
                 unsigned long size, KTResourceType*& out, const KSResConvertFuncs* convert) {
    out = nullptr;
    KCResContainerInfo* c = nullptr;
    if (KTErr err = CheckContainer(container, c))
        return err;
    return Guarded([&] {
        KSResRecord* record = nullptr;
        const KTErr err =
            (c->*add)(KCResKey(type, id), data, size, ConverterOrDefault(convert), record);
        out = AsHandle(record);
        return err;
    });
}

} // namespace

KTErr RMAddResource(KTResContainerType* container, KCFourCC type, short id, void* data,
                    unsigned long size, KTResourceType*& out, const KSResConvertFuncs* convert) {
    return AddThrough(&KCResContainerInfo::AddResource, container, type, id, data, size, out,
                      convert);
}

KTErr RMAddOrReplaceResource(KTResContainerType* container, KCFourCC type, short id, void* data,
                             unsigned long size, KTResourceType*& out,
                             const KSResConvertFuncs* convert) {
    return AddThrough(&KCResContainerInfo::AddOrReplaceResource, container, type, id, data, size,
                      out, convert);
}

// An unknown handle succeeds without deleting anything.
KTErr RMDeleteResource(KTResourceType* resource) {
    KSResRecord* record = FindRecord(resource);
    return record ? record->container->DeleteResource(record) : eNoErr;
}

KTErr RMUpdateResource(KTResourceType* resource, void* data, unsigned long size) {
    KSResRecord* record = FindRecord(resource);
    return record ? record->container->UpdateResource(record, data, size) : eNoErr;
}

KTErr RMWriteResource(KTResourceType* resource) {
    KSResRecord* record = FindRecord(resource);
    if (record == nullptr)
        return eNoErr;
    return Guarded([&] { return record->container->WriteResource(record); });
}

// 0 for an unknown or closed handle.
long RMContainerOpenCount(KTResContainerType* container) {
    KCResContainerInfo* c = FindContainer(container);
    return c ? c->OpenCount() : 0;
}

// The count of the first container with an equal path, or 0 when none is open or the manager is
// not set up.
long RMFileOpenCount(const kvFM::KCStPath& path) {
    if (gManager == nullptr)
        return 0;
    for (KCResContainerInfo* c : gManager->containers)
        if (c->GetPath() == path)
            return c->OpenCount();
    return 0;
}
