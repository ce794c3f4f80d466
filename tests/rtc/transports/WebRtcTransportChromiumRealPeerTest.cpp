// WebRTC transports of a worker process against headless Chromium pages
// (ChromiumPeer.hpp), the worker and the browser together in a private
// network namespace: VP8 from the fake camera of one page reaches a producer
// and a consumer carries it to a second page, which decodes it, with
// AES-256-GCM SRTP, over UDP and over TCP only; a 200 KB data-channel message
// arrives whole; a page receiving with transport-cc feeds the worker's
// bandwidth estimate.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/OutsideTool.hpp"
#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"
#include "tests/rtc/routing/ProducerHelpers.hpp"
#include "tests/rtc/transports/ChromiumPeer.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"
#include "tests/rtc/transports/WebRtcPeer.hpp"

namespace
{
	using Method = FBS::Request::Method;
	using Body = FBS::Request::Body;
	using Event = FBS::Notification::Event;
	using Protocol = FBS::Transport::Protocol;

	constexpr uint8_t Vp8PayloadType { 96u };
	constexpr uint32_t MappedSsrc { 55555555u };
	constexpr uint32_t ConsumerSsrc { 22222222u };
	constexpr uint8_t TransportWideCcId { 5u };
	constexpr uint16_t UpStreamId { 1u };
	constexpr uint16_t DownStreamId { 2u };
	constexpr uint32_t MessageSize { 200000u };
	// The WebRTC Binary payload protocol identifier.
	constexpr uint32_t BinaryPpid { 53u };
	constexpr uint32_t InitialAvailableOutgoingBitrate { 600000u };

	// The byte at `index` of the test message, as the page makes it.
	uint8_t PatternByte(uint32_t index)
	{
		return static_cast<uint8_t>((index * 2654435761u) >> 24);
	}

	// An error, or a warning of the RTCP parsers or of the estimator's
	// intake of transport-wide feedback.
	bool FromFeedbackPath(const std::string& line)
	{
		if (line.rfind("E", 0) == 0)
		{
			return true;
		}

		if (line.rfind("W", 0) != 0)
		{
			return false;
		}

		for (const char* source :
				 { "WRTC::RTCP::", "Wwebrtc::TransportFeedbackAdapter::", "Wwebrtc::SendTimeHistory::",
					 "Wwebrtc::InterArrival::", "WRTC::TransportCongestionControlServer::" })
		{
			if (line.rfind(source, 0) == 0)
			{
				return true;
			}
		}

		return false;
	}

