// The ICE server behind a real UDP socket on 127.0.0.1: a raw STUN client
// checks the bytes of every error answer, and aioice (Debian's python3-aiortc)
// plays the controlling agent of a peer.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <uv.h>

#include "rtc/transports/IceServer.hpp"
#include "rtc/transports/UdpSocket.hpp"
#include "tests/OutsideTool.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/transports/IceTestHelpers.hpp"
#include "tests/rtc/transports/IceTestHost.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/utils/Crypto.hpp"

namespace
{
	using IceTest::Bytes;
	using IceTest::Request;

	// A request's USERNAME must start with HostFragment and its MESSAGE-INTEGRITY must be keyed
	// with HostPassword, or the host's server refuses it.
	const std::string HostFragment { "hostfragment" };
	const std::string HostPassword { "hostpassword0123456789" };

	// Sends hand-made datagrams and keeps what comes back.
	class RawStunClient : public RTC::UdpSocket::Listener
	{
	public:
		// Each client binds its own free loopback port. It owns the socket, and the destructor
		// deletes it.
		RawStunClient()
		{
			std::string ip { "127.0.0.1" };

			this->socket = new RTC::UdpSocket(this, ip, 0u, RTC::Transport::SocketFlags {});
		}
		~RawStunClient() override { delete this->socket; }

		void Send(const Bytes& bytes, uint16_t port)
		{
			const struct sockaddr_in addr = IceTest::loopbackAddress(port);

			this->socket->Send(
				bytes.data(), bytes.size(), reinterpret_cast<const struct sockaddr*>(&addr), nullptr);
		}

		void OnUdpSocketPacketReceived(
			RTC::UdpSocket* /*socket*/, const uint8_t* data, size_t len, size_t /*bufferLen*/,
			const struct sockaddr* /*remoteAddr*/) override
		{
			// Every datagram is copied in arrival order; tests clear the vector before each send
			// and then read front().
			this->received.emplace_back(data, data + len);
		}

		std::vector<Bytes> received;

	private:
		RTC::UdpSocket* socket { nullptr };
	};

	// Reads a big-endian 16-bit field, the byte order of every STUN header and attribute field
	// checked here.
	uint16_t read16(const Bytes& bytes, size_t i)
	{
		return static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]);
	}

	uint32_t read32(const Bytes& bytes, size_t i)
	{
		// Joins two big-endian 16-bit reads into one 32-bit value.
		return uint32_t { read16(bytes, i) } << 16 | read16(bytes, i + 2);
	}

	class IceServerSocket : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();
			// Crypto is initialised around each test; the wire test needs its CRC-32 to recompute
			// fingerprints.
			Utils::Crypto::ClassInit();
		}

		void TearDown() override
		{
			Utils::Crypto::ClassDestroy();
			LoopTest::TearDown();
		}

		// An accepted request: USERNAME is the host fragment followed by ':peer', it is signed
		// with the host password, and it nominates through USE-CANDIDATE.
		Request Check() const
		{
			Request request;

			request.username = HostFragment + ":peer";
			request.password = HostPassword;
			request.useCandidate = true;

			return request;
		}
	};

	class IceServerRealPeer : public IceServerSocket
	{
	};
} // namespace

