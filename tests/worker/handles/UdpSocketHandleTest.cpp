/*
 * Tests UdpSocketHandle through TestUdpSocket, a subclass that records each delivered datagram,
 * its offered buffer length and its sender port, and can throw on a chosen payload. bindUdp gives
 * each socket its own loopback port. Deliver calls the handle's stored libuv callbacks directly,
 * so the receive filtering can be checked without real traffic. Outcome turns send callbacks into
 * a list of results. This lets the tests tell sends reported at once inside Send from sends queued
 * and reported by the loop.
 */
#include "worker/handles/UdpSocketHandle.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestLogSink.hpp"
#include "tests/TestLoop.hpp"

namespace
{
	uv_udp_t* bindUdp()
	{
		auto* handle = new uv_udp_t;
		struct sockaddr_in addr
		{
		};

		EXPECT_EQ(uv_udp_init(DepLibUV::loop, handle), 0);
		EXPECT_EQ(uv_ip4_addr("127.0.0.1", 0, &addr), 0);
		EXPECT_EQ(uv_udp_bind(handle, reinterpret_cast<const struct sockaddr*>(&addr), 0u), 0);

		return handle;
	}

	class TestUdpSocket : public UdpSocketHandle
	{
	public:
		// A copy of the raw handle is kept because Deliver needs the alloc_cb and recv_cb stored
		// on it.
		explicit TestUdpSocket(uv_udp_t* handle) : UdpSocketHandle(handle), uvHandle(handle) {}

		void Close() { this->InternalClose(); }

		// Drives the receive callback as libuv would, with what libuv's allocation
		// callback offers.
		void Deliver(ssize_t nread, unsigned int flags)
		{
			uv_buf_t buf;

			// 65536 is the suggested size passed to the allocation callback, so buf is filled as
			// for a real read of that size.
			this->uvHandle->alloc_cb(reinterpret_cast<uv_handle_t*>(this->uvHandle), 65536u, &buf);
			// The socket's own address is passed as the sender, so senderPorts records its own
			// port.
			this->uvHandle->recv_cb(this->uvHandle, nread, &buf, this->GetLocalAddress(), flags);
		}

		// Records each datagram and the buffer length offered with it.
		void UserOnUdpDatagramReceived(
			const uint8_t* data, size_t len, size_t bufferLen, const struct sockaddr* addr) override
		{
			// The bytes are copied into a string at once, so the record does not depend on the
			// buffer after the call returns.
			this->datagrams.emplace_back(reinterpret_cast<const char*>(data), len);
			this->bufferLens.push_back(bufferLen);
			this->senderPorts.push_back(
				ntohs(reinterpret_cast<const struct sockaddr_in*>(addr)->sin_port));

			// The datagram is recorded before the throw, so a throwing datagram still shows up in
			// datagrams.
			if (this->datagrams.back() == this->throwOn)
			{
				throw std::runtime_error("cannot take " + this->throwOn);
			}
		}

	public:
		std::vector<std::string> datagrams;
		std::vector<size_t> bufferLens;
		std::vector<uint16_t> senderPorts;
		// A datagram whose handling throws.
		std::string throwOn;

	private:
		uv_udp_t* uvHandle;
	};

	// A send callback that records its result.
	struct Outcome
	{
		UdpSocketHandle::OnSendCallback* Callback()
		{
			// The callback is heap-allocated and captures this. Results land in the Outcome, which
			// must outlive any call of the callback.
			return new UdpSocketHandle::OnSendCallback([this](bool sent)
																								 { this->results.push_back(sent); });
		}

		std::vector<bool> results;
	};

	const uint8_t* bytes(const std::string& text)
	{
		return reinterpret_cast<const uint8_t*>(text.data());
	}

	class UdpSocketHandleTest : public LoopTest
	{
	};
} // namespace

