// The socket bridge against a peer played by the test itself, to shape the
// stream in ways the simulated board never does.
#include "usb/SocketBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace kvusb;
namespace fs = std::filesystem;

namespace {

// A listening socket in a temporary folder that queues `backlog` streams
// not yet taken; `accept` gives the board's end of the stream the pipe
// opened.
class Peer {
public:
    explicit Peer(int backlog = 1)
        : dir_(fs::temp_directory_path() / ("kvusb-socket-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        path_ = (dir_ / "board.sock").string();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listen_, backlog), 0);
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
    int listenFd() const { return listen_; }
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

namespace {

// A board that serves every stream the host opens, on a thread of its own:
// each whole message (a 4-byte length and that many bytes) of the host is
// answered with one byte after the delay `answer` gives for it (counted
// from 0 over all streams), or never.
class ServedBoard {
public:
    using Answer = std::function<std::optional<std::chrono::milliseconds>(size_t message)>;

    explicit ServedBoard(Answer answer) : answer_(std::move(answer)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~ServedBoard() {
        stop_ = true;
        thread_.join();
    }
    const std::string& path() const { return peer_.path(); }

private:
    void serve() {
        while (!stop_) {
            pollfd listening{peer_.listenFd(), POLLIN, 0};
            if (::poll(&listening, 1, 0) == 1) {
                const int fd = peer_.accept();
                if (fd >= 0)
                    streams_.push_back(fd);
            }
            std::vector<pollfd> polled;
            for (int s : streams_)
                polled.push_back({s, POLLIN, 0});
            if (::poll(polled.data(), polled.size(), 10) <= 0)
                continue;
            for (const pollfd& p : polled)
                if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && !take(p.fd))
                    std::erase(streams_, p.fd); // the host left it (the peer closes it)
        }
    }
    // One message of the host's and its answer; false when the stream ended.
    bool take(int fd) {
        uint8_t header[4];
        if (::recv(fd, header, sizeof header, MSG_WAITALL) != 4)
            return false;
        const uint32_t len =
            header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
        std::vector<uint8_t> body(len);
        if (len > 0 && ::recv(fd, body.data(), len, MSG_WAITALL) != static_cast<ssize_t>(len))
            return false;
        const std::optional<std::chrono::milliseconds> delay = answer_(messages_++);
        if (!delay)
            return true;
        std::this_thread::sleep_for(*delay);
        const uint8_t reply[5] = {0x01, 0x00, 0x00, 0x00, 0x33};
        ::send(fd, reply, sizeof reply, MSG_NOSIGNAL);
        return true;
    }

    // Room for the streams a host opens anew after its time-outs while the
    // board still sleeps over an answer.
    Peer peer_{16};
    Answer answer_;
    std::vector<int> streams_;
    size_t messages_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

// Under a caller's bound each transfer waits for its own answer at most the
// bound's wait for one transfer, and none goes past the bound's end: a board
// that answers every frame late but within that wait is waited for at each
// frame, however long the frames take together; a silent board is given up
// at the earlier of the two; a board that answers late, or only every other
// frame, leaves the caller at the bound's end at the latest.
TEST(SocketPipe, EachTransferWaitsItsOwnBoundAndTheBoundsEndEndsThemAll) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    using Delay = std::optional<milliseconds>;
    struct Case {
        const char* name;
        milliseconds each, total;
        ServedBoard::Answer answer;
        int frames;
        int atLeastAnswered, atLeastTimedOut;
        milliseconds notBefore, within; // when the frames have ended
    };
    const Case cases[] = {
        {"every frame answered late, within one transfer's wait", milliseconds(1500),
         milliseconds(20000), [](size_t) -> Delay { return milliseconds(250); }, 8, 8, 0,
         milliseconds(1500), milliseconds(15000)},
        {"silent, the transfer's own wait ending first", milliseconds(300), milliseconds(20000),
         [](size_t) -> Delay { return std::nullopt; }, 1, 0, 1, milliseconds(290),
         milliseconds(1500)},
        {"silent, the bound's end coming first", milliseconds(20000), milliseconds(300),
         [](size_t) -> Delay { return std::nullopt; }, 1, 0, 1, milliseconds(290),
         milliseconds(1500)},
        {"every frame answered late, past the bound's end", milliseconds(1500), milliseconds(1000),
         [](size_t) -> Delay { return milliseconds(250); }, 20, 1, 1, milliseconds(990),
         milliseconds(2500)},
        {"every other frame answered", milliseconds(300), milliseconds(1200),
         [](size_t m) -> Delay {
             return m % 2 == 0 ? Delay(milliseconds(0)) : Delay(std::nullopt);
         },
         12, 2, 2, milliseconds(1190), milliseconds(2500)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ServedBoard board(k.answer);
        SocketBackend backend({board.path()}, std::chrono::seconds(10));
        auto pipe = backend.open(board.path());
        ASSERT_TRUE(pipe);
        const uint8_t frame[4] = {0xC1, 0, 0, 0};
        int answered = 0, timedOut = 0;
        const auto start = Clock::now();
        Clock::time_point end;
        {
            TransferDeadline bound(k.each, k.total);
            for (int i = 0; i < k.frames; ++i) {
                size_t moved = 0, got = 0;
                uint8_t buf[1];
                IoStatus st = pipe->write(frame, sizeof frame, moved);
                if (st == IoStatus::ok)
                    st = pipe->read(buf, 1, got);
                answered += st == IoStatus::ok;
                timedOut += st == IoStatus::timeout;
                ASSERT_NE(st, IoStatus::noDevice) << "frame " << i;
                ASSERT_NE(st, IoStatus::failed) << "frame " << i;
            }
            end = Clock::now();
        }
        EXPECT_GE(answered, k.atLeastAnswered);
        EXPECT_GE(timedOut, k.atLeastTimedOut);
        EXPECT_GE(end - start, k.notBefore);
        EXPECT_LT(end - start, k.within);
    }
}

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
        TransferDeadline bound(std::chrono::milliseconds(100), std::chrono::milliseconds(100));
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

// A message already started when a caller's bound ends is finished within
// the pipe's own time-out: its rest is on its way, and a message cut short
// costs the stream its framing, which the pipe can only report as the board
// unplugged. Sending: a long frame that the board reads at its own pace,
// well after the bound's end. Receiving: a packet whose length, or part of
// it, comes within the bound and the rest after its end. The stream is still
// in step after each.
TEST(SocketPipe, AMessageStartedWithinTheCallersBoundIsFinished) {
    using std::chrono::milliseconds;
    {
        Peer peer;
        SocketBackend backend({peer.path()}, std::chrono::seconds(10));
        auto pipe = backend.open(peer.path());
        ASSERT_TRUE(pipe);
        const int board = peer.accept();
        ASSERT_GE(board, 0);
        // Far more than the socket buffers hold, read in small pieces.
        std::vector<uint8_t> big(2u << 20, 0x5A);
        std::vector<uint8_t> taken;
        std::thread reader([&] {
            std::vector<uint8_t> piece(64u << 10);
            while (taken.size() < 4 + big.size()) {
                std::this_thread::sleep_for(milliseconds(10));
                const ssize_t n = ::recv(board, piece.data(), piece.size(), 0);
                if (n <= 0)
                    break;
                taken.insert(taken.end(), piece.begin(), piece.begin() + n);
            }
        });
        size_t moved = 0;
        IoStatus st;
        {
            TransferDeadline bound(milliseconds(100), milliseconds(100));
            st = pipe->write(big.data(), big.size(), moved);
        }
        reader.join();
        EXPECT_EQ(st, IoStatus::ok);
        EXPECT_EQ(moved, big.size());
        ASSERT_EQ(taken.size(), 4 + big.size()) << "the board did not get the whole frame";
        EXPECT_EQ(taken[0] | taken[1] << 8 | taken[2] << 16 | uint32_t(taken[3]) << 24, big.size());
        ASSERT_TRUE(peer.send({0x01, 0x00, 0x00, 0x00, 0x44}));
        uint8_t buf[1];
        size_t got = 0;
        EXPECT_EQ(pipe->read(buf, 1, got), IoStatus::ok);
        EXPECT_EQ(buf[0], 0x44);
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> inTime, late;
    };
    const Case cases[] = {
        {"the length within the bound, the bytes after its end",
         {0x03, 0x00, 0x00, 0x00},
         {0xAA, 0xBB, 0xCC}},
        {"half the length within the bound", {0x03, 0x00}, {0x00, 0x00, 0xAA, 0xBB, 0xCC}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Peer peer;
        SocketBackend backend({peer.path()}, std::chrono::seconds(10));
        auto pipe = backend.open(peer.path());
        ASSERT_TRUE(pipe);
        ASSERT_GE(peer.accept(), 0);
        ASSERT_TRUE(peer.send(k.inTime));
        std::thread late([&] {
            std::this_thread::sleep_for(milliseconds(300));
            peer.send(k.late);
        });
        uint8_t buf[3] = {};
        size_t got = 0;
        IoStatus st;
        {
            TransferDeadline bound(milliseconds(100), milliseconds(100));
            st = pipe->read(buf, sizeof buf, got);
        }
        late.join();
        EXPECT_EQ(st, IoStatus::ok);
        EXPECT_EQ(got, 3u);
        EXPECT_EQ(buf[0], 0xAA);
        EXPECT_EQ(buf[2], 0xCC);
        const uint8_t frame[4] = {0xC1, 0, 0, 0};
        size_t moved = 0;
        ASSERT_EQ(pipe->write(frame, sizeof frame, moved), IoStatus::ok);
        ASSERT_TRUE(peer.send({0x01, 0x00, 0x00, 0x00, 0x55})) << "the stream was left";
        EXPECT_EQ(pipe->read(buf, 1, got), IoStatus::ok);
        EXPECT_EQ(buf[0], 0x55);
    }
}

// Nested bounds keep the shorter wait for one transfer and the earlier end;
// each scope's end gives the thread back what it had. A library's transfers
// are bounded on the main thread, the one that runs the windows, and on no
// other.
TEST(TransferDeadline, NestsAndBoundsTheMainThreadOnly) {
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    EXPECT_FALSE(TransferDeadline::Current());
    {
        TransferDeadline outer(milliseconds(100), milliseconds(200));
        const auto outerBound = TransferDeadline::Current();
        ASSERT_TRUE(outerBound);
        EXPECT_EQ(outerBound->each, milliseconds(100));
        {
            TransferDeadline inner(milliseconds(60000), milliseconds(60000));
            ASSERT_TRUE(TransferDeadline::Current());
            EXPECT_EQ(TransferDeadline::Current()->each, milliseconds(100));
            EXPECT_EQ(TransferDeadline::Current()->end, outerBound->end);
        }
        {
            TransferDeadline inner(milliseconds(50), milliseconds(60000));
            ASSERT_TRUE(TransferDeadline::Current());
            EXPECT_EQ(TransferDeadline::Current()->each, milliseconds(50));
            EXPECT_EQ(TransferDeadline::Current()->end, outerBound->end);
        }
        ASSERT_TRUE(TransferDeadline::Current());
        EXPECT_EQ(TransferDeadline::Current()->each, milliseconds(100));
        EXPECT_EQ(TransferDeadline::Current()->end, outerBound->end);
        // A transfer starting now waits one transfer's wait at most, and
        // never past the end.
        const auto far = Clock::now() + std::chrono::hours(1);
        const auto before = Clock::now();
        const auto limit = TransferDeadline::Limit(far);
        EXPECT_GE(limit, before + milliseconds(100));
        EXPECT_LE(limit, Clock::now() + milliseconds(100));
        EXPECT_LE(TransferDeadline::Limit(far), outerBound->end);
        const auto soon = Clock::now() + milliseconds(10);
        EXPECT_EQ(TransferDeadline::Limit(soon), soon);
    }
    EXPECT_FALSE(TransferDeadline::Current());

    ASSERT_TRUE(OnMainThread());
    {
        const auto before = Clock::now();
        WindowThreadBound bound;
        const auto current = TransferDeadline::Current();
        ASSERT_TRUE(current);
        EXPECT_EQ(current->each, kWindowThreadTransferBound);
        EXPECT_GE(current->end, before + kWindowThreadCallBound);
        EXPECT_LE(current->end, Clock::now() + kWindowThreadCallBound);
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
