// The socket bridge against a peer played by the test itself, to shape the
// stream in ways the simulated board never does.
#include "usb/SocketBackend.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace kvusb;
namespace fs = std::filesystem;

namespace {

// A listening socket in a temporary folder; `accept` gives the board's end
// of the stream the pipe opened.
class Peer {
public:
    Peer() : dir_(fs::temp_directory_path() / ("kvusb-socket-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        path_ = (dir_ / "board.sock").string();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listen_, 1), 0);
    }
    ~Peer() {
        if (board_ >= 0)
            ::close(board_);
        for (int fd : old_)
            ::close(fd);
        if (listen_ >= 0)
            ::close(listen_);
        fs::remove_all(dir_);
    }
    const std::string& path() const { return path_; }
    // No new stream is taken any more (the open ones stay).
    void stopListening() {
        ::close(listen_);
        listen_ = -1;
    }
    // The board's end of the next stream the host opens; -1 when none
    // comes within two seconds.
    int accept() {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1)
            return -1;
        if (board_ >= 0)
            old_.push_back(board_);
        return board_ = ::accept(listen_, nullptr, nullptr);
    }
    // False when the host's end is already closed.
    bool send(std::vector<uint8_t> bytes) {
        return ::send(board_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

private:
    fs::path dir_;
    std::string path_;
    int listen_ = -1;
    int board_ = -1;
    std::vector<int> old_; // streams the host has left
};

constexpr std::chrono::milliseconds kShort{50};

TEST(SocketPipe, AMessageCutShortByATimeOutUnplugsTheBoard) {
    // Sending: the board stops reading in the middle of a long transfer.
    {
        Peer peer;
        SocketBackend backend({peer.path()}, kShort);
        auto pipe = backend.open(peer.path());
        ASSERT_TRUE(pipe);
        ASSERT_GE(peer.accept(), 0);
        std::vector<uint8_t> big(8u << 20, 0x5A); // far more than the socket buffers hold
        size_t moved = 0;
        EXPECT_EQ(pipe->write(big.data(), big.size(), moved), IoStatus::noDevice);
        EXPECT_EQ(moved, 0u);
        const uint8_t frame[4] = {0xC1, 0, 0, 0};
        EXPECT_EQ(pipe->write(frame, sizeof frame, moved), IoStatus::noDevice)
            << "no later transfer may start inside the one cut short";
    }
    // Receiving: the board sends half of a packet's length and falls silent.
    {
        Peer peer;
        SocketBackend backend({peer.path()}, kShort);
        auto pipe = backend.open(peer.path());
        ASSERT_TRUE(pipe);
        ASSERT_GE(peer.accept(), 0);
        ASSERT_TRUE(peer.send({0x03, 0x00}));
        uint8_t buf[3];
        size_t got = 0;
        EXPECT_EQ(pipe->read(buf, sizeof buf, got), IoStatus::noDevice);
        peer.send({0x00, 0x00, 0xAA, 0xBB, 0xCC}); // the rest comes too late
        EXPECT_EQ(pipe->read(buf, sizeof buf, got), IoStatus::noDevice);
    }
}

TEST(SocketPipe, AReplyAfterATimeOutNeverAnswersALaterFrame) {
    Peer peer;
    SocketBackend backend({peer.path()}, kShort);
    auto pipe = backend.open(peer.path());
    ASSERT_TRUE(pipe);
    ASSERT_GE(peer.accept(), 0);
    const uint8_t frame[4] = {0xC1, 0, 0, 0};
    size_t moved = 0;
    ASSERT_EQ(pipe->write(frame, sizeof frame, moved), IoStatus::ok);
    uint8_t buf[1];
    size_t got = 0;
    EXPECT_EQ(pipe->read(buf, 1, got), IoStatus::timeout);
    // The board answers the first frame late, then the next one in time.
    peer.send({0x01, 0x00, 0x00, 0x00, 0x11});
    ASSERT_EQ(pipe->write(frame, sizeof frame, moved), IoStatus::ok);
    ASSERT_GE(peer.accept(), 0) << "the time-out left the stream behind";
    ASSERT_TRUE(peer.send({0x01, 0x00, 0x00, 0x00, 0x22}));
    ASSERT_EQ(pipe->read(buf, 1, got), IoStatus::ok);
    EXPECT_EQ(buf[0], 0x22);
}

TEST(SocketPipe, ABoardThatTakesNoNewStreamAfterATimeOutIsUnplugged) {
    Peer peer;
    SocketBackend backend({peer.path()}, kShort);
    auto pipe = backend.open(peer.path());
    ASSERT_TRUE(pipe);
    ASSERT_GE(peer.accept(), 0);
    peer.stopListening();
    uint8_t buf[1];
    size_t got = 0;
    EXPECT_EQ(pipe->read(buf, 1, got), IoStatus::timeout);
    const uint8_t frame[4] = {0xC1, 0, 0, 0};
    size_t moved = 0;
    EXPECT_EQ(pipe->write(frame, sizeof frame, moved), IoStatus::noDevice);
    EXPECT_EQ(pipe->read(buf, 1, got), IoStatus::noDevice);
}

// A board whose process is stopped takes no new stream: its socket queues
// them, and once its queue is full there is no room for another. An open,
// and the new stream a time-out makes, find it gone within the pipe's
// time-out instead of waiting for room. (Run on a thread of their own: a
// wait for room ends only when the board closes its socket, which the
// test does after its bound.)
TEST(SocketPipe, ABoardThatTakesNoStreamIsFoundGoneWithinTheTimeOut) {
    using Clock = std::chrono::steady_clock;
    Peer peer;
    SocketBackend backend({peer.path()}, kShort);
    std::vector<std::unique_ptr<BulkPipe>> queued;
    Clock::duration refusedOpen{}, restart{};
    IoStatus afterTimeOut = IoStatus::ok, next = IoStatus::ok;
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    std::thread host([&] {
        // Streams the board never takes, until one finds no room.
        for (int i = 0; i < 64; ++i) {
            const auto start = Clock::now();
            auto pipe = backend.open(peer.path());
            if (!pipe) {
                refusedOpen = Clock::now() - start;
                break;
            }
            queued.push_back(std::move(pipe));
        }
        // A transfer on a stream queued: its time-out makes a new stream.
        if (!queued.empty()) {
            uint8_t buf[1];
            size_t got = 0;
            const auto start = Clock::now();
            afterTimeOut = queued.front()->read(buf, 1, got);
            restart = Clock::now() - start;
            const uint8_t frame[4] = {0xC1, 0, 0, 0};
            size_t moved = 0;
            next = queued.front()->write(frame, sizeof frame, moved);
        }
        std::lock_guard guard(lock);
        done = true;
        cv.notify_all();
    });
    bool ended = false;
    {
        std::unique_lock guard(lock);
        ended = cv.wait_for(guard, std::chrono::seconds(10), [&] { return done; });
    }
    if (!ended)
        peer.stopListening(); // the host's wait for room ends
    host.join();
    ASSERT_TRUE(ended) << "a connect waited for room in the board's queue";
    EXPECT_FALSE(queued.empty()) << "the board's socket queued no stream";
    EXPECT_GT(refusedOpen, Clock::duration::zero()) << "every open was taken";
    EXPECT_LT(refusedOpen, std::chrono::milliseconds(1000));
    EXPECT_EQ(afterTimeOut, IoStatus::timeout);
    EXPECT_LT(restart, std::chrono::milliseconds(1000));
    EXPECT_EQ(next, IoStatus::noDevice) << "the stream the time-out left was not found gone";
}

TEST(SocketPipe, DiscardingStopsAtABoardThatKeepsSending) {
    Peer peer;
    SocketBackend backend({peer.path()}, kShort);
    auto pipe = backend.open(peer.path());
    ASSERT_TRUE(pipe);
    ASSERT_GE(peer.accept(), 0);
    // Far more one-byte packets than a refused reply could span, all
    // waiting on the stream already.
    std::vector<uint8_t> flood;
    for (int i = 0; i < 1000; ++i)
        flood.insert(flood.end(), {0x01, 0x00, 0x00, 0x00, static_cast<uint8_t>(i)});
    ASSERT_TRUE(peer.send(flood));
    pipe->discardInput();
    uint8_t buf[1];
    size_t got = 0;
    EXPECT_EQ(pipe->read(buf, 1, got), IoStatus::ok) << "the flood was not all swallowed";
    EXPECT_EQ(got, 1u);
}

} // namespace

// A transfer inside a caller's bound ends with the bound, long before the
// pipe's own time-out, and the stream is ready for the next frame.
TEST(SocketPipe, ATransferEndsWithTheCallersBound) {
    Peer peer;
    SocketBackend backend({peer.path()}, std::chrono::seconds(5));
    auto pipe = backend.open(peer.path());
    ASSERT_TRUE(pipe);
    ASSERT_GE(peer.accept(), 0);
    const uint8_t frame[4] = {0xC1, 0, 0, 0};
    size_t moved = 0;
    uint8_t buf[1];
    size_t got = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        TransferDeadline bound(std::chrono::milliseconds(100));
        ASSERT_EQ(pipe->write(frame, sizeof frame, moved), IoStatus::ok);
        EXPECT_EQ(pipe->read(buf, 1, got), IoStatus::timeout);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500))
        << "the pipe waited for its own time-out";
    // Outside the bound the pipe's own time-out holds again: an answer that
    // comes after 0.2 s is taken.
    ASSERT_EQ(pipe->write(frame, sizeof frame, moved), IoStatus::ok);
    ASSERT_GE(peer.accept(), 0) << "the time-out left the stream behind";
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        peer.send({0x01, 0x00, 0x00, 0x00, 0x33});
    });
    EXPECT_EQ(pipe->read(buf, 1, got), IoStatus::ok);
    late.join();
    EXPECT_EQ(buf[0], 0x33);
}

