// A WebRTC server of a worker process with three peers connected at once:
// two aiortc peers (Debian's python3-aiortc) on its one UDP port and a peer
// played by the test program on its TCP port (aiortc has no ICE-TCP). Media
// flows between them through producers and consumers, the server's dump
// lists them, and closing the server closes their transports.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/OutsideTool.hpp"
#include "tests/TestLoop.hpp"
#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/transports/AiortcPeer.hpp"
#include "tests/rtc/transports/DtlsTcpPeer.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"
#include "tests/rtc/transports/WebRtcPeer.hpp"
#include "worker/DepLibSRTP.hpp"
#include "worker/utils/Crypto.hpp"

using namespace WebRtcTest;

namespace
{
	class WebRtcServerRealPeer : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();

			if (!AiortcPeer::Available())
			{
				if (OutsideTool::Required())
				{
					FAIL() << "aiortc (python3-aiortc) is not installed, and "
										"QUORVEL_REQUIRE_TOOLS=1 requires it";
				}

				GTEST_SKIP() << "aiortc (python3-aiortc) is not installed";
			}

			// The TCP peer's STUN, DTLS and SRTP run in this program.
			Utils::Crypto::ClassInit();
			RTC::DtlsTransport::ClassInit();
			DepLibSRTP::ClassInit();
			this->initialized = true;

			ASSERT_TRUE(this->worker.AwaitRunning());
			ASSERT_TRUE(Accept(
				this->worker.Request(Method::WORKER_CREATE_ROUTER, "", PlainTest::CreateRouter("r1"))));

			Listen tcp;

			tcp.protocol = FBS::Transport::Protocol::TCP;

			ASSERT_TRUE(Accept(this->worker.Request(
				Method::WORKER_CREATE_WEBRTC_SERVER, "", CreateWebRtcServer("s1", { Listen {}, tcp }))));
		}

		void TearDown() override
		{
			if (this->initialized)
			{
				this->worker.Notify(Event::WORKER_CLOSE, "");
				EXPECT_EQ(this->worker.Wait(), 0);

				DepLibSRTP::ClassDestroy();
				RTC::DtlsTransport::ClassDestroy();
				Utils::Crypto::ClassDestroy();
			}

			LoopTest::TearDown();
		}

		static bool Accept(const std::shared_ptr<ReceivedMessage>& response)
		{
			EXPECT_NE(response, nullptr);

			if (response && !response->Accepted())
			{
				ADD_FAILURE() << response->Reason();
			}

			return response && response->Accepted();
		}

		const FBS::WebRtcTransport::DumpResponse* Create(const std::string& id)
		{
			auto& created = this->answers.emplace_back(this->worker.Request(
				Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER, "r1",
				CreateWebRtcTransportWithServer(id, "s1")));

			return Accept(created) ? created->Body<FBS::WebRtcTransport::DumpResponse>() : nullptr;
		}

		// Connects the transport to aiortc's answer (aiortc is the DTLS client).
		std::optional<AiortcPeer::Answer> ConnectTo(AiortcPeer& peer, const std::string& transportId)
		{
			auto answer = AiortcPeer::Answer::Parse(peer.ReadLine());

			if (!answer)
			{
				ADD_FAILURE() << "no answer from aiortc";

				return std::nullopt;
			}

			if (!Accept(this->worker.Request(
						Method::WEBRTCTRANSPORT_CONNECT, transportId,
						Connect(FBS::WebRtcTransport::DtlsRole::CLIENT, answer->fingerprint))))
			{
				return std::nullopt;
			}

			return answer;
		}

		const FBS::WebRtcTransport::DumpResponse* Dump(const std::string& id)
		{
			auto& dump = this->answers.emplace_back(this->worker.Request(Method::TRANSPORT_DUMP, id));

			return Accept(dump) ? dump->Body<FBS::WebRtcTransport::DumpResponse>() : nullptr;
		}

		WorkerDriver worker { { "--logLevel=warn" } };
		std::vector<std::shared_ptr<ReceivedMessage>> answers;
		bool initialized { false };
	};

	uint16_t PortOf(const FBS::WebRtcTransport::DumpResponse* dump, FBS::Transport::Protocol protocol)
	{
		for (const auto* candidate : *dump->iceCandidates())
		{
			if (candidate->protocol() == protocol)
			{
				return candidate->port();
			}
		}

		return 0u;
	}
} // namespace

