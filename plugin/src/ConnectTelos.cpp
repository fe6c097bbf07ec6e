#include "plugin/ConnectTelos.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

void SetStatus(busgate_status& status, int32_t code, const char* text) {
    status.code = code;
    std::snprintf(status.text, sizeof status.text, "%s", text);
}

} // namespace

class CConnectTelos::Bridge final : public CConnectBridged::Bridge {
public:
    busgate_status LastStatus() const {
        std::lock_guard lock(statusMutex_);
        return status_;
    }

    bool HasHandle() const override { return handle_ != 0; }

    bool CanReuseHandle() const override {
        // A bus that was only busy, or a slave that did not acknowledge,
        // leaves the bridge working.
        const int32_t code = LastStatus().code;
        return code == BUSGATE_STATUS_BUSY || code == BUSGATE_STATUS_NO_SLAVE;
    }

    // The bus library's open probes the chip: its status says when the
    // board answered and the chip did not.
    bool OpenNotAcknowledged() const override {
        return LastStatus().code == BUSGATE_STATUS_NO_SLAVE;
    }

    bool TracesFailedReads() const override { return true; }

    void CloseHandle() override {
        busgate_status status = LastStatus();
        busgate_close(handle_, &status);
        handle_ = 0;
        KeepStatus(status);
    }

    void Open() override {
        busgate_handle handle = 0;
        auto status = std::make_unique<busgate_status>();
        std::memset(status.get(), 0, sizeof *status);
        auto list = std::make_unique<busgate_board_list>();
        std::memset(list.get(), 0, sizeof *list);
        busgate_find_boards(list.get(), status.get());
        if (list->count <= 1) {
            SetStatus(*status, 255, "Board not detected");
        } else {
            handle = busgate_open(&list->boards[1], status.get());
            if (handle != 0)
                busgate_set_bitrate(handle, status.get(), kBitrate);
        }
        handle_ = handle;
        KeepStatus(*status);
    }

    BridgeResult Write(uint8_t slave, const uint8_t* data, uint32_t length,
                       std::string& failure) override {
        busgate_status status = TransferStatus();
        const int32_t result = busgate_transmit(handle_, &status, slave, data, length);
        KeepStatus(status);
        if (result > 0)
            return BridgeResult::ok;
        status.text[sizeof status.text - 1] = '\0';
        failure = std::string("Failed: ") + status.text + "\n";
        return FailureByStatus(status.code);
    }

    BridgeResult Read(uint8_t slave, uint8_t* buffer, uint32_t length) override {
        busgate_status status = TransferStatus();
        const int32_t result = busgate_receive(handle_, &status, slave, length, buffer, length);
        KeepStatus(status);
        return result > 0 ? BridgeResult::ok : FailureByStatus(status.code);
    }

private:
    // The status record a transfer starts from.
    busgate_status TransferStatus() const {
        // A busy bus or a slave's refusal is the state of one call, not of
        // the bridge: a later transfer lost with the link must not read as
        // either.
        busgate_status status = LastStatus();
        if (status.code == BUSGATE_STATUS_BUSY || status.code == BUSGATE_STATUS_NO_SLAVE)
            SetStatus(status, 0, "");
        return status;
    }

    void KeepStatus(const busgate_status& status) {
        std::lock_guard lock(statusMutex_);
        status_ = status;
        status_.text[sizeof status_.text - 1] = '\0';
    }

    // The result of a transfer that moved nothing, by the library's status.
    static BridgeResult FailureByStatus(int32_t code) {
        switch (code) {
        case BUSGATE_STATUS_BUSY:
            return BridgeResult::busy;
        case BUSGATE_STATUS_NO_SLAVE:
            return BridgeResult::notAcknowledged;
        default:
            return BridgeResult::failed;
        }
    }

    std::atomic<busgate_handle> handle_{0};
    // The record is written by whichever thread called the library (an
    // attempt's calls run with the connection's lock released).
    mutable std::mutex statusMutex_;
    busgate_status status_{};
};

CConnectTelos::CConnectTelos(std::shared_ptr<CTickClock> clock)
    : CConnectTelos(std::make_shared<Bridge>(), std::move(clock)) {}

CConnectTelos::CConnectTelos(std::shared_ptr<Bridge> bridge, std::shared_ptr<CTickClock> clock)
    : CConnectBridged(bridge, std::move(clock)), bridge_(std::move(bridge)) {}

int32_t CConnectTelos::GetStatus() {
    return LastStatus().code;
}

busgate_status CConnectTelos::LastStatus() const {
    return bridge_->LastStatus();
}

bool CConnectTelos::ConnectAgain() {
    return ReopenNow();
}