TEST_F(UdpSocketHandleTest, DirectSendReportsAtOnceAndPeerReceives)
{
	TestUdpSocket sender(bindUdp());
	TestUdpSocket receiver(bindUdp());
	Outcome outcome;

	EXPECT_EQ(sender.GetLocalIp(), "127.0.0.1");
	EXPECT_NE(sender.GetLocalPort(), 0u);

	// The first send carries a callback and the second carries none. Both are counted: 5 + 6 = 11
	// bytes.
	sender.Send(bytes("hello"), 5u, receiver.GetLocalAddress(), outcome.Callback());
	sender.Send(bytes("world!"), 6u, receiver.GetLocalAddress(), nullptr);

	// On loopback the direct send succeeds, so the callback has already run inside Send, before
	// the loop turns.
	EXPECT_EQ(outcome.results, std::vector<bool> { true });
	EXPECT_EQ(sender.GetSentBytes(), 11u);

	ASSERT_TRUE(this->RunUntil([&] { return receiver.datagrams.size() == 2u; }));
	EXPECT_EQ(receiver.datagrams, (std::vector<std::string> { "hello", "world!" }));
	// Each datagram is offered the full 65536-byte buffer, whatever its own length.
	EXPECT_EQ(receiver.bufferLens, (std::vector<size_t> { 65536u, 65536u }));
	EXPECT_EQ(
		receiver.senderPorts, (std::vector<uint16_t> { sender.GetLocalPort(), sender.GetLocalPort() }));
	EXPECT_EQ(receiver.GetRecvBytes(), 11u);
}

TEST_F(UdpSocketHandleTest, NothingToSendReportsFalse)
{
	TestUdpSocket socket(bindUdp());
	Outcome outcome;

	// A zero-length send and a send after Close each report false. The third call, with no
	// callback, must simply not fail, and no bytes count as sent.
	socket.Send(bytes("x"), 0u, socket.GetLocalAddress(), outcome.Callback());
	socket.Close();
	socket.Send(bytes("x"), 1u, socket.GetLocalAddress(), outcome.Callback());
	socket.Send(bytes("x"), 1u, socket.GetLocalAddress(), nullptr);

	EXPECT_EQ(outcome.results, (std::vector<bool> { false, false }));
	EXPECT_EQ(socket.GetSentBytes(), 0u);
}

TEST_F(UdpSocketHandleTest, QueuedSendsKeepOrderAndReportLater)
{
	TestUdpSocket sender(bindUdp());
	TestUdpSocket receiver(bindUdp());
	Outcome outcome;
	struct sockaddr_in6 unreachable
	{
	};

	// An IPv6 loopback target, which the IPv4-bound sender cannot reach.
	uv_ip6_addr("::1", 9, &unreachable);

	// An IPv4 socket cannot send to an IPv6 address: the direct send fails, the
	// datagram is queued and its failure comes later. While it is pending the
	// next datagram queues behind it.
	sender.Send(
		bytes("lost"), 4u, reinterpret_cast<const struct sockaddr*>(&unreachable), outcome.Callback());
	sender.Send(bytes("queued"), 6u, receiver.GetLocalAddress(), outcome.Callback());

	EXPECT_TRUE(outcome.results.empty());
	// Both datagrams are counted when Send is called (4 + 6 = 10), even though the first later
	// fails.
	EXPECT_EQ(sender.GetSentBytes(), 10u);

	ASSERT_TRUE(
		this->RunUntil([&] { return outcome.results.size() == 2u && !receiver.datagrams.empty(); }));
	// Results arrive in queue order: the failed "lost" first, then "queued".
	EXPECT_EQ(outcome.results, (std::vector<bool> { false, true }));
	EXPECT_EQ(receiver.datagrams, std::vector<std::string> { "queued" });
}

TEST_F(UdpSocketHandleTest, QueuedSendOfAClosedSocketReportsNothing)
{
	auto* sender = new TestUdpSocket(bindUdp());
	Outcome outcome;
	struct sockaddr_in6 unreachable
	{
	};

	uv_ip6_addr("::1", 9, &unreachable);
	sender->Send(
		bytes("lost"), 4u, reinterpret_cast<const struct sockaddr*>(&unreachable), outcome.Callback());
	sender->Send(bytes("late"), 4u, sender->GetLocalAddress(), outcome.Callback());
	// The socket is deleted with both sends still queued, so neither callback may run and results
	// stays empty.
	delete sender;

	// The callbacks are freed when the loop drains (checked by the sanitizers).
	ASSERT_TRUE(this->RunUntil([this] { return this->Handles().empty(); }));
	EXPECT_TRUE(outcome.results.empty());
}