TEST_F(WebRtcServerRealPeer, TwoUdpPeersAndOneTcpPeerAtOnce)
{
	const auto* sending = Create("ta");
	const auto* receiving = Create("tb");
	const auto* tcpTransport = Create("tc");

	ASSERT_NE(sending, nullptr);
	ASSERT_NE(receiving, nullptr);
	ASSERT_NE(tcpTransport, nullptr);

	const uint16_t udpPort = PortOf(sending, FBS::Transport::Protocol::UDP);
	const uint16_t tcpPort = PortOf(tcpTransport, FBS::Transport::Protocol::TCP);

	// The server's ports, the same for every transport.
	ASSERT_NE(udpPort, 0u);
	ASSERT_NE(tcpPort, 0u);
	EXPECT_EQ(PortOf(receiving, FBS::Transport::Protocol::UDP), udpPort);
	EXPECT_EQ(PortOf(receiving, FBS::Transport::Protocol::TCP), tcpPort);

	// aiortc A sends Opus to pa; aiortc B and the TCP peer consume it; the TCP
	// peer sends its own stream to pc.
	// Both start at once; aiortc takes a while to load.
	AiortcPeer sender("send", sending, { "5" });
	AiortcPeer receiver("receive", receiving, { "33333333", "100", "25" });
	const auto offered = ConnectTo(sender, "ta");

	ASSERT_TRUE(offered.has_value());
	ASSERT_TRUE(Accept(this->worker.Request(
		Method::TRANSPORT_PRODUCE, "ta",
		PlainTest::Produce("pa", PlainTest::Opus(offered->ssrc), 22222222u))));
	ASSERT_TRUE(Accept(this->worker.Request(
		Method::TRANSPORT_CONSUME, "tb",
		PlainTest::Consume("cb", "pa", PlainTest::Opus(33333333u), 22222222u))));
	ASSERT_TRUE(Accept(this->worker.Request(
		Method::TRANSPORT_CONSUME, "tc",
		PlainTest::Consume("cc", "pa", PlainTest::Opus(44444444u), 22222222u))));
	ASSERT_TRUE(Accept(this->worker.Request(
		Method::TRANSPORT_PRODUCE, "tc",
		PlainTest::Produce("pc", PlainTest::Opus(55555555u), 66666666u))));

	ASSERT_TRUE(ConnectTo(receiver, "tb").has_value());

	DtlsTcpPeer tcpPeer(tcpPort);

	ASSERT_TRUE(tcpPeer.TcpConnected());
	ASSERT_TRUE(tcpPeer.ConnectIce(
		tcpTransport->iceParameters()->usernameFragment()->str(),
		tcpTransport->iceParameters()->password()->str()));
	ASSERT_TRUE(Accept(this->worker.Request(
		Method::WEBRTCTRANSPORT_CONNECT, "tc",
		Connect(FBS::WebRtcTransport::DtlsRole::CLIENT, DtlsTcpPeer::Sha256()))));
	ASSERT_TRUE(tcpPeer.ConnectDtls(AiortcPeer::Sha256Of(tcpTransport)));

	EXPECT_EQ(sender.ReadLine(), "aiortc: connected");
	EXPECT_EQ(receiver.ReadLine(), "aiortc: connected");

	// Opus from aiortc A reaches the TCP peer under its consumer's SSRC...
	for (int i { 0 }; i < 10; ++i)
	{
		const auto packet = tcpPeer.ReceiveRtp();

		ASSERT_TRUE(packet.has_value()) << "packet " << i;
		EXPECT_EQ(
			((*packet)[8] << 24u) | ((*packet)[9] << 16u) | ((*packet)[10] << 8u) | (*packet)[11],
			44444444);
	}

	// ...and aiortc B decodes it...
	EXPECT_EQ(receiver.ReadLine(), "frames 25");

	// ...while the TCP peer's own packets reach pc, each traced as it arrives.
	ASSERT_TRUE(Accept(this->worker.Request(
		Method::PRODUCER_ENABLE_TRACE_EVENT, "pc",
		[](flatbuffers::FlatBufferBuilder& builder)
		{
			const std::vector<FBS::Producer::TraceEventType> types { FBS::Producer::TraceEventType::RTP };

			return std::pair {
				Body::Producer_EnableTraceEventRequest,
				FBS::Producer::CreateEnableTraceEventRequestDirect(builder, &types).Union()
			};
		})));

	for (uint16_t seq { 1u }; seq <= 20u; ++seq)
	{
		tcpPeer.SendRtp(PlainTest::RtpPacket(100u, seq, seq * 960u, 55555555u));
	}

	for (uint16_t seq { 1u }; seq <= 20u; ++seq)
	{
		ASSERT_NE(this->worker.AwaitNotification("pc", Event::PRODUCER_TRACE), nullptr) << seq;
	}

	auto producerStats = this->worker.Request(Method::PRODUCER_GET_STATS, "pc");

	ASSERT_TRUE(Accept(producerStats));
	ASSERT_EQ(producerStats->Body<FBS::Producer::GetStatsResponse>()->stats()->size(), 1u);
	EXPECT_EQ(
		producerStats->Body<FBS::Producer::GetStatsResponse>()
			->stats()
			->Get(0)
			->data_as_RecvStats()
			->packetCount(),
		20u);

	// Each transport connected DTLS and selected a tuple on the server's
	// sockets (aiortc B may have closed DTLS since, once it had its frames).
	for (const auto& [id, protocol, port] :
			 { std::tuple { "ta", FBS::Transport::Protocol::UDP, udpPort },
				 std::tuple { "tb", FBS::Transport::Protocol::UDP, udpPort },
				 std::tuple { "tc", FBS::Transport::Protocol::TCP, tcpPort } })
	{
		std::shared_ptr<ReceivedMessage> dtlsState;

		do
		{
			dtlsState = this->worker.AwaitNotification(id, Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE);
			ASSERT_NE(dtlsState, nullptr) << id;
		} while (dtlsState->Notification()
							 ->body_as_WebRtcTransport_DtlsStateChangeNotification()
							 ->dtlsState() == FBS::WebRtcTransport::DtlsState::CONNECTING);

		EXPECT_EQ(
			dtlsState->Notification()->body_as_WebRtcTransport_DtlsStateChangeNotification()->dtlsState(),
			FBS::WebRtcTransport::DtlsState::CONNECTED)
			<< id;

		const auto* dump = Dump(id);

		ASSERT_NE(dump, nullptr);
		ASSERT_NE(dump->iceSelectedTuple(), nullptr) << id;
		EXPECT_EQ(dump->iceSelectedTuple()->protocol(), protocol) << id;
		EXPECT_EQ(dump->iceSelectedTuple()->localPort(), port) << id;
	}

	auto serverDump = this->worker.Request(Method::WEBRTCSERVER_DUMP, "s1");

	ASSERT_TRUE(Accept(serverDump));

	const auto* server = serverDump->Body<FBS::WebRtcServer::DumpResponse>();
	auto ids = ToStrings(server->webRtcTransportIds());

	std::sort(ids.begin(), ids.end());
	EXPECT_EQ(ids, (std::vector<std::string> { "ta", "tb", "tc" }));
	EXPECT_EQ(server->localIceUsernameFragments()->size(), 3u);
	ASSERT_EQ(server->udpSockets()->size(), 1u);
	EXPECT_EQ(server->udpSockets()->Get(0)->port(), udpPort);
	ASSERT_EQ(server->tcpServers()->size(), 1u);
	EXPECT_EQ(server->tcpServers()->Get(0)->port(), tcpPort);

	// Every tuple the server routes belongs to one of the three.
	std::vector<std::string> owners;

	for (const auto* tuple : *server->tupleHashes())
	{
		owners.push_back(tuple->webRtcTransportId()->str());
	}

	for (const std::string id : { "ta", "tb", "tc" })
	{
		EXPECT_GE(std::count(owners.begin(), owners.end(), id), 1) << id;
	}

	// Closing the server closes the three transports and the TCP connection.
	ASSERT_TRUE(Accept(this->worker.Request(
		Method::WORKER_CLOSE_WEBRTC_SERVER, "",
		[](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair { Body::Worker_CloseWebRtcServerRequest,
												 FBS::Worker::CreateCloseWebRtcServerRequestDirect(builder, "s1").Union() };
		})));

	auto routerDump = this->worker.Request(Method::ROUTER_DUMP, "r1");

	ASSERT_TRUE(Accept(routerDump));
	EXPECT_EQ(routerDump->Body<FBS::Router::DumpResponse>()->transportIds()->size(), 0u);
	EXPECT_EQ(routerDump->Body<FBS::Router::DumpResponse>()->mapProducerIdConsumerIds()->size(), 0u);

	for (const std::string id : { "ta", "tb", "tc", "pa", "cb", "cc", "s1" })
	{
		auto gone = this->worker.Request(
			id == "s1" ? Method::WEBRTCSERVER_DUMP
								 : (id[0] == 't' ? Method::TRANSPORT_DUMP
																 : (id[0] == 'p' ? Method::PRODUCER_DUMP : Method::CONSUMER_DUMP)),
			id);

		ASSERT_NE(gone, nullptr);
		EXPECT_FALSE(gone->Accepted()) << id;
	}

	EXPECT_TRUE(tcpPeer.Closed());
}
