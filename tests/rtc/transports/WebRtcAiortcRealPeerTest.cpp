// WebRTC transports of a worker process against aiortc peers (Debian's
// python3-aiortc) on 127.0.0.1: Opus from one aiortc reaches a second one
// through a consumer and decodes there; negotiated data channels carry
// messages both ways over SCTP in DTLS; a peer whose announced fingerprint
// does not match its certificate fails DTLS and leaves the transport usable.

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/OutsideTool.hpp"
#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/transports/AiortcPeer.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"
#include "tests/rtc/transports/WebRtcPeer.hpp"

using namespace WebRtcTest;

namespace
{
	using DtlsState = FBS::WebRtcTransport::DtlsState;

	// A WebRTC transport on its own UDP socket, with SCTP for data channels
	// when asked.
	WorkerDriver::RequestBodyBuilder CreateUdpWebRtcTransport(const std::string& id, bool enableSctp)
	{
		// Returns a deferred builder that the driver calls with its own FlatBufferBuilder when it
		// writes the request, so `id` and the flag are captured by value.
		return [id, enableSctp](flatbuffers::FlatBufferBuilder& builder)
		{
			// Child objects are built before OptionsBuilder starts, since flatbuffers cannot build
			// other objects while a table is under construction.
			const auto infos = BuildListenInfos(builder, { Listen {} });
			const auto streams = FBS::SctpParameters::CreateNumSctpStreams(builder);
			FBS::Transport::OptionsBuilder base(builder);

			if (enableSctp)
			{
				// The SCTP fields are only added when asked for; without them the transport has no
				// data channel support.
				base.add_enableSctp(true);
				base.add_numSctpStreams(streams);
				base.add_maxSctpMessageSize(262144u);
				base.add_isDataChannel(true);
			}

			const auto baseOffset = base.Finish();
			const auto listenSockets = FBS::WebRtcTransport::CreateListenSocketsDirect(builder, &infos);
			const auto options = FBS::WebRtcTransport::CreateWebRtcTransportOptions(
				builder, baseOffset, FBS::WebRtcTransport::ListenMode::ListenSockets, listenSockets.Union(),
				true, true, false, false, 30u);

			return std::pair {
				Body::Router_CreateWebRtcTransportRequest,
				FBS::Router::CreateCreateWebRtcTransportRequestDirect(builder, id.c_str(), options).Union()
			};
		};
	}

	// A direct transport lets the worker pass data messages over the channel itself instead of a
	// network socket.
	WorkerDriver::RequestBodyBuilder CreateDirectTransport(const std::string& id)
	{
		return [id](flatbuffers::FlatBufferBuilder& builder)
		{
			FBS::Transport::OptionsBuilder base(builder);

			base.add_direct(true);

			const auto baseOffset = base.Finish();
			const auto options = FBS::DirectTransport::CreateDirectTransportOptions(builder, baseOffset);

			return std::pair {
				Body::Router_CreateDirectTransportRequest,
				FBS::Router::CreateCreateDirectTransportRequestDirect(builder, id.c_str(), options).Union()
			};
		};
	}

	// An SCTP data producer or consumer on `streamId`, or a direct one.
	flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters>
	BuildStream(flatbuffers::FlatBufferBuilder& builder, std::optional<uint16_t> streamId)
	{
		// A null offset leaves the stream parameters out, as direct data producers and consumers
		// have none.
		if (!streamId)
		{
			return 0;
		}

		FBS::SctpParameters::SctpStreamParametersBuilder parameters(builder);

		parameters.add_streamId(*streamId);

		return parameters.Finish();
	}

	FBS::DataProducer::Type TypeOf(std::optional<uint16_t> streamId)
	{
		return streamId ? FBS::DataProducer::Type::SCTP : FBS::DataProducer::Type::DIRECT;
	}

	WorkerDriver::RequestBodyBuilder
	ProduceData(const std::string& id, std::optional<uint16_t> streamId)
	{
		return [id, streamId](flatbuffers::FlatBufferBuilder& builder)
		{
			// The stream is built before CreateProduceDataRequestDirect begins its own table.
			const auto stream = BuildStream(builder, streamId);

			return std::pair { Body::Transport_ProduceDataRequest,
												 FBS::Transport::CreateProduceDataRequestDirect(
													 builder, id.c_str(), TypeOf(streamId), stream, "", "")
													 .Union() };
		};
	}

