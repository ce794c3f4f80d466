// The built-in association against an independent SCTP implementation: the
// usrsctp library that the worker already links, reached through DepUsrSCTP's
// registry, over an AF_CONN socket whose datagrams stay in memory.

#include "rtc/sctp/association/Association.hpp"

#include <cerrno>
#include <deque>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

#include <gtest/gtest.h>
#include <usrsctp.h>

#include "tests/TestLoop.hpp"
#include "tests/rtc/sctp/association/AssociationTestHelpers.hpp"
#include "tests/rtc/transports/SctpAssociationRecorder.hpp"
#include "worker/DepUsrSCTP.hpp"

using namespace AssociationTest;
using State = Association::State;

namespace
{
	// usrsctp's side: its own port, and the built-in side's port it connects
	// to (port 5000 of the address is held by the idle association that makes
	// the address).
	constexpr uint16_t UsrSctpPort { 5001u };
	constexpr uint16_t BuiltInPort { 5002u };

	// A usrsctp socket on an address registered in DepUsrSCTP's registry, so
	// that the library's output for it reaches the queue.
	class UsrSctpPeer
	{
	public:
		UsrSctpPeer()
		{
			this->socket = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);

			EXPECT_NE(this->socket, nullptr);
			EXPECT_EQ(usrsctp_set_non_blocking(this->socket, 1), 0);

			const sockaddr_conn local = this->address.SocketAddress(UsrSctpPort);

			EXPECT_EQ(
				usrsctp_bind(
					this->socket, reinterpret_cast<sockaddr*>(const_cast<sockaddr_conn*>(&local)), sizeof(local)),
				0);
		}

		~UsrSctpPeer()
		{
			if (this->socket)
			{
				usrsctp_close(this->socket);
			}
		}

		void Connect()
		{
			sockaddr_conn remote = this->address.SocketAddress(BuiltInPort);

			// Non-blocking: the INIT is out, the rest follows.
			const int result = usrsctp_connect(this->socket, reinterpret_cast<sockaddr*>(&remote), sizeof(remote));

			EXPECT_TRUE(result == 0 || errno == EINPROGRESS);
		}

		void Input(const Bytes& bytes) { usrsctp_conninput(this->address.Address(), bytes.data(), bytes.size(), 0); }

		// Its association's state, or -1 when it has none.
		int32_t GetState() const
		{
			struct sctp_status status {};
			socklen_t length = sizeof(status);

			if (usrsctp_getsockopt(this->socket, IPPROTO_SCTP, SCTP_STATUS, &status, &length) != 0)
			{
				return -1;
			}

			return status.sstat_state;
		}

	private:
		UsrSctpAddress address;

	public:
		struct socket* socket { nullptr };
		std::deque<Bytes>& sent { this->address.recorder.sent };
	};

	class SctpAssociationUsrSctp : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();
			DepUsrSCTP::ClassInit();
			DepUsrSCTP::CreateChecker();
		}

		void TearDown() override
		{
			DepUsrSCTP::CloseChecker();
			DepUsrSCTP::ClassDestroy();
			LoopTest::TearDown();
		}

		// Both ways until nothing is left; every datagram of the built-in side
		// is also kept.
		void Pump(UsrSctpPeer& peer, Association& builtIn, RecordingListener& listener)
		{
			while (!peer.sent.empty() || !listener.sent.empty())
			{
				while (!peer.sent.empty())
				{
					const Bytes bytes = std::move(peer.sent.front());

					peer.sent.pop_front();
					builtIn.ReceiveSctpData(bytes.data(), bytes.size());
					builtIn.AssertStateIsConsistent();
				}

				for (auto& bytes : listener.TakeSent())
				{
					peer.Input(bytes);
					this->builtInSent.push_back(std::move(bytes));
				}
			}
		}

		static uint32_t BadChecksums()
		{
			struct sctpstat stats {};

			usrsctp_get_stat(&stats);

			return stats.sctps_badsum;
		}

		std::vector<Bytes> builtInSent;
	};
} // namespace

TEST_F(SctpAssociationUsrSctp, HandshakeAndGracefulShutdownAgainstUsrSctp)
{
	RecordingListener listener;
	// It answers with its own ports: they name usrsctp's socket.
	Association builtIn(makeOptions(BuiltInPort, UsrSctpPort), &listener);
	UsrSctpPeer peer;
	const uint32_t badChecksumsBefore = BadChecksums();

	peer.Connect();
	ASSERT_FALSE(peer.sent.empty());
	EXPECT_EQ(firstChunkType(peer.sent.front()), Chunk::ChunkType::INIT);

	Pump(peer, builtIn, listener);

	EXPECT_EQ(builtIn.GetInternalState(), State::ESTABLISHED);
	EXPECT_EQ(listener.TakeEvents(), std::vector<std::string>{ "connected" });
	EXPECT_EQ(peer.GetState(), SCTP_ESTABLISHED);
	// INIT-ACK and COOKIE-ACK, both taken by usrsctp's checksum verification.
	ASSERT_EQ(this->builtInSent.size(), 2u);
	EXPECT_EQ(firstChunkType(this->builtInSent[0]), Chunk::ChunkType::INIT_ACK);
	EXPECT_EQ(firstChunkType(this->builtInSent[1]), Chunk::ChunkType::COOKIE_ACK);
	EXPECT_EQ(BadChecksums(), badChecksumsBefore);

	const auto* tcb = builtIn.GetTransmissionControlBlock();

	EXPECT_TRUE(tcb->GetNegotiatedCapabilities().reConfig);

	// The verification is real: a corrupted checksum is counted and dropped.
	Bytes corrupted = this->builtInSent[1];

	corrupted[8] ^= 0xFFu;
	peer.Input(corrupted);
	EXPECT_EQ(BadChecksums(), badChecksumsBefore + 1u);

	// usrsctp's graceful shutdown: SHUTDOWN, SHUTDOWN-ACK, SHUTDOWN-COMPLETE.
	ASSERT_EQ(usrsctp_shutdown(peer.socket, SHUT_WR), 0);
	Pump(peer, builtIn, listener);

	EXPECT_EQ(builtIn.GetInternalState(), State::CLOSED);
	EXPECT_EQ(listener.TakeEvents(), std::vector<std::string>{ event("closed", Types::ErrorKind::NONE, "") });
	EXPECT_EQ(firstChunkType(this->builtInSent.back()), Chunk::ChunkType::SHUTDOWN_ACK);
	EXPECT_EQ(BadChecksums(), badChecksumsBefore + 1u);

	const int32_t peerState = peer.GetState();

	EXPECT_TRUE(peerState == -1 || peerState == SCTP_CLOSED) << peerState;
}