TEST_F(UdpSocketHandleTest, OnlyWholeDatagramsReachTheSubclass)
{
	// Each case gives the nread and flags fed to the receive callback, the log lines expected and
	// how many datagrams reach the subclass.
	const struct
	{
		const char* what;
		ssize_t nread;
		unsigned int flags;
		std::vector<std::string> lines;
		size_t delivered;
	} cases[] = {
		{ "truncated",
			1500,
			UV_UDP_PARTIAL,
			{ "EUdpSocketHandle::OnUvRecv() | received datagram was truncated due to insufficient "
				"buffer, "
				"ignoring it" },
			0u },
		{ "nothing to read", 0, 0u, {}, 0u },
		{ "receive error", UV_ECONNREFUSED, 0u, {}, 0u },
		{ "whole", 1500, 0u, {}, 1u },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);

		SettingsGuard settings;
		// A fresh sink for each case keeps one case's log lines out of the next.
		TestLogSink sink;
		TestUdpSocket socket(bindUdp());

		socket.Deliver(c.nread, c.flags);

		EXPECT_EQ(sink.lines, c.lines);
		EXPECT_EQ(socket.datagrams.size(), c.delivered);
		// Only the whole datagram adds to the receive count, as 1 × 1500. Truncated, empty and
		// failed reads add 0.
		EXPECT_EQ(socket.GetRecvBytes(), c.delivered * 1500u);
	}
}

TEST_F(UdpSocketHandleTest, BufferSizesMustBePositive)
{
	TestUdpSocket socket(bindUdp());

	// 0 is rejected outright. The int cast in the expected text turns 2147483648 into -2147483648
	// and 4294967295 into -1, so those sizes read as negative.
	for (uint32_t size : { 0u, 2147483648u, 4294967295u })
	{
		SCOPED_TRACE(size);

		SettingsGuard settings;
		TestLogSink sink;
		const std::string text = "invalid size: " + std::to_string(static_cast<int>(size));

		try
		{
			socket.SetRecvBufferSize(size);
			ADD_FAILURE() << "no error thrown";
		}
		catch (const QuorvelTypeError& error)
		{
			EXPECT_EQ(error.what(), text);
		}

		// The line names the socket's own method.
		EXPECT_EQ(
			sink.lines, std::vector<std::string> {
										"EUdpSocketHandle::SetRecvBufferSize() | throwing QuorvelTypeError: " + text });
	}

	// Sizes within range are accepted by both setters.
	socket.SetSendBufferSize(100000u);
	socket.SetRecvBufferSize(100000u);

	// The kernel may keep more than asked for, for its bookkeeping.
	EXPECT_GE(socket.GetSendBufferSize(), 100000u);
	EXPECT_GE(socket.GetRecvBufferSize(), 100000u);
}

TEST_F(UdpSocketHandleTest, DumpDescribesTheSocket)
{
	TestUdpSocket socket(bindUdp());
	TestLogSink sink;

	// At indent level 1, the outer tags get two spaces after the level letter and the fields get
	// four.
	socket.Dump(1);

	EXPECT_EQ(
		sink.lines,
		(std::vector<std::string> { "X  <UdpSocketHandle>", "X    local IP: 127.0.0.1",
																"X    local port: " + std::to_string(socket.GetLocalPort()),
																"X    closed: no", "X  </UdpSocketHandle>" }));
}

// Nothing thrown while a datagram is handled may unwind through libuv: the
// datagram is dropped with a warning and the socket goes on receiving.
TEST_F(UdpSocketHandleTest, ThrowingHandlerDropsTheDatagramAndReceivingGoesOn)
{
	// Collects WARN lines under the rtp tag, which is where the guard reports the dropped
	// datagram.
	CapturedLog log(LogLevel::WARN, &Settings::LogTags::rtp);
	TestUdpSocket sender(bindUdp());
	TestUdpSocket receiver(bindUdp());

	receiver.throwOn = "bad";
	sender.Send(bytes("bad"), 3u, receiver.GetLocalAddress(), nullptr);
	sender.Send(bytes("good"), 4u, receiver.GetLocalAddress(), nullptr);

	// "good" arriving after "bad" threw shows the receive loop kept running.
	ASSERT_TRUE(this->RunUntil([&] { return receiver.datagrams.size() == 2u; }));
	EXPECT_EQ(receiver.datagrams, (std::vector<std::string> { "bad", "good" }));
	EXPECT_EQ(
		log.sink.lines,
		std::vector<std::string> {
			"WUtils::CallbackGuard::OnException() | UdpSocketHandle::onRecv threw, input dropped: "
			"cannot take bad" });
}