	WorkerDriver::RequestBodyBuilder ConsumeData(
		const std::string& id, const std::string& dataProducerId, std::optional<uint16_t> streamId)
	{
		return [id, dataProducerId, streamId](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto stream = BuildStream(builder, streamId);

			return std::pair { Body::Transport_ConsumeDataRequest,
												 FBS::Transport::CreateConsumeDataRequestDirect(
													 builder, id.c_str(), dataProducerId.c_str(), TypeOf(streamId), stream)
													 .Union() };
		};
	}

	// The ppid travels with the bytes, so the consumer sees it unchanged.
	WorkerDriver::NotificationBodyBuilder SendData(const std::string& data, uint32_t ppid)
	{
		return [data, ppid](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto bytes =
				builder.CreateVector(reinterpret_cast<const uint8_t*>(data.data()), data.size());

			return std::pair { FBS::Notification::Body::DataProducer_SendNotification,
												 FBS::DataProducer::CreateSendNotification(builder, ppid, bytes).Union() };
		};
	}

	class WebRtcAiortcRealPeer : public ::testing::Test
	{
	protected:
		// The worker logs at warn level with the dtls tag, so the DTLS messages that AwaitLog
		// checks can appear in its output.
		WebRtcAiortcRealPeer() : worker({ "--logLevel=warn", "--logTags=dtls" }) {}

		void SetUp() override
		{
			// A missing aiortc skips the test, unless outside tools are marked as required, in
			// which case the test fails.
			if (!AiortcPeer::Available())
			{
				if (OutsideTool::Required())
				{
					FAIL() << "aiortc (python3-aiortc) is not installed, and "
										"QUORVEL_REQUIRE_TOOLS=1 requires it";
				}

				GTEST_SKIP() << "aiortc (python3-aiortc) is not installed";
			}

			// Every transport in these tests is created under router r1.
			ASSERT_TRUE(this->worker.AwaitRunning());
			ASSERT_TRUE(Accept(
				this->worker.Request(Method::WORKER_CREATE_ROUTER, "", PlainTest::CreateRouter("r1"))));
		}

		void TearDown() override
		{
			// The worker is closed through its channel and must exit with status 0.
			this->worker.Notify(Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);
		}

		// Records a failure but only returns false, so each caller chooses between ASSERT and
		// EXPECT.
		static bool Accept(const std::shared_ptr<ReceivedMessage>& response)
		{
			EXPECT_NE(response, nullptr);

			if (response && !response->Accepted())
			{
				ADD_FAILURE() << response->Reason();
			}

			return response && response->Accepted();
		}

		// Creates the transport and keeps its creation answer.
		const FBS::WebRtcTransport::DumpResponse* Create(const std::string& id, bool enableSctp = false)
		{
			// Responses are kept in `answers` because the returned DumpResponse points into the
			// response's buffer and would dangle once it is released.
			auto& created = this->answers.emplace_back(this->worker.Request(
				Method::ROUTER_CREATE_WEBRTC_TRANSPORT, "r1", CreateUdpWebRtcTransport(id, enableSctp)));

			return Accept(created) ? created->Body<FBS::WebRtcTransport::DumpResponse>() : nullptr;
		}

		// Reads aiortc's answer and connects the transport to it: aiortc answered
		// an offer, so it is the DTLS client.
		std::optional<AiortcPeer::Answer>
		ConnectTo(AiortcPeer& peer, const std::string& transportId, bool lowerCaseFingerprint = false)
		{
			// Parse gives nullopt when the line is not an answer, which ends the connect attempt.
			auto answer = AiortcPeer::Answer::Parse(peer.ReadLine());

			if (!answer)
			{
				ADD_FAILURE() << "no answer from aiortc";

				return std::nullopt;
			}

			// "active" means aiortc opens DTLS as the client, so the transport is told the remote
			// role is CLIENT and must reply that it is the SERVER.
			EXPECT_EQ(answer->setup, "active");

			std::string fingerprint = answer->fingerprint;

			if (lowerCaseFingerprint)
			{
				for (auto& c : fingerprint)
				{
					// Casting to unsigned char keeps std::tolower defined for any byte value.
					c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
				}
			}

			auto connected = this->worker.Request(
				Method::WEBRTCTRANSPORT_CONNECT, transportId,
				Connect(FBS::WebRtcTransport::DtlsRole::CLIENT, fingerprint));

			if (!Accept(connected))
			{
				return std::nullopt;
			}

			EXPECT_EQ(
				connected->Body<FBS::WebRtcTransport::ConnectResponse>()->dtlsLocalRole(),
				FBS::WebRtcTransport::DtlsRole::SERVER);

			return answer;
		}