	// A transport on own sockets of one protocol, with SCTP when asked.
	WorkerDriver::RequestBodyBuilder
	CreateTransport(const std::string& id, Protocol protocol, bool sctp)
	{
		return [id, protocol, sctp](flatbuffers::FlatBufferBuilder& builder)
		{
			WebRtcTest::Listen listen;

			listen.protocol = protocol;

			const auto infos = WebRtcTest::BuildListenInfos(builder, { listen });
			const auto streams = FBS::SctpParameters::CreateNumSctpStreams(builder, 1024u, 1024u);
			FBS::Transport::OptionsBuilder base(builder);

			if (sctp)
			{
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

	WorkerDriver::RequestBodyBuilder CreateDirectTransport(const std::string& id)
	{
		return [id](flatbuffers::FlatBufferBuilder& builder)
		{
			FBS::Transport::OptionsBuilder base(builder);

			base.add_direct(true);
			base.add_maxMessageSize(262144u);

			const auto baseOffset = base.Finish();
			const auto options = FBS::DirectTransport::CreateDirectTransportOptions(builder, baseOffset);

			return std::pair {
				Body::Router_CreateDirectTransportRequest,
				FBS::Router::CreateCreateDirectTransportRequestDirect(builder, id.c_str(), options).Union()
			};
		};
	}

	flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters>
	StreamParameters(flatbuffers::FlatBufferBuilder& builder, std::optional<uint16_t> streamId)
	{
		if (!streamId)
		{
			return {};
		}

		FBS::SctpParameters::SctpStreamParametersBuilder parameters(builder);

		parameters.add_streamId(*streamId);
		parameters.add_ordered(true);

		return parameters.Finish();
	}

	// SCTP with a stream id, else direct.
	WorkerDriver::RequestBodyBuilder
	ProduceData(const std::string& id, std::optional<uint16_t> streamId)
	{
		return [id, streamId](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto parameters = StreamParameters(builder, streamId);

			return std::pair { Body::Transport_ProduceDataRequest,
												 FBS::Transport::CreateProduceDataRequestDirect(
													 builder, id.c_str(),
													 streamId ? FBS::DataProducer::Type::SCTP
																		: FBS::DataProducer::Type::DIRECT,
													 parameters, "up", "")
													 .Union() };
		};
	}

	WorkerDriver::RequestBodyBuilder ConsumeData(
		const std::string& id, const std::string& dataProducerId, std::optional<uint16_t> streamId)
	{
		return [id, dataProducerId, streamId](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto parameters = StreamParameters(builder, streamId);

			return std::pair {
				Body::Transport_ConsumeDataRequest,
				FBS::Transport::CreateConsumeDataRequestDirect(
					builder, id.c_str(), dataProducerId.c_str(),
					streamId ? FBS::DataProducer::Type::SCTP : FBS::DataProducer::Type::DIRECT, parameters)
					.Union()
			};
		};
	}

	// VP8 as the page sends it, with transport-cc when the id is not 0.
	WorkerDriver::RequestBodyBuilder Produce(uint32_t ssrc, uint8_t transportCcId)
	{
		return [ssrc, transportCcId](flatbuffers::FlatBufferBuilder& builder)
		{
			ProducerHelpers::Description description;

			description.codecs = { { "video/VP8",
															 Vp8PayloadType,
															 90000u,
															 {},
															 { { "nack", "" }, { "nack", "pli" }, { "ccm", "fir" } } } };

			if (transportCcId != 0u)
			{
				description.codecs[0].rtcpFeedback.emplace_back("transport-cc", "");
				description.headerExtensions = { { ProducerHelpers::Uri::TRANSPORT_WIDE_CC_01,
																					 transportCcId } };
			}

			description.encodings = { { ssrc, "", std::nullopt, "", false } };
			description.codecMappings = { { Vp8PayloadType, Vp8PayloadType } };
			description.encodingMappings = { { ssrc, std::nullopt, MappedSsrc } };

			return std::pair { Body::Transport_ProduceRequest,
												 ProducerHelpers::Build(builder, "p1", description).Union() };
		};
	}

	WorkerDriver::RequestBodyBuilder Consume(const ConsumeRequests::Options& options)
	{
		return [options](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair { Body::Transport_ConsumeRequest,
												 ConsumeRequests::Write(builder, options).Union() };
		};
	}

	WorkerDriver::RequestBodyBuilder EnableBweTrace()
	{
		return [](flatbuffers::FlatBufferBuilder& builder)
		{
			const std::vector<FBS::Transport::TraceEventType> events {
				FBS::Transport::TraceEventType::BWE
			};

			return std::pair {
				Body::Transport_EnableTraceEventRequest,
				FBS::Transport::CreateEnableTraceEventRequestDirect(builder, &events).Union()
			};
		};
	}

	// The media section of an offer; the direction is the transport's.
	struct VideoSection
	{
		std::string direction;
		uint32_t ssrc { 0u };
		uint8_t transportCcId { 0u };
		// Of the page's sending estimate, in kbps; 0 leaves Chromium's own.
		uint32_t minBitrate { 0u };
	};

	std::string ProtocolName(Protocol protocol)
	{
		return protocol == Protocol::TCP ? "tcp" : "udp";
	}

	// What the page needs to build an ICE-lite offer of the transport, as JSON.
	std::string Offer(
		const FBS::WebRtcTransport::DumpResponse* dump, const std::optional<VideoSection>& video,
		bool data = false)
	{
		std::ostringstream json;

		json << R"({"ufrag":")" << dump->iceParameters()->usernameFragment()->str() << R"(","pwd":")"
				 << dump->iceParameters()->password()->str() << R"(","fingerprint":")";

		for (const auto* fingerprint : *dump->dtlsParameters()->fingerprints())
		{
			if (fingerprint->algorithm() == FBS::WebRtcTransport::FingerprintAlgorithm::SHA_256)
			{
				json << fingerprint->value()->str();
			}
		}

		json << R"(","candidates":[)";

		for (uint32_t i { 0u }; i < dump->iceCandidates()->size(); ++i)
		{
			const auto* candidate = dump->iceCandidates()->Get(i);

			json << (i == 0u ? "" : ",") << R"({"foundation":")" << candidate->foundation()->str()
					 << R"(","priority":)" << candidate->priority() << R"(,"address":")"
					 << candidate->address()->str() << R"(","protocol":")"
					 << ProtocolName(candidate->protocol()) << R"(","port":)" << candidate->port()
					 << R"(,"tcpType":"passive"})";
		}

		json << "]";

		if (video)
		{
			json << R"(,"video":{"direction":")" << video->direction << R"(","pt":)"
					 << unsigned { Vp8PayloadType } << R"(,"ssrc":)" << video->ssrc << R"(,"transportCc":)"
					 << unsigned { video->transportCcId } << R"(,"minBitrate":)" << video->minBitrate << "}";
		}

		if (data)
		{
			const auto* sctp = dump->base()->sctpParameters();

			json << R"(,"data":{"port":)" << sctp->port() << R"(,"maxMessageSize":)"
					 << sctp->maxMessageSize() << R"(,"send":)" << UpStreamId << R"(,"receive":)"
					 << DownStreamId << "}";
		}

		json << "}";

		return json.str();
	}

