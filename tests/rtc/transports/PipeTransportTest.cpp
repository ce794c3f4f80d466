// Pipe transports of a worker process driven through its channel, two routers
// joined over real UDP on 127.0.0.1: creation, the dump before connect, the
// connect errors (SRTP key and suite among them) and a connect repeated after
// failed ones; media from a producer on one router through a pipe consumer to
// a producer and a consumer on the other, with and without SRTP; and SCTP over
// pipe and plain transports: the association's state as event 5 on both
// sides and a message travelling direct -> sctp -> sctp -> direct.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"
#include "tests/rtc/transports/PipeRequests.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"
#include "worker/utils/String.hpp"

namespace
{
	using Method = FBS::Request::Method;
	using Body = FBS::Request::Body;
	using Event = FBS::Notification::Event;
	using Bytes = std::vector<uint8_t>;
	using namespace PipeTest;
	using SctpState = FBS::SctpAssociation::SctpState;

	constexpr uint32_t ProducerSsrc { 11111111u };
	constexpr uint32_t MappedSsrc { 5555u };
	constexpr uint32_t PipedMappedSsrc { 7777u };
	constexpr uint32_t ConsumerSsrc { 1111u };

	std::string OnConnect(const std::string& text)
	{
		return text + " [method:pipeTransport.connect]";
	}

	std::string Base64OfLength(size_t length)
	{
		return Utils::String::Base64Encode(std::string(length, 'k'));
	}

	Bytes Rtp(uint16_t seq, uint32_t ssrc, const Bytes& payload)
	{
		Bytes bytes { 0x80, 100u, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq) };

		for (const uint32_t value : { 48000u * seq, ssrc })
		{
			for (int shift = 24; shift >= 0; shift -= 8)
			{
				bytes.push_back(static_cast<uint8_t>(value >> shift));
			}
		}

		bytes.insert(bytes.end(), payload.begin(), payload.end());

