// Packets that usrsctp writes, captured in memory over AF_CONN sockets and
// read with the built-in classes. The library is set up through DepUsrSCTP,
// whose output callback reaches a registered association: here one that
// stands for the wire between two sockets on the same address.

#include <deque>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <usrsctp.h>

#include "rtc/sctp/packet/Packet.hpp"
#include "rtc/sctp/packet/StateCookie.hpp"
#include "rtc/sctp/packet/chunks/CookieEchoChunk.hpp"
#include "rtc/sctp/packet/chunks/DataChunk.hpp"
#include "rtc/sctp/packet/chunks/InitAckChunk.hpp"
#include "rtc/sctp/packet/chunks/InitChunk.hpp"
#include "rtc/sctp/packet/chunks/SackChunk.hpp"
#include "rtc/sctp/packet/parameters/StateCookieParameter.hpp"
#include "rtc/sctp/packet/parameters/SupportedExtensionsParameter.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/sctp/SctpTestHelpers.hpp"
#include "tests/rtc/transports/SctpAssociationRecorder.hpp"
#include "worker/DepUsrSCTP.hpp"

using namespace RTC::SCTP;
using SctpTest::Bytes;

namespace
{
	// Port 5000 of the address is held by the idle association that makes it.
	constexpr uint16_t ClientPort { 5002u };
	constexpr uint16_t ServerPort { 5001u };

	// Every packet the library sends to the shared address comes here; it is
	// recorded and handed back to the library, which finds the socket by port.
	class Wire
	{
	public:
		void* Address() const { return this->address.Address(); }

		sockaddr_conn SocketAddress(uint16_t port) const { return this->address.SocketAddress(port); }

		// Creates a non-blocking stream socket bound to `port` on the shared address. Failures
		// only raise EXPECT errors, so the test goes on and the returned socket may be null.
		struct socket* OpenSocket(uint16_t port) const
		{
			struct socket* socket =
				usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);

			EXPECT_NE(socket, nullptr);
			// Non-blocking, so usrsctp_connect returns at once and the handshake moves only when
			// Deliver feeds the packets back.
			EXPECT_EQ(usrsctp_set_non_blocking(socket, 1), 0);

			sockaddr_conn local = SocketAddress(port);

			EXPECT_EQ(usrsctp_bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);

			return socket;
		}

		// Hands the pending packets to the library until it sends no more.
		void Deliver()
		{
			// Packets the library sends while handling a delivered one land in this same deque.
			// The loop takes those too, so one call carries a whole exchange, such as INIT through
			// COOKIE_ACK, to its end.
			auto& pending = this->address.recorder.sent;

			while (!pending.empty())
			{
				// The front element is moved out before pop_front destroys it.
				const Bytes packet = std::move(pending.front());

				pending.pop_front();
				// Every packet is kept in send order, so all traffic can be parsed after the
				// association has closed.
				this->captured.push_back(packet);
				usrsctp_conninput(Address(), packet.data(), packet.size(), 0);
			}
		}

	private:
		UsrSctpAddress address;

	public:
		std::vector<Bytes> captured;
	};

	class SctpUsrSctpCaptureTest : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();
			DepUsrSCTP::ClassInit();
			// The checker is created after ClassInit, and TearDown closes it before ClassDestroy,
			// in the reverse order.
			DepUsrSCTP::CreateChecker();
		}

		void TearDown() override
		{
			DepUsrSCTP::CloseChecker();
			DepUsrSCTP::ClassDestroy();
			LoopTest::TearDown();
		}
	};

	// Walks the packet's chunks in order and stops at the first one of `type`. A packet with no
	// chunks gives false.
	bool hasChunk(const Packet& packet, Chunk::ChunkType type)
	{
		for (auto it = packet.ChunksBegin(); it != packet.ChunksEnd(); ++it)
		{
			if ((*it)->GetType() == type)
			{
				return true;
			}
		}

		return false;
	}
} // namespace