	class WebRtcTransportChromiumRealPeer : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			for (const char* tool : { ChromiumPeer::Browser, ChromiumPeer::BrowserDriver })
			{
				QUORVEL_REQUIRE_TOOL(tool);
			}

			if (!ChromiumPeer::HelpersPresent())
			{
				if (OutsideTool::Required())
				{
					FAIL() << "python3-selenium, util-linux or iproute2 is missing, and "
										"QUORVEL_REQUIRE_TOOLS=1 requires them";
				}

				GTEST_SKIP() << "python3-selenium, util-linux or iproute2 is missing";
			}
		}

		void TearDown() override
		{
			if (this->worker)
			{
				this->worker->Notify(Event::WORKER_CLOSE, "");
				EXPECT_EQ(this->worker->Wait(), 0);
			}
		}

		// One browser with two pages, and a worker in its network namespace.
		void Start(const std::vector<std::string>& workerArgs, bool noise = false)
		{
			this->browser = std::make_unique<ChromiumPeer>(2u, noise);
			ASSERT_TRUE(this->browser->AwaitReady()) << this->browser->Output();

			this->worker = std::make_unique<WorkerDriver>(this->browser->WorkerOptions(workerArgs));
			ASSERT_TRUE(this->worker->AwaitRunning()) << this->worker->Stderr();
			Accept(Method::WORKER_CREATE_ROUTER, "", PlainTest::CreateRouter("r1"));
		}

		std::shared_ptr<ReceivedMessage> Accept(
			Method method, const std::string& handlerId,
			const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			auto response = this->worker->Request(method, handlerId, body);

			EXPECT_TRUE(response && response->Accepted())
				<< (response ? response->Reason() : "no answer");

			return response;
		}

		// A page answers the transport's offer; connects the transport with
		// the page's certificate and role, then lets the page start ICE and
		// DTLS. Returns the SSRC the page sends.
		uint32_t ConnectPage(size_t page, const std::string& transportId, const std::string& offer)
		{
			const std::string answer = this->browser->Call(page, "connect", offer);

			EXPECT_FALSE(answer.empty()) << this->browser->LastError();

			std::istringstream words(answer);
			std::string fingerprint;
			std::string setup;
			uint32_t ssrc { 0u };

			words >> fingerprint >> setup >> ssrc;
			// The page takes the DTLS client role, so the worker is the DTLS
			// server and picks the SRTP profile by its own preference.
			EXPECT_EQ(setup, "active");

			Accept(
				Method::WEBRTCTRANSPORT_CONNECT, transportId,
				WebRtcTest::Connect(FBS::WebRtcTransport::DtlsRole::CLIENT, fingerprint));
			EXPECT_EQ(this->browser->Call(page, "start", "{}"), "started") << this->browser->LastError();

			return ssrc;
		}

		// Waits until the page's connection is up; returns "<srtp cipher>
		// <protocol>" as the page sees them.
		std::string AwaitPageConnected(size_t page)
		{
			const std::string connected = this->browser->Call(page, "connected", R"({"timeout":15000})");

			EXPECT_FALSE(connected.empty()) << this->browser->LastError();

			return connected;
		}

		void AwaitDtlsConnected(const std::string& transportId)
		{
			std::shared_ptr<ReceivedMessage> state;

			do
			{
				state =
					this->worker->AwaitNotification(transportId, Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE);
				ASSERT_NE(state, nullptr) << transportId;
			} while (
				state->Notification()->body_as_WebRtcTransport_DtlsStateChangeNotification()->dtlsState() ==
				FBS::WebRtcTransport::DtlsState::CONNECTING);

			EXPECT_EQ(
				state->Notification()->body_as_WebRtcTransport_DtlsStateChangeNotification()->dtlsState(),
				FBS::WebRtcTransport::DtlsState::CONNECTED)
				<< transportId;
		}

		// Page 0 sends its camera to producer "p1" through transport "send";
		// consumer "c1" of transport "recv" carries it to page 1. A transport-cc
		// id negotiates it on both transports.
		void
		SendVideoFromPageToPage(Protocol protocol, uint8_t transportCcId = 0u, uint32_t minBitrate = 0u)
		{
			auto send = Accept(
				Method::ROUTER_CREATE_WEBRTC_TRANSPORT, "r1", CreateTransport("send", protocol, false));
			auto recv = Accept(
				Method::ROUTER_CREATE_WEBRTC_TRANSPORT, "r1", CreateTransport("recv", protocol, false));

			ASSERT_NE(send, nullptr);
			ASSERT_NE(recv, nullptr);

			const uint32_t ssrc = ConnectPage(
				0u, "send",
				Offer(
					send->Body<FBS::WebRtcTransport::DumpResponse>(),
					VideoSection { "recvonly", 0u, transportCcId, minBitrate }));

			ASSERT_NE(ssrc, 0u);
			Accept(Method::TRANSPORT_PRODUCE, "send", Produce(ssrc, transportCcId));

			auto consumer = ConsumeRequests::Vp8();

			consumer.payloadType = Vp8PayloadType;
			consumer.ssrc = ConsumerSsrc;
			consumer.consumableSsrcs = { MappedSsrc };

			if (transportCcId != 0u)
			{
				consumer.rtcpFeedback.emplace_back("transport-cc", "");
				consumer.headerExtensions.emplace_back(
					FBS::RtpParameters::RtpHeaderExtensionUri::TRANSPORT_WIDE_CC_01, transportCcId);
			}

			Accept(Method::TRANSPORT_CONSUME, "recv", Consume(consumer));
			ConnectPage(
				1u, "recv",
				Offer(
					recv->Body<FBS::WebRtcTransport::DumpResponse>(),
					VideoSection { "sendonly", ConsumerSsrc, transportCcId }));
		}

		// Waits for page 1 to decode `frames` frames; returns the count.
		uint32_t AwaitDecodedFrames(uint32_t frames)
		{
			const std::string decoded = this->browser->Call(
				1u, "decoded", R"({"frames":)" + std::to_string(frames) + R"(,"timeout":15000})");

			EXPECT_FALSE(decoded.empty()) << this->browser->LastError();

			return decoded.empty() ? 0u : static_cast<uint32_t>(std::stoul(decoded));
		}

		size_t LogsContaining(const std::string& text) const
		{
			size_t count { 0u };

			for (const auto& line : this->worker->Logs())
			{
				count += line.find(text) != std::string::npos ? 1u : 0u;
			}

			return count;
		}

		// Both transports negotiated AES-256-GCM, video reached the producer
		// and page 1 decoded it.
		void ExpectVideoThroughTheWorker(Protocol protocol)
		{
			for (size_t page { 0u }; page < 2u; ++page)
			{
				std::istringstream connected(AwaitPageConnected(page));
				std::string cipher;
				std::string pageProtocol;

				connected >> cipher >> pageProtocol;
				// Chromium names it "SRTP_AEAD_AES_256_GCM".
				EXPECT_NE(cipher.find("AEAD_AES_256_GCM"), std::string::npos) << "page " << page;
				EXPECT_EQ(pageProtocol, ProtocolName(protocol)) << "page " << page;
			}

			AwaitDtlsConnected("send");
			AwaitDtlsConnected("recv");
			EXPECT_EQ(LogsContaining("chosen SRTP crypto suite: SRTP_AEAD_AES_256_GCM"), 2u);

			EXPECT_GE(AwaitDecodedFrames(10u), 10u);

			auto producerStats = Accept(Method::PRODUCER_GET_STATS, "p1");

			ASSERT_NE(producerStats, nullptr);

			const auto* stats = producerStats->Body<FBS::Producer::GetStatsResponse>()->stats();

			ASSERT_EQ(stats->size(), 1u);

			const auto* recvStats = stats->Get(0)->data_as_RecvStats();

			// At least a packet for each frame page 1 decoded.
			EXPECT_GE(recvStats->packetCount(), 10u);
			EXPECT_GT(recvStats->base()->data_as_BaseStats()->score(), 0u);

			for (const char* transportId : { "send", "recv" })
			{
				auto dump = Accept(Method::TRANSPORT_DUMP, transportId);

				ASSERT_NE(dump, nullptr);

				const auto* tuple = dump->Body<FBS::WebRtcTransport::DumpResponse>()->iceSelectedTuple();

				ASSERT_NE(tuple, nullptr) << transportId;
				EXPECT_EQ(tuple->protocol(), protocol) << transportId;
			}
		}

		std::unique_ptr<ChromiumPeer> browser;
		std::unique_ptr<WorkerDriver> worker;
	};
} // namespace