		// The DTLS states notified for the transport up to the first that is not
		// connecting.
		DtlsState AwaitDtlsOutcome(const std::string& transportId)
		{
			// CONNECTING is skipped. NEW is returned only when no notification arrives, and no
			// test expects that value.
			while (true)
			{
				auto notification =
					this->worker.AwaitNotification(transportId, Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE);

				if (!notification)
				{
					ADD_FAILURE() << "no DTLS outcome for " << transportId;

					return DtlsState::NEW;
				}

				const auto state = notification->Notification()
														 ->body_as_WebRtcTransport_DtlsStateChangeNotification()
														 ->dtlsState();

				if (state != DtlsState::CONNECTING)
				{
					return state;
				}
			}
		}

		WorkerDriver worker;
		std::vector<std::shared_ptr<ReceivedMessage>> answers;
	};
} // namespace

TEST_F(WebRtcAiortcRealPeer, ConsumerCarriesOpusToASecondAiortc)
{
	// One transport receives aiortc's audio, the other sends it to the second aiortc.
	const auto* sending = Create("t1");
	const auto* receiving = Create("t2");

	ASSERT_NE(sending, nullptr);
	ASSERT_NE(receiving, nullptr);

	// Both start at once; aiortc takes a while to load.
	AiortcPeer sender("send", sending, { "5" });
	// The receiver is given 33333333, the SSRC the consumer below sends with, and 25, the frame
	// count its last line reports.
	AiortcPeer receiver("receive", receiving, { "33333333", "100", "25" });
	// The sender is connected first, because the producer needs the SSRC taken from its answer.
	const auto offered = ConnectTo(sender, "t1");

	ASSERT_TRUE(offered.has_value());
	ASSERT_NE(offered->ssrc, 0u);
	ASSERT_TRUE(Accept(this->worker.Request(
		Method::TRANSPORT_PRODUCE, "t1",
		PlainTest::Produce("p1", PlainTest::Opus(offered->ssrc), 22222222u))));
	// The consumer on t2 uses SSRC 33333333 and the same 22222222 value given to the producer.
	ASSERT_TRUE(Accept(this->worker.Request(
		Method::TRANSPORT_CONSUME, "t2",
		PlainTest::Consume("c1", "p1", PlainTest::Opus(33333333u), 22222222u))));

	// The receiver connects only after the consumer exists, so media flows as soon as DTLS
	// completes.
	ASSERT_TRUE(ConnectTo(receiver, "t2").has_value());

	EXPECT_EQ(sender.ReadLine(), "aiortc: connected");
	EXPECT_EQ(receiver.ReadLine(), "aiortc: connected");
	// 25 Opus frames of 20 ms decoded on the far side.
	EXPECT_EQ(receiver.ReadLine(), "frames 25");
	EXPECT_EQ(receiver.Wait(), 0);

	// The DTLS notifications were queued during the exchange and are read afterwards.
	EXPECT_EQ(AwaitDtlsOutcome("t1"), DtlsState::CONNECTED);
	EXPECT_EQ(AwaitDtlsOutcome("t2"), DtlsState::CONNECTED);

	auto consumerStats = this->worker.Request(Method::CONSUMER_GET_STATS, "c1");

	ASSERT_TRUE(Accept(consumerStats));

	const auto* stats = consumerStats->Body<FBS::Consumer::GetStatsResponse>()->stats();

	ASSERT_GE(stats->size(), 1u);
	// At least 25, since the consumer may send more packets than the receiver decoded before it
	// stopped.
	EXPECT_GE(stats->Get(0)->data_as_SendStats()->packetCount(), 25u);

	auto transportStats = this->worker.Request(Method::TRANSPORT_GET_STATS, "t2");

	ASSERT_TRUE(Accept(transportStats));
	EXPECT_GT(
		transportStats->Body<FBS::WebRtcTransport::GetStatsResponse>()->base()->rtpBytesSent(), 0u);
}