// The bound of nested scopes is the earlier end; each scope's end gives the
// thread back what it had. A library's transfers are bounded on the main
// thread, the one that runs the windows, and on no other.
TEST(TransferDeadline, NestsAndBoundsTheMainThreadOnly) {
    using std::chrono::milliseconds;
    EXPECT_FALSE(TransferDeadline::Current());
    {
        TransferDeadline outer(milliseconds(100));
        const auto outerEnd = TransferDeadline::Current();
        ASSERT_TRUE(outerEnd);
        {
            TransferDeadline inner(milliseconds(60000));
            EXPECT_EQ(TransferDeadline::Current(), outerEnd);
        }
        EXPECT_EQ(TransferDeadline::Current(), outerEnd);
        const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
        EXPECT_EQ(TransferDeadline::Limit(far), *outerEnd);
    }
    EXPECT_FALSE(TransferDeadline::Current());

    ASSERT_TRUE(OnMainThread());
    {
        WindowThreadBound bound;
        const auto end = TransferDeadline::Current();
        ASSERT_TRUE(end);
        EXPECT_LE(*end - std::chrono::steady_clock::now(), kWindowThreadTransferBound);
    }
    bool otherBounded = true, otherMain = true;
    std::thread other([&] {
        otherMain = OnMainThread();
        WindowThreadBound bound;
        otherBounded = TransferDeadline::Current().has_value();
    });
    other.join();
    EXPECT_FALSE(otherMain);
    EXPECT_FALSE(otherBounded);
}