TEST_F(IceServerSocket, ErrorAnswersOnTheWire)
{
	IceTestHost host(HostFragment, HostPassword, 30u);
	RawStunClient client;

	// Starts from the accepted Check and applies one edit, so each case differs from a good
	// request in exactly one field.
	const auto change = [this](auto edit)
	{
		Request request = Check();

		edit(request);

		return request;
	};
	const struct
	{
		const char* name;
		Request request;
		uint16_t code;
		std::string reason;
	} cases[] = {
		{ "no PRIORITY", change([](Request& r) { r.priority = false; }), 400u,
			"missing PRIORITY attribute in STUN Binding request" },
		{ "no FINGERPRINT", change([](Request& r) { r.fingerprint = false; }), 400u,
			"missing FINGERPRINT attribute in STUN Binding request" },
		{ "no MESSAGE-INTEGRITY", change([](Request& r) { r.integrity = false; }), 400u,
			"cannot check authentication in STUN Binding request" },
		{ "other method", change([](Request& r) { r.method = 3u; }), 400u, "unknown method" },
		{ "wrong password", change([](Request& r) { r.password = "guess"; }), 401u,
			"wrong authentication in STUN Binding request" },
		{ "ICE-CONTROLLED",
			change(
				[](Request& r)
				{
					r.iceControlling = false;
					r.iceControlled = true;
				}),
			487u, "invalid ICE-CONTROLLED attribute in STUN Binding request" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const Bytes request = IceTest::build(c.request);

		// Clearing first makes front() this case's answer rather than a leftover from the previous
		// one.
		client.received.clear();
		client.Send(request, host.GetPort());
		ASSERT_TRUE(RunUntil([&] { return !client.received.empty(); }));

		const Bytes& answer = client.received.front();
		// The reason length is rounded up to a multiple of 4. For 'unknown method' (14 bytes) that
		// gives 16, so FINGERPRINT starts at 20 + 4 (attribute header) + 4 (code bytes) + 16 = 44,
		// and the answer is 52 bytes.
		const size_t paddedReason = (c.reason.size() + 3u) & ~size_t { 3u };
		// ERROR-CODE, then FINGERPRINT, nothing else.
		const size_t fingerprintAt = 20u + 4u + 4u + paddedReason;

		ASSERT_EQ(answer.size(), fingerprintAt + 8u);
		// Binding error response of this method, echoing the transaction.
		EXPECT_EQ(answer[0], request[0] | 0x01);
		// The error-response class sets one class bit in each byte of the message type, 0x01 in
		// the high byte and 0x10 in the low one, so the method bits are those of the request.
		EXPECT_EQ(answer[1], request[1] | 0x10);
		// The length field counts only what follows the 20-byte header.
		EXPECT_EQ(read16(answer, 2), answer.size() - 20u);
		EXPECT_EQ(
			Bytes(answer.begin() + 4, answer.begin() + 20),
			Bytes(request.begin() + 4, request.begin() + 20));
		// ERROR-CODE comes first. Its length covers the four code bytes plus the unpadded reason,
		// while padding only moves where the next attribute starts.
		EXPECT_EQ(read16(answer, 20), 0x0009u);
		EXPECT_EQ(read16(answer, 22), 4u + c.reason.size());
		// The code is sent as a hundreds class and a remainder: 401 arrives as 4 and 1.
		EXPECT_EQ(answer[26] * 100u + answer[27], c.code);
		EXPECT_EQ(std::string(answer.begin() + 28, answer.begin() + 28 + c.reason.size()), c.reason);
		// FINGERPRINT must be last. Its value is the CRC-32 of every byte before it, header and
		// length field included, XORed with STUN's fixed constant.
		EXPECT_EQ(read16(answer, fingerprintAt), 0x8028u);
		EXPECT_EQ(read16(answer, fingerprintAt + 2u), 4u);
		EXPECT_EQ(
			read32(answer, fingerprintAt + 4u),
			Utils::Crypto::GetCRC32(answer.data(), fingerprintAt) ^ 0x5354554Eu);
	}

	// None of the refused requests moved the server out of NEW or reported a state change.
	EXPECT_EQ(host.GetServer()->GetState(), RTC::ICE::IceServer::IceState::NEW);
	EXPECT_TRUE(host.states.empty());
}

TEST_F(IceServerSocket, MalformedDatagramsGetNoAnswer)
{
	IceTestHost host(HostFragment, HostPassword, 30u);
	RawStunClient client;
	// Three versions of one request are sent in this order: one with a flipped bit in the last
	// fingerprint byte, one cut short by four bytes, and the untouched original.
	Bytes badFingerprint = IceTest::build(Check());
	Bytes truncated = IceTest::build(Check());
	const Bytes valid = IceTest::build(Check());

	badFingerprint.back() ^= 0x01u;
	truncated.resize(truncated.size() - 4u);

	client.Send(badFingerprint, host.GetPort());
	client.Send(truncated, host.GetPort());
	client.Send(valid, host.GetPort());
	ASSERT_TRUE(RunUntil([&] { return !client.received.empty(); }));

	// The first answer is the valid request's.
	const Bytes& answer = client.received.front();

	ASSERT_GE(answer.size(), 20u);
	// A low byte of 0x01 marks a Binding success response. Bytes 8 to 20 are the transaction ID,
	// which must match the valid request's.
	EXPECT_EQ(answer[1], 0x01);
	EXPECT_EQ(
		Bytes(answer.begin() + 8, answer.begin() + 20), Bytes(valid.begin() + 8, valid.begin() + 20));
	// USE-CANDIDATE in Check lets the single accepted request both select its tuple and complete
	// ICE.
	EXPECT_EQ(host.states, (std::vector<std::string> { "selected", "completed" }));
}

TEST_F(IceServerRealPeer, AioiceControllingAgentCompletes)
{
	// The test needs a python3 that can import aioice. Without one it is skipped, or failed when
	// OutsideTool::Required() is true.
	if (std::system("/usr/bin/python3 -c 'import aioice' > /dev/null 2>&1") != 0)
	{
		if (OutsideTool::Required())
		{
			FAIL() << "aioice (python3-aiortc) is not installed, and "
								"QUORVEL_REQUIRE_TOOLS=1 requires it";
		}

		GTEST_SKIP() << "aioice (python3-aiortc) is not installed";
	}

	IceTestHost host(HostFragment, HostPassword, 30u);

	// Lives on the heap because libuv keeps using the process handle until its close callback
	// runs, and that callback is what deletes it.
	struct Child
	{
		uv_process_t process;
		bool exited { false };
		int64_t status { -1 };
		int signal { 0 };
	};

	auto* child = new Child;
	std::string script { QUORVEL_SOURCE_DIR "/tests/rtc/transports/aioice-controlling-agent.py" };
	std::string port = std::to_string(host.GetPort());
	std::string fragment = HostFragment;
	std::string password = HostPassword;
	std::string python { "/usr/bin/python3" };
	// The agent's argv holds the interpreter, the script, the server's port and the host
	// credentials, ended by the nullptr libuv expects.
	char* args[] { python.data(),   script.data(),   port.data(),
								 fragment.data(), password.data(), nullptr };
	uv_stdio_container_t stdio[3];
	uv_process_options_t options;

	// Zeroing leaves every option not set below, such as env, cwd and flags, at its default.
	std::memset(&options, 0, sizeof(options));

	// The child shares fds 0 to 2 with the test, so the script's output shows up in the test log.
	for (int fd = 0; fd < 3; ++fd)
	{
		stdio[fd].flags = UV_INHERIT_FD;
		stdio[fd].data.fd = fd;
	}

	options.file = args[0];
	options.args = args;
	options.stdio = stdio;
	options.stdio_count = 3;
	// A lambda without captures converts to the C callback. It reaches the Child through the
	// handle's data pointer, which is set before spawning.
	options.exit_cb = [](uv_process_t* process, int64_t status, int signal)
	{
		auto* exited = static_cast<Child*>(process->data);

		exited->exited = true;
		exited->status = status;
		exited->signal = signal;
	};
	child->process.data = child;

	ASSERT_EQ(uv_spawn(DepLibUV::loop, &child->process, &options), 0);

	// The agent's datagram may be read after its exit is reported.
	const bool finished =
		RunUntil([&] { return child->exited && (child->status != 0 || !host.datagrams.empty()); });

	// Because the wait also stops on a non-zero status, a failed agent ends it without waiting for
	// a datagram that will not come.
	EXPECT_TRUE(finished);
	EXPECT_TRUE(child->exited);
	EXPECT_EQ(child->status, 0);
	EXPECT_EQ(child->signal, 0);

	// If the wait gave up while the agent was still running, the agent is killed and its exit
	// awaited so the handle can be closed.
	if (!child->exited)
	{
		uv_process_kill(&child->process, SIGKILL);
		RunUntil([&] { return child->exited; });
	}

	// The handle has to be closed through libuv, and the Child is freed only inside the close
	// callback.
	uv_close(
		reinterpret_cast<uv_handle_t*>(&child->process),
		[](uv_handle_t* handle) { delete static_cast<Child*>(handle->data); });

	// A check without nomination first, then the nominating one.
	EXPECT_EQ(host.states, (std::vector<std::string> { "selected", "connected", "completed" }));
	// COMPLETED at the end shows the agent's nominating check was accepted, and exactly one
	// application datagram must have reached the host.
	EXPECT_EQ(host.GetServer()->GetState(), RTC::ICE::IceServer::IceState::COMPLETED);
	ASSERT_EQ(host.datagrams.size(), 1u);
	EXPECT_EQ(
		std::string(host.datagrams[0].begin(), host.datagrams[0].end()), "quorvel ice datagram");
}
