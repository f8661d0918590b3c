// run_proxy's counts, which the benchmarks' round-trip targets rest on: a scripted controller
// answers out of order, so that only answers matched by PDU reference give the right count.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "frames.hpp"
#include "peer_process.hpp"
#include "process.hpp"
#include "scripted_server.hpp"

namespace {

using support::Bytes;

// A client's end: whole TPKTs out and in.
class Client {
  public:
    explicit Client(const std::string& endpoint) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port =
            htons(static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1))));
        ::inet_pton(AF_INET, endpoint.substr(0, endpoint.rfind(':')).c_str(), &at.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    }
    ~Client() { ::close(fd_); }

    bool connected() const { return connected_; }
    void send(const Bytes& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }

    // The S7 PDU of the next data TPDU, or the COTP TPDU of anything else.
    Bytes receive() {
        Bytes head(4);
        if (!read_exact(head.data(), 4))
            return {};
        Bytes rest((static_cast<size_t>(head[2]) << 8 | head[3]) - 4);
        if (!read_exact(rest.data(), rest.size()))
            return {};
        return rest.size() > 3 && rest[1] == 0xF0 ? Bytes(rest.begin() + 3, rest.end()) : rest;
    }

  private:
    bool read_exact(uint8_t* at, size_t size) {
        while (size > 0) {
            const ssize_t n = ::recv(fd_, at, size, 0);
            if (n <= 0)
                return false;
            at += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
};

const Bytes kConnectRequest = {0x03, 0x00, 0x00, 0x16, 0x11, 0xE0, 0x00, 0x00, 0x00, 0x01, 0x00,
                               0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x02};
// Setup communication asking for 8 jobs each way and a PDU of 480.
const Bytes kSetup = {0x32, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
                      0x00, 0xF0, 0x00, 0x00, 0x08, 0x00, 0x08, 0x01, 0xE0};

Bytes read(uint16_t reference) {
    return support::dt(support::read_job(reference, {{0x83, 0, reference, 2}}));
}

// A (1) and B (2) leave in round 3; B's answer lets C (3) leave in round 4; C's answer lets D
// (4) leave while A still waits: D's round is 5, one more than C's. Matched in order of arrival
// the two answers would be A's and B's, and D's round 4.
TEST(ProxyCount, RoundTripsFollowAnswersByReferenceAndTheGrantComesFromTheSetupAnswer) {
    support::Server controller([](support::Connection& c) {
        ASSERT_TRUE(c.accept_s7(480, 8));
        Bytes a, b, request;
        ASSERT_TRUE(c.read_request(a) && c.read_request(b));
        c.send(support::answer_to(b));
        ASSERT_TRUE(c.read_request(request));
        c.send(support::answer_to(request));
        ASSERT_TRUE(c.read_request(request));
        c.send(support::answer_to(a));
        c.send(support::answer_to(request));
        c.wait_closed();
    });
    std::string endpoint;
    const auto proxy = support::start_proxy(
        {PELORIN_RUN_PROXY, "127.0.0.1", 0, controller.address(), 0, true}, endpoint);
    ASSERT_NE(proxy, nullptr);
    {
        Client client(endpoint);
        ASSERT_TRUE(client.connected());
        client.send(kConnectRequest);
        ASSERT_FALSE(client.receive().empty());
        client.send(support::dt(kSetup));
        ASSERT_FALSE(client.receive().empty());
        client.send(read(1));
        client.send(read(2));
        EXPECT_EQ(support::reference_of(client.receive()), 2);
        client.send(read(3));
        EXPECT_EQ(support::reference_of(client.receive()), 3);
        client.send(read(4));
        EXPECT_EQ(support::reference_of(client.receive()), 1);
        EXPECT_EQ(support::reference_of(client.receive()), 4);
    }
    const auto deadline = support::Clock::now() + std::chrono::seconds(10);
    std::string line;
    ASSERT_EQ(proxy->read_line(deadline, line), support::Process::Ready::kReady);
    EXPECT_EQ(line, "closed requests=6 reads=4 rounds=5 jobs=8");
    ASSERT_TRUE(proxy->write_line("window"));
    ASSERT_EQ(proxy->read_line(deadline, line), support::Process::Ready::kReady);
    EXPECT_EQ(line, "window requests=6 reads=4 rounds=5 connects=1 most=1");
}

}  // namespace