TEST_F(WebRtcAiortcRealPeer, NegotiatedDataChannelsCarryMessagesBothWays)
{
	// SCTP is enabled on the transport, so data channels can run over it.
	const auto* transport = Create("t1", /*enableSctp*/ true);

	ASSERT_NE(transport, nullptr);
	ASSERT_TRUE(Accept(this->worker.Request(
		Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1", CreateDirectTransport("d1"))));

	// aiortc's "up" channel (stream 1) into dp1, out to the direct dc1 and back
	// to aiortc on its "echo" channel (stream 3); the direct dp2 to aiortc's
	// "down" channel (stream 2).
	ASSERT_TRUE(
		Accept(this->worker.Request(Method::TRANSPORT_PRODUCE_DATA, "t1", ProduceData("dp1", 1u))));
	ASSERT_TRUE(Accept(this->worker.Request(
		Method::TRANSPORT_CONSUME_DATA, "d1", ConsumeData("dc1", "dp1", std::nullopt))));
	ASSERT_TRUE(Accept(
		this->worker.Request(Method::TRANSPORT_CONSUME_DATA, "t1", ConsumeData("dc3", "dp1", 3u))));
	ASSERT_TRUE(Accept(
		this->worker.Request(Method::TRANSPORT_PRODUCE_DATA, "d1", ProduceData("dp2", std::nullopt))));
	ASSERT_TRUE(Accept(
		this->worker.Request(Method::TRANSPORT_CONSUME_DATA, "t1", ConsumeData("dc2", "dp2", 2u))));

	AiortcPeer peer("data", transport, { "4" });

	ASSERT_TRUE(ConnectTo(peer, "t1").has_value());
	ASSERT_EQ(peer.ReadLine(), "aiortc: connected");
	// aiortc reports its channels open before it sends anything on "up".
	ASSERT_EQ(peer.ReadLine(), "aiortc: open");

	// What aiortc sent on "up", in order, as the direct data consumer got it.
	struct Expected
	{
		uint32_t ppid;
		std::string data;
	};

	// 51 and 53 are the WebRTC payload protocol ids for string and binary messages.
	for (const Expected& expected :
			 { Expected { 51u, "hello worker" }, Expected { 53u, std::string("\x00\x01\x02\xff", 4u) } })
	{
		auto message = this->worker.AwaitNotification("dc1", Event::DATACONSUMER_MESSAGE);

		ASSERT_NE(message, nullptr);

		const auto* body = message->Notification()->body_as_DataConsumer_MessageNotification();

		EXPECT_EQ(body->ppid(), expected.ppid);
		EXPECT_EQ(std::string(body->data()->begin(), body->data()->end()), expected.data);
	}

	// dp2 feeds aiortc's "down" channel, ppid 51 for text and 53 for binary.
	this->worker.Notify(Event::DATAPRODUCER_SEND, "dp2", SendData("hello aiortc", 51u));
	this->worker.Notify(Event::DATAPRODUCER_SEND, "dp2", SendData(std::string("\xfe\x00", 2u), 53u));

	std::vector<std::string> received;

	// Four lines: two echoed on "echo", two received on "down".
	for (int i { 0 }; i < 4; ++i)
	{
		received.push_back(peer.ReadLine());
	}

	// The two streams interleave as they will; each keeps its order.
	std::sort(received.begin(), received.end());
	// Each line gives channel, kind and bytes in hex; for example the two bytes 0xfe 0x00 sent on
	// dp2 appear as fe00.
	EXPECT_EQ(
		received, (std::vector<std::string> {
								"message down binary fe00",
								"message down text 68656c6c6f2061696f727463",
								"message echo binary 000102ff",
								"message echo text 68656c6c6f20776f726b6572",
							}));
	EXPECT_EQ(peer.ReadLine(), "done");
	EXPECT_EQ(peer.Wait(), 0);

	auto producerStats = this->worker.Request(Method::DATAPRODUCER_GET_STATS, "dp1");

	ASSERT_TRUE(Accept(producerStats));
	// 16 bytes come from the 12 of "hello worker" plus the 4 binary bytes.
	EXPECT_EQ(producerStats->Body<FBS::DataProducer::GetStatsResponse>()->messagesReceived(), 2u);
	EXPECT_EQ(producerStats->Body<FBS::DataProducer::GetStatsResponse>()->bytesReceived(), 16u);
}

TEST_F(WebRtcAiortcRealPeer, FingerprintMismatchFailsDtlsAndKeepsTheTransport)
{
	const auto* transport = Create("t1");

	ASSERT_NE(transport, nullptr);

	AiortcPeer peer("send", transport, { "1" });
	// aiortc announces upper-case hex; the same digits in lower case are not
	// its certificate's fingerprint.
	const auto answer = ConnectTo(peer, "t1", /*lowerCaseFingerprint*/ true);

	ASSERT_TRUE(answer.has_value());
	// The handshake runs with the wrong fingerprint and ends in FAILED rather than CONNECTED.
	EXPECT_EQ(AwaitDtlsOutcome("t1"), DtlsState::FAILED);
	EXPECT_TRUE(this->worker.AwaitLog("does not match the announced one"));

	// No SRTP: the transport never connects, but the channel still works. (A
	// later ICE event, completed after connected, may start a fresh handshake
	// as server, which waits for a client that has given up.)
	auto dump = this->worker.Request(Method::TRANSPORT_DUMP, "t1");

	ASSERT_TRUE(Accept(dump));
	EXPECT_NE(dump->Body<FBS::WebRtcTransport::DumpResponse>()->dtlsState(), DtlsState::CONNECTED);
	// ICE still has a selected tuple even though DTLS failed.
	EXPECT_NE(dump->Body<FBS::WebRtcTransport::DumpResponse>()->iceSelectedTuple(), nullptr);
	EXPECT_TRUE(Accept(this->worker.Request(
		Method::TRANSPORT_PRODUCE, "t1",
		PlainTest::Produce("p1", PlainTest::Opus(answer->ssrc), 22222222u))));
	// The transport still accepts a new producer and an ICE restart after the failure.
	EXPECT_TRUE(Accept(this->worker.Request(Method::TRANSPORT_RESTART_ICE, "t1")));

	auto producerStats = this->worker.Request(Method::PRODUCER_GET_STATS, "p1");

	ASSERT_TRUE(Accept(producerStats));
	// No RTP is received for the producer, so its stats list stays empty.
	EXPECT_EQ(producerStats->Body<FBS::Producer::GetStatsResponse>()->stats()->size(), 0u);

	// Every DTLS state notification seen during the whole test is checked, so no later CONNECTED
	// can slip through.
	for (const auto& message : this->worker.Received())
	{
		const auto* notification = message->Notification();

		if (notification && notification->event() == Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE)
		{
			EXPECT_NE(
				notification->body_as_WebRtcTransport_DtlsStateChangeNotification()->dtlsState(),
				DtlsState::CONNECTED);
		}
	}
}

TEST_F(WebRtcAiortcRealPeer, HandshakeDoneBeforeConnectCompletesOnConnect)
{
	const auto* transport = Create("t1");

	ASSERT_NE(transport, nullptr);

	AiortcPeer peer("send", transport, { "1" });
	// The answer is read but the transport is not connected yet.
	const auto answer = AiortcPeer::Answer::Parse(peer.ReadLine());

	ASSERT_TRUE(answer.has_value());

	// ICE connects without "webRtcTransport.connect": the worker runs DTLS as
	// server and aiortc, the client, completes the handshake; the worker
	// cannot check the certificate yet.
	ASSERT_EQ(peer.ReadLine(), "aiortc: connected");

	auto dump = this->worker.Request(Method::TRANSPORT_DUMP, "t1");

	ASSERT_TRUE(Accept(dump));
	// The handshake is done, but without the remote fingerprint the worker stays CONNECTING in the
	// server role.
	EXPECT_EQ(dump->Body<FBS::WebRtcTransport::DumpResponse>()->dtlsState(), DtlsState::CONNECTING);
	EXPECT_EQ(
		dump->Body<FBS::WebRtcTransport::DumpResponse>()->dtlsParameters()->role(),
		FBS::WebRtcTransport::DtlsRole::SERVER);

	// Supplying the fingerprint now lets the worker verify the finished handshake.
	auto connected = this->worker.Request(
		Method::WEBRTCTRANSPORT_CONNECT, "t1",
		Connect(FBS::WebRtcTransport::DtlsRole::CLIENT, answer->fingerprint));

	ASSERT_TRUE(Accept(connected));
	EXPECT_EQ(
		connected->Body<FBS::WebRtcTransport::ConnectResponse>()->dtlsLocalRole(),
		FBS::WebRtcTransport::DtlsRole::SERVER);
	EXPECT_EQ(AwaitDtlsOutcome("t1"), DtlsState::CONNECTED);

	ASSERT_TRUE(Accept(this->worker.Request(
		Method::TRANSPORT_PRODUCE, "t1",
		PlainTest::Produce("p1", PlainTest::Opus(answer->ssrc), 22222222u))));
	// The peer sends for its second and exits.
	EXPECT_EQ(peer.Wait(), 0);

	auto producerStats = this->worker.Request(Method::PRODUCER_GET_STATS, "p1");

	ASSERT_TRUE(Accept(producerStats));

	const auto* stats = producerStats->Body<FBS::Producer::GetStatsResponse>()->stats();

	ASSERT_EQ(stats->size(), 1u);
	// At 20 ms per frame one second of audio is 50 packets, so more than 25 still passes if some
	// arrived before the producer existed.
	EXPECT_GT(stats->Get(0)->data_as_RecvStats()->packetCount(), 25u);
}