TEST_F(SctpUsrSctpCaptureTest, PacketsOfAWholeAssociationParse)
{
	using ChunkType = Chunk::ChunkType;

	TestClock clock;
	auto wire = std::make_unique<Wire>();
	auto* checker = DepUsrSCTP::GetChecker();
	struct socket* server = wire->OpenSocket(ServerPort);
	struct socket* client = wire->OpenSocket(ClientPort);

	// The server must be listening before the client's INIT is delivered, or the handshake has no
	// socket to reach.
	ASSERT_EQ(usrsctp_listen(server, 1), 0);

	sockaddr_conn serverAddress = wire->SocketAddress(ServerPort);

	usrsctp_connect(client, reinterpret_cast<sockaddr*>(&serverAddress), sizeof(serverAddress));
	// After the handshake has been delivered, the association waits in the server's queue, so the
	// non-blocking accept can return it at once.
	wire->Deliver();

	struct socket* accepted = usrsctp_accept(server, nullptr, nullptr);

	ASSERT_NE(accepted, nullptr);

	const char message[] = "hello";
	sctp_sndinfo info {};

	info.snd_sid = 1u;
	// The PPID goes in network byte order; the parsed DATA chunk must give back 51.
	info.snd_ppid = htonl(51u);

	// Five bytes are sent, "hello" without its terminating NUL, which is what the DATA check
	// compares against.
	ASSERT_EQ(
		usrsctp_sendv(client, message, 5u, nullptr, 0, &info, sizeof(info), SCTP_SENDV_SNDINFO, 0), 5);
	wire->Deliver();

	// The library's timers bring the delayed SACK and, later, heartbeats.
	const auto seen = [&](ChunkType type)
	{
		// Every captured packet is parsed again on each call. Packets that fail to parse are
		// skipped here, but the loop below asserts on them.
		for (const auto& bytes : wire->captured)
		{
			const std::unique_ptr<Packet> packet(Packet::Parse(bytes.data(), bytes.size()));

			if (packet && hasChunk(*packet, type))
			{
				return true;
			}
		}

		return false;
	};

	TestClock::Expire(checker->GetTimer(), checker);

	// Caps the wait at 10000 ticks in case a SACK or HEARTBEAT_ACK never appears. Each tick fires
	// the checker's timer and delivers whatever the timers made the library send.
	for (int tick = 0; tick < 10000 && !(seen(ChunkType::SACK) && seen(ChunkType::HEARTBEAT_ACK));
			 ++tick)
	{
		clock.Fire(checker->GetTimer(), checker);
		wire->Deliver();
	}

	// The client's shutdown is what produces the SHUTDOWN, SHUTDOWN_ACK and SHUTDOWN_COMPLETE that
	// the final check requires.
	usrsctp_shutdown(client, SHUT_RDWR);
	wire->Deliver();

	usrsctp_close(accepted);
	usrsctp_close(client);
	usrsctp_close(server);
	wire->Deliver();

	std::set<ChunkType> types;

	for (const auto& bytes : wire->captured)
	{
		// The packet's size tells which captured packet a failure belongs to.
		SCOPED_TRACE(bytes.size());

		const std::unique_ptr<Packet> packet(Packet::Parse(bytes.data(), bytes.size()));

		ASSERT_NE(packet, nullptr);
		EXPECT_TRUE(packet->ValidateCRC32cChecksum());
		EXPECT_TRUE(packet->GetSourcePort() == ClientPort || packet->GetSourcePort() == ServerPort);

		// The packet and its clone dump the same.
		uint8_t buffer[SctpTest::PacketBufferLength];
		const std::unique_ptr<Packet> clone(packet->Clone(buffer, sizeof(buffer)));
		auto dump = SctpTest::dumpOf(*packet);
		auto cloneDump = SctpTest::dumpOf(*clone);

		// The second dump entry is dropped from both dumps, so it alone may differ between a
		// packet and its clone.
		dump.erase(dump.begin() + 1);
		cloneDump.erase(cloneDump.begin() + 1);
		EXPECT_EQ(dump, cloneDump);

		for (auto it = packet->ChunksBegin(); it != packet->ChunksEnd(); ++it)
		{
			const Chunk* chunk = *it;

			types.insert(chunk->GetType());
			EXPECT_FALSE(chunk->HasUnknownType());

			// Each chunk matches at most one branch. Chunks of other types are checked only for a
			// known type.
			if (const auto* init = dynamic_cast<const InitChunk*>(chunk))
			{
				EXPECT_NE(init->GetInitiateTag(), 0u);
				EXPECT_NE(init->GetFirstParameter<SupportedExtensionsParameter>(), nullptr);
			}
			else if (const auto* initAck = dynamic_cast<const InitAckChunk*>(chunk))
			{
				const auto* cookie = initAck->GetFirstParameter<StateCookieParameter>();

				ASSERT_NE(cookie, nullptr);
				// The INIT_ACK came from usrsctp, so its cookie's bytes must be recognised as that
				// implementation's.
				EXPECT_EQ(
					StateCookie::DetermineSctpImplementation(cookie->GetCookie(), cookie->GetCookieLength()),
					Types::SctpImplementation::USRSCTP);
			}
			else if (const auto* data = dynamic_cast<const DataChunk*>(chunk))
			{
				// The single five-byte message fits in one chunk, so both the B and E flags must
				// be set.
				const UserData userData = data->GetUserData();

				EXPECT_EQ(userData.GetPayload(), Bytes(message, message + 5));
				EXPECT_EQ(userData.GetStreamId(), 1u);
				EXPECT_EQ(userData.GetPpid(), 51u);
				EXPECT_TRUE(userData.IsBeginning());
				EXPECT_TRUE(userData.IsEnd());
			}
			else if (const auto* sack = dynamic_cast<const SackChunk*>(chunk))
			{
				EXPECT_TRUE(sack->ValidateGapAckBlocks());
			}
		}
	}

	// All eleven types must have been seen across the handshake, data, timer traffic and shutdown.
	for (const auto type :
			 { ChunkType::INIT, ChunkType::INIT_ACK, ChunkType::COOKIE_ECHO, ChunkType::COOKIE_ACK,
				 ChunkType::DATA, ChunkType::SACK, ChunkType::HEARTBEAT_REQUEST, ChunkType::HEARTBEAT_ACK,
				 ChunkType::SHUTDOWN, ChunkType::SHUTDOWN_ACK, ChunkType::SHUTDOWN_COMPLETE })
	{
		EXPECT_TRUE(types.contains(type)) << Chunk::ChunkTypeToString(type);
	}
}
