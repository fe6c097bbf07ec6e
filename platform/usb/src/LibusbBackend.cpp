/*
 * Finds bridge boards on the USB bus and opens them as bulk pipes. listBoards accepts a device
 * when its VID:PID is listed, or when interface 0 is vendor-specific and its OS 2.0 descriptor set
 * or OS 1.0 extended properties declare the bridge GUID. open finds the device by its
 * "usb:BUS:ADDRESS" path, claims interface 0 and collects its endpoints. It then wraps the handle
 * in a LibusbPipe, which shares the Context so libusb_exit waits for the last pipe. After a
 * time-out the pipe sets a quiet period, and the next write waits that period out, dropping late
 * replies, before it sends.
 */
#include "usb/LibusbBackend.h"

#include "Libusb.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>

namespace kvusb {

namespace {

// The loaded library: only reached once a context was made, which needs it.
const detail::Libusb& Usb() {
    // LoadLibusb caches its result, so after the first call this is only a static read.
    return *detail::LoadLibusb();
}

} // namespace

// Shared by the backend and every pipe it opened, so exit runs only once the last of them is gone.
// A null ctx means init failed, and listBoards and open then find nothing.
struct LibusbBackend::Context {
    libusb_context* ctx = nullptr;
    ~Context() {
        if (ctx)
            Usb().exit(ctx);
    }
};

namespace {

using ContextPtr = std::shared_ptr<LibusbBackend::Context>;

// Control requests of the discovery never take longer than this.
constexpr std::chrono::milliseconds kControlTimeout{500};
// Settling time of a drain after a refused reply.
constexpr unsigned kDrainTimeoutMs = 5;
// Cap on the extended-properties descriptor read, whatever length its header claims.
constexpr size_t kMaxExtendedProperties = 4096;

unsigned Millis(std::chrono::milliseconds t) {
    // A bound that has already passed gives a negative count; that also becomes 1 ms, so every
    // transfer still waits briefly.
    return static_cast<unsigned>(std::max<int64_t>(1, t.count()));
}

uint32_t Le32(const uint8_t* p) {
    // The top byte is widened to uint32_t before the shift, because as an int, a value of 0x80 or
    // more shifted by 24 would overflow.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// UTF-16LE text made of ASCII characters (the property names and GUIDs).
std::string AsciiFromUtf16(const uint8_t* p, size_t bytes) {
    std::string s;
    // An odd trailing byte is ignored. Characters above 0x7F become '?', which cannot match an
    // ASCII name or GUID.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint16_t c = Le16(p + i);
        s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return s;
}

// Appends the GUID texts of a "DeviceInterfaceGUID" (REG_SZ) or
// "DeviceInterfaceGUIDs" (REG_MULTI_SZ) property.
void CollectGuids(uint32_t type, std::string name, const uint8_t* value, size_t bytes,
                  std::vector<std::string>& guids) {
    // Names carry their terminating NULs in the descriptor; stripping them lets the plain
    // comparison match.
    while (!name.empty() && name.back() == '\0')
        name.pop_back();
    // A property with the right name but the other type is ignored.
    bool wanted = (type == 1 && name == "DeviceInterfaceGUID") ||
                  (type == 7 && name == "DeviceInterfaceGUIDs");
    if (!wanted)
        return;
    std::string all = AsciiFromUtf16(value, bytes); // texts separated by NULs
    size_t s = 0;
    // Splits on NULs and drops empty pieces: ASCII "G1\0G2\0\0" gives "G1" and "G2", and the final
    // double NUL adds nothing.
    while (s < all.size()) {
        size_t z = all.find('\0', s);
        if (z == std::string::npos)
            z = all.size();
        if (z > s)
            guids.push_back(all.substr(s, z - s));
        s = z + 1;
    }
}

bool SameText(const std::string& a, const std::string& b) {
    // Case-insensitive, so a GUID sent in lower case still matches.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// h_ becomes null once the board is gone or the pipe is destroyed. closeHandle also empties the
// reply buffer, so after it both write and read report noDevice.
class LibusbPipe final : public BulkPipe {
public:
    LibusbPipe(ContextPtr ctx, libusb_device_handle* h, PipeIds ids, uint16_t inPacket,
               std::string path, std::chrono::milliseconds timeout)
        : ctx_(std::move(ctx)), h_(h), ids_(ids), path_(std::move(path)), timeout_(timeout) {
        // Whole packets only: a read buffer that is a multiple of the packet
        // size never overflows.
        size_t packet = inPacket ? inPacket : 64;
        // Rounds 1024 up to a multiple of the packet size: 64 or 512 give 1024, and a packet size
        // of 600 gives 1200.
        packet_.resize(((1024 + packet - 1) / packet) * packet);
    }
    ~LibusbPipe() override { closeHandle(); }

    IoStatus write(const uint8_t* data, size_t len, size_t& moved) override {
        moved = 0;
        if (!h_)
            return IoStatus::noDevice;
        const bool quiet = dropLateReplies();
        // dropLateReplies closes the handle when the board vanishes during the drain.
        if (!h_)
            return IoStatus::noDevice;
        // Still inside the quiet period after a time-out: the frame is not sent, moved stays 0,
        // and WriteAll passes the time-out on.
        if (!quiet)
            return IoStatus::timeout;
        // What is left of earlier replies is no part of the coming one's.
        reply_.clear();
        pos_ = 0;
        int transferred = 0;
        // At most 65536 bytes per call, which also keeps the count within int; `moved` tells
        // WriteAll how much is left to send.
        int chunk = static_cast<int>(std::min<size_t>(len, 1u << 16));
        // libusb takes a non-const buffer; an OUT transfer only reads it.
        int r = Usb().bulk_transfer(h_, ids_.bulkOut, const_cast<uint8_t*>(data), chunk,
                                    &transferred, waitMs());
        moved = static_cast<size_t>(std::max(0, transferred));
        return settle(r);
    }

    IoStatus read(uint8_t* buf, size_t len, size_t& got) override {
        got = 0;
        // A new packet is read only after every buffered byte has been handed out.
        if (pos_ == reply_.size()) {
            if (!h_)
                return IoStatus::noDevice;
            int n = 0;
            int r = Usb().bulk_transfer(h_, ids_.bulkIn, packet_.data(),
                                        static_cast<int>(packet_.size()), &n, waitMs());
            IoStatus st = settle(r);
            if (st != IoStatus::ok)
                return st;
            // A zero-length packet leaves the buffer empty and got at 0, and ReadAll counts that
            // as an empty packet.
            reply_.assign(packet_.begin(), packet_.begin() + n);
            pos_ = 0;
        }
        // With 100 bytes buffered, 40 already taken and len 10, got is 10 and pos_ moves to 50.
        got = std::min(len, reply_.size() - pos_);
        std::memcpy(buf, reply_.data() + pos_, got);
        pos_ += got;
        return IoStatus::ok;
    }

    void discardInput() override {
        reply_.clear();
        pos_ = 0;
        // At most 64 reads of 5 ms each; the first result other than success ends the drain, so a
        // board that keeps sending still cannot hold it for long.
        for (int i = 0; h_ && i < 64; ++i) {
            int n = 0;
            int r = Usb().bulk_transfer(h_, ids_.bulkIn, packet_.data(),
                                        static_cast<int>(packet_.size()), &n, kDrainTimeoutMs);
            if (r == LIBUSB_ERROR_NO_DEVICE)
                closeHandle();
            if (r != 0)
                break;
        }
    }

    PipeIds ids() const override { return ids_; }
    std::string path() const override { return path_; }

private:
    using Clock = std::chrono::steady_clock;

    // A board may still answer a frame after its time-out ran out; taken
    // as the answer to the next frame, that reply would be wrong. So the
    // next frame goes out only once the board has been quiet for one more
    // time-out after it, and whatever arrives meanwhile is dropped. The IN
    // pipe is polled in short reads so that a reply is taken as it comes.
    // A caller whose bound ends first leaves with a time-out, the frame not
    // sent; the wait goes on at the next frame.
    bool dropLateReplies() {
        // No time-out since the last quiet period, so no late reply can be pending.
        if (!lateUntil_)
            return true;
        constexpr std::chrono::milliseconds kPoll{10};
        // The caller's bound can end the wait before lateUntil_.
        const Clock::time_point until = TransferDeadline::Limit(*lateUntil_);
        while (h_ && Clock::now() < until) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            int n = 0;
            // Each poll waits at most 10 ms or whatever time is left. Its data are thrown away,
            // and a success or a time-out just goes round again.
            int r = Usb().bulk_transfer(h_, ids_.bulkIn, packet_.data(),
                                        static_cast<int>(packet_.size()), &n,
                                        Millis(std::min(left, kPoll)));
            if (r == LIBUSB_ERROR_NO_DEVICE)
                closeHandle();
            else if (r != 0 && r != LIBUSB_ERROR_TIMEOUT)
                break;
        }
        // The caller's bound ended the wait before the quiet period did, so lateUntil_ stays set
        // and the next write resumes the wait. With a 1000 ms time-out and a 150 ms bound, this
        // write gives up after about 150 ms, and later writes wait out the remaining time.
        if (h_ && until < *lateUntil_ && Clock::now() < *lateUntil_)
            return false;
        // Also reached when the handle was closed, or when an IN error other than a time-out broke
        // the polling while the bound was no earlier than lateUntil_; the write then goes ahead.
        lateUntil_.reset();
        return true;
    }

    // The pipe's time-out, or what is left of the caller's bound when that
    // ends first (at least 1 ms: 0 would mean no time-out at all).
    unsigned waitMs() const {
        const Clock::time_point now = Clock::now();
        // With timeout_ at 1000 ms, inside a scope of 150 ms each whose end is 40 ms away, the
        // transfer waits 40 ms.
        const Clock::time_point until = TransferDeadline::Limit(now + timeout_);
        return Millis(std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
    }

    IoStatus settle(int r) {
        switch (r) {
        case 0:
            return IoStatus::ok;
        case LIBUSB_ERROR_TIMEOUT:
            // Resynchronise the data toggles of both pipes and forget any
            // partial answer; a late answer is waited out before the next
            // frame.
            Usb().clear_halt(h_, ids_.bulkIn);
            Usb().clear_halt(h_, ids_.bulkOut);
            reply_.clear();
            pos_ = 0;
            // The quiet period lasts one full pipe time-out from now, whatever the caller's bound.
            lateUntil_ = Clock::now() + timeout_;
            return IoStatus::timeout;
        case LIBUSB_ERROR_NO_DEVICE:
            closeHandle();
            return IoStatus::noDevice;
        default:
            // Other errors drop the buffered reply but keep the handle and set no quiet period.
            reply_.clear();
            pos_ = 0;
            return IoStatus::failed;
        }
    }

    void closeHandle() {
        if (!h_)
            return;
        // Interface 0 is the one that open claimed.
        Usb().release_interface(h_, 0);
        Usb().close(h_);
        h_ = nullptr;
        reply_.clear();
        pos_ = 0;
    }

    // Keeps the libusb context alive at least as long as this handle.
    ContextPtr ctx_;
    libusb_device_handle* h_;
    PipeIds ids_;
    std::string path_;
    std::chrono::milliseconds timeout_;
    // Landing area for one IN transfer, sized to whole packets; reply_ holds the copy that read
    // hands out.
    std::vector<uint8_t> packet_;
    std::vector<uint8_t> reply_;
    // Read position in reply_; pos_ equal to reply_.size() means nothing is buffered.
    size_t pos_ = 0;
    std::optional<Clock::time_point> lateUntil_; // set by a time-out
};

std::string DevicePath(libusb_device* dev) {
    // The bus assigns the address when the device enumerates, so a re-plugged board may get a
    // different path.
    return "usb:" + std::to_string(Usb().get_bus_number(dev)) + ":" +
           std::to_string(Usb().get_device_address(dev));
}

// Interface 0 of the active configuration is vendor-specific.
bool HasVendorInterface(libusb_device* dev) {
    // Devices with no active configuration, or with no interface or alternate setting, are not
    // candidates.
    libusb_config_descriptor* cfg = nullptr;
    if (Usb().get_active_config_descriptor(dev, &cfg) != 0 || !cfg)
        return false;
    bool vendor = cfg->bNumInterfaces > 0 && cfg->interface[0].num_altsetting > 0 &&
                  cfg->interface[0].altsetting[0].bInterfaceClass == LIBUSB_CLASS_VENDOR_SPEC;
    Usb().free_config_descriptor(cfg);
    return vendor;
}

// Reads the Microsoft OS 1.0 descriptors of an open device and tells
// whether they declare the bridge's device-interface GUID.
bool HasBridgeGuid(const std::vector<std::string>& guids) {
    // False for an empty list; otherwise true when any GUID equals the bridge's, ignoring case.
    return std::any_of(guids.begin(), guids.end(),
                       [](const std::string& g) { return SameText(g, kBridgeInterfaceGuid); });
}

// The Microsoft OS 2.0 platform capability in the BOS descriptor names the
// vendor request that returns the descriptor set.
bool DeclaresBridgeGuidOs20(libusb_device_handle* h) {
    static const uint8_t kPlatformUuid[16] = {0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C,
                                              0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};
    libusb_bos_descriptor* bos = nullptr;
    if (Usb().get_bos_descriptor(h, &bos) != 0 || !bos)
        return false;
    bool found = false;
    for (uint8_t i = 0; i < bos->bNumDeviceCaps && !found; ++i) {
        // Only capabilities of type 0x05 that are at least 28 bytes long and carry the expected
        // UUID are used.
        const libusb_bos_dev_capability_descriptor* cap = bos->dev_capability[i];
        // bReserved, the UUID, dwWindowsVersion, wTotalLength, bVendorCode, bAltEnum
        if (!cap || cap->bDevCapabilityType != 0x05 || cap->bLength < 3 + 1 + 16 + 8 ||
            std::memcmp(cap->dev_capability_data + 1, kPlatformUuid, 16) != 0)
            continue;
        // info starts after the reserved byte and the UUID: bytes 4-5 hold the set's total length
        // and byte 6 the vendor request code, as the field list says.
        const uint8_t* info = cap->dev_capability_data + 17;
        uint16_t total = Le16(info + 4);
        uint8_t vendorCode = info[6];
        // A set shorter than its own 10-byte header can hold nothing.
        if (total < 10)
            continue;
        std::vector<uint8_t> set(total);
        // r is the count of bytes actually returned, which may be less than total; a failure is
        // negative and skips parsing.
        int r = Usb().control_transfer(h, 0xC0, vendorCode, 0, 0x0007, set.data(), total,
                                       Millis(kControlTimeout));
        if (r > 0)
            found = HasBridgeGuid(InterfaceGuidsFromOs20DescriptorSet(set.data(), size_t(r)));
    }
    Usb().free_bos_descriptor(bos);
    return found;
}

bool DeclaresBridgeGuid(libusb_device_handle* h) {
    if (DeclaresBridgeGuidOs20(h))
        return true;
    // Falls back to the OS 1.0 path: string descriptor 0xEE must read MSFT100, and its byte 16
    // gives the vendor code.
    const unsigned t = Millis(kControlTimeout);
    uint8_t os[18] = {};
    int r = Usb().control_transfer(h, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                   (LIBUSB_DT_STRING << 8) | 0xEE, 0, os, sizeof os, t);
    // os+2 holds 7 UTF-16 characters, or 14 bytes; a device that stalls, or returns a short or
    // different string, is not taken.
    if (r < 18 || os[1] != LIBUSB_DT_STRING || AsciiFromUtf16(os + 2, 14) != "MSFT100")
        return false;
    const uint8_t vendorCode = os[16];
    for (uint8_t type : {uint8_t(0xC1), uint8_t(0xC0)}) { // interface, then device recipient
        uint8_t header[10] = {};
        // The 10-byte header is fetched only for its total length; a second request then fetches
        // the whole descriptor.
        r = Usb().control_transfer(h, type, vendorCode, 0, 0x0005, header, sizeof header, t);
        if (r < 10)
            continue;
        // A header claiming more than 4096 bytes gets only the first 4096, and the parser then
        // stops at the first property that no longer fits.
        size_t total = std::min<size_t>(Le32(header), kMaxExtendedProperties);
        std::vector<uint8_t> props(total);
        r = Usb().control_transfer(h, type, vendorCode, 0, 0x0005, props.data(),
                                   static_cast<uint16_t>(total), t);
        if (r <= 0)
            continue;
        if (HasBridgeGuid(InterfaceGuidsFromExtendedProperties(props.data(), size_t(r))))
            return true;
    }
    return false;
}

} // namespace

// "1234:ABCD, 5678:ef01" gives two ids, because the space after ',' only makes an empty item.
// "0x1234:abcd" is skipped, because the hex parse stops at the x.
std::vector<UsbId> ParseUsbIdList(const std::string& text) {
    std::vector<UsbId> ids;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find_first_of(",; \t", i);
        if (end == std::string::npos)
            end = text.size();
        std::string item = text.substr(i, end - i);
        // Steps over exactly one separator; a run of separators produces empty items, which fail
        // the colon test.
        i = end + 1;
        size_t colon = item.find(':');
        if (colon == std::string::npos)
            continue;
        unsigned vid = 0, pid = 0;
        const char* b = item.data();
        auto [pv, ev] = std::from_chars(b, b + colon, vid, 16);
        auto [pp, ep] = std::from_chars(b + colon + 1, b + item.size(), pid, 16);
        // Both halves must be consumed whole and fit in 16 bits; an empty half already fails
        // from_chars.
        if (ev != std::errc() || ep != std::errc() || pv != b + colon || pp != b + item.size() ||
            vid > 0xFFFF || pid > 0xFFFF || colon == 0)
            continue;
        ids.push_back({static_cast<uint16_t>(vid), static_cast<uint16_t>(pid)});
    }
    return ids;
}

std::vector<std::string> InterfaceGuidsFromExtendedProperties(const uint8_t* data, size_t len) {
    std::vector<std::string> guids;
    // Header: total length at byte 0, then bytes 6-7 must hold 5, the index the request asked for;
    // the count is at byte 8, and sections start at byte 10.
    if (len < 10 || Le16(data + 6) != 0x0005)
        return guids;
    // The declared length only shrinks what is parsed; parsing never reaches past len.
    size_t total = std::min<size_t>(len, Le32(data));
    unsigned count = Le16(data + 8);
    size_t pos = 10;
    for (unsigned n = 0; n < count && pos + 14 <= total; ++n) {
        // Each section holds its size, then the data type at 4, the name length at 8, the name
        // from 10, the data length, and the data. Every size is checked before its offset is used,
        // so a malformed section ends parsing and the GUIDs found so far are kept.
        size_t size = Le32(data + pos);
        if (size < 14 || size > total - pos)
            break;
        const uint8_t* sec = data + pos;
        uint32_t type = Le32(sec + 4);
        size_t nameLen = Le16(sec + 8);
        if (10 + nameLen + 4 > size)
            break;
        size_t dataLen = Le32(sec + 10 + nameLen);
        // Because size is at least 14 + nameLen here, size - 14 - nameLen cannot wrap.
        if (dataLen > size - 14 - nameLen)
            break;
        CollectGuids(type, AsciiFromUtf16(sec + 10, nameLen), sec + 14 + nameLen, dataLen, guids);
        pos += size;
    }
    return guids;
}

std::vector<std::string> InterfaceGuidsFromOs20DescriptorSet(const uint8_t* data, size_t len) {
    std::vector<std::string> guids;
    // Set header: wLength 10, wDescriptorType 0, dwWindowsVersion, wTotalLength.
    if (len < 10 || Le16(data) != 10 || Le16(data + 2) != 0)
        return guids;
    // The walk starts at the set header itself, which its own length of 10 steps over.
    size_t total = std::min<size_t>(len, Le16(data + 8));
    size_t pos = 0;
    while (pos + 4 <= total) {
        size_t size = Le16(data + pos);
        if (size < 4 || size > total - pos)
            break;
        const uint8_t* d = data + pos;
        // Registry property layout: data type at 4, name length at 6, name from 8, then the data
        // length and the data.
        if (Le16(d + 2) == 4 && size >= 10) { // registry property
            uint16_t type = Le16(d + 4);
            size_t nameLen = Le16(d + 6);
            // Each length is checked before the next field is read; a property that does not fit
            // is skipped, and the walk goes on.
            if (8 + nameLen + 2 <= size) {
                size_t dataLen = Le16(d + 8 + nameLen);
                if (8 + nameLen + 2 + dataLen <= size)
                    CollectGuids(type, AsciiFromUtf16(d + 8, nameLen), d + 10 + nameLen, dataLen,
                                 guids);
            }
        }
        pos += size; // subset headers are walked through like any descriptor
    }
    return guids;
}

LibusbBackend::LibusbBackend(std::vector<UsbId> ids, std::chrono::milliseconds timeout)
    : ctx_(std::make_shared<Context>()), ids_(std::move(ids)), timeout_(timeout) {
    const detail::Libusb* usb = detail::LoadLibusb();
    // Without the library or a context, ctx stays null, and the backend finds and opens no board
    // instead of failing.
    if (usb == nullptr || usb->init(&ctx_->ctx) != 0)
        ctx_->ctx = nullptr;
}

LibusbBackend::~LibusbBackend() = default;

std::vector<std::string> LibusbBackend::listBoards() {
    std::vector<std::string> boards;
    if (!ctx_->ctx)
        return boards;
    libusb_device** list = nullptr;
    // A negative n skips the loop. Freeing the list with 1 also drops its references to the
    // devices.
    ssize_t n = Usb().get_device_list(ctx_->ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device* dev = list[i];
        libusb_device_descriptor d{};
        if (Usb().get_device_descriptor(dev, &d) != 0)
            continue;
        bool listed =
            std::find(ids_.begin(), ids_.end(), UsbId{d.idVendor, d.idProduct}) != ids_.end();
        bool declared = false;
        // Listed ids are taken without opening the device. Other devices are opened only when
        // interface 0 is vendor-specific, and the handle is closed right after the probe.
        if (!listed && HasVendorInterface(dev)) {
            libusb_device_handle* h = nullptr;
            if (Usb().open(dev, &h) == 0) {
                declared = DeclaresBridgeGuid(h);
                Usb().close(h);
            }
        }
        if (listed || declared)
            boards.push_back(DevicePath(dev));
    }
    if (list)
        Usb().free_device_list(list, 1);
    return boards;
}

// The path is matched against a fresh device list, so a path from an earlier listing fails once no
// device has that bus and address.
std::unique_ptr<BulkPipe> LibusbBackend::open(const std::string& path) {
    if (!ctx_->ctx)
        return nullptr;
    libusb_device** list = nullptr;
    ssize_t n = Usb().get_device_list(ctx_->ctx, &list);
    libusb_device* dev = nullptr;
    for (ssize_t i = 0; i < n && !dev; ++i)
        if (DevicePath(list[i]) == path)
            dev = list[i];
    std::unique_ptr<BulkPipe> pipe;
    libusb_device_handle* h = nullptr;
    if (dev && Usb().open(dev, &h) == 0) {
        // Lets libusb detach any kernel driver bound to the interface for the claim, and reattach
        // it on release.
        Usb().set_auto_detach_kernel_driver(h, 1);
        PipeIds ids;
        uint16_t inPacket = 0;
        libusb_config_descriptor* cfg = nullptr;
        // The claim comes first; the configuration is then read to find the endpoints of interface
        // 0's first alternate setting.
        bool ok = Usb().claim_interface(h, 0) == 0 &&
                  Usb().get_active_config_descriptor(dev, &cfg) == 0 && cfg &&
                  cfg->bNumInterfaces > 0 && cfg->interface[0].num_altsetting > 0;
        if (ok) {
            const libusb_interface_descriptor& alt = cfg->interface[0].altsetting[0];
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                int kind = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
                // Bit 7 of the address marks IN; when several endpoints of one kind exist, the
                // last one listed wins.
                if (kind == LIBUSB_TRANSFER_TYPE_BULK && (ep.bEndpointAddress & 0x80)) {
                    ids.bulkIn = ep.bEndpointAddress;
                    inPacket = ep.wMaxPacketSize;
                } else if (kind == LIBUSB_TRANSFER_TYPE_BULK) {
                    ids.bulkOut = ep.bEndpointAddress;
                } else if (kind == LIBUSB_TRANSFER_TYPE_INTERRUPT) {
                    ids.interrupt = ep.bEndpointAddress;
                }
            }
            // Both bulk directions are required; the interrupt endpoint may be missing and then
            // stays 0.
            ok = ids.bulkIn != 0 && ids.bulkOut != 0;
        }
        if (cfg)
            Usb().free_config_descriptor(cfg);
        if (ok) {
            ids.speed = static_cast<uint8_t>(Usb().get_device_speed(dev));
            // The pipe now owns the handle and releases and closes it itself; its copy of ctx_
            // keeps the context alive even after the backend is gone.
            pipe = std::make_unique<LibusbPipe>(ctx_, h, ids, inPacket, path, timeout_);
        } else {
            // On any failure after opening, the handle is released and closed here, and open
            // returns null.
            Usb().release_interface(h, 0);
            Usb().close(h);
        }
    }
    if (list)
        Usb().free_device_list(list, 1);
    return pipe;
}

} // namespace kvusb