TEST_F(WebRtcTransportChromiumRealPeer, VideoThroughProducerAndConsumerWithAes256GcmOverUdp)
{
	Start({ "--logLevel=debug", "--logTags=dtls", "--logTags=srtp" });
	SendVideoFromPageToPage(Protocol::UDP);
	ExpectVideoThroughTheWorker(Protocol::UDP);
}

TEST_F(WebRtcTransportChromiumRealPeer, VideoThroughProducerAndConsumerOverTcpOnly)
{
	Start({ "--logLevel=debug", "--logTags=dtls", "--logTags=srtp" });
	SendVideoFromPageToPage(Protocol::TCP);
	ExpectVideoThroughTheWorker(Protocol::TCP);
}

TEST_F(WebRtcTransportChromiumRealPeer, DataChannelMessageOf200KbArrivesWhole)
{
	Start({ "--logLevel=warn", "--logTags=sctp", "--logTags=message" });

	auto transport = Accept(
		Method::ROUTER_CREATE_WEBRTC_TRANSPORT, "r1", CreateTransport("data", Protocol::UDP, true));

	ASSERT_NE(transport, nullptr);

	const auto* dump = transport->Body<FBS::WebRtcTransport::DumpResponse>();

	ASSERT_NE(dump->base()->sctpParameters(), nullptr);
	EXPECT_GE(dump->base()->sctpParameters()->maxMessageSize(), 262144u);

	Accept(Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1", CreateDirectTransport("direct"));
	ConnectPage(0u, "data", Offer(dump, std::nullopt, true));
	Accept(Method::TRANSPORT_PRODUCE_DATA, "data", ProduceData("dp1", UpStreamId));
	Accept(Method::TRANSPORT_CONSUME_DATA, "direct", ConsumeData("dc1", "dp1", std::nullopt));
	Accept(Method::TRANSPORT_CONSUME_DATA, "data", ConsumeData("dc2", "dp1", DownStreamId));

	// The page sends on stream 1 and reads what the worker sends back on 2.
	EXPECT_EQ(
		this->browser->Call(
			0u, "exchange",
			R"({"size":)" + std::to_string(MessageSize) + R"(,"echo":true,"timeout":15000})"),
		std::to_string(MessageSize) + " true")
		<< this->browser->LastError();

	auto message = this->worker->AwaitNotification("dc1", Event::DATACONSUMER_MESSAGE);

	ASSERT_NE(message, nullptr);

	const auto* body = message->Notification()->body_as_DataConsumer_MessageNotification();

	ASSERT_NE(body, nullptr);
	EXPECT_EQ(body->ppid(), BinaryPpid);
	ASSERT_EQ(body->data()->size(), MessageSize);

	uint32_t wrong { 0u };

	for (uint32_t i { 0u }; i < MessageSize; ++i)
	{
		wrong += body->data()->Get(i) == PatternByte(i) ? 0u : 1u;
	}

	EXPECT_EQ(wrong, 0u);

	for (const auto& line : this->worker->Logs())
	{
		ADD_FAILURE() << "worker log: " << line;
	}
}

TEST_F(WebRtcTransportChromiumRealPeer, TransportCcFeedbackRaisesTheEstimate)
{
	// Noise at no less than 1 Mbps from page 0: the consumer wants more
	// than the initial estimate, which may then grow past it.
	Start({ "--logLevel=warn", "--logTags=rtcp", "--logTags=bwe" }, true);
	SendVideoFromPageToPage(Protocol::UDP, TransportWideCcId, 1000u);
	Accept(Method::TRANSPORT_ENABLE_TRACE_EVENT, "recv", EnableBweTrace());
	AwaitPageConnected(1u);
	EXPECT_GE(AwaitDecodedFrames(5u), 5u);

	// The estimate starts at the initial 600 kbps; Chromium's feedback on
	// the video and the probes raises it.
	uint32_t available { 0u };
	uint32_t desired { 0u };
	size_t traces { 0u };
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);

	while (available <= InitialAvailableOutgoingBitrate &&
				 std::chrono::steady_clock::now() < deadline)
	{
		auto trace = this->worker->AwaitNotification(
			"recv", Event::TRANSPORT_TRACE,
			std::chrono::duration_cast<std::chrono::milliseconds>(
				deadline - std::chrono::steady_clock::now()));

		if (!trace)
		{
			break;
		}

		const auto* info =
			trace->Notification()->body_as<FBS::Transport::TraceNotification>()->info_as_BweTraceInfo();

		ASSERT_NE(info, nullptr);
		EXPECT_EQ(info->bweType(), FBS::Transport::BweType::TRANSPORT_CC);
		available = info->availableBitrate();
		desired = info->desiredBitrate();
		++traces;
	}

	EXPECT_GT(available, InitialAvailableOutgoingBitrate)
		<< traces << " bwe traces, the consumer wanting " << desired << " bps";

	auto stats = Accept(Method::TRANSPORT_GET_STATS, "recv");

	ASSERT_NE(stats, nullptr);

	const auto* base = stats->Body<FBS::WebRtcTransport::GetStatsResponse>()->base();

	ASSERT_TRUE(base->availableOutgoingBitrate().has_value());
	EXPECT_GT(*base->availableOutgoingBitrate(), InitialAvailableOutgoingBitrate);

	// Nothing Chromium sent, its transport-wide feedback included, made the
	// RTCP parsers or the feedback intake of the estimator complain. (The
	// pacer and the prober may warn about their timing on a busy machine.)
	for (const auto& line : this->worker->Logs())
	{
		EXPECT_FALSE(FromFeedbackPath(line)) << line;
	}
}