		return bytes;
	}

	class PipeTransportProcess : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(this->worker.AwaitRunning());

			for (const char* routerId : { "r1", "r2" })
			{
				ASSERT_TRUE(
					Request(Method::WORKER_CREATE_ROUTER, "", PlainTest::CreateRouter(routerId))->Accepted());
			}
		}

		void TearDown() override
		{
			this->worker.Notify(Event::WORKER_CLOSE, "");
			// The sanitizer's leak check makes a leak a failed exit.
			EXPECT_EQ(this->worker.Wait(), 0);
		}

		std::shared_ptr<ReceivedMessage> Request(
			Method method, const std::string& handlerId,
			const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			auto response = this->worker.Request(method, handlerId, body);

			EXPECT_NE(response, nullptr);

			return response;
		}

		// Creates the pipe and returns its local port and SRTP key (empty when
		// SRTP is off).
		std::pair<uint16_t, std::string>
		Pipe(const std::string& routerId, const std::string& id, const PipeOptions& options)
		{
			const auto created =
				Request(Method::ROUTER_CREATE_PIPE_TRANSPORT, routerId, CreatePipe(id, options));

			EXPECT_TRUE(created->Accepted()) << created->Reason();

			if (!created->Accepted())
			{
				return {};
			}

			const auto* dump = created->Body<FBS::PipeTransport::DumpResponse>();
			const std::string key =
				dump->srtpParameters() ? dump->srtpParameters()->keyBase64()->str() : "";

			return { dump->tuple()->localPort(), key };
		}

		void Accept(
			Method method, const std::string& handlerId, const WorkerDriver::RequestBodyBuilder& body)
		{
			const auto response = Request(method, handlerId, body);

			ASSERT_TRUE(response->Accepted()) << response->Reason();
		}

		void ExpectError(
			const std::string& handlerId, const PipeConnect& connect, const std::string& error,
			const std::string& reason)
		{
			const auto response = Request(Method::PIPETRANSPORT_CONNECT, handlerId, Connect(connect));

			EXPECT_FALSE(response->Accepted());
			EXPECT_EQ(response->Error(), error);
			EXPECT_EQ(response->Reason(), OnConnect(reason));
		}

		// "pipe1" on r1 and "pipe2" on r2, each connected to the other.
		void JoinPipes(const PipeOptions& options)
		{
			const auto [port1, key1] = Pipe("r1", "pipe1", options);
			const auto [port2, key2] = Pipe("r2", "pipe2", options);
			PipeConnect to2 { "127.0.0.1", port2 };
			PipeConnect to1 { "127.0.0.1", port1 };

			if (options.enableSrtp)
			{
				to2.keyBase64 = key2;
				to1.keyBase64 = key1;
			}

			Accept(Method::PIPETRANSPORT_CONNECT, "pipe1", Connect(to2));
			Accept(Method::PIPETRANSPORT_CONNECT, "pipe2", Connect(to1));
		}

		// "link1" on r1 and "link2" on r2, SCTP-enabled plain transports, each
		// connected to the other.
		void JoinPlains()
		{
			uint16_t ports[2] {};
			int index { 0 };

			for (const auto& [routerId, id] :
					 { std::pair { "r1", "link1" }, std::pair { "r2", "link2" } })
			{
				const auto created =
					Request(Method::ROUTER_CREATE_PLAIN_TRANSPORT, routerId, CreateSctpPlain(id));

				ASSERT_TRUE(created->Accepted()) << created->Reason();

				ports[index++] = created->Body<FBS::PlainTransport::DumpResponse>()->tuple()->localPort();
			}

			Accept(
				Method::PLAINTRANSPORT_CONNECT, "link1", PlainTest::Connect({ "127.0.0.1", ports[1] }));
			Accept(
				Method::PLAINTRANSPORT_CONNECT, "link2", PlainTest::Connect({ "127.0.0.1", ports[0] }));
		}

		// dp1 on direct1 (r1) -> dc1 (sctp, stream 3) on link1 ... dp2 (sctp,
		// stream 3) on link2 -> dc2 on direct2 (r2); then both ends connected.
		void DataChain(const std::string& link1, const std::string& link2)
		{
			using Type = FBS::DataProducer::Type;

			Accept(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1", CreateDirect("direct1"));
			Accept(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r2", CreateDirect("direct2"));
			Accept(Method::TRANSPORT_PRODUCE_DATA, "direct1", ProduceData("dp1", Type::DIRECT, 0u));
			Accept(Method::TRANSPORT_CONSUME_DATA, link1, ConsumeData("dc1", "dp1", Type::SCTP, 3u));
			Accept(Method::TRANSPORT_PRODUCE_DATA, link2, ProduceData("dp2", Type::SCTP, 3u));
			Accept(
				Method::TRANSPORT_CONSUME_DATA, "direct2", ConsumeData("dc2", "dp2", Type::DIRECT, 0u));

			for (const auto& link : { link1, link2 })
			{
				EXPECT_EQ(NextSctpState(link), SctpState::CONNECTING) << link;
				EXPECT_EQ(NextSctpState(link), SctpState::CONNECTED) << link;
			}
		}

		std::optional<SctpState> NextSctpState(const std::string& transportId)
		{
			const auto message =
				this->worker.AwaitNotification(transportId, Event::TRANSPORT_SCTP_STATE_CHANGE);

			if (!message)
			{
				return std::nullopt;
			}

			return message->Notification()->body_as_Transport_SctpStateChangeNotification()->sctpState();
		}

		// A message sent by dp1 comes out of dc2 as event 28.
		void ExpectMessageTravels(const Bytes& message, uint32_t ppid)
		{
			this->worker.Notify(
				Event::DATAPRODUCER_SEND, "dp1",
				[&](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair {
						FBS::Notification::Body::DataProducer_SendNotification,
						FBS::DataProducer::CreateSendNotificationDirect(builder, ppid, &message).Union()
					};
				});

			const auto received = this->worker.AwaitNotification("dc2", Event::DATACONSUMER_MESSAGE);

			ASSERT_NE(received, nullptr);

			const auto* body = received->Notification()->body_as_DataConsumer_MessageNotification();

			EXPECT_EQ(body->ppid(), ppid);
			EXPECT_EQ(Bytes(body->data()->begin(), body->data()->end()), message);
		}

		// p1 on direct1 (r1) -> pipe consumer on pipe1 ... p2 on pipe2 (r2) ->
		// simple consumer c2 on direct2 (r2). Both routers share one worker, so
		// the piped producer takes an id of its own.
		void MediaChain()
		{
			Accept(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1", CreateDirect("direct1"));
			Accept(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r2", CreateDirect("direct2"));
			Accept(
				Method::TRANSPORT_PRODUCE, "direct1",
				PlainTest::Produce("p1", PlainTest::Opus(ProducerSsrc), MappedSsrc));

			auto pipeConsumer = ConsumeRequests::Opus();

			pipeConsumer.consumerId = "pc1";
			pipeConsumer.type = FBS::RtpParameters::Type::PIPE;
			pipeConsumer.ssrc = MappedSsrc;
			pipeConsumer.consumableSsrcs = { MappedSsrc };
			Accept(Method::TRANSPORT_CONSUME, "pipe1", Consume(pipeConsumer));
			// The pipe consumer sends the producer's mapped stream as it is.
			Accept(
				Method::TRANSPORT_PRODUCE, "pipe2",
				PlainTest::Produce("p2", PlainTest::Opus(MappedSsrc), PipedMappedSsrc));

			auto consumer = ConsumeRequests::Opus();

			consumer.consumerId = "c2";
			consumer.producerId = "p2";
			consumer.ssrc = ConsumerSsrc;
			consumer.consumableSsrcs = { PipedMappedSsrc };
			Accept(Method::TRANSPORT_CONSUME, "direct2", Consume(consumer));
		}

		static WorkerDriver::RequestBodyBuilder Consume(const ConsumeRequests::Options& options)
		{
			return [options](flatbuffers::FlatBufferBuilder& builder)
			{
				return std::pair { Body::Transport_ConsumeRequest,
													 ConsumeRequests::Write(builder, options).Union() };
			};
		}

		void SendRtp(const Bytes& packet)
		{
			this->worker.Notify(
				Event::PRODUCER_SEND, "p1",
				[&packet](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair {
						FBS::Notification::Body::Producer_SendNotification,
						FBS::Producer::CreateSendNotificationDirect(builder, &packet).Union()
					};
				});
		}

		// The payloads c2 emitted for packets sent into p1 on r1.
		void ExpectMediaArrives()
		{
			const Bytes payload { 0x78, 0x0A, 0x0B, 0x0C };

			for (uint16_t seq = 1u; seq <= 3u; ++seq)
			{
				SendRtp(Rtp(seq, ProducerSsrc, payload));

				const auto message = this->worker.AwaitNotification("c2", Event::CONSUMER_RTP);

				ASSERT_NE(message, nullptr) << "packet " << seq;

				const auto* data = message->Notification()->body_as_Consumer_RtpNotification()->data();
				const Bytes bytes(data->begin(), data->end());

				ASSERT_GE(bytes.size(), 12u + payload.size());
				EXPECT_EQ(
					Bytes(bytes.end() - static_cast<std::ptrdiff_t>(payload.size()), bytes.end()), payload);
				EXPECT_EQ(
					bytes[8] << 24 | bytes[9] << 16 | bytes[10] << 8 | bytes[11],
					static_cast<int>(ConsumerSsrc));
			}
		}

		WorkerDriver worker { { "--logLevel=debug", "--logTags=rtp", "--logTags=rtcp",
														"--logTags=sctp" } };
	};
} // namespace

TEST_F(PipeTransportProcess, DumpBeforeConnectThenStats)
{
	const auto created = Request(
		Method::ROUTER_CREATE_PIPE_TRANSPORT, "r1",
		CreatePipe("pipe1", PipeOptions(false, true, true)));

	ASSERT_TRUE(created->Accepted()) << created->Reason();

	const auto* dump = created->Body<FBS::PipeTransport::DumpResponse>();

	EXPECT_EQ(dump->base()->id()->str(), "pipe1");
	EXPECT_TRUE(dump->rtx());
	EXPECT_EQ(dump->tuple()->localAddress()->str(), "127.0.0.1");
	EXPECT_NE(dump->tuple()->localPort(), 0u);
	EXPECT_EQ(dump->tuple()->remoteIp(), nullptr);
	EXPECT_EQ(dump->tuple()->remotePort(), 0u);
	EXPECT_EQ(dump->tuple()->protocol(), FBS::Transport::Protocol::UDP);
	ASSERT_NE(dump->srtpParameters(), nullptr);
	EXPECT_EQ(dump->srtpParameters()->cryptoSuite(), Suite::AEAD_AES_256_GCM);

	size_t keyLength { 0u };

	EXPECT_EQ(dump->srtpParameters()->keyBase64()->size(), 60u);
	Utils::String::Base64Decode(dump->srtpParameters()->keyBase64()->str(), keyLength);
	EXPECT_EQ(keyLength, 44u);

	// Datagrams before connect are counted and dropped.
	PlainTest::PlainPeer peer;

	peer.SendTo(dump->tuple()->localPort(), Rtp(1u, ProducerSsrc, { 1, 2, 3 }));

	// The stats answer once the worker has read the datagram.
	uint64_t bytesReceived { 0u };

	for (int attempt = 0; attempt < 200 && bytesReceived == 0u; ++attempt)
	{
		const auto response = Request(Method::TRANSPORT_GET_STATS, "pipe1");
		const auto* body = response->Body<FBS::PipeTransport::GetStatsResponse>();

		ASSERT_NE(body, nullptr);
		EXPECT_EQ(body->tuple()->remotePort(), 0u);
		bytesReceived = body->base()->bytesReceived();
	}

	EXPECT_EQ(bytesReceived, 15u);
	// Nothing was logged about it either.
	for (const auto& line : this->worker.Logs())
	{
		EXPECT_EQ(line.find("RTC::PipeTransport::On"), std::string::npos) << line;
	}

	// Without SRTP the dump carries no SRTP parameters.
	const auto plain =
		Request(Method::ROUTER_CREATE_PIPE_TRANSPORT, "r1", CreatePipe("pipe2", PipeOptions()));

	ASSERT_TRUE(plain->Accepted());
	EXPECT_EQ(plain->Body<FBS::PipeTransport::DumpResponse>()->srtpParameters(), nullptr);
	EXPECT_FALSE(plain->Body<FBS::PipeTransport::DumpResponse>()->rtx());
}

TEST_F(PipeTransportProcess, CreateAndConnectErrorsInTheirOrder)
{
	PipeOptions tcp;

	tcp.protocol = FBS::Transport::Protocol::TCP;

	const auto refused =
		Request(Method::ROUTER_CREATE_PIPE_TRANSPORT, "r1", CreatePipe("pipe1", tcp));

	EXPECT_FALSE(refused->Accepted());
	EXPECT_EQ(refused->Error(), "TypeError");
	EXPECT_EQ(refused->Reason(), "unsupported listen protocol [method:router.createPipeTransport]");

	const auto [plainPort, noKey] = Pipe("r1", "plain", PipeOptions());
	const std::string key = Base64OfLength(44u);

	ExpectError(
		"plain", { "127.0.0.1", 40000u, Suite::AEAD_AES_256_GCM, key }, "TypeError",
		"invalid srtpParameters (SRTP not enabled)");

	Pipe("r1", "srtp", PipeOptions(false, true));

	const std::vector<std::pair<PipeConnect, std::string>> cases {
		{ { "127.0.0.1", 40000u }, "missing srtpParameters (SRTP enabled)" },
		// A different suite is refused even with a valid key.
		{ { "127.0.0.1", 40000u, Suite::AEAD_AES_128_GCM, key },
			"invalid/unsupported srtpParameters.cryptoSuite" },
		{ { "127.0.0.1", 40000u, Suite::AES_CM_128_HMAC_SHA1_80, key },
			"invalid/unsupported srtpParameters.cryptoSuite" },
		{ { "127.0.0.1", 40000u, std::nullopt, Base64OfLength(43u) },
			"invalid decoded SRTP key length" },
		{ { "127.0.0.1", 40000u, std::nullopt, Base64OfLength(45u) },
			"invalid decoded SRTP key length" },
		// The SRTP sessions exist once these fail.
		{ { std::nullopt, 40000u, std::nullopt, key }, "missing ip" },
		{ { "127.0.0.1", std::nullopt, std::nullopt, key }, "missing port" },
		{ { "not-an-ip", 40000u, std::nullopt, key }, "invalid IP 'not-an-ip'" },
	};

	for (const auto& [connect, reason] : cases)
	{
		ExpectError("srtp", connect, "TypeError", reason);
	}

	// Still unconnected: connect can be repeated and succeeds.
	const auto connected = Request(
		Method::PIPETRANSPORT_CONNECT, "srtp", Connect({ "127.0.0.1", 40000u, std::nullopt, key }));

	ASSERT_TRUE(connected->Accepted()) << connected->Reason();

	const auto* tuple = connected->Body<FBS::PipeTransport::ConnectResponse>()->tuple();

	EXPECT_EQ(tuple->remoteIp()->str(), "127.0.0.1");
	EXPECT_EQ(tuple->remotePort(), 40000u);

	ExpectError(
		"srtp", { "127.0.0.1", 40001u, std::nullopt, key }, "Error", "connect() already called");

	const auto dumped = Request(Method::TRANSPORT_DUMP, "srtp");

	EXPECT_EQ(dumped->Body<FBS::PipeTransport::DumpResponse>()->tuple()->remotePort(), 40000u);
}

TEST_F(PipeTransportProcess, MediaTravelsThroughAPipeConsumerToTheOtherRouter)
{
	JoinPipes(PipeOptions());
	MediaChain();
	ExpectMediaArrives();
}

TEST_F(PipeTransportProcess, MediaTravelsOverSrtpAfterFailedConnects)
{
	const PipeOptions options(false, true);
	const auto [port1, key1] = Pipe("r1", "pipe1", options);
	const auto [port2, key2] = Pipe("r2", "pipe2", options);

	// Each failed connect leaves SRTP sessions behind; the later ones replace
	// them (and the leak check at exit sees none left).
	ExpectError("pipe1", { std::nullopt, port2, std::nullopt, key2 }, "TypeError", "missing ip");
	ExpectError(
		"pipe1", { "127.0.0.1", std::nullopt, std::nullopt, key2 }, "TypeError", "missing port");
	Accept(
		Method::PIPETRANSPORT_CONNECT, "pipe1", Connect({ "127.0.0.1", port2, std::nullopt, key2 }));
	Accept(
		Method::PIPETRANSPORT_CONNECT, "pipe2", Connect({ "127.0.0.1", port1, std::nullopt, key1 }));
	MediaChain();
	ExpectMediaArrives();
}

TEST_F(PipeTransportProcess, SrtpWithAWrongKeyDeliversNoMedia)
{
	const PipeOptions options(false, true);
	const auto [port1, key1] = Pipe("r1", "pipe1", options);
	const auto [port2, key2] = Pipe("r2", "pipe2", options);

	Accept(
		Method::PIPETRANSPORT_CONNECT, "pipe1", Connect({ "127.0.0.1", port2, std::nullopt, key2 }));
	// pipe2 decrypts with a key pipe1 does not use.
	Accept(
		Method::PIPETRANSPORT_CONNECT, "pipe2", Connect({ "127.0.0.1", port1, std::nullopt, key2 }));
	MediaChain();
	SendRtp(Rtp(1u, ProducerSsrc, { 0x78, 1, 2 }));

	EXPECT_EQ(
		this->worker.AwaitNotification("c2", Event::CONSUMER_RTP, std::chrono::milliseconds(500)),
		nullptr);

	const auto stats = Request(Method::TRANSPORT_GET_STATS, "pipe2");

	EXPECT_GT(stats->Body<FBS::PipeTransport::GetStatsResponse>()->base()->bytesReceived(), 0u);
}

TEST_F(PipeTransportProcess, SctpOverPipesConnectsAndCarriesMessages)
{
	JoinPipes(PipeOptions(true));
	DataChain("pipe1", "pipe2");
	ExpectMessageTravels({ 'h', 'e', 'l', 'l', 'o' }, 51u);
	ExpectMessageTravels(Bytes(3000u, 0x5A), 53u);
}

TEST_F(PipeTransportProcess, SctpOverPlainTransportsConnectsAndCarriesMessages)
{
	JoinPlains();
	DataChain("link1", "link2");
	ExpectMessageTravels({ 'h', 'e', 'l', 'l', 'o' }, 51u);
	ExpectMessageTravels(Bytes(3000u, 0x5A), 53u);
}

TEST_F(PipeTransportProcess, SctpConnectedComediaPlainWithSrtpSendsNoRtpBeforeConnect)
{
	Accept(Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", CreateSctpPlain("link1", true));

	const auto dumped = Request(Method::TRANSPORT_DUMP, "link1");
	const uint16_t port = dumped->Body<FBS::PlainTransport::DumpResponse>()->tuple()->localPort();

	Accept(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1", CreateDirect("direct1"));
	Accept(
		Method::TRANSPORT_PRODUCE, "direct1",
		PlainTest::Produce("p1", PlainTest::Opus(ProducerSsrc), MappedSsrc));

	auto consumer = ConsumeRequests::Opus();

	consumer.consumerId = "c1";
	consumer.ssrc = ConsumerSsrc;
	consumer.consumableSsrcs = { MappedSsrc };
	Accept(Method::TRANSPORT_CONSUME, "link1", Consume(consumer));

	// An SCTP common header (ports 5000) makes the comedia transport learn the
	// peer, before any SRTP session exists.
	PlainTest::PlainPeer peer;

	peer.SendTo(port, { 0x13, 0x88, 0x13, 0x88, 0, 0, 0, 1, 0, 0, 0, 0 });
	ASSERT_NE(this->worker.AwaitNotification("link1", Event::PLAINTRANSPORT_TUPLE), nullptr);

	const Bytes payload { 0x78, 0x0A, 0x0B, 0x0C };
	// The RTP datagrams the peer gets within a while; SCTP and RTCP left out.
	const auto rtpReceived = [&peer]
	{
		std::vector<Bytes> rtp;

		while (const auto datagram = peer.Receive(std::chrono::milliseconds(300)))
		{
			if (datagram->size() >= 12u && ((*datagram)[1] & 0x7Fu) == 100u)
			{
				rtp.push_back(*datagram);
			}
		}

		return rtp;
	};

	SendRtp(Rtp(1u, ProducerSsrc, payload));
	EXPECT_TRUE(rtpReceived().empty());

	const auto connected = Request(
		Method::PLAINTRANSPORT_CONNECT, "link1",
		PlainTest::Connect({ "", std::nullopt, std::nullopt, Suite::AES_CM_128_HMAC_SHA1_80,
												 Base64OfLength(30u).c_str() }));

	ASSERT_TRUE(connected->Accepted()) << connected->Reason();

	SendRtp(Rtp(2u, ProducerSsrc, payload));

	const auto sent = rtpReceived();

	ASSERT_EQ(sent.size(), 1u);
	// Protected: the payload is encrypted and a 10-byte tag follows it.
	EXPECT_EQ(sent[0][0] & 0xC0u, 0x80u);
	EXPECT_NE(Bytes(sent[0].end() - 14, sent[0].end() - 10), payload);
}
